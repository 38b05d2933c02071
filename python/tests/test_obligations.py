"""What the host owes each call is checked before the call: a refused call
raises TypeError or ValueError naming the argument, and the export never
runs (the library's counts and the host's arrays stay as they were)."""
import copy
import gc
import os
import pickle
import shutil

import numpy as np
import pytest

import fcsphoton

I32, U32 = np.int32, np.uint32


def _dromilt_cases():
    ok = np.zeros(11, I32)
    return [
        ("realACFrawArrIO", (np.zeros(10, I32), 3), ValueError, "acf"),          # mtau + 1 = 11
        ("realACFrawArrIO", (np.zeros(11, np.int64), 3), TypeError, "acf"),
        ("realACFrawArrIO", (np.zeros(22, I32)[::2], 3), ValueError, "acf"),     # not contiguous
        ("realACFrawArrIO", ([0] * 11, 3), TypeError, "acf"),
        ("realACFrawArrIO", (np.zeros((11, 1), I32), 3), ValueError, "acf"),
        ("realACFrawArrIO", (ok, -1), ValueError, "tau"),
        ("realACFrawArrIO", (ok, 2**32), ValueError, "tau"),
        ("realACFrawArrIO", (ok, 3.0), TypeError, "tau"),
        ("realACFrawArrIO", (ok, True), TypeError, "tau"),
        ("feed", (np.zeros(5, I32), np.array([1, 2], U32)), ValueError, "acf"),
        ("feed", (ok, np.array([1, 2], I32)), TypeError, "taus"),
        ("feed", (ok, np.array([1, 2], ">u4")), TypeError, "taus"),
        ("realACFnormArrIO", (ok, np.zeros(10)), ValueError, "nacfarr"),
        ("fitRealDromilt", (ok, np.zeros(11), np.zeros(3), 5, 20), ValueError, "fitcoefarr"),
        ("fitRealDromilt", (ok, np.zeros(11, np.float32), np.zeros(4), 5, 20), TypeError, "fitarr"),
        ("getACFcnt", (np.zeros(1, np.int64), np.zeros(1, np.uint64)), TypeError, "acntpt"),
    ]


@pytest.mark.parametrize("method, args, error, name", _dromilt_cases(),
                         ids=lambda v: v if isinstance(v, str) else "")
def test_dromilt_refuses_before_the_call(method, args, error, name, open_library):
    d = open_library(fcsphoton.Dromilt)
    d.setupRealDromilt(10, 1.0, 1.0)
    with pytest.raises(error, match=name):
        getattr(d, method)(*args)
    assert d.counts() == (0, 0)  # no step ran
    if isinstance(args[0], np.ndarray):
        assert not args[0].any()  # nothing counted into the host's array


def test_a_read_only_array_is_refused_where_the_call_writes(open_library):
    d = open_library(fcsphoton.Dromilt)
    d.setupRealDromilt(10, 1.0, 1.0)
    acf = np.zeros(11, I32)
    acf.flags.writeable = False
    with pytest.raises(ValueError, match="acf must be writable"):
        d.realACFrawArrIO(acf, 3)
    d.realACFnormArrIO(acf, np.zeros(11))  # only read there


@pytest.mark.parametrize("setup, call, error, name", [
    # Corvanel's caller-owned window: sizes and a delay list that a step can use.
    (None, lambda c: c.realACFrawArrIO(np.zeros(4, I32), np.zeros(11, I32), 3, np.zeros(1, I32), 10, 5),
     ValueError, "delay"),
    (None, lambda c: c.realACFrawArrIO(np.array([1, 0, 0, 0, 0, 0], I32), np.zeros(11, I32), 3,
                                       np.zeros(1, I32), 10, 5), ValueError, "delay"),
    (None, lambda c: c.realACFrawArrIO(np.array([0, 5, 2, 0, 0, 0], I32), np.zeros(11, I32), 3,
                                       np.full(1, 2, I32), 10, 5), ValueError, "delay"),
    (None, lambda c: c.realACFrawArrIO(np.zeros(6, I32), np.zeros(11, I32), 3, np.full(1, -1, I32), 10, 5),
     ValueError, "idelay"),
    (None, lambda c: c.feed_arrays(np.zeros(6, I32), np.zeros(11, I32), np.zeros(1, I32), -1, 5,
                                   np.zeros(3, I32)), ValueError, "mtau"),
    (None, lambda c: c.ACFFit1ArrIO(np.zeros(7, I32), 8, np.zeros(8), np.zeros(4), 1, 20), ValueError, "yarr"),
    (None, lambda c: c.writeRealACFraw2CSV("a\0b"), ValueError, "fnameCSV"),
    (None, lambda c: c.writeRealACFraw2CSV(7), TypeError, "fnameCSV"),
], ids=range(8))
def test_corvanel_refuses_before_the_call(setup, call, error, name, open_library):
    c = open_library(fcsphoton.Corvanel)
    with pytest.raises(error, match=name):
        call(c)


def test_histogram_sizes_follow_the_latest_range(open_library):
    qb, ql = open_library(fcsphoton.Quenbar), open_library(fcsphoton.Quenlith)
    for lb, ub, itv, name in ((0, 100, 0, "itv"), (5, 4, 1, "lb"), (-2**31, 2**31 - 1, 1, "range")):
        with pytest.raises(ValueError, match=name):
            qb.setupQuenbar(lb, ub, itv)
    qb.setupQuenbar(0, 100, 10)
    with pytest.raises(ValueError, match="quenbarArr"):
        qb.getQuenbarCopy(np.zeros(11, I32))  # bin count + 2 = 12
    with pytest.raises(ValueError, match="quenbararr"):
        qb.addpntArrIO(np.zeros(10, I32), 5)  # 100 / 10 + 1 = 11
    ql.setupQuenlith(0, 100, 10)
    short = np.zeros(10, I32)
    with pytest.raises(ValueError, match="quenbararr"):
        ql.feed(short, np.array([100], U32))
    assert not short.any()
    ql.setupQuenlith(-100, 100, 10)  # lb above ub as unsigned numbers: counts nothing, needs nothing
    ql.feed(np.zeros(0, I32), np.array([0, 50, 100], U32))


def test_vennitch_needs_room_from_its_write_position(open_library):
    v = open_library(fcsphoton.Vennitch)
    dst = np.zeros(4, U32)
    v.connect(np.array([1, 2, 3], U32), 3, dst)
    with pytest.raises(ValueError, match="dstarr"):
        v.connect(np.array([4, 5], U32), 2, dst)  # 3 + 2 > 4
    assert dst.tolist() == [1, 2, 3, 0] and v.position == 3
    with pytest.raises(ValueError, match="srcarr"):
        v.connect(np.array([4], U32), 2, np.zeros(8, U32))


def test_one_live_object_per_library_file(lib_dir, tmp_path):
    d = fcsphoton.Dromilt(lib_dir)
    with pytest.raises(fcsphoton.LibraryInUse, match="libDromilt"):
        fcsphoton.Dromilt(lib_dir)
    # Another path to the same file is the same file.
    os.symlink(os.path.join(lib_dir, "libDromilt.so.1"), tmp_path / "libDromilt.so.1")
    with pytest.raises(fcsphoton.LibraryInUse):
        fcsphoton.Dromilt(tmp_path)
    # Other libraries are other files.
    with fcsphoton.Plavenne(lib_dir), fcsphoton.Corvanel(lib_dir):
        pass
    d.setupRealDromilt(10, 1.0, 1.0)
    d.feed(np.zeros(11, I32), np.array([1, 2, 3], U32))
    assert d.counts() == (3, 6)
    d.close()
    d.close()
    with pytest.raises(fcsphoton.LibraryClosed):
        d.counts()
    # Closing unloads the file: the next owner starts from a fresh state.
    with fcsphoton.Dromilt(lib_dir) as again:
        assert again.counts() == (0, 0)
    # An object that is collected gives the file up too.
    fcsphoton.Vennitch(lib_dir)
    gc.collect()
    with fcsphoton.Vennitch(lib_dir) as v:
        assert v.position == 0


def test_the_notebook_layer_uses_the_callers_objects(lib_dir, stream):
    with fcsphoton.Dromilt(lib_dir) as d:
        with pytest.raises(fcsphoton.LibraryInUse):
            fcsphoton.correlate(stream, 1.0, 100, lib_dir=lib_dir)
        c = fcsphoton.correlate(stream, 1.0, 100, lib_dir=lib_dir, dromilt=d)
        assert c.photons == stream.size and d.counts()[0] == stream.size  # d stays open


def test_the_files_are_found_in_the_named_folder_else_in_the_build(tmp_path, monkeypatch):
    from fcsphoton import _locate

    with pytest.raises(FileNotFoundError, match=str(tmp_path)):
        fcsphoton.Trelvin(tmp_path)
    monkeypatch.setenv("FCSPHOTON_LIB_DIR", str(tmp_path))
    assert fcsphoton.candidate_folders("Trelvin") == [str(tmp_path)]
    with pytest.raises(FileNotFoundError, match="FCSPHOTON_LIB_DIR"):
        fcsphoton.Trelvin()
    # Without either, the build that the package was installed from (which
    # the named folder of these tests need not be: it may be an installed prefix).
    monkeypatch.delenv("FCSPHOTON_LIB_DIR")
    recorded = os.path.join(_locate._build_folder(), "libTrelvin.so.1")
    if not os.path.isfile(recorded):
        pytest.skip(f"the recorded build has no library files ({recorded})")
    assert fcsphoton.find_library_file("Trelvin") == os.path.abspath(recorded)


def test_an_installed_prefix_is_found_through_pkg_config(tmp_path, monkeypatch, lib_dir):
    import shutil
    import subprocess

    from fcsphoton import _locate

    build = os.environ.get("FCSPHOTON_BUILD_DIR")
    if not build or shutil.which("pkg-config") is None:
        pytest.skip("needs FCSPHOTON_BUILD_DIR (the build to install) and pkg-config")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    monkeypatch.delenv("FCSPHOTON_LIB_DIR", raising=False)
    monkeypatch.setenv("PKG_CONFIG_PATH", str(prefix / "lib" / "pkgconfig"))
    monkeypatch.setattr(_locate, "_build_folder", lambda: str(tmp_path / "no-build"))
    with fcsphoton.Dromilt() as d:
        assert os.path.samefile(d.path, prefix / "lib" / "libDromilt.so.1")
        assert d.calcRealACFmtau(100, 25) == 4


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, pickle.dumps,
                                       lambda obj: pickle.dumps(obj, protocol=0)],
                         ids=["copy", "deepcopy", "pickle", "pickle-0"])
def test_a_library_object_cannot_be_copied(duplicate, lib_dir):
    """A copy would be a second owner of the file's one state, with a mirror
    of its own (mtau, range, write position) that the size checks trust."""
    for cls in fcsphoton.LIBRARIES:
        with cls(lib_dir) as lib:
            with pytest.raises(TypeError, match=f"fcsphoton.{cls.NAME} .*cannot be copied"):
                duplicate(lib)
    with fcsphoton.Dromilt(lib_dir) as d:
        d.setupRealDromilt(10, 1.0, 1.0)
        with pytest.raises(TypeError):
            duplicate(d)
        with pytest.raises(ValueError, match="acf"):  # the size check still follows the one set-up
            d.feed(np.zeros(10, I32), np.array([1], U32))




def _overlap_cases():
    """(class, set-up, method, arguments cut from the buffers b (int32), f
    (float64) and u (uint32), the two arguments named): a written array
    shares memory with another array of the same call."""
    one, taus = (lambda: np.zeros(1, I32)), (lambda: np.array([1, 2, 3], I32))
    dromilt = lambda d: d.setupRealDromilt(10, 1.0, 1.0)  # noqa: E731
    return [
        (fcsphoton.Corvanel, None, "feed_arrays", lambda b, f, u: (b[:12], b[:11], one(), 10, 11, taus()),
         ("delay", "acf")),
        (fcsphoton.Corvanel, None, "realACFrawArrIO", lambda b, f, u: (b[:12], b[12:23], 3, b[22:23], 10, 11),
         ("acf", "idelay")),
        (fcsphoton.Corvanel, None, "feed_arrays", lambda b, f, u: (b[:12], b[12:23], one(), 10, 11, b[20:30]),
         ("acf", "taus")),
        (fcsphoton.Corvanel, None, "ACFFit1ArrIO", lambda b, f, u: (f[:4].view(I32), 8, f[2:10], f[10:14], 0, 20),
         ("yarr", "fityarr")),
        (fcsphoton.Corvanel, None, "ACFFit1ArrIO", lambda b, f, u: (b[:8], 8, f[:8], f[7:11], 0, 20),
         ("fityarr", "fitcoef")),
        (fcsphoton.Dromilt, dromilt, "feed", lambda b, f, u: (b[:11], b[5:9].view(U32)), ("acf", "taus")),
        (fcsphoton.Dromilt, dromilt, "realACFnormArrIO", lambda b, f, u: (f[:6].view(I32), f[:11]),
         ("acfarr", "nacfarr")),
        (fcsphoton.Dromilt, dromilt, "fitRealDromilt", lambda b, f, u: (b[:11], f[:11], f[10:14], 5, 20),
         ("fitarr", "fitcoefarr")),
        (fcsphoton.Dromilt, None, "getACFcnt", lambda b, f, u: (f[:1].view(np.uint64), f[:1].view(np.uint64)),
         ("acntpt", "tcntpt")),
        (fcsphoton.Plavenne, None, "realACFnormArrIO", lambda b, f, u: (f[:2].view(I32), f[1:5], 4, 10, 100),
         ("acfarr", "nacfarr")),
        (fcsphoton.Quenbar, lambda q: q.setupQuenbar(0, 100, 10), "feed_array",
         lambda b, f, u: (b[:11], b[10:20].view(U32)), ("quenbararr", "ipts")),
        (fcsphoton.Quenlith, lambda q: q.setupQuenlith(0, 100, 10), "feed",
         lambda b, f, u: (b[:11], b[:11].view(U32)), ("quenbararr", "ipts")),
        (fcsphoton.Vennitch, None, "connect", lambda b, f, u: (u[2:6], 4, u[:8]), ("srcarr", "dstarr")),
    ]


@pytest.mark.parametrize("cls, setup, method, cut, names", [
    pytest.param(*case, id=f"{case[0].NAME}.{case[2]}:{'+'.join(case[4])}") for case in _overlap_cases()])
def test_arrays_that_share_memory_where_the_call_writes_are_refused(cls, setup, method, cut, names,
                                                                    open_library):
    lib = open_library(cls)
    if setup:
        setup(lib)
    buffers = np.arange(40, dtype=I32), np.arange(40, dtype=np.float64), np.arange(40, dtype=U32)
    before = [b.copy() for b in buffers]
    with pytest.raises(ValueError, match=f"{names[0]} and {names[1]} share memory"):
        getattr(lib, method)(*cut(*buffers))
    for b, was in zip(buffers, before):
        assert np.array_equal(b, was)  # nothing was written: the export never ran
    if cls is fcsphoton.Dromilt:
        assert lib.counts() == (0, 0)


def test_arrays_cut_side_by_side_from_one_buffer_are_accepted(open_library):
    c = open_library(fcsphoton.Corvanel)
    b, apart = np.zeros(24, I32), (np.zeros(12, I32), np.zeros(11, I32), np.zeros(1, I32))
    times = np.array([3, 4, 2, 9], I32)
    c.feed_arrays(b[:12], b[12:23], b[23:], 10, 11, times)
    c.feed_arrays(*apart, 10, 11, times)
    assert b[12:23].any() and np.array_equal(b, np.concatenate(apart))
    v = open_library(fcsphoton.Vennitch)
    u = np.arange(8, dtype=U32)
    v.connect(u[:3], 3, u[3:])
    assert u.tolist() == [0, 1, 2, 0, 1, 2, 6, 7]


def test_a_failed_set_up_still_needs_the_pair_count_that_feed_reads(open_library):
    """feed() reads acf[0] after each step to tell a refused one, whatever mtau asks for."""
    d = open_library(fcsphoton.Dromilt)
    d.setupRealDromilt(-1, 1.0, 1.0)  # builds nothing: every step is refused
    assert d.mtau == -1
    with pytest.raises(ValueError, match="acf holds 0 values"):
        d.feed(np.zeros(0, I32), np.array([1, 2], U32))
    assert d.counts() == (0, 0)
    acf = np.zeros(1, I32)
    assert d.feed(acf, np.array([1, 2], U32)) == 2 and acf[0] == 0 and d.counts() == (2, 3)


@pytest.mark.parametrize("replace", ["file renamed over", "link retargeted"])
def test_a_file_replaced_at_its_path_stays_owned(replace, lib_dir, tmp_path):
    """The loader hands back the copy that it loaded from a path, whatever
    is at that path now: a replaced file is still the live object's."""
    original = os.path.join(lib_dir, "libTrelvin.so.1")
    folder = tmp_path / "lib"
    folder.mkdir()
    path = folder / "libTrelvin.so.1"
    if replace == "file renamed over":
        shutil.copyfile(original, path)
    else:
        shutil.copyfile(original, tmp_path / "a.so")
        os.symlink(tmp_path / "a.so", path)
    first = fcsphoton.Trelvin(folder)
    first.setupTrelvin(10)
    assert first.trelvin(3, np.zeros(1, I32)) == -32000  # one photon in the open bin
    inode = os.stat(path).st_ino
    if replace == "file renamed over":
        shutil.copyfile(original, tmp_path / "new.so")
        os.rename(tmp_path / "new.so", path)
    else:
        shutil.copyfile(original, tmp_path / "b.so")
        os.symlink(tmp_path / "b.so", tmp_path / "link")
        os.rename(tmp_path / "link", path)
    assert os.stat(path).st_ino != inode
    with pytest.raises(fcsphoton.LibraryInUse, match="libTrelvin"):
        fcsphoton.Trelvin(folder)
    first.close()
    with fcsphoton.Trelvin(folder) as second:  # the new file, from a fresh state
        second.setupTrelvin(10)
        assert second.trelvin(30, np.zeros(1, I32)) == 1


def test_rebinding_a_name_while_its_object_lives_is_refused(lib_dir):
    """A notebook cell `d = Dromilt()` run again: the new object is made
    while the old one is still bound."""
    cell = compile("d = fcsphoton.Dromilt(lib_dir)", "<cell>", "exec")
    namespace = {"fcsphoton": fcsphoton, "lib_dir": lib_dir}
    exec(cell, namespace)
    with pytest.raises(fcsphoton.LibraryInUse):
        exec(cell, namespace)
    namespace["d"].close()
    exec(cell, namespace)
    del namespace["d"]  # the only reference: collected, which closes it
    exec(cell, namespace)
    namespace["d"].close()
