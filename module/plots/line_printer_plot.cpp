// The PLOT statement as character plots in the listing: per dependent the
// requests that belong to it, one grid per plot (or one for all with
// OVERLAY), every observation placed once in every grid, then the grids
// printed one to a page or several to a page through a page buffer
// (VPLOTS=, HPLOTS=).  With COLLECT the grids outlive the statement and the
// next PLOT statement draws onto them again.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/utf8_text.h"
#include "contract/catalogue_ids.h"
#include "contract/data_records.h"
#include "contract/missing.h"
#include "contract/pxo_attribute.h"
#include "contract/pxo_protocol.h"
#include "contract/statement_records.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/statement_result.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "obsstats/obs_internal.h"
#include "plots/edits.h"
#include "plots/plot_requests.h"
#include "plots/printer_plot.h"
#include "statements/model.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// Marker kept in a request's symbol slot in place of a printable character. It differs from '\0',
// which places nothing; place_observations turns it into the counting argument of place(), which
// writes '1' into a blank cell.
constexpr char counting_symbol = 1;

// The bound is tested first because a node can hold fewer cells than the highest option index; an
// index past the end counts as not given.
bool given(const statement_node* node, int c) { return c < node->cell_count && node->cells[c].flag != 0; }

// Compares the whole blank-padded 32-byte keyword, so a longer keyword that merely starts with
// PLOT does not match. The node's keyword must therefore be 32 readable bytes padded with blanks.
bool is_plot(const statement_node* node) {
    char padded[32];
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, "PLOT", 4);
    return std::memcmp(node->keyword, padded, sizeof padded) == 0;
}

// Drops the pending collection. The page buffer is reset before its pool goes, since it was
// created in that pool, as were the grids and their pointer array. Clearing the pointers and the
// count makes the next statement start afresh.
void discard_collection(plots_state& p) {
    if (p.plot_pages != nullptr) pct_reset(static_cast<pct_pages*>(p.plot_pages));
    if (p.plot_page_pool != nullptr) pool_destroy(static_cast<memory_pool*>(p.plot_page_pool));
    p.plot_page_pool = nullptr;
    p.plot_pages = nullptr;
    p.collected_plots = nullptr;
    p.plot_pages_pending = 0;
}

// The texts and range of one axis.
struct axis_info {
    // Either bound may be a missing value when the variable or statistic has no values;
    // build_grids tests for that before it draws.
    double minimum = 0, maximum = 0;
    // The length beside each text is what counts: a text that fills its array has no terminating
    // zero.
    char name[136] = {};
    int32_t name_length = 0;
    char label[1040] = {};
    int32_t label_length = 0;
    int32_t decimals = -1;  // of the variable's format; -1 automatic
    int32_t label_width = 0;
};

// Copies without a terminator and returns the number of bytes, cut at size. A text that cannot be
// fetched gives 0, so the axis simply has an empty name or label.
int32_t catalog_copy(catalogue_message m, char* out, int32_t size) {
    const char* text = nullptr;
    int32_t length = 0;
    if (get_catalog_text(m, &text, &length) != 0 || text == nullptr) return 0;
    length = std::min(length, size);
    std::memcpy(out, text, static_cast<size_t>(length));
    return length;
}

// The counterpart of catalog_copy for texts that take the confidence percentage. A formatter
// result of 0 or less is treated as an empty text.
int32_t catalog_format(catalogue_message m, char* out, int32_t size, int64_t percent) {
    char buffer[256];
    const int32_t n = format_catalog_message(buffer, sizeof buffer, m, percent);
    if (n <= 0) return 0;
    const int32_t length = std::min(n, size);
    std::memcpy(out, buffer, static_cast<size_t>(length));
    return length;
}

// Indexed by the negated request code less one, so the order is fixed by the codes: code -7 gives
// k = 7 and entry 6, the residual. Entries 2 to 5 are the limits, whose texts take the percentage.
const catalogue_message statistic_names[16] = {
    msg::plot_name_predicted, msg::plot_name_stdp,     msg::plot_name_lower_mean, msg::plot_name_upper_mean,
    msg::plot_name_lower_individual, msg::plot_name_upper_individual, msg::plot_name_residual,
    msg::plot_name_stdr,      msg::plot_name_student,  msg::plot_name_cookd,      msg::plot_name_leverage,
    msg::plot_name_press,     msg::plot_name_rstudent, msg::plot_name_dffits,     msg::plot_name_covratio,
    msg::plot_name_stdi};
// Parallel to statistic_names; a statistic must stand at the same position in both tables.
const catalogue_message statistic_labels[16] = {
    msg::predicted_value_of_label,  msg::std_error_mean_predicted_label, msg::lower_mean_limit_label,
    msg::upper_mean_limit_label,    msg::lower_prediction_limit_label,   msg::upper_prediction_limit_label,
    msg::residual_label,            msg::std_error_residual_label,       msg::studentized_residual_label,
    msg::cooks_d_label,             msg::leverage_label,                 msg::press_residual_label,
    msg::rstudent_label,            msg::dffits_label,                   msg::covratio_label,
    msg::std_error_individual_label};

// The axis of a request code; false for a code no printer plot draws.
bool axis_of(const procedure_state* s, int32_t code, bool with_label, int32_t dependent, axis_info& a) {
    if (code > 0 && code <= s->nvars) {
        // Two numberings meet here: names and input variables are indexed by the column code
        // itself, while ranges and labels go through name_index.
        const int32_t index = s->name_index[code];
        a.minimum = s->variable_min[index];
        a.maximum = s->variable_max[index];
        const char* name = s->column_names[code];
        // Trailing padding is dropped and the rest cut to the array, so the copy below cannot run
        // over a.name however wide the names are.
        a.name_length = static_cast<int32_t>(std::min<int64_t>(trimmed_length(name, s->name_width), sizeof a.name));
        std::memcpy(a.name, name, static_cast<size_t>(a.name_length));
        if (with_label && s->label_width > 0 && s->column_labels != nullptr) {
            const char* label = s->column_labels[index];
            a.label_length =
                static_cast<int32_t>(std::min<int64_t>(trimmed_length(label, s->label_width), sizeof a.label));
            std::memcpy(a.label, label, static_cast<size_t>(a.label_length));
        }
        // The variable's format shows its tick values (a plot of several to
        // a page has the name only).
        void* d = nullptr;
        // Without an input variable or a readable descriptor, decimals stays -1 and the tick
        // values are formatted automatically; this is not an error.
        if (with_label && s->column_variables != nullptr && s->column_variables[code] > 0 &&
            get_variable_descriptor(s->input_member, s->column_variables[code], &d) >= 0 && d != nullptr)
            pct_format_of(d, &a.decimals, &a.label_width);
        return true;
    }
    // The axis runs from 1 to the number of observations read, matching place_observations, which
    // uses the 1-based observation number as the coordinate.
    if (code == plot_code::observation) {
        a.minimum = 1;
        a.maximum = s->nobs_read;
        a.name_length = catalog_copy(msg::observation_axis_name, a.name, sizeof a.name);
        if (with_label) a.label_length = catalog_copy(msg::observation_number_label, a.label, sizeof a.label);
        return true;
    }
    if (!is_observation_statistic(code)) return false;
    // Statistic codes are negative and their negation is a 1-based index. The same index selects
    // the range here and the value in the statistics record in place_observations.
    const int k = -code;
    a.minimum = s->obsstats.obs_statistic_min[k];
    a.maximum = s->obsstats.obs_statistic_max[k];
    const int64_t percent = s->confidence_percent;
    // Indices 3 to 6 are the lower and upper mean and individual limits; code -3, for example, is
    // the lower mean limit. Just these four need the percentage formatted in.
    const bool limits = k >= 3 && k <= 6;
    a.name_length = limits ? catalog_format(statistic_names[k - 1], a.name, sizeof a.name, percent)
                           : catalog_copy(statistic_names[k - 1], a.name, sizeof a.name);
    if (with_label) {
        a.label_length = limits ? catalog_format(statistic_labels[k - 1], a.label, sizeof a.label, percent)
                                : catalog_copy(statistic_labels[k - 1], a.label, sizeof a.label);
        // The predicted value's label ends with the dependent's name. The name is added whole or
        // not at all: if the blank and the name do not fit, the label stays as it is.
        if (k == 1) {
            const char* name = s->column_names[dependent];
            const auto n = static_cast<int32_t>(trimmed_length(name, s->name_width));
            if (a.label_length + 1 + n <= static_cast<int32_t>(sizeof a.label)) {
                a.label[a.label_length++] = ' ';
                std::memcpy(a.label + a.label_length, name, static_cast<size_t>(n));
                a.label_length += n;
            }
        }
    }
    return true;
}

// A symbol placed into a cell that already holds one.
void place(char* cell, char symbol, bool counting, bool numeric) {
    const char c = *cell;
    // An empty cell takes the symbol unchanged; a count starts at 1, not 0.
    if (c == ' ') {
        *cell = counting ? '1' : symbol;
        return;
    }
    // A blank symbol leaves an occupied cell as it is instead of turning it into '?'.
    if (!counting && symbol == ' ') return;
    const bool cell_digit = c >= '0' && c <= '9';
    // Counting goes 1, 2, up to 9, then '*', which stays: a cell hit twelve times shows '*'. Since
    // a count never produces '0', a '0' here came from another symbol, and like any other foreign
    // character it becomes '?'.
    if (counting) {
        if (c == '*') return;
        if (c == '0') *cell = '?';
        else if (c == '9') *cell = '*';
        else if (cell_digit) *cell = static_cast<char>(c + 1);
        else *cell = '?';
        return;
    }
    // Digits of a numeric symbol variable add up: 3 and 4 give 7, 6 and 5 give 11 and so '*'. A
    // digit followed by '*' becomes '*', while a digit followed by '.' or '?' becomes '?'.
    if (numeric) {
        const bool symbol_digit = symbol >= '0' && symbol <= '9';
        if (cell_digit) {
            if (symbol_digit) {
                const int sum = (c - '0') + (symbol - '0');
                *cell = sum > 9 ? '*' : static_cast<char>('0' + sum);
            } else {
                *cell = symbol == '*' ? '*' : '?';
            }
            return;
        }
        // An overflowed sum stays '*' when a digit or another '*' joins it; anything else makes
        // the cell '?'.
        if (c == '*') {
            if (!symbol_digit && symbol != '*') *cell = '?';
            return;
        }
    }
    // Equal symbols leave the cell alone and different ones give '?'. A '?' stays once it is
    // there, because each outcome here leaves it in place.
    if (c != symbol) *cell = '?';
}

// The symbol of a symbol variable for the current record.
char variable_symbol(procedure_state* s, int32_t number, bool numeric) {
    if (numeric) {
        // The value is rounded down before it is judged: 3.7 gives '3', 9.5 still gives '9', 10
        // gives '*', and -0.5 becomes -1 and gives '?'. A failed read is treated like a missing
        // value and gives '.'.
        double v = missing_dot();
        if (stream_get_number(s->input_member, number, &v) != 0 || is_missing(v)) return '.';
        const double f = std::floor(v);
        if (f > 9) return '*';
        if (f < 0) return '?';
        return static_cast<char>('0' + static_cast<int>(f));
    }
    char text[8];
    // Filled with blanks first, so bytes the read leaves untouched are skipped as blanks. Leading
    // blanks and zero bytes are passed over, and a value with nothing else in its first 8 bytes
    // shows '.'.
    std::memset(text, ' ', sizeof text);
    stream_get_text(s->input_member, number, sizeof text, text);
    // The first character of the value, whole.
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof text); ++i)
        if (text[i] != ' ' && text[i] != '\0') return pct_symbol(text + i, static_cast<int32_t>(sizeof text) - i);
    return '.';
}

// The state of one PLOT statement. The three arrays per request last for the whole statement,
// while grids, pool and pages belong to the current dependent's batch: open_batch sets them and
// keep_or_release hands them on or destroys them.
struct statement_work {
    procedure_state* s;
    // The statement's options after its checks.
    bool nocollect = false, collect = false, overlay = false;
    bool kept = false;       // a collection from an earlier statement stays pending
    bool page_grid = false;  // several plots to a page
    // 1 is the full page; VPLOTS=2 gives a vertical fraction of 0.5.
    double vertical = 1, horizontal = 1;  // the page fractions of a plot
    int32_t n = 0;             // requests
    char* symbols = nullptr;   // per request: its symbol (counting_symbol for counting)
    uint8_t* numeric = nullptr;
    int32_t* x_codes = nullptr;  // this dependent's copy
    pct_grid** grids = nullptr;  // per request position
    // Can exceed n, when the pending collection has more grids than this statement has requests.
    int32_t positions = 0;       // entries of grids
    memory_pool* pool = nullptr; // the grids' pool
    pct_pages* pages = nullptr;
    // Frees the step-pool arrays on every way out, so an early return needs no clean-up of its
    // own. The grids' pool is deliberately left alone, since it may by then belong to the
    // collection.
    ~statement_work() {
        memory_pool* step = context()->step_pool;
        if (symbols != nullptr) pool_free(step, symbols);
        if (numeric != nullptr) pool_free(step, numeric);
        if (x_codes != nullptr) pool_free(step, x_codes);
    }
};

// Reports a pending host condition before the plot message, and returns the error status so that
// callers can return its result directly.
int32_t memory_failure() {
    if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
    print_catalog_message(msg::no_memory_for_plot);
    return statement_result::error;
}

// Builds the title as y*x, for example Weight*Height, using an axis's label where it has no name.
void* title_of(const axis_info& y, const axis_info& x, const char* suffix) {
    char title[256];
    int32_t n = 0;
    // Appends as much as still fits in the 256 bytes. The cut may fall inside a multibyte
    // character, which is why the final length goes through utf8_whole_length.
    auto add = [&](const char* t, int32_t length) {
        length = std::min<int32_t>(length, static_cast<int32_t>(sizeof title) - n);
        if (length <= 0) return;
        std::memcpy(title + n, t, static_cast<size_t>(length));
        n += length;
    };
    if (y.name_length > 0) add(y.name, y.name_length);
    else add(y.label, y.label_length);
    add("*", 1);
    if (x.name_length > 0) add(x.name, x.name_length);
    else add(x.label, x.label_length);
    if (suffix != nullptr) add(suffix, static_cast<int32_t>(std::strlen(suffix)));
    return make_string(title, common::utf8_whole_length(title, n));  // a full title ends between characters
}


// Set-up: NOCOLLECT, COLLECT and CLEAR with the pending collection, the
// default symbol and the page fractions.
void read_statement_options(statement_work& w, statement_node* node) {
    procedure_state* s = w.s;
    plots_state& p = s->plots;
    w.nocollect = option_bit(node, plot_bit::nocollect);
    w.collect = option_bit(node, plot_bit::collect);
    const bool clear = option_bit(node, plot_bit::clear);
    w.overlay = p.plot_options.overlay != 0;
    // With BY processing, the last PLOT statement has no successor in the list that could draw
    // onto its grids. Setting nocollect also makes keep_or_release destroy a collection taken over
    // from an earlier statement.
    if (s->by_count > 0) {
        bool later = false;
        for (const statement_node* n = node->next; n != nullptr && !later; n = n->next) later = is_plot(n);
        if (!later) {
            w.nocollect = true;
            w.collect = false;
        }
    }
    // The symbol is stored in the plots state and changed only when the option is given, so a
    // later statement without it uses the earlier symbol.
    if (given(node, plot_cell::symbol)) {
        const auto* t = static_cast<const counted_text*>(node->cells[plot_cell::symbol].pointer);
        // The first character of the text, whole; an empty text places nothing.
        p.plot_saved_option =
            t != nullptr && t->length > 0 ? static_cast<uint8_t>(pct_symbol(t->text, t->length)) : uint8_t{0};
    }
    // Reference lines are drawn by device graphics only.
    if (given(node, plot_cell::href) || given(node, plot_cell::vref)) print_catalog_message(msg::reference_lines_device_only);
    // Each dependent opens a batch with its own pool, but the plots state has room for just one
    // pending collection.
    if (s->ndep > 1 && w.collect) {
        print_catalog_message(msg::collect_with_several_dependents);
        w.collect = false;
    }
    if (p.plot_pages_pending == 0 && clear) print_catalog_message(msg::no_collected_plots);
    // Several dependents cannot continue a collection either, so it is dropped, with a message
    // unless CLEAR asked for it. Clearing a pending collection also turns collecting on, unless
    // NOCOLLECT holds.
    if (p.plot_pages_pending > 0 && (clear || s->ndep > 1)) {
        if (!clear) print_catalog_message(msg::collected_plots_discarded);
        discard_collection(p);
        if (clear && !w.nocollect) w.collect = true;
    }
    // Read only after the discard above, so that a dropped collection is not taken for one to
    // continue.
    w.kept = p.plot_pages_pending > 0;
    w.vertical = p.vplots > 1 ? 1 / p.vplots : 1;
    w.horizontal = p.hplots > 1 ? 1 / p.hplots : 1;
    // A collection that has a page buffer forces page-grid mode even when no fraction is below 1,
    // because its grids already sit in the cells of that buffer.
    w.page_grid = w.vertical < 1 || w.horizontal < 1 || (w.kept && p.plot_pages != nullptr);
}

// The work arrays and each request's symbol; a symbol variable's type.
int32_t prepare_symbols(statement_work& w) {
    procedure_state* s = w.s;
    const plots_state& p = s->plots;
    const char default_symbol = static_cast<char>(p.plot_saved_option);
    memory_pool* step = context()->step_pool;
    w.n = p.plot_request_count;
    // At least one entry is requested, so a statement without requests does not ask for an
    // allocation of zero bytes.
    const int64_t n64 = std::max(w.n, 1);
    w.symbols = static_cast<char*>(pool_alloc_2006(step, n64));
    w.numeric = static_cast<uint8_t*>(pool_alloc_2006(step, n64));
    w.x_codes = static_cast<int32_t*>(pool_alloc_2006(step, 4 * n64));
    if (w.symbols == nullptr || w.numeric == nullptr || w.x_codes == nullptr) return memory_failure();
    for (int32_t i = 0; i < w.n; ++i) {
        // A positive code is the symbol variable's number, -1 asks for the default symbol, and
        // other codes are looked up among the quoted symbols.
        const int32_t code = p.plot_symbols[i];
        if (code > 0) {
            void* descriptor = nullptr;
            if (get_variable_descriptor(s->input_member, code, &descriptor) < 0 || descriptor == nullptr) {
                print_catalog_message(msg::paint_symbol_descriptor_unreadable);
                return statement_result::error;
            }
            // Type 1 is numeric. The flag selects both how variable_symbol reads the value and
            // whether place() adds digits.
            w.numeric[i] = static_cast<const variable_descriptor*>(descriptor)->type == 1 ? 1 : 0;
            w.symbols[i] = 0;
        } else {
            w.symbols[i] = code == -1 ? default_symbol : plot_quoted_symbol(p, code, default_symbol);
        }
    }
    return statement_result::done;
}

// The requests of dependent d (column `dependent`): x codes of the others
// set to 0 in the working copy.  True when any is left.
bool choose_requests(statement_work& w, int32_t d, int32_t dependent) {
    const procedure_state* s = w.s;
    const plots_state& p = s->plots;
    // The dependents are the last ndep of the nvars columns: with 5 variables and 2 dependents, c
    // is 4 and the dependents are columns 4 and 5.
    const int32_t c = s->nvars - s->ndep + 1;
    bool any = false;
    for (int32_t i = 0; i < w.n; ++i) {
        const int32_t y = p.plot_y_codes[i], x = p.plot_x_codes[i];
        int32_t keep = x;
        const bool y_var = y > 0, x_var = x > 0;
        if (p.plot_kinds[i] != plot_kind::observation) keep = 0;
        else if (w.page_grid) {
            // A plot of two variables looks the same for each dependent, so it is drawn with the
            // first. One that involves a statistic or the observation number is drawn again for
            // each.
            if (d > 0 && y_var && x_var) keep = 0;
        } else if (w.overlay) {
            // OVERLAY puts the requests into one grid, drawn with the first dependent.
            if (d > 0) keep = 0;
        } else {
            // Without page grid or OVERLAY, a plot goes under the dependent it shows. With
            // dependents in columns 4 and 5, column 4 against a regressor is drawn for 4 only, 5
            // against 4 goes under its y variable 5, and residuals against a regressor appear
            // under both.
            const bool y_dep = y_var && y >= c, x_dep = x_var && x >= c;
            const int deps = (y_dep ? 1 : 0) + (x_dep ? 1 : 0);
            if (deps == 0) {
                if (d > 0 && y_var && x_var) keep = 0;
            } else if (deps == 1) {
                if (y != dependent && x != dependent) keep = 0;
            } else if (y != dependent) {
                keep = 0;
            }
        }
        // Written to the copy, so the statement's own x codes stay intact for the next dependent
        // and for the titles in print_grids.
        w.x_codes[i] = keep;
        any = any || keep != 0;
    }
    return any;
}

// The grids of the batch: the pending collection's (grown to the requests),
// or a new pool with its grid array and, in page-grid mode, its page buffer.
int32_t open_batch(statement_work& w, bool keep_collection) {
    plots_state& p = w.s->plots;
    if (keep_collection) {
        w.pool = static_cast<memory_pool*>(p.plot_page_pool);
        w.pages = static_cast<pct_pages*>(p.plot_pages);
        // With 2 collected grids and 3 requests the array grows to 3 entries and the first 2 are
        // copied. The added entry has to be null, because build_grids takes a non-null entry for a
        // grid already drawn.
        w.positions = std::max(p.plot_pages_pending, w.n);
        auto* grown = static_cast<pct_grid**>(pool_alloc_2006(w.pool, 8 * int64_t{w.positions}));
        // A failure at this point leaves the pending collection untouched, as the plots state
        // still refers to the old array.
        if (grown == nullptr) return memory_failure();
        std::memcpy(grown, p.collected_plots, 8 * static_cast<size_t>(p.plot_pages_pending));
        pool_free(w.pool, p.collected_plots);
        // The state is updated at once, because the array it referred to has just been freed.
        p.collected_plots = reinterpret_cast<void**>(grown);
        w.grids = grown;
        if (w.pages != nullptr) pct_first_page(w.pages);
        return statement_result::done;
    }
    // Each new batch has its own pool, so array, grids and page buffer can be released together or
    // kept together beyond the statement.
    w.pool = pool_create(nullptr, 1024, 0x1000);
    w.positions = std::max(w.n, 1);
    w.grids = w.pool != nullptr ? static_cast<pct_grid**>(pool_alloc_2006(w.pool, 8 * int64_t{w.positions})) : nullptr;
    w.pages = nullptr;
    if (w.grids != nullptr && w.page_grid) {
        w.pages = pct_create(w.pool, &w.vertical, 1, &w.horizontal, 1, "m");
        if (w.pages != nullptr) {
            w.pages->output_name = make_string("PlotRow", -1);
            // The page buffer may settle on other fractions than those asked for. If VPLOTS=4
            // comes back as 1/3, the count is lowered to 3; the added 1e-9 keeps a quotient such
            // as 2.9999999999 from being truncated to 2.
            const double fv = pct_fraction(w.pages, true), fh = pct_fraction(w.pages, false);
            // A lowered count holds for the statement's later batches (the
            // next dependent's) too, which so are not told again.
            if (fv != w.vertical) {
                const auto lowered = static_cast<int64_t>(1 / fv + 1e-9);
                print_catalog_message(msg::vplots_lowered, static_cast<int64_t>(p.vplots), lowered);
                p.vplots = static_cast<double>(lowered);
                w.vertical = fv;
            }
            if (fh != w.horizontal) {
                const auto lowered = static_cast<int64_t>(1 / fh + 1e-9);
                print_catalog_message(msg::hplots_lowered, static_cast<int64_t>(p.hplots), lowered);
                p.hplots = static_cast<double>(lowered);
                w.horizontal = fh;
            }
            w.pages->vertical.gap = 1;
            w.pages->horizontal.gap = 1;
            pct_first_page(w.pages);
        }
    }
    // One exit for a failed pool, array or page buffer. Destroying the pool releases whatever was
    // already allocated in it; the caller does not run keep_or_release after a failed open_batch.
    if (w.grids == nullptr || (w.page_grid && w.pages == nullptr)) {
        if (w.pool != nullptr) pool_destroy(w.pool);
        w.pool = nullptr;
        return memory_failure();
    }
    return statement_result::done;
}

// One grid per request with an x (one for all with OVERLAY); a collected
// grid keeps its axes.
int32_t build_grids(statement_work& w, int32_t dependent, bool keep_collection) {
    procedure_state* s = w.s;
    const plots_state& p = s->plots;
    // The page output gets its label from the first grid drawn into a new buffer; a collected
    // buffer keeps the label it has.
    bool first_in_pages = !keep_collection || w.pages == nullptr;
    // A collected page buffer holds its grids in its first cells, in the
    // order of their requests: a new grid goes into the cell after them.
    bool past_collected = !keep_collection || w.pages == nullptr;
    for (int32_t k = 0; k < w.n; ++k) {
        if (w.x_codes[k] == 0) continue;
        // Once the shared grid exists, the remaining requests need none of their own.
        if (w.overlay && k > 0 && w.grids[0] != nullptr) break;
        // A collected grid at this position is reused, so request k of this statement draws onto
        // request k of the earlier one.
        if (w.grids[k] != nullptr) continue;
        // The move is put off until a new grid is really needed; a statement whose requests all
        // fall on collected grids never makes it.
        if (!past_collected) {
            past_collected = true;
            for (int32_t j = 0; j < p.plot_pages_pending; ++j)
                if (w.grids[j] != nullptr && pct_next_page(w.pages) != 0) {
                    print_catalog_message(msg::no_memory_for_plot);
                    return statement_result::error;
                }
        }
        axis_info xa, ya;
        if (!axis_of(s, w.x_codes[k], !w.page_grid, dependent, xa) ||
            !axis_of(s, p.plot_y_codes[k], !w.page_grid, dependent, ya)) {
            // An x code of 0 withdraws the request, so place_observations passes over it too.
            w.x_codes[k] = 0;
            continue;
        }
        // The shared axes must cover all overlaid requests: ranges 0 to 10 and 5 to 20 become 0 to
        // 20. A later request without values is reported by its 1-based number and withdrawn,
        // while a missing bound of the first is replaced by the next one found.
        if (w.overlay) {
            for (int32_t j = k + 1; j < w.n; ++j) {
                if (w.x_codes[j] == 0) continue;
                axis_info xo, yo;
                if (!axis_of(s, w.x_codes[j], false, dependent, xo) ||
                    !axis_of(s, p.plot_y_codes[j], false, dependent, yo) || is_missing(xo.minimum) ||
                    is_missing(yo.minimum)) {
                    print_catalog_message(msg::plot_axis_without_values, int64_t{j + 1});
                    w.x_codes[j] = 0;
                    continue;
                }
                xa.minimum = is_missing(xa.minimum) ? xo.minimum : std::min(xa.minimum, xo.minimum);
                xa.maximum = is_missing(xa.maximum) ? xo.maximum : std::max(xa.maximum, xo.maximum);
                ya.minimum = is_missing(ya.minimum) ? yo.minimum : std::min(ya.minimum, yo.minimum);
                ya.maximum = is_missing(ya.maximum) ? yo.maximum : std::max(ya.maximum, yo.maximum);
            }
        }
        // Tested after the merge, so with OVERLAY a first request without values can still get its
        // axes from the others.
        if (is_missing(xa.minimum) || is_missing(ya.minimum) || is_missing(xa.maximum) || is_missing(ya.maximum)) {
            print_catalog_message(msg::plot_axis_without_values, int64_t{k + 1});
            if (!w.collect && !w.kept) print_catalog_message(msg::plot_request_not_drawn);
            w.x_codes[k] = 0;
            continue;
        }
        // Taken from the batch's pool, not the step pool, because a collected grid must outlive
        // this statement.
        auto* g = static_cast<pct_grid*>(pool_alloc_flags(w.pool, int64_t{sizeof(pct_grid)}, 0x2002));
        if (g == nullptr) return memory_failure();
        std::memset(g, 0, sizeof *g);
        g->pool = w.pool;
        g->pages = w.pages;
        pct_axis_text xt{xa.name, xa.name_length, xa.label, xa.label_length, xa.decimals, xa.label_width};
        pct_axis_text yt{ya.name, ya.name_length, ya.label, ya.label_length, ya.decimals, ya.label_width};
        pct_scale xs{}, ys{};
        xs.minimum = xa.minimum;
        xs.maximum = xa.maximum;
        ys.minimum = ya.minimum;
        ys.maximum = ya.maximum;
        xs.flags = ys.flags = scale_flag::frame;
        // One label serves the whole page output, so it names the first grid and adds " ..." for
        // those that follow.
        if (w.page_grid && first_in_pages) {
            w.pages->output_label = title_of(ya, xa, " ...");
            first_in_pages = false;
        }
        if (pct_draw_grid(g, &xt, &xs, &yt, &ys) != 0) return statement_result::error;
        w.grids[k] = g;
        // Moves on after each grid, so the next one, perhaps from a later statement, finds a cell
        // of its own.
        if (w.page_grid && pct_next_page(w.pages) != 0) {
            print_catalog_message(msg::no_memory_for_plot);
            return statement_result::error;
        }
    }
    return statement_result::done;
}

// Every observation of dependent d once, its symbol into every grid.
int32_t place_observations(statement_work& w, int32_t d, const obs::statistics_file& source, double* record,
                           int64_t record_bytes, int64_t weight_slot) {
    procedure_state* s = w.s;
    const plots_state& p = s->plots;
    const int64_t nobs = static_cast<int64_t>(s->nobs_read);
    statistics_walk walk{s, source.file, record, record_bytes, true};
    if (!walk.begin(d)) return statement_result::error;
    // The PAINT symbols of the dependent's observations.
    paint_walk paints;
    if (!paints.begin(s, d)) return statement_result::error;
    for (int64_t j = 1; j <= nobs; ++j) {
        // Both walks advance for every observation, including those skipped below; otherwise
        // records and paint symbols would fall out of step with j.
        if (!walk.next()) return statement_result::error;
        const uint8_t painted = paints.symbol(static_cast<int32_t>(j));
        // Written as a negated comparison so that a weight that is not a number is skipped along
        // with zero and negative ones.
        if (!(record[weight_slot] > 0)) continue;
        pct_grid* shared = w.overlay ? w.grids[0] : nullptr;
        for (int32_t k = 0; k < w.n; ++k) {
            if (w.x_codes[k] == 0) continue;
            pct_grid* g = w.overlay ? shared : w.grids[k];
            if (g == nullptr) continue;
            const int32_t symbol_code = p.plot_symbols[k];
            const char symbol = symbol_code > 0 ? variable_symbol(s, symbol_code, w.numeric[k] != 0) : w.symbols[k];
            if (symbol == '\0') continue;
            // Looks a code up for the current observation: a variable in the row just read, the
            // observation number as j, or a statistic from the record, where code -7 reads
            // record[7].
            auto coordinate = [&](int32_t code) {
                if (code > 0) return s->x_row[s->name_index[code]];
                if (code == plot_code::observation) return static_cast<double>(j);
                return record[-code];
            };
            const double x = coordinate(w.x_codes[k]), y = coordinate(p.plot_y_codes[k]);
            if (is_missing(x) || is_missing(y)) continue;
            // Called to find the cell; what goes into it depends on what it already holds and is
            // decided below. A point without a cell in this grid is skipped.
            char* cell = pct_plot_symbol(g, x, y, ' ');
            if (cell == nullptr) continue;
            // A painted observation shows its paint symbol whatever the
            // cell held; a cell holding a paint symbol keeps it.
            if (painted != no_symbol) {
                *cell = static_cast<char>(painted);
                continue;
            }
            if (*cell != ' ' && p.paint_symbol_count > 0 &&
                std::memchr(p.paint_symbols, *cell, static_cast<size_t>(p.paint_symbol_count)) != nullptr)
                continue;
            // Digits are added only for a numeric symbol variable. A quoted '1' placed twice stays
            // '1' and does not become '2'.
            place(cell, symbol, symbol == counting_symbol, symbol_code > 0 && w.numeric[k] != 0);
        }
    }
    return statement_result::done;
}

// The grids printed: the page buffer's pages, or each grid as a block of
// its own titled by its request.
int32_t print_grids(statement_work& w, int32_t dependent, bool keep_collection) {
    procedure_state* s = w.s;
    const plots_state& p = s->plots;
    if (w.page_grid) {
        // A negative status ends the statement only if check_host_rc also returns a negative value
        // for it.
        const int32_t status = pct_print_pages(w.pages);
        return status < 0 && check_host_rc(status) < 0 ? statement_result::error : statement_result::done;
    }
    // Collected grids beyond this statement's requests are printed again: with 3 collected grids
    // and 1 request, 3 positions are visited. The array size caps the count.
    const int32_t last =
        w.overlay ? 1 : std::min(std::max(w.n, keep_collection ? p.plot_pages_pending : 0), w.positions);
    for (int32_t k = 0; k < last; ++k) {
        pct_grid* g = w.grids[k];
        if (g == nullptr) continue;
        axis_info xa, ya;
        void* title = nullptr;
        // The title comes from this statement's request at the same position. A collected grid
        // without such a request gets the general plot label instead.
        if (k < w.n && axis_of(s, p.plot_x_codes[k], false, dependent, xa) &&
            axis_of(s, p.plot_y_codes[k], false, dependent, ya))
            title = title_of(ya, xa, nullptr);
        if (title == nullptr) title = make_message_string(msg::printer_plot_label);
        const int32_t status = pct_print_plot(g, "PrintPlot", title);
        if (status < 0 && check_host_rc(status) < 0) return statement_result::error;
    }
    return statement_result::done;
}

// Collection bookkeeping: the batch's grids kept for the next statement, or
// their pool destroyed.
void keep_or_release(statement_work& w, bool keep_collection, int32_t rc) {
    plots_state& p = w.s->plots;
    const int32_t counted = w.overlay ? 1 : w.n;
    // Grids are kept only after the whole batch succeeded. A collection once begun goes on through
    // later statements without COLLECT, until NOCOLLECT, a discard or an error ends it.
    if (rc == statement_result::done && (keep_collection || w.collect) && !w.nocollect) {
        // The larger count is kept, so a statement with fewer requests does not lose the collected
        // grids behind them.
        p.plot_pages_pending = std::max(p.plot_pages_pending, counted);
        p.plot_page_pool = w.pool;
        p.plot_pages = w.pages;
        p.collected_plots = reinterpret_cast<void**>(w.grids);
    } else {
        // The state shares the pool about to be destroyed, so its pointers are cleared first and
        // no later statement can reach freed grids.
        if (keep_collection) {
            p.plot_page_pool = nullptr;
            p.plot_pages = nullptr;
            p.collected_plots = nullptr;
            p.plot_pages_pending = 0;
        }
        if (w.pool != nullptr) pool_destroy(w.pool);
    }
    // Ownership has passed on or ended; the next dependent's batch starts with empty pointers.
    w.pool = nullptr;
    w.grids = nullptr;
    w.pages = nullptr;
}

}  // namespace

int32_t print_plot_statement() {
    procedure_state* s = current_state();
    if (s == nullptr || s->current_statement == nullptr) return statement_result::error;
    if (s->sum_freqs_used == 0) {
        print_catalog_message(msg::plot_without_observations);
        return statement_result::done;
    }
    statement_work w{s};
    read_statement_options(w, s->current_statement);
    if (const int32_t rc = prepare_symbols(w); rc != statement_result::done) return rc;

    begin_model_output_mode(1);
    pxo_attribute group_cells[] = {cell_new_handle(pxo_key::new_handle),
                                   cell_string(pxo_key::name, make_string("Plots", -1)),
                                   cell_string(pxo_key::label, make_message_string(msg::plots_level_label))};
    pxo_send(s->output_manager, pxo_op::create_group, group_cells);
    // The output manager returns the new group's handle in the first cell; it is needed to close
    // the group at the end.
    void* plots_group = group_cells[0].value.address;
    pxo_attribute titles[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 3)};
    pxo_send(s->output_manager, pxo_op::set_context, titles);
    int32_t rc = statement_result::done;

    memory_pool* step = context()->step_pool;
    const int32_t c = s->nvars - s->ndep + 1;
    const obs::statistics_file source = obs::current_statistics_file(s);
    const int64_t record_bytes = obs::record_bytes(c, source.partial);
    // The weight is the last double of a statistics record, whose length depends on the number of
    // the first dependent column and on whether the file is partial.
    const int64_t weight_slot = obs::record_doubles(c, source.partial) - 1;
    auto* record = static_cast<double*>(pool_alloc_flags(step, record_bytes, 0x2004));
    // No early return here: the error keeps the loop from running, while the group is still closed
    // and the title context set back below.
    if (record == nullptr) rc = memory_failure();

    for (int32_t d = 0; d < s->ndep && rc == statement_result::done; ++d) {
        const int32_t dependent = c + d;
        s->current_dependent = dependent;
        if (!w.page_grid) dependent_title(s, dependent);
        // A dependent without requests is skipped, except that a kept collection must still pass
        // through the first batch to be printed and then kept or released.
        if (!choose_requests(w, d, dependent) && !(w.kept && d == 0)) continue;
        void* dependent_group = nullptr;
        // With several plots to a page the output is not divided by dependent, so no group is
        // opened for it.
        if (!w.page_grid) {
            const char* name = s->column_names[dependent];
            pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                                     cell_string(pxo_key::name, make_string(name, trimmed_length(name, s->name_width)))};
            pxo_send(s->output_manager, pxo_op::create_group, cells);
            dependent_group = cells[0].value.address;
        }
        const bool keep_collection = w.kept && d == 0;
        // Runs before build_grids, which needs the axis ranges.
        if (scan_plot_ranges() != 0) rc = statement_result::error;
        if (rc == statement_result::done) rc = open_batch(w, keep_collection);
        if (rc == statement_result::done) {
            rc = build_grids(w, dependent, keep_collection);
            if (rc == statement_result::done) rc = place_observations(w, d, source, record, record_bytes, weight_slot);
            if (rc == statement_result::done) rc = print_grids(w, dependent, keep_collection);
            // Runs after a failed step as well, so the batch's pool is destroyed on an error too.
            keep_or_release(w, keep_collection, rc);
        }
        if (dependent_group != nullptr) pxo_close(dependent_group);
    }

    if (record != nullptr) pool_free(step, record);
    pxo_close(plots_group);
    pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 2)};
    pxo_send(s->output_manager, pxo_op::set_context, reset);
    begin_model_output_mode(1);
    return rc;
}

}  // namespace lfx
