#include "lm_fit.h"

#include "chunk_workers.h"
#include "stacked_qr.h"

#include <unsupported/Eigen/LevenbergMarquardt>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace fcs::fit {

namespace {

using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;
using QR = Eigen::ColPivHouseholderQR<Matrix>;
namespace Space = Eigen::LevenbergMarquardtSpace;

// Rows of the Jacobian computed and triangularized together: a few tens of
// kilobytes, which stay in the cache.
constexpr std::size_t kBlockRows = 256;

struct Points {
    const double* x;
    const double* y;
    std::size_t n;
    FitModel* model;
    int k;  // coefficients
};

// What a worker uses for itself during a pass.
struct Scratch {
    explicit Scratch(int k) : qr(k, kBlockRows), moved(k, k) {}
    StackedQR qr;
    Matrix moved;  // column j: the coefficients with coefficient j moved by its difference step
};

// Eigen's LevenbergMarquardt with its NumericalDiff (forward differences) at
// their default settings, one minimizeOneStep per step(). What Eigen does on
// the whole Jacobian (its QR with column pivoting, the gradient, the step
// bound) is done here on [R c], the triangle of the Jacobian and the rotated
// residuals, which the QR with pivoting of R continues as that of the
// Jacobian would: the same column norms, the same R up to rounding.
class Minimizer {
public:
    Minimizer(const Points& p, unsigned workers)
        : p_(p),
          workers_(static_cast<unsigned>(std::clamp<std::size_t>(chunk_count(p.n), 1, std::max(workers, 1u)))),
          values_(new double[p.n]),
          trial_(new double[p.n]),
          chunk_sums_(chunk_count(p.n)),
          chunk_triangles_(chunk_count(p.n) * static_cast<std::size_t>(p.k * (p.k + 1))),
          merged_(p.k, static_cast<std::size_t>(p.k)),
          diag_(p.k) {
        scratch_.reserve(workers_);
        for (unsigned w = 0; w < workers_; ++w) scratch_.emplace_back(p.k);
    }

    // minimizeInit: the model at the start. False when a residual there is
    // not finite.
    bool start(const Vector& a) {
        fnorm_ = evaluate(a, values_.get());
        if (!std::isfinite(fnorm_) && !all_residuals_finite(values_.get())) return false;
        nfev_ = 1;
        par_ = 0.0;
        iter_ = 1;
        return true;
    }

    Eigen::Index nfev() const { return nfev_; }
    void set_maxfev(Eigen::Index maxfev) { maxfev_ = maxfev; }

    // The model at the coefficients in force.
    const double* values() const { return values_.get(); }

    // minimizeOneStep, line for line where it is not the Jacobian's QR.
    Space::Status step(Vector& x) {
        using std::abs;
        using std::sqrt;
        double temp = 0.0, temp1, temp2;
        double ratio;
        double pnorm, xnorm = 0.0, fnorm1, actred, dirder, prered;

        // The Jacobian, folded into [R c] as it is computed.
        if (!triangularize(x)) return Space::UserAsked;
        nfev_ += p_.k + 1;  // NumericalDiff's count: the start and one evaluation per coefficient
        const Eigen::Index k = p_.k;
        Matrix r0 = Matrix::Zero(k, k);
        Vector c(k);
        {
            std::vector<double> rc(static_cast<std::size_t>(k * (k + 1)));
            merged_.read(rc.data());
            for (Eigen::Index j = 0; j < k; ++j)
                for (Eigen::Index i = 0; i <= j; ++i) r0(i, j) = rc[static_cast<std::size_t>(j * k + i)];
            for (Eigen::Index i = 0; i < k; ++i) c[i] = rc[static_cast<std::size_t>(k * k + i)];
        }

        // The Jacobian's column norms, which R keeps.
        Vector wa2(k);
        for (Eigen::Index j = 0; j < k; ++j) wa2[j] = r0.col(j).head(j + 1).blueNorm();
        const QR qrfac(r0);
        if (qrfac.info() != Eigen::Success) return Space::ImproperInputParameters;
        const Matrix& rfactor = qrfac.matrixR();
        const auto& permutation = qrfac.colsPermutation();

        if (iter_ == 1) {
            for (Eigen::Index j = 0; j < k; ++j) diag_[j] = (wa2[j] == 0.) ? 1. : wa2[j];
            xnorm = diag_.cwiseProduct(x).stableNorm();
            delta_ = factor_ * xnorm;
            if (delta_ == 0.) delta_ = factor_;
        }

        // Q^T times the residuals, first k entries.
        const Vector qtf = qrfac.householderQ().adjoint() * c;

        // The norm of the scaled gradient.
        gnorm_ = 0.;
        if (fnorm_ != 0.)
            for (Eigen::Index j = 0; j < k; ++j)
                if (wa2[permutation.indices()[j]] != 0.)
                    gnorm_ = (std::max)(gnorm_, abs(rfactor.col(j).head(j + 1).dot(qtf.head(j + 1) / fnorm_) /
                                                    wa2[permutation.indices()[j]]));
        if (gnorm_ <= gtol_) return Space::CosinusTooSmall;

        diag_ = diag_.cwiseMax(wa2);

        Vector wa1(k), trial(k), wa3(k);
        do {
            // The Levenberg-Marquardt parameter and the step, by Eigen's own routine.
            Eigen::internal::lmpar2(qrfac, diag_, qtf, delta_, par_, wa1);

            wa1 = -wa1;
            trial = x + wa1;
            pnorm = diag_.cwiseProduct(wa1).stableNorm();
            if (iter_ == 1) delta_ = (std::min)(delta_, pnorm);

            fnorm1 = evaluate(trial, trial_.get());
            ++nfev_;

            // The scaled actual reduction.
            actred = -1.;
            if (0.1 * fnorm1 < fnorm_) actred = 1. - Eigen::numext::abs2(fnorm1 / fnorm_);

            // The scaled predicted reduction and the scaled directional derivative.
            wa3 = rfactor.triangularView<Eigen::Upper>() * (permutation.inverse() * wa1);
            temp1 = Eigen::numext::abs2(wa3.stableNorm() / fnorm_);
            temp2 = Eigen::numext::abs2(sqrt(par_) * pnorm / fnorm_);
            prered = temp1 + temp2 / 0.5;
            dirder = -(temp1 + temp2);

            ratio = 0.;
            if (prered != 0.) ratio = actred / prered;

            // Update the step bound.
            if (ratio <= 0.25) {
                if (actred >= 0.) temp = 0.5;
                if (actred < 0.) temp = 0.5 * dirder / (dirder + 0.5 * actred);
                if (0.1 * fnorm1 >= fnorm_ || temp < 0.1) temp = 0.1;
                delta_ = temp * (std::min)(delta_, pnorm / 0.1);
                par_ /= temp;
            } else if (!(par_ != 0. && ratio < 0.75)) {
                delta_ = pnorm / 0.5;
                par_ = 0.5 * par_;
            }

            // A successful step: the coefficients and their model values move on.
            if (ratio >= 1e-4) {
                x = trial;
                std::swap(values_, trial_);
                xnorm = diag_.cwiseProduct(x).stableNorm();
                fnorm_ = fnorm1;
                ++iter_;
            }

            // Tests for convergence.
            if (abs(actred) <= ftol_ && prered <= ftol_ && 0.5 * ratio <= 1. && delta_ <= xtol_ * xnorm)
                return Space::RelativeErrorAndReductionTooSmall;
            if (abs(actred) <= ftol_ && prered <= ftol_ && 0.5 * ratio <= 1.) return Space::RelativeReductionTooSmall;
            if (delta_ <= xtol_ * xnorm) return Space::RelativeErrorTooSmall;

            // Tests for termination and stringent tolerances.
            if (nfev_ >= maxfev_) return Space::TooManyFunctionEvaluation;
            if (abs(actred) <= kEpsilon && prered <= kEpsilon && 0.5 * ratio <= 1.) return Space::FtolTooSmall;
            if (delta_ <= kEpsilon * xnorm) return Space::XtolTooSmall;
            if (gnorm_ <= kEpsilon) return Space::GtolTooSmall;
        } while (ratio < 1e-4);
        return Space::Running;
    }

private:
    static constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

    // The model at a into `values`, and the norm of the residuals.
    double evaluate(const Vector& a, double* values) {
        for_each_chunk(p_.n, workers_, [&](const Chunk& chunk, unsigned) {
            double sum = 0.0;
            for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
                const double v = p_.model(p_.x[i], a.data(), p_.k);
                values[i] = v;
                const double r = v - p_.y[i];
                sum += r * r;
            }
            chunk_sums_[chunk.index] = sum;
        });
        double sum = 0.0;
        for (double s : chunk_sums_) sum += s;
        // Where the squares may have overflowed or underflowed, a scaled sum.
        if (std::isnan(sum) || (std::isfinite(sum) && sum >= kSmallSum)) return std::sqrt(sum);
        return scaled_norm(values);
    }

    double scaled_norm(const double* values) const {
        double largest = 0.0;
        for (std::size_t i = 0; i < p_.n; ++i) largest = std::max(largest, std::fabs(values[i] - p_.y[i]));
        if (largest == 0.0 || !std::isfinite(largest)) return largest;
        double sum = 0.0;
        for (std::size_t i = 0; i < p_.n; ++i) {
            const double r = (values[i] - p_.y[i]) / largest;
            sum += r * r;
        }
        return largest * std::sqrt(sum);
    }

    bool all_residuals_finite(const double* values) const {
        for (std::size_t i = 0; i < p_.n; ++i)
            if (!std::isfinite(values[i] - p_.y[i])) return false;
        return true;
    }

    // NumericalDiff's forward differences at x, against the model values in
    // force, triangularized chunk by chunk and the chunks' triangles merged
    // in chunk order into merged_. False when a derivative is not finite.
    bool triangularize(const Vector& x) {
        const int k = p_.k;
        const double eps = std::sqrt(kEpsilon);
        Vector h(k);
        for (int j = 0; j < k; ++j) {
            h[j] = eps * std::abs(x[j]);
            if (h[j] == 0.) h[j] = eps;
        }
        for (auto& s : scratch_) {
            s.moved = x.replicate(1, k);
            for (int j = 0; j < k; ++j) s.moved(j, j) += h[j];
        }

        std::atomic<bool> finite{true};
        const auto width = static_cast<std::size_t>(k * (k + 1));
        for_each_chunk(p_.n, workers_, [&](const Chunk& chunk, unsigned worker) {
            Scratch& s = scratch_[worker];
            s.qr.clear();
            for (std::size_t b = chunk.begin; b < chunk.end; b += kBlockRows) {
                if (!finite.load(std::memory_order_relaxed)) return;
                const std::size_t count = std::min(kBlockRows, chunk.end - b);
                const double* x_b = p_.x + b;
                const double* y_b = p_.y + b;
                double* residual = s.qr.block_column(k);
                for (std::size_t i = 0; i < count; ++i) residual[i] = values_[b + i] - y_b[i];
                bool block_finite = true;
                for (int j = 0; j < k; ++j) {
                    // The model's values for the column first, then their
                    // differences: the calls follow one another without a
                    // division and a test waiting on each one's result.
                    double* column = s.qr.block_column(j);
                    const double* moved = s.moved.col(j).data();
                    FitModel* const model = p_.model;
                    for (std::size_t i = 0; i < count; ++i) column[i] = model(x_b[i], moved, k);
                    // As NumericalDiff forms it: the difference of the two residuals over the step.
                    const double step = h[j];
                    for (std::size_t i = 0; i < count; ++i) {
                        const double d = ((column[i] - y_b[i]) - residual[i]) / step;
                        block_finite &= std::isfinite(d);
                        column[i] = d;
                    }
                }
                // Seen at the end of the block: the calls made past the
                // first non-finite derivative change nothing, the model
                // being a pure function.
                if (!block_finite) {
                    finite.store(false, std::memory_order_relaxed);
                    return;
                }
                s.qr.absorb(count);
            }
            s.qr.read(chunk_triangles_.data() + chunk.index * width);
        });
        if (!finite.load()) return false;

        merged_.clear();
        for (std::size_t c = 0; c < chunk_sums_.size(); ++c) merged_.absorb_triangle(chunk_triangles_.data() + c * width);
        return true;
    }

    // Below this a sum of squares may have lost its small terms to underflow.
    static constexpr double kSmallSum = std::numeric_limits<double>::min() / kEpsilon;

    Points p_;
    unsigned workers_;
    // The model at the coefficients in force and at the trial step; every
    // entry is written before it is read.
    std::unique_ptr<double[]> values_, trial_;
    std::vector<double> chunk_sums_, chunk_triangles_;
    std::vector<Scratch> scratch_;
    StackedQR merged_;

    // Eigen's state and default settings.
    Vector diag_;
    Eigen::Index nfev_ = 0, maxfev_ = 400, iter_ = 0;
    double fnorm_ = 0.0, gnorm_ = 0.0, delta_ = 0.0, par_ = 0.0;
    const double factor_ = 100.0, ftol_ = std::sqrt(kEpsilon), xtol_ = std::sqrt(kEpsilon), gtol_ = 0.0;
};

bool all_finite(const double* v, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Runs the fit and writes its results; everything that can fail comes before
// the first write.
std::int32_t fit(const double* x, const double* y, double* fitted, std::int32_t n, std::int32_t max_iter,
                 FitModel* model, double* a, std::int32_t ncoef, double* mse, unsigned workers) {
    if (!x || !y || !fitted || !model || !a || !mse || ncoef < 1 || n < ncoef) return kFitBadArguments;
    if (!all_finite(x, n) || !all_finite(y, n) || !all_finite(a, ncoef)) return kFitNotFinite;

    Minimizer lm({x, y, static_cast<std::size_t>(n), model, ncoef}, workers);
    Vector coefficients = Eigen::Map<const Vector>(a, ncoef);
    if (!lm.start(coefficients)) return kFitNotFinite;
    if (max_iter > 0) {
        // Each iteration may try several steps; this bounds their evaluations
        // where the step bound cannot shrink (all coefficients zero).
        const Eigen::Index budget = ncoef + 1 + 200;
        for (std::int32_t iteration = 0; iteration < max_iter; ++iteration) {
            lm.set_maxfev(lm.nfev() + budget);
            if (lm.step(coefficients) != Space::Running) break;
        }
    }

    // The steps taken all lowered a finite error, so the model values in
    // force are those of a finite curve.
    for (std::int32_t j = 0; j < ncoef; ++j) a[j] = coefficients[j];
    const double* values = lm.values();
    double sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double value = values[i];
        const double residual = y[i] - value;  // y is read before fitted is written: they may share storage
        sum += residual * residual;
        fitted[i] = value;
    }
    *mse = sum / static_cast<double>(n);
    return kFitDone;
}

}  // namespace

std::int32_t least_squares(const double* x, const double* y, double* fitted, std::int32_t n, std::int32_t max_iter,
                           FitModel* model, double* a, std::int32_t ncoef, double* mse, unsigned workers) noexcept {
    try {
        return fit(x, y, fitted, n, max_iter, model, a, ncoef, mse, workers);
    } catch (...) {  // the working storage: std::bad_alloc, thrown before any write
        return kFitNoMemory;
    }
}

}  // namespace fcs::fit
