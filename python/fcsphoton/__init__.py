"""fcsphoton: the FCS photon-stream libraries from Python, numpy in, numpy out.

One class per library file (Corvanel, Dromilt, Plavenne, Quenbar, Quenlith,
Trelvin, Vennitch) exposes every export under its own name with the exact
boundary types (int32, uint32, uint64, float64 numpy arrays and Python
numbers) and checks what the host owes each call before it runs: dtypes,
contiguity and array sizes, raising TypeError or ValueError that name the
argument. Their feed() methods stream a numpy array of inter-photon times
through a per-photon export from native code, one call per time, in order.

Each library keeps one state per file per process, so each file has at most
one live object: a second raises LibraryInUse until the first is closed.

The notebook layer: read_ipt, correlate, histogram, trace, load_results; and
through fcs-host's own readers and exact pair counter (libFcsPhotons):
read_photons, binned_pairs, correlation_curves.

Library files are looked for in the folder given as `lib_dir`, else in
$FCSPHOTON_LIB_DIR, else in the project's build (build/lib), then where
pkg-config or the usual prefixes (/usr/local/lib, /usr/lib) have them.
"""
from ._library import Library, LibraryClosed, LibraryInUse
from ._locate import candidate_folders, find_library_file
from .analysis import Correlation, Fit, Histogram, Trace, correlate, histogram, read_ipt, trace
from .correlator import Corvanel
from .histogram import Quenbar, Quenlith
from .photons import Curve, Photons, binned_pairs, correlation_curves, read_photons
from .results import Results, load_results
from .series import SeriesError, series
from .streaming import Dromilt, Plavenne
from .timetrace import Trelvin, Vennitch

LIBRARIES = (Corvanel, Dromilt, Plavenne, Quenbar, Quenlith, Trelvin, Vennitch)

__all__ = [
    "Corvanel", "Dromilt", "Plavenne", "Quenbar", "Quenlith", "Trelvin", "Vennitch", "LIBRARIES",
    "Library", "LibraryInUse", "LibraryClosed", "find_library_file", "candidate_folders",
    "read_ipt", "correlate", "histogram", "trace", "Correlation", "Fit", "Histogram", "Trace",
    "load_results", "Results", "series", "SeriesError",
    "read_photons", "binned_pairs", "correlation_curves", "Photons", "Curve",
]
__version__ = "1.0.0"
