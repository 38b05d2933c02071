"""What the seven library classes share: loading a library file as any host
does, the one owner of each file, the lock, and the checks of the host's
obligations that run before any call."""
import _ctypes
import ctypes
import numbers
import os
import threading
import weakref

import numpy as np

from ._locate import find_library_file
from ._prototypes import parse, read_prototype_text

INT32 = (-(2**31), 2**31 - 1)
UINT32 = (0, 2**32 - 1)
UINT64 = (0, 2**64 - 1)


class LibraryInUse(RuntimeError):
    """A second live object for a library file that already has one."""


class LibraryClosed(RuntimeError):
    """A call on an object whose library file was closed."""


# What the loader shares a loaded copy by -> weak reference to the owning
# object. dlopen hands back the copy it loaded when it is given the same path
# string again, whatever file is there now, or a file of the same device and
# inode by any path; a rebuild replaces the file at its path. So an object
# owns its file's (device, inode), the path it was loaded by and that path
# resolved.
_owners = {}
_owners_lock = threading.Lock()


def _keys(path):
    st = os.stat(path)
    return (("file", st.st_dev, st.st_ino), ("path", path), ("path", os.path.realpath(path)))


def _release(keys, owner, handle):
    _ctypes.dlclose(handle)
    with _owners_lock:
        for key in keys:
            if _owners.get(key) is owner:
                del _owners[key]


class Library:
    """One library file, loaded with its own handle (dlopen with RTLD_NOW |
    RTLD_LOCAL) and owned by this object alone.

    A library keeps one state per file per process, so a second live object on
    the same file would share it without knowing: creating one raises
    LibraryInUse, as it does for a file that replaced the owned one at its
    path (dlopen would hand back the loaded copy). Objects cannot be copied
    or pickled. close() (or the end of a ``with`` block, or the object's
    collection) unloads the file, which releases what the library still owns;
    the next object on the file starts from the all-zero state of a fresh load.
    Other code in the process that opens the same file itself (ctypes.CDLL)
    shares its state and keeps it loaded; don't.

    Calls are serialized by the object's lock: the libraries take none, and
    the native loops release Python's interpreter lock while they run.
    """

    NAME = ""  # set by each library's class

    def __init__(self, lib_dir=None):
        path = find_library_file(self.NAME, lib_dir)
        keys = _keys(path)
        prototypes = parse(read_prototype_text(path))
        with _owners_lock:
            for key in keys:
                ref = _owners.get(key)
                owner = ref() if ref is not None else None
                if owner is not None:
                    raise LibraryInUse(
                        f"{path} already has a live fcsphoton.{owner.NAME} object (on this file, or on "
                        "one that it replaced at its path), and its one process-wide state would be shared; "
                        "close() that object first or keep using it")
            lib = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
            me = weakref.ref(self)
            for key in keys:
                _owners[key] = me
        self._path = path
        self._lock = threading.RLock()
        self._closed = False
        self._finalizer = weakref.finalize(self, _release, keys, me, lib._handle)
        self._prototypes = {p.name: p for p in prototypes}
        self._exports = {}
        for p in prototypes:
            fn = getattr(lib, p.name)
            fn.restype = p.restype
            fn.argtypes = p.argtypes
            self._exports[p.name] = fn

    @property
    def path(self):
        """The library file that this object loaded."""
        return self._path

    @property
    def prototypes(self):
        """The prototype text of every export, as the library file carries it, by export name."""
        return {name: p.text for name, p in self._prototypes.items()}

    def close(self):
        """Unloads the library file; later calls raise LibraryClosed. A second close does nothing."""
        with self._lock:
            self._closed = True
            self._finalizer()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # A copy would be a second owner of the file's one state, with its own
    # mirror of what the size checks trust (mtau, range, write position).
    def _refuse_copy(self, *_):
        raise TypeError(f"fcsphoton.{self.NAME} objects cannot be copied or pickled: the library file has one "
                        "state per process, owned by one object; pass the object itself around")

    __copy__ = __deepcopy__ = __reduce__ = __reduce_ex__ = _refuse_copy

    def __repr__(self):
        state = "closed" if self._closed else "open"
        return f"<fcsphoton.{self.NAME} {self._path} ({state})>"

    def _call(self, name, *args):
        with self._lock:
            self._check_open()
            return self._exports[name](*args)

    def _check_open(self):
        if self._closed:
            raise LibraryClosed(f"fcsphoton.{self.NAME} was closed; create a new object")

    def _address(self, name):
        return ctypes.cast(self._exports[name], ctypes.c_void_p).value


# The checks. Each names the argument it refuses.

def integer(value, name, bounds=INT32):
    """`value` as an int within `bounds`, for a long, unsigned long or unsigned long long."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    v = int(value)
    if not bounds[0] <= v <= bounds[1]:
        raise ValueError(f"{name} = {v} lies outside {bounds[0]} to {bounds[1]}")
    return v


def real(value, name):
    """`value` as a float, for a double."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


def file_name(value, name):
    """`value` (str, bytes or path) as the bytes of a NUL-terminated file name."""
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError(f"{name} must be a file name (str, bytes or path), not {type(value).__name__}")
    raw = os.fsencode(value)
    if b"\0" in raw or not raw:
        raise ValueError(f"{name} must be a non-empty file name without NUL bytes")
    return raw


_CTYPES = {np.dtype(np.int32): ctypes.c_int32, np.dtype(np.uint32): ctypes.c_uint32,
           np.dtype(np.uint64): ctypes.c_uint64, np.dtype(np.float64): ctypes.c_double}


def array(value, name, dtype, size, writable=False, why=""):
    """Checks that `value` is a one-dimensional, contiguous numpy array of
    `dtype` holding at least `size` values (and writable when the call writes
    it); returns it."""
    dtype = np.dtype(dtype)
    if not isinstance(value, np.ndarray):
        raise TypeError(f"{name} must be a numpy array of {dtype.name}, not {type(value).__name__}")
    if value.dtype != dtype:
        raise TypeError(f"{name} must be a numpy array of {dtype.name} (native byte order), not {value.dtype}")
    if value.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {value.shape}")
    if not value.flags.c_contiguous:
        raise ValueError(f"{name} must be contiguous (numpy.ascontiguousarray makes a copy that is)")
    if writable and not value.flags.writeable:
        raise ValueError(f"{name} must be writable: the call writes into it")
    if value.size < size:
        raise ValueError(f"{name} holds {value.size} values; the call needs at least {size}{why}")
    return value


def disjoint(*named, written):
    """Refuses two checked arrays of one call that share memory when the call
    writes either: the export would read what it has just written, or count
    into its own delay list, and can then write beyond every array's end.
    `named` are (name, array) pairs in argument order; `written` the names
    of those that the call writes."""
    for i, (first, a) in enumerate(named):
        for second, b in named[i + 1:]:
            if (first in written or second in written) and np.shares_memory(a, b):
                both = [n for n in (first, second) if n in written]
                raise ValueError(f"{first} and {second} share memory, and the call writes {' and '.join(both)}: "
                                 "pass arrays that do not overlap (a copy)")


def pointer(value):
    """The ctypes pointer to a checked array's first value."""
    return value.ctypes.data_as(ctypes.POINTER(_CTYPES[value.dtype]))
