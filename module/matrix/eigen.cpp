// Symmetric eigenvalues after the Handbook for Automatic Computation, vol. II
// (Wilkinson and Reinsch, 1971) as published in EISPACK: TRED3 (Householder
// reduction of a packed matrix), IMTQLV (implicit QL with submatrix tags) and
// TRIDIB (Sturm-sequence bisection), with eigenvalues in descending order.
#include "matrix/eigen.h"

#include <cmath>
#include <cstring>

#include "matrix/packed.h"

namespace lfx {

namespace {

// Finds the eigenvalues and, on request, the leading eigenvectors of a packed symmetric matrix.
// symmetric_eigen checks the input, rescales tiny matrices and hands over to eigen_scaled, which
// runs the stages in order on one work array W. tridiagonalize_packed fills W with the diagonal d,
// the couplings e and their squares e2, n doubles each; the QL routine or, if it fails, bisection
// turns these into descending values with a block tag for each. Both record block splits as zeros
// in e2, which the eigenvector stage reads together with the tags.
constexpr double machine_eps = 1.110223024625157e-16;  // 2^-53
constexpr double smallest_normal = 2.225073858507202e-308;
constexpr double tiny_subdiagonal = 1.491668147e-154;

}  // namespace

// Works from the last row up. Step i reflects the i elements left of the diagonal onto one, e[i],
// and updates the smaller triangle above, so d and e below index i are free as scratch until their
// own rows are reached. Row i of A keeps the reflection vector and, in its diagonal place, the
// factor householder_back_transform divides by.
void tridiagonalize_packed(int n, double* A, double* W, eigen_check check) {
    double* d = W;
    double* e = W + n;
    double* e2 = W + 2 * static_cast<int64_t>(n);
    for (int i = n - 1; i >= 0; --i) {
        const int l = i;
        double* row = A + packed_index(i, 0);
        double h = 0;
        double scale = 0;
        for (int k = 0; k < l; ++k) {
            d[k] = row[k];
            scale += std::fabs(d[k]);
        }
        // Nothing to eliminate: h = 0 leaves row[i] at 0, which makes the back transformation skip
        // this row.
        if (scale <= smallest_normal) {
            e[i] = 0;
            e2[i] = 0;
            h = 0;
        } else {
            for (int k = 0; k < l; ++k) {
                d[k] /= scale;
                h += d[k] * d[k];
            }
            e2[i] = scale * scale * h;
            double f = d[l - 1];
            // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel. For a
            // row (3, 4), scale is 7, e[i] becomes -5, e2[i] 25, the stored vector (3, 9) and
            // row[i] the square root of 45.
            double g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
            e[i] = scale * g;
            h -= f * g;
            d[l - 1] = f - g;
            row[l - 1] = scale * d[l - 1];
            if (l > 1) {
                f = 0;
                for (int j = 0; j < l; ++j) {
                    // e[0..l-1] first receives p = A u / h with u in d; subtracting hh u below
                    // gives the q for which the reflected matrix is A - u q' - q u'.
                    e[j] = packed_row_dot(A + packed_index(j, 0), j, d, l) / h;
                    f += e[j] * d[j];
                }
                const double hh = f / (h + h);
                for (int k = 0; k < l; ++k) {
                    e[k] -= hh * d[k];
                    double* row_k = A + packed_index(k, 0);
                    axpy(row_k, e, k + 1, -d[k]);
                    axpy(row_k, d, k + 1, -e[k]);
                }
            }
        }
        d[i] = row[i];
        row[i] = scale * std::sqrt(h);
        if (check != nullptr) check();
    }
}

// Finds one eigenvalue at a time: sweeps on the block from l to m drive the coupling at l to zero,
// then values[l] is inserted in its sorted place. Returns 0, or -(l + 1) when position l does not
// settle; e2 may then already hold extra zeros, so the caller has to restore W before trying
// another method.
int tridiagonal_ql_eigenvalues(int n, double* W, double* values, int* tags, double* scratch) {
    const double* d = W;
    const double* e = W + n;
    double* e2 = W + 2 * static_cast<int64_t>(n);
    for (int k = 0; k < n; ++k) {
        values[k] = d[k];
        scratch[k] = k < n - 1 ? e[k + 1] : 0;
    }
    e2[0] = 0;
    int last_split = -1;
    int tag = 0;
    auto mark_split = [&](int m) {
        if (m > last_split) {
            if (m < n - 1) e2[m + 1] = 0;
            last_split = m;
            ++tag;
        }
    };
    for (int l = 0; l < n; ++l) {
        int j = 0;
        double p;
        for (;;) {
            int m = l;
            for (;; ++m) {
                // A coupling is negligible against its two neighbours on the diagonal: between 1
                // and 3, anything up to about 4.4e-16 ends the block.
                if (m == n - 1 ||
                    (std::fabs(values[m]) + std::fabs(values[m + 1])) * machine_eps >= std::fabs(scratch[m]) ||
                    std::fabs(scratch[m]) <= tiny_subdiagonal) {
                    mark_split(m);
                    break;
                }
                if (e2[m + 1] == 0) {
                    last_split = m;
                    ++tag;
                    break;
                }
            }
            p = values[l];
            if (m == l) break;
            if (++j == 51) return -(l + 1);
            // The shift is the eigenvalue of the leading 2 by 2 block nearer to values[l]. For
            // diagonals 1 and 3 with coupling 1, g is 1, r is 1.414 and the shift is 1 - 1 / 2.414
            // = 0.586.
            double g = (values[l + 1] - p) / (2 * scratch[l]);
            double r = std::fabs(g) > 1 ? std::fabs(g) * std::sqrt(1 / (g * g) + 1) : std::sqrt(g * g + 1);
            g = values[m] - p + scratch[l] / (g < 0 ? g - r : g + r);
            double s = 1, c = 1;
            p = 0;
            for (int i = m - 1; i >= l; --i) {
                const double f = s * scratch[i];
                const double b = c * scratch[i];
                if (std::fabs(f) >= std::fabs(g)) {
                    const double t = std::fabs(f) <= smallest_normal ? 0 : g / f;
                    r = std::sqrt(t * t + 1);
                    scratch[i + 1] = f * r;
                    s = 1 / r;
                    c = t * s;
                } else {
                    const double t = std::fabs(g) <= smallest_normal ? 0 : f / g;
                    r = std::sqrt(t * t + 1);
                    scratch[i + 1] = g * r;
                    c = 1 / r;
                    s = t * c;
                }
                g = values[i + 1] - p;
                r = (values[i] - g) * s + 2 * c * b;
                p = s * r;
                values[i + 1] = g + p;
                g = c * r - b;
            }
            // A sweep that changed neither the diagonal nor the coupling would repeat itself until
            // the limit, so the value is either accepted here or given up at once.
            if (std::fabs(p) <= smallest_normal && std::fabs(scratch[l] - g) <= smallest_normal) {
                values[l] -= p;
                scratch[l] = g;
                scratch[m] = 0;
                if (std::fabs(scratch[l]) <= tiny_subdiagonal ||
                    (std::fabs(values[l]) <= machine_eps && std::fabs(scratch[l]) <= 1.053671212772351e-08 * std::fabs(values[l]))) {
                    mark_split(l);
                    p = values[l];
                    break;
                }
                return -(l + 1);
            }
            values[l] -= p;
            scratch[l] = g;
            scratch[m] = 0;
        }
        // Insert p among the eigenvalues found so far, largest first; an
        // equal one found earlier stays above.
        int pos = l;
        while (pos > 0 && values[pos - 1] < p) {
            values[pos] = values[pos - 1];
            tags[pos] = tags[pos - 1];
            --pos;
        }
        values[pos] = p;
        tags[pos] = tag;
        // Marks descending order for tridiagonal_eigenvectors, which takes 1 - e2[0] = -1 as its
        // direction.
        e2[0] = 2.0;
    }
    return 0;
}

// Treats one block [p, q] per pass: bounds its eigenvalues by row sums, bisects on Sturm counts
// and merges the results. The return value is the number found, which the caller compares with n.
int tridiagonal_bisection(int n, double* W, double* values, int* tags, double* scratch) {
    const double* d = W;
    const double* e = W + n;
    double* e2 = W + 2 * static_cast<int64_t>(n);
    double* rv4 = scratch;
    double* rv5 = scratch + n;
    if (n < 1) return 0;

    double xu = d[0], x0 = d[0], u = 0;
    for (int i = 0; i < n; ++i) {
        const double x1 = u;
        u = i != n - 1 ? std::fabs(e[i + 1]) : 0;
        xu = std::fmin(d[i] - (x1 + u), xu);
        x0 = std::fmax(d[i] + (x1 + u), x0);
        if (i == 0) e2[0] = 0;
        else if ((std::fabs(d[i]) + std::fabs(d[i - 1])) * machine_eps >= std::fabs(e[i])) e2[i] = 0;
    }
    const double widen = n * machine_eps * std::fmax(std::fabs(xu), std::fabs(x0));
    const double t1 = xu - widen;
    const double t2 = x0 + widen;

    int found = 0;
    int tag = 0;
    int q = -1;
    while (q < n - 1) {
        ++tag;
        const int p = q + 1;
        xu = d[p];
        x0 = d[p];
        u = 0;
        for (q = p;; ++q) {
            const double x1 = u;
            u = 0;
            double v = 0;
            if (q != n - 1) {
                u = std::fabs(e[q + 1]);
                v = e2[q + 1];
            }
            xu = std::fmin(d[q] - (x1 + u), xu);
            x0 = std::fmax(d[q] + (x1 + u), x0);
            if (v == 0) break;
        }
        const double t = machine_eps * std::fmax(std::fabs(xu), std::fabs(x0));
        // Number of eigenvalues of the block [p, q] below x (Sturm count).
        auto below = [&](double x) {
            int count = 0;
            double uu = 1;
            for (int i = p; i <= q; ++i) {
                // A zero uu cannot be divided by, so a large quotient stands in. At i = p, uu is 1
                // and e2[p] is 0, so the coupling to the previous block has no effect.
                const double v = uu == 0 ? std::fabs(e[i]) / machine_eps : e2[i] / uu;
                uu = d[i] - x - v;
                if (uu < 0) ++count;
            }
            return count;
        };
        int m1, m2;
        if (p == q) {
            if (!(t1 <= d[p] && d[p] <= t2)) continue;
            m1 = m2 = p;
            rv5[p] = d[p];
        } else {
            const double x1 = t * (q - p + 1);
            const double lb = std::fmax(t1, xu - x1);
            const double ub = std::fmin(t2, x0 + x1);
            m1 = p + below(lb);
            m2 = p + below(ub) - 1;
            if (m1 > m2) continue;
            for (int i = m1; i <= m2; ++i) {
                rv5[i] = ub;
                rv4[i] = lb;
            }
            x0 = ub;
            // The largest is found first. A count that falls short of k also tightens the bounds
            // rv4 and rv5 of other eigenvalues, so later searches start narrower; since the values
            // ascend, a lower bound of any i <= k holds for k too.
            for (int k = m2; k >= m1; --k) {
                xu = lb;
                for (int i = k; i >= m1; --i) {
                    if (xu < rv4[i]) {
                        xu = rv4[i];
                        break;
                    }
                }
                if (x0 > rv5[k]) x0 = rv5[k];
                double mid = (xu + x0) * 0.5;
                // Each step halves the interval; the cap only guards
                // against values that never settle.
                for (int step = 0; step < 4096; ++step) {
                    mid = (xu + x0) * 0.5;
                    if (!(x0 - xu > 2.220446049250314e-16 * (std::fabs(xu) + std::fabs(x0)) + t)) break;
                    const int s = p + below(mid) - 1;  // last eigenvalue index below mid
                    if (s >= k) {
                        x0 = mid;
                    } else {
                        xu = mid;
                        if (s >= m1) {
                            rv4[s + 1] = mid;
                            if (rv5[s] > mid) rv5[s] = mid;
                        } else {
                            rv4[m1] = mid;
                        }
                    }
                }
                rv5[k] = xu < 0 && 0 < x0 ? 0 : mid;
            }
        }
        // Merge the block's eigenvalues (ascending) into those found so far;
        // an equal one found earlier stays first.
        const int total = found + (m2 - m1 + 1);
        int i = found - 1;
        int out = total - 1;
        for (int k = m2; k >= m1; --k, --out) {
            while (i >= 0 && values[i] > rv5[k]) {
                values[out] = values[i];
                tags[out] = tags[i];
                --i;
                --out;
            }
            values[out] = rv5[k];
            tags[out] = tag;
        }
        found = total;
    }
    for (int a = 0, b = found - 1; a < b; ++a, --b) {
        const double v = values[a];
        values[a] = values[b];
        values[b] = v;
        const int g = tags[a];
        tags[a] = tags[b];
        tags[b] = g;
    }
    e2[0] = 2.0;
    return found;
}

namespace {
int eigen_scaled(int n, double* A, double* values, int nvec, double* vectors, double* W, eigen_check check);
}  // namespace

int symmetric_eigen(int n, double* A, double* values, int nvec, double* vectors, double* W, eigen_check check) {
    if (n < 1 || nvec < 0 || nvec > n || A == nullptr || values == nullptr || W == nullptr ||
        (nvec > 0 && vectors == nullptr))
        return eigen_bad_arguments;
    const int64_t n64 = n;
    // A matrix holding a NaN or an infinity has no eigenvalues to find;
    // say so at once rather than iterate on it.
    const int64_t size = packed_size(n64);
    for (int64_t k = 0; k < size; ++k) {
        if (!std::isfinite(A[k])) {
            for (int i = 0; i < n; ++i) values[i] = std::nan("");
            return eigen_values_failed;
        }
    }
    // The reduction and the QL and back-transformation tests compare with
    // absolute thresholds near 1e-154, which would take every element of a
    // matrix of tiny entries for negligible.  Such a matrix is scaled by a
    // power of two (exactly) and its eigenvalues scaled back.
    double largest = 0;
    for (int64_t k = 0; k < size; ++k) largest = std::fmax(largest, std::fabs(A[k]));
    int shift = 0;
    if (largest > 0 && largest < 0x1p-256) {
        // frexp writes the largest element as a fraction in [0.5, 1) times 2^shift: 2^-300 is 0.5
        // times 2^-299, so the scaled maximum is 0.5. The factor does not change eigenvectors, so
        // only the values are scaled back.
        std::frexp(largest, &shift);
        for (int64_t k = 0; k < size; ++k) A[k] = std::ldexp(A[k], -shift);
    }
    const int rc = eigen_scaled(n, A, values, nvec, vectors, W, check);
    if (shift != 0 && rc != eigen_values_failed)
        for (int i = 0; i < n; ++i) values[i] = std::ldexp(values[i], shift);
    return rc;
}

namespace {

int eigen_scaled(int n, double* A, double* values, int nvec, double* vectors, double* W, eigen_check check) {
    const int64_t n64 = n;
    tridiagonalize_packed(n, A, W, check);
    // Saves d, e and e2 at W + 5n, beyond the n doubles of QL scratch at W + 4n, because a failed
    // QL run can leave altered splits in e2. Bisection's 2n doubles of scratch overlap the copy,
    // hence the restore comes before that call.
    std::memcpy(W + 5 * n64, W, 3 * n64 * sizeof(double));
    int* tags = reinterpret_cast<int*>(W + 3 * n64);
    int bisection = 0;
    if (tridiagonal_ql_eigenvalues(n, W, values, tags, W + 4 * n64) != 0) {
        std::memcpy(W, W + 5 * n64, 3 * n64 * sizeof(double));
        bisection = 1;
        if (tridiagonal_bisection(n, W, values, tags, W + 4 * n64) < n) return eigen_values_failed;
    }
    if (nvec == 0 || vectors == nullptr) return -bisection;
    const int code = tridiagonal_eigenvectors(n, nvec, W, values, tags, vectors, W + 4 * n64, check);
    // Cluster bases are made canonical in the coordinates of A, so this comes first; signs are set
    // last because rotating a cluster changes them.
    householder_back_transform(n, nvec, A, vectors, check);
    if (nvec > 1 && reorthogonalize_clusters(n, nvec, W, values, vectors, W + 4 * n64, check) != 0)
        return eigen_cluster_failed;
    normalize_eigenvectors(n, nvec, vectors);
    // Inverse-iteration codes are multiples of 10 from 0 to -40, so the extra -1 stays readable:
    // -11 is code -10 after bisection.
    return code - bisection;
}

}  // namespace

}  // namespace lfx
