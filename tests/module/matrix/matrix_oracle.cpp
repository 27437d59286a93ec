// The packed matrix library against LAPACK, computed at test time: the
// inverse by sweeping every pivot (dpotrf + dpotri), the symmetric eigen
// decomposition (dsyev), the Cholesky factor (dpotrf), the generalized
// eigenproblem (dsygv) and the QR factor (dgeqrf).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include "contract/entry.h"
#include "frame/host_binding.h"
#include "kernel/session.h"
#include "matrix/cholesky.h"
#include "matrix/eigen.h"
#include "matrix/packed.h"
#include "matrix/qr.h"
#include "matrix/sweep.h"

extern "C" {
// Fortran takes its arguments by address, so callers keep n, lwork and info in named variables.
// The matrix argument is overwritten with the result, which is why callers pass a dense copy and
// not the matrix they check against later.
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
            const int* lwork, int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dsygv_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* b,
            const int* ldb, double* w, double* work, const int* lwork, int* info);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
char* openblas_get_corename(void);
}

namespace {

using lfx::packed_index;

// Orders 1 and 2 exercise the degenerate cases, and the mix of odd and even sizes reaches loop
// remainders that round sizes would miss.
const std::vector<int> sampled_orders = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 200};

// Dense column-major n x n from packed.
std::vector<double> dense(const std::vector<double>& P, int n) {
    std::vector<double> D(static_cast<size_t>(n) * n);
    // Fills both triangles, so packed_index has to accept i < j as well as i >= j. Row i, column j
    // lands at j * n + i, the layout LAPACK expects.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) D[static_cast<size_t>(j) * n + i] = P[packed_index(i, j)];
    return D;
}

std::vector<double> random_spd(int n, std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    std::vector<double> B(static_cast<size_t>(n) * n);
    for (double& v : B) v = g(rng);
    std::vector<double> P(lfx::packed_size(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = i == j ? n : 0;
            for (int k = 0; k < n; ++k) s += B[i * n + k] * B[j * n + k];
            P[packed_index(i, j)] = s;
        }
    return P;
}

// Q diag(lambda) Q' with Q a random orthogonal matrix (Householder products).
std::vector<double> with_spectrum(const std::vector<double>& lambda, std::mt19937_64& rng) {
    const int n = static_cast<int>(lambda.size());
    std::normal_distribution<double> g;
    std::vector<double> Q(static_cast<size_t>(n) * n, 0);
    for (int i = 0; i < n; ++i) Q[i * n + i] = 1;
    // Three reflections are enough to mix the coordinates, so the result is no longer diagonal
    // while its eigenvalues stay those in lambda, up to rounding.
    for (int r = 0; r < 3; ++r) {
        std::vector<double> v(n);
        double s = 0;
        for (double& x : v) {
            x = g(rng);
            s += x * x;
        }
        // I - 2 v v' is orthogonal only for v of length 1. s is complete before this loop and does
        // not change in it.
        for (double& x : v) x /= std::sqrt(s);
        for (int i = 0; i < n; ++i) {  // Q = Q (I - 2 v v')
            double t = 0;
            // t is the dot product of the whole old row with v, so it must be finished before the
            // next loop changes that row. Rows do not depend on each other, which lets Q be
            // updated in place.
            for (int k = 0; k < n; ++k) t += Q[i * n + k] * v[k];
            for (int k = 0; k < n; ++k) Q[i * n + k] -= 2 * t * v[k];
        }
    }
    std::vector<double> P(lfx::packed_size(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0;
            // Column k of Q is the eigenvector for lambda[k]. The values may come in arbitrary
            // order and may repeat.
            for (int k = 0; k < n; ++k) s += Q[i * n + k] * lambda[k] * Q[j * n + k];
            P[packed_index(i, j)] = s;
        }
    return P;
}

// The packed triangle holds each distinct entry of the symmetric matrix, so this is also the
// largest magnitude of the full matrix. An empty vector gives 0.
double max_abs(const std::vector<double>& P) {
    double m = 0;
    for (double v : P) m = std::max(m, std::fabs(v));
    return m;
}

// OpenBLAS names the kernel family it runs; under OPENBLAS_CORETYPE
// (tests.cmake runs these tests once per family) it is the one asked for:
// a family it ignored would leave the run testing the default kernels twice.
TEST(KernelFamily, RequestedFamilyIsInUse) {
    const char* in_use = openblas_get_corename();
    ASSERT_NE(in_use, nullptr);
    EXPECT_NE(in_use[0], '\0');
    // Without the variable there is no family to compare with, and the test just requires a
    // non-empty name. The comparison ignores case.
    if (const char* wanted = std::getenv("OPENBLAS_CORETYPE")) {
        EXPECT_EQ(strcasecmp(in_use, wanted), 0) << "in use: " << in_use;
    }
}

TEST(SweepOracle, SweepingEveryPivotGivesTheLapackInverse) {
    std::mt19937_64 rng(11);
    std::vector<int> orders = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 300};
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    lfxhost::program_item step;
    step.procedure = "LFX";
    for (int n : orders) {
        std::vector<double> A = random_spd(n, rng);
        // Copied before the sweeps, which overwrite A in place.
        std::vector<double> D = dense(A, n);
        int info = 0;
        // dpotri expects the factor that dpotrf leaves in D, so the two calls must stay in this
        // order. With "L" they write the lower triangle alone; the upper one still holds the
        // input, hence the comparison below over j <= i.
        dpotrf_("L", &n, D.data(), &n, &info);
        ASSERT_EQ(info, 0);
        dpotri_("L", &n, D.data(), &n, &info);
        ASSERT_EQ(info, 0);
        std::string status(n, '0');
        const auto outcome = session.run_in_step(step, [&] {
            // Runs first inside the step, ahead of the lfx calls, with the context of this
            // session.
            mcn_main(session.context(), &session);
            lfx::sweep_context ctx{};
            lfx::sweep_setup(0, n, 0, 0, &ctx);
            // Each pivot is swept exactly once, since a second sweep of the same pivot would undo
            // the first. A pivot here is a Schur complement of a matrix whose eigenvalues are
            // about n or more, so it stays far above the 1e-12 tolerance.
            for (int k = 0; k < n; ++k) lfx::sweep(A.data(), k, status.data(), 1e-12, &ctx);
            lfx::sweep_free(&ctx);
        });
        ASSERT_EQ(outcome.return_code, 0);
        // A '1' in each place shows that no pivot was refused; a refused one would leave A
        // something other than the inverse.
        EXPECT_EQ(status, std::string(n, '1'));
        double scale = 0, err = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) {
                const double want = D[static_cast<size_t>(j) * n + i];
                scale = std::max(scale, std::fabs(want));
                err = std::max(err, std::fabs(A[packed_index(i, j)] - want));
            }
        // The error is measured against the largest entry of the inverse, so small entries are not
        // held to a relative accuracy of their own.
        EXPECT_LE(err, 1e-12 * scale) << "order " << n;
    }
    // The session is local to this test, so the global must not keep pointing to its context
    // afterwards.
    lfx::globals::host_context = nullptr;
}

struct lapack_eigen {
    std::vector<double> values;  // descending
    std::vector<double> vectors;  // vector r at r*n, matching values
};

// Runs on a dense copy, leaving P unchanged. A failure is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value.
lapack_eigen dsyev(const std::vector<double>& P, int n) {
    std::vector<double> D = dense(P, n);
    std::vector<double> w(n);
    // dsyev needs a workspace of at least 3n - 1, and never less than 1.
    int lwork = std::max(1, 3 * n), info = 0;
    std::vector<double> work(lwork);
    dsyev_("V", "L", &n, D.data(), &n, w.data(), work.data(), &lwork, &info);
    EXPECT_EQ(info, 0);
    lapack_eigen r;
    // dsyev returns ascending values with vector i in column i, so walking backwards gives the
    // descending order of the library. For w = {1, 2, 5} the values become {5, 2, 1}, and column 2
    // is copied first.
    for (int i = n - 1; i >= 0; --i) {
        r.values.push_back(w[i]);
        r.vectors.insert(r.vectors.end(), D.begin() + static_cast<long>(i) * n, D.begin() + static_cast<long>(i + 1) * n);
    }
    return r;
}

// Checks values against LAPACK, residuals, orthonormality, the ordering and
// the sign rule; for simple eigenvalues the vectors match LAPACK's up to sign.
void check_eigen(const std::vector<double>& A, int n, const std::string& what) {
    // The solver gets its own copy because A is needed intact for the reference and the residuals.
    std::vector<double> work_A = A, values(n), Z(static_cast<size_t>(n) * n), W(9 * static_cast<size_t>(n));
    const int rc = lfx::symmetric_eigen(n, work_A.data(), values.data(), n, Z.data(), W.data());
    ASSERT_EQ(rc, 0) << what;
    const lapack_eigen ref = dsyev(A, n);
    // No eigenvalue exceeds n times the largest entry in magnitude, so this bounds the spectrum:
    // order 7 with largest entry 3 gives 21 and a tolerance of 2.1e-11. The floor keeps the
    // tolerance above 0 for a zero matrix.
    const double norm = std::max(max_abs(A) * n, 1e-300);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(values[i], ref.values[i], 1e-12 * norm) << what << " value " << i;
        if (i > 0) {
            EXPECT_GE(values[i - 1], values[i]) << what;
        }
    }
    for (int r = 0; r < n; ++r) {
        const double* z = &Z[static_cast<size_t>(r) * n];
        double resid = 0, sum = 0;
        for (int i = 0; i < n; ++i) {
            // s is entry i of A z, so resid ends as the largest entry of A z - lambda z in
            // magnitude.
            double s = 0;
            for (int j = 0; j < n; ++j) s += A[packed_index(i, j)] * z[j];
            resid = std::max(resid, std::fabs(s - values[r] * z[i]));
            sum += z[i];
        }
        EXPECT_LE(resid, 1e-12 * norm) << what << " vector " << r;
        // The sign rule asks for a positive sum of entries. A vector such as (1, -1) / sqrt(2)
        // sums to about 0, where rounding would decide the sign, so it is left unchecked.
        if (std::fabs(sum) >= 1.053671212772351e-08) {
            EXPECT_GT(sum, 0) << what << " sign of vector " << r;
        }
        // Including q == r checks the length of each vector along with its orthogonality to the
        // earlier ones.
        for (int q = 0; q <= r; ++q) {
            double d = 0;
            for (int i = 0; i < n; ++i) d += z[i] * Z[static_cast<size_t>(q) * n + i];
            EXPECT_NEAR(d, q == r ? 1 : 0, 1e-13 * n) << what << " vectors " << q << "," << r;
        }
        // Close eigenvalues fix only the space their vectors span, not the single vectors, so the
        // comparison needs a clear gap on both sides. The tests on r come first to keep the first
        // and last value from reading past the ends.
        const bool simple = (r == 0 || values[r - 1] - values[r] > 1e-6 * norm) &&
                            (r == n - 1 || values[r] - values[r + 1] > 1e-6 * norm);
        if (simple) {
            double d = 0;
            for (int i = 0; i < n; ++i) d += z[i] * ref.vectors[static_cast<size_t>(r) * n + i];
            EXPECT_NEAR(std::fabs(d), 1, 1e-9) << what << " vector " << r << " against dsyev";
        }
    }
}

TEST(EigenOracle, RandomSymmetricMatricesAgreeWithDsyev) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> g;
    for (int n : sampled_orders) {
        std::vector<double> A(lfx::packed_size(n));
        // The triangle can be filled freely: whatever its values, they describe a symmetric
        // matrix.
        for (double& v : A) v = g(rng);
        check_eigen(A, n, "random order " + std::to_string(n));
    }
    // Entries far from 1 in either direction.
    for (double scale : {1e-300, 1e-200, 1e-160, 1e150, 1e300}) {
        // Squares of such entries can leave the range of a double: 1e-200 squared underflows to 0
        // and 1e300 squared overflows, so unscaled sums of squares would fail here.
        for (int n : {2, 7, 30}) {
            std::vector<double> A(lfx::packed_size(n));
            for (double& v : A) v = g(rng) * scale;
            // std::to_string prints six decimals, which would show 1e-300 as 0.000000; the
            // exponent stays readable.
            check_eigen(A, n, "order " + std::to_string(n) + " scaled by " + std::to_string(std::log10(scale)));
        }
    }
}

TEST(EigenOracle, ClusteredAndRepeatedEigenvalues) {
    std::mt19937_64 rng(9);
    for (int n : {3, 8, 21, 55, 120}) {
        std::vector<double> repeated(n), clustered(n);
        for (int i = 0; i < n; ++i) {
            // Order 8 gives 2 three times, -1 three times and 5 twice.
            repeated[i] = i % 3 == 0 ? 2.0 : (i % 3 == 1 ? -1.0 : 5.0);
            // Gives pairs 1e-14 apart: 1, 1 + 1e-14, 1.5, 1.5 + 1e-14 and so on. Members of a pair
            // are too close to count as simple, so their vectors are judged by residual and
            // orthogonality, not against dsyev.
            clustered[i] = 1 + (i % 2) * 1e-14 + (i / 2) * 0.5;
        }
        check_eigen(with_spectrum(repeated, rng), n, "repeated order " + std::to_string(n));
        check_eigen(with_spectrum(clustered, rng), n, "clustered order " + std::to_string(n));
    }
    // Matrices that split into blocks, with eigenvalues repeated across
    // blocks, and diagonal ones with repeated entries.
    std::normal_distribution<double> g;
    for (int n : {4, 9, 30}) {
        // Blocks of order 3 with diagonal 1, 2, 3 and 0.5 beside it. Order 9 has three identical
        // blocks, so each eigenvalue occurs three times; order 4 leaves a last block of a single
        // 1.
        std::vector<double> B(lfx::packed_size(n), 0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j)
                if (i / 3 == j / 3) B[packed_index(i, j)] = i == j ? 1 + (i % 3) : 0.5;
        check_eigen(B, n, "blocks order " + std::to_string(n));
        std::vector<double> D(lfx::packed_size(n), 0);
        // Cycles through -1.5, -0.5, 0.5 and 1.5, so values repeat from order 5 on.
        for (int i = 0; i < n; ++i) D[packed_index(i, i)] = (i % 4) - 1.5;
        check_eigen(D, n, "diagonal order " + std::to_string(n));
        std::vector<double> R(lfx::packed_size(n));
        for (double& v : R) v = g(rng);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < i; ++j)
                if ((i + j) % 3 == 0) R[packed_index(i, j)] = 0;
        check_eigen(R, n, "sparse order " + std::to_string(n));
    }
    // The canonical basis: a repeated eigenvalue of a matrix built to have
    // it gives the same vectors as the identity would, positive entries.
    std::vector<double> I(lfx::packed_size(4), 0);
    // With every eigenvalue equal to 7 no vector counts as simple, so the residual, orthonormality
    // and sign checks are what applies.
    for (int i = 0; i < 4; ++i) I[packed_index(i, i)] = 7;
    check_eigen(I, 4, "scaled identity");
}

// The bisection fallback on its own: the same eigenvalues and block tags as
// the QL routine, and LAPACK's values, on random matrices and on matrices
// that split into blocks.
TEST(EigenOracle, BisectionFallbackAgreesWithQlAndDsyev) {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> g;
    for (int n : {1, 2, 3, 8, 21, 55, 144}) {
        for (int split : {0, 1}) {
            std::vector<double> A(lfx::packed_size(n));
            for (double& v : A) v = g(rng);
            if (split)  // block diagonal: rows below n/2 decoupled from the rest
                for (int i = n / 2; i < n; ++i)
                    for (int j = 0; j < n / 2; ++j) A[packed_index(i, j)] = 0;
            const lapack_eigen ref = dsyev(A, n);
            std::vector<double> T = A, W(9 * static_cast<size_t>(n));
            lfx::tridiagonalize_packed(n, T.data(), W.data());
            // W2 is copied before the QL routine runs, because both routines work inside the
            // buffer and must start from the same tridiagonal matrix.
            std::vector<double> W2 = W, ql(n), bis(n);
            std::vector<int> ql_tags(n), bis_tags(n);
            // The two routines report success differently: QL returns 0, bisection returns n.
            ASSERT_EQ(lfx::tridiagonal_ql_eigenvalues(n, W.data(), ql.data(), ql_tags.data(), W.data() + 4 * n), 0);
            ASSERT_EQ(lfx::tridiagonal_bisection(n, W2.data(), bis.data(), bis_tags.data(), W2.data() + 4 * n), n);
            EXPECT_EQ(W2[2 * n], 2.0);
            const double norm = max_abs(A) * n;
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(bis[i], ref.values[i], 1e-12 * norm) << "order " << n << " value " << i;
                EXPECT_NEAR(bis[i], ql[i], 1e-12 * norm);
                if (i > 0) {
                    EXPECT_GE(bis[i - 1], bis[i]);
                }
            }
            // Each block's eigenvalues carry its tag in both routines.
            std::vector<int> a = ql_tags, b = bis_tags;
            // Nearly equal eigenvalues of different blocks may come out in a different order from
            // each routine. Sorting the tags compares how many eigenvalues each block received
            // instead of their positions.
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b) << "order " << n;
        }
    }
}

TEST(CholeskyOracle, FactorAndGeneralizedEigenproblem) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> g;
    for (int n : {1, 2, 5, 13, 40, 97}) {
        // E must be positive definite to have a Cholesky factor; H may be indefinite.
        std::vector<double> E = random_spd(n, rng), H(lfx::packed_size(n));
        for (double& v : H) v = g(rng);
        std::vector<double> L = dense(E, n);
        int info = 0;
        dpotrf_("L", &n, L.data(), &n, &info);
        ASSERT_EQ(info, 0);
        // dsygv: H v = lambda E v.
        std::vector<double> Hd = dense(H, n), Ed = dense(E, n), w(n);
        int one = 1, lwork = std::max(1, 3 * n);
        std::vector<double> work(lwork);
        dsygv_(&one, "V", "L", &n, Hd.data(), &n, Ed.data(), &n, w.data(), work.data(), &lwork, &info);
        ASSERT_EQ(info, 0);

        // gen_sym_eigen leaves the Cholesky factor in Ec, and the original H and E are still
        // needed for the residuals.
        std::vector<double> Hc = H, Ec = E, values(n), V(static_cast<size_t>(n) * n), W(9 * static_cast<size_t>(n));
        const int count = lfx::gen_sym_eigen(n, Hc.data(), Ec.data(), values.data(), n, V.data(), W.data(), 1e-12);
        ASSERT_EQ(count, 0);
        // The squares in row i of L add up to E(i, i), so entries of L are at most the square root
        // of the largest entry of E. The tolerance follows that root: a largest entry of 100
        // allows 1e-11.
        const double scale = max_abs(E);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j)
                EXPECT_NEAR(Ec[packed_index(i, j)], L[static_cast<size_t>(j) * n + i], 1e-12 * std::sqrt(scale))
                    << "L(" << i << "," << j << ") order " << n;
        // w is ascending, so the largest magnitude sits at one of its two ends.
        const double vscale = std::max(std::fabs(w[0]), std::fabs(w[n - 1]));
        for (int i = 0; i < n; ++i) EXPECT_NEAR(values[i], w[n - 1 - i], 1e-12 * std::max(vscale, 1.0) * n);
        // H v = lambda E v and v' E v = 1.
        for (int r = 0; r < n; ++r) {
            const double* v = &V[static_cast<size_t>(r) * n];
            double vev = 0, resid = 0;
            for (int i = 0; i < n; ++i) {
                double hv = 0, ev = 0;
                for (int j = 0; j < n; ++j) {
                    hv += H[packed_index(i, j)] * v[j];
                    ev += E[packed_index(i, j)] * v[j];
                }
                // Accumulates v' E v from the entries of E v, the normalization checked below.
                vev += v[i] * ev;
                resid = std::max(resid, std::fabs(hv - values[r] * ev));
            }
            EXPECT_NEAR(vev, 1, 1e-10) << "order " << n << " vector " << r;
            EXPECT_LE(resid, 1e-10 * std::max(1.0, max_abs(H) * n)) << "order " << n << " vector " << r;
        }
    }
}

TEST(QrOracle, TriangularFactorMatchesDgeqrf) {
    std::mt19937_64 rng(13);
    std::normal_distribution<double> g;
    struct {
        int m, p;
    } shapes[] = {{1, 1}, {5, 3}, {30, 7}, {200, 20}, {4, 6}};
    for (const auto& s : shapes) {
        // Two unused columns at the end of each row make the row stride differ from p, so code
        // that confused the two would read wrong entries.
        const int m = s.m, p = s.p, ld = p + 2;
        std::vector<double> X(static_cast<size_t>(m) * ld);
        for (double& v : X) v = g(rng) * 1e100;
        std::vector<double> C(static_cast<size_t>(m) * p);  // column-major copy
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < p; ++j) C[static_cast<size_t>(j) * m + i] = X[static_cast<size_t>(i) * ld + j];
        std::vector<double> tau(std::min(m, p)), work(64 * p);
        int lwork = 64 * p, info = 0, mm = m, pp = p;
        dgeqrf_(&mm, &pp, C.data(), &mm, tau.data(), work.data(), &lwork, &info);
        ASSERT_EQ(info, 0);
        std::vector<double> diag(p), norms(p);
        // dgeqrf does not exchange columns, so the factors are comparable as long as this call
        // keeps the columns in their given order.
        ASSERT_EQ(lfx::qr_decompose_pivoted(m, p, 0, ld, 0, nullptr, 0.0, X.data(), nullptr, diag.data(), norms.data()),
                  0);
        for (int l = 0; l < std::min(m, p); ++l) {
            const double r_ll = C[static_cast<size_t>(l) * m + l];
            // QR fixes each row of R up to its sign. With diag[l] = -3 and r_ll = 3 the sign is
            // -1, and the rest of that row of the reference is negated as well.
            const double sign = (diag[l] < 0) == (r_ll < 0) ? 1 : -1;  // rows of R agree up to sign
            EXPECT_NEAR(diag[l], r_ll * sign, 1e-12 * std::fabs(r_ll));
            for (int j = l + 1; j < p; ++j) {
                const double want = C[static_cast<size_t>(j) * m + l] * sign;
                // Columns have length near 1e100 * sqrt(m), so the tolerance carries the same
                // factor. The diagonal was read from diag, the rest of the row from X.
                EXPECT_NEAR(X[static_cast<size_t>(l) * ld + j], want, 1e-11 * 1e100 * std::sqrt(double(m)))
                    << m << "x" << p << " R(" << l << "," << j << ")";
            }
        }
    }
}

}  // namespace
