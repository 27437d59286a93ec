// The PLOT statement's options and requests (plots/plot_requests.h).
#include "plots/plot_requests.h"
#include "plots/printer_plot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "contract/catalogue_ids.h"
#include "contract/statement_records.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/statement_result.h"
#include "frame/text.h"
#include "frame/subsystems.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// A cell past the end of the node's cells counts as not given, so the index needs no check by the
// caller.
bool given(const statement_node* node, int c) { return c < node->cell_count && node->cells[c].flag != 0; }

// Returns the cell only when it holds a list with at least one element. An empty list and an
// absent one therefore look the same to the caller, as a null pointer.
const statement_cell* list_cell(const statement_node* node, int c) {
    if (node->cells == nullptr || c >= node->cell_count) return nullptr;
    const statement_cell* cell = &node->cells[c];
    return cell->flag == list_marker && cell->count > 0 && cell->pointer != nullptr ? cell : nullptr;
}

// A positive whole number that a 32-bit count holds: VPLOTS= and HPLOTS=
// (a larger one would wrap where the count is shown or used).
bool positive_whole(double v) { return std::isfinite(v) && v > 0 && v <= std::floor(v) && v <= 2147483647.0; }

const counted_text* text_cell(const statement_node* node, int c) {
    if (!given(node, c)) return nullptr;
    return static_cast<const counted_text*>(node->cells[c].pointer);
}

// The field is padded with blanks and has no terminating zero: "ABC" in a width of 8 becomes ABC
// and five blanks. A longer text is cut at the width, and a null text leaves the field blank.
void copy_text_field(const counted_text* t, char* field, size_t width) {
    std::memset(field, ' ', width);
    if (t != nullptr) std::memcpy(field, t->text, std::min<size_t>(t->length, width));
}

// The pool blocks of one expansion, freed on every return.
struct work_blocks {
    int32_t* tokens = nullptr;
    int32_t* stars = nullptr;
    int32_t* ends = nullptr;
    int32_t* symbols = nullptr;
    ~work_blocks() {
        memory_pool* pool = context()->step_pool;
        for (int32_t* b : {tokens, stars, ends, symbols})
            if (b != nullptr) pool_free(pool, b);
    }
};

// Works on the addresses of the pointers so that each is nulled in plots_state as well as freed,
// and a second call finds nothing to free. The request count is not touched here;
// allocate_requests sets it to 0 before the first call.
void free_request_arrays(plots_state& p) {
    memory_pool* pool = context()->step_pool;
    for (int32_t** a : {&p.plot_y_codes, &p.plot_x_codes, &p.plot_symbols, &p.plot_kinds, &p.plot_y_variables,
                        &p.plot_x_variables}) {
        if (*a != nullptr) pool_free(pool, *a);
        *a = nullptr;
    }
}

// Class of a code for pairing: -1 observation level (a column, a statistic,
// OBS.), 0 NQQ. and NPP., 1 a model statistic.
int32_t code_class(int32_t code) {
    if (code > 0 || code >= plot_code::observation) return -1;
    if (code == plot_code::normal_quantile || code == plot_code::normal_probability) return 0;
    return 1;
}

// The working column of data-set variable v; 0 when it is not analysed.
int32_t column_of(const procedure_state* s, int32_t v) {
    // Columns are numbered from 1, which leaves 0 free as the answer for a variable that is not
    // found. The result depends on column_variables being filled for the current model.
    for (int32_t c = 1; c <= s->nvars; ++c)
        if (s->column_variables[c] == v) return c;
    return 0;
}

}  // namespace

char plot_quoted_symbol(const plots_state& p, int32_t symbol_code, char default_symbol) {
    if (symbol_code == -1) return default_symbol;
    if (symbol_code > 0) return 0;
    // Undoes the coding -2 - k: code -2 is character 0 and code -3 is character 1. The limit
    // curves' symbol lies just behind the quoted ones and is reached through the same formula.
    const int32_t k = -2 - symbol_code;
    if (k < 0 || k >= p.plot_symbol_count || p.plot_symbol_chars == nullptr) return 0;
    return p.plot_symbol_chars[k];
}

namespace {

// A step result that lets the expansion go on.
constexpr int32_t go_on = -1;

// One expansion of a PLOT statement's requests: what the steps below share.
struct request_expansion {
    // The references and pointers lead into the procedure state and the statement node, which must
    // outlive the expansion. Only the blocks in w belong to it.
    procedure_state* s;
    statement_node* node;
    plots_state& p;
    graphics_descriptor* g;
    bool pred = false, conf = false, ridge = false, ridge_spoke = false;
    // PRED and CONF as they stood for the previous requests, put back when the statement turns out
    // to have no requests of its own.
    uint8_t kept_pred = 0, kept_conf = 0;
    const int32_t* tokens = nullptr;
    int32_t ntokens = 0;
    const statement_cell* quoted = nullptr;
    int32_t nquoted = 0;
    // Held in 64 bits, because the product of two list lengths can exceed 32 bits before
    // allocate_requests checks the size.
    int64_t total = 0;  // plots requested
    int32_t groups = 0;
    int32_t overlay_symbol = 0;
    int32_t n = 0;  // requests made
    work_blocks w;

    request_expansion(procedure_state* state, statement_node* statement)
        : s(state), node(statement), p(state->plots), g(state->graphics) {}
    bool bit(int b) const { return option_bit(node, b); }
};

// VPLOTS=, HPLOTS=, COLLECT and NOCOLLECT: checked and kept.
int32_t check_layout_options(request_expansion& e) {
    // Nothing is stored until all checks have passed, so a refused statement leaves the earlier
    // layout in force.
    plots_state& p = e.p;
    if (e.bit(plot_bit::nocollect) && e.bit(plot_bit::collect)) {
        print_catalog_message(msg::collect_and_nocollect);
        return statement_result::skip;
    }
    const bool vgiven = given(e.node, plot_cell::vplots), hgiven = given(e.node, plot_cell::hplots);
    // An option that is not given takes the value kept from an earlier statement. Such a value is
    // not checked again.
    const double vplots = vgiven ? e.node->cells[plot_cell::vplots].number : p.vplots;
    const double hplots = hgiven ? e.node->cells[plot_cell::hplots].number : p.hplots;
    if (vgiven && !positive_whole(vplots)) {
        print_catalog_message(msg::vplots_invalid);
        return statement_result::skip;
    }
    if (hgiven && !positive_whole(hplots)) {
        print_catalog_message(msg::hplots_invalid);
        return statement_result::skip;
    }
    // Pages already collected were begun with the present layout, so it may not change until they
    // are gone or CLEAR is given. Repeating the same value is accepted: with VPLOTS 2 in force,
    // VPLOTS=2 passes and VPLOTS=3 is refused.
    if (p.plot_pages_pending > 0 && !e.bit(plot_bit::clear) &&
        ((vgiven && vplots != p.vplots) || (hgiven && hplots != p.hplots))) {
        print_catalog_message(msg::plot_layout_while_collecting);
        return statement_result::skip;
    }
    p.vplots = vplots;
    p.hplots = hplots;
    return go_on;
}

// ANNOTATE=, NAME= and DESCRIPTION= into the graphics descriptor.
void copy_graph_names(request_expansion& e) {
    graphics_descriptor* g = e.g;
    if (g == nullptr) return;
    // Pointer, name and description are set anew for each statement, so an option left out falls
    // back to its default and does not carry over from the statement before.
    g->plot_pointer_1 = given(e.node, plot_cell::annotate) ? e.node->cells[plot_cell::annotate].handle : nullptr;
    std::memcpy(g->plot_name, "LFX     ", 8);
    if (const counted_text* t = text_cell(e.node, plot_cell::name)) copy_text_field(t, g->plot_name, 8);
    std::memset(g->plot_description, ' ', sizeof g->plot_description);
    if (const counted_text* t = text_cell(e.node, plot_cell::description))
        copy_text_field(t, g->plot_description, sizeof g->plot_description);
}

// The option bytes of plots_state from the statement's bits; PRED and CONF
// are kept aside until the requests are known.
void copy_option_bytes(request_expansion& e) {
    plot_option_bytes& o = e.p.plot_options;
    // Saved before anything changes them. The statement's own PRED and CONF go to the expansion
    // and not to the option bytes, because check_curve_options may still switch them off.
    e.kept_pred = o.pred;
    e.kept_conf = o.conf;
    auto byte = [&](int b) { return static_cast<uint8_t>(e.bit(b) ? 1 : 0); };
    o.overlay = byte(plot_bit::overlay);
    o.aic = byte(plot_bit::aic);
    o.bic = byte(plot_bit::bic);
    o.cp = byte(plot_bit::cp);
    o.edf = byte(plot_bit::edf);
    o.gmsep = byte(plot_bit::gmsep);
    o.in = byte(plot_bit::in);
    o.jp = byte(plot_bit::jp);
    o.mse = byte(plot_bit::mse);
    o.np = byte(plot_bit::np);
    o.nomodel = byte(plot_bit::nomodel);
    o.nostat = byte(plot_bit::nostat);
    o.pc = byte(plot_bit::pc);
    o.sbc = byte(plot_bit::sbc);
    o.sp = byte(plot_bit::sp);
    o.sse = byte(plot_bit::sse);
    o.useall = byte(plot_bit::useall);
    e.pred = e.bit(plot_bit::pred);
    e.conf = e.bit(plot_bit::conf);
}

// The notes on 95 and CHOCKING= under another ALPHA=, and the options that
// rule each other out: RIDGEPLOT, OVERLAY, PRED and CONF.
int32_t check_curve_options(request_expansion& e) {
    procedure_state* s = e.s;
    plot_option_bytes& o = e.p.plot_options;
    // Alpha is a floating-point number, so it is compared with 0.05 within a small tolerance. A
    // different alpha only causes notes; the options stay in effect.
    const bool alpha_other = std::fabs(s->alpha - 0.05) > 1e-8;
    if (e.bit(plot_bit::ninety_five) && alpha_other)
        print_catalog_message(msg::ninety_five_with_other_alpha, s->alpha, int64_t{s->confidence_percent});
    if (given(e.node, plot_cell::chocking) && alpha_other)
        print_catalog_message(msg::chocking_with_other_alpha, s->alpha, int64_t{s->confidence_percent});

    e.ridge = e.bit(plot_bit::ridgeplot);
    // Without device graphics the whole statement is skipped. The two conflicts below are milder:
    // they drop just the ridge plot, and the statement's other requests go on.
    if (e.ridge && e.g == nullptr) {
        print_catalog_message(msg::ridgeplot_needs_device_graphics);
        return statement_result::skip;
    }
    if (e.ridge && (!s->outest.ridge_active || s->outest_data_set == nullptr)) {
        print_catalog_message(msg::ridgeplot_needs_ridge);
        e.ridge = false;
        // Remembers that the user has already been told why there is no ridge plot, so that
        // expand_plot_requests does not add the message about missing requests.
        e.ridge_spoke = true;
    } else if (e.ridge && (e.pred || e.conf)) {
        print_catalog_message(msg::ridgeplot_with_pred_or_conf);
        e.ridge = false;
        e.ridge_spoke = true;
    }
    // PRED and CONF win over OVERLAY: the option byte is cleared and the requests are still
    // expanded.
    if (o.overlay && (e.pred || e.conf)) {
        print_catalog_message(msg::overlay_with_pred_or_conf);
        o.overlay = 0;
    }
    if (s->sum_freqs_used < 3 && (e.pred || e.conf)) {
        print_catalog_message(msg::curves_need_three_observations);
        e.pred = e.conf = false;
    }
    e.p.ridge_plot_request = e.ridge ? 1 : 0;
    return go_on;
}

// The structure of the token list: the plots, the groups and the quoted
// symbols counted, every group checked to be complete.
int32_t count_request_groups(request_expansion& e) {
    // last_end is the index of the last token used by the previous group, -1 before the first;
    // open_y is the number of y tokens of the group whose star has been seen, 0 outside one. For
    // two y codes, a star, one x code and an end, the star at 2 gives 2 - (-1) - 1 = 2, the end at
    // 4 gives 4 - 2 - 1 = 1, and the total grows by 2.
    int32_t last_end = -1, open_y = 0, star_at = -1, nquoted_ends = 0;
    const int32_t* tokens = e.tokens;
    const int32_t ntokens = e.ntokens;
    for (int32_t i = 0; i < ntokens; ++i) {
        const int32_t t = tokens[i];
        if (t == plot_code::star) {
            // A second star before the group's end is refused, as is a star with no y token before
            // it.
            if (open_y > 0) {
                print_catalog_message(msg::plot_request_incomplete);
                return statement_result::error;
            }
            open_y = i - last_end - 1;
            star_at = i;
            if (open_y <= 0) {
                print_catalog_message(msg::plot_request_incomplete);
                return statement_result::error;
            }
        } else if (t == plot_code::end_default || t == plot_code::end_quoted || t == plot_code::end_variable) {
            const int32_t nx = i - star_at - 1;
            // An open_y of 0 means that the end came without a star; an nx of 0 means an empty x
            // list.
            if (open_y == 0 || nx <= 0) {
                print_catalog_message(msg::plot_request_incomplete);
                return statement_result::error;
            }
            e.total += int64_t{open_y} * nx;
            ++e.groups;
            if (t == plot_code::end_quoted) ++nquoted_ends;
            last_end = i;
            if (t == plot_code::end_variable) {
                if (i + 1 >= ntokens) {
                    print_catalog_message(msg::plot_request_incomplete);
                    return statement_result::error;
                }
                // The symbol variable's token belongs to this group. Stepping over it keeps its
                // number from being counted as a y entry of the next group.
                last_end = ++i;
            }
            open_y = 0;
        }
    }
    // Refuses a group left open, tokens after the last group end, and a number of quoted ends that
    // differs from the number of symbols. An empty token list, as with RIDGEPLOT alone, passes
    // because last_end is then -1 and equals ntokens - 1.
    if (open_y != 0 || last_end != ntokens - 1 || nquoted_ends != e.nquoted) {
        print_catalog_message(msg::plot_request_incomplete);
        return statement_result::error;
    }
    return go_on;
}

// The request arrays (replaced now, so the previous requests are gone
// whatever follows; the count stays 0 until the new ones are complete),
// the work blocks and the symbol characters: the second character of a
// quoted symbol as written is the first of its text here, an empty symbol
// places nothing.
int32_t allocate_requests(request_expansion& e) {
    plots_state& p = e.p;
    // One request for the plot itself, one for the predicted values and two for each kind of
    // limit. Three plots with both PRED and CONF need 3 * 6 = 18 requests, and a ridge plot makes
    // it 19. expand_groups has no bounds check and relies on this size.
    const int64_t per_plot = e.pred && e.conf ? 6 : e.pred || e.conf ? 4 : 1;
    const int64_t capacity = e.total * per_plot + (e.ridge ? 1 : 0);
    // Keeps the request index and the byte sizes of the arrays within 32 bits.
    if (capacity > INT32_MAX / 8) {
        print_catalog_message(msg::no_memory_for_plot);
        return statement_result::error;
    }
    // Set to 0 before the arrays are freed, so that the count never promises requests whose arrays
    // are gone.
    p.plot_request_count = 0;
    p.plot_range_state = plot_ranges::rescan;
    free_request_arrays(p);
    memory_pool* pool = context()->step_pool;
    // At least one element is asked for, so an empty list does not lead to a request for 0 bytes.
    const int64_t bytes = 4 * std::max<int64_t>(capacity, 1);
    p.plot_y_codes = static_cast<int32_t*>(pool_alloc_2006(pool, bytes));
    p.plot_x_codes = static_cast<int32_t*>(pool_alloc_2006(pool, bytes));
    p.plot_symbols = static_cast<int32_t*>(pool_alloc_2006(pool, bytes));
    p.plot_kinds = static_cast<int32_t*>(pool_alloc_2006(pool, bytes));
    p.plot_y_variables = static_cast<int32_t*>(pool_alloc_2006(pool, bytes));
    p.plot_x_variables = static_cast<int32_t*>(pool_alloc_2006(pool, bytes));
    work_blocks& w = e.w;
    const int64_t gbytes = 4 * std::max<int32_t>(e.groups, 1);
    w.stars = static_cast<int32_t*>(pool_alloc_2006(pool, gbytes));
    w.ends = static_cast<int32_t*>(pool_alloc_2006(pool, gbytes));
    w.symbols = static_cast<int32_t*>(pool_alloc_2006(pool, gbytes));
    w.tokens = static_cast<int32_t*>(pool_alloc_2006(pool, 4 * std::max(e.ntokens, 1)));
    // Has room behind the quoted symbols for the limit curves' own character.
    char* chars = static_cast<char*>(pool_alloc_2006(pool, e.nquoted + 2));
    // One check after all the allocations serves for each of them. On failure the work blocks are
    // freed by their destructor, while the request arrays and the characters have to be released
    // here.
    const int32_t pending = pending_host_condition();
    if (pending > 0 || p.plot_y_codes == nullptr || p.plot_x_codes == nullptr || p.plot_symbols == nullptr ||
        p.plot_kinds == nullptr || p.plot_y_variables == nullptr || p.plot_x_variables == nullptr ||
        w.stars == nullptr || w.ends == nullptr || w.symbols == nullptr ||
        w.tokens == nullptr || chars == nullptr) {
        if (pending > 0) report_host_condition(pending);
        else print_catalog_message(msg::no_memory_for_plot);
        free_request_arrays(p);
        if (chars != nullptr) pool_free(pool, chars);
        return statement_result::error;
    }
    // A private copy, because resolve_request_tokens overwrites tokens in place while the
    // statement's own list must stay as it is.
    if (e.ntokens > 0) std::memcpy(w.tokens, e.tokens, 4 * static_cast<size_t>(e.ntokens));

    const char* strings = e.quoted != nullptr ? static_cast<const char*>(e.quoted->pointer) : nullptr;
    for (int32_t k = 0; k < e.nquoted; ++k) {
        const char c = strings[32 * k];
        // Each symbol takes up 32 characters. A field of blanks becomes '\0', the mark for drawing
        // nothing; otherwise pct_symbol chooses the character.
        chars[k] = c == ' ' && trimmed_length(strings + 32 * k, 32) == 0 ? '\0' : pct_symbol(strings + 32 * k, 32);
    }
    // The code for index nquoted: with 2 quoted symbols it is -4, which plot_quoted_symbol turns
    // back into index 2, where the '-' is stored. It is used only when PRED or CONF makes overlay
    // requests.
    e.overlay_symbol = -2 - e.nquoted;
    if (e.pred || e.conf) chars[e.nquoted] = '-';
    // The old characters are given up only once the new ones are complete.
    if (p.plot_symbol_chars != nullptr) pool_free(pool, p.plot_symbol_chars);
    p.plot_symbol_chars = chars;
    p.plot_symbol_count = e.nquoted + (e.pred || e.conf ? 1 : 0);
    return go_on;
}

// Resolution: the group positions and symbols, each variable's working
// column, the statistics refused here or without device graphics.
int32_t resolve_request_tokens(request_expansion& e) {
    procedure_state* s = e.s;
    plots_state& p = e.p;
    work_blocks& w = e.w;
    // Fills column_variables for the current model, which column_of() searches below. Its entries
    // are used from 1 to nvars, hence the length nvars + 1.
    if (xffile(s->input_member, 70, s->column_variables, int64_t{s->nvars} + 1) != 0) {
        print_catalog_message(msg::plot_variables_unreadable);
        free_request_arrays(p);
        return statement_result::error;
    }
    int32_t group = 0, quoted_index = 0;
    for (int32_t i = 0; i < e.ntokens; ++i) {
        // A reference, so that a variable number is replaced by its column directly in the work
        // copy, where expand_groups reads it.
        int32_t& t = w.tokens[i];
        if (t == plot_code::star) {
            w.stars[group] = i;
        } else if (t == plot_code::end_quoted) {
            w.ends[group] = i;
            // The quoted symbols are used up in the order of the groups that end with one: the
            // first gets -2, the second -3. The count was matched before, so the index stays
            // within the list.
            w.symbols[group++] = -2 - quoted_index++;
        } else if (t == plot_code::end_default) {
            w.ends[group] = i;
            w.symbols[group++] = -1;
        } else if (t == plot_code::end_variable) {
            w.ends[group] = i;
            // The token after this end exists, since count_request_groups has checked it.
            const int32_t v = w.tokens[i + 1];
            if (v < 1) {
                print_catalog_message(msg::paint_symbol_variable_invalid);
                free_request_arrays(p);
                return statement_result::error;
            }
            // The symbol variable keeps its data-set number and is not turned into a column. Being
            // positive, it cannot be confused with the default and quoted codes, which are
            // negative.
            w.symbols[group++] = v;
            w.tokens[++i] = 0;
        } else if (t > 0) {
            const int32_t column = column_of(s, t);
            if (column == 0) {
                print_catalog_message(msg::plot_variable_not_in_analysis);
                free_request_arrays(p);
                return statement_result::skip;
            }
            // From here on a positive token is a column position, no longer a data-set variable
            // number.
            t = column;
        } else if (t <= plot_code::dfbetas) {
            char name[8];
            // The message takes a name of exactly 8 characters with its length, so no terminating
            // zero is needed. Codes below dfbetas are reported with a blank name.
            std::memcpy(name, t == plot_code::dfbetas ? "DFBETAS." : "        ", 8);
            print_catalog_message(msg::plot_statistic_refused, int64_t{8}, name);
            free_request_arrays(p);
            // Codes below OBS. are the normal quantile and probability and the model statistics.
            // The star and the group ends are above it and pass through unchanged. This test
            // follows the one for refused statistics, so those get their own message.
            return statement_result::skip;
        } else if (t < plot_code::observation && e.g == nullptr) {
            print_catalog_message(msg::plot_needs_device_graphics);
            free_request_arrays(p);
            return statement_result::skip;
        }
    }
    return go_on;
}

// Expansion: one request per (y, x) pair of each group, y by y, x by x,
// each followed by the overlay requests of its limit curves; true when a
// pairing of an observation quantity with a model statistic was dropped.
bool expand_groups(request_expansion& e) {
    procedure_state* s = e.s;
    plots_state& p = e.p;
    const work_blocks& w = e.w;
    bool dropped = false;
    int32_t start = 0;
    int32_t& n = e.n;
    for (int32_t k = 0; k < e.groups; ++k) {
        const int32_t star = w.stars[k], end = w.ends[k];
        for (int32_t yi = start; yi < star; ++yi) {
            for (int32_t xi = star + 1; xi < end; ++xi) {
                const int32_t y = w.tokens[yi], x = w.tokens[xi];
                // The classes are chosen so that the sum tells the pairing. Observation with
                // observation is -2 and with NQQ. or NPP. is -1, both kept. Observation with a
                // model statistic is 0, two of NQQ. and NPP. also 0, and one of them with a model
                // statistic 1, all dropped. Two model statistics give 2 and need a selection
                // method.
                const int32_t sum = code_class(y) + code_class(x);
                const bool drop = sum == 0 || sum == 1 || (sum == 2 && s->selection_method == 0);
                dropped = dropped || drop;
                p.plot_y_codes[n] = y;
                // A dropped pair keeps its place in the arrays, with x code 0 and the model
                // statistics kind, so the number of requests still agrees with the count made
                // beforehand.
                p.plot_x_codes[n] = drop ? 0 : x;
                p.plot_symbols[n] = w.symbols[k];
                p.plot_kinds[n] = sum < 0 ? plot_kind::observation : plot_kind::model_statistics;
                ++n;
                // A limit curve uses the x of the request it follows, but its own y statistic and
                // symbol.
                auto overlay = [&](int32_t code) {
                    p.plot_y_codes[n] = code;
                    p.plot_x_codes[n] = x;
                    p.plot_symbols[n] = e.overlay_symbol;
                    p.plot_kinds[n] = plot_kind::observation;
                    ++n;
                };
                // The order is fixed: predicted values, then the mean limits for CONF, then the
                // individual limits for PRED. With CONF alone a plot takes 4 places, the plot
                // itself and codes -1, -3 and -4.
                if (e.pred || e.conf) overlay(plot_code::predicted);
                if (e.conf) {
                    overlay(plot_code::lower_mean);
                    overlay(plot_code::upper_mean);
                }
                if (e.pred) {
                    overlay(plot_code::lower_individual);
                    overlay(plot_code::upper_individual);
                }
            }
        }
        // With the end at index 4, the next group starts at 5, or at 6 when index 5 holds the
        // symbol variable.
        start = end + (w.symbols[k] > 0 ? 2 : 1);  // past the symbol variable's token
    }
    return dropped;
}

// Each request's variables by their data-set numbers, for a redraw.
void keep_request_variables(const procedure_state* s, plots_state& p, int32_t n) {
    // Column positions hold for one model only, so the lasting data-set numbers are kept beside
    // them. Statistics have no variable and get 0.
    for (int32_t i = 0; i < n; ++i) {
        p.plot_y_variables[i] = p.plot_y_codes[i] > 0 ? s->column_variables[p.plot_y_codes[i]] : 0;
        p.plot_x_variables[i] = p.plot_x_codes[i] > 0 ? s->column_variables[p.plot_x_codes[i]] : 0;
    }
}

// The previous requests drawn again: their variables in the columns the
// current model gives them (every model of the step analyses the same
// variables, in columns of its own order).  False, after the message, for
// a variable not analysed; the requests are then kept as they were.
bool find_request_columns(const procedure_state* s, plots_state& p) {
    // The first loop only checks and the second only changes, so a failure cannot leave some codes
    // moved to new columns and others not.
    const int32_t n = p.plot_request_count;
    for (int32_t i = 0; i < n; ++i)
        for (const int32_t v : {p.plot_y_variables[i], p.plot_x_variables[i]})
            if (v > 0 && column_of(s, v) == 0) {
                print_catalog_message(msg::plot_variable_not_in_analysis);
                return false;
            }
    for (int32_t i = 0; i < n; ++i) {
        // Statistics, stored with variable 0, keep their codes. The symbol variables need no
        // change, as they are kept by data-set number.
        if (p.plot_y_variables[i] > 0) p.plot_y_codes[i] = column_of(s, p.plot_y_variables[i]);
        if (p.plot_x_variables[i] > 0) p.plot_x_codes[i] = column_of(s, p.plot_x_variables[i]);
    }
    return true;
}

}  // namespace

// Runs the steps in a fixed order, each relying on the one before: options, structure check,
// allocation, resolution of tokens, expansion. A step that returns anything but go_on ends the
// expansion with that result, and the work blocks are freed when e goes out of scope.
int32_t expand_plot_requests() {
    procedure_state* s = current_state();
    if (s == nullptr || s->current_statement == nullptr) return statement_result::error;
    request_expansion e(s, s->current_statement);
    plot_option_bytes& o = e.p.plot_options;

    if (const int32_t rc = check_layout_options(e); rc != go_on) return rc;
    copy_graph_names(e);
    copy_option_bytes(e);
    if (const int32_t rc = check_curve_options(e); rc != go_on) return rc;

    const statement_cell* list = list_cell(e.node, plot_cell::requests);
    e.ntokens = list != nullptr ? list->count : 0;
    if (e.ntokens == 0 && !e.ridge) {
        // No requests: the previous ones are drawn again.
        o.pred = e.kept_pred;
        o.conf = e.kept_conf;
        // The request arrays and symbols are reused as they are; just the column positions are
        // brought up to date for the current model.
        if (e.p.plot_request_count > 0)
            return find_request_columns(s, e.p) ? statement_result::done : statement_result::skip;
        if (!e.ridge_spoke) print_catalog_message(msg::no_plot_requests);
        return statement_result::skip;
    }
    e.tokens = e.ntokens > 0 ? static_cast<const int32_t*>(list->pointer) : nullptr;
    e.quoted = list_cell(e.node, plot_cell::symbols);
    e.nquoted = e.quoted != nullptr ? e.quoted->count : 0;

    if (const int32_t rc = count_request_groups(e); rc != go_on) return rc;
    if (const int32_t rc = allocate_requests(e); rc != go_on) return rc;
    // The ridge trace takes place 0, and e.n = 1 makes expand_groups continue behind it. It
    // involves no data-set variable, so both variable numbers are 0.
    if (e.ridge) {
        e.p.plot_y_codes[0] = plot_code::ridge_y;
        e.p.plot_x_codes[0] = plot_code::ridge_x;
        e.p.plot_symbols[0] = -1;
        e.p.plot_kinds[0] = plot_kind::ridge_trace;
        e.p.plot_y_variables[0] = e.p.plot_x_variables[0] = 0;
        e.n = 1;
        // With the ridge trace alone there are no tokens to resolve. PRED and CONF are off here,
        // since check_curve_options drops the ridge plot when either is given.
        if (e.ntokens == 0) {
            o.pred = o.conf = 0;
            e.p.plot_request_count = e.n;
            return statement_result::done;
        }
    }
    if (const int32_t rc = resolve_request_tokens(e); rc != go_on) return rc;
    const bool dropped = expand_groups(e);
    keep_request_variables(s, e.p, e.n);
    // Set last, when all entries are filled in. Each failure after the allocation leaves the count
    // at 0.
    e.p.plot_request_count = e.n;
    o.pred = e.pred ? 1 : 0;
    o.conf = e.conf ? 1 : 0;
    // Dropped pairs do not fail the statement: the message is printed and the remaining requests
    // stand.
    if (dropped) print_catalog_message(msg::plot_requests_dropped);
    return statement_result::done;
}

void dependent_title(procedure_state* s, int32_t column) {
    const char* name = s->column_names[column];
    // Names and labels are fixed-width fields, so their length without trailing blanks is passed
    // along with the text.
    const int64_t length = trimmed_length(name, s->name_width);
    // Labels are found through name_index, whereas the name is taken by column directly. Without
    // labels the pointer stays null and the length 0.
    const char* label =
        s->label_width > 0 && s->column_labels != nullptr ? s->column_labels[s->name_index[column]] : nullptr;
    const int64_t label_length = label != nullptr ? trimmed_length(label, s->label_width) : 0;
    // A missing or blank label is passed as an empty string of length 0, so the message never
    // receives a null pointer.
    void* title =
        make_message_string_args(msg::dependent_variable_title, length, name, label_length, label_length > 0 ? label : "");
    pxo_attribute context_cells[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3),
                                     cell_integer(pxo_key::minus_one, -1), cell_string(pxo_key::text, title)};
    pxo_send(s->output_manager, pxo_op::set_context, context_cells);
}

}  // namespace lfx
