#include "formats/photon_source.h"

#include "formats/readers.h"

#include <sys/stat.h>

namespace fcs::host {

std::unique_ptr<IptSource> open_ipt_source(std::unique_ptr<ByteInput> input, const std::string& name,
                                           const ReadOptions& options) {
    auto bytes = std::make_unique<ByteReader>(std::move(input), name);
    return read_ipt_file(std::move(bytes), options);
}

std::unique_ptr<IptSource> open_ipt_source(const std::string& path, const ReadOptions& options) {
    return open_ipt_source(open_file_input(path), path, options);
}

bool can_read_again(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace fcs::host
