/*
 * Writes an acquisition's CSV files: per-lag correlation, bin-averaged correlation with its fit,
 * inter-photon time histogram, and count trace. Each function builds its rows through CsvWriter,
 * which turns non-finite numbers into empty fields. Each file appears only when commit() runs.
 */
#include "output/csv_output.h"

#include "output/csv_writer.h"

#include <charconv>
#include <cmath>

namespace fcs::host {

void write_correlation_csv(const std::string& path, const Acquisition& a, double clock_ns) {
    CsvWriter csv(path, "lag_ns,pairs,normalized,library_fit,library_fit_normalized");
    // The fitted curve in the normalizer's terms, (A/T)^2 (T - i) pairs for G = 0.
    const auto A = static_cast<double>(a.photons), T = static_cast<double>(a.ticks);
    for (std::size_t i = 0; i < a.acf.size(); ++i) {
        const double lag = static_cast<double>(i);
        const double fit = a.library_fit.curve[i];
        csv.number(lag * clock_ns).integer(a.acf[i]).number(a.normalized[i]).number(fit);
        // The libraries' fitted pair count divided by that expectation, minus 1, which expresses
        // it as G.
        csv.number(fit / ((A / T) * (A / T) * (T - lag)) - 1.0);
        csv.end_row();
    }
    csv.commit();
}

void write_averaged_csv(const std::string& path, const std::vector<AveragedPoint>& points,
                        const std::vector<bool>& in_fit, const DiffusionFit& fit, const Acquisition& a,
                        bool library_curve) {
    CsvWriter csv(path, "lag_ns,first_lag_ns,last_lag_ns,lags,g,g_se,fit,in_fit,pairs,no_pairs,residual,library_fit,"
                        "first_lag_ticks,last_lag_ticks");
    const auto A = static_cast<double>(a.photons), T = static_cast<double>(a.ticks);
    const std::vector<double>& curve = a.library_fit.curve;
    for (std::size_t j = 0; j < points.size(); ++j) {
        const AveragedPoint& p = points[j];
        // The model value averaged over the bin's lag range. It is NaN (an empty field) when the
        // fit did not complete, which also leaves the residual empty.
        const double model = fit.done ? fit.model.over(p.first_ns, p.last_ns) : std::nan("");
        csv.number(p.lag_ns).number(p.first_ns).number(p.last_ns).integer(p.lags).number(p.g).number(p.se);
        csv.number(model).integer(in_fit[j] ? 1 : 0).integer(p.pairs).integer(p.pairs == 0 ? 1 : 0);
        csv.number((p.g - model) / p.se);
        // The libraries' curve pooled as the data are: its sum over the bin's
        // lags against the sum of the uncorrelated expectation.
        // It covers Dromilt's lags of the merged stream only.
        const auto first = static_cast<std::size_t>(p.first_ticks), last = static_cast<std::size_t>(p.last_ticks);
        double sum = 0.0, baseline = 0.0;
        // The sum runs only when the library curve is wanted and the bin's last lag lies within
        // the curve. Otherwise the baseline stays 0 and the field is empty.
        for (std::size_t i = first; library_curve && last < curve.size() && i <= last; ++i) {
            sum += curve[i];
            baseline += (A / T) * (A / T) * (T - static_cast<double>(i));
        }
        csv.number(baseline > 0.0 ? sum / baseline - 1.0 : std::nan(""));
        csv.integer(p.first_ticks).integer(p.last_ticks);
        csv.end_row();
    }
    csv.commit();
}

void write_histogram_csv(const std::string& path, const Acquisition& a, const Setup& setup) {
    CsvWriter csv(path, "ipt_ticks,ipt_ns,count");
    for (std::size_t k = 0; k < a.histogram.size(); ++k) {
        // The bin start in ticks is hist_lb + k * hist_itv. For example, with hist_lb 0 and
        // hist_itv 4, bin 3 starts at 12 ticks.
        const long long start = setup.hist_lb + static_cast<long long>(k) * setup.hist_itv;
        csv.integer(start).number(static_cast<double>(start) * setup.clock_ns).integer(a.histogram[k]);
        csv.end_row();
    }
    csv.commit();
}

void write_trace_csv(const std::string& path, const Acquisition& a, const Setup& setup) {
    CsvWriter csv(path, "time_s,photons");
    // The width of a trace bin in seconds. For example, 1e6 ticks at 1 ns gives 1 ms per bin.
    const double width_s = setup.trace_ticks * setup.clock_ns * 1e-9;
    for (std::size_t k = 0; k < a.trace.size(); ++k) {
        csv.number(static_cast<double>(k) * width_s).integer(a.trace[k]);
        csv.end_row();
    }
    csv.commit();
}

}  // namespace fcs::host
