#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "cpu_time.h"
#include "matrix/cholesky.h"
#include "matrix/eigen.h"
#include "matrix/packed.h"
#include "matrix/qr.h"

namespace {

struct eigen_result {
    int rc;
    std::vector<double> values, vectors;
};

eigen_result eigen(std::vector<double> A, int n, int nvec) {
    eigen_result r;
    r.values.assign(n, 0);
    r.vectors.assign(static_cast<size_t>(n) * (nvec > 0 ? nvec : 1), 0);
    std::vector<double> W(9 * static_cast<size_t>(n));
    r.rc = lfx::symmetric_eigen(n, A.data(), r.values.data(), nvec, r.vectors.data(), W.data());
    return r;
}

TEST(SymmetricEigen, SmallCasesValuesAndVectors) {
    const double h = 1 / std::sqrt(2.0);
    auto one = eigen({5}, 1, 1);
    EXPECT_EQ(one.rc, 0);
    EXPECT_EQ(one.values[0], 5);
    EXPECT_EQ(one.vectors[0], 1);

    // Diagonal 1, 3, 2: values 3, 2, 1, unit coordinate vectors, each its
    // own block.
    auto diag = eigen({1, 0, 3, 0, 0, 2}, 3, 3);
    EXPECT_EQ(diag.rc, 0);
    EXPECT_EQ(diag.values, (std::vector<double>{3, 2, 1}));
    EXPECT_EQ(diag.vectors, (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));

    auto two = eigen({2, 1, 2}, 2, 2);
    EXPECT_EQ(two.rc, 0);
    EXPECT_NEAR(two.values[0], 3, 1e-15);
    EXPECT_NEAR(two.values[1], 1, 1e-15);
    EXPECT_NEAR(two.vectors[0], h, 1e-15);
    EXPECT_NEAR(two.vectors[1], h, 1e-15);
    EXPECT_NEAR(two.vectors[2], h, 1e-15);  // first largest entry positive
    EXPECT_NEAR(two.vectors[3], -h, 1e-15);

    // The identity: one cluster; unit coordinate vectors with entry +1.
    auto identity = eigen({1, 0, 1, 0, 0, 1}, 3, 3);
    EXPECT_EQ(identity.rc, 0);
    EXPECT_EQ(identity.values, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(identity.vectors, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    // Values only.
    auto values_only = eigen({2, 1, 2}, 2, 0);
    EXPECT_EQ(values_only.rc, 0);
    EXPECT_NEAR(values_only.values[0], 3, 1e-15);
}

TEST(SymmetricEigen, BadArguments) {
    std::vector<double> A = {1, 0, 1}, v(2), z(4), W(18);
    EXPECT_EQ(lfx::symmetric_eigen(2, A.data(), v.data(), 3, z.data(), W.data()), 99);
    EXPECT_EQ(lfx::symmetric_eigen(0, A.data(), v.data(), 0, z.data(), W.data()), 99);
    EXPECT_EQ(lfx::symmetric_eigen(2, A.data(), v.data(), -1, z.data(), W.data()), 99);
    EXPECT_EQ(lfx::symmetric_eigen(2, A.data(), v.data(), 1, nullptr, W.data()), 99);
    EXPECT_EQ(A, (std::vector<double>{1, 0, 1}));
}

// Values that no iteration can settle end in a failure code at once, not
// in an endless loop (bounded in CPU time, which a busy machine does not
// stretch).
TEST(SymmetricEigen, NonFiniteInputFailsInBoundedTime) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const double start = lfxtest::thread_cpu_seconds();
    for (double bad : {nan, inf, -inf}) {
        auto r = eigen({4, 1, bad, 0.5, 2, 3}, 3, 3);
        EXPECT_EQ(r.rc, lfx::eigen_values_failed);
    }
    EXPECT_LT(lfxtest::thread_cpu_seconds() - start, 5.0);
}

TEST(TridiagonalEigenvectors, IterationCapStopsOnUnsettledValues) {
    // A 2x2 block whose eigenvalue is not a number: every iterate is NaN.
    const int n = 2;
    std::vector<double> W(9 * n, 0);
    W[0] = 1;
    W[1] = 2;
    W[n + 1] = 1;         // e[1]
    W[2 * n] = -1;        // order flag: descending
    W[2 * n + 1] = 1;     // e2[1]
    const double values[] = {std::nan(""), 1};
    int tags[] = {1, 1};
    std::vector<double> Z(4);
    EXPECT_EQ(lfx::tridiagonal_eigenvectors(n, 1, W.data(), values, tags, Z.data(), W.data() + 4 * n),
              lfx::eigen_vectors_failed);
}

TEST(NormalizeEigenvectors, SignRules) {
    const double s = 1 / std::sqrt(2.0);
    std::vector<double> Z = {-0.6, -0.8, 0, s, -s, 0, -s, s, 1e-15};
    lfx::normalize_eigenvectors(3, 3, Z.data());
    EXPECT_EQ(Z[0], 0.6);   // negative sum: negated
    EXPECT_EQ(Z[3], s);     // sum 0: first largest entry positive already
    EXPECT_EQ(Z[6], s);     // sum 0, first largest negative: negated
    EXPECT_EQ(Z[7], -s);
    EXPECT_EQ(Z[8], 0);     // negligible entry zeroed
}

TEST(CholeskyReduce, IdentityFactorAndSingularPivot) {
    std::vector<double> work(9);
    // E = identity: H unchanged.
    std::vector<double> H = {2, 1, 3}, E = {1, 0, 1};
    EXPECT_EQ(lfx::cholesky_reduce_packed(2, H.data(), E.data(), work.data(), 1e-9), 0);
    EXPECT_EQ(H, (std::vector<double>{2, 1, 3}));
    // E = [[4,2],[2,2]]: L = [[2],[1,1]].
    H = {1, 0, 1};
    E = {4, 2, 2};
    EXPECT_EQ(lfx::cholesky_reduce_packed(2, H.data(), E.data(), work.data(), 1e-9), 0);
    EXPECT_EQ(E, (std::vector<double>{2, 1, 1}));
    // E = [[1,1],[1,1]]: the second pivot is 0.
    H = {5, 6, 7};
    E = {1, 1, 1};
    EXPECT_EQ(lfx::cholesky_reduce_packed(2, H.data(), E.data(), work.data(), 1e-9), 1);
    EXPECT_EQ(H[1], 0);
    EXPECT_EQ(H[2], 0);
    EXPECT_EQ(E[2], 0);
    std::vector<double> x = {3, 4};
    lfx::packed_back_substitution(2, E.data(), x.data());
    EXPECT_EQ(x[1], 0);
    EXPECT_EQ(x[0], 3);
}

TEST(CovarianceToCorrelation, ZeroVarianceAndTinyCorrelation) {
    // Variances 4, 0, 9; cov(0,2) = 6e-14 * 6 gives r = 1e-14 -> 0.
    std::vector<double> S = {4, 1, 0, 6e-14 * 6, 2, 9}, sd(3);
    lfx::covariance_to_correlation(3, S.data(), sd.data());
    EXPECT_EQ(sd, (std::vector<double>{2, 0, 3}));
    EXPECT_EQ(S, (std::vector<double>{1, 0, 0, 0, 0, 1}));
    std::vector<double> T = {4, 3, 9};
    lfx::covariance_to_correlation(2, T.data(), sd.data());
    EXPECT_DOUBLE_EQ(T[1], 0.5);
}

TEST(HouseholderQr, Examples) {
    // m = 3, p = 1, column (3, 0, 4).
    std::vector<double> X = {3, 0, 4}, qraux(1);
    EXPECT_EQ(lfx::qr_decompose_pivoted(3, 1, 1, 0.0, X.data(), qraux.data()), 0);
    EXPECT_DOUBLE_EQ(qraux[0], -5);
    EXPECT_DOUBLE_EQ(X[0], 1.6);
    EXPECT_EQ(X[1], 0);
    EXPECT_DOUBLE_EQ(X[2], 0.8);
    // A zero first column: counted, later columns untouched at that step.
    std::vector<double> Z = {0, 1, 0, 2}, q2(2);
    EXPECT_EQ(lfx::qr_decompose_pivoted(2, 2, 2, 0.0, Z.data(), q2.data()), 1);
    EXPECT_EQ(Z[0], 0);
    EXPECT_EQ(Z[1], 1);
    EXPECT_DOUBLE_EQ(q2[1], -2);  // second step: column 1 below row 0 is (2): R diagonal -2
    // m = 1, p = 3: only step 0; the others keep their one-element norms.
    std::vector<double> R = {2, -3, 4}, q3(3);
    lfx::qr_decompose_pivoted(1, 3, 3, 0.0, R.data(), q3.data());
    EXPECT_EQ(q3[1], 3);
    EXPECT_EQ(q3[2], 4);
    // Negative first element: positive R diagonal, X(0,0) = 1 + |x|/nrm.
    std::vector<double> N = {-3, 4}, qn(1);
    lfx::qr_decompose_pivoted(2, 1, 1, 0.0, N.data(), qn.data());
    EXPECT_DOUBLE_EQ(qn[0], 5);
    EXPECT_DOUBLE_EQ(N[0], 1.6);
    // The eleven-argument form: diagonal and norms apart; no pivoting.
    std::vector<double> Y = {3, 1, 0, 1, 4, 1}, diag(2), norms(2);
    EXPECT_EQ(lfx::qr_decompose_pivoted(3, 2, 0, 2, 0, nullptr, 0.0, Y.data(), nullptr, diag.data(), norms.data()), 0);
    EXPECT_DOUBLE_EQ(diag[0], -5);
    EXPECT_DOUBLE_EQ(norms[1], std::sqrt(3.0));
    int pivots[2] = {0, 1};
    EXPECT_EQ(lfx::qr_decompose_pivoted(3, 2, 0, 2, 0, pivots, 0.0, Y.data(), nullptr, diag.data(), norms.data()), -1);
}

}  // namespace
