// The free parameters of the physical fit and the model they make: what the
// fit of one curve and the global fit of many share.
#pragma once

#include "analysis/physical_fit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fcs::host {

using Vector = Eigen::VectorXd;

// Fit parameters: G_inf, 1/N, ln tD; when k is free, an angle phi with
// k = low + (high - low) (1 + sin phi) / 2, which keeps k within its bounds;
// with a triplet, a and b with T = kMostTriplet s(a) and tT = tD s(b) / 10 for
// the logistic function s, which keep T below kMostTriplet and tT below tD / 10:
// a slower "triplet" would describe the shape of the diffusion, not blinking.
// Anomalous diffusion adds c with alpha = 2 s(c), within (0, 2); two
// components add c and d with F1 = s(c) and tD2 = tD + W s(d) for a width
// W = max(L - tD, tD / 10), L the last fitted lag: the components keep their
// order, and a second one slower than the fitted lags, which would be one
// with the offset, is left out.
constexpr double kMostTriplet = 0.9;
constexpr double kTripletBelow = 10.0;  // tT at most tD / 10
constexpr double kMostAlpha = 2.0;
inline double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }
inline double logit(double y) { return std::log(y / (1.0 - y)); }

struct Parameters {
    const DiffusionFitSettings& settings;
    double last_lag_ns = 0.0;  // L
    double width(double td_ns) const { return std::max(last_lag_ns - td_ns, 0.1 * td_ns); }
    Shape shape() const { return shape_of(settings.model); }
    int kappa_at() const { return settings.free_kappa() ? 3 : -1; }
    int triplet_at() const { return has_triplet(settings.model) ? (settings.free_kappa() ? 4 : 3) : -1; }
    int shape_at() const {
        if (shape() == Shape::kFree) return -1;
        return 3 + (settings.free_kappa() ? 1 : 0) + (has_triplet(settings.model) ? 2 : 0);
    }
    int count() const {
        const int extra = shape() == Shape::kAnomalous ? 1 : shape() == Shape::kTwo ? 2 : 0;
        return 3 + (settings.free_kappa() ? 1 : 0) + (has_triplet(settings.model) ? 2 : 0) + extra;
    }

    double kappa(const Vector& p) const {
        if (!settings.free_kappa()) return settings.kappa;
        const double low = *settings.kappa_low, high = *settings.kappa_high;
        return low + (high - low) * (1.0 + std::sin(p[kappa_at()])) / 2.0;
    }
    double dkappa(const Vector& p) const {
        return (*settings.kappa_high - *settings.kappa_low) * std::cos(p[kappa_at()]) / 2.0;
    }
    DiffusionModel model(const Vector& p) const {
        DiffusionModel m{settings.model, p[0], p[1], std::exp(p[2]), kappa(p), 0.0, 0.0};
        if (const int t = triplet_at(); t >= 0) {
            m.triplet = kMostTriplet * logistic(p[t]);
            m.triplet_ns = m.td_ns / kTripletBelow * logistic(p[t + 1]);
        }
        if (const int c = shape_at(); c >= 0 && shape() == Shape::kAnomalous) m.alpha = kMostAlpha * logistic(p[c]);
        if (const int c = shape_at(); c >= 0 && shape() == Shape::kTwo) {
            m.fraction = logistic(p[c]);
            m.td2_ns = m.td_ns + width(m.td_ns) * logistic(p[c + 1]);
        }
        return m;
    }
    Vector start(const DiffusionModel& m) const {
        Vector p(count());
        p[0] = m.offset;
        p[1] = m.amplitude;
        p[2] = std::log(m.td_ns);
        if (const int k = kappa_at(); k >= 0) {
            const double low = *settings.kappa_low, high = *settings.kappa_high;
            const double kappa = std::clamp(m.kappa, low, high);
            p[k] = std::asin(std::clamp(2.0 * (kappa - low) / (high - low) - 1.0, -0.999, 0.999));
        }
        if (const int t = triplet_at(); t >= 0) {
            p[t] = logit(std::clamp(m.triplet / kMostTriplet, 1e-4, 0.999));
            p[t + 1] = logit(std::clamp(m.triplet_ns / (m.td_ns / kTripletBelow), 1e-4, 0.999));
        }
        if (const int c = shape_at(); c >= 0 && shape() == Shape::kAnomalous)
            p[c] = logit(std::clamp(m.alpha / kMostAlpha, 1e-4, 0.999));
        if (const int c = shape_at(); c >= 0 && shape() == Shape::kTwo) {
            p[c] = logit(std::clamp(m.fraction, 1e-3, 0.999));
            p[c + 1] = logit(std::clamp((m.td2_ns - m.td_ns) / width(m.td_ns), 1e-3, 0.999));
        }
        return p;
    }
};

// The Jacobian of a functor's residuals by central differences: the models
// differ in their terms, and a few dozen points per curve make the cost of
// evaluating twice per parameter small.
template <class Residuals>
void central_differences(const Residuals& residuals, const Vector& p, Eigen::MatrixXd& jacobian) {
    Vector up(residuals.values()), down(residuals.values());
    for (Eigen::Index k = 0; k < p.size(); ++k) {
        const double h = 1e-6 * std::max(std::fabs(p[k]), 1e-2);
        Vector shifted = p;
        shifted[k] = p[k] + h;
        residuals(shifted, up);
        shifted[k] = p[k] - h;
        residuals(shifted, down);
        jacobian.col(k) = (up - down) / (2.0 * h);
    }
}

// The points that a fit can weigh: a value and a finite, positive error.
inline std::vector<AveragedPoint> usable(const std::vector<AveragedPoint>& all) {
    std::vector<AveragedPoint> points;
    for (const AveragedPoint& p : all)
        if (usable_point(p)) points.push_back(p);
    return points;
}

}  // namespace fcs::host
