#include "stacked_qr.h"

#include <algorithm>
#include <cmath>

namespace fcs::fit {

namespace {

// Sums in four interleaved partial sums, combined in one fixed order: the
// same result for the same entries wherever they lie in memory, and four
// independent additions in flight.
double dot(const double* a, const double* b, std::size_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

StackedQR::StackedQR(int k, std::size_t block_rows)
    : k_(k), ld_(static_cast<std::size_t>(k) + block_rows), m_(ld_ * static_cast<std::size_t>(k + 1), 0.0) {}

void StackedQR::absorb(std::size_t count) {
    const std::size_t rows = static_cast<std::size_t>(k_) + count;
    for (int j = 0; j < k_; ++j) {
        // The reflector that zeroes column j below its diagonal. Rows j+1 to
        // k-1 of the triangle are zero and stay so; the block's rows end up
        // holding the reflector, which the next block overwrites.
        double* v = column(j) + j;
        const std::size_t below = rows - static_cast<std::size_t>(j) - 1;
        const double sigma = dot(v + 1, v + 1, below);
        if (sigma == 0.0) continue;
        const double x0 = v[0];
        const double norm = std::sqrt(x0 * x0 + sigma);
        const double beta = x0 >= 0.0 ? -norm : norm;
        const double tau = (beta - x0) / beta;
        const double scale = 1.0 / (x0 - beta);
        for (std::size_t i = 1; i <= below; ++i) v[i] *= scale;  // v = (1, v[1..]) from here on
        v[0] = beta;
        for (int c = j + 1; c <= k_; ++c) {
            double* w = column(c) + j;
            const double t = tau * (w[0] + dot(v + 1, w + 1, below));
            w[0] -= t;
            for (std::size_t i = 1; i <= below; ++i) w[i] -= t * v[i];
        }
    }
}

void StackedQR::absorb_triangle(const double* rc) {
    for (int j = 0; j <= k_; ++j) std::copy(rc + j * k_, rc + (j + 1) * k_, block_column(j));
    absorb(static_cast<std::size_t>(k_));
}

void StackedQR::read(double* rc) const {
    for (int j = 0; j <= k_; ++j) {
        const double* col = m_.data() + static_cast<std::size_t>(j) * ld_;
        std::copy(col, col + k_, rc + j * k_);
    }
}

void StackedQR::clear() { std::fill(m_.begin(), m_.end(), 0.0); }

}  // namespace fcs::fit
