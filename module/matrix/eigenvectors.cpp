// Eigenvectors of the symmetric eigen decomposition: inverse iteration on
// the tridiagonal matrix (EISPACK TINVIT), back-transformation through the
// Householder reflections (EISPACK TRBAK3), a canonical basis for each
// cluster of equal eigenvalues by Householder QR with column pivoting
// (LINPACK DQRDC) and a reproducible sign for every vector.
#include <cmath>
#include <cstring>

#include "matrix/eigen.h"
#include "matrix/packed.h"

namespace lfx {

namespace {

// Computes eigenvectors for eigenvalues already found, then brings them to a reproducible form.
// tridiagonal_eigenvectors solves with the shifted tridiagonal matrix, block by block, using the
// tags and the zeros in e2 left by the eigenvalue stage. householder_back_transform carries the
// results into the coordinates of the full matrix, reorthogonalize_clusters passes runs of nearly
// equal eigenvalues to orthogonalize_cluster, and normalize_eigenvectors clears negligible
// elements and settles signs. The steps work in place on Z, one vector per n consecutive doubles,
// and depend on this order.
constexpr double machine_eps = 1.110223024625157e-16;

}  // namespace

int tridiagonal_eigenvectors(int n, int nvec, const double* W, const double* values, const int* tags_in, double* Z,
                             double* scratch, eigen_check check) {
    if (nvec == 0) return 0;
    const int64_t n64 = n;
    const double* d = W;
    const double* e = W + n64;
    const double* e2 = W + 2 * n64;
    double* rv1 = scratch;
    double* rv2 = scratch + n64;
    double* rv3 = scratch + 2 * n64;
    double* rv4 = scratch + 3 * n64;
    double* rv6 = scratch + 4 * n64;
    int* tags = const_cast<int*>(tags_in);
    std::memset(Z, 0, static_cast<size_t>(nvec) * n64 * sizeof(double));
    const double order = 1 - e2[0];
    if (n == 1) tags[0] = 1;

    int code = 0;
    int tag = 0;
    int q = -1;
    while (q < n - 1) {
        const int p = q + 1;
        for (q = p; q < n - 1; ++q)
            if (e2[q + 1] == 0) break;
        ++tag;
        const int rows = q - p + 1;
        double eps2 = 0, eps3 = 0, eps4 = 0, uk = 0;
        double x0 = 0;
        int group = 0;
        int rotate = p;
        bool first = true;
        for (int r = 0; r < nvec; ++r) {
            if (tags[r] != tag) continue;
            if (check != nullptr) check();
            double* z = Z + r * n64;
            double x1 = values[r];
            if (p == q) {
                z[p] = 1;
                x0 = x1;
                first = false;
                continue;
            }
            if (first) {
                // The thresholds scale with the block: eps2 decides grouping, eps3 is the size of
                // a rounding error and stands in for a zero last pivot, and eps4 sets the scale of
                // right-hand sides. With four rows, eps4 is 4 eps3 and uk is 2 eps3.
                double norm = std::fabs(d[p]);
                for (int i = p + 1; i <= q; ++i) norm += std::fabs(d[i]) + std::fabs(e[i]);
                eps2 = 1.0e-3 * norm;
                eps3 = machine_eps * norm;
                eps4 = rows * eps3;
                uk = eps4 / std::sqrt(static_cast<double>(rows));
                group = 0;
                first = false;
            } else if (std::fabs(x1 - x0) < eps2) {
                ++group;
                // Equal eigenvalues would give the same shifted matrix again. With descending
                // values order is -1, so x0 = x1 = 5 moves x1 to 5 - eps3.
                if (order * (x1 - x0) <= 0) x1 = x0 + order * eps3;
            } else {
                group = 0;
            }
            // Elimination with interchanges of the shifted block; the
            // starting vector is uk in every row.
            double u = 0, v = 0, xu = 1;
            for (int i = p; i <= q; ++i) {
                rv6[i] = uk;
                if (i != p) {
                    // u and v are the pending pivot row's first two elements. Taking the larger of
                    // u and e[i] as pivot keeps |xu| at most 1; an interchange brings in a third
                    // diagonal, rv3.
                    if (std::fabs(e[i]) >= std::fabs(u)) {
                        xu = u / e[i];
                        rv4[i] = xu;
                        rv1[i - 1] = e[i];
                        rv2[i - 1] = d[i] - x1;
                        rv3[i - 1] = i != q ? e[i + 1] : 0;
                        u = v - xu * rv2[i - 1];
                        v = -xu * rv3[i - 1];
                        continue;
                    }
                    xu = e[i] / u;
                    rv4[i] = xu;
                    rv1[i - 1] = u;
                    rv2[i - 1] = v;
                    rv3[i - 1] = 0;
                }
                u = d[i] - x1 - xu * v;
                if (i != q) v = e[i + 1];
            }
            // An exact eigenvalue can make the last pivot zero; eps3 lets the back substitution
            // divide by it.
            if (u == 0) u = eps3;
            rv1[q] = u;
            rv2[q] = 0;
            rv3[q] = 0;

            bool accepted = false;
            int extra = 0;
            for (int its = 1; its <= inverse_iteration_cap; ++its) {
                // Back substitution.
                u = 0;
                v = 0;
                for (int i = q; i >= p; --i) {
                    rv6[i] = (rv6[i] - u * rv2[i] - v * rv3[i]) / rv1[i];
                    v = u;
                    u = rv6[i];
                }
                // Orthogonalise against the group's earlier vectors.  A pass
                // that cancels most of the iterate leaves what remains
                // carrying the rounding of the cancelled part, so the pass is
                // made again while it shortens the iterate below 1/sqrt(2) of
                // its length ("twice is enough": Parlett, The Symmetric
                // Eigenvalue Problem, 1980, section 6-9).  The solve's own
                // error along the eigenvectors outside the group is enlarged
                // the same way; one more iteration from the orthogonalised
                // iterate damps it again (as LAPACK's DSTEIN iterates twice
                // past convergence).  Without both, the vectors of a repeated
                // eigenvalue are orthogonal only to 1e-10 or so, by an amount
                // that depends on the rounding of the BLAS kernels.
                bool cancelled = false;
                if (group > 0) {
                    const double start = dot_product(rv6 + p, rv6 + p, rows);
                    double before = start, after = start;
                    for (int pass = 0; pass < 3; ++pass) {
                        int j = r;
                        for (int g = 0; g < group; ++g) {
                            // Walks back from r over the vectors of this block. group counts how
                            // many directly preceding ones are close, so there are at least that
                            // many to find.
                            do --j;
                            while (tags[j] != tag);
                            const double* zj = Z + j * n64;
                            const double x = dot_product(rv6 + p, zj + p, rows);
                            axpy_to(rv6 + p, rv6 + p, zj + p, rows, -x);
                        }
                        after = dot_product(rv6 + p, rv6 + p, rows);
                        // These are squared lengths: a fall from 1 to 0.4 asks for another pass,
                        // while cancelled needs the total to fall below 0.25, half the length.
                        if (!(after < 0.5 * before)) break;
                        before = after;
                    }
                    cancelled = after < 0.25 * start;
                }
                double s = 0;
                for (int i = p; i <= q; ++i) s += std::fabs(rv6[i]);
                if (extra > 0 && s > 0 && std::isfinite(s)) {
                    // An iteration past acceptance: its iterate stands.
                    accepted = true;
                } else if (s >= 1) {
                    // The right-hand side was on the scale of eps4, so s >= 1 means growth by
                    // about 1 / eps4, as expected close to an eigenvalue. The later branches
                    // settle for less after more iterations; their comparisons with code keep the
                    // worst result, so a -40 from an earlier vector is not raised again.
                    accepted = true;
                } else if (its >= 3 && s >= 0.01) {
                    accepted = true;
                    if (code > -10) code = -10;
                } else if (its >= 10 && s >= 0.0001) {
                    accepted = true;
                    if (code > -20) code = -20;
                } else if (its >= 10 && s > 0 && s < 0.0001) {
                    accepted = true;
                    if (code > -30) code = -30;
                }
                if (accepted) {
                    // A cancelled iterate is not final yet: up to two further iterations follow,
                    // whose results are taken without the size tests.
                    if (!cancelled || extra == 2) break;
                    ++extra;
                    accepted = false;
                }
                if (s == 0) {
                    rv6[rotate] = eps4;
                    if (++rotate > q) rotate = p;
                } else {
                    const double f = eps4 / s;
                    for (int i = p; i <= q; ++i) rv6[i] *= f;
                }
                // Forward elimination for the next right-hand side.
                for (int i = p + 1; i <= q; ++i) {
                    u = rv6[i];
                    // Equality identifies an interchange: the factorisation stores e[i] as pivot
                    // when |e[i]| >= |u|, so an unswapped pivot is strictly larger in magnitude
                    // and cannot equal it. The same swap must be replayed on the right-hand side.
                    if (rv1[i - 1] == e[i]) {
                        u = rv6[i - 1];
                        rv6[i - 1] = rv6[i];
                    }
                    rv6[i] = u - rv4[i] * rv6[i - 1];
                }
            }
            if (!accepted) {
                // No iterate settled (values that overflow or are not
                // numbers): the vector stays 0 and the call fails.
                code = eigen_vectors_failed;
                x0 = x1;
                continue;
            }
            double m = 0;
            for (int i = p; i <= q; ++i) m = std::fmax(m, std::fabs(rv6[i]));
            if (m > 1.3407807929943e+154 / std::sqrt(static_cast<double>(rows)))
                for (int i = p; i <= q; ++i) rv6[i] /= m;
            const double ss = dot_product(rv6 + p, rv6 + p, rows);
            const double f = 1 / std::sqrt(ss);
            for (int i = p; i <= q; ++i) z[i] = rv6[i] * f;
            x0 = x1;
        }
    }
    return code;
}

// Applies the reflections in the reverse order of the reduction, row 1 first. Row i holds u and an
// h whose square is half of |u|^2: for u = (3, 9), h^2 is 45, and the vector (0, 1) becomes (-0.6,
// -0.8).
void householder_back_transform(int n, int nvec, const double* A, double* Z, eigen_check check) {
    const int64_t n64 = n;
    for (int i = 1; i < n; ++i) {
        if (check != nullptr) check();
        const double* row = A + packed_index(i, 0);
        const double h = row[i];
        if (!(std::fabs(h) > 1.491668147e-154)) continue;
        for (int r = 0; r < nvec; ++r) {
            double* z = Z + r * n64;
            double s = dot_product(row, z, i);
            // Two divisions by h avoid forming h squared, which could underflow or overflow.
            s = (s / -h) / h;
            axpy_to(z, z, row, i, s);
        }
    }
}

// Treats the c vectors as rows of a c by n matrix and reduces it to triangular form with
// reflections acting across the vectors. The rows that remain are rotated combinations of the
// input with the same span; Q is not formed. For orthonormal input, pivoting on the largest column
// makes the form depend on the subspace rather than on the basis supplied, up to signs and
// rounding. The result counts the columns whose remaining norm was at most tol.
int orthogonalize_cluster(int c, int n, const int* members, int* pivots, double tol, double* Z, double* qraux,
                          double* work, double* t, eigen_check check) {
    const int64_t n64 = n;
    auto X = [&](int k, int j) -> double& { return Z[members[k] * n64 + j]; };
    for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < c; ++k) s += X(k, j) * X(k, j);
        qraux[j] = work[j] = std::sqrt(s);
    }
    int deficient = 0;
    for (int l = 0; l < c; ++l) {
        if (check != nullptr) check();
        int g = l;
        double best = 0;
        for (int j = l; j < n; ++j) {
            if (qraux[j] > best) {
                best = qraux[j];
                g = j;
            }
        }
        pivots[l] = g;
        if (g != l) {
            qraux[g] = qraux[l];
            work[g] = work[l];
            // Rows above l are finished and are not swapped, so row k takes part in swaps 0 to k;
            // the last loop undoes exactly those, latest first.
            for (int k = l; k < c; ++k) {
                const double v = X(k, l);
                X(k, l) = X(k, g);
                X(k, g) = v;
            }
        }
        double nrm = 0;
        for (int k = l; k < c; ++k) nrm += X(k, l) * X(k, l);
        nrm = std::sqrt(nrm);
        if (nrm <= tol) {
            X(l, l) = 0;
            ++deficient;
        } else {
            if (X(l, l) < 0) nrm = -nrm;
            const double inv = 1 / nrm;
            for (int k = l; k < c; ++k) X(k, l) = X(k, l) * inv;
            X(l, l) = 1 + X(l, l);
            const int rest = n - l - 1;
            if (rest > 0) {
                double* tj = t + l + 1;
                std::memset(tj, 0, static_cast<size_t>(rest) * sizeof(double));
                for (int k = l; k < c; ++k) axpy(tj, &X(k, l + 1), rest, X(k, l));
                const double scale = -1 / X(l, l);
                for (int j = 0; j < rest; ++j) tj[j] = tj[j] * scale;
                for (int k = l; k < c; ++k) {
                    // Row k's elements right of column l, plus X(k, l) t.
                    double* xk = &X(k, l + 1);
                    const double a = X(k, l);
                    for (int j = 0; j < rest; ++j) xk[j] = a * tj[j] + xk[j];
                }
                for (int j = l + 1; j < n; ++j) {
                    if (qraux[j] == 0) continue;
                    // Shortens the column norm without a new sum: norm 5 with an eliminated
                    // element 3 gives a ratio of 0.6, tt of 0.64 and a norm of 4. If too little of
                    // the reference norm in work is left, the sum is taken afresh.
                    const double ratio = std::fabs(X(l, j)) / qraux[j];
                    double tt = 1 - ratio * ratio;
                    if (tt < 0) tt = 0;
                    const double w = qraux[j] / work[j];
                    if (1 + 0.5 * tt * w * w != 1) {
                        qraux[j] = qraux[j] * std::sqrt(tt);
                    } else {
                        double s = 0;
                        for (int k = l + 1; k < c; ++k) s += X(k, j) * X(k, j);
                        qraux[j] = work[j] = std::sqrt(s);
                    }
                }
            }
            X(l, l) = -nrm;
        }
        for (int k = l + 1; k < c; ++k) X(k, l) = 0;
    }
    for (int k = 0; k < c; ++k) {
        for (int l = k; l >= 0; --l) {
            const int g = pivots[l];
            if (g == l) continue;
            const double v = X(k, l);
            X(k, l) = X(k, g);
            X(k, g) = v;
        }
    }
    return deficient;
}

int reorthogonalize_clusters(int n, int nvec, const double* W, const double* values, double* Z, void* scratch,
                             eigen_check check) {
    if (nvec <= 1) return 0;
    const int64_t n64 = n;
    const double* d = W;
    const double* e = W + n64;
    double norm = std::fabs(d[0]);
    for (int i = 1; i < n; ++i) norm += std::fabs(d[i]) + std::fabs(e[i]);
    auto* s = static_cast<double*>(scratch);
    double* qraux = s;
    double* work = s + n64;
    int* members = reinterpret_cast<int*>(s + 2 * n64);
    int* pivots = members + n64;
    double* t = s + 3 * n64;
    const double close = norm * 1.110223024625157e-13;
    int count = 1;
    members[0] = 0;
    // The extra round at i = nvec closes the last run. Neighbours are compared, so values 3, 2, 2,
    // 1 send vectors 1 and 2 as one cluster.
    for (int i = 1; i <= nvec; ++i) {
        if (i < nvec && std::fabs(values[i] - values[i - 1]) < close) {
            members[count++] = i;
            continue;
        }
        if (count >= 2 &&
            orthogonalize_cluster(count, n, members, pivots, 2.2250738585072018e-307, Z, qraux, work, t, check) != 0)
            return 1;
        count = 1;
        members[0] = i;
    }
    return 0;
}

// Chooses the sign that makes the element sum positive, after clearing small elements so their
// rounding does not count. Lengths are not recomputed here.
void normalize_eigenvectors(int n, int nvec, double* Z) {
    const int64_t n64 = n;
    const double negligible = n * 1.110223024625157e-14;
    for (int r = 0; r < nvec; ++r) {
        double* z = Z + r * n64;
        for (int i = 0; i < n; ++i)
            if (std::fabs(z[i]) <= negligible) z[i] = 0;
        const double s = vector_sum(z, n);
        bool negate = false;
        if (std::fabs(s) < 1.053671212772351e-08) {
            int pick = -1;
            double magnitude = 0;
            for (int i = 0; i < n; ++i) {
                // For a sum near zero the earliest of nearly equal magnitudes decides: (-0.707,
                // 0.707) and (0.707, -0.707) both end as the latter.
                if (std::fabs(z[i]) > magnitude + 1.053671212772351e-08) {
                    pick = i;
                    magnitude = std::fabs(z[i]);
                }
            }
            negate = pick >= 0 && z[pick] < 0;
        } else {
            negate = s < 0;
        }
        if (negate)
            for (int i = 0; i < n; ++i) z[i] = -z[i];
    }
}

}  // namespace lfx
