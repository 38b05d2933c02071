#include "output/results_json.h"

#include <nlohmann/json.hpp>

namespace fcs::host {

namespace {

using Json = nlohmann::ordered_json;  // fields stay in the order written

Json input_section(const Report& r) {
    const Acquisition& a = *r.acquisition;
    const double clock = r.plan.setup.clock_ns;
    const double duration_s = static_cast<double>(a.ticks) * clock * 1e-9;
    Json j;
    j["file"] = r.input;
    j["format"] = "inter-photon times (4-byte little-endian ticks)";
    j["clock_ns"] = clock;
    j["inter_photon_times"] = r.scan.records;
    j["trailing_bytes_ignored"] = r.scan.trailing_bytes;
    j["photons"] = a.photons;
    j["ticks"] = a.ticks;
    j["duration_s"] = duration_s;
    j["count_rate_hz"] = static_cast<double>(a.photons) / duration_s;
    return j;
}

Json correlator_section(const Report& r) {
    const Acquisition& a = *r.acquisition;
    const Setup& s = r.plan.setup;
    Json j;
    j["largest_lag_ticks"] = s.mtau;
    j["largest_lag_ns"] = s.mtau * s.clock_ns;
    j["duty_factor"] = s.duty_factor;
    j["refused_steps"] = a.refused;
    j["segments"] = a.segments.size();
    j["unit_conversions"] = r.plan.calculators ? "libraries' calculators" : "double precision in the host";
    return j;
}

Json library_fit_section(const Report& r) {
    const Acquisition& a = *r.acquisition;
    const double* c = a.library_fit.coefficients;
    Json j;
    j["source"] = "the libraries' own fit (fitRealDromilt) on the pair counts, as it returned them";
    j["iterations_limit"] = r.plan.setup.library_iterations;
    j["amplitude_pairs"] = c[0];
    j["characteristic_lag_ns"] = c[1];
    j["square_root_factor"] = c[2];
    j["offset_pairs"] = c[3];
    j["mean_squared_error"] = a.library_fit.mse;
    return j;
}

Json physical_fit_section(const Report& r) {
    const DiffusionFit& f = r.fit;
    const JackknifeErrors& jk = r.jackknife;
    const double clock = r.plan.setup.clock_ns;
    Json j;
    j["model"] = "3d";
    j["fit_range_ns"] = {r.plan.fit_first * clock, r.plan.fit_last * clock};
    j["done"] = f.done;
    if (!f.done) {
        j["problem"] = f.problem;
        return j;
    }
    const auto parameter = [&](double value, double covariance, double jackknife) {
        Json p;
        p["value"] = value;
        p["error_covariance"] = covariance;
        p["error_jackknife"] = jk.done ? Json(jackknife) : Json();
        return p;
    };
    Json& p = j["parameters"];
    p["tD_ns"] = parameter(f.model.td_ns, f.td_se_ns, jk.td_ns);
    p["N"] = parameter(f.molecules, f.molecules_se, jk.molecules);
    p["G_inf"] = parameter(f.model.offset, f.offset_se, jk.offset);
    p["kappa"] = parameter(f.model.kappa, f.kappa_fitted ? f.kappa_se : 0.0, 0.0);
    j["points"] = f.points;
    j["degrees_of_freedom"] = f.degrees_of_freedom;
    j["chi2"] = f.chi2;
    j["reduced_chi2"] = f.reduced_chi2;
    return j;
}

}  // namespace

std::string results_json_text(const Report& r) {
    Json j;
    j["program"] = "fcs-host";
    j["input"] = input_section(r);
    j["correlator"] = correlator_section(r);
    j["library_fit"] = library_fit_section(r);
    j["physical_fit"] = physical_fit_section(r);
    return j.dump(2) + "\n";
}

}  // namespace fcs::host
