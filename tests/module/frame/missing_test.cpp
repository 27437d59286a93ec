/*
 * Pins the bit patterns of missing values, the scalar and array checks that detect them, and the
 * mapping from a value to its kind index and letter. The scalar and array checks disagree on
 * infinities, so neither can replace the other. The last test expects the overflow helper to
 * throw.
 */
#include "contract/missing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "frame/fault.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(Missing, PatternsAndTests) {
    EXPECT_EQ(std::bit_cast<uint64_t>(lfx::missing_dot()), 0xFFFFD10000000000ULL);
    EXPECT_EQ(std::bit_cast<uint64_t>(lfx::missing_blank()), 0xFFFFD20000000000ULL);
    EXPECT_EQ(std::bit_cast<uint64_t>(lfx::missing_biased()), 0xFFFFBD0000000000ULL);
    EXPECT_EQ(std::bit_cast<uint64_t>(lfx::missing_pos_infinity()), 0xFFFFB60000000000ULL);
    EXPECT_EQ(std::bit_cast<uint64_t>(lfx::missing_neg_infinity()), 0xFFFFB20000000000ULL);
    // The third byte is the complement of the letter's ASCII code: 'A' is 0x41, giving 0xBE, and
    // 'Z' is 0x5A, giving 0xA5.
    EXPECT_EQ(std::bit_cast<uint64_t>(lfx::missing_value('A')), 0xFFFFBE0000000000ULL);
    EXPECT_EQ(std::bit_cast<uint64_t>(lfx::missing_value('Z')), 0xFFFFA50000000000ULL);

    for (double x : {inf, -inf, std::nan(""), -std::nan(""), lfx::missing_dot(), lfx::missing_value('Q')})
        EXPECT_EQ(lfx::is_missing(x), 1) << x;
    for (double x : {0.0, -0.0, 1e308, -5e-324}) EXPECT_EQ(lfx::is_missing(x), 0) << x;

    const double infinities[] = {inf, -inf, inf};
    EXPECT_EQ(lfx::any_nan(infinities, 3), 0);
    // Unlike is_missing, the array scan does not count infinities.
    EXPECT_EQ(lfx::any_missing(infinities, 3), 0);  // -inf has high bits 0xFFF0
    const double with_nan[] = {1.0, std::nan("")};
    EXPECT_EQ(lfx::any_nan(with_nan, 2), 1);
    // The count bounds the scan: with 1 the NaN in second place is not seen, and zero or negative
    // counts find nothing.
    EXPECT_EQ(lfx::any_nan(with_nan, 1), 0);
    EXPECT_EQ(lfx::any_nan(with_nan, -1), 0);
    EXPECT_EQ(lfx::any_missing(with_nan, 0), 0);
    for (char c : std::string("._ABIMZ")) {
        const double v[] = {2.0, lfx::missing_value(c)};
        EXPECT_EQ(lfx::any_missing(v, 2), 1) << c;
    }
}

TEST(Missing, KindIndexAndIntegerHelpers) {
    EXPECT_EQ(lfx::missing_kind_index(lfx::missing_blank()), 1);
    EXPECT_EQ(lfx::missing_kind_index(lfx::missing_dot()), 2);
    EXPECT_EQ(lfx::missing_kind_index(lfx::missing_value('A')), 3);
    EXPECT_EQ(lfx::missing_kind_index(lfx::missing_value('Z')), 28);
    EXPECT_EQ(lfx::missing_kind_index(-12.5), 0);
    // Letters take indexes 3 to 28 in order, so the letter table must line up with them.
    for (char c = 'A'; c <= 'Z'; ++c)
        EXPECT_EQ(lfx::missing_kind_letters[lfx::missing_kind_index(lfx::missing_value(c))], c);
    EXPECT_EQ(lfx::max_int(3, 3), 3);
    EXPECT_EQ(lfx::min_int(3, 3), 3);
    EXPECT_EQ(lfx::max_int(-4, 2), 2);
    EXPECT_EQ(lfx::min_int(-4, 2), -4);
}

TEST(Missing, OverflowProductRaisesTheFault) {
    try {
        lfx::raise_overflow_fault(12);
        // Reached only if the call returns instead of throwing.
        FAIL() << "no fault";
    } catch (const lfx::floating_point_fault& f) {
        EXPECT_EQ(f.kind(), lfx::fault_kind::overflow);
    }
}

}  // namespace
