"""Dromilt (the streaming correlator on the host's pair-count array, with
64-bit photon and tick counts) and Plavenne (the normalizer)."""
import numpy as np

from . import _feed
from ._library import UINT32, UINT64, Library, array, disjoint, integer, pointer, real


class Dromilt(Library):
    """The streaming correlator: pair counts into the host's array of mtau + 1
    counts, the delay list and the photon and tick counts in the library.

    Every export is a method of the same name and arguments. The object keeps
    the mtau of the latest set-up (0 at load, as the library does) and refuses,
    before any call, a pair-count or curve array of fewer than mtau + 1 values
    or of another dtype. feed() streams a numpy array of inter-photon times.
    One live object per library file (see fcsphoton.Library).
    """

    NAME = "Dromilt"

    def __init__(self, lib_dir=None):
        super().__init__(lib_dir)
        self._mtau = 0

    @property
    def mtau(self):
        """The largest lag of the latest set-up, in ticks (0 before any)."""
        return self._mtau

    def _points(self):
        return max(self._mtau + 1, 0)

    def _why(self):
        return f" (mtau + 1, mtau = {self._mtau} from the latest setupRealDromilt)"

    def setupRealDromilt(self, mtau, dutyFactor, clock_ns):
        """Builds the correlator for lags 0 to `mtau` ticks, with a delay list
        bounded by dutyFactor x mtau + 1 and a lag axis of `clock_ns` per tick;
        the counts start at 0. Reports nothing, even when the arrays cannot be
        built (a negative mtau, a bound beyond 32 bits): every step is then
        refused and only counted."""
        mtau = integer(mtau, "mtau")
        args = (mtau, real(dutyFactor, "dutyFactor"), real(clock_ns, "clock_ns"))
        with self._lock:
            self._call("setupRealDromilt", *args)
            self._mtau = mtau

    def realACFrawArrIO(self, acf, tau):
        """Counts one photon, `tau` ticks after the previous one, into `acf`
        (int32, at least mtau + 1 values): adds 1 at lag 0 and 1 at each lag to
        an earlier photon in the window."""
        tau = integer(tau, "tau", UINT32)
        with self._lock:
            array(acf, "acf", np.int32, self._points(), writable=True, why=self._why())
            self._call("realACFrawArrIO", pointer(acf), tau)

    def feed(self, acf, taus, reset_when_refused=False):
        """Calls realACFrawArrIO(acf, tau) once per value of `taus` (uint32),
        in order, from native code; returns the number of refused steps (those
        that found the window full, told by acf[0] not advancing). With
        `reset_when_refused`, each refused step is followed by resetrealACF(),
        as the reference host does, so counting goes on in a new window.
        Blocks may be fed as they arrive: the state stays in the library."""
        with self._lock:
            # The loop reads acf[0] after each step, even when a failed set-up asks for no counts.
            array(acf, "acf", np.int32, max(self._points(), 1), writable=True,
                  why=self._why() if self._points() else " (acf[0] tells a refused step)")
            array(taus, "taus", np.uint32, 0)
            disjoint(("acf", acf), ("taus", taus), written={"acf"})
            self._check_open()
            reset = self._address("resetrealACF") if reset_when_refused else 0
            return _feed.pairs(self._address("realACFrawArrIO"), reset, acf.ctypes.data, taus.ctypes.data,
                               taus.size)

    def resetrealACF(self):
        """Empties the window (and leaves the overflowed state); keeps the counts and the host's array."""
        self._call("resetrealACF")

    def getACFcnt(self, acntpt, tcntpt):
        """Writes the photon count into acntpt[0] and the tick count into
        tcntpt[0] (uint64 arrays of at least one value); see counts()."""
        array(acntpt, "acntpt", np.uint64, 1, writable=True)
        array(tcntpt, "tcntpt", np.uint64, 1, writable=True)
        disjoint(("acntpt", acntpt), ("tcntpt", tcntpt), written={"acntpt", "tcntpt"})
        self._call("getACFcnt", pointer(acntpt), pointer(tcntpt))

    def counts(self):
        """(photons, ticks) fed since the latest set-up, refused steps included, through getACFcnt."""
        a, t = np.zeros(1, np.uint64), np.zeros(1, np.uint64)
        self.getACFcnt(a, t)
        return int(a[0]), int(t[0])

    def realACFnormArrIO(self, acfarr, nacfarr):
        """Writes the normalized correlation of `acfarr` (int32) into `nacfarr`
        (float64), both of at least mtau + 1 values, from the library's counts:
        acf[i] / ((A/T)^2 (T - i)) - 1."""
        with self._lock:
            array(acfarr, "acfarr", np.int32, self._points(), why=self._why())
            array(nacfarr, "nacfarr", np.float64, self._points(), writable=True, why=self._why())
            disjoint(("acfarr", acfarr), ("nacfarr", nacfarr), written={"nacfarr"})
            self._call("realACFnormArrIO", pointer(acfarr), pointer(nacfarr))

    def fitRealDromilt(self, acfarr, fitarr, fitcoefarr, maxiter, guess):
        """Fits the diffusion model a0 / (1 + x/a1) / (1 + x a2/a1)^0.5 + a3 to
        the mtau + 1 values of `acfarr` (int32, raw pair counts, lag 0
        included); x is the lag in ns. Writes the fitted curve into `fitarr`
        (float64, mtau + 1 values) and the four coefficients into `fitcoefarr`
        (float64, 4 values: first the starting ones, then the fitted ones).
        `maxiter` is the fit's iteration limit; `guess` the number of bisection
        steps that find the starting lag. Returns the mean squared error, 0.0
        when mtau < 6, after freeRealDromilt, or without the fit service."""
        maxiter, guess = integer(maxiter, "maxiter"), integer(guess, "guess")
        with self._lock:
            array(acfarr, "acfarr", np.int32, self._points(), why=self._why())
            array(fitarr, "fitarr", np.float64, self._points(), writable=True, why=self._why())
            array(fitcoefarr, "fitcoefarr", np.float64, 4, writable=True, why=" (the four coefficients)")
            disjoint(("acfarr", acfarr), ("fitarr", fitarr), ("fitcoefarr", fitcoefarr),
                     written={"fitarr", "fitcoefarr"})
            return self._call("fitRealDromilt", pointer(acfarr), pointer(fitarr), pointer(fitcoefarr), maxiter,
                              guess)

    def freeRealDromilt(self):
        """Releases the delay list and the fit's arrays; the counts stay readable. A second call does nothing."""
        self._call("freeRealDromilt")

    def calcRealACFmtau(self, m, c):
        """`m` / `c` truncated: the largest lag in ticks from `m` ns and a clock period of `c` ns (0 for c = 0)."""
        return self._call("calcRealACFmtau", integer(m, "m"), integer(c, "c"))

    def calcRealACFdutyFactor(self, m, c):
        """`m` x `c` / 1e9: photons per tick from a rate of `m` per second and a clock period of `c` ns."""
        return self._call("calcRealACFdutyFactor", real(m, "m"), integer(c, "c"))


class Plavenne(Library):
    """The normalizer, counts as arguments: Dromilt's normalization without
    Dromilt's state. One live object per library file (see fcsphoton.Library)."""

    NAME = "Plavenne"

    def realACFnormArrIO(self, acfarr, nacfarr, arrsize, acnt, tcnt):
        """Writes acfarr[i] / ((A/T)^2 (T - i)) - 1 into nacfarr[i] for i below
        `arrsize`, with A = `acnt` photons and T = `tcnt` ticks (uint64);
        `acfarr` (int32) and `nacfarr` (float64) hold at least `arrsize`
        values. Zero counts give infinities or not-a-numbers, silently."""
        arrsize = integer(arrsize, "arrsize")
        acnt, tcnt = integer(acnt, "acnt", UINT64), integer(tcnt, "tcnt", UINT64)
        n = max(arrsize, 0)
        array(acfarr, "acfarr", np.int32, n, why=" (arrsize)")
        array(nacfarr, "nacfarr", np.float64, n, writable=True, why=" (arrsize)")
        disjoint(("acfarr", acfarr), ("nacfarr", nacfarr), written={"nacfarr"})
        self._call("realACFnormArrIO", pointer(acfarr), pointer(nacfarr), arrsize, acnt, tcnt)
