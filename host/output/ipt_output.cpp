#include "output/ipt_output.h"

#include "failure.h"
#include "output/output_file.h"
#include "output/progress.h"

#include <vector>

namespace fcs::host {

std::uint64_t write_ipt_file(IptSource& source, const std::string& input_name, const std::string& path,
                             bool progress) {
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<std::uint32_t> times(kBlock);
    std::vector<unsigned char> bytes(4 * kBlock);
    OutputFile out(path);
    ProgressLine shown(progress, "convert", source);
    std::uint64_t written = 0;
    while (const std::size_t got = source.read(times.data(), kBlock)) {
        for (std::size_t i = 0; i < got; ++i)
            for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(times[i] >> (8 * b));
        out.write(bytes.data(), 4 * got);
        written += got;
        shown.update();
    }
    shown.done();
    if (written == 0)
        throw Failure(input_name + " holds no inter-photon time: " + std::to_string(source.counts().selected) +
                      " photons selected, at least 2 are needed");
    out.commit();
    return written;
}

}  // namespace fcs::host
