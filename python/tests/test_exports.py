"""Every export of every library is a method of its class, typed from the
prototype text that the file carries, and reachable: each is called here
with the values that the libraries are known to return."""
import ctypes

import numpy as np
import pytest

import fcsphoton
from fcsphoton._prototypes import parse, read_prototype_text


@pytest.mark.parametrize("cls", fcsphoton.LIBRARIES, ids=lambda c: c.NAME)
def test_every_export_is_a_documented_method_typed_from_the_file(cls, open_library):
    lib = open_library(cls)
    prototypes = parse(read_prototype_text(lib.path))
    assert prototypes, "the file carries no prototypes"
    for p in prototypes:
        method = getattr(cls, p.name, None)
        assert callable(method), f"{cls.NAME} has no method {p.name}"
        assert method.__doc__, f"{cls.NAME}.{p.name} has no docstring"
        fn = lib._exports[p.name]
        assert fn.argtypes == p.argtypes and fn.restype == p.restype
    # No long is left to ctypes' 64-bit c_long.
    for p in prototypes:
        assert ctypes.c_long not in p.argtypes and p.restype is not ctypes.c_long


def test_prototypes_map_to_fixed_width_ctypes():
    [p] = parse("void __stdcall realACFnormArrIO(long *acfarr, double *nacfarr, long arrsize, "
                "unsigned long long acnt, unsigned long long tcnt);\n")
    assert p.params == ("acfarr", "nacfarr", "arrsize", "acnt", "tcnt")
    assert p.argtypes == (ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_double), ctypes.c_int32,
                          ctypes.c_uint64, ctypes.c_uint64)
    [q] = parse("long __stdcall trelvin(unsigned long tau, long *emptybins);\n")
    assert q.restype is ctypes.c_int32 and q.argtypes[0] is ctypes.c_uint32
    with pytest.raises(ValueError, match="not a prototype"):
        parse("int main(void);\n")


def test_corvanel(open_library, tmp_path):
    c = open_library(fcsphoton.Corvanel)
    assert c.calcRealACFmtau(1000000, 25) == 40000 and c.calcRealACFmtau(-7, 2) == -3
    assert c.calcRealACFdutyFactor(50000.0, 25) == 0.00125
    assert c.setupRealACF(10, 1.0, 12.5) == 11
    assert [c.realACFraw(t) for t in (3, 4, 5)] == [3, 4, 5]
    assert c.writeRealACFraw2CSV(tmp_path / "acf.csv") == 10
    assert (tmp_path / "acf.csv").read_text().split() == ["4", "0", "0", "1", "1", "1", "0", "1", "0", "1"]
    (tmp_path / "in.ipt").write_bytes(np.array([3, 4, 5], "<u4").tobytes())
    c.file2acf(tmp_path / "in.ipt", tmp_path / "out.txt", 10, 1.0, 12.5)
    lines = (tmp_path / "out.txt").read_text().splitlines()
    assert lines[0] == "0.000000\t4" and lines[9] == "112.500000\t1"
    # The caller-owned step: the worked example, lag 0 starting at 0.
    delay, acf, idelay = np.zeros(12, np.int32), np.zeros(11, np.int32), np.zeros(1, np.int32)
    for t in (3, 4, 5):
        c.realACFrawArrIO(delay, acf, t, idelay, 10, 11)
    assert acf.tolist() == [3, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0] and idelay[0] == 2
    # Fits: the starting coefficients of the documented curve (no fit service needed).
    c.ACFsetupArrIO(8, 12.5)
    coef, fit = np.zeros(4), np.zeros(8)
    c.ACFFit1ArrIO(np.array([100, 80, 60, 40, 20, 10, 5, 5], np.int32), 8, fit, coef, 0, 20)
    assert coef[0] == 75.0 and coef[2] == 3.0 and coef[3] == 5.0
    c.ACFFree()
    assert c.ACFFit1() == 0.0  # the workspace is gone


def test_dromilt_and_plavenne(open_library):
    d, p = open_library(fcsphoton.Dromilt), open_library(fcsphoton.Plavenne)
    assert d.calcRealACFmtau(1000000, 25) == 40000 and d.calcRealACFdutyFactor(50000.0, 25) == 0.00125
    d.setupRealDromilt(10, 1.0, 12.5)
    acf = np.zeros(11, np.int32)
    for t in (3, 4, 5):
        d.realACFrawArrIO(acf, t)
    assert acf.tolist() == [3, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0] and d.counts() == (3, 12)
    a, t = np.zeros(1, np.uint64), np.zeros(1, np.uint64)
    d.getACFcnt(a, t)
    assert (a[0], t[0]) == (3, 12)
    ours, theirs = np.zeros(11), np.zeros(11)
    d.realACFnormArrIO(acf, ours)
    p.realACFnormArrIO(acf, theirs, 11, 3, 12)
    assert ours.tobytes() == theirs.tobytes()
    out = np.zeros(3)
    p.realACFnormArrIO(np.array([100, 30, 20], np.int32), out, 3, 100, 1000)
    assert out.tolist() == [9.0, 2.003003003003003, 1.004008016032064]
    d.resetrealACF()
    assert d.counts() == (3, 12)
    coef = np.zeros(4)
    d.fitRealDromilt(acf, np.zeros(11), coef, 0, 20)
    assert coef[2] == 3.0  # the starting square-root factor is always written
    d.freeRealDromilt()
    assert d.fitRealDromilt(acf, np.zeros(11), coef, 5, 20) == 0.0


def test_histograms(open_library, tmp_path):
    qb, ql = open_library(fcsphoton.Quenbar), open_library(fcsphoton.Quenlith)
    qb.setupQuenbar(0, 100, 10)
    for v in (0, 99, 100, 101, -1):
        qb.addpnt(v)
    assert qb.bin_count == 10 and qb.histogram().tolist() == [1] + [0] * 8 + [1, 1, 0]
    qb.writeQuenbar(tmp_path / "h.txt")
    assert len((tmp_path / "h.txt").read_text().split()) == 12
    arr = np.zeros(11, np.int32)
    qb.addpntArrIO(arr, 100)
    assert arr[10] == 1
    qb.clearQuenbar()
    assert qb.histogram().size == 0
    (tmp_path / "in.ipt").write_bytes(np.array([0, 5, 100], "<u4").tobytes())
    qb.file2acf(tmp_path / "in.ipt", tmp_path / "out.txt", 0, 100, 10)
    assert (tmp_path / "out.txt").read_text().split() == ["2"] + ["0"] * 9
    ql.setupQuenlith(10, 35, 10)
    assert ql.slots() == 3
    arr = np.zeros(3, np.int32)
    for v in (35, 36, 10):
        ql.addpntArrIO(arr, v)
    assert arr.tolist() == [1, 0, 1]


def test_trace_and_blocks(open_library):
    t, v = open_library(fcsphoton.Trelvin), open_library(fcsphoton.Vennitch)
    assert t.calcTrelvin(100, 25) == 4 and t.calcTrelvin(-100, 25) == -4
    assert t.setupTrelvin(10) == 10
    empty = np.full(1, 99, np.int32)
    got = [t.trelvin(tau, empty) for tau in (3, 4, 5)]
    assert got == [-32000, -32000, 3] and empty[0] == 0
    assert t.trelvin(30, empty) == 1 and empty[0] == 2
    assert t.getTrelvinEmptyBins() == 0
    dst = np.zeros(6, np.uint32)
    v.connect(np.array([1, 2, 3, 0xFFFFFFFF], np.uint32), 4, dst)
    v.connect(np.array([7, 8], np.uint32), 2, dst)
    assert dst.tolist() == [1, 2, 3, 0xFFFFFFFF, 7, 8] and v.position == 6
    v.reset()
    v.connect(np.array([5], np.uint32), 1, dst)
    assert dst[0] == 5 and v.position == 1


def test_every_public_name_has_a_docstring():
    missing = []
    for name in fcsphoton.__all__:
        obj = getattr(fcsphoton, name)
        if not getattr(obj, "__doc__", None) and not isinstance(obj, tuple):
            missing.append(name)
        if isinstance(obj, type):
            for attr, member in vars(obj).items():
                if not attr.startswith("_") and callable(getattr(obj, attr)) and not member.__doc__:
                    missing.append(f"{name}.{attr}")
    assert not missing
