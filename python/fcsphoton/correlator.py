"""Corvanel: the photon-pair correlator on its own buffers and on the
caller's, its files, and the diffusion-model fit."""
import numpy as np

from . import _feed
from ._library import Library, array, disjoint, file_name, integer, pointer, real


def _check_window(delay, acf, idelay, mtau, mdelay, taus=None):
    """The caller-owned correlator: arrays of the sizes mtau and mdelay ask
    for, apart from each other and from the times `taus` (when given), and a
    delay list that a step can work on (0 in slot 0, lags from 0 to mtau that
    never decrease up to slot idelay)."""
    mtau, mdelay = integer(mtau, "mtau"), integer(mdelay, "mdelay")
    if mtau < 0:
        raise ValueError(f"mtau = {mtau} must be at least 0")
    if mdelay < 0:
        raise ValueError(f"mdelay = {mdelay} must be at least 0")
    array(delay, "delay", np.int32, mdelay + 1, writable=True, why=" (mdelay + 1)")
    array(acf, "acf", np.int32, mtau + 1, writable=True, why=" (mtau + 1)")
    array(idelay, "idelay", np.int32, 1, writable=True, why=" (the window's photon count)")
    named = [("delay", delay), ("acf", acf), ("idelay", idelay)]
    if taus is not None:
        array(taus, "taus", np.int32, 0)
        named.append(("taus", taus))
    disjoint(*named, written={"delay", "acf", "idelay"})
    k = int(idelay[0])
    if k < 0:
        raise ValueError(f"idelay[0] = {k} must be at least 0")
    if delay[0] != 0:
        raise ValueError("delay[0] must hold 0 (the new photon's lag to itself)")
    if k <= mdelay:
        window = delay[:k + 1]
        if window[-1] > mtau or np.any(np.diff(window) < 0):
            raise ValueError(f"delay[1] to delay[{k}] must be lags from 0 to mtau that never decrease")
    return mtau, mdelay


class Corvanel(Library):
    """The photon-pair correlator with its own buffers (setupRealACF,
    realACFraw), the same step on the caller's arrays (realACFrawArrIO), its
    files and its fits. Every export is a method of the same name and
    arguments; feed() and feed_arrays() stream numpy arrays of times. Arrays
    are refused before any call unless they have the dtype and the size that
    the call needs. One live object per library file (see fcsphoton.Library).
    """

    NAME = "Corvanel"

    def setupRealACF(self, mtau, dutyFactor, clock_ns):
        """Builds the correlator for lags 0 to `mtau` ticks and the fit's
        workspace; returns the delay list's bound mdelay = dutyFactor x mtau + 1
        (truncated), or 0 with a message on standard output when it cannot."""
        return self._call("setupRealACF", integer(mtau, "mtau"), real(dutyFactor, "dutyFactor"),
                          real(clock_ns, "clock_ns"))

    def realACFraw(self, tau):
        """Counts one photon, `tau` ticks after the previous one; returns `tau`,
        or 0 with the overflow message once the delay list is full."""
        return self._call("realACFraw", integer(tau, "tau"))

    def feed(self, taus):
        """Calls realACFraw(tau) once per value of `taus` (int32), in order, from native code."""
        with self._lock:
            array(taus, "taus", np.int32, 0)
            self._check_open()
            _feed.signed_steps(self._address("realACFraw"), taus.ctypes.data, taus.size)

    def realACFrawArrIO(self, delay, acf, tau, idelay, mtau, mdelay):
        """The correlator step on the caller's arrays: `delay` (int32, mdelay + 1
        slots, 0 in slot 0), `acf` (int32, mtau + 1 counts) and idelay[0] (an
        int32 array of one value, the photons in the window)."""
        tau = integer(tau, "tau")
        with self._lock:
            mtau, mdelay = _check_window(delay, acf, idelay, mtau, mdelay)
            self._call("realACFrawArrIO", pointer(delay), pointer(acf), tau, pointer(idelay), mtau, mdelay)

    def feed_arrays(self, delay, acf, idelay, mtau, mdelay, taus):
        """Calls realACFrawArrIO(delay, acf, tau, idelay, mtau, mdelay) once per
        value of `taus` (int32), in order, from native code."""
        with self._lock:
            mtau, mdelay = _check_window(delay, acf, idelay, mtau, mdelay, taus)
            self._check_open()
            _feed.caller_window(self._address("realACFrawArrIO"), delay.ctypes.data, acf.ctypes.data,
                                idelay.ctypes.data, mtau, mdelay, taus.ctypes.data, taus.size)

    def calcRealACFmtau(self, m, c):
        """`m` / `c` truncated: the largest lag in ticks from `m` ns and a clock period of `c` ns (0 for c = 0)."""
        return self._call("calcRealACFmtau", integer(m, "m"), integer(c, "c"))

    def calcRealACFdutyFactor(self, m, c):
        """`m` x `c` / 1e9: photons per tick from a rate of `m` per second and a clock period of `c` ns."""
        return self._call("calcRealACFdutyFactor", real(m, "m"), integer(c, "c"))

    def writeRealACFraw2CSV(self, fnameCSV):
        """Writes counts 0 to mtau - 1, one per line, to the file `fnameCSV`;
        returns mtau (0 when the file cannot be opened, or before a set-up).
        A full disk goes unnoticed."""
        return self._call("writeRealACFraw2CSV", file_name(fnameCSV, "fnameCSV"))

    def file2acf(self, cfn, dfn, mtau, dutyFactor, clock_ns):
        """Sets the correlator up, feeds it every 4-byte record of the
        inter-photon time file `cfn` and writes `lag_ns<TAB>count` lines for
        lags 0 to mtau - 1 to `dfn`; the correlation stays in the library."""
        self._call("file2acf", file_name(cfn, "cfn"), file_name(dfn, "dfn"), integer(mtau, "mtau"),
                   real(dutyFactor, "dutyFactor"), real(clock_ns, "clock_ns"))

    def ACFFit1(self):
        """Fits the diffusion model to the library's own correlation, one
        iteration; returns the mean squared error (0.0 when no fit runs)."""
        return self._call("ACFFit1")

    def ACFsetupArrIO(self, arrsize, clock_ns):
        """Builds the fit's workspace for curves of up to `arrsize` points, `clock_ns` per lag."""
        self._call("ACFsetupArrIO", integer(arrsize, "arrsize"), real(clock_ns, "clock_ns"))

    def ACFFit1ArrIO(self, yarr, arrsize, fityarr, fitcoef, iter, guess):  # noqa: A002 (the export's name)
        """Fits the diffusion model to the first `arrsize` values of `yarr`
        (int32); writes the fitted curve into `fityarr` (float64, `arrsize`
        values) and the starting, then fitted, coefficients into `fitcoef`
        (float64, 4 values). `iter` is the iteration limit, `guess` the
        bisection steps of the starting lag. Returns the mean squared error,
        0.0 when arrsize < 3, without a workspace of that size or without the
        fit service."""
        arrsize = integer(arrsize, "arrsize")
        iter_, guess = integer(iter, "iter"), integer(guess, "guess")
        n = max(arrsize, 0)
        array(yarr, "yarr", np.int32, n, why=" (arrsize)")
        array(fityarr, "fityarr", np.float64, n, writable=True, why=" (arrsize)")
        array(fitcoef, "fitcoef", np.float64, 4, writable=True, why=" (the four coefficients)")
        disjoint(("yarr", yarr), ("fityarr", fityarr), ("fitcoef", fitcoef), written={"fityarr", "fitcoef"})
        return self._call("ACFFit1ArrIO", pointer(yarr), arrsize, pointer(fityarr), pointer(fitcoef), iter_, guess)

    def ACFFree(self):
        """Releases the fit's workspace; a second call does nothing."""
        self._call("ACFFree")
