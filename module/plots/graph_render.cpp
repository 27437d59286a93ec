// Drawing a laid-out plot into its graph segment: axes with labels, tick
// marks and values, the plot-area fill, reference lines, series, legend
// and annotate data sets; the finished segment is filed as a catalogue
// entry of the current destination.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "contract/catalogue_ids.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "plots/graph_context.h"

namespace lfx {

namespace {

// A blank colour gives -1 without asking the host; a name is turned into the host's handle.
int32_t resolve(const char* color) { return blank_field(color, 16) ? -1 : gfx_resolve_name(0, color, nullptr); }

}  // namespace

// CFRAME= blank, NONE or EMPTY, in any case, leaves the plot area unfilled.
bool frame_left_empty(const char* fill) {
    // b and e close in on the word between the blanks; NULs are dropped at the end only. "  none
    // " is compared as "none" and matches, while "NONESUCH" fails on its length before any letter
    // is compared. The words passed to the comparison must be in upper case, because only the
    // field is converted.
    size_t b = 0, e = 16;
    while (b < e && fill[b] == ' ') ++b;
    while (e > b && (fill[e - 1] == ' ' || fill[e - 1] == '\0')) --e;
    auto is = [&](const char* word) {
        const size_t n = std::strlen(word);
        if (e - b != n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(fill[b + i])) != word[i]) return false;
        return true;
    };
    return b == e || is("NONE") || is("EMPTY");
}

namespace {

// Looks at the eleven exponent bits of the IEEE double, which are all ones for every NaN and both
// infinities. Ordinary numbers fail the test: 1.0 has the exponent 0x3ff. Infinite values
// therefore count as missing too.
bool is_missing_bits(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return ((bits >> 52) & 0x7ff) == 0x7ff;
}

// A series may hold a point for each of a million observations: its loops
// look for an interrupt every 65,536 points.
inline void look_every_so_often(int64_t i) {
    // The low 16 bits are zero at 0, 65536, 131072 and so on, so the test costs almost nothing per
    // point. A loop that starts at 0 also looks on its first pass.
    if ((i & 0xffff) == 0) stop_step_if_interrupted();
}

// For each quarter turn, corner_b names the corner of the measured box furthest left and corner_d
// the lowest one. They match the second and fourth columns of the table in graph_text_extent and
// have to change with it.
const int corner_b[4] = {3, 2, 1, 0};
const int corner_d[4] = {0, 3, 2, 1};
// Gives the quarter turn an angle falls in: 0 up to and including 90, 1 up to 180, and so on.
// Negative angles and those above 360 use step 0, which keeps the index inside the corner tables.
int angle_step(double angle) {
    for (int k = 0; k < 4; ++k)
        if (angle <= 90.0 * (k + 1)) return k;
    return 0;
}

// The text goes out first, to learn its box, and is then moved: subtracting the box's leftmost x
// and lowest y from the target makes those edges land on it whatever the rotation. graph_plot_area
// must have filled the slot and both origins beforehand.
void draw_label(graph_context* c, graph_axis* a, const axis_slot& s, bool vertical) {
    if ((a->flags & axis_flag::no_label) != 0 || a->label == nullptr || a->label->length <= 0) return;
    graph_work* w = c->work;
    graph_text(c, &a->label_style, a->label->text, a->label->length, 1);
    const double len = vertical ? s.length : s.length;
    // Shifts the label along the axis by its justification. With an axis of 80 and a label of 20,
    // centring gives 30, right justification 60 and anything else 0. The result is then held at 0,
    // so that a label measured longer than the axis starts at its beginning.
    double g = a->label_style.justification == 'C' ? (len - s.label_along) / 2
               : a->label_style.justification == 'R' ? len - s.label_along
                                                      : 0;
    g = std::max(g, 0.0);
    const int k = angle_step(a->label_style.angle);
    const float bx = w->extent[2 * corner_b[k]], dy = w->extent[2 * corner_d[k] + 1];
    if (vertical) {
        w->text_item.x = static_cast<float>(c->inner_box[0] + a->label_offset - bx);
        w->text_item.y = static_cast<float>(w->y_origin + g - dy);
    } else {
        w->text_item.x = static_cast<float>(w->x_origin + g - bx);
        w->text_item.y = static_cast<float>(c->inner_box[1] + a->label_offset - dy);
    }
    // The three low bits carry the alignment that draw_tick_values sets. The text item is shared,
    // so they are cleared to make x and y refer to the plain box.
    w->text_item.flags &= ~7u;
    gfx_apply_attributes(0, &w->text_item);
}

void draw_ticks(graph_context* c, graph_axis* a, const axis_slot& s, bool vertical) {
    if ((a->flags & axis_flag::no_marks) != 0 || a->marks == nullptr || a->ticks == nullptr) return;
    graph_work* w = c->work;
    const int32_t color = resolve(a->marks->color);
    for (int32_t i = 0; i < a->ticks->count; ++i) {
        // Tick i sits i intervals past the start offset. The mark runs from the axis line to the
        // line minus its length, so a positive length points away from the plot and a negative one
        // into it.
        const double p = (vertical ? w->y_origin : w->x_origin) + a->start_offset + i * s.spacing;
        if (vertical)
            gfx_draw_line(0, w->x_origin, p, w->x_origin - a->marks->length, p, 1, color);
        else
            gfx_draw_line(0, p, w->y_origin, p, w->y_origin - a->marks->length, 1, color);
    }
}

int32_t draw_tick_values(graph_context* c, graph_axis* a, const axis_slot& s, bool vertical) {
    if ((a->flags & axis_flag::no_values) != 0 || a->ticks == nullptr) return 0;
    graph_work* w = c->work;
    tick_set* t = a->ticks;
    // Opens the item and applies the style without drawing. The values that follow pass a null
    // style and inherit it.
    graph_text(c, &t->style, nullptr, 0, 1);
    const char j = t->style.justification;
    const uint32_t align = j == 'L' ? 1u : j == 'C' ? 4u : j == 'R' ? 2u : 0u;
    // On the vertical axis the values share a column as wide as the widest of them. In a column of
    // 8, the reference point lies at 4 for centred and at 8 for right-justified text, matching the
    // alignment bits set above. The horizontal axis needs no shift, because its reference point is
    // the tick itself.
    const double u = vertical ? (j == 'C' ? s.value_across / 2 : j == 'R' ? s.value_across : 0) : 0;
    const double ch = gfx_size_to_units(0, gfx_unit::cells, 2, 1.0);
    for (int32_t i = 0; i < t->count; ++i) {
        graph_text(c, nullptr, t->texts + 32 * i, t->descriptors[i].length, 0);
        const int k = angle_step(t->style.angle);
        // Measured boxes start at the text's left; alignment moves them.
        const float bx = w->extent[2 * corner_b[k]], dy = w->extent[2 * corner_d[k] + 1];
        w->text_item.flags = (w->text_item.flags & ~7u) | align;
        if (vertical) {
            w->text_item.x = static_cast<float>(c->inner_box[0] + a->label_offset + a->label_gap + w->slots[0].label_across +
                                                u - bx);
            // Half the text height is taken off so that the value is centred on its tick instead
            // of standing on it.
            w->text_item.y = static_cast<float>(w->y_origin - t->style.height / 2 + a->start_offset + i * s.spacing - dy);
        } else {
            w->text_item.x = static_cast<float>(w->x_origin + a->start_offset + i * s.spacing - bx);
            w->text_item.y = static_cast<float>(c->inner_box[1] + a->label_offset + a->label_gap + w->slots[1].label_across -
                                                dy);
        }
        gfx_apply_attributes(0, &w->text_item);
        (void)ch;
    }
    // The item is used again for later text, which would otherwise inherit this alignment.
    w->text_item.flags &= ~7u;
    return 0;
}

// Relies on the origins and slot lengths left by graph_plot_area. It holds no state of its own
// about what is drawn, so graph_render can call it a second time to put the axes back over the
// fill.
int32_t graph_draw_axes(graph_context* c) {
    graph_work* w = c->work;
    graph_axis* V = c->vaxis;
    graph_axis* H = c->haxis;
    if (V == nullptr || H == nullptr) return -99;
    const double X = w->x_origin, Y = w->y_origin, LH = w->slots[1].length, LV = w->slots[0].length;
    if ((V->flags & axis_flag::not_drawn) == 0) {
        gfx_draw_line(0, X, Y, X, Y + LV, V->line_pattern, resolve(V->line_color));
        draw_label(c, V, w->slots[0], true);
        draw_ticks(c, V, w->slots[0], true);
        if (int32_t rc = draw_tick_values(c, V, w->slots[0], true); rc != 0) return rc;
    }
    if ((H->flags & axis_flag::not_drawn) == 0) {
        gfx_draw_line(0, X, Y, X + LH, Y, H->line_pattern, resolve(H->line_color));
        draw_label(c, H, w->slots[1], false);
        draw_ticks(c, H, w->slots[1], false);
        if (int32_t rc = draw_tick_values(c, H, w->slots[1], false); rc != 0) return rc;
    }
    // Reads the flag in the work record, which graph_plot_area clears unless both the right and
    // the top line can be drawn.
    if ((w->flags & graph_flag::frame_lines) != 0) {
        if (c->raxis != nullptr && (c->raxis->flags & axis_flag::not_drawn) == 0)
            gfx_draw_line(0, X + LH, Y, X + LH, Y + LV, c->raxis->line_pattern, resolve(c->raxis->line_color));
        if (c->taxis != nullptr && (c->taxis->flags & axis_flag::not_drawn) == 0)
            gfx_draw_line(0, X, Y + LV, X + LH, Y + LV, c->taxis->line_pattern, resolve(c->taxis->line_color));
    }
    return 0;
}

int32_t graph_draw_grid_reflines(graph_context* c) {
    graph_work* w = c->work;
    // A line exactly on the first or last tick can miss the limit by a rounding error; this
    // tolerance keeps it. It is far too small to show in coordinates that run to 100.
    constexpr double slack = 1.110223024625157e-11;
    const double X = w->x_origin, Y = w->y_origin, LH = w->slots[1].length, LV = w->slots[0].length;
    if ((w->flags & graph_flag::href) != 0 && c->href_set != nullptr && c->href_set->values != nullptr) {
        const reference_line_set* r = c->href_set;
        for (int16_t i = 0; i < r->count; ++i) {
            // The line's value is mapped with the scale and offset of the data: scale 2 and offset
            // -4 put the value 30 at 56. Only positions between the first and the last tick are
            // drawn. A value outside is recorded in the error fields, and the loop goes on to the
            // others.
            const double g = w->slots[1].scale * r->values[i] + w->slots[1].offset;
            if (X - slack + c->haxis->start_offset <= g && g <= X + LH + slack - c->haxis->end_offset)
                gfx_draw_line(0, g, Y, g, Y + LV, r->pattern, resolve(r->color));
            else
                c->error_class = 11, c->error_number = 111;
        }
    }
    if ((w->flags & graph_flag::vref) != 0 && c->vref_set != nullptr && c->vref_set->values != nullptr) {
        const reference_line_set* r = c->vref_set;
        for (int16_t i = 0; i < r->count; ++i) {
            // The vertical scale places these lines, which run across the plot. An unplaceable
            // value sets number 112 here against 111 above; both share one pair of fields, so the
            // last one recorded stands.
            const double g = w->slots[0].scale * r->values[i] + w->slots[0].offset;
            if (Y - slack + c->vaxis->start_offset <= g && g <= Y + LV + slack - c->vaxis->end_offset)
                gfx_draw_line(0, X, g, X + LH, g, r->pattern, resolve(r->color));
            else
                c->error_class = 11, c->error_number = 112;
        }
    }
    return 0;
}

// The part of the segment (x0, y0) - (x1, y1) inside the box, as the
// fractions ta <= tb of the way along it; false when nothing is inside.
bool clip_segment(const double* box, double x0, double y0, double x1, double y1, double& ta, double& tb) {
    // Liang-Barsky clipping: each edge either raises the entry fraction ta or lowers the exit
    // fraction tb, and nothing is left once they cross. In a box from 0 to 10, the segment (-5,5)
    // - (5,5) has p = -10 and q = -5 at the left edge, so ta = 0.5 and tb stays 1: its second half
    // is inside.
    ta = 0, tb = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - box[0], box[2] - x0, y0 - box[1], box[3] - y0};
    for (int k = 0; k < 4; ++k) {
        // The segment runs parallel to this edge. It can only lie wholly on one side, so the sign
        // of q decides, and the division below is avoided.
        if (p[k] == 0) {
            if (q[k] < 0) return false;
            continue;
        }
        const double r = q[k] / p[k];
        if (p[k] < 0) ta = std::max(ta, r);
        else tb = std::min(tb, r);
        if (ta > tb) return false;
    }
    return true;
}

// A poly-line cut at the box: the pieces inside, separated by a missing
// point; `out` holds room for 3 n points.  Returns the points written.
int64_t clip_polyline(const double* box, const double* in, int64_t n, double* out) {
    const double gap = std::numeric_limits<double>::quiet_NaN();
    int64_t m = 0;
    bool open = false;  // the last point written ends the previous segment unclipped
    // Takes the segments one by one. Each writes at most a gap, a start and an end, which is why 3
    // n points are enough. A missing end point drops the segments on both sides of it, and a
    // single point gives no segment and so no output.
    for (int64_t i = 1; i < n; ++i) {
        look_every_so_often(i);
        const double x0 = in[2 * i - 2], y0 = in[2 * i - 1], x1 = in[2 * i], y1 = in[2 * i + 1];
        double ta = 0, tb = 1;
        if (is_missing_bits(x0) || is_missing_bits(y0) || is_missing_bits(x1) || is_missing_bits(y1) ||
            !clip_segment(box, x0, y0, x1, y1, ta, tb)) {
            open = false;
            continue;
        }
        // When the previous segment ended unclipped and this one starts unclipped, they share a
        // point that is already written, so only the end is added. Otherwise a new piece begins,
        // and the gap keeps the host from joining it to the last one.
        if (!(open && ta == 0)) {
            if (m > 0 && !std::isnan(out[2 * m - 2])) out[2 * m] = out[2 * m + 1] = gap, ++m;
            out[2 * m] = x0 + ta * (x1 - x0), out[2 * m + 1] = y0 + ta * (y1 - y0), ++m;
        }
        out[2 * m] = x0 + tb * (x1 - x0), out[2 * m + 1] = y0 + tb * (y1 - y0), ++m;
        // tb keeps its exact starting value of 1 unless an edge lowered it, so comparing with ==
        // is reliable here.
        open = tb == 1;
    }
    return m;
}

// Maps one series to plot coordinates, then draws its markers and its line. A positive result is a
// count of bytes that could not be had and stops graph_render; a negative one leaves only this
// series incomplete and lets the next be drawn.
int32_t graph_draw_series(graph_context* c, graph_series* s, const gfx_symbol_definition* d) {
    graph_work* w = c->work;
    if (s->status == 'n') return 0;
    if (s->status == '0') s->status = '1';
    if (s->x_variable == nullptr || s->count <= 0 || s->y_values == nullptr || s->x_values == nullptr ||
        s->y_count != s->count || c->haxis == nullptr || c->haxis->ticks == nullptr || c->vaxis == nullptr ||
        c->vaxis->ticks == nullptr)
        return -11;
    const bool steps = d->interpolation == 'T';
    // A step line puts a corner between each pair of neighbours, so 3 observations become 5
    // points.
    const int64_t n = steps ? 2 * static_cast<int64_t>(s->count) - 1 : s->count;
    // The points, then room for the clipped lines (3 points a point).
    if (w->points == nullptr || w->point_capacity < 4 * n) {
        // 64 n bytes hold 4 n points of two doubles: n for the mapped points and 3 n for the
        // clipped copy behind them. The buffer stays in the work record, and a later series uses
        // it again if it is large enough.
        w->points = static_cast<double*>(pool_alloc_2002(w->pool1, 64 * n));
        if (w->points == nullptr) {
            w->point_capacity = 0;
            return static_cast<int32_t>(64 * n);
        }
        w->point_capacity = 4 * n;
    }
    double* clipped = w->points + 2 * n;
    // The plot area with a hair of slack, so that points on the axes stay.
    constexpr double slack = 1e-9;
    const double box[4] = {c->plot_area[0] - slack, c->plot_area[1] - slack, c->plot_area[2] + slack,
                           c->plot_area[3] + slack};
    const auto inside = [&](double x, double y) {
        return !is_missing_bits(x) && !is_missing_bits(y) && x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3];
    };
    // Maps data to plot coordinates with the same scale and offset as the reference lines. Missing
    // values are copied unchanged, so that the tests further down still recognise them.
    for (int32_t i = 0; i < s->count; ++i) {
        look_every_so_often(i);
        const double x = s->x_values[i], y = s->y_values[i];
        w->points[2 * i] = is_missing_bits(x) ? x : x * w->slots[1].scale + w->slots[1].offset;
        w->points[2 * i + 1] = is_missing_bits(y) ? y : y * w->slots[0].scale + w->slots[0].offset;
    }
    // The number -1 stands for no markers. The line is handled separately, so a series may have
    // either, both or none.
    if (d->symbol_number != -1) {
        gfx_marker_request m{};
        std::memcpy(m.font, d->symbol_font, 8);
        std::memcpy(m.symbol, d->symbol_name, 8);
        m.height = d->symbol_height;
        m.second_size = d->second_size;
        // Only the points inside the plot area get a marker.
        int32_t kept = 0;
        // The room for clipped lines serves as scratch space for the markers. The mapped points
        // have to stay as they are, since the line is built from them afterwards.
        for (int32_t i = 0; i < s->count; ++i) {
            look_every_so_often(i);
            if (inside(w->points[2 * i], w->points[2 * i + 1]))
                clipped[2 * kept] = w->points[2 * i], clipped[2 * kept + 1] = w->points[2 * i + 1], ++kept;
        }
        m.count = kept;
        m.symbol_number = d->symbol_number;
        m.flag = 0xa0;
        m.points = clipped;
        int32_t result = 0;
        if (gfx_draw_marker(0, &m, resolve(d->symbol_color), &result) != 0) return -10;
    }
    const int32_t line_color = resolve(d->line_color);
    if (d->interpolation == 'J' || steps) {
        if (steps && s->count > 1) {
            // Steps on the left: (x0, y0), (x1, y0), (x1, y1), ... built
            // from the end so the buffer serves both.
            for (int64_t i = s->count - 1; i >= 1; --i) {
                look_every_so_often(i);
                // Point i moves to 2 i and its corner to 2 i - 1, never below i, so points not yet
                // read are not overwritten. For 3 points, i = 2 fills 4 and 3, then i = 1 fills 2
                // and 1, and point 0 stays. At i = 1 the corner replaces the point itself, so the
                // values are read first.
                const double xi = w->points[2 * i], yi = w->points[2 * i + 1], yp = w->points[2 * (i - 1) + 1];
                w->points[2 * (2 * i)] = xi, w->points[2 * (2 * i) + 1] = yi;
                w->points[2 * (2 * i - 1)] = xi, w->points[2 * (2 * i - 1) + 1] = yp;
            }
        }
        // The line is cut where it leaves the plot area.
        const int64_t drawn = clip_polyline(box, w->points, steps ? n : s->count, clipped);
        // Less than two points make no line. This is normal for a single observation or a series
        // wholly outside the plot area, so it counts as success.
        if (drawn < 2) return 0;
        gfx_line_request r{};
        r.count = static_cast<int32_t>(drawn);
        r.pattern = d->line_pattern;
        r.thickness = d->line_thickness;
        r.flag = 0xe0;
        r.points = clipped;
        int32_t result = 0;
        if (gfx_draw_symbol(0, &r, line_color, &result) != 0) return -10;
    } else if (d->interpolation == 'N') {
        // Interpolation N draws a vertical line from each point to the baseline. The baseline is
        // given in data units and mapped like a y value; when it is missing, no line is drawn at
        // all.
        const double base = is_missing_bits(s->baseline) ? s->baseline : s->baseline * w->slots[0].scale + w->slots[0].offset;
        for (int32_t i = 0; i < s->count; ++i) {
            const double x = w->points[2 * i], y = w->points[2 * i + 1];
            double ta = 0, tb = 1;
            if (is_missing_bits(x) || is_missing_bits(y) || is_missing_bits(base) ||
                !clip_segment(box, x, y, x, base, ta, tb))
                continue;
            // ta and tb are fractions of the way from y to base. With y = 50, base = 0 and the
            // box's bottom at 10, tb is 0.8 and the line ends at 50 - 40 = 10.
            gfx_draw_line(0, x, y + ta * (base - y), x, y + tb * (base - y), d->line_pattern, line_color);
        }
    }
    return 0;
}

// Hands the finished axis geometry to the annotate data sets, so it has to follow the layout. The
// result is 0 with nothing to annotate, positive when memory ran out and negative for other
// failures.
int32_t graph_annotate(graph_context* c) {
    graph_work* w = c->work;
    if (c->annotate_plot == nullptr && c->annotate_proc == nullptr) return 0;
    if ((w->state & 0x4) == 0) return -11;
    auto* blocks = static_cast<gfx_axis_block*>(pool_alloc_2002(w->pool1, 2 * sizeof(gfx_axis_block)));
    if (blocks == nullptr) return static_cast<int32_t>(2 * sizeof(gfx_axis_block));
    // Block 0 describes the horizontal axis and block 1 the vertical one, the reverse of the slot
    // order, hence the crossed index. The tick values are pointed to and not copied, so the axes
    // must outlive the calls below.
    for (int k = 0; k < 2; ++k) {
        gfx_axis_block& b = blocks[k];
        graph_axis* a = k == 0 ? c->haxis : c->vaxis;
        const axis_slot& s = w->slots[k == 0 ? 1 : 0];
        b.origin_x = w->x_origin, b.origin_y = w->y_origin;
        b.start_offset = a->start_offset, b.end_offset = a->end_offset, b.length = s.length;
        if (a->ticks != nullptr && a->ticks->count > 0) {
            b.first_tick = a->ticks->values[0];
            b.last_tick = a->ticks->values[a->ticks->count - 1];
            b.tick_count = a->ticks->count;
            b.ticks = a->ticks->values;
        }
        b.angle = k == 0 ? 0.0 : 90.0;
        b.spacing = s.spacing, b.scale = s.scale, b.offset = s.offset;
        b.numeric = 1;
        b.axis_code = k == 0 ? 2 : 1;
        b.marker = 'F';
    }
    gfx_annotate_request r{};
    r.one = 1;
    std::memcpy(r.entry_name, w->entry_name, 8);
    r.graph = w->graph_object;
    r.area = w->area;
    r.haxis = &blocks[0];
    r.vaxis = &blocks[1];
    int32_t rc = 0;
    // The plot's own data set comes first, and the procedure's follows only if that succeeded. One
    // request serves both; only the data set and the member change, and the member is null for the
    // second.
    if (c->annotate_plot != nullptr) {
        r.member = c->input_member;
        r.data_set = c->annotate_plot;
        if (annotate_process(&r) != 0) rc = -99;
    }
    if (rc == 0 && c->annotate_proc != nullptr) {
        r.member = nullptr;
        r.data_set = c->annotate_proc;
        if (annotate_process(&r) != 0) rc = -99;
    }
    pool_free_unsized(w->pool1, blocks);
    return rc;
}

// The graph of the open segment as its catalogue files it,
// LIBRARY.CATALOG.ENTRY: GOUT='s names (names of the language, at most 8
// and 32 characters) in upper case, WORK and GSEG where none is given, and
// the entry name the host made.
void graph_full_name(const graph_work* w, char (&name)[52], int64_t& length) {
    // The longest name is 8 + 1 + 32 + 1 + 8 = 50 characters, so 52 bytes hold it, separators
    // included. No NUL is added: callers must use length.
    length = 0;
    // Appends a field in upper case without its padding and tells whether anything was left. That
    // answer picks the defaults: a blank library and an empty catalogue give WORK.GSEG. and then
    // the entry name.
    const auto add = [&](const char* text, size_t n) {
        size_t e = n;
        while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\0')) --e;
        size_t b = 0;
        while (b < e && text[b] == ' ') ++b;
        for (size_t k = b; k < e && length < static_cast<int64_t>(sizeof name); ++k)
            name[length++] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
        return e > b;
    };
    if (!add(w->library, 8)) add("WORK", 4);
    name[length++] = '.';
    if (!add(w->catalog_text, static_cast<size_t>(std::clamp<int16_t>(w->catalog.length, 0, 32)))) add("GSEG", 4);
    name[length++] = '.';
    add(w->entry_name, 8);
}

// A graph that could not be drawn whole for want of memory: the failed
// request is reported, the segment given up unfiled (the next graph opens a
// segment of its own) and the log names the graph.  Returns `rc`.
int32_t abandon_segment(graph_context* c, int32_t rc) {
    graph_work* w = c->work;
    if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
    char name[52];
    int64_t length = 0;
    graph_full_name(w, name, length);
    print_catalog_message(msg::graph_not_drawn_whole, length, name);
    // Clearing this bit is what makes graph_open_segment start a new segment next time instead of
    // continuing with this one.
    w->state &= ~0x8u;
    return rc;
}

}  // namespace

int32_t graph_open_segment(graph_context* c) {
    graph_work* w = c->work;
    // Bit 0x8 means a segment is open. It is then selected again and nothing is created, and the
    // colour handles from the first opening remain in use.
    if ((w->state & 0x8) != 0) {
        gfx_format_value(0, w->segment, w->graph_object, 0);
        return 0;
    }
    if (gfx_format_width(0, 256, w->graph_object, &w->segment, w->entry_name, c->entry_name, c->name_length,
                         c->name_text, c->description, 1, 1, 0, 0, 0) != 0)
        return -5;
    w->state |= 0x8;
    gfx_format_value(0, w->segment, nullptr, 0);
    // The handles are looked up here, after the layout, and graph_text copies them into each item.
    // Labels and values the layout switched off are passed over through the same flags.
    for (graph_axis* a : {c->haxis, c->vaxis, c->raxis}) {
        if (a == nullptr) continue;
        if ((a->flags & axis_flag::no_label) == 0) a->label_style.color_handle = resolve(a->label_style.color);
        if ((a->flags & axis_flag::no_values) == 0 && a->ticks != nullptr)
            a->ticks->style.color_handle = resolve(a->ticks->style.color);
    }
    return 0;
}

// Expects a context that graph_layout has completed. The drawing order is the stacking order:
// fill, axes, reference lines, series, legend, annotations. A result of 0 from graph_open_segment
// leaves bit 0x8 set, and the end of this function clears it.
int32_t graph_render(graph_context** context) {
    graph_context* c = context != nullptr ? *context : nullptr;
    if (c == nullptr || c->work == nullptr || c->series == nullptr || c->series_count < 1) return -11;
    graph_work* w = c->work;
    if (int32_t rc = graph_open_segment(c); rc != 0) return rc;
    gfx_segment_size(0, c->member_label, c->member_label_length);
    if (int32_t rc = graph_draw_axes(c); rc != 0) return rc;
    if (!frame_left_empty(c->frame_fill)) {
        const double rect[4] = {c->plot_area[0], c->plot_area[1], c->plot_area[2], c->plot_area[3]};
        gfx_segment_option(0, nullptr, "S       ", rect, resolve(c->frame_fill), 0, 0, 0, 0);
        // The axes go over the fill again.
        graph_draw_axes(c);
    }
    graph_draw_grid_reflines(c);
    // Whether the graph is drawn whole: a series whose points found no
    // memory ends the drawing, and so do annotations that found none; memory
    // that ran out anywhere else in the making of the graph (its records,
    // axes, legend, equation, box) left something out of it too.  A graph
    // not drawn whole is not filed: it would look whole.
    int32_t short_of = 0;
    // Only a positive result, meaning memory ran out, stops the loop. A series that fails with a
    // negative code is passed over and the next one is still drawn.
    for (int32_t i = 0; i < c->series_count && short_of <= 0; ++i)
        short_of = graph_draw_series(c, &c->series[i], &w->symbols[i]);
    if (short_of <= 0) {
        if ((c->graph_flags & graph_flag::no_legend) == 0 && c->legend != nullptr && w->symbol_request != nullptr) {
            // After a leading 0 come the plot area's corners as x, y pairs: lower left, upper
            // left, upper right, lower right.
            float corners[9] = {0,
                                static_cast<float>(c->plot_area[0]), static_cast<float>(c->plot_area[1]),
                                static_cast<float>(c->plot_area[0]), static_cast<float>(c->plot_area[3]),
                                static_cast<float>(c->plot_area[2]), static_cast<float>(c->plot_area[3]),
                                static_cast<float>(c->plot_area[2]), static_cast<float>(c->plot_area[1])};
            gfx_segment_description(0, w->symbol_request, corners);
        }
        short_of = graph_annotate(c);
    }
    // The pending condition is checked as well as the result, because steps whose result is not
    // looked at may have run short too. It has to come before the flush, which is where filing
    // begins.
    if (short_of > 0 || pending_host_condition() > 0) return abandon_segment(c, short_of > 0 ? short_of : -10);
    if (gfx_segment_flush(0, w->segment, 0) == 0) {
        const int32_t k = c->destination_index;
        // The entry is recorded only for a destination inside the table. The record is cleared
        // first and takes over the context's string pointers, so label and description are shared
        // with the context and not duplicated.
        if (k >= 0 && k < w->entry_capacity) {
            gfx_catalog_entry& e = w->entries[k];
            std::memset(&e, 0, sizeof e);
            std::memcpy(e.library, w->library, 8);
            e.catalog_length = w->catalog.length;
            std::memcpy(e.catalog, w->catalog_text, 32);
            e.eight = 8;
            std::memcpy(e.entry_name, w->entry_name, 8);
            e.label = c->entry_name_string;
            e.description = c->description_string;
        }
        gfx_segment_end(w->entry_name, c->description_string);
    }
    // The segment counts as closed whether or not the flush succeeded, so the next graph opens its
    // own.
    w->state &= ~0x8u;
    return 0;
}

}  // namespace lfx
