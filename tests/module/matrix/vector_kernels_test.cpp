/*
 * Checks the kernels that work on plain arrays of doubles and on symmetric matrices stored as a
 * packed lower triangle: indexing and sizes, dot products, scaled additions, maxima, norms, sums
 * and the rank-one update. The tests stand alone and mostly use short literal arrays whose answers
 * can be worked by hand, compared exactly except in the norm test. Overflow and invalid operations
 * are expected either as a thrown fault or as plain IEEE values, depending on the kernel and the
 * length. The last test changes the selected instruction set and puts it back, so tests that run
 * after it are unaffected.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "frame/fault.h"
#include "contract/missing.h"
#include "matrix/packed.h"

namespace {

using lfx::fault_kind;

TEST(PackedIndex, EitherOrderAndDiagonal) {
    // With the larger index as i, the position is i(i+1)/2 + j: (3,1) and (1,3) both give 6 + 1 =
    // 7, and (4,4) gives 10 + 4 = 14.
    struct {
        int64_t i, j, want;
    } cases[] = {{3, 1, 7}, {1, 3, 7}, {0, 0, 0}, {4, 4, 14}, {2, 0, 3}};
    for (const auto& c : cases) EXPECT_EQ(lfx::packed_index(c.i, c.j), c.want) << c.i << "," << c.j;
    // Orders beyond 46341 do not wrap.
    EXPECT_EQ(lfx::packed_index(100000, 99999), int64_t{100000} * 100001 / 2 + 99999);
    // The index itself exceeds 32 bits here, while the undivided product, about 9.0e18, still fits
    // in a signed 64-bit integer.
    EXPECT_EQ(lfx::packed_index(3000000000LL, 0), 3000000000LL * 3000000001LL / 2);
}

TEST(PackedIndex, SizesRefuseOrdersThatCannotBeAddressed) {
    EXPECT_EQ(lfx::packed_bytes(0), 0);
    // Order 3 stores 6 elements of 8 bytes.
    EXPECT_EQ(lfx::packed_bytes(3), 48);
    EXPECT_GT(lfx::packed_bytes(lfx::packed_order_limit), 0);
    // The limit is itself accepted; one more is refused with -1, which stays distinct from the 0
    // bytes of an empty matrix.
    EXPECT_EQ(lfx::packed_bytes(lfx::packed_order_limit + 1), -1);
    EXPECT_EQ(lfx::packed_bytes(-1), -1);
}

TEST(DotProduct, ShortAndLongVectors) {
    const double x[] = {1, 2, 3, 4}, y[] = {5, 6, 7, 8};
    EXPECT_EQ(lfx::dot_product(x, y, 0), 0);
    // A negative count acts as an empty vector.
    EXPECT_EQ(lfx::dot_product(x, y, -3), 0);
    EXPECT_EQ(lfx::dot_product(x, y, 1), 5);
    EXPECT_EQ(lfx::dot_product(x, y, 2), 17);
    EXPECT_EQ(lfx::dot_product(x, y, 4), 70);
    EXPECT_EQ(lfx::dot_product_blas(x, y, 1), 5);
    EXPECT_EQ(lfx::dot_product_blas(x, y, 0), 0);
}

// Faults inside a kernel surface as the module's fault, overflow first, and
// the caller's control state comes back unchanged.
TEST(BlasWrappers, FaultsInPriorityOrderAndControlStateRestored) {
    // The low six bits of the control register are sticky exception flags, which arithmetic may
    // set; masking them leaves the exception masks, rounding mode and flush modes to compare.
    const unsigned before = _mm_getcsr() & ~0x3Fu;
    const double big = 1e200, inf = std::numeric_limits<double>::infinity();
    struct {
        std::vector<double> x, y;
        fault_kind want;
    } cases[] = {
        // 1e200*1e200 overflows; inf*0 is invalid as well: overflow wins.
        {{big, inf, 1}, {big, 0, 1}, fault_kind::overflow},
        {{inf, 1, 1}, {0, 1, 1}, fault_kind::invalid_operation},
        {{inf, -inf, 0}, {1, 1, 0}, fault_kind::invalid_operation},
    };
    for (const auto& c : cases) {
        try {
            lfx::dot_product_blas(c.x.data(), c.y.data(), 3);
            ADD_FAILURE() << "no fault";
        } catch (const lfx::floating_point_fault& f) {
            EXPECT_EQ(f.kind(), c.want);
        }
        // Runs after the catch, so it checks the state left behind when the kernel exits by
        // throwing.
        EXPECT_EQ(_mm_getcsr() & ~0x3Fu, before);
    }
    // axpy through the kernel: overflow.
    std::vector<double> y = {1e308, 1e308, 1e308};
    const std::vector<double> x = {1e308, 1e308, 1e308};
    // 10 * 1e308 is beyond the largest double, about 1.8e308.
    EXPECT_THROW(lfx::axpy(y.data(), x.data(), 3, 10.0), lfx::floating_point_fault);
    // Short vectors stay inline and never fault: IEEE results.
    const double a[] = {1e200, 1}, b[] = {1e200, 1};
    EXPECT_EQ(lfx::dot_product(a, b, 2), std::numeric_limits<double>::infinity());
}

TEST(Axpy, InPlaceCopyAndNaNCoefficient) {
    // z starts at -1 so that a zero coefficient must still copy y into it rather than return
    // early.
    std::vector<double> y = {1, 2, 3, 4}, x = {1, 1, 1, 1}, z(4, -1);
    lfx::axpy_to(y.data(), y.data(), x.data(), 4, 0.0);
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3, 4}));
    lfx::axpy_to(z.data(), y.data(), x.data(), 4, 0.0);
    EXPECT_EQ(z, y);
    std::vector<double> long_y(20, 7), long_z(20, 0), long_x(20, 1);
    lfx::axpy_to(long_z.data(), long_y.data(), long_x.data(), 20, 0.0);
    EXPECT_EQ(long_z, long_y);
    // A NaN coefficient must not take the zero-coefficient path, which would leave a plain copy of
    // y.
    lfx::axpy_to(z.data(), y.data(), x.data(), 4, std::nan(""));
    for (double v : z) EXPECT_TRUE(std::isnan(v));
    lfx::axpy_to(y.data(), y.data(), x.data(), 4, 2.0);
    EXPECT_EQ(y, (std::vector<double>{3, 4, 5, 6}));
    // The count of 2 limits the change to the first two elements; 5 and 6 stay.
    lfx::axpy(y.data(), x.data(), 2, -1.0);
    EXPECT_EQ(y, (std::vector<double>{2, 3, 5, 6}));
}

TEST(Maxima, ElementStridedAndPackedRowColumn) {
    const double x[] = {1, -9, 3, -4, 8, 2};
    EXPECT_EQ(lfx::max_abs_element(x, 0), 0);
    EXPECT_EQ(lfx::max_abs_element(x, 6), 9);
    // The stride comes before the count: one element at stride 3 gives |x[0]| = 1, whereas three
    // at stride 1 would give 9.
    EXPECT_EQ(lfx::max_abs_strided(x, 3, 1), 1);
    EXPECT_EQ(lfx::max_abs_strided(x, 3, 2), 4);  // |x[0]| and |x[3]| only
    // Packed order 4: row 1 is (a10, a11), column 1 below: a21, a31.
    const double S[] = {1, 2, 3, 4, -50, 6, 7, 8, 9, 10};
    // The pointer is to the row's first packed element. Row 1 holds 2 and 3, and the column below
    // its diagonal adds S[4] = -50 and S[7] = 8.
    EXPECT_EQ(lfx::packed_row_max_abs(S + 1, 1, 4), 50);
    EXPECT_EQ(lfx::packed_row_max_abs(S + 6, 3, 4), 10);
}

TEST(ScaledNorm, ZeroPythagorasAndNoOverflow) {
    const double zero[] = {0, 0, 0}, three_four[] = {3, 4}, huge[] = {1e300, 1e300};
    EXPECT_EQ(lfx::scaled_norm2(3, 1, zero), 0);
    EXPECT_DOUBLE_EQ(lfx::scaled_norm2(2, 1, three_four), 5);
    // Squaring 1e300 directly would overflow; dividing the result by 1e300 makes the tolerance
    // relative.
    EXPECT_NEAR(lfx::scaled_norm2(2, 1, huge) / 1e300, std::sqrt(2.0), 1e-15);
    const double tiny[] = {3e-300, 4e-300};
    // The squares of these values would underflow to zero, so a naive sum would give a norm of 0.
    EXPECT_NEAR(lfx::scaled_norm2(2, 1, tiny) / 5e-300, 1, 1e-15);
    const double strided[] = {3, 99, 4, 99};
    EXPECT_DOUBLE_EQ(lfx::scaled_norm2(2, 2, strided), 5);
}

TEST(Sums, VectorSumScaleAndPackedRowDot) {
    std::vector<double> x = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(lfx::vector_sum(x.data(), 7), 28);
    EXPECT_EQ(lfx::vector_sum(x.data(), 0), 0);
    lfx::vector_scale(x.data(), x.data(), 3, 2.0);
    EXPECT_EQ(x[2], 6);
    // S = [[1,2,4],[2,3,5],[4,5,6]]
    const double S[] = {1, 2, 3, 4, 5, 6};
    const double v[] = {1, 10, 100};
    // Past the diagonal the row continues down the column: row 0 reads S[0], S[1] and S[3], that
    // is 1, 2 and 4.
    EXPECT_EQ(lfx::packed_row_dot(S, 0, v, 3), 1 + 20 + 400);
    EXPECT_EQ(lfx::packed_row_dot(S + 1, 1, v, 3), 2 + 30 + 500);
    EXPECT_EQ(lfx::packed_row_dot(S + 3, 2, v, 3), 4 + 50 + 600);
    EXPECT_EQ(lfx::packed_row_dot(S + 1, 1, v, 1), 2);  // only x[0] used
}

TEST(RankOneUpdate, RefusalsAndExample) {
    const double x[] = {1, 0, 2};
    const std::vector<double> S0 = {10, 20, 30, 40, 50, 60};
    struct {
        std::vector<double> x;
        double w;
    } refused[] = {{{1, 0, 2}, 0.0}, {{1, 0, 2}, lfx::missing_dot()}, {{1, lfx::missing_value('A'), 2}, 1.0}};
    for (const auto& c : refused) {
        std::vector<double> S = S0;
        EXPECT_EQ(lfx::packed_rank1_update(c.x.data(), 3, c.w, S.data()), 0);
        EXPECT_EQ(S, S0);
    }
    std::vector<double> S = S0;
    EXPECT_EQ(lfx::packed_rank1_update(x, 3, 1.0, S.data()), 1);
    // Each element gains w * x[i] * x[j]: with x = (1, 0, 2) only a00 (+1), a20 (+2) and a22 (+4)
    // change.
    EXPECT_EQ(S, (std::vector<double>{11, 20, 30, 42, 50, 64}));
}

TEST(RankOneUpdate, OverflowRaisesTheFault) {
    const double x[] = {1e200, 1, 1};
    std::vector<double> S(6, 0);
    EXPECT_THROW(lfx::packed_rank1_update(x, 3, 1e200, S.data()), lfx::floating_point_fault);
}

// The two instruction-set builds of the hot kernels give the same bits.
TEST(InstructionSets, BuildsAgree) {
    if (!lfx::detail::cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937_64 rng(7);
    std::normal_distribution<double> g;
    // 37 is odd, so both two-wide and four-wide vectors leave one element over.
    const int n = 37;
    std::vector<double> x(n);
    for (double& v : x) v = g(rng);
    x[5] = 0;
    std::vector<double> base(lfx::packed_size(n));
    for (double& v : base) v = g(rng);
    // ra has three elements more than the updates are told about, so a write past n by just one
    // build would show in the comparison.
    std::vector<double> a = base, b = base, ra(n + 3), rb;
    for (double& v : ra) v = g(rng);
    rb = ra;
    const auto previous = lfx::detail::select_isa(lfx::detail::isa::avx2);
    lfx::packed_rank1_update(x.data(), n, 0.75, a.data());
    lfx::detail::row_update(ra.data(), x.data(), 1.25, n);
    lfx::detail::select_isa(lfx::detail::isa::sse2);
    lfx::packed_rank1_update(x.data(), n, 0.75, b.data());
    lfx::detail::row_update(rb.data(), x.data(), 1.25, n);
    // Restored before the comparisons, so the earlier selection is back whatever they find.
    lfx::detail::select_isa(previous);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ra, rb);
}

}  // namespace
