/*
 * Checks the rules for a single record and the finiteness test of a summed matrix directly,
 * without running a program. Each table entry becomes a two-element row, an intercept of 1 and one
 * value, with pointers to its weight and frequency, and the class returned is compared field by
 * field. The matrix test puts a bad element into an otherwise finite packed triangle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "crossproducts/crossproducts.h"
#include "contract/missing.h"
#include "matrix/packed.h"

namespace {

using lfx::classify_record;

constexpr double dot = lfx::missing_dot();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Compared with ==, so it has to be an ordinary number that no case uses as data; NaN would never
// match itself.
constexpr double none = -12345;  // no WEIGHT / FREQ statement

struct rule_case {
    const char* what;
    double weight, freq, x1;
    bool missing;
    double used_weight, frequency_read;
    double frequency = 1;  // what a used record adds to the frequencies used
};

// How one record counts under every combination the rules distinguish.
TEST(RecordRules, TableOfCases) {
    // The frequency is cut to a whole number before it multiplies the weight: 2.9 becomes 2 and
    // 1.5 * 2 gives 3, while 0.5 becomes 0 and leaves the record unused.
    const rule_case cases[] = {
        {"no weight, no freq", none, none, 2, false, 1, 0},
        {"negative weight, freq 2: read, not used", -3, 2, 2, false, 0, 2},
        {"freq 2.9, weight 1.5: used weight 3", 1.5, 2.9, 2, false, 3, 2, 2},
        {"weight 0.5, freq 2: used weight 1, frequency 2", 0.5, 2, 2, false, 1, 2, 2},
        {"weight 0.25, freq 4.5: used weight 1, frequency 4", 0.25, 4.5, 2, false, 1, 4, 4},
        {"freq 0.5: neither used nor missing", 1, 0.5, 2, false, 0, 0},
        {"missing weight, freq 4: missing, freq read 4", dot, 4, 2, true, 0, 4},
        {"missing value with weight 0: missing", 0, none, dot, true, 0, 0},
        {"weight 0: read, not used", 0, none, 2, false, 0, 0},
        {"missing freq: missing, nothing read", 1, dot, 2, true, 0, 0},
        {"infinite weight is missing", inf, none, 2, true, 0, 0},
        {"NaN freq is missing", 1, nan, 2, true, 0, 0},
        {"infinite value is missing", 1, none, -inf, true, 0, 0},
        {"special missing .A is missing", 1, none, lfx::missing_value('A'), true, 0, 0},
        {"negative freq counts 0", 1, -2, 2, false, 0, 0},
    };
    for (const rule_case& c : cases) {
        const double x[2] = {1.0, c.x1};
        // A null pointer stands for an absent statement, which differs from a missing value:
        // absent gives weight 1, missing makes the record missing.
        const double* w = c.weight == none ? nullptr : &c.weight;
        const double* f = c.freq == none ? nullptr : &c.freq;
        const lfx::record_class r = classify_record(w, f, x, 2);
        EXPECT_EQ(r.missing, c.missing) << c.what;
        EXPECT_EQ(r.used_weight, c.used_weight) << c.what;
        EXPECT_EQ(r.frequency_read, c.frequency_read) << c.what;
        // The frequency is compared for used records only; the other entries just carry the
        // default of 1.
        if (r.used_weight > 0) {
            EXPECT_EQ(r.frequency, c.frequency) << c.what;
        }
    }
}

TEST(RecordRules, OverflowingMatrixIsDetected) {
    std::vector<double> s(lfx::packed_size(3), 1.0);
    EXPECT_TRUE(lfx::sscp_is_finite(s.data(), 3));
    // Of the six packed elements, index 4 is off the diagonal, so a check of the diagonal alone
    // would not pass.
    s[4] = inf;
    EXPECT_FALSE(lfx::sscp_is_finite(s.data(), 3));
    s[4] = nan;
    EXPECT_FALSE(lfx::sscp_is_finite(s.data(), 3));
}

}  // namespace
