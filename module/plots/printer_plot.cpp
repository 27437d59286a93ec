// The printer-plot library (plots/printer_plot.h).
#include "plots/printer_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/utf8_text.h"
#include "contract/catalogue_ids.h"
#include "contract/data_records.h"
#include "contract/missing.h"
#include "contract/pxo_attribute.h"
#include "contract/pxo_protocol.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/pxo.h"
#include "frame/text.h"

namespace lfx {

namespace {

constexpr double fraction_zero = 1.110223024625157e-14;
constexpr double extent_rounding = 1.110223024625157e-13;
constexpr double cell_rounding = 0.5000000105367122;
constexpr int32_t default_label_width = 12;

int32_t listing_option(int64_t code, int32_t fallback) {
    int32_t status = 0;
    const int32_t v = query_print_option(0, code, &status);
    return status == 0 && v > 0 ? v : fallback;
}

// Grid and page sizes: the lines a new listing page has below its titles,
// the line less the column the listing starts at.
int32_t page_lines() { return std::max(listing_option(7, listing_option(2, 60) - 2), 9); }
int32_t line_columns() { return std::max(listing_option(5, 132) - 1, 21); }

// A cell that holds a character of several bytes (its code point is in the
// code-point block), and the second cell of a wide character.
constexpr char wide_cell = '\x01';
constexpr char continuation_cell = '\x02';
// The longest line a grid prints.
constexpr int32_t max_line_cells = 1024;

// Plot symbols of characters beyond ASCII: byte 0x80 + k of a cell stands
// for symbol_codes[k], which takes symbol_columns[k] listing columns.
constexpr int32_t symbol_slots = 64;
uint32_t symbol_codes[symbol_slots];
int32_t symbol_columns[symbol_slots];
int32_t symbol_count = 0;

// The UTF-8 form of a code point into out; its length.
int32_t encode(uint32_t code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    int32_t n = 0;
    if (code < 0x800) {
        out[n++] = static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        out[n++] = static_cast<char>(0xE0 | (code >> 12));
        out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
        out[n++] = static_cast<char>(0xF0 | (code >> 18));
        out[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    return n;
}

uint32_t code_point_of(const char* codes, int64_t cell) {
    uint32_t code = 0;
    std::memcpy(&code, codes + 4 * cell, 4);
    return code;
}

// One row of cells as UTF-8 text into out (room for 4 bytes a cell),
// without trailing blanks; its length.
int64_t row_text(const char* row, const char* codes, int64_t cell, int32_t width, char* out) {
    int64_t n = 0;
    for (int32_t c = 0; c < std::min(width, max_line_cells); ++c) {
        const char b = row[c];
        if (b == continuation_cell) continue;
        const auto u = static_cast<unsigned char>(b);
        if (b == wide_cell && codes != nullptr) {
            n += encode(code_point_of(codes, cell + c), out + n);
        } else if (u >= 0x80 && static_cast<int32_t>(u) - 0x80 < symbol_count) {
            // A wide symbol takes its cell and the blank cell to its right;
            // where that cell holds something it clashes, as two symbols in
            // one cell do.
            if (symbol_columns[u - 0x80] == 2 && !(c + 1 < std::min(width, max_line_cells) && row[c + 1] == ' ')) {
                out[n++] = '?';
                continue;
            }
            n += encode(symbol_codes[u - 0x80], out + n);
            if (symbol_columns[u - 0x80] == 2) ++c;
        } else if (u >= 0x80 || b == wide_cell) {
            // A byte of no whole character would make the line unreadable.
            out[n++] = '?';
        } else {
            out[n++] = b;
        }
    }
    return trimmed_length(out, n);
}

// The last of lines rows of a character block (stride apart, width
// characters each) that holds something; -1 for none.
int32_t last_line(const char* text, int32_t lines, int32_t stride, int32_t width) {
    int32_t last = -1;
    for (int32_t line = 0; line < lines; ++line)
        if (trimmed_length(text + int64_t{line} * stride, width) > 0) last = line;
    return last;
}

// Rows 0 .. last of a character block (with its code points) as a
// preformatted block of the listing named name with label, each line indent
// columns in; the output status.
int32_t print_block(void* name, void* label, const char* text, const char* codes, int32_t last, int32_t stride,
                    int32_t width, int32_t indent) {
    procedure_state* s = current_state();
    pxo_attribute cells[] = {cell_string(pxo_key::name, name), cell_string(pxo_key::label, label)};
    int32_t status = pxo_send(s->output_manager, pxo_op::begin_preformatted, cells);
    new_listing_page(nullptr);
    char out[4 * max_line_cells];
    for (int32_t line = 0; line <= last; ++line) {
        const int64_t cell = int64_t{line} * stride;
        const int64_t length = row_text(text + cell, codes, cell, width, out);
        if (length > 0) print_text_line(0, out, length, indent);
        print_plot_line(1, 0);
    }
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    const int32_t end = pxo_send(s->output_manager, pxo_op::end_preformatted, 0, none);
    return status >= 0 ? end : status;
}

// --- page buffer --------------------------------------------------------

char* next_link(const pct_pages* p, char* page) {
    char* next = nullptr;
    std::memcpy(&next, page + p->page_chars, sizeof next);
    return next;
}

// A page: its cells, the link to the next page, the code points of its
// cells.
char* page_code_points(const pct_pages* p, char* page) { return page + p->page_chars + 8; }

char* new_page(pct_pages* p) {
    char* page = static_cast<char*>(pool_alloc(p->pool, 5 * int64_t{p->page_chars} + 8));
    if (page == nullptr) return nullptr;
    std::memset(page, ' ', static_cast<size_t>(p->page_chars));
    char* none = nullptr;
    std::memcpy(page + p->page_chars, &none, sizeof none);
    return page;
}

// One step of one axis; true when it wrapped to its first cell.
bool step_axis(pct_page_axis& a) {
    const int32_t old_start = a.cell_start, old_extent = a.cell_extent;
    a.index = (a.index + 1) % a.count;
    double f = a.fractions[a.index];
    a.used += f;
    const int32_t gap = a.gap_used ? a.gap : 0;
    bool wrapped = false;
    if (a.used - 1 > fraction_zero || f == 0) {
        for (int32_t k = 0; k < a.count && a.fractions[a.index] == 0; ++k) a.index = (a.index + 1) % a.count;
        f = a.fractions[a.index];
        a.used = f;
        a.cell_start = 0;
        wrapped = true;
    } else {
        a.cell_start = old_start + old_extent + gap;
    }
    a.cell_extent = static_cast<int32_t>(std::floor(extent_rounding - (1 - f) * gap + f * a.size));
    // A cell never reaches past the buffer.
    a.cell_start = std::min(a.cell_start, a.extent);
    a.cell_extent = std::clamp(a.cell_extent, 0, a.extent - a.cell_start);
    return wrapped;
}

void rewind_axis(pct_page_axis& a) {
    a.index = a.count - 1;
    a.used = 1.5;
    a.cell_start = a.cell_extent = 0;
}

// 1 when the step began a new page.
int32_t odometer(pct_pages* p) {
    if (!step_axis(p->horizontal)) return 0;
    return step_axis(p->vertical) ? 1 : 0;
}

int32_t set_up_axis(pct_pages* p, pct_page_axis& a, const double* fractions, int32_t count, int32_t size,
                    int32_t minimum, char letter, bool percent, bool warn, bool raise) {
    a.size = a.extent = size;
    a.gap = letter == 'V' ? 2 : 4;
    a.gap_used = 0;
    const int32_t n = std::max(count, 1);
    a.fractions = static_cast<double*>(pool_alloc(p->pool, 8 * int64_t{n}));
    if (a.fractions == nullptr) return 1;
    const double E = static_cast<double>(minimum) / size;
    const double g = E > 0.5 ? 1 : count == 1 ? 1 / std::floor(1 / E) : E;
    if (fractions == nullptr || count <= 0 || fractions[0] == 0) {
        if (warn) print_catalog_message(msg::plot_fractions_missing, int64_t{letter});
        a.fractions[0] = 1.0;
        a.count = 1;
        return 0;
    }
    a.count = count;
    for (int32_t i = 0; i < count; ++i) {
        double f = fractions[i];
        if (!std::isfinite(f) || std::fabs(f) <= fraction_zero) f = 0;
        if (percent) {
            if (f > 1) f /= 100;
            else if (warn) print_catalog_message(msg::plot_fraction_as_percentage, int64_t{letter}, f, 100 * f);
        }
        if (raise && f > 0 && f < E) {
            if (warn) print_catalog_message(msg::plot_fraction_raised, int64_t{letter}, 100 * f, 100 * g, static_cast<double>(minimum));
            f = g;
        }
        if (f > 0 && f <= 0.5 + fraction_zero && (i == count - 1 || fractions[i + 1] != 0)) a.gap_used = 1;
        // A buffer wider than the page is not made: one page at most.
        a.fractions[i] = std::min(f, 1.0);
    }
    return 0;
}

}  // namespace

pct_pages* pct_create(memory_pool* pool, const double* vertical, int32_t vertical_count, const double* horizontal,
                      int32_t horizontal_count, const char* options) {
    const bool percent = options != nullptr && std::strchr(options, '%') != nullptr;
    const bool warn = options != nullptr && std::strchr(options, 'w') != nullptr;
    const bool raise = options != nullptr && std::strchr(options, 'm') != nullptr;
    bool own = false;
    if (pool == nullptr) {
        pool = pool_create(nullptr, 1024, 0x1000);
        if (pool == nullptr) {
            if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
            return nullptr;
        }
        own = true;
    }
    auto* p = static_cast<pct_pages*>(pool_alloc_flags(pool, int64_t{sizeof(pct_pages)}, 0x2002));
    bool ok = p != nullptr;
    if (ok) {
        std::memset(p, 0, sizeof *p);
        p->pool = pool;
        p->owns_pool = own ? 1 : 0;
        ok = set_up_axis(p, p->vertical, vertical, vertical_count, page_lines(), 9, 'V', percent, warn, raise) == 0 &&
             set_up_axis(p, p->horizontal, horizontal, horizontal_count, line_columns(), 21, 'H', percent, warn,
                         raise) == 0;
    }
    if (ok) {
        p->page_chars = p->vertical.extent * p->horizontal.extent;
        p->first_page = p->current_page = new_page(p);
        ok = p->first_page != nullptr;
    }
    if (!ok) {
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        if (own) pool_destroy(pool);
        return nullptr;
    }
    pct_reset(p);
    return p;
}

void pct_first_page(pct_pages* p) {
    p->current_page = p->first_page;
    rewind_axis(p->vertical);
    rewind_axis(p->horizontal);
    odometer(p);
}

void pct_reset(pct_pages* p) {
    for (char* page = p->first_page; page != nullptr; page = next_link(p, page))
        std::memset(page, ' ', static_cast<size_t>(p->page_chars));
    p->dirty = 0;
    pct_first_page(p);
}

int32_t pct_count_step(pct_pages* p) { return odometer(p); }

int32_t pct_next_page(pct_pages* p) {
    if (odometer(p) == 0) return 0;
    char* next = next_link(p, p->current_page);
    if (next == nullptr) {
        next = new_page(p);
        if (next == nullptr) return 1;
        std::memcpy(p->current_page + p->page_chars, &next, sizeof next);
    }
    p->current_page = next;
    return 0;
}

double pct_fraction(const pct_pages* p, bool vertical_axis) {
    const pct_page_axis& a = vertical_axis ? p->vertical : p->horizontal;
    return a.count > 0 ? a.fractions[0] : 1.0;
}

int32_t pct_print_pages(pct_pages* p) {
    int32_t status = 0;
    const int32_t width = p->horizontal.extent;
    for (char* page = p->first_page; page != nullptr && status >= 0; page = next_link(p, page)) {
        const int32_t last = last_line(page, p->vertical.extent, width, width);
        if (last < 0) continue;
        void* name = p->output_name != nullptr ? p->output_name : make_string("PCTPlot", -1);
        status = print_block(name, p->output_label, page, page_code_points(p, page), last, width, width, 1);
    }
    p->dirty = 0;
    return status < 0 ? status : 0;
}

// --- grid ------------------------------------------------------------------

void formchar_fill(char* destination, int32_t length) {
    std::memset(destination, ' ', static_cast<size_t>(length));
    int32_t n = 0;
    const char* text = get_option_string("FORMCHAR", &n);
    if (text != nullptr && n > 0) std::memcpy(destination, text, static_cast<size_t>(std::min(n, length)));
}

int32_t format_tick_value(double value, int32_t width, int32_t decimals, char* field) {
    // The host writes the number right-aligned into a blank field.
    char buffer[64];
    const int32_t w = std::clamp(width, 1, 63);
    std::memset(buffer, ' ', sizeof buffer);
    format_number(value, w, decimals >= 0 ? decimals : 99, buffer);
    int32_t first = 0;
    while (first < w && buffer[first] == ' ') ++first;
    int32_t n = w - first;
    while (n > 0 && buffer[first + n - 1] == ' ') --n;
    // Automatic labels: a field wider than 6 characters (7 for a negative
    // value) ending in "1E-5" reads "0.00001".
    if (decimals < 0 && w > (value < 0 ? 7 : 6) && n >= 4 && std::memcmp(buffer + first + n - 4, "1E-5", 4) == 0) {
        const char* text = value < 0 ? "-0.00001" : "0.00001";
        n = static_cast<int32_t>(std::strlen(text));
        std::memcpy(field, text, static_cast<size_t>(std::min(n, width)));
        return std::min(n, width);
    }
    std::memcpy(field, buffer + first, static_cast<size_t>(n));
    return n;
}

void pct_format_of(const void* descriptor, int32_t* decimals, int32_t* width) {
    *decimals = -1;
    *width = 0;
    const auto* v = static_cast<const variable_descriptor*>(descriptor);
    if (v == nullptr || (v->format_width == 0 && v->format_name_length == 0)) return;
    // A BEST format chooses its decimals itself, as automatic labels do.
    const bool best = v->format_name != nullptr && v->format_name_length >= 4 &&
                      (std::memcmp(v->format_name, "BEST", 4) == 0 || std::memcmp(v->format_name, "best", 4) == 0);
    if (!best) *decimals = std::max<int32_t>(v->format_decimals, 0);
    *width = v->format_width > 0 ? v->format_width : 0;
}

namespace {

void put(pct_grid* g, int32_t line, int32_t column, char c) {
    if (line < 0 || line >= g->total_lines || column < 0 || column >= g->width) {
        ++g->dropped_writes;
        return;
    }
    g->text[int64_t{line} * g->stride + column] = c;
}

char get(const pct_grid* g, int32_t line, int32_t column) {
    if (line < 0 || line >= g->total_lines || column < 0 || column >= g->width) return ' ';
    return g->text[int64_t{line} * g->stride + column];
}

void put_text(pct_grid* g, int32_t line, int32_t column, const char* text, int32_t length) {
    for (int32_t i = 0; i < length; ++i) put(g, line, column + i, text[i]);
}

// One character of a text: its bytes, code point and listing columns, as
// the host measures them.
struct text_char {
    int32_t bytes = 1;
    int32_t code = 0;
    int32_t columns = 1;
};

text_char char_at(const char* text, int32_t length, int32_t i) {
    text_char c;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        c.code = b;
        return c;
    }
    int32_t n = 1;
    if (mbcs_char_at(text + i, length - i, 0, &n) < 0 || n < 1) n = 1;
    c.bytes = std::min(n, length - i);
    if (common::utf8_char_length(text + i, c.bytes, 0, &c.code) != c.bytes || c.code < 0) {
        c.code = '?';  // a byte that begins no character
        return c;
    }
    c.columns = std::clamp(mbcs_text_width(text + i, c.bytes), 1, 2);
    return c;
}

bool plain_text(const char* text, int32_t length) {
    for (int32_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

// Listing columns of a text.
int32_t text_columns(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return 0;
    if (plain_text(text, length)) return length;
    int32_t columns = 0;
    for (int32_t i = 0; i < length;) {
        const text_char c = char_at(text, length, i);
        columns += c.columns;
        i += c.bytes;
    }
    return columns;
}

// Characters of a text.
int32_t text_chars(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return 0;
    return plain_text(text, length) ? length : std::max(mbcs_char_count(text, length), 0);
}

// One character into the cell at (line, column) and, for a wide one, the
// next; the columns written (0 when a wide character has no second cell).
int32_t put_char(pct_grid* g, int32_t line, int32_t column, const text_char& c) {
    if (c.code < 0x80) {
        put(g, line, column, static_cast<char>(c.code));
        return 1;
    }
    if (c.columns == 2 && column + 1 >= g->width) return 0;
    if (line < 0 || line >= g->total_lines || column < 0 || column >= g->width || g->code_points == nullptr) {
        ++g->dropped_writes;
        return c.columns;
    }
    const int64_t cell = int64_t{line} * g->stride + column;
    g->text[cell] = wide_cell;
    const auto code = static_cast<uint32_t>(c.code);
    std::memcpy(g->code_points + 4 * cell, &code, 4);
    if (c.columns == 2) put(g, line, column + 1, continuation_cell);
    return c.columns;
}

// A text across from (line, column) in at most columns columns, cut between
// characters; the columns written.
int32_t put_chars(pct_grid* g, int32_t line, int32_t column, const char* text, int32_t length, int32_t columns) {
    int32_t used = 0;
    for (int32_t i = 0; i < length;) {
        const text_char c = char_at(text, length, i);
        if (used + c.columns > columns) break;
        used += put_char(g, line, column + used, c);
        i += c.bytes;
    }
    return used;
}

// The bytes of the start of a text that fills at most columns columns.
int32_t bytes_in_columns(const char* text, int32_t length, int32_t columns) {
    int32_t used = 0, i = 0;
    while (i < length) {
        const text_char c = char_at(text, length, i);
        if (used + c.columns > columns) break;
        used += c.columns;
        i += c.bytes;
    }
    return i;
}

// The tick labels of a scaled axis: values from the minimum by the step.
struct tick_labels {
    int32_t count = 0;
    char text[64][24];
    int32_t length[64];
    int32_t widest = 0;

    void make(const pct_scale& s, int32_t decimals, int32_t width) {
        count = std::clamp(s.tick_intervals + 1, 1, 64);
        const double h = 1.053671212772351e-8 * s.tick_step;
        double values[64];
        for (int32_t k = 0; k < count; ++k) {
            double v = s.minimum + k * s.tick_step;
            if (std::fabs(v) <= std::fabs(h)) v = 0;
            else if (std::fabs(v - std::floor(v + 0.5)) <= std::fabs(h)) v = std::floor(v + 0.5);
            values[k] = v;
        }
        auto format_all = [&](int32_t d) {
            widest = 0;
            for (int32_t k = 0; k < count; ++k) {
                length[k] = format_tick_value(values[k], width, d, text[k]);
                widest = std::max(widest, length[k]);
            }
        };
        format_all(decimals);
        if (decimals >= 0) return;
        // Automatic labels with a decimal point get one number of decimals:
        // the most any shows, at most max(2, 5 - the widest integer part).
        int32_t most = 0, integer_part = 0;
        bool plain = true, point = false;
        for (int32_t k = 0; k < count; ++k) {
            const char* t = text[k];
            const int32_t n = length[k];
            int32_t dot = -1;
            for (int32_t i = 0; i < n; ++i) {
                if (std::strchr("-0123456789.", t[i]) == nullptr) plain = false;
                if (t[i] == '.') dot = i;
            }
            if (dot >= 0) {
                point = true;
                most = std::max(most, n - dot - 1);
            }
            integer_part = std::max(integer_part, dot >= 0 ? dot : n);
        }
        if (!plain || !point) return;
        format_all(std::min(most, std::max(2, 5 - integer_part)));
        if (repeats()) format_all(-1);
    }

    // Two neighbouring labels read the same.
    bool repeats() const {
        for (int32_t k = 1; k < count; ++k)
            if (length[k] == length[k - 1] && std::memcmp(text[k], text[k - 1], static_cast<size_t>(length[k])) == 0)
                return true;
        return false;
    }
};

// A scale's values (ends and steps) multiplied or divided by factor.
void rescale(pct_scale* s, double factor, bool divide) {
    for (double* v : {&s->minimum, &s->maximum, &s->tick_step, &s->value_per_cell})
        *v = divide ? *v / factor : *v * factor;
}

// Scales one axis over cells steps; 0, or -1 after the message.
int32_t scale_axis(pct_scale* s, int32_t cells, const pct_axis_text* text, bool horizontal, tick_labels& labels) {
    const int32_t decimals = text != nullptr ? text->decimals : -1;
    const int32_t width =
        text != nullptr && text->label_width > 0 ? std::min<int32_t>(text->label_width, 23) : default_label_width;
    s->flags |= scale_flag::heuristics;
    s->cells = cells;
    pct_scale original = *s;
    // The search runs in units of the format's last decimal once its
    // labels would repeat (ticks 0, 0.25, 0.5 under a format of no
    // decimals): a whole step of those units gives labels that differ.
    double units = 1;  // search units to a data unit
    bool whole_units = false;
    int32_t misses = 0;
    for (;;) {
        const int32_t rc = axis_nice_interval(s);
        if (rc == -2) {
            print_catalog_message(msg::plot_axis_no_tick_interval);
            return -1;
        }
        if (rc != 0 && ++misses >= 10) {
            print_catalog_message(msg::plot_axis_no_tick_interval);
            return -1;
        }
        const pct_scale found = *s;  // in the units searched
        rescale(s, units, true);
        // A reversed axis runs from its maximum down.
        if (s->flags & scale_flag::reversed) {
            std::swap(s->minimum, s->maximum);
            s->tick_step = -s->tick_step;
            s->value_per_cell = -s->value_per_cell;
        }
        labels.make(*s, decimals, width);
        if (decimals >= 0 && !whole_units && labels.repeats()) {
            whole_units = true;
            units = std::pow(10.0, std::min(decimals, 15));
            rescale(&original, units, false);
            original.flags |= scale_flag::whole_step;
            *s = original;
            continue;
        }
        const int32_t w = labels.widest;
        if (!horizontal || w < s->cells_per_tick || s->cells < 2 * w + 2) return 0;
        if (-original.cells_per_tick >= w + 2 && original.cells_per_tick < 0) return 0;
        pct_scale next = original;
        axis_label_room(found, w, &next);
        *s = next;
        if (misses >= 10) {
            rescale(s, units, true);
            return 0;
        }
        ++misses;
    }
}

// The cells before an axis's first tick: the tick span centred on the
// axis, or at most one cell in (bit 24, or bit 16 with an origin at 0).
int32_t first_tick_offset(const pct_scale& s, int32_t cells) {
    int32_t offset = std::max((cells - s.cells - 1) / 2, 0);
    const bool at_zero = (s.flags & scale_flag::first_tick_at_zero) != 0 &&
                         std::fabs(s.minimum) <= 1.053671212772351e-8 * std::fabs(s.tick_step);
    if ((s.flags & scale_flag::first_tick_near_start) != 0 || at_zero) offset = std::min(offset, 1);
    return offset;
}

// A grid too small for its axes: the plot cannot be drawn.
int32_t grid_without_room() {
    print_catalog_message(msg::no_memory_for_plot);
    return -1;
}

// The tick labels under the horizontal axis: centred under their ticks when
// the widest is narrower than the tick spacing (moved left at the right end
// and right of the label before), otherwise written downward, one character
// a line, when the lines below the axis hold the widest whole.  Where they
// do not, a label cut short would read as another number: the labels go
// across under every second, third, ... tick, as many ticks apart as they
// need.  The lines the labels take.
int32_t horizontal_tick_labels(pct_grid* g, const pct_scale& x, const tick_labels& labels, int32_t axis_line,
                               int32_t offset, int32_t available) {
    const int32_t spacing = std::max(x.cells_per_tick, 1);
    if (labels.widest < spacing || available < labels.widest) {
        const int32_t every = labels.widest / spacing + 1;
        int32_t previous_end = -1;
        for (int32_t k = 0; k < labels.count; k += every) {
            const int32_t column = g->origin_column + offset + k * x.cells_per_tick;
            const int32_t n = labels.length[k];
            int32_t start = column - (n - 1) / 2;
            if (start + n > g->width) start = g->width - n;
            start = std::max(start, 0);
            if (start <= previous_end) start = previous_end + 1;
            if (start + n > g->width) continue;  // no room: the label is left out
            put_text(g, axis_line + 1, start, labels.text[k], n);
            previous_end = start + n;
        }
        return 1;
    }
    const int32_t height = std::max(labels.widest, 1);
    for (int32_t k = 0; k < labels.count; ++k) {
        const int32_t column = g->origin_column + offset + k * x.cells_per_tick;
        for (int32_t i = 0; i < labels.length[k]; ++i) put(g, axis_line + 1 + i, column, labels.text[k][i]);
    }
    return height;
}

int32_t text_length(const char* text, int32_t length) {
    if (text == nullptr) return 0;
    if (length < 0) length = static_cast<int32_t>(std::strlen(text));
    // A text cut short (a label longer than its field) loses the character
    // cut in two.
    return static_cast<int32_t>(common::utf8_whole_length(text, trimmed_length(text, length)));
}

}  // namespace

int32_t pct_draw_grid(pct_grid* g, const pct_axis_text* x_text, pct_scale* x, const pct_axis_text* y_text,
                      pct_scale* y) {
    if (g->formchar[0] == '\0') formchar_fill(g->formchar, 12);
    if (g->slots == 0) g->slots = 1;
    const char* fc = g->formchar;
    pct_pages* pages = g->pages;
    if (pages != nullptr) {
        g->total_lines = pages->vertical.cell_extent;
        g->width = pages->horizontal.cell_extent;
        g->stride = pages->horizontal.extent;
        const int64_t start = int64_t{pages->vertical.cell_start} * g->stride + pages->horizontal.cell_start;
        g->text = pages->current_page + start;
        g->code_points = page_code_points(pages, pages->current_page) + 4 * start;
        pages->dirty = 1;
    } else {
        if (g->total_lines <= 0) g->total_lines = page_lines();
        if (g->width <= 0) g->width = line_columns();
        g->stride = g->width;
        const int64_t cells = int64_t{g->total_lines} * g->width;
        g->text = static_cast<char*>(pool_alloc_flags(g->pool, 5 * cells, 0x2004));
        g->code_points = g->text != nullptr ? g->text + cells : nullptr;
        if (g->text == nullptr) {
            if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
            else print_catalog_message(msg::no_memory_for_plot);
            return -1;
        }
        std::memset(g->text, ' ', static_cast<size_t>(g->total_lines) * static_cast<size_t>(g->width));
    }
    const bool x_axis = x != nullptr && !is_missing(x->minimum) && !is_missing(x->maximum);
    const bool y_axis = y != nullptr && !is_missing(y->minimum) && !is_missing(y->maximum);
    // Bytes of the texts, and the listing columns of the y name.
    const int32_t y_name = y_text != nullptr ? text_length(y_text->name, y_text->name_length) : 0;
    const int32_t y_label = y_text != nullptr ? text_length(y_text->label, y_text->label_length) : 0;
    const int32_t x_name = x_text != nullptr ? text_length(x_text->name, x_text->name_length) : 0;
    const int32_t x_label = x_text != nullptr ? text_length(x_text->label, x_text->label_length) : 0;
    const int32_t y_name_columns = y_name > 0 ? text_columns(y_text->name, y_name) : 0;
    // The y label goes down the second column, a wide character taking the
    // third as well.
    int32_t y_label_columns = 0;
    for (int32_t i = 0; i < y_label;) {
        const text_char c = char_at(y_text->label, y_label, i);
        y_label_columns = std::max(y_label_columns, c.columns);
        i += c.bytes;
    }
    const bool frame = (y != nullptr && (y->flags & scale_flag::frame)) || (x != nullptr && (x->flags & scale_flag::frame));

    // Lines: the margin (the frame's top line, the y name), the plot rows,
    // the x axis, its tick labels, a blank line on pages of more than 15
    // lines, the caption.
    int32_t T = g->total_lines;
    const bool tall = T > 15;
    const bool wide = y != nullptr && (y->flags & scale_flag::wide_labels) != 0;
    int32_t margin = wide ? 3 : y_name > 0 || frame ? 1 : 0;
    // Captions above (bit 22 of the y axis, passed to the x axis): no
    // caption lines below the tick labels.
    const bool caption_beside = y != nullptr && (y->flags & scale_flag::caption_beside) != 0;
    if (caption_beside && x != nullptr) x->flags |= scale_flag::caption_beside;
    const int32_t t = caption_beside ? 0 : tall ? 2 : 1;
    int32_t vcells = T - margin - t - 2;
    // Page cells go down to 9 lines and 21 columns (fewer after the gaps):
    // a grid is refused only when an axis is left without two cells.
    if (vcells < 2) return grid_without_room();
    tick_labels ylabels, xlabels;
    if (y_axis && scale_axis(y, vcells - 1, y_text, false, ylabels) != 0) return -1;
    // Compact (bit 25): the lines beyond the tick span and 4 more go.
    if (y_axis && (y->flags & scale_flag::compact) != 0) {
        const int32_t f = vcells - y->cells - 4;
        if (f > 0) {
            if (pages != nullptr) margin += f / 2;
            else if (T - f < 20 && margin == 0) margin = 1;
            vcells -= f;
            T = margin + vcells + t + 2;
            g->total_lines = T;
        }
    }
    // Columns: the y label (down the second column), the tick labels and
    // the y name, a blank, the y axis, the plot columns, the frame; 15
    // before the axis with bit 18.
    int32_t left =
        wide ? 15 : std::max(y_axis ? ylabels.widest : 0, y_name_columns) + 2 + (y_label > 0 ? 1 + y_label_columns : 0);
    int32_t hcells = g->width - left - 1 - (frame ? 1 : 0);
    // A narrow cell (a long y name beside many plots across) keeps two plot
    // columns: the columns before the axis give way, the y name is cut.
    if (hcells < 2) {
        left = std::max(g->width - 1 - (frame ? 1 : 0) - 2, 1);
        hcells = g->width - left - 1 - (frame ? 1 : 0);
    }
    if (hcells < 2) return grid_without_room();
    if (x_axis && scale_axis(x, hcells - 1, x_text, true, xlabels) != 0) return -1;
    // Compact: the columns beyond the tick span and 4 more go, half of them
    // before the axis.
    if (x_axis && (x->flags & scale_flag::compact) != 0) {
        const int32_t f = hcells - 1 - x->cells - 4;
        if (f > 0) {
            left += f / 2;
            hcells -= f;
        }
    }

    g->vertical_cells = vcells;
    g->horizontal_cells = hcells;
    g->origin_line = margin + vcells - 1;
    g->origin_column = left + 1;
    const int32_t axis_line = margin + vcells;
    const int32_t voffset = y_axis ? first_tick_offset(*y, vcells) : 0;
    const int32_t hoffset = x_axis ? first_tick_offset(*x, hcells) : 0;
    g->y_scaled = y_axis ? 1 : 0;
    g->x_scaled = x_axis ? 1 : 0;
    g->y_per_cell = y_axis ? y->value_per_cell : 0;
    g->y_origin = y_axis ? y->minimum - voffset * y->value_per_cell : 0;
    g->x_per_cell = x_axis ? x->value_per_cell : 0;
    g->x_origin = x_axis ? x->minimum - hoffset * x->value_per_cell : 0;

    // The axes and their tick marks.
    for (int32_t line = margin; line < axis_line; ++line) put(g, line, left, fc[0]);
    for (int32_t c = 1; c <= hcells; ++c) put(g, axis_line, left + c, fc[1]);
    put(g, axis_line, left, fc[8]);
    const int32_t right = left + hcells + 1;
    if (y_axis)
        for (int32_t k = 0; k < ylabels.count; ++k) {
            const int32_t line = g->origin_line - (voffset + k * y->cells_per_tick);
            put(g, line, left, fc[6]);
            // Right-aligned before the axis; a label that the columns
            // before it cannot hold whole is left out (cut, it would read
            // as another number).
            const int32_t n = ylabels.length[k];
            if (n <= left - 1) put_text(g, line, left - 1 - n, ylabels.text[k], n);
        }
    int32_t label_height = 1;
    if (x_axis) {
        for (int32_t k = 0; k < xlabels.count; ++k) put(g, axis_line, g->origin_column + hoffset + k * x->cells_per_tick, fc[6]);
        label_height = horizontal_tick_labels(g, *x, xlabels, axis_line, hoffset, T - margin - vcells - 2 - (tall ? 1 : 0));
    }
    if (frame) {
        for (int32_t line = margin; line < axis_line; ++line) put(g, line, right, get(g, line, left));
        const int32_t top = margin - 1;  // the line above the plot rows
        for (int32_t c = left; c <= right; ++c) put(g, top, c, get(g, axis_line, c));
        put(g, top, left, fc[2]);
        put(g, top, right, fc[4]);
        put(g, axis_line, right, fc[10]);
    }

    // The y name: on the axis's top line, or the line above when that
    // carries a tick; between ticks in the upper part when they are far
    // apart.
    if (y_name > 0) {
        int32_t line = margin;
        if (y_axis && ylabels.count > 1 && y->cells_per_tick > 3) {
            const int32_t k = (2 * ylabels.count) / 3;
            line = g->origin_line - (voffset + k * y->cells_per_tick) + y->cells_per_tick / 2;
        } else if (get(g, margin, left) == fc[6]) {
            line = margin - 1;
        }
        const int32_t bytes = bytes_in_columns(y_text->name, y_name, left - 1);
        const int32_t n = text_columns(y_text->name, bytes);
        put_chars(g, line, left - 1 - n, y_text->name, bytes, n);
    }
    if (y_label > 0) {
        // Down the second column, a character a line.
        const int32_t count = text_chars(y_text->label, y_label);
        const int32_t n = std::min(count, axis_line + (caption_beside ? 0 : 2));
        const int32_t first = margin + std::max((vcells - n) / 2, 0);
        for (int32_t i = 0, at = 0; i < n && first + i < T && at < y_label; ++i) {
            const text_char c = char_at(y_text->label, y_label, at);
            put_char(g, first + i, 1, c);
            at += c.bytes;
        }
    }
    if (x_name > 0 || x_label > 0) {
        char caption[640];
        int32_t n = 0;
        auto add = [&](const char* text, int32_t length) {
            const int32_t k = std::min<int32_t>(length, static_cast<int32_t>(sizeof caption) - n);
            std::memcpy(caption + n, text, static_cast<size_t>(std::max(k, 0)));
            n += std::max(k, 0);
        };
        if (x_label > 0) add(x_text->label, x_label);
        if (x_label > 0 && x_name > 0) add("   ", 3);
        if (x_name > 0) add(x_text->name, x_name);
        // Cut between characters to the room, centred by listing columns.
        if (caption_beside) {
            // At the left end of the tick-label line, within the margin.
            put_chars(g, axis_line + 1, 0, caption, n, left);
        } else {
            const int32_t bytes = bytes_in_columns(caption, n, hcells);
            const int32_t columns = text_columns(caption, bytes);
            put_chars(g, axis_line + 1 + label_height + (tall ? 1 : 0), g->origin_column + (hcells - columns) / 2,
                      caption, bytes, columns);
        }
    }
    return 0;
}

char pct_symbol(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return '?';
    const text_char c = char_at(text, length, 0);
    // A control character shows in no cell.
    if (c.code < 0x20 || c.code == 0x7F || (c.code >= 0x80 && c.code < 0xA0)) return '?';
    if (c.code < 0x80) return static_cast<char>(c.code);
    const auto code = static_cast<uint32_t>(c.code);
    for (int32_t k = 0; k < symbol_count; ++k)
        if (symbol_codes[k] == code) return static_cast<char>(0x80 + k);
    if (symbol_count == symbol_slots) return '?';
    symbol_codes[symbol_count] = code;
    symbol_columns[symbol_count] = c.columns;
    return static_cast<char>(0x80 + symbol_count++);
}

int32_t pct_symbol_text(char symbol, char* out) {
    const auto u = static_cast<unsigned char>(symbol);
    if (u >= 0x80 && static_cast<int32_t>(u) - 0x80 < symbol_count) return encode(symbol_codes[u - 0x80], out);
    out[0] = u >= 0x80 ? '?' : symbol;
    return 1;
}

char* pct_plot_symbol(pct_grid* g, double x, double y, char symbol) {
    if (!std::isfinite(x) || !std::isfinite(y) || g->text == nullptr) return nullptr;
    auto cell = [](double value, double origin, double per_cell, int32_t cells) {
        if (!(per_cell != 0) || cells <= 0) return 0;
        const double c = (value - origin) / per_cell + cell_rounding;
        if (!(c >= 1)) return 0;
        if (c >= cells - 1) return cells - 1;
        return static_cast<int32_t>(c);
    };
    const int32_t column = cell(x, g->x_origin, g->x_per_cell, g->horizontal_cells);
    const int32_t row = cell(y, g->y_origin, g->y_per_cell, g->vertical_cells);
    const int32_t line = g->origin_line - row, at = g->origin_column + column;
    if (line < 0 || line >= g->total_lines || at < 0 || at >= g->width) {
        ++g->dropped_writes;
        return &g->outside;
    }
    char* c = g->text + int64_t{line} * g->stride + at;
    if (*c == ' ') *c = symbol;
    return c;
}

int32_t pct_print_plot(pct_grid* g, const char* name, void* label) {
    if (g->dropped_writes > 0) {
        print_log_line("ZPCTSKP: past end");
        g->dropped_writes = 0;
    }
    if (g->pages != nullptr) return 0;
    const int32_t last = last_line(g->text, g->total_lines, g->stride, g->width);
    const int32_t columns = listing_option(5, 132);
    const int32_t indent = listing_option(1, 0) == 1 ? std::max(1, (columns - g->width) / 2) : 1;
    const int32_t status = print_block(make_string(name, -1), label, g->text, g->code_points, last, g->stride, g->width,
                                       std::min(indent, std::max(columns - g->width, 0)));
    if (g->owns_pool && g->pool != nullptr) {
        pool_destroy(g->pool);
        g->pool = nullptr;
        g->text = nullptr;
    }
    return status < 0 ? status : 0;
}

}  // namespace lfx
