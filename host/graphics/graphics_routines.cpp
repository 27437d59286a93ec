// The graphics routines of table 116 as the graph renderer calls them: text
// items measured and drawn, lines, poly-lines, markers, fills and the legend
// drawn into the current graph segment, unit conversion, colour handles and
// default symbol definitions; a segment is filed as one SVG entry of its
// graph catalogue when it ends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "binding/routine_tables.h"
#include "contract/step_codes.h"
#include "kernel/step_service.h"
#include "data/data_service.h"
#include "output/format.h"
#include "graphics/graph_catalog.h"
#include "graphics/graphics_service.h"
#include "graphics/svg_canvas.h"
#include "kernel/interrupt.h"
#include "kernel/session.h"
#include "messages/log.h"
#include "output/output_system.h"

namespace lfxhost::graphics {

namespace {

using lfx::memory_pool;
using lfx::routine_id;

struct segment {
    svg_canvas canvas;
    std::string entry;
    std::string full_name;
    std::string directory;
    std::string description;
};

struct graphics_state {
    std::vector<std::string> colors{"#000000"};
    std::deque<segment> segments;
    segment* current = nullptr;
    std::string library = "WORK";
    std::string catalog = "GSEG";
    std::map<std::string, std::set<std::string>> reserved;  // directory -> entry names in use in the step
    // The catalogue errors the step has logged: each once, however many
    // graphs (and tries per graph) meet it.
    std::set<std::string> catalog_errors;
    std::vector<finished_graph> filed;
    std::vector<finished_graph> waiting;
    std::vector<std::pair<std::string, std::string>> unfiled;  // temporary file, entry file
    alignas(16) unsigned char device_record[8192] = {};
    alignas(16) unsigned char device_info[2048] = {};
    void* environment[8] = {};
    // Destination records handed to the output manager.
    std::deque<lfx::gfx_destination> destinations;
    std::deque<std::string> destination_names;
    std::deque<lfx::gfx_destination_entry> entries;
    std::deque<lfx::gfx_destination_list> lists;
};

graphics_state& state() {
    static graphics_state s;
    return s;
}

std::string trimmed(const char* text, size_t length) {
    std::string s;
    if (text == nullptr) return s;
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) s += text[i];
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : s.substr(start);
}

const std::string& color_of(int64_t handle) {
    graphics_state& g = state();
    if (handle < 0 || static_cast<size_t>(handle) >= g.colors.size()) return g.colors[0];
    return g.colors[static_cast<size_t>(handle)];
}

int32_t handle_of(const std::string& svg) {
    graphics_state& g = state();
    for (size_t i = 0; i < g.colors.size(); ++i)
        if (g.colors[i] == svg) return static_cast<int32_t>(i);
    g.colors.push_back(svg);
    return static_cast<int32_t>(g.colors.size() - 1);
}

void log_error(const std::string& text) {
    if (session* s = session::find_active()) s->log().write(log_level::error, text);
}

// Height of a text item in graph units.
double item_height(const lfx::gfx_text_item* item) {
    double h = item->height > 0 ? item->height : cell_height;
    if (item->height_unit == lfx::gfx_unit::cells) h *= cell_height;
    if (item->height_unit == lfx::gfx_unit::points) h = h * (4.0 / 3.0) * 100.0 / device_height_px;
    return h;
}

std::string item_text(const lfx::gfx_text_item* item) {
    if (item->text == nullptr || item->length <= 0) return "";
    size_t n = 0;
    while (n < static_cast<size_t>(item->length) && item->text[n] != '\0') ++n;
    return std::string(item->text, n);
}

// --- text items

int32_t host_gfx_text_begin(void* p, void*, const char* text, int64_t length, double height) {
    auto* item = static_cast<lfx::gfx_text_item*>(p);
    if (item == nullptr) return 1;
    float* extent = item->extent;
    std::memset(item, 0, sizeof *item);
    item->extent = extent;
    item->color = -1;
    std::memset(item->font, ' ', sizeof item->font);
    item->height = static_cast<float>(height > 0 ? height : 0);
    item->height_unit = static_cast<int32_t>(lfx::gfx_unit::percent);
    item->text = text;
    item->length = static_cast<int16_t>(length > 0 && length < 32767 ? length : 0);
    return 0;
}

int32_t host_gfx_set_text_attributes(int64_t, void* p, int64_t) {
    auto* item = static_cast<lfx::gfx_text_item*>(p);
    if (item == nullptr) return 1;
    if (item->height <= 0) {
        item->height = static_cast<float>(cell_height);
        item->height_unit = static_cast<int32_t>(lfx::gfx_unit::percent);
    }
    if (item->height_unit == 0) item->height_unit = static_cast<int32_t>(lfx::gfx_unit::percent);
    if (item->color < 0) item->color = 0;
    if (item->font[0] == ' ' || item->font[0] == '\0') std::memcpy(item->font, "SWISS   ", 8);
    return 0;
}

// Measures: the width goes into the item, the four corners of the text's
// box (relative to its position, turned by its angle) into the extent box.
int32_t host_gfx_text_measure(int64_t, void* p) {
    auto* item = static_cast<lfx::gfx_text_item*>(p);
    if (item == nullptr) return 1;
    const double h = item_height(item);
    const double w = text_width(item_text(item), h, face_of(std::string_view(item->font, sizeof item->font)));
    item->width = static_cast<float>(w);
    if (item->extent != nullptr) {
        const double a = item->angle * M_PI / 180.0;
        // Corners 0 bottom left, 1 bottom right, 2 top right, 3 top left;
        // the turn works in pixels, so x and y are scaled in and out.
        const double sx = device_width_px / 100.0, sy = device_height_px / 100.0;
        const double cx[4] = {0, w * sx, w * sx, 0}, cy[4] = {0, 0, h * sy, h * sy};
        for (int k = 0; k < 4; ++k) {
            item->extent[2 * k] = static_cast<float>((cx[k] * std::cos(a) - cy[k] * std::sin(a)) / sx);
            item->extent[2 * k + 1] = static_cast<float>((cx[k] * std::sin(a) + cy[k] * std::cos(a)) / sy);
        }
    }
    return 0;
}

int32_t host_gfx_text_output(int64_t, void* p) {
    auto* item = static_cast<lfx::gfx_text_item*>(p);
    segment* s = state().current;
    if (item == nullptr || s == nullptr) return 1;
    s->canvas.text(item->x, item->y, item->angle, item_height(item), color_of(item->color),
                   static_cast<int>(item->flags & 7u), item_text(item),
                   face_of(std::string_view(item->font, sizeof item->font)));
    return 0;
}

int32_t host_gfx_text_rotation(void*, double) { return 0; }

double host_gfx_text_size(int64_t, double value, int64_t, int64_t) { return value; }

double host_gfx_size_to_units(int64_t, int64_t unit, int64_t direction, double value) {
    if (unit == lfx::gfx_unit::cells) return value * (direction == 1 ? cell_width : cell_height);
    if (unit == lfx::gfx_unit::points)
        return value * (4.0 / 3.0) * 100.0 / (direction == 1 ? device_width_px : device_height_px);
    return value;
}

// --- colours, fonts, styles

// The handle of a colour name; -1 for a name the host does not know, which
// the caller reports and replaces by its own default.
int32_t host_gfx_resolve_name(int64_t, const char* color, void*) {
    if (color == nullptr) return 0;
    const std::string c = known_svg_color(std::string_view(color, strnlen(color, 16)));
    return c.empty() ? -1 : handle_of(c);
}

int32_t host_gfx_default_attributes(int64_t, int64_t, char* color) {
    if (color != nullptr) {
        std::memset(color, ' ', 16);
        std::memcpy(color, "BLACK", 5);
    }
    return 0;
}

int32_t host_gfx_color_text(int64_t, void*, int64_t handle, char* text) {
    if (text == nullptr) return 1;
    std::memset(text, ' ', 16);
    const std::string& c = color_of(handle);
    // The handle's colour as CXrrggbb.
    std::string v = "CX" + c.substr(1);
    for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::memcpy(text, v.data(), std::min<size_t>(v.size(), 16));
    return 0;
}

int32_t host_gfx_fit_name(const char* text, int64_t length, char* field) {
    if (field == nullptr) return 1;
    std::memset(field, ' ', 16);
    if (text != nullptr && length > 0) std::memcpy(field, text, static_cast<size_t>(std::min<int64_t>(length, 16)));
    return 0;
}

int32_t host_gfx_style_none(void*, const char*, int64_t, char*) { return 0; }
int32_t host_gfx_style_int(void*, const char*, int64_t, int32_t*) { return 0; }
int32_t host_gfx_style_font(void*, const char*, int64_t, char*, double*) { return 0; }

// --- device and environment

int32_t host_gfx_device_setting(int64_t, const char* library, void* catalog, double*, int64_t, int64_t) {
    graphics_state& g = state();
    const std::string lib = sanitised_name(trimmed(library, 8));
    g.library = lib.empty() ? "WORK" : lib;
    const auto* name = static_cast<const lfx::gfx_catalog_name*>(catalog);
    std::string cat;
    if (name != nullptr && name->text != nullptr && name->length > 0)
        cat = sanitised_name(trimmed(name->text, static_cast<size_t>(std::min<int>(name->length, 32))), 32);
    g.catalog = cat.empty() ? "GSEG" : cat;
    return 0;
}

int32_t host_gfx_device_check(void*) { return 0; }
int32_t host_gfx_set_device(int64_t, int64_t) { return 0; }
void* host_gfx_device_record(void*, void*) { return state().device_record; }
void* host_gfx_session_environment(void*, void*) {
    graphics_state& g = state();
    g.environment[0] = g.device_info;
    return g.environment;
}
int32_t host_gfx_query_option(int64_t, void*, void*, void*, void*, const char** text) {
    if (text != nullptr) *text = "X";
    return 0;
}
int32_t host_gfx_segment_size(int64_t, void*, int64_t) { return 0; }
int32_t host_gfx_axis_setup(int64_t, double* area, int64_t, void*) {
    if (area == nullptr) return 1;
    area[0] = 0, area[1] = 0, area[2] = 100, area[3] = 100;
    return 0;
}
int32_t host_gfx_viewport(void*, int64_t, int64_t, int64_t) { return 0; }


// Tick values as texts: decimals -99 the digits that tell the values apart;
// a negative number of decimals (no format) the fewest decimals that show
// every value exactly (at most 10); others as given.  Under -99, and when
// no format's values need more than four decimals, the axis is written in
// one notation as the statistical graphs write theirs (axis_tick_texts):
// values below 1E-4 put every tick in E notation, zero "0" among them,
// never "0.0000000000" for each.  The width becomes the widest text (at
// most 16) when it was 0.
int32_t host_gfx_format_values(double* values, int64_t count, memory_pool* pool, void* descriptors,
                               int64_t text_width_limit, int32_t* decimals, int32_t* width, int64_t) {
    auto** array = static_cast<lfx::gfx_legend_descriptor**>(descriptors);
    if (values == nullptr || count < 0 || pool == nullptr || array == nullptr || *array == nullptr ||
        decimals == nullptr || width == nullptr)
        return 1;
    const int64_t limit = std::clamp<int64_t>(text_width_limit, 1, 32);
    int d = *decimals;
    if (d >= 98 && d <= 99) d = -1;  // a format's "as many as fit"
    const bool automatic = d < 0 && d != -99;
    if (automatic) {
        d = 0;
        double scale = 0;
        for (int64_t i = 0; i < count; ++i) scale = std::max(scale, std::fabs(values[i]));
        for (; d < 10; ++d) {
            bool exact = true;
            const double p = std::pow(10.0, d);
            for (int64_t i = 0; i < count && exact; ++i)
                exact = std::fabs(std::round(values[i] * p) / p - values[i]) <= 1e-9 * std::max(scale, 1e-300);
            if (exact) break;
        }
    }
    std::vector<std::string> axis_texts;
    if (d == -99 || (automatic && d > 4)) {
        double step = 0;  // the spacing of the ticks
        for (int64_t i = 1; i < count; ++i) {
            const double gap = std::fabs(values[i] - values[i - 1]);
            if (gap > 0 && std::isfinite(gap) && (step == 0 || gap < step)) step = gap;
        }
        axis_texts = lfxhost::output::axis_tick_texts(std::vector<double>(values, values + count), step, false,
                                                      d == -99 ? -1 : d);
    }
    int widest = 0;
    for (int64_t i = 0; i < count; ++i) {
        char buffer[64];
        if (!std::isfinite(values[i]))
            std::snprintf(buffer, sizeof buffer, ".");
        else if (!axis_texts.empty())
            std::snprintf(buffer, sizeof buffer, "%s", axis_texts[static_cast<size_t>(i)].c_str());
        else
            std::snprintf(buffer, sizeof buffer, "%.*f", std::min(d, 15), values[i]);
        int n = static_cast<int>(std::strlen(buffer));
        if (std::strcmp(buffer, "-0") == 0 || (buffer[0] == '-' && std::strspn(buffer + 1, "0.") == std::strlen(buffer + 1))) {
            std::memmove(buffer, buffer + 1, static_cast<size_t>(n));
            --n;
        }
        n = static_cast<int>(std::min<int64_t>(n, limit));
        char* text = static_cast<char*>(pool->allocate(pool, limit, 0x2000));
        if (text == nullptr) return 1;
        std::memset(text, ' ', static_cast<size_t>(limit));
        std::memcpy(text, buffer, static_cast<size_t>(n));
        lfx::gfx_legend_descriptor& e = (*array)[i];
        e.size = static_cast<int16_t>(limit);
        e.length = static_cast<int16_t>(n);
        e.text = text;
        widest = std::max(widest, n);
    }
    if (*width == 0) *width = std::min(widest, 16);
    *decimals = d;
    return 0;
}

// --- symbols and legend

const char* const symbol_names[] = {"PLUS", "X", "STAR", "SQUARE", "DIAMOND", "TRIANGLE", "CIRCLE", "DOT", "POINT"};
const char* const series_colors[] = {"#0033cc", "#cc0000", "#008000", "#b000b0", "#e07000", "#00a0a0", "#804000"};

int32_t host_gfx_symbol_number(const char* symbol, int64_t) {
    const std::string name = sanitised_name(trimmed(symbol, 8));
    if (name == "NONE") return -1;
    for (int k = 0; k < 9; ++k)
        if (name == symbol_names[k]) return k + 1;
    return 1;
}

int32_t host_gfx_load_symbols(int64_t, int64_t count, void* p) {
    auto* d = static_cast<lfx::gfx_symbol_definition*>(p);
    if (d == nullptr || count < 0) return 1;
    for (int64_t k = 0; k < count; ++k) {
        lfx::gfx_symbol_definition& e = d[k];
        std::memset(&e, 0, sizeof e);
        e.symbol_number = static_cast<int16_t>(k % 7 + 1);
        e.symbol_height = 1.6f;
        e.line_pattern = 1;
        e.line_thickness = 1;
        const std::string c = "CX" + std::string(series_colors[k % 7] + 1);
        std::memset(e.line_color, ' ', 16);
        std::memcpy(e.line_color, c.data(), c.size());
        std::memcpy(e.symbol_color, e.line_color, 16);
        std::memcpy(e.symbol_font, "        ", 8);
        std::memset(e.interpolation_text, ' ', 8);
        e.interpolation = ' ';
        std::memset(e.symbol_name, ' ', 8);
        const char* n = symbol_names[k % 7];
        std::memcpy(e.symbol_name, n, std::strlen(n));
    }
    return 0;
}

// The legend goes under the plot: its title, then one entry per series (a
// line sample and a marker, then the label), in rows as wide as the area
// handed to the set-up; an entry that does not fit on a row begins the
// next one, so no entry is ever left out.  The set-up raises the bottom of
// the area by the rows' height and a gap, which keeps the axis label above
// them; drawing fills the room it kept.
constexpr double legend_height = cell_height * 0.8;
constexpr double legend_sample = 5;     // line sample and marker, then a blank
constexpr double legend_title_gap = 1.5;
constexpr double legend_entry_gap = 2.5;
constexpr double legend_pitch = 1.5;    // row height in text heights
constexpr double legend_gap = 0.5;      // under the axis label, in text heights

std::string legend_label(const lfx::gfx_symbol_request& r, int32_t i) {
    const lfx::gfx_legend_descriptor& e = r.entries[i];
    return e.text != nullptr ? trimmed(e.text, static_cast<size_t>(std::max<int16_t>(e.length, 0))) : std::string();
}

std::string legend_title(const lfx::gfx_symbol_request& r) {
    if (r.title == nullptr || r.title_length <= 0) return "";
    const std::string t = trimmed(r.title, static_cast<size_t>(r.title_length));
    return t.empty() ? t : t + ":";
}

// Rows of a legend: where each entry starts (x from the left edge, row).
struct legend_layout {
    double left = 0, bottom = 0, top = 0, height = legend_height;
    std::vector<std::pair<double, int>> at;  // per entry
    int rows = 0;
};

// Rows fill the width between left and right above bottom; the legend
// takes at most a third of the height up to top, its text shrinking when
// its rows would take more.
legend_layout lay_out_legend(const lfx::gfx_symbol_request& r, double left, double right, double bottom, double top) {
    legend_layout l;
    l.left = left;
    l.bottom = bottom;
    const int32_t n = std::clamp<int32_t>(r.entry_count, 0, 32767);
    const double width = std::max(right - left, 1.0);
    const auto& face = face_of("");
    auto lay = [&](double h) {
        l.at.clear();
        const double scale = h / legend_height;
        const std::string title = legend_title(r);
        double x = title.empty() ? 0 : text_width(title, h, face) + legend_title_gap * scale;
        int row = 0;
        double widest = x;
        for (int32_t i = 0; i < n; ++i) {
            const double w = legend_sample * scale + text_width(legend_label(r, i), h, face);
            widest = std::max(widest, w);
            if (x > 0 && x + w > width) x = 0, ++row;
            l.at.emplace_back(x, row);
            x += w + legend_entry_gap * scale;
        }
        l.rows = row + 1;
        return widest;
    };
    // An entry wider than the whole row gets a smaller text.
    const double widest = lay(legend_height);
    if (widest > width) {
        l.height = legend_height * width / widest;
        lay(l.height);
    }
    auto room = [&] { return l.rows * legend_pitch * l.height + legend_gap * l.height; };
    const double most = (top - bottom) / 3;
    for (int k = 0; k < 12 && room() > most; ++k) {
        l.height *= 0.85;
        lay(l.height);
    }
    l.top = bottom + room();
    return l;
}

// The room each legend request kept, for its drawing.
std::map<const void*, legend_layout>& legend_rooms() {
    static std::map<const void*, legend_layout> rooms;
    return rooms;
}

int32_t host_gfx_symbol_setup(int64_t, void* p, double* area) {
    auto* r = static_cast<lfx::gfx_symbol_request*>(p);
    if (r == nullptr || area == nullptr || r->entries == nullptr || r->definitions == nullptr) return 1;
    legend_layout l = lay_out_legend(*r, area[0] + 1, area[2], area[1], area[3]);
    area[1] = l.top;
    legend_rooms()[p] = std::move(l);
    return 0;
}

int32_t host_gfx_draw_legend(int64_t, void* p, void*) {
    auto* r = static_cast<lfx::gfx_symbol_request*>(p);
    segment* s = state().current;
    if (r == nullptr || s == nullptr || r->entries == nullptr || r->definitions == nullptr) return 1;
    auto room = legend_rooms().find(p);
    if (room == legend_rooms().end()) return 1;
    const legend_layout& l = room->second;
    const double h = l.height, scale = h / legend_height;
    const auto& face = face_of("");
    // The text colour: the legend's second text (CTEXT=), else black.
    const std::string color = std::string_view(r->second_text, 16).find_first_not_of(' ') != std::string_view::npos &&
                                      r->second_text[0] != '\0'
                                  ? svg_color(std::string_view(r->second_text, 16))
                                  : "#000000";
    auto row_y = [&](int row) { return l.top - legend_gap * h - (row + 1) * legend_pitch * h + (legend_pitch - 1) * h / 2; };
    const std::string title = legend_title(*r);
    if (!title.empty()) s->canvas.text(l.left, row_y(0), 0, h, color, 1, title, face);
    for (size_t i = 0; i < l.at.size() && i < static_cast<size_t>(r->entry_count); ++i) {
        const lfx::gfx_symbol_definition& d = r->definitions[i];
        const double x = l.left + l.at[i].first, y = row_y(l.at[i].second), mid = y + h / 2;
        if (d.interpolation == 'J' || d.interpolation == 'T')
            s->canvas.line(x, mid, x + 4 * scale, mid, d.line_pattern, svg_color(std::string_view(d.line_color, 16)));
        if (d.symbol_number >= 0)
            s->canvas.marker(x + 2 * scale, mid, d.symbol_number, d.symbol_height * scale,
                             svg_color(std::string_view(d.symbol_color, 16)));
        s->canvas.text(x + legend_sample * scale, y, 0, h, color, 1, legend_label(*r, static_cast<int32_t>(i)), face);
    }
    return 0;
}

// --- drawing

int32_t host_gfx_draw_line(int64_t, double x1, double y1, double x2, double y2, int64_t pattern, int64_t color) {
    segment* s = state().current;
    if (s == nullptr) return 1;
    stop_step_if_interrupted();
    s->canvas.line(x1, y1, x2, y2, static_cast<int>(pattern), color_of(color));
    return 0;
}

int32_t host_gfx_draw_polyline(int64_t, void* p, int64_t color, int32_t* result) {
    auto* r = static_cast<lfx::gfx_line_request*>(p);
    segment* s = state().current;
    if (result != nullptr) *result = 0;
    if (r == nullptr || s == nullptr || r->count < 0 || (r->count > 0 && r->points == nullptr)) return 1;
    stop_step_if_interrupted();
    std::vector<double> xy(r->points, r->points + 2 * static_cast<size_t>(r->count));
    // A line through a million points takes a second: an interrupt stops it.
    s->canvas.polyline(xy, r->pattern, color_of(color), std::max<int16_t>(r->thickness, 1), &stop_step_if_interrupted);
    return 0;
}

int32_t host_gfx_draw_marker(int64_t, void* p, int64_t color, int32_t* result) {
    auto* r = static_cast<lfx::gfx_marker_request*>(p);
    segment* s = state().current;
    if (result != nullptr) *result = 0;
    if (r == nullptr || s == nullptr || r->count < 0 || (r->count > 0 && r->points == nullptr)) return 1;
    for (int32_t i = 0; i < r->count; ++i) {
        // A plot of a million points takes seconds: an interrupt stops it.
        if (i % 4096 == 0) stop_step_if_interrupted();
        s->canvas.marker(r->points[2 * i], r->points[2 * i + 1], r->symbol_number, r->height, color_of(color));
    }
    return 0;
}

int32_t host_gfx_fill_area(int64_t, void*, const char*, const double* rect, int64_t color, int64_t, int64_t,
                           int64_t, int64_t) {
    segment* s = state().current;
    if (s == nullptr || rect == nullptr) return 1;
    s->canvas.fill(rect[0], rect[1], rect[2], rect[3], color_of(color));
    return 0;
}

// --- segments

std::string catalog_directory(const std::string& library, const std::string& catalog, std::string& error) {
    session* ses = session::find_active();
    auto* data = ses != nullptr ? dynamic_cast<data_service*>(ses->data()) : nullptr;
    if (data == nullptr) {
        error = "No data-set service holds the graph catalogue " + library + "." + catalog + ".";
        return "";
    }
    const std::string dir = data->library_directory(library);
    if (dir.empty()) {
        error = "The library " + library + " of the graph catalogue " + library + "." + catalog + " is not assigned.";
        return "";
    }
    return dir + "/" + catalog;
}

int32_t host_gfx_segment_create(int64_t, int64_t, void*, void** handle, char* used_name, const char* entry_name,
                                int64_t name_length, const char* name_text, const char* description, int64_t,
                                int64_t, int64_t, int64_t, int64_t) {
    graphics_state& g = state();
    if (handle == nullptr || used_name == nullptr) return 1;
    std::string error;
    const std::string dir = catalog_directory(g.library, g.catalog, error);
    if (dir.empty()) {
        if (g.catalog_errors.insert(error).second) log_error(error);
        return 1;
    }
    const std::string wanted =
        name_length > 0 && name_text != nullptr
            ? sanitised_name(trimmed(name_text, static_cast<size_t>(std::min<int64_t>(name_length, 256))))
            : sanitised_name(trimmed(entry_name, 8));
    std::set<std::string>& taken = g.reserved[dir];
    if (taken.empty()) taken = entries_in(dir);
    const std::string name = unique_entry_name(wanted, taken);
    if (name.empty()) {
        log_error("The graph catalogue " + g.library + "." + g.catalog + " has no free entry name left.");
        return 1;
    }
    taken.insert(name);
    segment& s = g.segments.emplace_back();
    s.entry = name;
    s.directory = dir;
    s.full_name = g.library + "." + g.catalog + "." + name;
    s.description = trimmed(description, 256);
    std::memset(used_name, ' ', 8);
    std::memcpy(used_name, name.data(), name.size());
    *handle = &s;
    g.current = &s;
    return 0;
}

int32_t host_gfx_segment_select(int64_t, void* handle, void*, int64_t) {
    graphics_state& g = state();
    for (segment& s : g.segments)
        if (&s == handle) {
            g.current = &s;
            return 0;
        }
    return 1;
}

int32_t host_gfx_segment_flush(int64_t, void* handle, int64_t) {
    for (segment& s : state().segments)
        if (&s == handle) return 0;
    return 1;
}

// Ends the current segment: its picture is written to the catalogue and
// waits for the renderer to hand the entry to the output manager.
int32_t host_gfx_segment_end(const char* entry_name, void* description) {
    graphics_state& g = state();
    segment* s = g.current;
    if (s == nullptr) return 1;
    const std::string name = sanitised_name(trimmed(entry_name, 8));
    if (name != s->entry) {
        log_error("The graph segment " + s->entry + " was ended under another name.");
        return 1;
    }
    const std::string desc = description != nullptr ? output::string_object_text(description) : s->description;
    // The picture of a million points is some 70 MB, made twice and
    // written: an interrupt before or between those stops the step, and the
    // graph is not filed (as one that comes while it is drawn).
    stop_step_if_interrupted();
    finished_graph f;
    f.entry = s->entry;
    f.full_name = s->full_name;
    f.description = desc.empty() ? s->description : desc;
    f.path = s->directory + "/" + s->entry + ".svg";
    f.inline_svg = s->canvas.document(f.entry, f.description, false);
    stop_step_if_interrupted();
    std::string standalone = s->canvas.document(f.entry, f.description, true);
    stop_step_if_interrupted();
    std::string temp;
    const std::string error = write_entry(s->directory, s->entry, standalone, &temp);
    if (!error.empty()) log_error(error);
    else g.unfiled.emplace_back(temp, f.path);
    g.filed.push_back(f);
    g.waiting.push_back(std::move(f));
    g.current = nullptr;
    for (auto it = g.segments.begin(); it != g.segments.end(); ++it)
        if (&*it == s) {
            g.segments.erase(it);
            break;
        }
    return 0;
}

}  // namespace

lfx::gfx_destination_list* destination_list(const std::vector<std::string>& names) {
    graphics_state& g = state();
    // Records stay valid for the run (the list is small and made once per
    // graph).
    const size_t first = g.entries.size();
    for (const std::string& n : names) {
        const std::string& text = g.destination_names.emplace_back(n);
        lfx::gfx_destination& d = g.destinations.emplace_back();
        std::memset(&d, 0, sizeof d);
        d.name = text.c_str();
        d.name_length = static_cast<int16_t>(text.size());
        d.device_name = "SVG";
        d.device_name_length = 3;
        d.horizontal_size = device_width_px;
        d.vertical_size = device_height_px;
        lfx::gfx_destination_entry& e = g.entries.emplace_back();
        e = {};
        e.destination = &d;
    }
    lfx::gfx_destination_list& list = g.lists.emplace_back();
    list = {};
    list.count = static_cast<int16_t>(names.size());
    // Entries of one list are contiguous: copy them to an array of their own.
    static std::deque<std::vector<lfx::gfx_destination_entry>> arrays;
    std::vector<lfx::gfx_destination_entry>& a = arrays.emplace_back();
    for (size_t k = first; k < g.entries.size(); ++k) a.push_back(g.entries[k]);
    list.entries = a.empty() ? nullptr : a.data();
    return &list;
}

bool take_finished_graph(const std::string& entry, finished_graph& out) {
    graphics_state& g = state();
    for (auto it = g.waiting.begin(); it != g.waiting.end(); ++it)
        if (it->entry == entry) {
            out = std::move(*it);
            g.waiting.erase(it);
            return true;
        }
    return false;
}

const std::vector<finished_graph>& filed_graphs() { return state().filed; }
void clear_filed_graphs() { state().filed.clear(); }

int32_t host_annotate_process(void* request);

namespace {

// Graph entries are renamed into place when their step ends well, and
// when it went on after an error (return code 8), as its listing and report
// keep the graphs; a step that failed leaves its catalogues unchanged.
class graphics_step_service : public step_service {
public:
    void step_begins(const program_item&) override {}
    void step_ends(step_outcome& outcome) override {
        graphics_state& g = state();
        const bool keep = (lfx::step_code_class(outcome.return_code) < 2 && outcome.errors == 0) ||
                          outcome.return_code == lfx::step_code::part_failed;
        for (const auto& [temp, final_path] : g.unfiled) {
            if (!keep) {
                discard_entry(temp);
            } else if (std::string used; !commit_entry(temp, final_path, &used)) {
                log_error("The graph " + final_path + " cannot be written.");
                ++outcome.errors;
            } else if (used != final_path) {
                if (session* s = session::find_active())
                    s->log().write(log_level::note, "The graph " + final_path +
                                                        " was filed by another run meanwhile; this one is " + used +
                                                        ".");
            }
        }
        // The names are reserved only while the step's entries are not in
        // their directories; the next step reads the directories again, so
        // nothing of this session's names outlives it.
        g.reserved.clear();
        g.catalog_errors.clear();
        g.unfiled.clear();
        g.waiting.clear();
        g.segments.clear();
        g.current = nullptr;
        legend_rooms().clear();
    }
};

}  // namespace

void bind_graphics_routines(session& s) {
    static graphics_step_service service;
    s.add_step_service(&service);
    routine_tables& t = s.routines();
    t.bind<routine_id::gfx_device_setting>(&host_gfx_device_setting);
    t.bind<routine_id::gfx_resolve_name>(&host_gfx_resolve_name);
    t.bind<routine_id::gfx_format_values>(&host_gfx_format_values);
    t.bind<routine_id::gfx_text_begin>(&host_gfx_text_begin);
    t.bind<routine_id::gfx_default_attributes>(&host_gfx_default_attributes);
    t.bind<routine_id::gfx_segment_flush>(&host_gfx_segment_flush);
    t.bind<routine_id::gfx_text_size>(&host_gfx_text_size);
    t.bind<routine_id::gfx_draw_line>(&host_gfx_draw_line);
    t.bind<routine_id::gfx_legend_store>(&host_gfx_load_symbols);
    t.bind<routine_id::gfx_segment_option>(&host_gfx_fill_area);
    t.bind<routine_id::gfx_text_rotation>(&host_gfx_text_rotation);
    t.bind<routine_id::gfx_device_check>(&host_gfx_device_check);
    t.bind<routine_id::gfx_size_to_units>(&host_gfx_size_to_units);
    t.bind<routine_id::gfx_segment_description>(&host_gfx_draw_legend);
    t.bind<routine_id::gfx_symbol_setup>(&host_gfx_symbol_setup);
    t.bind<routine_id::gfx_format_width>(&host_gfx_segment_create);
    t.bind<routine_id::gfx_segment_size>(&host_gfx_segment_size);
    t.bind<routine_id::gfx_axis_setup>(&host_gfx_axis_setup);
    t.bind<routine_id::gfx_draw_symbol>(&host_gfx_draw_polyline);
    t.bind<routine_id::gfx_draw_marker>(&host_gfx_draw_marker);
    t.bind<routine_id::gfx_format_value>(&host_gfx_segment_select);
    t.bind<routine_id::gfx_apply_attributes>(&host_gfx_text_output);
    t.bind<routine_id::gfx_text_draw>(&host_gfx_text_measure);
    t.bind<routine_id::gfx_legend_value>(&host_gfx_symbol_number);
    t.bind<routine_id::gfx_query_option>(&host_gfx_query_option);
    t.bind<routine_id::gfx_set_text_attributes>(&host_gfx_set_text_attributes);
    t.bind<routine_id::gfx_set_device>(&host_gfx_set_device);
    t.bind<routine_id::gfx_text_extent>(&host_gfx_color_text);
    t.bind<routine_id::gfx_style_color>(&host_gfx_style_none);
    t.bind<routine_id::gfx_style_text_color>(&host_gfx_style_none);
    t.bind<routine_id::gfx_style_line_pattern>(&host_gfx_style_int);
    t.bind<routine_id::gfx_style_thickness>(&host_gfx_style_int);
    t.bind<routine_id::gfx_style_font>(&host_gfx_style_font);
    t.bind<routine_id::gfx_segment_end>(&host_gfx_segment_end);
    t.bind<routine_id::gfx_device_record>(&host_gfx_device_record);
    t.bind<routine_id::gfx_session_environment>(&host_gfx_session_environment);
    t.bind<routine_id::gfx_segment_begin>(&host_gfx_viewport);
    t.bind<routine_id::gfx_measure_text>(&host_gfx_fit_name);
    t.bind<routine_id::annotate_process>(&host_annotate_process);
}

}  // namespace lfxhost::graphics

namespace lfxhost::graphics {
svg_canvas* current_canvas() {
    segment* s = state().current;
    return s != nullptr ? &s->canvas : nullptr;
}
}  // namespace lfxhost::graphics
