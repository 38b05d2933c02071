// The 32-bit x86 calling convention of every export, as a host calls it: each
// export removes exactly the argument bytes of its prototype, keeps the
// callee-saved registers, and leaves the x87 register stack holding its
// double result alone, or empty. Every export of each library is called, on a
// stack aligned to 4 bytes only, as a host built for 4-byte alignment calls.
#include "Corvanel_api.h"
#include "Dromilt_api.h"
#include "Plavenne_api.h"
#include "Quenbar_api.h"
#include "Quenlith_api.h"
#include "Trelvin_api.h"
#include "Vennitch_api.h"
#include "call_check_x86.h"
#include "host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace fcs::test;

// Bytes the stack lies below a 16-byte boundary at each call.
constexpr std::uint32_t kMisalign = 4;

// One library, every call through the checking thunk, and the names called.
struct Calls {
    explicit Calls(const char* name) : lib(library_path(name)) {}
    template <class Fn, class... A>
    auto operator()(Fn* fn, const char* name, A&&... arguments) {
        called.insert(name);
        return checked_call(fn, name, kMisalign, std::forward<A>(arguments)...);
    }
    void expect_every_export_called() const { EXPECT_EQ(called, exported_names(lib.path())) << lib.path(); }

    Library lib;
    std::set<std::string> called;
};

#define CALL(calls, ns, name, ...) (calls)(FCS_FN((calls).lib, ns, name), #name __VA_OPT__(, ) __VA_ARGS__)

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// A pseudo-random stream of inter-photon times, 1 to 40 ticks.
std::vector<std::uint32_t> stream(std::size_t n) {
    std::vector<std::uint32_t> taus;
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        taus.push_back(1 + (state >> 16) % 40);
    }
    return taus;
}

std::string records(const std::vector<std::uint32_t>& values) {
    std::string bytes;
    for (std::uint32_t v : values)
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    return bytes;
}

std::size_t lines_of(const std::string& path) {
    const std::string text = read_file(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A correlation-like curve for the fits: a decay over a constant.
std::vector<fcs_long> curve(std::size_t n) {
    std::vector<fcs_long> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<fcs_long>(1000.0 / (1.0 + static_cast<double>(i) / 8.0)) + 200;
    return y;
}

TEST(CallConvention, Corvanel) {
    Calls c("Corvanel");
    TempDir dir;
    std::string in = dir.file("in.ipt"), out = dir.file("out.txt"), csv = dir.file("counts.csv");
    write_file(in, records(stream(2000)));

    EXPECT_EQ(CALL(c, corvanel, calcRealACFmtau, 1000, 10), 100);
    EXPECT_EQ(bits(CALL(c, corvanel, calcRealACFdutyFactor, 1e5, 10)),
              bits(FCS_FN(c.lib, corvanel, calcRealACFdutyFactor)(1e5, 10)));
    EXPECT_EQ(CALL(c, corvanel, setupRealACF, 100, 0.5, 10.0), 51);
    EXPECT_EQ(CALL(c, corvanel, realACFraw, 3), 3);

    // The caller-owned form against the same calls made directly.
    std::vector<fcs_long> delay(51), acf(101), direct_delay(51), direct_acf(101);
    fcs_long idelay = 0, direct_idelay = 0;
    for (std::uint32_t tau : stream(300)) {
        const auto t = static_cast<fcs_long>(tau);
        CALL(c, corvanel, realACFrawArrIO, delay.data(), acf.data(), t, &idelay, 100, 51);
        FCS_FN(c.lib, corvanel, realACFrawArrIO)(direct_delay.data(), direct_acf.data(), t, &direct_idelay, 100, 51);
    }
    EXPECT_EQ(acf, direct_acf);
    EXPECT_EQ(idelay, direct_idelay);

    capture([&] {
        EXPECT_EQ(CALL(c, corvanel, writeRealACFraw2CSV, csv.data()), 100);
        CALL(c, corvanel, file2acf, in.data(), out.data(), 100, 0.5, 10.0);
    });
    EXPECT_EQ(lines_of(csv), 100u);
    EXPECT_EQ(lines_of(out), 100u);

    EXPECT_EQ(bits(CALL(c, corvanel, ACFFit1)), bits(FCS_FN(c.lib, corvanel, ACFFit1)()));

    const std::vector<fcs_long> y = curve(60);
    std::vector<fcs_long> y_copy = y;
    std::vector<double> fit(60), coef(16), direct_fit(60), direct_coef(16);
    CALL(c, corvanel, ACFsetupArrIO, 60, 10.0);
    const double mse = CALL(c, corvanel, ACFFit1ArrIO, y_copy.data(), 60, fit.data(), coef.data(), 5, 10);
    y_copy = y;
    const double direct_mse =
        FCS_FN(c.lib, corvanel, ACFFit1ArrIO)(y_copy.data(), 60, direct_fit.data(), direct_coef.data(), 5, 10);
    EXPECT_GT(mse, 0.0);  // the fit ran
    EXPECT_EQ(bits(mse), bits(direct_mse));
    EXPECT_EQ(fit, direct_fit);
    EXPECT_EQ(coef, direct_coef);
    CALL(c, corvanel, ACFFree);

    c.expect_every_export_called();
}

TEST(CallConvention, DromiltAndPlavenne) {
    Calls d("Dromilt");
    Calls p("Plavenne");
    EXPECT_EQ(CALL(d, dromilt, calcRealACFmtau, 1000, 10), 100);
    EXPECT_EQ(bits(CALL(d, dromilt, calcRealACFdutyFactor, 1e5, 10)),
              bits(FCS_FN(d.lib, dromilt, calcRealACFdutyFactor)(1e5, 10)));

    CALL(d, dromilt, setupRealDromilt, 100, 0.5, 10.0);
    std::vector<fcs_long> acf(101);
    fcs_ulonglong photons = 0, ticks = 0;
    for (std::uint32_t tau : stream(20000)) {
        CALL(d, dromilt, realACFrawArrIO, acf.data(), tau);
        ++photons;
        ticks += tau;
    }
    fcs_ulonglong acnt = 0, tcnt = 0;
    CALL(d, dromilt, getACFcnt, &acnt, &tcnt);
    EXPECT_EQ(acnt, photons);
    EXPECT_EQ(tcnt, ticks);

    // Both normalizers agree bit for bit; Plavenne's counts travel as two
    // 8-byte arguments.
    std::vector<double> normalized(101), normalized_here(101);
    CALL(d, dromilt, realACFnormArrIO, acf.data(), normalized.data());
    CALL(p, plavenne, realACFnormArrIO, acf.data(), normalized_here.data(), 101, acnt, tcnt);
    EXPECT_EQ(normalized, normalized_here);
    EXPECT_NE(normalized[50], 0.0);
    p.expect_every_export_called();

    std::vector<double> fit(101), coef(16), direct_fit(101), direct_coef(16);
    std::vector<fcs_long> pairs = acf;
    const double mse = CALL(d, dromilt, fitRealDromilt, pairs.data(), fit.data(), coef.data(), 5, 10);
    pairs = acf;
    const double direct_mse =
        FCS_FN(d.lib, dromilt, fitRealDromilt)(pairs.data(), direct_fit.data(), direct_coef.data(), 5, 10);
    EXPECT_GT(mse, 0.0);  // the fit ran
    EXPECT_EQ(bits(mse), bits(direct_mse));
    EXPECT_EQ(fit, direct_fit);
    EXPECT_EQ(coef, direct_coef);

    CALL(d, dromilt, resetrealACF);
    CALL(d, dromilt, freeRealDromilt);
    d.expect_every_export_called();
}

TEST(CallConvention, QuenbarAndQuenlith) {
    Calls q("Quenbar");
    TempDir dir;
    std::string in = dir.file("in.ipt"), out = dir.file("out.txt"), counts = dir.file("counts.txt");
    write_file(in, records({5, 15, 15, 95}));

    CALL(q, quenbar, setupQuenbar, 0, 100, 10);
    CALL(q, quenbar, addpnt, 15);
    std::vector<fcs_long> copy(12);
    CALL(q, quenbar, getQuenbarCopy, copy.data());
    EXPECT_EQ(copy[1], 1);
    std::vector<fcs_long> host(12);
    CALL(q, quenbar, addpntArrIO, host.data(), 25u);
    EXPECT_EQ(host[2], 1);
    CALL(q, quenbar, writeQuenbar, counts.data());
    EXPECT_EQ(lines_of(counts), 12u);
    CALL(q, quenbar, file2acf, in.data(), out.data(), 0, 100, 10);
    EXPECT_EQ(lines_of(out), 10u);
    CALL(q, quenbar, clearQuenbar);
    q.expect_every_export_called();

    Calls l("Quenlith");
    CALL(l, quenlith, setupQuenlith, 0, 100, 10);
    std::vector<fcs_long> slots(12);
    CALL(l, quenlith, addpntArrIO, slots.data(), 35u);
    EXPECT_EQ(slots[3], 1);
    l.expect_every_export_called();
}

TEST(CallConvention, TrelvinAndVennitch) {
    Calls t("Trelvin");
    EXPECT_EQ(CALL(t, trelvin, calcTrelvin, 100, 10), 10);
    EXPECT_EQ(CALL(t, trelvin, setupTrelvin, 10), 10);
    fcs_long empty = -1;
    EXPECT_EQ(CALL(t, trelvin, trelvin, 5u, &empty), -32000);
    EXPECT_EQ(empty, -1);
    EXPECT_GE(CALL(t, trelvin, trelvin, 30u, &empty), 1);  // tick 35: closes bin 0, bins 1 and 2 empty
    EXPECT_EQ(empty, 2);
    EXPECT_EQ(CALL(t, trelvin, getTrelvinEmptyBins), 0);
    t.expect_every_export_called();

    Calls v("Vennitch");
    std::vector<fcs_ulong> src{1, 2, 3}, dst(5);
    CALL(v, vennitch, reset);
    CALL(v, vennitch, connect, src.data(), 3, dst.data());
    CALL(v, vennitch, connect, src.data(), 2, dst.data());
    EXPECT_EQ(dst, (std::vector<fcs_ulong>{1, 2, 3, 1, 2}));
    v.expect_every_export_called();
}

}  // namespace
