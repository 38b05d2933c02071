/*
 * Reads the text part of a Becker & Hickl set-up file. read_setup_file loads the whole file up to
 * a size cap, and parse_spc_setup uses plain string searches to find the *IDENTIFICATION and
 * *SETUP sections. It takes the module name from the first section and the TAC range and gain from
 * the second. setup_file_beside finds such a file next to a recording by swapping the recording's
 * extension for .set or .SET.
 */
#include "formats/bh_setup.h"

#include "failure.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fcs::host {

namespace {

// Set-up files take tens of kilobytes; anything far larger is no set-up file.
constexpr std::uint64_t kMostSetupBytes = 16ull << 20;

// The value of "[KEY,T,VALUE]" in the text part; nullopt without the key.
std::optional<std::string> parameter(const std::string& text, const std::string& key) {
    // The key is matched together with its bracket and trailing comma, so "SP_TAC_R" cannot match
    // a longer key such as "SP_TAC_RX". Only the first occurrence in the text counts.
    const std::string open = "[" + key + ",";
    const auto at = text.find(open);
    if (at == std::string::npos) return std::nullopt;
    const auto type_end = text.find(',', at + open.size());
    const auto close = text.find(']', at + open.size());
    // A malformed entry gives an empty string rather than nullopt, so the caller reports a bad
    // value instead of a missing key. For example, "[SP_TAC_R,F]" has no comma before its bracket.
    if (type_end == std::string::npos || close == std::string::npos || type_end > close) return std::string();
    // The value runs from the comma after the type field to the bracket. For
    // "[SP_TAC_R,F,5.0033574e-08]" that is "5.0033574e-08".
    return text.substr(type_end + 1, close - type_end - 1);
}

std::optional<double> positive_parameter(const std::string& text, const char* key, const std::string& name) {
    const auto value = parameter(text, key);
    if (!value) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(value->c_str(), &end);
    // The whole string must parse. An empty value, trailing text such as "5e-8s", zero, a
    // negative, infinity or NaN all throw; the negated comparison is what catches NaN.
    if (value->empty() || *end != '\0' || !(v > 0.0) || !std::isfinite(v))
        throw Failure(name + ": the set-up parameter " + key + " is '" + *value + "', not a positive number");
    return v;
}

}  // namespace

SpcSetup parse_spc_setup(const std::string& bytes, const std::string& name) {
    const auto ident = bytes.find("*IDENTIFICATION");
    // *SETUP is searched only from the identification onward, so a *SETUP that appears earlier is
    // not taken.
    const auto setup = bytes.find("*SETUP", ident == std::string::npos ? 0 : ident);
    if (ident == std::string::npos || setup == std::string::npos)
        throw Failure(name + ": not a Becker & Hickl set-up file (no *IDENTIFICATION and *SETUP sections)");
    const auto ident_end = bytes.find("*END", ident);
    auto setup_end = bytes.find("*END", setup);
    // The identification's *END must lie before *SETUP, meaning the first section has to close
    // before the second opens.
    if (ident_end == std::string::npos || ident_end > setup || setup_end == std::string::npos)
        throw Failure(name + ": a set-up section without its *END");
    // The binary parameters that may follow stay out of the text.
    const std::string text = bytes.substr(setup, setup_end - setup);

    SpcSetup s;
    const std::string identification = bytes.substr(ident, ident_end - ident);
    // The module is "SPC-" plus the letters and digits that follow it, so "SPC-150 module" gives
    // "SPC-150". Without "SPC-", the module stays empty.
    if (const auto m = identification.find("SPC-"); m != std::string::npos) {
        auto e = m + 4;
        while (e < identification.size() && std::isalnum(static_cast<unsigned char>(identification[e]))) ++e;
        s.module = identification.substr(m, e - m);
    }
    s.tac_range_ns = positive_parameter(text, "SP_TAC_R", name);
    // This runs only after validation. For example, 5.0033574e-08 s becomes about 50.03 ns.
    if (s.tac_range_ns) *s.tac_range_ns *= 1e9;  // written in seconds
    s.tac_gain = positive_parameter(text, "SP_TAC_G", name);
    return s;
}

std::optional<std::string> setup_file_beside(const std::string& path) {
    if (path == "-") return std::nullopt;
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // The extension is cut only when its dot follows the last slash. "run/data.spc" gives the stem
    // "run/data", while "run.d/data" keeps its whole path.
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
    for (const char* ext : {".set", ".SET"}) {
        const std::string candidate = stem + ext;
        struct stat st {};
        // Lowercase is tried first, and only regular files count. A recording that is itself named
        // .set is never returned as its own set-up file.
        if (candidate != path && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return std::nullopt;
}

std::string read_setup_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    // The size is checked before the buffer is allocated. A failed tellg returns -1, which the
    // cast turns into a value above the cap.
    if (size > kMostSetupBytes) throw Failure(path + ": " + std::to_string(size) + " bytes, too large for a set-up file");
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A file that yields fewer bytes than its measured size throws.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) throw Failure("cannot read " + path);
    return bytes;
}

}  // namespace fcs::host
