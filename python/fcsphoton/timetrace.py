"""Trelvin (time trace from inter-photon times) and Vennitch (blocks
appended into the host's array)."""
import numpy as np

from . import _feed
from ._library import UINT32, Library, array, disjoint, integer, pointer

INT32_MAX = 2**31 - 1


class Trelvin(Library):
    """Time trace: setupTrelvin starts bins of a width in ticks, trelvin
    counts one photon and reports each bin it closes; feed() streams a numpy
    array and returns the closed bins. One live object per library file (see
    fcsphoton.Library)."""

    NAME = "Trelvin"

    def calcTrelvin(self, binWidth_ns, clockPeriod_ns):
        """The bin width in ticks when `binWidth_ns` is a whole multiple of
        `clockPeriod_ns`, else 0 with a message on standard error."""
        return self._call("calcTrelvin", integer(binWidth_ns, "binWidth_ns"),
                          integer(clockPeriod_ns, "clockPeriod_ns"))

    def getTrelvinEmptyBins(self):
        """0: the empty bins reach the host through trelvin's `emptybins`."""
        return self._call("getTrelvinEmptyBins")

    def setupTrelvin(self, binWidth):
        """Starts a trace in bins of `binWidth` ticks, with a photon at tick 0
        opening bin 0; returns its argument. A width below 1 leaves the library
        counting nothing."""
        return self._call("setupTrelvin", integer(binWidth, "binWidth"))

    def trelvin(self, tau, emptybins):
        """Counts one photon, `tau` ticks after the previous one: returns -32000
        while it stays in the open bin, otherwise the photon count of the bin
        it closes, with the empty bins between that bin and the photon's own
        bin written to emptybins[0] (an int32 array of at least one value)."""
        tau = integer(tau, "tau", UINT32)
        array(emptybins, "emptybins", np.int32, 1, writable=True)
        return self._call("trelvin", tau, pointer(emptybins))

    def feed(self, taus):
        """Calls trelvin(tau, ...) once per value of `taus` (uint32), in order,
        from native code. Returns (photons, empty_bins): two int32 arrays with
        one entry per bin closed by these times, its photon count and the
        number of empty bins that follow it. The trace is each count followed
        by that many zeros; the open bin is reported by a later feed."""
        with self._lock:
            array(taus, "taus", np.uint32, 0)
            self._check_open()
            photons = np.empty(taus.size, np.int32)
            empty = np.empty(taus.size, np.int32)
            closed = _feed.trace(self._address("trelvin"), taus.ctypes.data, taus.size, photons.ctypes.data,
                                 empty.ctypes.data)
        return photons[:closed].copy(), empty[:closed].copy()


class Vennitch(Library):
    """Blocks appended into the host's array: connect copies a block to the
    library's write position and advances it, reset sets it back to 0. The
    object mirrors the write position (0 at load) and refuses a destination
    without room for it plus the block. One live object per library file (see
    fcsphoton.Library)."""

    NAME = "Vennitch"

    def __init__(self, lib_dir=None):
        super().__init__(lib_dir)
        self._position = 0

    @property
    def position(self):
        """Values appended since the load or the latest reset: where the next block goes."""
        return self._position

    def connect(self, srcarr, srcarrlen, dstarr):
        """Copies srcarr[0] to srcarr[srcarrlen - 1] (uint32) into `dstarr`
        (uint32, room for position + srcarrlen values) from the write position
        on, and advances it; a length of 0 or less copies nothing."""
        length = integer(srcarrlen, "srcarrlen")
        n = max(length, 0)
        with self._lock:
            if self._position + n > INT32_MAX:
                raise ValueError(f"srcarrlen = {n} would take the write position beyond 2^31 - 1")
            array(srcarr, "srcarr", np.uint32, n, why=" (srcarrlen)")
            array(dstarr, "dstarr", np.uint32, self._position + n, writable=True,
                  why=f" (the write position {self._position} + srcarrlen)")
            disjoint(("srcarr", srcarr), ("dstarr", dstarr), written={"dstarr"})
            self._call("connect", pointer(srcarr), length, pointer(dstarr))
            self._position += n

    def reset(self):
        """Sets the write position back to 0; touches no array."""
        with self._lock:
            self._call("reset")
            self._position = 0
