"""Fixtures of the series tests: the program, simulated measurements (made
once per session), a series run as a user runs it, and a real Dask cluster
on 127.0.0.1 (a scheduler and two workers, each bounded in time and stopped
by the fixture)."""
import csv
import json
import os
import pathlib
import signal
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
HOST = pathlib.Path(os.environ.get("FCS_HOST", ROOT / "build" / "bin" / "fcs-host"))
# Short measurements and lags, no per-file figure: the series' behaviour, not
# the acquisition's, is under test.
OPTIONS = ["--clock", "12.5ns", "--max-lag", "2ms", "--no-figure"]
PROCESS_SECONDS = 240  # the longest any started process may live


def run(args, cwd, timeout=PROCESS_SECONDS, **kwargs):
    return subprocess.run([str(HOST), *args], cwd=cwd, capture_output=True, text=True, timeout=timeout, **kwargs)


def simulate(path, seed, duration="2s", **sample):
    args = ["simulate", str(path), "--duration", duration, "--seed", str(seed)]
    for key, value in sample.items():
        args += ["--" + key, str(value)]
    done = run(args, cwd=path.parent)
    assert done.returncode == 0, done.stderr
    return done.stdout


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def read_json(path):
    with open(path) as f:
        return json.load(f)


@pytest.fixture(scope="session")
def host():
    if not HOST.exists():
        pytest.fail(f"{HOST} is missing: build first, or set FCS_HOST")
    return HOST


@pytest.fixture(scope="session")
def repeats(tmp_path_factory, host):
    """Six repeated measurements of the default sample (seeds 1 to 6) in
    data/, and one of a sample that diffuses five times slower in odd/."""
    base = tmp_path_factory.mktemp("measurements")
    (base / "data").mkdir()
    (base / "odd").mkdir()
    for seed in range(1, 7):
        simulate(base / "data" / f"rep{seed}.ipt", seed)
    simulate(base / "odd" / "slow.ipt", 7, diffusion=20)
    return base


class Cluster:
    """`dask scheduler` and two `dask worker` processes on 127.0.0.1."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        file = folder / "scheduler.json"
        self.scheduler = self._start(["dask", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                      "--scheduler-file", str(file)], "scheduler")
        deadline = time.monotonic() + 60
        while not file.exists() or not file.read_text().strip().endswith("}"):
            assert time.monotonic() < deadline, "the scheduler did not start"
            assert self.scheduler.poll() is None, (folder / "scheduler.log").read_text()
            time.sleep(0.2)
        self.address = json.loads(file.read_text())["address"]
        assert self.address.startswith("tcp://127.0.0.1:")
        self.workers = [self._start(["dask", "worker", self.address, "--nthreads", "1", "--no-nanny", "--host",
                                     "127.0.0.1", "--no-dashboard", "--local-directory", str(folder / f"w{i}")],
                                    f"worker{i}") for i in range(2)]
        self._wait_for_workers(2)

    def _start(self, args, name):
        log = open(self.folder / f"{name}.log", "w")
        # `timeout` bounds each process, should the test not stop it.
        process = subprocess.Popen(["timeout", "-s", "KILL", str(PROCESS_SECONDS), *args], stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.processes.append(process)
        return process

    def _wait_for_workers(self, n):
        from distributed import Client
        with Client(self.address, timeout="30s") as client:
            client.wait_for_workers(n, timeout=60)

    def kill_worker(self, i):
        """SIGKILL to the worker process (the child of its `timeout`): what
        it started is left to end as it does when a worker dies."""
        bound = self.workers[i].pid
        children = pathlib.Path(f"/proc/{bound}/task/{bound}/children").read_text().split()
        assert len(children) == 1
        os.kill(int(children[0]), signal.SIGKILL)
        self.workers[i].wait(timeout=30)

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
        for p in self.processes:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(timeout=20)


@pytest.fixture
def cluster(tmp_path):
    c = Cluster(tmp_path)
    try:
        yield c
    finally:
        c.stop()

