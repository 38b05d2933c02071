#include "output/standard_output.h"

#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fcs::host {

int close_standard_output(int status) {
    const bool failed = std::ferror(stdout) != 0;
    const bool pending = __fpending(stdout) > 0;
    errno = 0;
    const bool closed = std::fclose(stdout) == 0;
    // A standard output closed from the start (>&-) is no failure while
    // nothing was written to it.
    if ((closed || (errno == EBADF && !pending)) && !failed) return status;
    std::fprintf(stderr, "fcs-host: error: cannot write standard output: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
}

}  // namespace fcs::host
