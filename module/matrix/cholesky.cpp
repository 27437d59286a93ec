// Reduction of the symmetric-definite generalized eigenproblem by the
// Cholesky factor of E (Martin and Wilkinson, "Reduction of the symmetric
// eigenproblem Ax = lambda Bx and related problems to standard form",
// Numer. Math. 11, 1968), done one pivot at a time on packed storage.
#include "matrix/cholesky.h"

#include <cmath>

#include "matrix/eigen.h"
#include "matrix/packed.h"

namespace lfx {

// Reduces H v = lambda E v to an ordinary symmetric problem, solves that and maps its vectors
// back; a separate routine rescales covariances. gen_sym_eigen runs cholesky_reduce_packed first,
// which leaves the reduced matrix in H and the factor L in E. symmetric_eigen then works on H, and
// packed_back_substitution reads L from E to turn a vector y into v with L' v = y. Both input
// matrices are overwritten on the way, and one work array serves the reduction and the eigen
// solver in turn.
int cholesky_reduce_packed(int n, double* H, double* E, double* work, double tol, eigen_check check) {
    if (n <= 0) return 0;
    const int64_t n64 = n;
    double* l = work;
    double* m = work + n64;
    double* entry = work + 2 * n64;
    auto h = [&](int64_t i, int64_t j) -> double& { return H[packed_index(i, j)]; };
    auto e = [&](int64_t i, int64_t j) -> double& { return E[packed_index(i, j)]; };
    // The entry diagonals are kept because later updates shrink e(i, i): with tol 1e-8 and an
    // entry of 4, a remaining pivot of 4e-8 or less counts as singular.
    for (int64_t i = 0; i < n64; ++i) entry[i] = e(i, i);
    int singular = 0;
    for (int64_t i = 0; i < n64; ++i) {
        if (check != nullptr) check();
        double d = e(i, i);
        if (d <= tol * entry[i]) {
            for (int64_t k = 0; k < n64; ++k) h(i, k) = 0;
            for (int64_t k = i; k < n64; ++k) e(k, i) = 0;
            ++singular;
            continue;
        }
        d = std::sqrt(d);
        e(i, i) = d;
        for (int64_t r = i + 1; r < n64; ++r) {
            e(r, i) = e(r, i) / d;
            l[r] = e(r, i);
        }
        for (int64_t r = i + 1; r < n64; ++r) {
            double* row = E + packed_index(r, 0);
            for (int64_t c = i + 1; c <= r; ++c) row[c] = row[c] - l[r] * l[c];
        }
        // H = M H M' with M the inverse of step i's elementary factor.
        for (int64_t k = 0; k < n64; ++k) {
            // All n quotients are needed in m, but those with k > i stay out of H: h(i, k) is then
            // the stored h(k, i), which the row update below must still read undivided.
            m[k] = h(i, k) / d;
            if (k <= i) h(i, k) = m[k];
        }
        for (int64_t r = i + 1; r < n64; ++r) {
            double* row = H + packed_index(r, 0);
            for (int64_t c = 0; c <= r; ++c) row[c] = row[c] - l[r] * m[c];
        }
        for (int64_t r = i; r < n64; ++r) {
            // Starting at r = i divides the diagonal a second time: for H = 4 and E = 4 at order
            // 1, d is 2 and h goes 4, 2, 1.
            h(r, i) = h(r, i) / d;
            m[r] = h(r, i);
        }
        for (int64_t r = i + 1; r < n64; ++r) {
            double* row = H + packed_index(r, 0);
            for (int64_t c = i + 1; c <= r; ++c) row[c] = row[c] - m[r] * l[c];
        }
    }
    return singular;
}

void packed_back_substitution(int n, const double* L, double* x) {
    for (int64_t i = static_cast<int64_t>(n) - 1; i >= 0; --i) {
        double s0 = x[i], s1 = 0;
        const double* p = L + packed_index(i, i);
        for (int64_t j = i + 1; j < n; ++j) {
            // Moves from element (j - 1, i) to (j, i), since row j - 1 of the packed triangle
            // holds j elements.
            p += j;
            if ((j - i) & 1) s0 -= *p * x[j];
            else s1 -= *p * x[j];
        }
        const double diag = L[packed_index(i, i)];
        x[i] = diag == 0 ? 0 : (s0 + s1) / diag;
    }
}

int gen_sym_eigen(int n, double* H, double* E, double* values, int nvec, double* vectors, double* work, double tol,
                  eigen_check check) {
    const int count = cholesky_reduce_packed(n, H, E, work, tol, check);
    const int k = n < nvec ? n : nvec;
    const int rc = symmetric_eigen(n, H, values, k, vectors, work, check);
    if (rc <= -30) return rc;
    for (int r = 0; r < k; ++r) {
        if (check != nullptr) check();
        packed_back_substitution(n, E, vectors + static_cast<int64_t>(r) * n);
    }
    return count;
}

// Reads the variances before the diagonal is overwritten with 1 or 0; a covariance of 3 with
// deviations 2 and 3 becomes 0.5.
void covariance_to_correlation(int n, double* S, double* stddev) {
    for (int64_t i = 0; i < n; ++i) {
        const double v = S[packed_index(i, i)];
        stddev[i] = v > 0 ? std::sqrt(v) : 0;
    }
    for (int64_t j = 0; j < n; ++j) {
        double* row = S + packed_index(j, 0);
        for (int64_t k = 0; k < j; ++k) {
            double r = 0;
            if (stddev[j] != 0 && stddev[k] != 0) {
                r = row[k] / (stddev[k] * stddev[j]);
                if (r >= -1.110223024625157e-13 && r <= 1.110223024625157e-13) r = 0;
            }
            row[k] = r;
        }
        row[j] = stddev[j] != 0 ? 1 : 0;
    }
}

}  // namespace lfx
