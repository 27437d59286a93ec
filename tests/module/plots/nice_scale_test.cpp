// nice_scale: tidy tick ranges and increments from the default mantissas
// 1, 2, 2.5, 5, 10 (boundaries at their geometric means).  Expected values
// follow by hand from the rule: step s = range / intervals, p the power of
// ten below s, the first mantissa whose boundary exceeds s / p.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plots/graph_context.h"

namespace {

constexpr double mantissas[5] = {1.0, 2.0, 2.5, 5.0, 10.0};

struct scale_case {
    const char* what;
    double min, max;
    int intervals;
    int expected;  // intervals returned
    double first, last, increment;
};

TEST(nice_scale, TableOfRanges) {
    const scale_case cases[] = {
        {"0..97, 8 wanted", 0, 97, 8, 10, 0, 100, 10},
        {"single value 3", 3, 3, 6, 6, 0, 6, 1},
        {"single value 0", 0, 0, 6, 8, -1, 1, 0.25},
        {"single value -4", -4, -4, 6, 8, -8, 0, 1},
        {"0.0013..0.0087", 0.0013, 0.0087, 6, 8, 0.001, 0.009, 0.001},
        {"reversed order", 97, 0, 8, 10, 0, 100, 10},
        {"negative range", -57, -3, 6, 6, -60, 0, 10},
        {"huge range", -3e200, 4e200, 8, 7, -3e200, 4e200, 1e200},
        {"far from zero", 1e10, 1e10 + 1, 8, 10, 1e10, 1e10 + 1, 0.1},
        {"step on 2.5", 0, 20, 8, 8, 0, 20, 2.5},
        {"step on 5", 0, 30, 8, 6, 0, 30, 5},
    };
    for (const scale_case& c : cases) {
        lfx::tick_result r{};
        const int32_t n = lfx::nice_scale(c.min, c.max, c.intervals, 5, mantissas, &r);
        EXPECT_EQ(n, c.expected) << c.what;
        const double tol = 1e-9 * std::fmax(std::fabs(c.first), std::fabs(c.last)) + 1e-15;
        EXPECT_NEAR(r.first, c.first, tol) << c.what;
        EXPECT_NEAR(r.last, c.last, tol) << c.what;
        EXPECT_NEAR(r.increment, c.increment, 1e-9 * c.increment) << c.what;
    }
}

TEST(nice_scale, RefusesWhatCannotBeScaled) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const double refused[][2] = {{nan, 1}, {0, nan}, {-inf, 1}, {0, inf}, {-1.7e308, 1.7e308}};
    for (const auto& v : refused) {
        lfx::tick_result r{};
        EXPECT_EQ(lfx::nice_scale(v[0], v[1], 8, 5, mantissas, &r), -5) << v[0] << " " << v[1];
    }
    lfx::tick_result r{};
    EXPECT_EQ(lfx::nice_scale(0, 1, 0, 5, mantissas, &r), -5);  // no intervals wanted
}

TEST(graph_text_extent, AnglesPickCorners) {
    // A box 10 wide and 2 high, corners 0 bottom left, 1 bottom right, 2
    // top right, 3 top left.
    const float box[8] = {0, 0, 10, 0, 10, 2, 0, 2};
    double w = 0, h = 0;
    lfx::graph_text_extent(box, 0, &w, &h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 2);
    lfx::graph_text_extent(box, 400, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

}  // namespace
