"""Quenbar (interval histogram in the library's count buffer, its files, and
the host's array) and Quenlith (the host's array only)."""
import os

import numpy as np

from . import _feed
from ._library import UINT32, Library, array, disjoint, file_name, integer, pointer

INT32_MAX = 2**31 - 1


def _valid_range(lb, ub, itv):
    if itv < 1:
        raise ValueError(f"itv = {itv} must be at least 1")
    if lb > ub:
        raise ValueError(f"lb = {lb} lies above ub = {ub}")
    if ub - lb > INT32_MAX:
        raise ValueError(f"the range ub - lb = {ub - lb} exceeds 2^31 - 1")


def array_slots(lb, ub, itv):
    """Counts in the host's array that addpntArrIO can reach with this range:
    (ub - lb) / itv + 1 with lb and ub taken as unsigned 32-bit numbers, and 0
    for a range that counts nothing (itv < 1, lb above ub, or a highest slot
    beyond 2^31 - 1)."""
    lo, hi = lb & 0xFFFFFFFF, ub & 0xFFFFFFFF
    if itv < 1 or lo > hi or (hi - lo) // itv > INT32_MAX:
        return 0
    return (hi - lo) // itv + 1


class Quenbar(Library):
    """Histogram of inter-photon times in the library's count buffer (bin
    count + 2 slots), written to files or copied out, and counted into the
    host's array with the same range. Every export is a method of the same
    name and arguments; feed() and feed_array() stream numpy arrays. The
    object keeps the latest range to size the host's arrays; ranges that the
    library cannot work with (itv < 1, lb > ub, ub - lb beyond 2^31 - 1) are
    refused with ValueError before the call. One live object per library
    file (see fcsphoton.Library).
    """

    NAME = "Quenbar"

    def __init__(self, lib_dir=None):
        super().__init__(lib_dir)
        self._range = (0, 0, 0)  # as at load: counts nothing
        self._held = False

    @property
    def bin_count(self):
        """ceil((ub - lb) / itv) of the latest range: the regular bins (0 before any set-up)."""
        lb, ub, itv = self._range
        return -(-(ub - lb) // itv) if itv else 0

    def _set_range(self, lb, ub, itv):
        lb, ub, itv = integer(lb, "lb"), integer(ub, "ub"), integer(itv, "itv")
        _valid_range(lb, ub, itv)
        return lb, ub, itv

    def setupQuenbar(self, lb, ub, itv):
        """Counts from `lb` to `ub` (inclusive) in bins of `itv` ticks: a new,
        zeroed count buffer of bin count + 2 slots (bin count =
        ceil((ub - lb) / itv)); a buffer left unreleased is released."""
        lb, ub, itv = self._set_range(lb, ub, itv)
        with self._lock:
            self._call("setupQuenbar", lb, ub, itv)
            self._range, self._held = (lb, ub, itv), True

    def addpnt(self, ipt):
        """Counts one value, compared as signed, into the count buffer; values outside lb to ub are ignored."""
        self._call("addpnt", integer(ipt, "ipt"))

    def feed(self, ipts):
        """Calls addpnt(ipt) once per value of `ipts` (int32), in order, from native code."""
        with self._lock:
            array(ipts, "ipts", np.int32, 0)
            self._check_open()
            _feed.signed_counts(self._address("addpnt"), ipts.ctypes.data, ipts.size)

    def getQuenbarCopy(self, quenbarArr):
        """Copies the bin count + 2 slots of the count buffer into `quenbarArr` (int32)."""
        with self._lock:
            need = self.bin_count + 2 if self._held else 0
            array(quenbarArr, "quenbarArr", np.int32, need, writable=True, why=" (bin count + 2)")
            self._call("getQuenbarCopy", pointer(quenbarArr))

    def histogram(self):
        """The count buffer as a new int32 array of bin count + 2 values, through getQuenbarCopy."""
        out = np.zeros(self.bin_count + 2 if self._held else 0, np.int32)
        self.getQuenbarCopy(out)
        return out

    def writeQuenbar(self, fname):
        """Writes the bin count + 2 slots, one per line, to the file `fname`
        (a message on standard error when it cannot be opened; a full disk
        goes unnoticed)."""
        self._call("writeQuenbar", file_name(fname, "fname"))

    def clearQuenbar(self):
        """Releases the count buffer; the range stays for addpntArrIO."""
        with self._lock:
            self._call("clearQuenbar")
            self._held = False

    def file2acf(self, cfn, dfn, lb, ub, itv):
        """Sets up with this range, counts every 4-byte record of the
        inter-photon time file `cfn` as a signed value and writes the regular
        bins, one per line, to `dfn`; the histogram stays current. An input
        that cannot be opened changes nothing (a message on standard error)."""
        cfn, dfn = file_name(cfn, "cfn"), file_name(dfn, "dfn")
        lb, ub, itv = self._set_range(lb, ub, itv)
        with self._lock:
            self._call("file2acf", cfn, dfn, lb, ub, itv)
            if os.access(cfn, os.R_OK):
                self._range, self._held = (lb, ub, itv), True

    def addpntArrIO(self, quenbararr, ipt):
        """Counts one value, compared as unsigned, into the host's array
        `quenbararr` (int32, at least (ub - lb) / itv + 1 values) with the
        range of the latest set-up, kept after clearQuenbar."""
        ipt = integer(ipt, "ipt", UINT32)
        with self._lock:
            array(quenbararr, "quenbararr", np.int32, array_slots(*self._range), writable=True,
                  why=" ((ub - lb) / itv + 1)")
            self._call("addpntArrIO", pointer(quenbararr), ipt)

    def feed_array(self, quenbararr, ipts):
        """Calls addpntArrIO(quenbararr, ipt) once per value of `ipts` (uint32), in order, from native code."""
        with self._lock:
            array(quenbararr, "quenbararr", np.int32, array_slots(*self._range), writable=True,
                  why=" ((ub - lb) / itv + 1)")
            array(ipts, "ipts", np.uint32, 0)
            disjoint(("quenbararr", quenbararr), ("ipts", ipts), written={"quenbararr"})
            self._check_open()
            _feed.into_array(self._address("addpntArrIO"), quenbararr.ctypes.data, ipts.ctypes.data, ipts.size)


class Quenlith(Library):
    """Histogram of inter-photon times in the host's array: setupQuenlith
    stores the range, addpntArrIO counts one value (compared as unsigned) and
    feed() streams a numpy array. The host's array holds at least
    (ub - lb) / itv + 1 counts (slots()); it is never zeroed by the library.
    One live object per library file (see fcsphoton.Library)."""

    NAME = "Quenlith"

    def __init__(self, lib_dir=None):
        super().__init__(lib_dir)
        self._range = (0, 0, 0)

    def slots(self):
        """Counts that the host's array must hold for the latest range (0 when it counts nothing)."""
        return array_slots(*self._range)

    def setupQuenlith(self, lb, ub, itv):
        """Stores the range: `lb` to `ub` (inclusive, compared as unsigned) in
        bins of `itv` ticks. A range that counts nothing (itv < 1, lb above
        ub as unsigned numbers) is accepted, as by the library."""
        lb, ub, itv = integer(lb, "lb"), integer(ub, "ub"), integer(itv, "itv")
        with self._lock:
            self._call("setupQuenlith", lb, ub, itv)
            self._range = (lb, ub, itv)

    def addpntArrIO(self, quenbararr, ipt):
        """Counts one value into slot (ipt - lb) / itv of `quenbararr` (int32,
        at least slots() values); values outside lb to ub are ignored."""
        ipt = integer(ipt, "ipt", UINT32)
        with self._lock:
            array(quenbararr, "quenbararr", np.int32, self.slots(), writable=True, why=" ((ub - lb) / itv + 1)")
            self._call("addpntArrIO", pointer(quenbararr), ipt)

    def feed(self, quenbararr, ipts):
        """Calls addpntArrIO(quenbararr, ipt) once per value of `ipts` (uint32), in order, from native code."""
        with self._lock:
            array(quenbararr, "quenbararr", np.int32, self.slots(), writable=True, why=" ((ub - lb) / itv + 1)")
            array(ipts, "ipts", np.uint32, 0)
            disjoint(("quenbararr", quenbararr), ("ipts", ipts), written={"quenbararr"})
            self._check_open()
            _feed.into_array(self._address("addpntArrIO"), quenbararr.ctypes.data, ipts.ctypes.data, ipts.size)
