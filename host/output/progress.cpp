/*
 * Draws a self-rewriting progress line on standard error from the source's byte and photon counts.
 * update() may be called for every block: it returns early unless the line is on, at least
 * kQuietSeconds have passed since construction, and kRefreshSeconds have passed since the last
 * draw. done() ends a drawn line with a final tally and a newline, and the destructor calls it, so
 * a shown line is ended.
 */
#include "output/progress.h"

#include <cstdio>

namespace fcs::host {

namespace {

constexpr double kQuietSeconds = 2.0;    // work shorter than this shows nothing
constexpr double kRefreshSeconds = 0.25;

}  // namespace

ProgressLine::ProgressLine(bool on, std::string what, const IptSource& source)
    : on_(on), what_(std::move(what)), source_(source), start_(Clock::now()), last_(start_) {}

void ProgressLine::update() {
    if (!on_) return;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The time checks come before any count is read, so most calls cost one clock read.
    if (elapsed < kQuietSeconds || std::chrono::duration<double>(now - last_).count() < kRefreshSeconds) return;
    last_ = now;
    // The rate is taken over the whole elapsed time, not since the last draw: 5 million photons
    // after 2.5 s show as 2 million photons/s.
    const double rate = static_cast<double>(source_.counts().photons) / elapsed;
    const auto total = source_.bytes_total();
    const double mib = static_cast<double>(source_.bytes_read()) / (1 << 20);
    // A share is shown only for a known, positive total; a zero total would divide by zero, so it
    // falls back to the stream form.
    if (total && *total > 0)
        std::fprintf(stderr, "\r%s: %5.1f%% of %.0f MiB, %.3g million photons/s   ", what_.c_str(),
                     100.0 * static_cast<double>(source_.bytes_read()) / static_cast<double>(*total),
                     static_cast<double>(*total) / (1 << 20), rate / 1e6);
    else  // a stream: no share to show
        std::fprintf(stderr, "\r%s: %.4g million photons, %.0f MiB read, %.3g million photons/s   ", what_.c_str(),
                     static_cast<double>(source_.counts().photons) / 1e6, mib, rate / 1e6);
    shown_ = true;
}

void ProgressLine::done() {
    if (!shown_) return;
    // Cleared first, so a second call, such as the destructor's after an explicit done(), prints
    // nothing.
    shown_ = false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(stderr, "\r%s: done, %.0f MiB in %.1f s, %.3g million photons/s        \n", what_.c_str(),
                 static_cast<double>(source_.bytes_read()) / (1 << 20), elapsed,
                 static_cast<double>(source_.counts().photons) / elapsed / 1e6);
}

}  // namespace fcs::host
