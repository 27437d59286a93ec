// The double-double sweep: the same operator as the double one (values,
// signs and status through sweeps and unsweeps in any order), and the
// digits it keeps where raw sums cancel (checked against exact integer
// arithmetic).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/sweep_pivot.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"
#include "matrix/precise_sweep.h"

namespace {

using lfx::packed_index;
using lfx::packed_size;

TEST(PreciseSweep, SameOperatorAsTheDoubleSweep) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> g(0.0, 1.0);
    const int n = 7;
    // X'X of 40 rows of 7 columns: well conditioned, so both sweeps agree
    // to the doubles' own rounding.
    std::vector<double> S(static_cast<size_t>(packed_size(n)), 0.0);
    for (int r = 0; r < 40; ++r) {
        double x[n];
        for (double& v : x) v = g(rng);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) S[static_cast<size_t>(packed_index(i, j))] += x[i] * x[j];
    }
    std::vector<lfx::dd::value> T(S.size());
    for (size_t e = 0; e < S.size(); ++e) T[e] = lfx::dd::value{S[e], 0};
    std::string status(n, '0'), precise_status(n, '0');
    std::vector<double> u(n);
    std::vector<lfx::dd::value> pu(n);
    for (int k : {2, 0, 5, 2, 3, 6, 0, 4, 1, 5}) {
        lfx::common::sweep_pivot(S.data(), k, n, status.data(), u.data(), 0);
        lfx::sweep_pivot_precise(T.data(), k, n, precise_status.data(), pu.data());
        ASSERT_EQ(precise_status, status) << "after pivot " << k;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) {
                const double a = S[static_cast<size_t>(packed_index(i, j))];
                const double b = T[static_cast<size_t>(packed_index(i, j))].hi;
                EXPECT_NEAR(b, a, 1e-12 * (1 + std::fabs(a))) << "(" << i << ", " << j << ") after pivot " << k;
            }
    }
}

// The sweep this processor runs (with vector instructions where it has
// them) gives the plain sweep's bits: order 61 (rows of every length
// modulo the vectors' widths), the pivots taken, some swept twice, in a
// shuffled order, on sums whose low parts are not 0.
TEST(PreciseSweep, SameBitsWithVectorInstructions) {
    std::mt19937_64 rng(9);
    std::normal_distribution<double> g(0.0, 1.0);
    const int n = 61;
    std::vector<lfx::dd::value> A(static_cast<size_t>(packed_size(n)));
    for (int r = 0; r < 90; ++r) {
        double x[n];
        for (double& v : x) v = 1e3 + g(rng);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) A[static_cast<size_t>(packed_index(i, j))] =
                A[static_cast<size_t>(packed_index(i, j))] + lfx::dd::two_prod(x[i], x[j]);
    }
    std::vector<int64_t> order;
    for (int k = 0; k < n; ++k) order.push_back(k);
    std::shuffle(order.begin(), order.end(), rng);
    for (int k = 0; k < 10; ++k) order.push_back(order[static_cast<size_t>(k) * 3]);
    std::vector<lfx::dd::value> B = A, u(n), v(n);
    std::string sa(n, '0'), sb(n, '0');
    for (int64_t k : order) {
        lfx::sweep_pivot_precise(A.data(), k, n, sa.data(), u.data());
        lfx::detail::sweep_pivot_precise_plain(B.data(), k, n, sb.data(), v.data());
    }
    EXPECT_EQ(sa, sb);
    for (size_t e = 0; e < A.size(); ++e) {
        ASSERT_EQ(A[e].hi, B[e].hi) << e;
        ASSERT_EQ(A[e].lo, B[e].lo) << e;
    }
}

TEST(PreciseSweep, KeepsTheResidualThatRawSumsCancel) {
    // y = 3 x + d on x = 1e8 + i: the residual sum of squares of y on x
    // without an intercept is about 1e-16 of y'y.  Exact in 128-bit
    // integers: SSE = (y'y x'x - (x'y)^2) / x'x.
    const int64_t d[] = {1, -2, 0, 3, -1, 2};
    __int128 xx = 0, xy = 0, yy = 0;
    for (int i = 0; i < 6; ++i) {
        const __int128 x = 100000000 + i;
        const __int128 y = 3 * x + d[i];
        xx += x * x;
        xy += x * y;
        yy += y * y;
    }
    const __int128 numerator = yy * xx - xy * xy;
    const double exact = static_cast<double>(numerator) / static_cast<double>(xx);
    // The sums are exact in double-double (below 2^106).
    auto split = [](__int128 v) {
        const double hi = static_cast<double>(v);
        return lfx::dd::value{hi, static_cast<double>(v - static_cast<__int128>(hi))};
    };
    std::vector<lfx::dd::value> T = {split(xx), split(xy), split(yy)};
    std::string status = "00";
    std::vector<lfx::dd::value> u(2);
    lfx::sweep_pivot_precise(T.data(), 0, 2, status.data(), u.data());
    EXPECT_NEAR(T[2].hi, exact, 1e-12 * exact);
    // Swept back, the raw sums return to the last of their bits.
    lfx::sweep_pivot_precise(T.data(), 0, 2, status.data(), u.data());
    EXPECT_EQ(status, "00");
    const __int128 back = static_cast<__int128>(T[2].hi) + static_cast<__int128>(T[2].lo);
    EXPECT_LE(back > yy ? back - yy : yy - back, 1);
}

}  // namespace
