// Householder triangularization of a tall matrix that arrives a block of rows
// at a time. For the Jacobian J (points x k) of a fit and its residuals r it
// keeps only [R c], k rows: R upper triangular with J = Q R, and c = Q^T r,
// the first k entries of the rotated residuals. The rows themselves are
// forgotten once absorbed, so memory stays at one block whatever the points.
#pragma once

#include <cstddef>
#include <vector>

namespace fcs::fit {

class StackedQR {
public:
    // Room for `block_rows` rows of k + 1 entries (the k Jacobian columns and
    // the residual). Starts from an empty matrix (all of [R c] zero).
    StackedQR(int k, std::size_t block_rows);

    // Entry j (0 to k) of block row i, written before absorb().
    double& at(std::size_t i, int j) { return m_[static_cast<std::size_t>(j) * ld_ + static_cast<std::size_t>(k_) + i]; }

    // Column j of the block, rows 0 to block_rows - 1, contiguous.
    double* block_column(int j) { return m_.data() + static_cast<std::size_t>(j) * ld_ + static_cast<std::size_t>(k_); }

    // Folds the first `count` block rows into [R c].
    void absorb(std::size_t count);

    // Folds the k rows of another [R c] (as read()) in, as if its rows had
    // been absorbed here. Needs block_rows of at least k.
    void absorb_triangle(const double* rc);

    // [R c] column by column: k + 1 columns of k entries (R's strict lower
    // part is zero).
    void read(double* rc) const;

    void clear();

    int k() const { return k_; }

private:
    double* column(int j) { return m_.data() + static_cast<std::size_t>(j) * ld_; }

    int k_;
    std::size_t ld_;        // k + block_rows
    std::vector<double> m_;  // column-major: rows 0..k-1 [R c], then the block
};

}  // namespace fcs::fit
