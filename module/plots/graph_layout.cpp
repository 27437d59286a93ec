// Layout of one plot on one destination: entry name and description, unit
// conversion, frame and inner box, symbol definitions and legend, the four
// axes, reference lines, and the plot area with each axis's length,
// spacing, scale and offset.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/text.h"
#include "plots/graph_context.h"

namespace lfx {

namespace {

// Counts back over trailing blanks and NULs, so "PLOT1   " with n = 8 gives 5 and an all-blank
// field gives 0. Leading blanks stay. graph_layout takes the result as the length of the name and
// description strings.
int32_t trimmed(const char* text, int32_t n) {
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
    return n;
}

// Converts v in place; direction 1 serves widths and 2 heights. Zero is left alone in both modes.
// With positive_only a negative value also passes through untouched, because graph_plot_area later
// reads a negative label offset or gap as "not given" and puts its own default there.
void convert(graph_context*, int64_t unit, int64_t direction, double& v, bool positive_only) {
    if (positive_only ? v > 0 : v != 0) v = gfx_size_to_units(0, unit, direction, v);
}

// A height without a unit of its own is read in the context's size_units. The unit becomes percent
// together with the value, so the pair stays consistent; a zero height leaves both fields as they
// were.
void convert_style(graph_context* c, text_style& s) {
    if (s.height != 0) {
        s.height = static_cast<float>(gfx_size_to_units(0, s.height_unit != 0 ? s.height_unit : c->size_units, 2, s.height));
        s.height_unit = static_cast<int32_t>(gfx_unit::percent);
    }
}

// Once these sizes are percentages, graph_layout and graph_plot_area can add them straight to box
// coordinates. Run it once per layout: size_units is not changed here, so a second pass would
// convert the offsets and gaps again.
int32_t graph_convert_units(graph_context* c) {
    const int64_t iu = c->inset_units;
    convert(c, iu, 1, c->inset_left, false);
    convert(c, iu, 1, c->inset_right, false);
    convert(c, iu, 2, c->inset_bottom, false);
    convert(c, iu, 2, c->inset_top, false);
    c->inset_units = static_cast<int32_t>(gfx_unit::percent);
    for (graph_axis* a : {c->haxis, c->vaxis}) {
        if (a == nullptr) continue;
        const int64_t dir = a->number == 2 ? 2 : 1;
        convert_style(c, a->label_style);
        if (a->ticks != nullptr) convert_style(c, a->ticks->style);
        // Mark lengths are converted whatever their sign, since a negative length is a real value:
        // graph_plot_area and draw_ticks treat it as a mark pointing into the plot.
        if (a->marks != nullptr) convert(c, c->size_units, dir, a->marks->length, false);
        for (double* o : {&a->label_offset, &a->label_gap, &a->value_gap, &a->start_offset, &a->end_offset})
            convert(c, c->size_units, dir, *o, true);
    }
    if (c->taxis != nullptr) convert(c, c->size_units, 2, c->taxis->label_offset, true);
    return 0;
}

// Leaves one resolved definition per series in the first series_count elements of w->symbols, in
// the order of c->series. The result is 0, a negative code when the host fails, or, when memory
// runs out, the positive number of bytes asked for.
int32_t graph_legend_entries(graph_context* c) {
    graph_work* w = c->work;
    int32_t a = c->series_count;
    for (int32_t i = 0; i < c->series_count; ++i) a = std::max(a, c->series[i].legend_index);
    // The definitions loaded from the host sit behind those of the series. With 3 series and a
    // highest legend_index of 5, a is 5 and need is 8: elements 0 to 2 belong to the series, 3 to
    // 7 to the loaded definitions.
    const int32_t need = c->series_count + a;
    if (w->symbols == nullptr || w->symbol_capacity < need) {
        w->symbols = static_cast<gfx_symbol_definition*>(pool_alloc_2002(w->pool1, sizeof(gfx_symbol_definition) * need));
        if (w->symbols == nullptr) {
            w->symbol_capacity = 0;
            return static_cast<int32_t>(sizeof(gfx_symbol_definition) * need);
        }
        w->symbol_capacity = need;
    } else {
        std::memset(static_cast<void*>(w->symbols), 0, sizeof(gfx_symbol_definition) * need);
    }
    // One mark per loaded definition, non-zero once a series has taken it. No line here clears the
    // array, so the search for free definitions depends on the allocation arriving zeroed.
    auto* marks = static_cast<int16_t*>(pool_alloc_2002(w->pool1, 2 * a));
    if (marks == nullptr) return 2 * a;
    gfx_symbol_definition* loaded = w->symbols + c->series_count;
    if (gfx_legend_store(0, a, loaded) != 0) {
        pool_free_unsized(w->pool1, marks);
        return -9;
    }
    // Explicit numbers are settled first, so that a series without one cannot take a definition
    // another series asked for. legend_index counts from 1, hence k - 1, and two series may share
    // a number.
    for (int32_t i = 0; i < c->series_count; ++i) {
        const int32_t k = c->series[i].legend_index;
        if (k > 0) {
            w->symbols[i] = loaded[k - 1];
            marks[k - 1] = 1;
        }
    }
    // The remaining series take free definitions in ascending order. With indexes 0, 2, 0 the
    // second series already holds 2, so the first gets 1 and the third skips on to 3. Since a is
    // never below the series count, the free numbers suffice. The choice is written back to
    // legend_index.
    int32_t next = 0;
    for (int32_t i = 0; i < c->series_count; ++i) {
        graph_series& s = c->series[i];
        if (s.legend_index > 0) continue;
        int32_t k = next;
        while (k < a && marks[k] != 0) ++k;
        if (k >= a) k = next < a ? next : 0;
        w->symbols[i] = loaded[k];
        marks[k] = 1;
        s.legend_index = k + 1;
        next = k + 1;
    }
    // What the series itself specifies wins over the loaded definition, field by field. A pattern
    // outside 1 to 46, a blank text field or an interpolation of '0' counts as not given and
    // leaves the loaded value standing.
    for (int32_t i = 0; i < c->series_count; ++i) {
        graph_series& s = c->series[i];
        gfx_symbol_definition& d = w->symbols[i];
        if (s.line_pattern >= 1 && s.line_pattern <= 46) d.line_pattern = s.line_pattern;
        if (!blank_field(s.line_color, 16)) std::memcpy(d.line_color, s.line_color, 16);
        if (!blank_field(s.symbol_color, 16)) std::memcpy(d.symbol_color, s.symbol_color, 16);
        if (!blank_field(s.symbol_name, 8)) {
            // Name and number have to change together. NONE stores -1, the value graph_draw_series
            // tests to leave the markers out.
            std::memcpy(d.symbol_name, s.symbol_name, 8);
            d.symbol_number = static_cast<int16_t>(std::memcmp(s.symbol_name, "NONE    ", 8) == 0
                                                       ? -1
                                                       : gfx_legend_value(s.symbol_name, 0));
        }
        if (s.interpolation != '0') d.interpolation = s.interpolation;
    }
    pool_free_unsized(w->pool1, marks);
    return 0;
}

// Needs the definitions from graph_legend_entries, because the request points into w->symbols. A
// non-zero result does not end the layout: graph_layout drops the legend and carries on.
int32_t graph_set_symbols(graph_context* c) {
    graph_work* w = c->work;
    legend_record* l = c->legend;
    if (l == nullptr || w->symbol_request == nullptr) return -11;
    const int32_t wanted = l->wanted >= 1 ? l->wanted : c->series_count;
    // The storage lives in the context's pool and is reused while it is large enough. Each entry
    // takes 256 bytes of text and a 16-byte descriptor, which makes the 272 per entry in the
    // failure result.
    if (l->buffers == nullptr || l->allocated < wanted) {
        l->buffers = static_cast<char*>(pool_alloc_flags(c->pool, 256 * wanted, 0x2000));
        l->descriptors = static_cast<gfx_legend_descriptor*>(pool_alloc_2002(c->pool, 16 * wanted));
        if (l->buffers == nullptr || l->descriptors == nullptr) return 272 * wanted;
        l->allocated = static_cast<int16_t>(wanted);
    }
    std::memset(l->buffers, ' ', static_cast<size_t>(256 * wanted));
    gfx_symbol_request* r = w->symbol_request;
    std::memset(r, 0, sizeof *r);
    r->minus_one = -1;
    r->entry_kind = 'E';
    const int32_t n = std::min(c->series_count, wanted);
    for (int32_t i = 0; i < n; ++i) {
        const graph_series& s = c->series[i];
        const char* text = s.label;
        int32_t len = s.label_length;
        // An entry's text falls back from the series label to the y variable's label and then to
        // its name. The length is then held to 256, the size of one slot, so that the copy cannot
        // run into the next entry.
        if (len <= 0 && s.y_variable != nullptr) {
            const bool has_label = s.y_variable->label_length > 0;
            text = has_label ? s.y_variable->label : s.y_variable->name;
            len = has_label ? s.y_variable->label_length : s.y_variable->name_length;
        }
        len = std::clamp(len, 0, 256);
        std::memcpy(l->buffers + 256 * i, text, static_cast<size_t>(len));
        l->descriptors[i] = {static_cast<int16_t>(len), static_cast<int16_t>(len), 0, l->buffers + 256 * i};
    }
    const int32_t tl = l->title != nullptr ? std::clamp<int32_t>(l->title->length, 0, 256) : 0;
    // The title buffer holds at least one character: without a title the request carries a single
    // blank of length 1. Longer titles are cut at 256.
    char* title = static_cast<char*>(pool_alloc_flags(w->pool1, tl > 0 ? tl : 1, 0x2000));
    if (title == nullptr) return tl > 0 ? tl : 1;
    if (tl > 0 && l->title->text[0] != '\0') std::memcpy(title, l->title->text, static_cast<size_t>(tl));
    else title[0] = ' ';
    r->title = title;
    r->title_size = r->title_length = static_cast<int16_t>(tl > 0 ? tl : 1);
    r->entries = l->descriptors;
    r->definitions = w->symbols;
    r->entry_count = n;
    r->caller_value = l->caller_value;
    r->placement = 'B';
    std::memcpy(r->first_text, l->texts[0], 16);
    std::memcpy(r->second_text, l->texts[1], 16);
    std::memcpy(r->third_text, l->texts[2], 16);
    gfx_symbol_setup(0, r, w->area);
    return 0;
}

// A non-zero result makes graph_layout clear the flag for this set and continue without it. The
// axis that carries the values must be drawn and have at least two ticks.
int32_t graph_prepare_reference_lines(graph_context*, reference_line_set* set, graph_axis* axis, graph_axis* other) {
    if (set == nullptr) return -11;
    if (axis == nullptr || (axis->flags & (axis_flag::not_drawn | axis_flag::frame_line)) != 0 || axis->ticks == nullptr ||
        axis->ticks->count < 2)
        return -98;
    set->value_type = axis->ticks->value_type;
    if (set->preset == 0 || set->count < 1 || set->values == nullptr) return -98;
    // Attributes not given are borrowed from the other axis, the one the lines run parallel to:
    // the lines of href_set are drawn vertically, and for them graph_layout passes the vertical
    // axis as other.
    if (blank_field(set->color, 16) && other != nullptr) std::memcpy(set->color, other->line_color, 16);
    if ((set->pattern <= 0 || set->pattern > 46) && other != nullptr) set->pattern = other->line_pattern;
    if (set->thickness <= 0 && other != nullptr) set->thickness = other->line_thickness;
    return 0;
}

// Tick values formatted by the host; the widest extents come back.
int32_t graph_format_tick_values(graph_context* c, graph_axis* axis, double* wx, double* wy) {
    *wx = *wy = 0;
    tick_set* t = axis->ticks;
    if (t == nullptr || t->count < 1 || t->values == nullptr || t->texts == nullptr || t->descriptors == nullptr)
        return -11;
    // Each value owns a fixed 32-byte slot. The formatted text is copied into it and the
    // descriptor redirected there, so that draw_tick_values finds value i at 32 * i.
    std::memset(t->texts, ' ', static_cast<size_t>(32 * t->count));
    int32_t decimals = axis->value_decimals, width = axis->value_width;
    if (t->preset == 0 || t->texts[0] == ' ') {
        gfx_legend_descriptor* d = t->descriptors;
        if (gfx_format_values(t->values, t->count, c->work->pool1, &d, 32, &decimals, &width, 1) != 0) return -11;
        for (int32_t i = 0; i < t->count; ++i) {
            const int32_t n = std::clamp<int32_t>(t->descriptors[i].length, 0, 32);
            if (t->descriptors[i].text != nullptr) std::memcpy(t->texts + 32 * i, t->descriptors[i].text, static_cast<size_t>(n));
            t->descriptors[i] = {32, static_cast<int16_t>(n), 0, t->texts + 32 * i};
        }
        axis->value_decimals = decimals;
        axis->value_width = static_cast<int16_t>(width);
    }
    for (int32_t i = 0; i < t->count; ++i) {
        // Only the first value opens the text item and sets the style; the others share both. Each
        // box has to be measured before the next call, because they all go through the same
        // w->extent.
        graph_text(c, i == 0 ? &t->style : nullptr, t->texts + 32 * i, t->descriptors[i].length, i == 0 ? 1 : 0);
        double x = 0, y = 0;
        graph_text_extent(c->work->extent, t->style.angle, &x, &y);
        *wx = std::max(*wx, x), *wy = std::max(*wy, y);
    }
    t->style.device_text = 0;
    return 0;
}

}  // namespace

// The box holds four x, y corners, counted anticlockwise from the lower left of unrotated text.
// Each quarter turn changes which corner lies furthest right, left, up and down, and the table
// names them in that order. Corners (10,5), (30,5), (30,9), (10,9) at angle 0 give width 30 - 10 =
// 20 and height 9 - 5 = 4. An angle above 360 leaves both at 0.
void graph_text_extent(const float* box, double angle, double* width, double* height) {
    static const int corners[4][4] = {{1, 3, 2, 0}, {0, 2, 1, 3}, {3, 1, 0, 2}, {2, 0, 3, 1}};
    *width = *height = 0;
    for (int k = 0; k < 4; ++k)
        if (angle <= 90.0 * (k + 1)) {
            const int* n = corners[k];
            *width = box[2 * n[0]] - box[2 * n[1]];
            *height = box[2 * n[2] + 1] - box[2 * n[3] + 1];
            return;
        }
}

// The arguments select three separate steps: begin opens a fresh item, style sets its attributes,
// and a positive length draws text. A null text with length 0 therefore only applies a style. The
// style points the item's extent at w->extent, which callers read before issuing the next text.
int32_t graph_text(graph_context* c, const text_style* style, const char* text, int32_t length, int32_t begin) {
    gfx_text_item& item = c->work->text_item;
    if (begin != 0) gfx_text_begin(&item, nullptr, text, length, 0);
    if (style != nullptr) {
        item.color = style->color_handle;
        item.extent = c->work->extent;
        item.height = style->height;
        item.height_unit = style->height_unit;
        std::memcpy(item.font, style->font, 8);
        item.flags |= 0x10;
        item.angle = style->angle;
        gfx_set_text_attributes(0, &item, 0);
    }
    if (length > 0) {
        item.text = text;
        item.length = static_cast<int16_t>(length);
        gfx_text_draw(0, &item);
    }
    return 0;
}

// Measures labels and values first, takes their depth off the inner box, and fits the axes into
// what is left. Slot 0 belongs to the vertical axis and slot 1 to the horizontal one. The result
// is -14 when no room remains or the ticks span no usable range.
int32_t graph_plot_area(graph_context* c) {
    graph_work* w = c->work;
    graph_axis* V = c->vaxis;
    graph_axis* H = c->haxis;
    const double cw = gfx_size_to_units(0, gfx_unit::cells, 1, 1.0), ch = gfx_size_to_units(0, gfx_unit::cells, 2, 1.0);
    const double x0 = c->inner_box[0], y0 = c->inner_box[1], x1 = c->inner_box[2], y1 = c->inner_box[3];
    axis_slot& sv = w->slots[0];
    axis_slot& sh = w->slots[1];
    if (V->label_offset < 0) V->label_offset = cw;
    if (H->label_offset < 0) H->label_offset = y0 != 0 ? 0 : ch;
    // Labels: extent across and along the axis.
    auto measure_label = [&](graph_axis* a, axis_slot& s, double gap, bool vertical) {
        // An absent label is turned into the no_label flag, so that draw_label and
        // graph_open_segment pass over it too; its depth and gap then take no room.
        if ((a->flags & axis_flag::no_label) != 0 || a->label == nullptr || a->label->length <= 0) {
            a->flags |= axis_flag::no_label;
            s.label_across = 0, a->label_gap = 0;
            return;
        }
        if (a->label_gap < 0) a->label_gap = gap;
        graph_text(c, &a->label_style, a->label->text, a->label->length, 1);
        double x = 0, y = 0;
        graph_text_extent(w->extent, a->label_style.angle, &x, &y);
        s.label_along = vertical ? y : x;
        s.label_across = vertical ? x : y;
        a->label_style.device_text = 0;
    };
    measure_label(H, sh, ch, false);
    measure_label(V, sv, cw, true);
    auto measure_values = [&](graph_axis* a, axis_slot& s, double gap, bool vertical) {
        if ((a->flags & axis_flag::no_values) != 0) {
            s.value_across = 0, a->value_gap = 0;
            return;
        }
        if (a->value_gap < 0) a->value_gap = gap;
        double x = 0, y = 0;
        // Values that cannot be formatted do not end the layout: the axis is drawn without them
        // and their room is given up.
        if (graph_format_tick_values(c, a, &x, &y) != 0) {
            a->flags |= axis_flag::no_values;
            s.value_across = 0, a->value_gap = 0;
            return;
        }
        s.value_along = vertical ? y : x;
        s.value_across = vertical ? x : y;
    };
    measure_values(H, sh, ch / 2, false);
    measure_values(V, sv, cw / 2, true);
    // A positive mark length points out of the plot and takes margin; a negative one points
    // inwards and takes room at the start of the other axis. A length of -2 on the vertical axis
    // gives inV = 2, so the horizontal start offset becomes at least 2.
    const double tH = (H->flags & axis_flag::no_marks) != 0 || H->marks == nullptr ? 0 : H->marks->length;
    const double tV = (V->flags & axis_flag::no_marks) != 0 || V->marks == nullptr ? 0 : V->marks->length;
    const double inH = std::max(0.0, -tH), outH = std::max(0.0, tH), inV = std::max(0.0, -tV), outV = std::max(0.0, tV);
    // Room for the first and last value to overhang their ticks. For a text 6 wide, centring needs
    // 3 on either side, left justification 6 after the last tick, and right justification 6 before
    // the first.
    double lead = 0, trail = 0;
    switch (H->ticks != nullptr ? H->ticks->style.justification : ' ') {
        case 'C': lead = trail = sh.value_along / 2; break;
        case 'L': trail = sh.value_along; break;
        case 'R': lead = sh.value_along; break;
        default: break;
    }
    // The largest need wins instead of the sum, because inward marks and overhanging text can
    // share the same stretch. An offset given by the user acts as a minimum.
    H->start_offset = std::max({H->start_offset, inV, lead});
    H->end_offset = std::max(H->end_offset, trail);
    V->start_offset = std::max({V->start_offset, inH, sv.value_along / 2});
    V->end_offset = std::max(V->end_offset, sv.value_along / 2);
    const bool right = c->raxis != nullptr && (c->raxis->flags & axis_flag::not_drawn) == 0 &&
                       (c->graph_flags & graph_flag::frame_lines) != 0;
    const bool top = c->taxis != nullptr && (c->taxis->flags & axis_flag::not_drawn) == 0 &&
                     (c->graph_flags & graph_flag::frame_lines) != 0;
    // The frame lines come as a pair: if either the right or the top one is not drawn, the flag
    // that graph_draw_axes tests is cleared for both.
    if (!right || !top) w->flags &= ~graph_flag::frame_lines;
    if (right && c->raxis->label_offset < 0) c->raxis->label_offset = V->label_offset;
    if (top && c->taxis->label_offset < 0) c->taxis->label_offset = H->label_offset;
    // Horizontal axis.
    const double X = x0 + outV + V->label_offset + sv.label_across + sv.value_across + V->label_gap + V->value_gap;
    // X adds up what lies left of the axis line. An edge at 5, offset 1, label 3, gap 1, values 4,
    // gap 1 and outward marks 1 put X at 16; with x1 = 95 and 1 kept free on the right, the length
    // is 78.
    sh.length = x1 - X - (right ? c->raxis->label_offset : V->label_offset);
    const double SH = sh.length - H->start_offset - H->end_offset;
    if (SH <= 0 || H->ticks == nullptr || H->ticks->count < 2) return -14;
    const int32_t nh = H->ticks->count;
    // Five ticks have four intervals, so SH = 80 gives a spacing of 20. Marks are placed by
    // spacing but data by scale, so the two agree only when the tick values are evenly spaced.
    sh.spacing = SH / (nh - 1);
    // Values too wide for their interval are shrunk, with half a cell left between neighbours:
    // spacing 6, width 8 and cw 1 scale the height by 6 / 8.5. Nothing is measured again, so the
    // margin keeps the room of the larger text.
    if (sh.spacing < sh.value_along && sh.value_along > 0)
        H->ticks->style.height = static_cast<float>(H->ticks->style.height * sh.spacing / (sh.value_along + cw / 2));
    if (sh.length < sh.label_along && sh.label_along > 0)
        H->label_style.height = static_cast<float>(H->label_style.height * sh.length / sh.label_along);
    const double hspan = H->ticks->values[nh - 1] - H->ticks->values[0];
    // Written as a negated comparison so that NaN is refused along with equal or descending end
    // ticks. The scale that follows is then positive and its divisor is not zero.
    if (!(hspan > 0) || !std::isfinite(hspan)) return -14;
    sh.scale = SH / hspan;
    // Maps the first tick value to the first tick's position. With X = 12, start offset 4, SH = 80
    // and ticks from 10 to 50, the scale is 2 and the offset 12 + 4 - 20 = -4, so 10 lands on 16
    // and 50 on 96.
    sh.offset = X + H->start_offset - sh.scale * H->ticks->values[0];
    // Vertical axis.
    const double Y = y0 + outH + H->label_offset + sh.label_across + sh.value_across + H->label_gap + H->value_gap;
    sv.length = y1 - Y - (top ? c->taxis->label_offset : H->label_offset);
    const double SV = sv.length - V->start_offset - V->end_offset;
    if (SV <= 0 || V->ticks == nullptr || V->ticks->count < 2) return -14;
    const int32_t nv = V->ticks->count;
    sv.spacing = SV / (nv - 1);
    if (sv.spacing < sv.value_along && sv.value_along > 0)
        V->ticks->style.height = static_cast<float>(V->ticks->style.height * sv.spacing / (sv.value_along + ch / 2));
    if (sv.length < sv.label_along && sv.label_along > 0)
        V->label_style.height = static_cast<float>(V->label_style.height * sv.length / sv.label_along);
    const double vspan = V->ticks->values[nv - 1] - V->ticks->values[0];
    if (!(vspan > 0) || !std::isfinite(vspan)) return -14;
    sv.scale = SV / vspan;
    sv.offset = Y + V->start_offset - sv.scale * V->ticks->values[0];
    w->slots[2].length = sv.length;
    w->slots[3].length = sh.length;
    w->x_origin = X, w->y_origin = Y;
    return 0;
}

// The steps depend on each other: units are converted before the insets are applied, definitions
// are resolved before the legend uses them, and the legend's room is taken before the plot area is
// measured.
int32_t graph_layout(graph_context** context) {
    graph_context* c = context != nullptr ? *context : nullptr;
    if (c == nullptr || c->work == nullptr) return -11;
    graph_work* w = c->work;
    // Unknown status codes become '1', and a series lacking either variable becomes 'n', which
    // graph_draw_series skips. The search for first relies on this: a series it finds has both
    // variables.
    for (int32_t i = 0; i < c->series_count; ++i) {
        graph_series& s = c->series[i];
        if (s.status != '1' && s.status != '2' && s.status != 'n') s.status = '1';
        if (s.x_variable == nullptr || s.y_variable == nullptr) s.status = 'n';
    }
    // Entry name: NAME= when given, else the entry name; blank gives
    // "DADAVIZU".
    if (c->name_length <= 0) {
        std::memcpy(c->name_text, c->entry_name, 8);
        c->name_length = 8;
    } else {
        copy_blank_padded(c->name_text, std::min<int32_t>(c->name_length, 256), c->entry_name, 8);
    }
    if (blank_field(c->entry_name, 8)) {
        std::memcpy(c->entry_name, "DADAVIZU", 8);
        std::memcpy(c->name_text, "DADAVIZU", 8);
        c->name_length = 8;
    }
    // Description: left-justified; blank gives "Plot of y vs x" with the
    // names together at most 28 characters.
    {
        int32_t lead = 0;
        while (lead < 256 && c->description[lead] == ' ') ++lead;
        if (lead > 0 && lead < 256) {
            std::memmove(c->description, c->description + lead, static_cast<size_t>(256 - lead));
            std::memset(c->description + 256 - lead, ' ', static_cast<size_t>(lead));
        }
    }
    const graph_series* first = nullptr;
    for (int32_t i = 0; i < c->series_count && first == nullptr; ++i)
        if (c->series[i].status != 'n') first = &c->series[i];
    if (blank_field(c->description, 256)) {
        if (first == nullptr) return -11;
        const char* yn = first->y_variable->name;
        const char* xn = first->x_variable->name;
        int32_t ly = std::clamp<int32_t>(first->y_variable->name_length, 0, 32);
        int32_t lx = std::clamp<int32_t>(first->x_variable->name_length, 0, 32);
        if (ly == 0) yn = "Y", ly = 1;
        if (lx == 0) xn = "X", lx = 1;
        // e is the excess over 28. Lengths 20 and 18 give e = 10, so each loses 5; with x at 10
        // and y at 25 only y is cut, to 18. An odd excess is rounded up on both sides, so 20 and
        // 15 end as 16 and 11.
        const int32_t e = lx + ly - 28;
        if (e > 0) {
            if (lx <= 14) ly -= e;
            else if (ly > 14) ly -= (e + 1) / 2, lx -= (e + 1) / 2;
            else lx -= e;
        }
        char* d = c->description;
        std::memcpy(d, "Plot of ", 8);
        std::memcpy(d + 8, yn, static_cast<size_t>(ly));
        std::memcpy(d + 8 + ly, " vs ", 4);
        std::memcpy(d + 12 + ly, xn, static_cast<size_t>(lx));
    }
    if (c->entry_name_string == nullptr) c->entry_name_string = make_string(c->entry_name, trimmed(c->entry_name, 8));
    if (c->description_string == nullptr)
        c->description_string = make_string(c->description, trimmed(c->description, 256));
    double sizes[2] = {0, 0};
    if (gfx_device_setting(0, w->library, &w->catalog, sizes, 0, 0) != 0) return -8;
    graph_convert_units(c);
    gfx_axis_setup(0, w->area, c->member_label_length, c->member_label);
    const double cw = gfx_size_to_units(0, gfx_unit::cells, 1, 1.0), ch = gfx_size_to_units(0, gfx_unit::cells, 2, 1.0);
    double* f = c->frame_box;
    // The frame stays one cell inside the area, except at a left, right or top edge that already
    // coincides with the limits 0 and 100. The bottom is raised by a cell in every case.
    f[0] = w->area[0] != 0 ? w->area[0] + cw : w->area[0];
    f[2] = w->area[2] != 100 ? w->area[2] - cw : w->area[2];
    f[3] = w->area[3] != 100 ? w->area[3] - ch : w->area[3];
    f[1] = w->area[1] + ch;
    c->inner_box[0] = f[0] + c->inset_left;
    c->inner_box[1] = f[1] + c->inset_bottom;
    c->inner_box[2] = f[2] - c->inset_right;
    c->inner_box[3] = f[3] - c->inset_top;
    // The area is narrowed to the inner box before the legend request goes out, so that the
    // legend's room is taken from inside the frame.
    std::memcpy(w->area, c->inner_box, sizeof w->area);
    if (int32_t rc = graph_legend_entries(c); rc != 0) return rc;
    if ((c->graph_flags & graph_flag::no_legend) == 0 && c->legend != nullptr) {
        if (graph_set_symbols(c) != 0) {
            c->legend = nullptr;
            c->graph_flags |= graph_flag::no_legend;
        }
        // The host keeps the legend's room out of the area record: the
        // inner box is what is left.
        std::memcpy(c->inner_box, w->area, sizeof w->area);
    }
    // With a description supplied, the test further up is skipped and first may still be null
    // here, while both axis layouts read its variables.
    if (first == nullptr) return -11;
    if (int32_t rc = graph_axis_layout(c, c->vaxis, first->y_variable); rc != 0) return rc;
    if (int32_t rc = graph_axis_layout(c, c->haxis, first->x_variable); rc != 0) return rc;
    // The right and top axes are optional. One that cannot be laid out is marked as not drawn and
    // the frame lines are given up, without failing the plot.
    if ((c->graph_flags & graph_flag::frame_lines) != 0) {
        for (graph_axis* a : {c->raxis, c->taxis})
            if (a != nullptr && graph_axis_layout(c, a, nullptr) != 0) {
                c->graph_flags &= ~graph_flag::frame_lines;
                a->flags |= axis_flag::not_drawn;
            }
    }
    if ((c->graph_flags & graph_flag::href) != 0 &&
        graph_prepare_reference_lines(c, c->href_set, c->haxis, c->vaxis) != 0)
        c->graph_flags &= ~graph_flag::href;
    if ((c->graph_flags & graph_flag::vref) != 0 &&
        graph_prepare_reference_lines(c, c->vref_set, c->vaxis, c->haxis) != 0)
        c->graph_flags &= ~graph_flag::vref;
    if (int32_t rc = graph_plot_area(c); rc != 0) return rc;
    c->plot_area[0] = w->x_origin;
    c->plot_area[1] = w->y_origin;
    c->plot_area[2] = w->x_origin + w->slots[1].length;
    c->plot_area[3] = w->y_origin + w->slots[0].length;
    return 0;
}

}  // namespace lfx
