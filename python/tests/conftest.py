"""Fixtures of the fcsphoton tests: the library folder (FCSPHOTON_LIB_DIR,
else the project's build), the real measurement, the reference host program
and the example host in C, each from the environment that the build's test
registration sets, else from their places in the source tree."""
import os
import pathlib

import numpy as np
import pytest

import fcsphoton

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _path(variable, default):
    value = os.environ.get(variable)
    return pathlib.Path(value) if value else default


LIB_DIR = _path("FCSPHOTON_LIB_DIR", ROOT / "build" / "lib")
REAL_DATA = _path("FCSPHOTON_REAL_DATA", ROOT.parent / "shared" / "data" / "topfluorPE.ipt")
HOST = _path("FCSPHOTON_HOST", ROOT / "build" / "bin" / "fcs-host")
C_EXAMPLE = _path("FCSPHOTON_C_EXAMPLE", ROOT / "build" / "bin" / "fcs-stream-example")


@pytest.fixture(scope="session")
def lib_dir():
    if not (LIB_DIR / "libDromilt.so.1").exists():
        pytest.fail(f"no library files in {LIB_DIR}: build first, or set FCSPHOTON_LIB_DIR")
    return LIB_DIR


@pytest.fixture(scope="session")
def real_data():
    """The real measurement, an inter-photon time file."""
    if not REAL_DATA.exists():
        pytest.skip(f"{REAL_DATA} is missing")
    return REAL_DATA


@pytest.fixture(scope="session")
def real_times(real_data):
    """The real measurement's inter-photon times (uint32)."""
    return fcsphoton.read_ipt(real_data)


@pytest.fixture(scope="session")
def host_program():
    if not HOST.exists():
        pytest.skip(f"{HOST} is missing")
    return HOST


@pytest.fixture(scope="session")
def c_example():
    if not C_EXAMPLE.exists():
        pytest.skip(f"{C_EXAMPLE} is missing")
    return C_EXAMPLE


@pytest.fixture
def open_library(lib_dir):
    """open_library(Class) -> a live object, closed after the test."""
    opened = []

    def make(cls):
        obj = cls(lib_dir)
        opened.append(obj)
        return obj

    yield make
    for obj in opened:
        obj.close()


@pytest.fixture(scope="session")
def stream():
    """A synthetic stream with bursts, long gaps and zeros: 20000 times, seeded."""
    rng = np.random.default_rng(7)
    times = rng.geometric(1 / 40, size=20000).astype(np.uint32)
    times[rng.integers(0, times.size, 50)] = rng.integers(500, 5000, 50).astype(np.uint32)
    times[::97] = 0
    return times
