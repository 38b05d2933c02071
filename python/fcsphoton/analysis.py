"""The notebook layer: an inter-photon time file in, numpy arrays out.

    ipt = fcsphoton.read_ipt("measurement.ipt")
    c = fcsphoton.correlate(ipt, clock_ns=12.5, max_lag_ns=1e6)
    h = fcsphoton.histogram(ipt)
    t = fcsphoton.trace(ipt, clock_ns=12.5, bin_ns=1e6)

Each function opens the libraries it needs and closes them before it
returns, unless it is handed objects of the caller's (which then stay open).
"""
import math
import os
from contextlib import ExitStack
from dataclasses import dataclass
from typing import Optional

import numpy as np

from .histogram import Quenlith
from .streaming import Dromilt, Plavenne
from .timetrace import Trelvin, Vennitch

INT32_MAX = 2**31 - 1


def read_ipt(path):
    """The inter-photon times of a file of 4-byte little-endian unsigned
    records, as a uint32 array; 1 to 3 trailing bytes are ignored."""
    size = os.path.getsize(path)
    times = np.fromfile(path, dtype="<u4", count=size // 4)
    return times.astype(np.uint32, copy=False)


def _times(ipt):
    """`ipt` as a contiguous uint32 array, refusing values that are not whole ticks of 32 bits."""
    a = np.asarray(ipt)
    if a.dtype != np.uint32:
        if a.size and (not np.issubdtype(a.dtype, np.integer) or a.min() < 0 or a.max() > 2**32 - 1):
            raise ValueError("ipt must hold whole numbers of ticks from 0 to 2^32 - 1")
        a = a.astype(np.uint32)
    return np.ascontiguousarray(a.ravel())


def _ticks(length_ns, clock_ns, lag_ticks):
    """A length in ns as whole ticks, truncated: through the libraries'
    calculator `lag_ticks` in the first unit (1, 0.1, ... 1e-6 ns) in which
    both values are whole 32-bit numbers, else in double precision."""
    for k in range(7):
        scale = 10.0**k
        m, c = length_ns * scale, clock_ns * scale
        if max(abs(m), abs(c)) > INT32_MAX:
            break
        if abs(m - round(m)) < 1e-9 * max(1.0, abs(m)) and abs(c - round(c)) < 1e-9 * max(1.0, abs(c)):
            return lag_ticks(int(round(m)), int(round(c)))
    return math.floor(length_ns / clock_ns)


@dataclass
class Fit:
    """The libraries' fit (fitRealDromilt) of the pair counts: the model
    a0 / (1 + x/a1) / (1 + x a2/a1)^0.5 + a3, x the lag in ns."""

    coefficients: np.ndarray  # amplitude, characteristic lag (ns), square-root factor, offset (pairs)
    curve: np.ndarray  # the fitted pair counts at every lag
    mse: float  # mean squared error; 0.0 when no fit ran


@dataclass
class Correlation:
    """The photon-pair correlation of a stream."""

    lags_ns: np.ndarray  # lag of each point: i x clock_ns, i = 0 to mtau
    pairs: np.ndarray  # int32 pair counts; entry 0 counts photons
    normalized: np.ndarray  # pairs / expected pairs - 1 (Plavenne)
    photons: int  # photons fed (one per inter-photon time)
    ticks: int  # ticks fed
    mtau: int  # largest lag, ticks
    duty_factor: float  # the window bound's photons per tick
    refused: int  # steps refused at a full window (each followed by a new window)
    fit: Optional[Fit] = None


def correlate(ipt, clock_ns, max_lag_ns, *, rate_hz=None, duty_factor=None, margin=10.0, fit=False,
              fit_iterations=5, guess=20, lib_dir=None, dromilt=None, plavenne=None):
    """Correlates a stream of inter-photon times (ticks of `clock_ns`) up to
    `max_lag_ns`, through Dromilt (pair counts, one call per photon, from
    native code) and Plavenne (normalization).

    The window bound is `duty_factor` photons per tick, or `margin` times the
    mean count rate (`rate_hz`, measured from the stream when not given). A
    step refused at a full window starts a new window and is counted in
    `refused`. With `fit`, the libraries' fit runs on the pair counts (lag 0
    replaced by the lag-1 count, which counts pairs). Returns a Correlation.
    """
    taus = _times(ipt)
    clock_ns, max_lag_ns = float(clock_ns), float(max_lag_ns)
    if not clock_ns > 0:
        raise ValueError(f"clock_ns = {clock_ns} must be positive")
    with ExitStack() as stack:
        d = dromilt or stack.enter_context(Dromilt(lib_dir))
        p = plavenne or stack.enter_context(Plavenne(lib_dir))
        mtau = _ticks(max_lag_ns, clock_ns, d.calcRealACFmtau)
        if not 1 <= mtau < INT32_MAX:
            raise ValueError(f"max_lag_ns = {max_lag_ns} is {mtau} ticks; it must be 1 to 2^31 - 2")
        if duty_factor is None:
            if rate_hz is None:
                total_ns = float(taus.sum(dtype=np.uint64)) * clock_ns
                rate_hz = taus.size / (total_ns * 1e-9) if total_ns > 0 else 0.0
            duty_factor = margin * float(rate_hz) * clock_ns / 1e9
        if not 0 <= duty_factor * mtau + 1.0 <= INT32_MAX:
            raise ValueError(f"the window bound {duty_factor} x {mtau} + 1 photons does not fit 32 bits")

        pairs = np.zeros(mtau + 1, np.int32)
        d.setupRealDromilt(mtau, duty_factor, clock_ns)
        refused = d.feed(pairs, taus, reset_when_refused=True)
        photons, ticks = d.counts()
        normalized = np.zeros(mtau + 1, np.float64)
        p.realACFnormArrIO(pairs, normalized, mtau + 1, photons, ticks)
        result_fit = None
        if fit:
            counts = pairs.copy()
            if mtau >= 1:
                counts[0] = counts[1]
            curve, coefficients = np.zeros(mtau + 1), np.zeros(4)
            mse = d.fitRealDromilt(counts, curve, coefficients, fit_iterations, guess)
            result_fit = Fit(coefficients, curve, mse)
        d.freeRealDromilt()
    return Correlation(np.arange(mtau + 1) * clock_ns, pairs, normalized, photons, ticks, mtau, duty_factor,
                       refused, result_fit)


@dataclass
class Histogram:
    """Interval histogram: slot k counts lb + k itv <= ipt < lb + (k + 1) itv (and ipt <= ub)."""

    starts: np.ndarray  # first tick of each slot
    counts: np.ndarray  # int32 counts
    lb: int
    ub: int
    itv: int


def histogram(ipt, lb=0, ub=None, itv=None, *, lib_dir=None, quenlith=None):
    """Histogram of inter-photon times (ticks) from `lb` to `ub` inclusive
    in slots of `itv` ticks, through Quenlith, one call per time from native
    code. Defaults: ub = 10 mean gaps, itv = 1/400 of the range (at least 1)."""
    taus = _times(ipt)
    if ub is None:
        ub = lb + max(int(10 * taus.mean()) if taus.size else 1, 1)
    if itv is None:
        itv = max((ub - lb) // 400, 1)
    with ExitStack() as stack:
        q = quenlith or stack.enter_context(Quenlith(lib_dir))
        q.setupQuenlith(lb, ub, itv)
        counts = np.zeros(q.slots(), np.int32)
        q.feed(counts, taus)
    return Histogram(lb + itv * np.arange(counts.size, dtype=np.int64), counts, lb, ub, itv)


@dataclass
class Trace:
    """Time trace: photons in each closed bin; the last, open bin is not reported."""

    times_s: np.ndarray  # start of each bin, seconds after the first photon (NaN without a clock)
    photons: np.ndarray  # uint32 photons per bin
    bin_ticks: int


def trace(ipt, bin_ticks=None, *, clock_ns=None, bin_ns=None, block=1 << 20, lib_dir=None, trelvin=None,
          vennitch=None):
    """Time trace of a stream: Trelvin bins the photons (one call per time,
    from native code, `block` times at a time), and each block's closed bins
    and their empty bins are appended to the trace with Vennitch. Give the bin
    width as `bin_ticks`, or as `bin_ns` with `clock_ns` (a whole number of
    periods, through calcTrelvin when both are whole ns)."""
    taus = _times(ipt)
    if bin_ticks is None:
        if bin_ns is None or clock_ns is None:
            raise TypeError("give bin_ticks, or bin_ns and clock_ns")
        ratio = float(bin_ns) / float(clock_ns)
        if abs(ratio - round(ratio)) > 1e-9 * max(ratio, 1.0) or round(ratio) < 1:
            raise ValueError(f"bin_ns = {bin_ns} is no whole number of clock periods of {clock_ns} ns")
        bin_ticks = int(round(ratio))
    if not 1 <= bin_ticks <= INT32_MAX:
        raise ValueError(f"bin_ticks = {bin_ticks} must be 1 to 2^31 - 1")
    total = int(taus.sum(dtype=np.uint64)) // bin_ticks  # closed bins: the open one is never reported
    if total > INT32_MAX:
        raise ValueError("the trace would exceed 2^31 - 1 bins; choose a wider bin")
    with ExitStack() as stack:
        t = trelvin or stack.enter_context(Trelvin(lib_dir))
        v = vennitch or stack.enter_context(Vennitch(lib_dir))
        t.setupTrelvin(bin_ticks)
        v.reset()
        out = np.zeros(total, np.uint32)
        for start in range(0, taus.size, block):
            photons, empty = t.feed(taus[start:start + block])
            if photons.size == 0:
                continue
            # Each closed bin, then its empty bins as zeros.
            at = np.arange(photons.size) + np.concatenate(([0], np.cumsum(empty[:-1], dtype=np.int64)))
            joined = np.zeros(photons.size + int(empty.sum(dtype=np.int64)), np.uint32)
            joined[at] = photons.astype(np.uint32)
            v.connect(joined, joined.size, out)
        if v.position != total:
            raise RuntimeError(f"the trace holds {v.position} bins, expected {total}")
    times = np.arange(total) * (bin_ticks * float(clock_ns) * 1e-9 if clock_ns else np.nan)
    return Trace(times, out, bin_ticks)
