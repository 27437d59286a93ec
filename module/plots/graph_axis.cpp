// Axis layout: attributes an axis leaves unset come from its partner axis,
// the device's text defaults or fixed defaults; ticks come from the
// caller's list or from nice_scale.
#include <cmath>
#include <cstring>

#include "frame/host_binding.h"
#include "frame/pools.h"
#include "plots/graph_context.h"

namespace lfx {

namespace {

// Ascending order matters, since nice_scale compares neighbours. The closing 10 lets a step
// fraction above sqrt(5 * 10), about 7.07, round up to the next power of ten instead of falling
// back to 5.
constexpr double default_mantissas[5] = {1.0, 2.0, 2.5, 5.0, 10.0};

// The right axis borrows from the vertical one and the top axis from the horizontal one, while the
// two main axes borrow from each other. The result can be null, so the caller tests it before each
// use.
graph_axis* partner_of(graph_context* c, const graph_axis* axis) {
    switch (axis->number) {
        case 1:
        case 3:
            return axis->number == 1 ? c->haxis : c->vaxis;
        default:
            return axis->number == 2 ? c->vaxis : c->haxis;
    }
}

}  // namespace

// A tidy range and increment: the increment is a mantissa of the list times
// a power of ten, chosen by the geometric means of neighbouring mantissas;
// the first and last ticks are whole multiples of it.  Tick indices are
// doubles, so a range far from zero (1e10 .. 1e10 + 1) still scales; a
// minimum or maximum that is not finite, a range that overflows, or more
// than 2^53 increments give -5.
int32_t nice_scale(double a, double b, int32_t c, int32_t count, const double* m, tick_result* r) {
    // Filled before any check, so an early -5 still leaves the raw ends and half their distance in
    // the result.
    r->first = a, r->last = b, r->increment = (b - a) / 2, r->mantissa_index = 2;
    if (!std::isfinite(a) || !std::isfinite(b) || c <= 0 || count < 1 || m == nullptr) return -5;
    double hi = std::fmax(a, b), lo = std::fmin(a, b);
    double range = hi - lo;
    // Slack for rounding: an end that passes a tick by a hair does not add a whole extra interval.
    double tolerance = 1.053671212772351e-8 * range;
    const double magnitude = std::fmax(std::fabs(lo), std::fabs(hi));
    // True when the range is lost in the rounding of the larger end, which includes equal ends.
    // The range is then widened by the size of its midpoint, or by 1 around zero: 5..5 becomes
    // 0..10 and 0..0 becomes -1..1.
    if (magnitude + 1e-4 * range == magnitude) {
        double o = std::fabs((lo + hi) / 2);
        if (o == 0) o = 1;
        hi += o, lo -= o;
        range = hi - lo;
        tolerance = 1.053671212772351e-8 * o;
    }
    if (!std::isfinite(range) || range <= 0) return -5;
    // The raw step is split into a power of ten p and a fraction from 1 up to 10. For 0..97 in 5
    // intervals, s is 19.4, p is 10 and the fraction 1.94 lies between sqrt(1 * 2) and sqrt(2 *
    // 2.5), so the mantissa is 2 and the increment 20.
    const double s = range / c;
    const double p = std::pow(10.0, std::floor(std::log10(s)));
    if (!std::isfinite(p) || p <= 0) return -5;
    // The last mantissa stands when the fraction is below none of the geometric means.
    int32_t i = count - 1;
    for (int32_t k = 0; k + 1 < count; ++k)
        if (s / p < std::sqrt(m[k] * m[k + 1])) {
            i = k;
            break;
        }
    const double increment = m[i] * p;
    // Rounding outward makes the ticks cover the data, so the interval count can differ from the
    // one asked for. In the 0..97 case the indices are 0 and 5, giving ticks from 0 to 100.
    const double first = std::floor((lo + tolerance) / increment);
    const double last = std::ceil((hi - tolerance) / increment);
    // Above 2^53 neighbouring whole numbers are no longer distinct as doubles, so tick indices
    // would run together.
    if (!std::isfinite(first) || !std::isfinite(last) || std::fabs(first) > 9007199254740992.0 ||
        std::fabs(last) > 9007199254740992.0)
        return -5;
    r->first = first * increment, r->last = last * increment, r->increment = increment, r->mantissa_index = i;
    if (last - first < 0) return -5;
    // The result counts intervals, one fewer than ticks. It is capped first because converting a
    // double too large for int32_t is undefined.
    return static_cast<int32_t>(std::fmin(last - first, 2147483647.0));
}

// Returns 0 with the tick set filled, -13 when there is no usable scale, or the positive byte size
// of an allocation that failed. graph_axis_layout relies on the sign to tell the last two apart.
int32_t graph_choose_ticks(graph_context* c, graph_axis* axis, int32_t decimals) {
    tick_spec* spec = axis->spec;
    tick_set* set = axis->ticks;
    if (spec == nullptr || set == nullptr) return -13;
    // Replaces whatever mantissas the spec held, so a list set by the caller has no effect here.
    std::memcpy(spec->mantissas, default_mantissas, sizeof default_mantissas);
    spec->mantissa_count = 5;
    tick_result r{};
    int32_t h = nice_scale(spec->data_min, spec->data_max, spec->intervals, 5, spec->mantissas, &r);
    // Labels of `decimals` decimals tell apart only ticks a whole unit of
    // the last decimal apart (ticks 0, 0.1, 0.2 under a format of no
    // decimals would all read 0): the scale is chosen again in those units,
    // with a step of at least one.
    if (h >= 1 && decimals >= 0 && decimals <= 15) {
        const double units = std::pow(10.0, decimals);
        // The small allowance keeps a step of exactly one unit, computed a little low, from being
        // scaled again.
        if (r.increment * units < 1 - 1e-9) {
            h = nice_scale(spec->data_min * units, spec->data_max * units, spec->intervals, 5, spec->mantissas, &r);
            // The step is still too fine, so the ends move out to whole units and the step becomes
            // 1. Data 0..1 with no decimals and 5 intervals first gets a step of 0.2 and ends with
            // the two ticks 0 and 1.
            if (h >= 1 && r.increment < 1) {
                const double first = std::floor(r.first + 1e-9), last = std::ceil(r.last - 1e-9);
                r.first = first, r.last = last, r.increment = 1;
                h = static_cast<int32_t>(std::fmin(last - first, 2147483647.0));
            }
            // Back from units of the last decimal to data values; the interval count h is
            // unaffected.
            r.first /= units, r.last /= units, r.increment /= units;
        }
    }
    // An axis needs at least one interval, and more than a page of ticks is
    // no axis.
    if (h < 1 || h > 1000) return -13;
    memory_pool* pool = c->work->pool1;
    // The limit on h keeps n at 1001 or less, so the byte sizes returned below fit in int32_t.
    const int64_t n = h + 1;
    set->values = static_cast<double*>(pool_alloc_flags(pool, 8 * n, 0x2000));
    set->texts = static_cast<char*>(pool_alloc_flags(pool, 32 * n, 0x2000));
    set->descriptors = static_cast<gfx_legend_descriptor*>(pool_alloc_2002(pool, 16 * n));
    if (set->values == nullptr) return static_cast<int32_t>(8 * n);
    if (set->texts == nullptr) return static_cast<int32_t>(32 * n);
    if (set->descriptors == nullptr) return static_cast<int32_t>(16 * n);
    std::memset(set->texts, ' ', static_cast<size_t>(32 * n));
    // Each tick is computed from the first rather than by repeated addition, so rounding does not
    // build up, and the last one is taken straight from the scale.
    for (int32_t i = 0; i < h; ++i) set->values[i] = r.first + i * r.increment;
    set->values[h] = r.last;
    set->count = h + 1;
    return 0;
}

namespace {

// The decimals the axis's tick values will show when a format fixes them
// (below step 11 gives them to the axis), else -1: a BEST format and no
// format choose theirs.
int32_t label_decimals(const graph_axis* axis, const plot_variable* variable) {
    if ((axis->flags & axis_flag::no_values) != 0) return -1;
    // Decimals set on the axis win over the format. Zero means unset here, so it falls through to
    // the variable's format.
    if (axis->value_decimals != 0) return axis->value_decimals;
    if (variable == nullptr || !variable->has_format) return -1;
    const bool best = (variable->format[0] == 'B' || variable->format[0] == 'b') &&
                      (std::memcmp(variable->format, "BEST", 4) == 0 || std::memcmp(variable->format, "best", 4) == 0);
    return best ? -1 : variable->format_decimals;
}

}  // namespace

// Returns 0, or a positive byte size when an allocation failed. Only axis 1 falls back on the
// device's text defaults, so the other axes receive those through their partner only if axis 1 was
// laid out before them.
int32_t graph_axis_layout(graph_context* c, graph_axis* axis, const plot_variable* variable) {
    graph_axis* partner = partner_of(c, axis);
    const bool vertical = axis->number == 1;
    const int64_t direction = axis->number == 1 || axis->number == 3 ? 1 : 2;
    const double cw = gfx_size_to_units(0, gfx_unit::cells, 1, 1.0), ch = gfx_size_to_units(0, gfx_unit::cells, 2, 1.0);
    // Converts a partner's mark length between the two directions so that it spans the same number
    // of character cells. Axes 3 and 4 have a partner of their own direction and need no
    // conversion.
    const double e = axis->number == 1 ? cw / ch : axis->number == 2 ? ch / cw : 1.0;
    if (partner != nullptr && partner != axis) {
        if (blank_field(axis->line_color, 16)) std::memcpy(axis->line_color, partner->line_color, 16);
        if (axis->line_pattern <= 0 || axis->line_pattern > 46) axis->line_pattern = partner->line_pattern;
        if (axis->line_thickness <= 0) axis->line_thickness = partner->line_thickness;
    }
    // Such an axis is only a line: it keeps the line attributes settled above, loses its marks and
    // gets no ticks or label text.
    if ((axis->flags & axis_flag::frame_line) != 0) {
        axis->marks = nullptr;
        return 0;
    }
    tick_set* set = axis->ticks;
    if (set == nullptr) return 0;
    set->value_type = 1;
    const uint32_t preset_flag = vertical ? graph_flag::preset_v : graph_flag::preset_h;
    bool done = false;
    if ((c->graph_flags & preset_flag) == 0) {
        if (axis->spec != nullptr) {
            tick_spec* s = axis->spec;
            if (s->data_min > s->data_max) {
                const double t = s->data_min;
                s->data_min = s->data_max, s->data_max = t;
            }
            const int32_t rc = graph_choose_ticks(c, axis, label_decimals(axis, variable));
            // Only a failed allocation ends the layout. A scale that could not be made leaves an
            // axis without ticks, and the rest of its attributes are still settled.
            if (rc > 0) return rc;
            done = rc == 0;
        }
        if (!done) {
            c->work->flags |= preset_flag;
            // A count of zero also keeps the block below from allocating arrays for ticks that do
            // not exist.
            set->count = 0;
        }
    }
    // Ticks given by the caller may come without their arrays. Missing descriptors trigger the
    // allocation, and value or text arrays already present are kept.
    if (!done && set->count > 0 && set->descriptors == nullptr) {
        memory_pool* pool = c->work->pool1;
        const int64_t n = set->count;
        if (set->values == nullptr) set->values = static_cast<double*>(pool_alloc_2002(pool, 8 * n));
        if (set->texts == nullptr) {
            set->texts = static_cast<char*>(pool_alloc_flags(pool, 32 * n, 0x2000));
            if (set->texts != nullptr) std::memset(set->texts, ' ', static_cast<size_t>(32 * n));
        }
        set->descriptors = static_cast<gfx_legend_descriptor*>(pool_alloc_2002(pool, 16 * n));
        if (set->values == nullptr || set->texts == nullptr || set->descriptors == nullptr)
            return static_cast<int32_t>(32 * n);
    }
    if (set->minor_count < 1) {
        axis->flags |= axis_flag::no_minor;
        set->minor_count = 0;
    }
    // Label text: the variable's label, or its name.
    if ((axis->flags & axis_flag::no_label) == 0 && axis->label != nullptr && axis->label->length == 0 &&
        variable != nullptr) {
        const bool has_label = variable->label_length > 0;
        const int16_t n = has_label ? variable->label_length : variable->name_length;
        const char* text = has_label ? variable->label : variable->name;
        // Clamped to the 256 characters the label holds. No terminator is written, so readers must
        // go by the length.
        const int16_t k = n > 256 ? 256 : n < 0 ? 0 : n;
        std::memcpy(axis->label->text, text, static_cast<size_t>(k));
        axis->label->length = k;
    }
    if (partner != nullptr && partner != axis && partner->ticks != nullptr) {
        text_style& v = set->style;
        const text_style& pv = partner->ticks->style;
        // Height and unit are inherited together, and only when both are unset, since a height
        // means nothing under another unit.
        if (v.height == 0 && v.height_unit == 0) v.height = pv.height, v.height_unit = pv.height_unit;
        if (blank_field(v.font, 8)) std::memcpy(v.font, pv.font, 8);
        if (blank_field(v.color, 16)) std::memcpy(v.color, pv.color, 16), v.color_handle = pv.color_handle;
        text_style& l = axis->label_style;
        const text_style& pl = partner->label_style;
        if (l.height == 0 && l.height_unit == 0) l.height = pl.height, l.height_unit = pl.height_unit;
        if (blank_field(l.font, 8)) std::memcpy(l.font, pl.font, 8);
        if (blank_field(l.color, 16)) std::memcpy(l.color, pl.color, 16), l.color_handle = pl.color_handle;
    }
    if ((axis->flags & axis_flag::no_marks) == 0 && axis->marks != nullptr) {
        // A partner's mark length is preferred, so that both axes match; otherwise marks are half
        // a cell long.
        const double d = partner != nullptr && partner != axis && partner->marks != nullptr && partner->marks->length != 0
                             ? e * partner->marks->length
                             : gfx_size_to_units(0, gfx_unit::cells, direction, 0.5);
        if (axis->marks->length == 0) axis->marks->length = d;
        if (axis->marks->thickness == 0) axis->marks->thickness = axis->line_thickness;
        if (blank_field(axis->marks->color, 16)) std::memcpy(axis->marks->color, axis->line_color, 16);
    }
    if ((axis->flags & axis_flag::no_values) == 0 && variable != nullptr) {
        int32_t decimals = -1, width = 0;
        if (variable->has_format) {
            decimals = variable->format_decimals;
            width = variable->format_width > 16 ? 16 : variable->format_width;
        }
        // This must come after the ticks are chosen, because label_decimals reads the same field
        // and takes any nonzero value as set. Without a format it becomes -1, which leaves the
        // decimals to the values.
        if (axis->value_decimals == 0) axis->value_decimals = decimals;
        if (axis->value_width == 0) axis->value_width = static_cast<int16_t>(width);
    }
    if (axis->start_offset < 0) axis->start_offset = 0;
    if (vertical) {
        // The style of the first axis: default colour, solid, thin; text
        // defaults from the device.
        char color[16];
        gfx_default_attributes(0, 1, color);
        if (blank_field(axis->line_color, 16)) std::memcpy(axis->line_color, color, 16);
        if (axis->line_pattern <= 0 || axis->line_pattern > 46) axis->line_pattern = 1;
        if (axis->line_thickness <= 0) axis->line_thickness = 1;
        gfx_text_item& item = c->work->text_item;
        // No text is passed: the item only serves to collect the device's text attributes, which
        // are read back below for fields still unset.
        gfx_text_begin(&item, nullptr, nullptr, 0, set->style.height);
        item.height_unit = set->style.height_unit;
        gfx_set_text_attributes(0, &item, 0);
        if (set->style.height == 0) set->style.height = item.height, set->style.height_unit = item.height_unit;
        if (set->style.height_unit == 0) set->style.height_unit = item.height_unit;
        if (blank_field(set->style.font, 8)) std::memcpy(set->style.font, item.font, 8);
        if (blank_field(set->style.color, 16)) {
            std::memcpy(set->style.color, color, 16);
            set->style.color_handle = -1;
        }
        text_style& l = axis->label_style;
        // The label falls back on the tick value style, so that style has to be completed first.
        if (l.height == 0) l.height = set->style.height, l.height_unit = set->style.height_unit;
        if (blank_field(l.font, 8)) std::memcpy(l.font, set->style.font, 8);
        if (blank_field(l.color, 16)) std::memcpy(l.color, set->style.color, 16);
        l.color_handle = -1;
        if ((axis->flags & axis_flag::no_marks) == 0 && axis->marks != nullptr) {
            if (axis->marks->length == 0) axis->marks->length = gfx_size_to_units(0, gfx_unit::cells, 1, 0.5);
            // Repeated from above because the line's thickness and colour may have been unset
            // there and received their defaults only in this block.
            if (axis->marks->thickness == 0) axis->marks->thickness = axis->line_thickness;
            if (blank_field(axis->marks->color, 16)) std::memcpy(axis->marks->color, axis->line_color, 16);
        }
    }
    return 0;
}

}  // namespace lfx
