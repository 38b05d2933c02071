#include "analysis/physical_fit.h"

#include "analysis/fit_parameters.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/LevenbergMarquardt>

#include <algorithm>
#include <cmath>

namespace fcs::host {

namespace {

struct ModelInfo {
    Model model;
    const char* key;
    const char* title;
    bool three_d, triplet;
    Shape shape;
};

// The one table of the models.
constexpr ModelInfo kModels[] = {
    {Model::k3d, "3d", "3D diffusion", true, false, Shape::kFree},
    {Model::k2d, "2d", "2D diffusion", false, false, Shape::kFree},
    {Model::k3dTriplet, "3d-triplet", "3D diffusion with triplet", true, true, Shape::kFree},
    {Model::k2dTriplet, "2d-triplet", "2D diffusion with triplet", false, true, Shape::kFree},
    {Model::k3dAnomalous, "3d-anomalous", "3D anomalous diffusion", true, false, Shape::kAnomalous},
    {Model::k2dAnomalous, "2d-anomalous", "2D anomalous diffusion", false, false, Shape::kAnomalous},
    {Model::k3dAnomalousTriplet, "3d-anomalous-triplet", "3D anomalous diffusion with triplet", true, true,
     Shape::kAnomalous},
    {Model::k2dAnomalousTriplet, "2d-anomalous-triplet", "2D anomalous diffusion with triplet", false, true,
     Shape::kAnomalous},
    {Model::k3dTwo, "3d-two", "3D diffusion, two components", true, false, Shape::kTwo},
    {Model::k2dTwo, "2d-two", "2D diffusion, two components", false, false, Shape::kTwo},
    {Model::k3dTwoTriplet, "3d-two-triplet", "3D diffusion, two components, with triplet", true, true, Shape::kTwo},
    {Model::k2dTwoTriplet, "2d-two-triplet", "2D diffusion, two components, with triplet", false, true, Shape::kTwo},
};

const ModelInfo& info(Model m) {
    for (const ModelInfo& i : kModels)
        if (i.model == m) return i;
    return kModels[0];
}

}  // namespace

const char* model_key(Model m) { return info(m).key; }
const char* model_title(Model m) { return info(m).title; }
bool is_3d(Model m) { return info(m).three_d; }
bool has_triplet(Model m) { return info(m).triplet; }
Shape shape_of(Model m) { return info(m).shape; }

std::optional<Model> model_from_key(const std::string& key) {
    for (const ModelInfo& i : kModels)
        if (key == i.key) return i.model;
    return std::nullopt;
}

std::string model_keys() {
    std::string keys;
    for (const ModelInfo& i : kModels) keys += (keys.empty() ? "" : ", ") + std::string(i.key);
    return keys;
}

Model with_triplet(Model m, bool triplet) {
    for (const ModelInfo& i : kModels)
        if (i.three_d == is_3d(m) && i.shape == shape_of(m) && i.triplet == triplet) return i.model;
    return m;
}

Model with_shape(Model m, Shape shape) {
    for (const ModelInfo& i : kModels)
        if (i.three_d == is_3d(m) && i.shape == shape && i.triplet == has_triplet(m)) return i.model;
    return m;
}

const char* param_key(Param p) {
    static const char* const keys[kParamCount] = {"tD_ns", "N", "G_inf", "kappa", "T", "tauT_ns", "alpha", "F1", "tD2_ns"};
    return keys[p];
}

bool model_has(Model m, Param p) {
    if (p == kKappa) return is_3d(m);
    if (p == kTriplet || p == kTripletTime) return has_triplet(m);
    if (p == kAlpha) return shape_of(m) == Shape::kAnomalous;
    if (p == kFraction || p == kTd2) return shape_of(m) == Shape::kTwo;
    return true;
}

double DiffusionModel::at(double lag_ns) const {
    const auto term = [&](double td, double power) {
        const double a = power == 1.0 ? lag_ns / td : std::pow(lag_ns / td, power);
        double d = 1.0 / (1.0 + a);
        if (is_3d(kind)) d /= std::sqrt(1.0 + a / (kappa * kappa));
        return d;
    };
    double d = 0.0;
    switch (shape_of(kind)) {
        case Shape::kFree: d = term(td_ns, 1.0); break;
        case Shape::kAnomalous: d = term(td_ns, alpha); break;
        case Shape::kTwo: d = fraction * term(td_ns, 1.0) + (1.0 - fraction) * term(td2_ns, 1.0); break;
    }
    if (has_triplet(kind)) d *= (1.0 - triplet + triplet * std::exp(-lag_ns / triplet_ns)) / (1.0 - triplet);
    return offset + amplitude * d;
}

double DiffusionModel::over(double first_ns, double last_ns) const {
    if (first_ns == last_ns) return at(first_ns);
    return (at(first_ns) + 4.0 * at((first_ns + last_ns) / 2.0) + at(last_ns)) / 6.0;
}

double DiffusionModel::value(Param p) const {
    switch (p) {
        case kTd: return td_ns;
        case kMolecules: return 1.0 / amplitude;
        case kOffset: return offset;
        case kKappa: return kappa;
        case kTriplet: return triplet;
        case kTripletTime: return triplet_ns;
        case kAlpha: return alpha;
        case kFraction: return fraction;
        case kTd2: return td2_ns;
        case kParamCount: break;
    }
    return 0.0;
}

bool DiffusionFit::determined(Param p) const {
    if (!fitted[p]) return false;
    if (p == kKappa) return !kappa_at_bound && !kappa_not_determined;
    if (p == kTriplet || p == kTripletTime) return !triplet_not_seen;
    if (p == kAlpha) return !alpha_at_bound;
    if (p == kFraction || p == kTd2) return !two_not_seen;
    return true;
}

bool usable_point(const AveragedPoint& p) { return std::isfinite(p.g) && std::isfinite(p.se) && p.se > 0.0; }

namespace {

using Matrix = Eigen::MatrixXd;

struct Residuals : Eigen::DenseFunctor<double> {
    Residuals(const std::vector<AveragedPoint>& points_, const Parameters& parameters_)
        : Eigen::DenseFunctor<double>(parameters_.count(), static_cast<int>(points_.size())),
          points(points_),
          parameters(parameters_) {}

    int operator()(const Vector& p, Vector& r) const {
        const DiffusionModel m = parameters.model(p);
        for (std::size_t j = 0; j < points.size(); ++j) {
            const AveragedPoint& q = points[j];
            r[static_cast<Eigen::Index>(j)] = (m.over(q.first_ns, q.last_ns) - q.g) / q.se;
        }
        return 0;
    }

    int df(const Vector& p, Matrix& jacobian) const {
        central_differences(*this, p, jacobian);
        return 0;
    }

    const std::vector<AveragedPoint>& points;
    const Parameters& parameters;
};

// One Levenberg-Marquardt run from a starting model, with the covariance
// errors at its end.
DiffusionFit fit_from(const std::vector<AveragedPoint>& points, const DiffusionFitSettings& settings,
                      const DiffusionModel& start) {
    DiffusionFit fit;
    const Parameters parameters{settings, points.empty() ? 0.0 : points.back().last_ns};
    const int unknowns = parameters.count();
    fit.points = points.size();
    fit.unknowns = unknowns;
    if (points.size() < static_cast<std::size_t>(unknowns) + 2) {
        fit.problem = "too few averaged points with a standard error in the fit range (" +
                      std::to_string(points.size()) + ")";
        return fit;
    }
    Vector p = parameters.start(start);
    Residuals residuals(points, parameters);
    Eigen::LevenbergMarquardt<Residuals> lm(residuals);
    lm.setMaxfev(4000);
    const auto status = lm.minimize(p);
    using namespace Eigen::LevenbergMarquardtSpace;
    if (status == ImproperInputParameters || status == TooManyFunctionEvaluation || status == UserAsked) {
        fit.problem = status == TooManyFunctionEvaluation ? "the fit did not converge" : "the fit could not start";
        return fit;
    }
    fit.model = parameters.model(p);
    if (!(fit.model.amplitude > 0.0) || !std::isfinite(fit.model.td_ns)) {
        fit.problem = "the fit ended at a curve without a positive amplitude";
        return fit;
    }

    Vector r(static_cast<Eigen::Index>(points.size()));
    residuals(p, r);
    Matrix jacobian(static_cast<Eigen::Index>(points.size()), unknowns);
    residuals.df(p, jacobian);
    // A structure factor that ended at a bound is reported there, without an
    // error; so is a triplet that the data do not show (T at 0, or a time
    // outside the fitted lags). The other errors then hold with those fixed.
    std::vector<Eigen::Index> kept;
    for (Eigen::Index k = 0; k < unknowns; ++k) kept.push_back(k);
    const auto drop = [&](int column) { std::erase(kept, static_cast<Eigen::Index>(column)); };
    if (const int k = parameters.kappa_at(); k >= 0 && 1.0 - std::fabs(std::sin(p[k])) < 1e-4) {
        fit.kappa_at_bound = true;
        drop(k);
    }
    if (const int t = parameters.triplet_at(); t >= 0) {
        const double tt = fit.model.triplet_ns;
        if (fit.model.triplet < 1e-3 || tt < points.front().first_ns / 3.0 || tt > 0.99 * fit.model.td_ns / kTripletBelow ||
            fit.model.triplet > 0.99 * kMostTriplet) {
            fit.triplet_not_seen = true;
            drop(t);
            drop(t + 1);
        }
    }
    // An exponent at 2 is reported there, without an error; two components
    // of which one holds (nearly) all molecules, or whose times lie within
    // 20 % of each other, or whose second one ends at the last lag, are one
    // component: F1 and tD2 are not determined.
    if (const int c = parameters.shape_at(); c >= 0 && parameters.shape() == Shape::kAnomalous &&
                                             fit.model.alpha > 0.999 * kMostAlpha) {
        fit.alpha_at_bound = true;
        drop(c);
    }
    if (const int c = parameters.shape_at(); c >= 0 && parameters.shape() == Shape::kTwo &&
                                             (fit.model.fraction < 0.01 || fit.model.fraction > 0.99 ||
                                              fit.model.td2_ns < 1.2 * fit.model.td_ns || logistic(p[c + 1]) > 0.995)) {
        fit.two_not_seen = true;
        drop(c);
        drop(c + 1);
    }
    const auto inverse_normal = [&](const std::vector<Eigen::Index>& columns) -> std::optional<Matrix> {
        Matrix reduced(jacobian.rows(), static_cast<Eigen::Index>(columns.size()));
        for (std::size_t c = 0; c < columns.size(); ++c)
            reduced.col(static_cast<Eigen::Index>(c)) = jacobian.col(columns[c]);
        const Eigen::FullPivLU<Matrix> lu(reduced.transpose() * reduced);
        if (!lu.isInvertible()) return std::nullopt;
        return lu.inverse();
    };
    std::optional<Matrix> inverse = inverse_normal(kept);
    // A structure factor acts on the model near k^2 tD; a large one leaves it
    // that of 2D diffusion over the fitted lags, and the fit can stop
    // anywhere up its range. When its column of the Jacobian vanishes in
    // rounding, or its error spans more than its whole range, the data do
    // not determine it: it is reported so, without an error, and the other
    // errors hold with it fixed.
    if (const int k = parameters.kappa_at(); k >= 0 && !fit.kappa_at_bound) {
        const auto column = static_cast<Eigen::Index>(std::find(kept.begin(), kept.end(), k) - kept.begin());
        const double range = *settings.kappa_high - *settings.kappa_low;
        if (!inverse || !(std::fabs(parameters.dkappa(p)) * std::sqrt((*inverse)(column, column)) <= range)) {
            std::vector<Eigen::Index> without = kept;
            std::erase(without, static_cast<Eigen::Index>(k));
            if (std::optional<Matrix> fixed = inverse_normal(without)) {
                fit.kappa_not_determined = true;
                kept = std::move(without);
                inverse = std::move(fixed);
            }
        }
    }
    if (!r.allFinite() || !inverse) {
        fit.problem = "the fit ended where its parameters are not determined";
        return fit;
    }
    const auto covariance = [&](Eigen::Index row, Eigen::Index column) {
        const auto at = [&](Eigen::Index k) {
            const auto found = std::find(kept.begin(), kept.end(), k);
            return found == kept.end() ? Eigen::Index{-1} : static_cast<Eigen::Index>(found - kept.begin());
        };
        const Eigen::Index i = at(row), j = at(column);
        return i < 0 || j < 0 ? 0.0 : (*inverse)(i, j);
    };
    const auto variance = [&](Eigen::Index k) { return covariance(k, k); };
    const DiffusionModel& m = fit.model;
    fit.fitted[kOffset] = fit.fitted[kMolecules] = fit.fitted[kTd] = true;
    fit.se[kOffset] = std::sqrt(variance(0));
    fit.se[kMolecules] = std::sqrt(variance(1)) / (m.amplitude * m.amplitude);
    fit.se[kTd] = m.td_ns * std::sqrt(variance(2));
    if (const int k = parameters.kappa_at(); k >= 0) {
        fit.fitted[kKappa] = true;
        fit.se[kKappa] = std::fabs(parameters.dkappa(p)) * std::sqrt(variance(k));
    }
    if (const int t = parameters.triplet_at(); t >= 0) {
        fit.fitted[kTriplet] = fit.fitted[kTripletTime] = true;
        // dT/da = T (1 - s(a)); tT depends on ln tD (slope tT) and on b
        // (slope tT (1 - s(b))).
        fit.se[kTriplet] = m.triplet * (1.0 - logistic(p[t])) * std::sqrt(variance(t));
        const double db = 1.0 - logistic(p[t + 1]);
        fit.se[kTripletTime] =
            m.triplet_ns * std::sqrt(std::max(0.0, variance(2) + db * db * variance(t + 1) + 2.0 * db * covariance(2, t + 1)));
    }
    for (const Eigen::Index column : kept) {
        const Vector c = jacobian.col(column);
        fit.jacobian_columns.emplace_back(c.data(), c.data() + c.size());
    }
    if (const int c = parameters.shape_at(); c >= 0 && parameters.shape() == Shape::kAnomalous) {
        fit.fitted[kAlpha] = true;
        const double s = logistic(p[c]);
        fit.se[kAlpha] = kMostAlpha * s * (1.0 - s) * std::sqrt(variance(c));
    }
    if (const int c = parameters.shape_at(); c >= 0 && parameters.shape() == Shape::kTwo) {
        fit.fitted[kFraction] = fit.fitted[kTd2] = true;
        const double s = logistic(p[c]);
        fit.se[kFraction] = s * (1.0 - s) * std::sqrt(variance(c));
        // ln tD2 = ln tD + ln(1 + e^d): slopes 1 and s(d).
        // tD2 = tD + W s(d): slopes a on ln tD and b on d.
        const double g = logistic(p[c + 1]);
        const double a = m.td_ns * (parameters.last_lag_ns - m.td_ns > 0.1 * m.td_ns ? 1.0 - g : 1.0 + 0.1 * g);
        const double b = parameters.width(m.td_ns) * g * (1.0 - g);
        fit.se[kTd2] = std::sqrt(std::max(0.0, a * a * variance(2) + b * b * variance(c + 1) + 2.0 * a * b * covariance(2, c + 1)));
    }
    const double n = static_cast<double>(points.size()), k = unknowns;
    fit.chi2 = r.squaredNorm();
    fit.degrees_of_freedom = static_cast<int>(points.size()) - unknowns;
    fit.reduced_chi2 = fit.chi2 / fit.degrees_of_freedom;
    fit.aicc = fit.chi2 + 2.0 * k + 2.0 * k * (k + 1.0) / (n - k - 1.0);
    fit.done = true;
    return fit;
}

// The start of a diffusion model from the curve: the offset from the last
// points, the amplitude from the first (weighted means of a few, since single
// lags at the start can be noisy), and tD where the curve has fallen half way.
std::optional<DiffusionModel> start_from_curve(const std::vector<AveragedPoint>& points,
                                               const DiffusionFitSettings& settings) {
    const auto mean = [&](std::size_t from, std::size_t to) {
        double sum = 0.0, weights = 0.0;
        for (std::size_t j = from; j < to; ++j) {
            const double w = 1.0 / (points[j].se * points[j].se);
            sum += w * points[j].g;
            weights += w;
        }
        return sum / weights;
    };
    const std::size_t few = std::max<std::size_t>(1, std::min<std::size_t>(5, points.size() / 5));
    const double offset = mean(points.size() - few, points.size());
    const double amplitude = mean(0, few) - offset;
    if (!(amplitude > 0.0)) return std::nullopt;
    double td = std::sqrt(points.front().lag_ns * points.back().lag_ns);
    for (const AveragedPoint& q : points)
        if (q.g - offset < amplitude / 2.0) {
            td = q.lag_ns;
            break;
        }
    return DiffusionModel{settings.model, offset, amplitude, td, settings.kappa, 0.0, 0.0};
}

// Starts of a shaped model from a fit of free diffusion: an exponent of 1,
// or two components of equal shares whose times lie a factor r^2 apart about
// its tD (r = 2, 4, 8).
std::vector<DiffusionModel> shape_starts(DiffusionModel from, Model model) {
    from.kind = model;
    if (shape_of(model) == Shape::kAnomalous) {
        from.alpha = 1.0;
        return {from};
    }
    std::vector<DiffusionModel> starts;
    const double td = from.td_ns;
    for (const double r : {2.0, 4.0, 8.0}) {
        from.fraction = 0.5;
        from.td_ns = td / r;
        from.td2_ns = td * r;
        // A triplet time is kept below the faster component's tD / 10.
        from.triplet_ns = std::min(from.triplet_ns, 0.5 * from.td_ns / kTripletBelow);
        starts.push_back(from);
    }
    return starts;
}

// The best of the fits from several starts; `problem` when none was done.
DiffusionFit best_of(const std::vector<AveragedPoint>& points, const DiffusionFitSettings& settings,
                     const std::vector<DiffusionModel>& starts, const std::string& problem) {
    DiffusionFit best;
    best.problem = problem;
    for (const DiffusionModel& from : starts) {
        const DiffusionFit fit = fit_from(points, settings, from);
        if (fit.done && (!best.done || fit.chi2 < best.chi2)) best = fit;
    }
    return best;
}

// A model without a triplet: free diffusion from the curve's start, the
// other shapes from the fit of free diffusion.
DiffusionFit fit_shape(const std::vector<AveragedPoint>& points, const DiffusionFitSettings& settings,
                       const DiffusionModel& start) {
    if (shape_of(settings.model) == Shape::kFree) return fit_from(points, settings, start);
    DiffusionFitSettings free = settings;
    free.model = with_shape(settings.model, Shape::kFree);
    const DiffusionFit base = fit_from(points, free, start);
    return best_of(points, settings, shape_starts(base.done ? base.model : start, settings.model),
                   base.done ? "the fit did not converge" : base.problem);
}

// With a triplet: the model alone first, then a small fraction with triplet
// times spread between the first lag and tD; the best of these fits is kept.
DiffusionFit fit_triplet(const std::vector<AveragedPoint>& points, const DiffusionFitSettings& settings,
                         const DiffusionModel& start) {
    DiffusionFitSettings plain = settings;
    plain.model = with_triplet(settings.model, false);
    const DiffusionFit base = fit_shape(points, plain, start);
    DiffusionModel from = base.done ? base.model : start;
    from.kind = settings.model;
    const double low = std::max(points.front().first_ns, 1.0), high = std::max(0.8 * from.td_ns / kTripletBelow, 2.0 * low);
    std::vector<DiffusionModel> starts;
    for (int i = 0; i < 4; ++i) {
        from.triplet = 0.1;
        from.triplet_ns = low * std::pow(high / low, (i + 0.5) / 4.0);
        starts.push_back(from);
    }
    return best_of(points, settings, starts, base.done ? "the fit did not converge" : base.problem);
}

}  // namespace

DiffusionFit fit_diffusion(const std::vector<AveragedPoint>& all, const DiffusionFitSettings& settings) {
    const std::vector<AveragedPoint> points = usable(all);
    DiffusionFit none;
    none.points = points.size();
    none.unknowns = Parameters{settings}.count();
    if (points.size() < static_cast<std::size_t>(none.unknowns) + 2) {
        none.problem = "too few averaged points with a standard error in the fit range (" +
                       std::to_string(points.size()) + ")";
        return none;
    }
    const std::optional<DiffusionModel> start = start_from_curve(points, settings);
    if (!start) {
        none.problem = "the correlation does not fall over the fit range";
        return none;
    }
    if (!has_triplet(settings.model)) return fit_shape(points, settings, *start);
    DiffusionFit best = fit_triplet(points, settings, *start);
    if (shape_of(settings.model) == Shape::kFree) return best;
    // A shape can take the blinking for a fast component, or the other way
    // round: so too from free diffusion with its triplet, shaped after.
    DiffusionFitSettings free = settings;
    free.model = with_shape(settings.model, Shape::kFree);
    const DiffusionFit blinking = fit_triplet(points, free, *start);
    if (blinking.done) {
        const DiffusionFit other = best_of(points, settings, shape_starts(blinking.model, settings.model), best.problem);
        if (other.done && (!best.done || other.chi2 < best.chi2)) best = other;
    }
    return best;
}

JackknifeErrors jackknife_errors(const std::vector<std::vector<AveragedPoint>>& leave_outs,
                                 const DiffusionFitSettings& settings, const DiffusionFit& whole) {
    JackknifeErrors errors;
    // A structure factor that the whole curve does not determine stays where
    // it ended, as in the covariance errors: free, it would only wander the
    // flat direction and keep the fits from converging.
    DiffusionFitSettings each = settings;
    if (whole.fitted[kKappa] && !whole.determined(kKappa)) {
        each.kappa = whole.model.kappa;
        each.kappa_low = each.kappa_high = std::nullopt;
    }
    std::vector<DiffusionFit> fits;
    for (const auto& points : leave_outs) {
        fits.push_back(fit_from(usable(points), each, whole.model));
        if (!fits.back().done) return errors;
    }
    const std::size_t n = fits.size();
    if (n < 2) return errors;
    for (int q = 0; q < kParamCount; ++q) {
        const auto param = static_cast<Param>(q);
        if (!whole.determined(param)) continue;
        double mean = 0.0;
        for (const DiffusionFit& f : fits) mean += f.value(param) / static_cast<double>(n);
        double squares = 0.0;
        for (const DiffusionFit& f : fits) squares += (f.value(param) - mean) * (f.value(param) - mean);
        errors.se[q] = std::sqrt(squares * static_cast<double>(n - 1) / static_cast<double>(n));
    }
    errors.fits = n;
    errors.done = true;
    return errors;
}

ModelFit fit_model(const std::vector<AveragedPoint>& points, const std::vector<std::vector<AveragedPoint>>& leave_outs,
                   const DiffusionFitSettings& settings) {
    ModelFit m;
    m.settings = settings;
    m.fit = fit_diffusion(points, settings);
    if (!m.fit.done) return m;
    m.jackknife = jackknife_errors(leave_outs, settings, m.fit);
    // Judged against the reported error, which is the jackknife's where it
    // ran: the fit's own bounds test knows only the covariance.
    if (has_triplet(settings.model) && !m.fit.triplet_not_seen &&
        !(std::fabs(m.fit.model.triplet) >= kTripletSeenErrors * m.error(kTriplet)))
        m.fit.triplet_not_seen = true;
    if (shape_of(settings.model) == Shape::kTwo && !m.fit.two_not_seen &&
        !(std::min(m.fit.model.fraction, 1.0 - m.fit.model.fraction) >= kTripletSeenErrors * m.error(kFraction)))
        m.fit.two_not_seen = true;
    return m;
}

std::size_t best_supported(const std::vector<ModelFit>& fits) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < fits.size(); ++i)
        if (fits[i].fit.done && (!fits[best].fit.done || fits[i].fit.aicc < fits[best].fit.aicc)) best = i;
    return best;
}

}  // namespace fcs::host
