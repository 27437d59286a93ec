// The printer-plot page buffer and grid inside a host step: the cells of a
// page of four, a cell raised to the minimum size, and the grid's writes
// staying inside it (clamped points, the first symbol of a cell kept).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plots/axis_scale.h"

#include "frame/host_binding.h"
#include "frame/pools.h"
#include "plots/printer_plot.h"
#include "step_fixture.h"

namespace {

class PrinterPlot : public lfxtest::step_fixture {
protected:
    PrinterPlot() {
        session.options().pagesize = 60;
        session.options().linesize = 133;  // 132 columns for the plots
    }
};

TEST_F(PrinterPlot, FourCellsToAPage) {
    run([&] {
        const double half = 0.5;
        lfx::pct_pages* p = lfx::pct_create(nullptr, &half, 1, &half, 1, "");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->vertical.size, 60);
        EXPECT_EQ(p->horizontal.size, 132);
        struct cell {
            int line, column, lines, columns;
        };
        const cell expected[] = {{0, 0, 29, 64}, {0, 68, 29, 64}, {31, 0, 29, 64}, {31, 68, 29, 64}};
        const char* first_page = p->current_page;
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(p->vertical.cell_start, expected[k].line);
            EXPECT_EQ(p->horizontal.cell_start, expected[k].column);
            EXPECT_EQ(p->vertical.cell_extent, expected[k].lines);
            EXPECT_EQ(p->horizontal.cell_extent, expected[k].columns);
            EXPECT_EQ(p->current_page, first_page);
            ASSERT_EQ(lfx::pct_next_page(p), 0);
        }
        EXPECT_NE(p->current_page, first_page);  // the fifth cell begins a page
        EXPECT_EQ(p->vertical.cell_start, 0);
        lfx::pool_destroy(p->pool);
    });
}

TEST_F(PrinterPlot, ASmallCellIsRaisedToTheMinimum) {
    run([&] {
        const double tenth = 0.1, whole = 1;
        lfx::pct_pages* p = lfx::pct_create(nullptr, &tenth, 1, &whole, 1, "m");
        ASSERT_NE(p, nullptr);
        EXPECT_DOUBLE_EQ(lfx::pct_fraction(p, true), 1.0 / 6);  // nine lines of sixty: E = 0.15
        lfx::pool_destroy(p->pool);
    });
}

// Every point lands in the plot area: the upper end in the last cell,
// values beyond the ends in the edge cells, and no write leaves the grid's
// cell of the page.
TEST_F(PrinterPlot, PointsAreClampedIntoTheGrid) {
    run([&] {
        const double half = 0.5;
        lfx::pct_pages* p = lfx::pct_create(nullptr, &half, 1, &half, 1, "");
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(lfx::pct_next_page(p), 0);  // the top right cell
        lfx::pct_grid g{};
        g.pool = p->pool;
        g.pages = p;
        lfx::pct_scale x{}, y{};
        x.minimum = y.minimum = 0;
        x.maximum = y.maximum = 100;
        x.flags = y.flags = lfx::scale_flag::frame;
        const lfx::pct_axis_text xt{"x", 1, nullptr, 0, -1}, yt{"y", 1, nullptr, 0, -1};
        ASSERT_EQ(lfx::pct_draw_grid(&g, &xt, &x, &yt, &y), 0);
        const char* top = lfx::pct_plot_symbol(&g, 1e300, 1e300, 'A');
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(*top, 'A');
        const int64_t corner = int64_t{g.origin_line - (g.vertical_cells - 1)} * g.stride + g.origin_column +
                               g.horizontal_cells - 1;
        EXPECT_EQ(top - g.text, corner);
        EXPECT_EQ(lfx::pct_plot_symbol(&g, 1e301, 1e301, 'B'), top);  // the first symbol of a cell stays
        EXPECT_EQ(*top, 'A');
        const char* end = lfx::pct_plot_symbol(&g, x.maximum, y.maximum, 'E');  // the upper tick is inside
        ASSERT_NE(end, nullptr);
        EXPECT_GE((end - g.text) / g.stride, (top - g.text) / g.stride);
        EXPECT_LE((end - g.text) % g.stride, (top - g.text) % g.stride);
        const char* low = lfx::pct_plot_symbol(&g, -1e300, -1e300, 'C');
        ASSERT_NE(low, nullptr);
        EXPECT_EQ(*low, 'C');
        EXPECT_EQ(lfx::pct_plot_symbol(&g, std::numeric_limits<double>::quiet_NaN(), 1, 'D'), nullptr);
        EXPECT_EQ(lfx::pct_plot_symbol(&g, std::numeric_limits<double>::infinity(), 1, 'D'), nullptr);
        EXPECT_EQ(g.dropped_writes, 0);
        // Inside the top right cell of the first page.
        const int64_t at_top = top - p->first_page, at_low = low - p->first_page;
        const int stride = p->horizontal.extent;
        for (int64_t at : {at_top, at_low}) {
            EXPECT_GE(at % stride, 68);
            EXPECT_LT(at % stride, 132);
            EXPECT_LT(at / stride, 29);
        }
        // Nothing of the grid reaches the left cell or the lower row.
        for (int line = 0; line < 60; ++line)
            for (int column = 0; column < 132; ++column) {
                const char c = p->first_page[line * stride + column];
                if (c != ' ') {
                    EXPECT_GE(column, 68) << line << "," << column;
                    EXPECT_LT(line, 29) << line << "," << column;
                }
            }
        lfx::pool_destroy(p->pool);
    });
}

// A cell too small for a grid is refused, not overrun.
TEST_F(PrinterPlot, AGridThatDoesNotFitIsRefused) {
    run([&] {
        lfx::memory_pool* pool = lfx::pool_create(nullptr, 1024, 0x1000);
        lfx::pct_grid g{};
        g.pool = pool;
        g.total_lines = 4;  // one plot row
        g.width = 40;
        lfx::pct_scale x{}, y{};
        x.maximum = y.maximum = 1;
        EXPECT_EQ(lfx::pct_draw_grid(&g, nullptr, &x, nullptr, &y), -1);
        lfx::pool_destroy(pool);
    });
    EXPECT_NE(log().find("There is not enough memory for the plot."), std::string::npos) << log();
}

// Layout bits of an axis: a reversed vertical axis puts its maximum at the
// bottom (its lowest tick labelled with it); the first tick at most one cell
// from the axis start with bit 24, and with bit 16 for an axis from 0.
TEST_F(PrinterPlot, ReversedAxisAndTheFirstTick) {
    run([&] {
        lfx::memory_pool* pool = lfx::pool_create(nullptr, 1024, 0x1000);
        for (const int32_t x_bits : {0, lfx::scale_flag::first_tick_near_start, lfx::scale_flag::first_tick_at_zero}) {
            SCOPED_TRACE(x_bits);
            lfx::pct_grid g{};
            g.pool = pool;
            g.total_lines = 30;
            g.width = 70;
            lfx::pct_scale x{}, y{};
            x.minimum = 0, x.maximum = 7.3;
            y.minimum = 0, y.maximum = 10;
            x.flags = x_bits;
            y.flags = lfx::scale_flag::reversed;
            const lfx::pct_axis_text xt{"x", 1, nullptr, 0, -1}, yt{"y", 1, nullptr, 0, -1};
            ASSERT_EQ(lfx::pct_draw_grid(&g, &xt, &x, &yt, &y), 0);
            const char* high = lfx::pct_plot_symbol(&g, 0, 10, 'H');
            const char* low = lfx::pct_plot_symbol(&g, 0, 0, 'L');
            ASSERT_NE(high, nullptr);
            ASSERT_NE(low, nullptr);
            EXPECT_GT((high - g.text) / g.stride, (low - g.text) / g.stride);  // 10 below 0
            // The label on the lowest tick line reads 10.
            std::string lowest;
            for (int32_t line = 0; line <= g.origin_line; ++line) {
                const std::string text(g.text + int64_t{line} * g.stride, static_cast<size_t>(g.origin_column));
                if (text.find_first_of("0123456789") != std::string::npos) lowest = text;
            }
            EXPECT_NE(lowest.find("10"), std::string::npos) << lowest;
            // The x axis: its first tick's offset from the axis start.
            const double offset = (x.minimum - g.x_origin) / g.x_per_cell;
            if (x_bits != 0) EXPECT_LE(offset, 1 + 1e-9);
            else EXPECT_GT(offset, 1);
        }
        lfx::pool_destroy(pool);
    });
}

// Bit 22: no lines are kept for the caption below the axis; it stands at
// the left end of the tick-label line, and the plot rows take the lines.
TEST_F(PrinterPlot, CaptionBesideTheTickLabels) {
    run([&] {
        lfx::memory_pool* pool = lfx::pool_create(nullptr, 1024, 0x1000);
        for (const bool beside : {false, true}) {
            SCOPED_TRACE(beside);
            lfx::pct_grid g{};
            g.pool = pool;
            g.total_lines = 20;
            g.width = 60;
            lfx::pct_scale x{}, y{};
            x.minimum = y.minimum = 0;
            x.maximum = y.maximum = 10;
            y.flags = beside ? lfx::scale_flag::caption_beside : 0;
            const lfx::pct_axis_text xt{"xcap", 4, nullptr, 0, -1}, yt{"y", 1, nullptr, 0, -1};
            ASSERT_EQ(lfx::pct_draw_grid(&g, &xt, &x, &yt, &y), 0);
            const int32_t axis_line = g.origin_line + 1;
            EXPECT_EQ(g.total_lines - axis_line, beside ? 2 : 4);  // the axis, its labels (a blank, the caption)
            int32_t caption_line = -1;
            size_t caption_column = 0;
            for (int32_t line = 0; line < g.total_lines; ++line) {
                const std::string text(g.text + int64_t{line} * g.stride, static_cast<size_t>(g.width));
                if (text.find("xcap") != std::string::npos) caption_line = line, caption_column = text.find("xcap");
            }
            EXPECT_EQ(caption_line, beside ? axis_line + 1 : axis_line + 3);
            if (beside) {
                EXPECT_LT(caption_column, static_cast<size_t>(g.origin_column));
            }
        }
        lfx::pool_destroy(pool);
    });
}

// Bit 25 (compact): an axis longer than its tick span gives up the cells
// beyond the span and 4 more, the columns half before the axis; the ends
// of the data still land in the plot area.  Bit 18 on the y axis: three
// lines above the plot rows and 15 columns before the axis.
TEST_F(PrinterPlot, CompactAxesAndTheWideLabelMargin) {
    run([&] {
        lfx::memory_pool* pool = lfx::pool_create(nullptr, 1024, 0x1000);
        struct drawn {
            int32_t lines, vcells, hcells, origin_column, y_cells, x_cells;
            std::string text;
        };
        auto draw = [&](int32_t x_bits, int32_t y_bits) {
            lfx::pct_grid g{};
            g.pool = pool;
            g.total_lines = 40;
            g.width = 100;
            lfx::pct_scale x{}, y{};
            x.minimum = y.minimum = 0;
            x.maximum = 10;
            y.maximum = 10;
            x.flags = x_bits;
            y.flags = y_bits;
            const lfx::pct_axis_text xt{"x", 1, nullptr, 0, -1}, yt{"y", 1, nullptr, 0, -1};
            EXPECT_EQ(lfx::pct_draw_grid(&g, &xt, &x, &yt, &y), 0);
            for (const double v : {0.0, 10.0}) {
                const char* cell = lfx::pct_plot_symbol(&g, v, v, 'o');
                EXPECT_NE(cell, nullptr);
                if (cell == nullptr) continue;
                const int64_t line = (cell - g.text) / g.stride, column = (cell - g.text) % g.stride;
                EXPECT_GE(line, g.origin_line - g.vertical_cells + 1);
                EXPECT_LE(line, g.origin_line);
                EXPECT_GE(column, g.origin_column);
                EXPECT_LT(column, g.origin_column + g.horizontal_cells);
            }
            return drawn{g.total_lines, g.vertical_cells, g.horizontal_cells, g.origin_column, y.cells, x.cells,
                         std::string(g.text, static_cast<size_t>(g.total_lines) * g.stride)};
        };
        const drawn plain = draw(0, 0);
        const drawn compact = draw(lfx::scale_flag::compact, lfx::scale_flag::compact);
        ASSERT_GT(plain.vcells, plain.y_cells + 4);  // room to give up
        ASSERT_GT(plain.hcells, plain.x_cells + 5);
        EXPECT_EQ(compact.vcells, compact.y_cells + 4);
        EXPECT_EQ(compact.hcells, compact.x_cells + 5);
        EXPECT_EQ(compact.lines, plain.lines - (plain.vcells - compact.vcells));
        const int32_t surplus = plain.hcells - 1 - plain.x_cells - 4;
        EXPECT_EQ(compact.origin_column, plain.origin_column + surplus / 2);

        const drawn wide = draw(0, lfx::scale_flag::wide_labels);
        EXPECT_EQ(wide.origin_column, 16);
        const int32_t axis_column = wide.origin_column - 1;
        EXPECT_EQ(wide.text[2 * 100 + axis_column], ' ');
        EXPECT_NE(wide.text[3 * 100 + axis_column], ' ');
        EXPECT_EQ(wide.vcells, plain.vcells - 2);
        lfx::pool_destroy(pool);
    });
}

}  // namespace
