// Axis scaling of printer plots: for a data range and a whole number of
// character cells, a tick step that is a nice number (a mantissa of a short
// list times a power of ten), the number of tick intervals, the cells
// between ticks and axis ends on multiples of the step, so that the tick
// marks fall on cells and the data range is covered.
#pragma once

#include <cstdint>

namespace lfx {

// The scaling request and result of one axis.
struct pct_scale {
    double minimum;
    double maximum;
    int32_t cells;           // cell steps spanned (axis cells - 1); negative: a bound, the count derived
    int32_t cells_per_tick;  // 0 free; negative: a lower bound
    int32_t tick_intervals;  // 0 free
    double tick_step;        // 0 free, positive a fixed request, negative a preferred step
    int32_t flags;           // scale_flag:: bits
    double value_per_cell;   // result
    const double* mantissas;  // null: 1, 2, 2.5, 5, 10
    int32_t mantissa_count;
};

namespace scale_flag {
inline constexpr int32_t counted = 1 << 0;          // count the adjustments: finer steps from the fifth
inline constexpr int32_t whole_step = 1 << 1;       // the step is a whole number
inline constexpr int32_t fixed_minimum = 1 << 2;    // the minimum end stays
inline constexpr int32_t fixed_maximum = 1 << 3;    // the maximum end stays
inline constexpr int32_t fit_intervals = 1 << 4;    // fixed intervals may move the ends to fit
inline constexpr int32_t include_zero = 1 << 5;     // the range includes zero
inline constexpr int32_t heuristics = 1 << 6;       // 13 passes and the cells-per-tick heuristics
inline constexpr int32_t wide_ticks = 1 << 7;       // up to 10 cells per tick under a bound
inline constexpr int32_t prefer_bounded = 1 << 8;   // prefer the bounded cells-per-tick count
// Layout bits read by the grid (plots/printer_plot.h).
inline constexpr int32_t first_tick_at_zero = 1 << 16;  // an origin at 0: the first tick near the axis start
inline constexpr int32_t wide_labels = 1 << 18;         // vertical axis: 3 lines above, 15 columns left of it
inline constexpr int32_t reversed = 1 << 20;            // the axis runs from its maximum
inline constexpr int32_t frame = 1 << 21;               // a frame around the plot
inline constexpr int32_t caption_beside = 1 << 22;      // no caption lines below: the x caption beside its tick labels
inline constexpr int32_t first_tick_near_start = 1 << 24;  // the first tick at most one cell in
inline constexpr int32_t compact = 1 << 25;                // the axis cut to its tick span plus 4 cells
}  // namespace scale_flag

// The search.  0 converged; -1 not converged (1 with scale_flag::counted,
// the initial ends then kept); in every case the record
// holds a usable scale (minimum, maximum, cells = tick_intervals *
// cells_per_tick, tick_step, value_per_cell = (maximum - minimum) / cells),
// except for -2: the range is not finite (or spans more than a double
// holds), and the record is left as it was.
int32_t axis_nice_interval(pct_scale* s);

// Horizontal tick labels of width label_width that do not fit between the
// ticks of the scale found: next, the caller's request as it was before
// the search, gets the request to search again with.  A requested step the
// search could not keep is dropped (a fixed request with its fixed ends; a
// preference stays); a kept step is widened to a nice multiple of itself
// that leaves room for the labels, or dropped with the fixed ends when no
// multiple is nice or the axis would keep two intervals or fewer.  At
// least label_width + 2 cells go between ticks.
void axis_label_room(const pct_scale& found, int32_t label_width, pct_scale* next);

}  // namespace lfx
