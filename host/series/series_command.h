// `fcs-host series`: the options checked here, then the series handed to its
// orchestration, the Python module beside the program (fcs-series.py, which
// is fcsphoton.series), run by /usr/bin/python3 with Dask's distributed
// scheduler. It acquires each file with `fcs-host acquire` in a process of
// its own (each library keeps one process-wide state) and ends with
// `fcs-host series-fit`.
#pragma once

#include "cli/options.h"

namespace fcs::host {

// series --list-inputs: the files of the series and their folders' names on
// standard output, each as NAME NUL PATH NUL; throws Failure for bad input.
// The orchestration asks this before it runs anything.
void list_series_inputs(const Command& command);

// Replaces this process with the orchestration; returns only by throwing
// Failure when it cannot be started.
[[noreturn]] void run_series(const Command& command);

}  // namespace fcs::host
