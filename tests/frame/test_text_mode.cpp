// Messages as a host's streams receive them. A library hands its literal to
// the C run-time unchanged; a stream in the C run-time's text mode, as a
// program's standard streams start on Windows, gets every line feed of it as
// CR LF, wherever it stands in the literal: at its end, at its start, in its
// middle, or nowhere. On Linux both are the same bytes.
#include "Corvanel_api.h"
#include "Quenbar_api.h"
#include "Trelvin_api.h"
#include "host.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using fcs::test::capture;
using fcs::test::Library;
using fcs::test::library_path;
using fcs::test::Printed;
using fcs::test::StreamMode;
using fcs::test::TempDir;
using fcs::test::text_file;

struct Case {
    const char* what;
    bool on_standard_output;
    // Runs the printing call on a fresh load of its library, captured in `mode`;
    // returns the message literal it must print.
    std::function<std::string(StreamMode, Printed&)> run;
};

TEST(TextMode, EveryLineFeedOfAMessageReachesATextModeStreamAsCrLf) {
    TempDir dir;
    const std::string counts = dir.file("counts.csv");
    const std::string missing = dir.file("missing.ipt");
    const std::string unwritable = dir.file("no-such-folder/counts.txt");

    const Case cases[] = {
        {"line feed at the end (Corvanel, standard output)", true,
         [&](StreamMode mode, Printed& printed) {
             Library lib(library_path("Corvanel"));
             FCS_FN(lib, corvanel, setupRealACF)(4, 0.5, 1.0);
             std::string name = counts;
             printed = capture([&] { FCS_FN(lib, corvanel, writeRealACFraw2CSV)(name.data()); }, mode);
             return "writeRealACFtoCSV: acf (4 pnts) written (1 pnt/line) to " + counts + "\n";
         }},
        {"line feeds and tabs in the middle (Corvanel, standard output)", true,
         [&](StreamMode mode, Printed& printed) {
             Library lib(library_path("Corvanel"));
             FCS_FN(lib, corvanel, setupRealACF)(10, 0.0, 1.0);
             FCS_FN(lib, corvanel, realACFraw)(3);
             printed = capture([&] { FCS_FN(lib, corvanel, realACFraw)(4); }, mode);
             return std::string("realACF : ERROR count rate too high for time delay.\n\t\n\t SUGGESTION: increase "
                                "dutyFactor by a factor of 3.33 or decrease excitation power");
         }},
        {"no line feed (Corvanel, standard error)", false,
         [&](StreamMode mode, Printed& printed) {
             Library lib(library_path("Corvanel"));
             std::string in = missing, out = counts;
             printed = capture([&] { FCS_FN(lib, corvanel, file2acf)(in.data(), out.data(), 10, 0.5, 1.0); }, mode);
             return "file2acf: ERROR fail to open " + missing;
         }},
        {"line feed at the end (Quenbar, standard error)", false,
         [&](StreamMode mode, Printed& printed) {
             Library lib(library_path("Quenbar"));
             FCS_FN(lib, quenbar, setupQuenbar)(0, 10, 1);
             std::string name = unwritable;
             printed = capture([&] { FCS_FN(lib, quenbar, writeQuenbar)(name.data()); }, mode);
             return "writeQuenbar: ERROR Unable to open output file '" + unwritable + "'\n";
         }},
        {"line feed at the start (Trelvin, standard error)", false,
         [&](StreamMode mode, Printed& printed) {
             Library lib(library_path("Trelvin"));
             printed = capture([&] { FCS_FN(lib, trelvin, calcTrelvin)(15, 10); }, mode);
             return std::string(
                 "\ncalcIpt2bin: ERROR requesting binwidth (15) [ns]not integral multiple of clockPeriod 10 [ns]");
         }},
    };
    for (const Case& c : cases) {
        for (const StreamMode mode : {StreamMode::written, StreamMode::text}) {
            Printed printed;
            const std::string literal = c.run(mode, printed);
            const std::string expected = mode == StreamMode::text ? text_file(literal) : literal;
            const bool text = mode == StreamMode::text;
            EXPECT_EQ(c.on_standard_output ? printed.out : printed.err, expected) << c.what << (text ? ", text mode" : "");
            EXPECT_EQ(c.on_standard_output ? printed.err : printed.out, "") << c.what << (text ? ", text mode" : "");
        }
    }
}

}  // namespace
