"""Instrument files and exact photon pairs from a notebook, through fcs-host's
own readers and pair counter (libFcsPhotons in the project's build):

    p = fcsphoton.read_photons("measurement.pt3")
    pairs = fcsphoton.binned_pairs(p.ticks[p.channels == 1], p.ticks[p.channels == 2], first=[1, 10], last=[9, 99])
    curves = fcsphoton.correlation_curves("measurement.pt3", cross=([1], [2]), max_lag_ns=1e7)
"""
import ctypes
import math
from dataclasses import dataclass
from typing import Optional

import numpy as np

from ._locate import find_library_file

_ERROR = 1024
_BLOCK = 1 << 16
_native = {}


def _lib(lib_dir=None):
    """libFcsPhotons, loaded once per folder."""
    path = find_library_file("FcsPhotons", lib_dir)
    if path not in _native:
        lib = ctypes.CDLL(path)
        size, i64p, u64p = ctypes.c_size_t, ctypes.POINTER(ctypes.c_int64), ctypes.POINTER(ctypes.c_uint64)
        lib.fcs_photons_open.argtypes = [ctypes.c_char_p, ctypes.c_double, ctypes.POINTER(ctypes.c_uint), size,
                                         ctypes.c_int, ctypes.c_double, ctypes.c_double, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, size]
        lib.fcs_photons_read.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32),
                                         ctypes.POINTER(ctypes.c_uint16), size, ctypes.POINTER(size),
                                         ctypes.c_char_p, size]
        lib.fcs_photons_first_channel.argtypes = [ctypes.c_void_p]
        lib.fcs_photons_first_channel.restype = ctypes.c_uint
        lib.fcs_photons_clock_ns.argtypes = [ctypes.c_void_p]
        lib.fcs_photons_clock_ns.restype = ctypes.c_double
        lib.fcs_photons_describe.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, size]
        lib.fcs_photons_close.argtypes = [ctypes.c_void_p]
        lib.fcs_binned_pairs.argtypes = [i64p, size, i64p, size, i64p, i64p, size, i64p, size, u64p,
                                         ctypes.c_char_p, size]
        _native[path] = lib
    return _native[path]


def _check(status, error):
    if status != 0:
        raise ValueError(error.value.decode("utf-8", "replace"))


@dataclass
class Photons:
    """The kept photons of a file in time order: `ticks` (uint64, at the
    run's clock, from the first kept photon, which is at 0), `channels`
    (uint16), `clock_ns`, `format`, `record_type`, and `breaks` (indices of
    photons after which records were lost: no pair may span them)."""
    ticks: np.ndarray
    channels: np.ndarray
    clock_ns: float
    format: str
    record_type: str
    breaks: np.ndarray


def read_photons(path, *, clock_ns=None, channels=None, gate=None, lib_dir=None):
    """The kept photons of any file fcs-host reads, through its readers.
    `gate`: (lo_ns, hi_ns), or ("100bins", "900bins") in micro-time bins.
    A bad file raises ValueError with fcs-host's message."""
    lib = _lib(lib_dir)
    error = ctypes.create_string_buffer(_ERROR)
    chosen = list(channels or [])
    c_channels = (ctypes.c_uint * max(1, len(chosen)))(*chosen)
    has_gate, lo, hi, in_bins = 0, 0.0, 0.0, 0
    if gate is not None:
        lo_text, hi_text = (str(v) for v in gate)
        in_bins = int(lo_text.endswith("bins"))
        if in_bins != int(hi_text.endswith("bins")):
            raise ValueError("gate: give both bounds in bins or both in ns")
        lo, hi = (float(v[:-4]) if in_bins else float(v) for v in (lo_text, hi_text))
        if not lo < hi:
            raise ValueError("gate: lo must be below hi")
        has_gate = 1
    handle = ctypes.c_void_p()
    _check(lib.fcs_photons_open(str(path).encode(), float(clock_ns or 0.0), c_channels, len(chosen), has_gate, lo,
                                hi, in_bins, ctypes.byref(handle), error, _ERROR), error)
    try:
        times, words = [], []
        got = ctypes.c_size_t()
        while True:
            t = np.empty(_BLOCK, np.uint32)
            w = np.empty(_BLOCK, np.uint16)
            _check(lib.fcs_photons_read(handle, t.ctypes.data_as(ctypes.POINTER(ctypes.c_uint32)),
                                        w.ctypes.data_as(ctypes.POINTER(ctypes.c_uint16)), _BLOCK,
                                        ctypes.byref(got), error, _ERROR), error)
            times.append(t[:got.value])
            words.append(w[:got.value])
            if got.value < _BLOCK:
                break
        text = ctypes.create_string_buffer(256)
        lib.fcs_photons_describe(handle, 0, text, 256)
        form = text.value.decode()
        lib.fcs_photons_describe(handle, 1, text, 256)
        record_type = text.value.decode()
        clock = lib.fcs_photons_clock_ns(handle)
        first = lib.fcs_photons_first_channel(handle)
    finally:
        lib.fcs_photons_close(handle)
    gaps, words = np.concatenate(times), np.concatenate(words)
    if gaps.size == 0:
        raise ValueError(f"{path} holds fewer than two kept photons")
    ticks = np.concatenate(([0], np.cumsum(gaps, dtype=np.uint64))).astype(np.uint64)
    chan = np.concatenate(([first], words & 0x7FFF)).astype(np.uint16)
    breaks = np.flatnonzero(words & 0x8000)
    return Photons(ticks, chan, clock, form, record_type, breaks)


def _sorted_ticks(a, name):
    a = np.ascontiguousarray(np.asarray(a).ravel())
    if a.size and not np.issubdtype(a.dtype, np.integer):
        raise ValueError(f"{name} must hold whole ticks")
    if a.size and (a.min() < 0 or a.max() > 2**62):
        raise ValueError(f"{name} must hold ticks from 0 to 2^62")
    a = a.astype(np.int64)
    if a.size > 1 and np.any(np.diff(a) < 0):
        raise ValueError(f"{name} must be sorted")
    return a


def _pairs(x, y, first, last, ends, lib_dir):
    lib = _lib(lib_dir)
    first = np.ascontiguousarray(first, dtype=np.int64).ravel()
    last = np.ascontiguousarray(last, dtype=np.int64).ravel()
    if first.size != last.size or first.size == 0:
        raise ValueError("first and last must be of one length, at least 1")
    ends = np.ascontiguousarray(ends, dtype=np.int64)
    out = np.zeros((ends.size, first.size), np.uint64)
    error = ctypes.create_string_buffer(_ERROR)
    i64 = ctypes.POINTER(ctypes.c_int64)
    ptr = (lambda a: a.ctypes.data_as(i64))
    _check(lib.fcs_binned_pairs(ptr(x), x.size, ptr(y) if y is not None else None, 0 if y is None else y.size,
                                ptr(first), ptr(last), first.size, ptr(ends), ends.size,
                                out.ctypes.data_as(ctypes.POINTER(ctypes.c_uint64)), error, _ERROR), error)
    return out


def binned_pairs(x, y=None, *, first, last, lib_dir=None):
    """The exact photon pairs of each lag bin [first[i], last[i]] (ticks) on
    sorted tick arrays: y None for the distinct pairs of x (an
    autocorrelation), else the pairs with the x photon first and the y photon
    later (a cross-correlation in one direction). uint64 counts."""
    xs = _sorted_ticks(x, "x")
    ys = None if y is None else _sorted_ticks(y, "y")
    return _pairs(xs, ys, first, last, [2**63 - 1], lib_dir)[0]


@dataclass
class Curve:
    """One normalized curve: per lag bin its lags (ticks and ns), exact pair
    count, G and the standard error from the segments."""
    name: str
    first_ticks: np.ndarray
    last_ticks: np.ndarray
    lag_ns: np.ndarray
    pairs: np.ndarray
    g: np.ndarray
    g_se: np.ndarray
    photons_first: int
    photons_second: int


def quasi_log_bins(largest, per_decade=10):
    """fcs-host's bins: single lags from 1 while the geometric step is below
    one tick, then about `per_decade` bins per decade, to `largest`."""
    ratio, first, firsts, lasts = 10.0 ** (1.0 / per_decade), 1, [], []
    while first <= largest:
        end = max(first + 1, round(first * ratio))
        last = min(end - 1, largest)
        firsts.append(first)
        lasts.append(last)
        first = last + 1
    return np.array(firsts, np.int64), np.array(lasts, np.int64)


def correlation_curves(path, *, max_lag_ns, cross=None, per_decade=10, segments=20, clock_ns=None, channels=None,
                       gate=None, lib_dir=None):
    """The normalized curves of a file, with fcs-host's bins, pair counts and
    normalization: the merged autocorrelation ({"merged": Curve}), or with cross=(A, B), two channel
    lists, the five curves A, B, AB (A photon first), BA and cross (their
    sum). G = pairs / (n_X n_Y (T - lag) / T^2) - 1 over each bin, with T the
    ticks from the first photon to the last and n the photons of each group;
    the standard error is the scatter of the segments' values (equal photon
    counts, cut at photon times, so close to but not exactly fcs-host's)
    over sqrt(segments)."""
    if cross is not None:
        channels = list(cross[0]) + list(cross[1])
    p = read_photons(path, clock_ns=clock_ns, channels=channels, gate=gate, lib_dir=lib_dir)
    if p.breaks.size:
        raise ValueError(f"{path} has {p.breaks.size} breaks in its data; correlation_curves takes none")
    first, last = quasi_log_bins(int(math.floor(max_lag_ns / p.clock_ns)), per_decade)
    ticks = p.ticks.astype(np.int64)
    if ticks[-1] <= last[-1]:
        raise ValueError(f"max_lag_ns {max_lag_ns} is not shorter than the measurement")
    # Segment k ends before the photon that starts segment k + 1.
    cuts = [ticks[len(ticks) * k // segments] for k in range(1, segments)] + [2**63 - 1]
    starts = np.array([0] + cuts[:-1], np.int64)

    def curve(name, x, y, directions=1):
        rows = _pairs(x, y, first, last, cuts, lib_dir).astype(np.float64)
        if directions == 2:
            rows += _pairs(y, x, first, last, cuts, lib_dir).astype(np.float64)
        parts = np.diff(np.vstack([np.zeros(first.size), rows]), axis=0)
        n1, n2 = x.size, (x if y is None else y).size
        lags = last - first + 1.0
        lag_sum = (first + last) * lags / 2.0

        def g_of(pairs, a, b, t, whole):
            expected = directions * a * b / t**2 * (lags * t - (lag_sum if whole else 0.0))
            with np.errstate(divide="ignore", invalid="ignore"):
                return pairs / expected - 1.0

        T = float(ticks[-1] - ticks[0])
        g = g_of(rows[-1], n1, n2, T, True)
        values = []
        for k in range(segments):
            lo, hi = starts[k], cuts[k]
            a = np.count_nonzero((x >= lo) & (x < hi))
            b = a if y is None else np.count_nonzero((y >= lo) & (y < hi))
            t = float(min(hi, ticks[-1]) - (ticks[0] if k == 0 else lo))
            if a and b and t > 0:
                values.append(g_of(parts[k], a, b, t, k == 0))
        se = np.std(values, axis=0, ddof=1) / math.sqrt(len(values))
        g[rows[-1] == 0] = np.nan
        se[rows[-1] == 0] = np.nan
        return Curve(name, first, last, (first + last) / 2.0 * p.clock_ns, rows[-1].astype(np.uint64), g, se, n1, n2)

    if cross is None:
        return {"merged": curve("merged", ticks, None)}
    a = ticks[np.isin(p.channels, list(cross[0]))]
    b = ticks[np.isin(p.channels, list(cross[1]))]
    return {"A": curve("A", a, None), "B": curve("B", b, None), "AB": curve("AB", a, b), "BA": curve("BA", b, a),
            "cross": curve("cross", a, b, 2)}
