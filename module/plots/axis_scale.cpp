// Nice tick intervals for printer-plot axes (plots/axis_scale.h).
//
// The search keeps three unknowns, the tick step, the cells per tick and the
// number of tick intervals, and in each pass derives one from what is known:
// the step from the range and the intervals (a list mantissa times a power
// of ten), the intervals from the cells and the cells per tick, and so on,
// until all three agree: the ends, moved outward to multiples of the step,
// span exactly tick_intervals steps of cells_per_tick cells each.  The ticks
// start and end half a cell inside the data, so that the extreme values sit
// in the edge cells.
#include "plots/axis_scale.h"

#include <algorithm>
#include <cmath>

namespace lfx {

namespace {

constexpr double tiny = 2.2250738585072014e-305;
constexpr double relative = 1.053671212772351e-8;
constexpr double rounding = 1.110223024625157e-13;
constexpr double default_mantissas[] = {1, 2, 2.5, 5, 10};
constexpr int32_t int_limit = 1 << 30;

// A count from a double, kept within what the int fields hold.
int32_t count_of(double v) {
    if (!(v > 0)) return 0;
    return v >= int_limit ? int_limit : static_cast<int32_t>(v);
}

struct search {
    pct_scale* s;
    double initial_minimum = 0, initial_maximum = 0, initial_range = 0;
    double h = 0;
    int32_t cells = 0;
    int32_t min_cells_per_tick = 1, preferred = 1;
    bool step_known = false, per_tick_known = false, intervals_known = false;
    bool step_given = false, per_tick_given = false, intervals_given = false;
    // Requested-step mode: the step is a multiple of the requested one and
    // the cells per tick are swept for the best coverage of the axis by the
    // data.
    bool requested = false;
    double requested_step = 0;
    int32_t suggested = 1;        // cells per tick the last requested step was chosen for
    double best_coverage = -1;
    int32_t best_per_tick = 0;
    int32_t sweep = 0;            // 0 the first sweep, 1 the second, 2 both used up
    int32_t sweep_origin = 0, sweep_steps = 0;
    bool sweep_exhausted = false;
    // Bit 0: the count of step and end adjustments, from 1 (0 without it).
    int32_t counter = 0;
    void count() {
        if (counter > 0) ++counter;
    }

    bool fixed_min() const { return (s->flags & scale_flag::fixed_minimum) != 0; }
    bool fixed_max() const { return (s->flags & scale_flag::fixed_maximum) != 0; }

    // The ends half a cell inside the data, for value_per_cell.
    void margins(double value_per_cell) {
        s->value_per_cell = value_per_cell;
        const double half = value_per_cell / 2;
        s->minimum = fixed_min() ? initial_minimum : initial_minimum + half - h;
        s->maximum = fixed_max() ? initial_maximum : initial_maximum - half - h;
        if (s->minimum > s->maximum) s->minimum = s->maximum = (initial_minimum + initial_maximum) / 2;
    }
    void margins_for(int32_t n) { margins(initial_range / (static_cast<double>(n) + 1)); }

    // The step for the current range over k intervals.
    void refine(int32_t k) {
        if (requested) {
            refine_requested();
            return;
        }
        count();
        // After five counted adjustments the margins are set again from
        // the initial ends.
        if (counter > 5) margins(initial_range / (static_cast<double>(cells) + 1));
        const double r = s->maximum - s->minimum;
        const double f = r / std::max(k, 1);
        // A known step frees both ends for this choice.
        if (!step_known && fixed_min() && fixed_max()) {
            s->tick_step = f > tiny ? f : initial_range / std::max(k, 1);
            return;
        }
        if (!(f > tiny)) {
            // The margins ate the range: one cell's worth of it.
            s->tick_step = initial_range / std::max(k, 1);
            return;
        }
        const double l = std::pow(10.0, std::floor(std::log10(f)));
        const double r0 = f / l - rounding;
        double v = s->mantissas[s->mantissa_count - 1];
        for (int32_t i = 0; i < s->mantissa_count; ++i)
            if (s->mantissas[i] >= r0) {
                v = s->mantissas[i];
                break;
            }
        if (counter > 5 && k > 1) v = finer_mantissa(k, r0, v);
        s->tick_step = v * l;
        if (s->flags & scale_flag::whole_step) {
            s->tick_step = std::ceil(v * l - h);
            if (s->tick_step > 1 && s->tick_step < 10 && l == 1)
                for (int32_t i = 0; i < s->mantissa_count; ++i)
                    if (s->mantissas[i] >= s->tick_step && s->mantissas[i] == std::floor(s->mantissas[i])) {
                        s->tick_step = s->mantissas[i];
                        break;
                    }
        }
    }

    // Requested-step mode: n requested steps a tick, n a divisor or a
    // multiple of the cells per tick, so many that the ticks over the axis
    // cover the range.
    void refine_requested() {
        const int32_t m = std::max(s->cells_per_tick, 1);
        const double r = s->maximum - s->minimum;
        const double ticks = std::max(cells / m, 1);
        double raw = std::ceil(r / (ticks * requested_step));
        if (!(raw >= 1)) raw = 1;
        int64_t n = raw >= int_limit ? int_limit : static_cast<int64_t>(raw);
        if (n < m) {
            while (m % n != 0) ++n;
        } else if (n > m) {
            n = (n + m - 1) / m * m;
        }
        s->tick_step = static_cast<double>(n) * requested_step;
        suggested = m;
        if (fixed_min() && fixed_max() && std::fmod(initial_range, s->tick_step) > s->tick_step * rounding)
            s->flags &= ~scale_flag::fixed_maximum;
    }

    // The share of the axis the data span with m cells per tick over the
    // intervals found: the initial range over the axis's value per cell
    // and cells.
    double coverage() const {
        const double span = s->maximum - s->minimum;
        if (!(span > 0)) return 0;
        const double per_cell = span / (static_cast<double>(s->tick_intervals) * s->cells_per_tick);
        return initial_range / per_cell / cells;
    }

    // The next candidate of the sweeps: alternately below and above the
    // count the sweep began at, at most 25 steps a sweep, counts outside
    // the minimum cells per tick .. cells passed over; 0 when both sweeps
    // are used up.
    int32_t next_candidate(bool skip_first) {
        if (sweep == 0 && sweep_steps == 0) sweep_origin = s->cells_per_tick;
        if (sweep == 0 && skip_first) {
            sweep = 1;
            sweep_origin = preferred;
            sweep_steps = 0;
        }
        while (sweep < 2) {
            if (sweep_steps >= 25) {
                ++sweep;
                sweep_origin = preferred;
                sweep_steps = 0;
                continue;
            }
            ++sweep_steps;
            const int32_t distance = (sweep_steps + 1) / 2;
            const int32_t candidate = sweep_origin + (sweep_steps % 2 == 1 ? -distance : distance);
            if (candidate >= min_cells_per_tick && candidate <= cells) return candidate;
        }
        return 0;
    }

    // A mantissa between r0 and the allowed w = k r0 / (k - 1) - r0 / 100
    // when the list's v lies beyond w: whole numbers with the fractions 0,
    // 1, 1/2, 1/4, 3/4, 1/3, 2/3 tried in turn, then r0 rounded up to
    // j = 0, 1, 2, ... decimals.
    static double finer_mantissa(int32_t k, double r0, double v) {
        const double w = k * r0 / (k - 1) - 0.01 * r0;
        if (v <= w) return v;
        const double A = std::floor(r0);
        const double first = A == 3 ? 1.0 / 3 : A == 6 ? 2.0 / 3 : 0;
        const double fractions[] = {first, 0, 1, 0.5, 0.25, 0.75, 1.0 / 3, 2.0 / 3};
        double candidate = v;
        for (double fraction : fractions) {
            candidate = A + fraction;
            if (candidate >= r0 && candidate <= w) return candidate;
        }
        for (int j = 0; j < 16; ++j) {
            const double scale = std::pow(10.0, j);
            candidate = std::ceil(r0 * scale) / scale;
            if (candidate >= r0 && candidate <= w) return candidate;
        }
        return candidate;
    }

    // The ends outward to multiples of the step, fixed ends kept; from the
    // sixth counted adjustment on, ends more than half a step outside the
    // data are pulled in by half a step.
    void round_ends() {
        count();
        const double st = s->tick_step;
        double lo = st * std::floor((s->minimum + h) / st);
        double hi = st * std::ceil((s->maximum - h) / st);
        if (fixed_min()) {
            lo = initial_minimum;
            hi = lo + st * std::ceil((initial_maximum - (fixed_max() ? 0 : h + s->value_per_cell / 2) - lo) / st);
        }
        if (fixed_max()) {
            hi = initial_maximum;
            lo = fixed_min() ? initial_minimum
                             : hi - st * std::ceil((hi - (initial_minimum + s->value_per_cell / 2 - h)) / st);
        }
        if (counter >= 6 && initial_minimum > lo + st / 2 && initial_maximum < hi - st / 2) {
            s->minimum = lo + st / 2;
            s->maximum = hi - st / 2;
            return;
        }
        s->minimum = lo;
        s->maximum = hi;
    }

    // Takes the cells per tick c: the step and (unless fixed) the intervals
    // are chosen again for them.
    void take_per_tick(int32_t c) {
        s->cells_per_tick = c;
        per_tick_known = true;
        step_known = false;
        if (!intervals_given) intervals_known = false;
    }

    // The scale that cells per tick m give in requested-step mode: the
    // intervals that fit, a multiple of the requested step for them, the
    // ends on its multiples; its coverage.  The record is left as it was.
    double coverage_with(int32_t m) {
        const pct_scale kept = *s;
        const int32_t counted = counter;
        s->cells_per_tick = m;
        s->tick_intervals = std::max(cells / m, 1);
        margins_for(s->tick_intervals * m);
        refine_requested();
        round_ends();
        const int32_t C = intervals_spanned();
        if (C >= 1 && C < s->tick_intervals) s->tick_intervals = C;
        const double c = coverage();
        *s = kept;
        counter = counted;
        return c;
    }

    // The coverage sweep of requested-step mode, once the first scale is
    // found: candidates alternately below and above the cells per tick at
    // which a sweep begins, the first sweep at the current count, the
    // second at the preferred one; the best coverage is taken and the step
    // and intervals are chosen again for it.  True when it took other
    // cells per tick (the search goes on).
    bool sweep_pass(int32_t pass, int32_t passes) {
        if (sweep_exhausted) return false;
        sweep_exhausted = true;
        best_per_tick = s->cells_per_tick;
        best_coverage = coverage();
        const bool skip_first = intervals_given || per_tick_given || pass >= passes - 8;
        for (int32_t candidate = next_candidate(skip_first); candidate > 0; candidate = next_candidate(false)) {
            const double c = coverage_with(candidate);
            if (c > best_coverage + relative) {
                best_coverage = c;
                best_per_tick = candidate;
            }
        }
        if (best_per_tick == s->cells_per_tick) return false;
        take_per_tick(best_per_tick);
        return true;
    }

    int32_t intervals_spanned() const {
        return count_of((s->maximum - s->minimum + h) / s->tick_step + relative);
    }
};

}  // namespace

int32_t axis_nice_interval(pct_scale* s) {
    if (!std::isfinite(s->minimum) || !std::isfinite(s->maximum) || !std::isfinite(s->tick_step)) return -2;
    if (s->mantissas == nullptr || s->mantissa_count <= 0) {
        s->mantissas = default_mantissas;
        s->mantissa_count = 5;
    }
    if (s->minimum > s->maximum) std::swap(s->minimum, s->maximum);
    bool requested = s->tick_step < 0;
    // A preferred step is taken as a step of its own size: the search moves
    // it on when it cannot cover the range.
    if (requested) s->tick_step = -s->tick_step;
    const int32_t passes = requested ? 20 : (s->flags & scale_flag::heuristics) ? 13 : 10;
    if (s->flags & scale_flag::include_zero) {
        s->minimum = std::min(s->minimum, 0.0);
        s->maximum = std::max(s->maximum, 0.0);
    }
    double range = s->maximum - s->minimum;
    if (!std::isfinite(range)) return -2;

    // A range too narrow for the precision is rebuilt about its centre.
    if (std::max(std::fabs(s->minimum), std::fabs(s->maximum)) * relative >= std::fabs(range) ||
        std::fabs(range) <= tiny) {
        const double c = s->minimum / 2 + s->maximum / 2;
        double half;
        if (std::fabs(s->tick_step) > tiny) {
            half = s->tick_step;
        } else if (std::fabs(c) > tiny) {
            half = std::fabs(c);
        } else {
            half = 1;
            s->tick_step = 1;
        }
        s->minimum = c - half;
        s->maximum = c + half;
        range = s->maximum - s->minimum;
        if (!std::isfinite(range)) return -2;
    }

    search w{s};
    w.h = relative * range;
    if (s->flags & scale_flag::counted) w.counter = 1;
    if (s->cells == 0) {
        s->tick_step = s->value_per_cell = std::max(s->tick_step, range);
        s->minimum = s->maximum = s->minimum / 2 + s->maximum / 2;
        s->cells_per_tick = 1;
        s->tick_intervals = 0;
        return 0;
    }
    const int32_t bounded_limit = (s->flags & scale_flag::wide_ticks) ? 10 : 5;
    if (s->cells == 1 || s->tick_intervals == 1 || std::abs(s->cells_per_tick) >= std::abs(s->cells) ||
        (s->tick_step > 0 && std::fabs(s->tick_step - range) <= w.h)) {
        const int32_t c = std::abs(s->cells);
        int32_t per_tick;
        if (s->cells_per_tick > 0) per_tick = std::min(c, s->cells_per_tick);
        else if (s->cells < 0) per_tick = std::min(bounded_limit, c);
        else if (s->flags & scale_flag::heuristics) per_tick = (2 * c) / 3 + 1;
        else per_tick = c;
        per_tick = std::max(per_tick, 1);
        s->tick_intervals = 1;
        s->cells_per_tick = per_tick;
        s->tick_step = range;
        s->value_per_cell = range / per_tick;
        s->cells = per_tick;
        return 0;
    }
    if (s->cells < 0) {
        const int32_t m = s->cells_per_tick;
        if (m > 0 && s->tick_intervals > 0) s->cells = -std::min(int_limit / m, s->tick_intervals) * m;
        else if (m > 0 && s->tick_step > 0) s->cells = -std::min(int_limit / m, count_of(std::ceil(range / s->tick_step))) * m;
        else if (s->tick_step > 0) s->cells = -std::max(count_of(std::ceil(range / s->tick_step)), -s->cells);
        s->cells = std::max(std::abs(s->cells), 1);
    }
    w.cells = s->cells;
    if (s->cells_per_tick > w.cells) s->cells_per_tick = w.cells;
    if (s->tick_intervals > 0 && int64_t{s->tick_intervals} * std::max(s->cells_per_tick, 1) > w.cells)
        s->tick_intervals = 0;

    w.initial_minimum = s->minimum;
    w.initial_maximum = s->maximum;
    w.initial_range = range;
    w.min_cells_per_tick = std::max(std::abs(s->cells_per_tick), 1);
    w.margins_for(w.cells);
    if (s->tick_step > 0) {
        // A step too small to cover the range is dropped, a requested one
        // stays as a preference; one large enough is taken as fixed.
        const double covered = s->tick_step * (w.cells / w.min_cells_per_tick);
        if (covered < s->maximum - s->minimum) {
            if (!requested) {
                s->tick_step = 0;
                s->flags &= ~(scale_flag::fixed_minimum | scale_flag::fixed_maximum);
                w.margins_for(w.cells);
            }
        } else {
            requested = false;
            if (s->tick_intervals > 0 && s->tick_intervals * s->tick_step < s->maximum - s->minimum)
                s->tick_intervals = 0;
        }
    }
    w.requested = requested;
    w.requested_step = requested ? s->tick_step : 0;
    w.step_known = s->tick_step > 0;
    w.step_given = w.step_known && !requested;
    w.per_tick_given = w.per_tick_known = s->cells_per_tick > 0;
    w.intervals_given = w.intervals_known = s->tick_intervals > 0;
    if ((s->flags & scale_flag::prefer_bounded) || (w.min_cells_per_tick < 2 && !w.per_tick_known))
        w.preferred = std::min(bounded_limit, w.cells / 2);
    else
        w.preferred = w.min_cells_per_tick;
    w.preferred = std::max(w.preferred, 1);

    bool done = false;
    for (int32_t pass = 0; pass < passes && !done; ++pass) {
        int32_t& A = s->tick_intervals;
        int32_t& m = s->cells_per_tick;
        if (w.step_known && w.per_tick_known && w.intervals_known) {
            A = std::max(A, 1);
            m = std::max(m, 1);
            const int32_t n = A * m;
            w.margins_for(n);
            w.round_ends();
            int32_t C = w.intervals_spanned();
            if (C < A || w.counter > 7) {
                if ((s->flags & scale_flag::fit_intervals) || w.intervals_given) {
                    const double st = s->tick_step;
                    double D = std::floor((s->minimum + w.h) / st), F = std::ceil((s->maximum - w.h) / st);
                    const double E = A - C;
                    if (D >= 1 && E >= D) {
                        D = 0;
                        F = A;
                    } else if (F < 0 && E >= -F) {
                        D = -A;
                        F = 0;
                    } else if (E >= 0) {
                        D -= std::floor(E / 2);
                        F += std::ceil(E / 2);
                    } else {
                        // More intervals than asked for: the ends move in.
                        D += std::floor(-E / 2);
                        F -= std::floor((-E - 1) / 2);
                    }
                    s->minimum = D * st;
                    s->maximum = F * st;
                    C = count_of((w.h + (F - D) * st) / st);
                    if (C == A) done = true;
                } else {
                    A = std::max(C, 1);
                    if ((s->flags & scale_flag::heuristics) && pass < passes - 3 && !w.per_tick_given)
                        w.per_tick_known = false;
                }
            } else if (C > A) {
                if (!w.step_given) w.step_known = false;
                if (!w.intervals_given) w.intervals_known = false;
            } else {
                done = true;
            }
            if (w.requested && w.sweep_pass(pass, passes)) {
                done = false;
                continue;
            }
            // Counted: ends moved a whole step or more beyond the data free
            // the step again.
            if (done && w.counter > 0 &&
                (s->minimum <= w.initial_minimum - s->tick_step + w.h ||
                 s->maximum >= w.initial_maximum + s->tick_step - w.h)) {
                done = false;
                w.step_known = false;
                if (!w.intervals_given) w.intervals_known = false;
            }
            continue;
        }
        if (w.per_tick_known && w.intervals_known) {
            A = std::max(A, 1);
            m = std::max(m, 1);
            w.margins_for(A * m);
            w.refine(A);
            w.round_ends();
            if (s->maximum - s->minimum > A * s->tick_step + w.h) {
                s->value_per_cell = (s->maximum - s->minimum) / (static_cast<double>(m) * A);
                w.refine(A);
            }
            w.step_known = true;
            continue;
        }
        if (w.intervals_known) {
            const int32_t c = w.cells;
            const int32_t t = std::max(A, 1);
            // A requested step was chosen for the suggested cells per tick:
            // they are taken when the intervals leave room for them.
            if (w.requested && w.step_known) {
                if (c / t >= w.suggested && w.suggested >= w.min_cells_per_tick) {
                    m = w.suggested;
                    w.per_tick_known = true;
                    continue;
                }
                w.step_known = false;
            }
            int32_t u = c / t;
            if (s->flags & scale_flag::heuristics) {
                const int32_t N = w.preferred;
                if (pass < passes - 6 && ((t == 1 && (N + 2) / 3 < u) || (t == 2 && (N + 1) / 2 < u))) {
                    m = u;
                    if (!w.intervals_given) A = t + 1;
                    if (!w.step_given) w.step_known = false;
                    continue;
                }
                if (pass < 4) {
                    const int32_t v = std::min(c, N);
                    if (u >= (3 * v + 1) / 2) {
                        const int32_t t2 = std::max(c / (t + 2), v);
                        if (t2 < u) u = (u + t2) / 2;
                    }
                }
            }
            m = u;
            if (u < w.min_cells_per_tick) {
                A = std::max(c / w.min_cells_per_tick, 1);
                w.intervals_given = false;
            } else {
                w.per_tick_known = true;
            }
            continue;
        }
        if (w.per_tick_known) {
            A = std::max(w.cells / std::max(m, 1), 1);
            w.intervals_known = true;
            continue;
        }
        if (w.step_known) {
            w.margins_for(w.cells);
            w.round_ends();
            A = std::max(1, w.intervals_spanned());
            w.intervals_known = true;
            continue;
        }
        A = std::max(w.cells / w.preferred, 1);
        m = w.preferred;
        w.margins(range / (static_cast<double>(w.preferred) * A + 1));
        w.refine(A);
        w.step_known = true;
    }

    int32_t& A = s->tick_intervals;
    int32_t& m = s->cells_per_tick;
    if (!done) {
        m = w.per_tick_given ? w.min_cells_per_tick : std::min(w.cells, 10);
        if (!w.intervals_given || A <= 0) A = std::max(w.cells / std::max(m, 1), 1);
        m = std::max(w.cells / A, 1);
        s->minimum = w.initial_minimum;
        s->maximum = w.initial_maximum;
        s->tick_step = (s->maximum - s->minimum) / A;
    }
    s->cells = m * A;
    s->value_per_cell = (s->maximum - s->minimum) / s->cells;
    return done ? 0 : w.counter > 0 ? 1 : -1;
}

void axis_label_room(const pct_scale& found, int32_t label_width, pct_scale* next) {
    constexpr double tolerance = 1.053671212772351e-8;
    static const double default_mantissas[] = {1, 2, 2.5, 5, 10};
    const double request = next->tick_step;
    const int32_t end_bits = scale_flag::fixed_minimum | scale_flag::fixed_maximum;
    if (request <= 0 || std::fabs(found.tick_step) != request) {
        // The request was not kept: a fixed one goes, with its fixed ends.
        if (request > 0) next->flags &= ~end_bits;
        next->tick_step = std::min(request, 0.0);
    } else {
        // The request was kept: the first nice multiple of it that leaves
        // room for the labels, while more than two intervals remain.
        const double step = request;
        const int32_t per_tick = std::max(found.cells_per_tick, 1);
        const int32_t g = (label_width + per_tick) / per_tick;
        const double magnitude = std::pow(10.0, std::ceil(std::log10(g * step)));
        const double* mantissas = found.mantissas != nullptr ? found.mantissas : default_mantissas;
        const int32_t count = found.mantissas != nullptr ? found.mantissa_count : 5;
        double widened = 0;
        if (found.tick_intervals / g > 2) {
            for (int32_t j = g; j <= g + 3 && widened == 0; ++j) {
                const double scaled = step / magnitude * j;
                for (int32_t k = 0; k < count; ++k) {
                    if (std::fabs(scaled - mantissas[k]) <= tolerance ||
                        std::fabs(scaled - 10 * mantissas[k]) <= tolerance) {
                        widened = step * j;
                        break;
                    }
                }
            }
        }
        next->tick_step = widened;
        if (widened == 0) next->flags &= ~end_bits;
    }
    next->cells_per_tick = -(label_width + 2);
}

}  // namespace lfx
