// Standard output checked at the end: a report that did not reach it (a full
// disk, say) makes the run fail. A reader that went away ends the program by
// SIGPIPE before that, as it ends any filter: quietly, and only once the
// outputs are in place, since the report is written after them.
#pragma once

namespace fcs::host {

// Flushes and closes standard output. Returns `status`, or 1 after a message
// on standard error when what was written to it did not all arrive.
int close_standard_output(int status);

}  // namespace fcs::host
