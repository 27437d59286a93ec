// Axis scaling of printer plots: a table of ranges and cell counts, each
// checked for what every scale must be (a nice step, ends on multiples of
// it, whole cells per tick, the data covered to within half a cell), and
// the ranges that cannot be scaled.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plots/axis_scale.h"

namespace {

using lfx::pct_scale;

// A nice number: 1, 2, 2.5 or 5 times a power of ten (10 is 1 x 10).
bool nice(double step) {
    if (!(step > 0) || !std::isfinite(step)) return false;
    const double l = std::pow(10.0, std::floor(std::log10(step)));
    const double m = step / l;
    for (double t : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (std::fabs(m - t) <= 1e-9 * t) return true;
    return false;
}

bool multiple(double value, double step) {
    const double q = value / step;
    return std::fabs(q - std::round(q)) <= 1e-7;
}

TEST(AxisScale, EveryScaleIsNiceAndCoversItsData) {
    const struct {
        const char* what;
        double minimum, maximum;
        int32_t cells;
        int32_t flags;
        double covered_minimum, covered_maximum;  // what the axis must span
    } cases[] = {
        {"0 to 100 over 50 cells", 0, 100, 50, 0, 0, 100},
        {"0 to 100 over 50 cells, heuristics", 0, 100, 50, lfx::scale_flag::heuristics, 0, 100},
        {"a plot's vertical axis", 2.1, 24.0, 52, lfx::scale_flag::heuristics, 2.1, 24.0},
        {"a plot's horizontal axis", 1, 12, 90, lfx::scale_flag::heuristics, 1, 12},
        {"negative range", -73.5, -12.25, 40, lfx::scale_flag::heuristics, -73.5, -12.25},
        {"across zero", -0.34, 0.26, 52, lfx::scale_flag::heuristics, -0.34, 0.26},
        {"tiny magnitudes", 1.5e-12, 9.75e-12, 30, lfx::scale_flag::heuristics, 1.5e-12, 9.75e-12},
        {"huge magnitudes", -3e250, 7e251, 60, lfx::scale_flag::heuristics, -3e250, 7e251},
        {"near the double limit", -1e307, 1e307, 60, lfx::scale_flag::heuristics, -1e307, 1e307},
        {"min = max", 5, 5, 50, lfx::scale_flag::heuristics, 0, 10},
        {"all zero", 0, 0, 50, lfx::scale_flag::heuristics, -1, 1},
        {"1e10 to 1e10 + 1", 1e10, 1e10 + 1, 50, lfx::scale_flag::heuristics, 1e10, 1e10 + 1},
        {"swapped ends", 100, 0, 50, 0, 0, 100},
        {"range includes zero", 3, 8, 50, lfx::scale_flag::include_zero, 0, 8},
        {"few cells", 0, 1, 3, lfx::scale_flag::heuristics, 0, 1},
        {"many cells", 0, 1, 30000, lfx::scale_flag::heuristics, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pct_scale s{};
        s.minimum = c.minimum;
        s.maximum = c.maximum;
        s.cells = c.cells;
        s.flags = c.flags;
        const int32_t rc = lfx::axis_nice_interval(&s);
        EXPECT_TRUE(rc == 0 || rc == -1) << rc;
        ASSERT_TRUE(std::isfinite(s.minimum) && std::isfinite(s.maximum) && std::isfinite(s.value_per_cell));
        EXPECT_GE(s.tick_intervals, 1);
        EXPECT_GE(s.cells_per_tick, 1);
        EXPECT_EQ(s.cells, s.tick_intervals * s.cells_per_tick);
        EXPECT_LE(s.cells, c.cells);
        EXPECT_GT(s.value_per_cell, 0);
        EXPECT_NEAR(s.value_per_cell * s.cells, s.maximum - s.minimum, 1e-9 * (s.maximum - s.minimum));
        if (rc == 0) {
            EXPECT_TRUE(nice(s.tick_step)) << s.tick_step;
            EXPECT_TRUE(multiple(s.minimum, s.tick_step)) << s.minimum << " by " << s.tick_step;
            EXPECT_TRUE(multiple(s.maximum, s.tick_step)) << s.maximum << " by " << s.tick_step;
            EXPECT_NEAR(s.tick_step * s.tick_intervals, s.maximum - s.minimum, 1e-9 * (s.maximum - s.minimum));
        }
        // The data lie within half a cell of the axis ends.
        const double half = s.value_per_cell / 2 * (1 + 1e-9);
        EXPECT_LE(s.minimum, c.covered_minimum + half) << s.minimum;
        EXPECT_GE(s.maximum, c.covered_maximum - half) << s.maximum;
    }
}

TEST(AxisScale, ZeroToHundredOverFiftyCellsIsTensOfFiveCells) {
    pct_scale s{};
    s.minimum = 0;
    s.maximum = 100;
    s.cells = 50;
    ASSERT_EQ(lfx::axis_nice_interval(&s), 0);
    EXPECT_EQ(s.minimum, 0);
    EXPECT_EQ(s.maximum, 100);
    EXPECT_EQ(s.tick_step, 10);
    EXPECT_EQ(s.tick_intervals, 10);
    EXPECT_EQ(s.cells_per_tick, 5);
}

TEST(AxisScale, OneCellIsOneIntervalOverTheRange) {
    pct_scale s{};
    s.minimum = 2;
    s.maximum = 7;
    s.cells = 1;
    ASSERT_EQ(lfx::axis_nice_interval(&s), 0);
    EXPECT_EQ(s.tick_intervals, 1);
    EXPECT_EQ(s.tick_step, 5);
    EXPECT_EQ(s.cells, s.cells_per_tick);
}

// A range a double cannot hold, or a value that is not a number, leaves the
// record as it was and says so.
TEST(AxisScale, RangesThatCannotBeScaled) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double minimum, maximum;
    } cases[] = {{-1.7e308, 1.7e308}, {0, inf}, {-inf, 1}, {nan, 1}, {0, nan}};
    for (const auto& c : cases) {
        pct_scale s{};
        s.minimum = c.minimum;
        s.maximum = c.maximum;
        s.cells = 50;
        EXPECT_EQ(lfx::axis_nice_interval(&s), -2) << c.minimum << " " << c.maximum;
        EXPECT_EQ(s.cells, 50);
    }
}

// Counted adjustments (bit 0): every range still ends with a usable scale;
// one the search gives up on (1, not -1) keeps its initial ends, and a step
// from the finer table is a whole number plus 0, 1/4, 1/3, 1/2, 2/3 or 3/4,
// or a decimal rounding of the raw step, times a power of ten.
TEST(AxisScale, CountedAdjustmentsKeepUsableScales) {
    const struct {
        double minimum, maximum;
        int32_t cells;
    } cases[] = {{0, 100, 50}, {2.1, 24.0, 52}, {1, 12, 90}, {-73.5, -12.25, 40}, {-0.34, 0.26, 52},
                 {0, 1, 3}, {0, 7, 7}, {0, 13, 11}, {3.3, 3.7, 9}, {-1, 999, 17}};
    for (const auto& c : cases) {
        for (const int32_t extra : {0, lfx::scale_flag::heuristics}) {
            SCOPED_TRACE(std::to_string(c.minimum) + " " + std::to_string(c.maximum) + " " + std::to_string(c.cells) +
                         " " + std::to_string(extra));
            pct_scale s{};
            s.minimum = c.minimum;
            s.maximum = c.maximum;
            s.cells = c.cells;
            s.flags = lfx::scale_flag::counted | extra;
            const int32_t rc = lfx::axis_nice_interval(&s);
            ASSERT_TRUE(rc == 0 || rc == 1) << rc;
            EXPECT_EQ(s.cells, s.tick_intervals * s.cells_per_tick);
            EXPECT_LE(s.cells, c.cells);
            EXPECT_NEAR(s.value_per_cell * s.cells, s.maximum - s.minimum, 1e-9 * (s.maximum - s.minimum));
            if (rc == 1) {
                EXPECT_EQ(s.minimum, c.minimum);
                EXPECT_EQ(s.maximum, c.maximum);
                continue;
            }
            EXPECT_TRUE(multiple(s.minimum, s.tick_step)) << s.minimum << " by " << s.tick_step;
            const double l = std::pow(10.0, std::floor(std::log10(s.tick_step)));
            const double m = s.tick_step / l;
            bool finer = false;
            for (double fraction : {0.0, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75})
                finer = finer || std::fabs(m - std::floor(m) - fraction) <= 1e-9;
            for (double scale : {1.0, 10.0, 100.0}) finer = finer || std::fabs(m * scale - std::round(m * scale)) <= 1e-9;
            EXPECT_TRUE(finer) << s.tick_step;
            const double half = s.value_per_cell / 2 * (1 + 1e-9);
            EXPECT_LE(s.minimum, c.minimum + half);
            EXPECT_GE(s.maximum, c.maximum - half);
        }
    }
}

// Three fixed intervals for 0.3 .. 9.7: the list's mantissas give steps of
// 5 (0 .. 15, a third of the axis empty); counting the adjustments reaches
// the finer table, and a step of 3 (0 .. 9) covers the data.
TEST(AxisScale, CountingReachesTheFinerSteps) {
    for (const bool counted : {false, true}) {
        pct_scale s{};
        s.minimum = 0.3;
        s.maximum = 9.7;
        s.cells = 4;
        s.tick_intervals = 3;
        s.flags = counted ? lfx::scale_flag::counted : 0;
        ASSERT_EQ(lfx::axis_nice_interval(&s), 0);
        EXPECT_EQ(s.tick_intervals, 3);
        EXPECT_DOUBLE_EQ(s.tick_step, counted ? 3 : 5);
        EXPECT_DOUBLE_EQ(s.minimum, 0);
        EXPECT_DOUBLE_EQ(s.maximum, counted ? 9 : 15);
    }
}

// A preferred step (a negative tick_step) too small for the cells: the
// step found is a whole multiple of it (0.7 gives 2.1, not 2; 7 gives 35,
// not 50), the ends lie on multiples of the step and the data are covered;
// a preferred step large enough to cover the range alone is kept as it is.
TEST(AxisScale, PreferredStepIsKeptAsAMultiple) {
    const struct {
        double minimum, maximum;
        int32_t cells;
        double preferred;
    } cases[] = {{0, 100, 50, 1},     {0, 10, 40, 0.1},          {0, 1, 60, 0.01}, {-5, 17, 30, 0.5},
                 {2.1, 24.0, 52, 0.25}, {0.3, 9.7, 20, 0.2},     {-73.5, -12.25, 40, 0.7},
                 {1, 12, 90, 0.1},     {0, 1000, 30, 7},          {0, 100, 50, 25}};
    for (const auto& c : cases) {
        for (const int32_t flags : {0, lfx::scale_flag::heuristics}) {
            SCOPED_TRACE(std::to_string(c.minimum) + " .. " + std::to_string(c.maximum) + " over " +
                         std::to_string(c.cells) + " by " + std::to_string(c.preferred) + " flags " +
                         std::to_string(flags));
            pct_scale s{};
            s.minimum = c.minimum;
            s.maximum = c.maximum;
            s.cells = c.cells;
            s.tick_step = -c.preferred;
            s.flags = flags;
            ASSERT_EQ(lfx::axis_nice_interval(&s), 0);
            EXPECT_TRUE(multiple(s.tick_step, c.preferred)) << s.tick_step;
            EXPECT_TRUE(multiple(s.minimum, s.tick_step)) << s.minimum << " by " << s.tick_step;
            EXPECT_EQ(s.cells, s.tick_intervals * s.cells_per_tick);
            EXPECT_LE(s.cells, c.cells);
            EXPECT_NEAR(s.tick_step * s.tick_intervals, s.maximum - s.minimum, 1e-9 * (s.maximum - s.minimum));
            const double half = s.value_per_cell / 2 * (1 + 1e-9);
            EXPECT_LE(s.minimum, c.minimum + half);
            EXPECT_GE(s.maximum, c.maximum - half);
            if (c.preferred == 25) {
                EXPECT_EQ(s.tick_step, 25);
            }
        }
    }
}

}  // namespace

// Tick labels too wide for the ticks found: the request searched again.
// Expected values worked by hand from the rule (g = (w + cells per tick) /
// cells per tick; the first j of g .. g + 3 with step * j / 10^ceil(log10(g
// * step)) on a mantissa).
TEST(AxisScale, LabelRoomWidensOrDropsTheRequest) {
    const int32_t ends = lfx::scale_flag::fixed_minimum | lfx::scale_flag::fixed_maximum;
    struct room_case {
        const char* what;
        double request;
        double found_step;
        int32_t cells_per_tick;
        int32_t intervals;
        int32_t width;
        double new_request;
        bool ends_kept;
    };
    const room_case cases[] = {
        {"a fixed request not kept goes, with its ends", 2.5, 2, 4, 10, 5, 0, false},
        {"a preference not kept stays", -3, 2, 4, 10, 5, -3, true},
        {"no request stays none", 0, 2, 4, 10, 5, 0, true},
        {"2 kept, 8 cells of labels: 10", 2, 2, 3, 10, 5, 10, true},
        {"0.5 kept, 2 cells of labels: 1", 0.5, 0.5, 2, 10, 2, 1, true},
        {"two intervals would remain: dropped", 2, 2, 3, 4, 5, 0, false},
        {"no nice multiple of 3 within four: dropped", 3, 3, 1, 20, 1, 0, false},
    };
    for (const room_case& c : cases) {
        pct_scale found{};
        found.tick_step = c.found_step;
        found.cells_per_tick = c.cells_per_tick;
        found.tick_intervals = c.intervals;
        pct_scale next{};
        next.tick_step = c.request;
        next.flags = ends | lfx::scale_flag::heuristics;
        lfx::axis_label_room(found, c.width, &next);
        EXPECT_EQ(next.tick_step, c.new_request) << c.what;
        EXPECT_EQ((next.flags & ends) == ends, c.ends_kept) << c.what;
        EXPECT_NE(next.flags & lfx::scale_flag::heuristics, 0) << c.what;
        EXPECT_EQ(next.cells_per_tick, -(c.width + 2)) << c.what;
    }
}
