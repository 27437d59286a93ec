// The PLOT statement's options and requests (plots/plot_requests.h).
#include "plots/plot_requests.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "contract/catalogue_ids.h"
#include "contract/statement_records.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/statement_result.h"
#include "frame/text.h"
#include "frame/subsystems.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

bool given(const statement_node* node, int c) { return c < node->cell_count && node->cells[c].flag != 0; }

const statement_cell* list_cell(const statement_node* node, int c) {
    if (node->cells == nullptr || c >= node->cell_count) return nullptr;
    const statement_cell* cell = &node->cells[c];
    return cell->flag == list_marker && cell->count > 0 && cell->pointer != nullptr ? cell : nullptr;
}

// A positive whole number: VPLOTS= and HPLOTS=.
bool positive_whole(double v) { return std::isfinite(v) && v > 0 && v <= std::floor(v); }

const counted_text* text_cell(const statement_node* node, int c) {
    if (!given(node, c)) return nullptr;
    return static_cast<const counted_text*>(node->cells[c].pointer);
}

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

void free_request_arrays(plots_state& p) {
    memory_pool* pool = context()->step_pool;
    for (int32_t** a : {&p.plot_y_codes, &p.plot_x_codes, &p.plot_symbols, &p.plot_kinds}) {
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

}  // namespace

char plot_quoted_symbol(const plots_state& p, int32_t symbol_code, char default_symbol) {
    if (symbol_code == -1) return default_symbol;
    if (symbol_code > 0) return 0;
    const int32_t k = -2 - symbol_code;
    if (k < 0 || k >= p.plot_symbol_count || p.plot_symbol_chars == nullptr) return 0;
    return p.plot_symbol_chars[k];
}

int32_t expand_plot_requests() {
    procedure_state* s = current_state();
    if (s == nullptr || s->current_statement == nullptr) return statement_result::error;
    statement_node* node = s->current_statement;
    plots_state& p = s->plots;
    graphics_descriptor* g = s->graphics;
    auto bit = [&](int b) { return option_bit(node, b); };

    // Option checks.
    if (bit(plot_bit::nocollect) && bit(plot_bit::collect)) {
        print_catalog_message(msg::collect_and_nocollect);
        return statement_result::skip;
    }
    const bool vgiven = given(node, plot_cell::vplots), hgiven = given(node, plot_cell::hplots);
    const double vplots = vgiven ? node->cells[plot_cell::vplots].number : p.vplots;
    const double hplots = hgiven ? node->cells[plot_cell::hplots].number : p.hplots;
    if (vgiven && !positive_whole(vplots)) {
        print_catalog_message(msg::vplots_invalid);
        return statement_result::skip;
    }
    if (hgiven && !positive_whole(hplots)) {
        print_catalog_message(msg::hplots_invalid);
        return statement_result::skip;
    }
    if (p.plot_pages_pending > 0 && !bit(plot_bit::clear) &&
        ((vgiven && vplots != p.vplots) || (hgiven && hplots != p.hplots))) {
        print_catalog_message(msg::plot_layout_while_collecting);
        return statement_result::skip;
    }
    p.vplots = vplots;
    p.hplots = hplots;
    if (g != nullptr) {
        g->plot_pointer_1 = given(node, plot_cell::annotate) ? node->cells[plot_cell::annotate].handle : nullptr;
        std::memcpy(g->plot_name, "LFX     ", 8);
        if (const counted_text* t = text_cell(node, plot_cell::name)) copy_text_field(t, g->plot_name, 8);
        std::memset(g->plot_description, ' ', sizeof g->plot_description);
        if (const counted_text* t = text_cell(node, plot_cell::description))
            copy_text_field(t, g->plot_description, sizeof g->plot_description);
    }
    plot_option_bytes& o = p.plot_options;
    const uint8_t kept_pred = o.pred, kept_conf = o.conf;
    auto byte = [&](int b) { return static_cast<uint8_t>(bit(b) ? 1 : 0); };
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
    bool pred = bit(plot_bit::pred), conf = bit(plot_bit::conf);

    const bool alpha_other = std::fabs(s->alpha - 0.05) > 1e-8;
    if (bit(plot_bit::ninety_five) && alpha_other)
        print_catalog_message(msg::ninety_five_with_other_alpha, s->alpha, int64_t{s->confidence_percent});
    if (given(node, plot_cell::chocking) && alpha_other)
        print_catalog_message(msg::chocking_with_other_alpha, s->alpha, int64_t{s->confidence_percent});

    bool ridge = bit(plot_bit::ridgeplot);
    bool ridge_spoke = false;
    if (ridge && g == nullptr) {
        print_catalog_message(msg::ridgeplot_needs_device_graphics);
        return statement_result::skip;
    }
    if (ridge && (!s->outest.ridge_active || s->outest_data_set == nullptr)) {
        print_catalog_message(msg::ridgeplot_needs_ridge);
        ridge = false;
        ridge_spoke = true;
    } else if (ridge && (pred || conf)) {
        print_catalog_message(msg::ridgeplot_with_pred_or_conf);
        ridge = false;
        ridge_spoke = true;
    }
    if (o.overlay && (pred || conf)) {
        print_catalog_message(msg::overlay_with_pred_or_conf);
        o.overlay = 0;
    }
    if (s->sum_freqs_used < 3 && (pred || conf)) {
        print_catalog_message(msg::curves_need_three_observations);
        pred = conf = false;
    }
    p.ridge_plot_request = ridge ? 1 : 0;

    const statement_cell* list = list_cell(node, plot_cell::requests);
    const int32_t ntokens = list != nullptr ? list->count : 0;
    if (ntokens == 0 && !ridge) {
        o.pred = kept_pred;
        o.conf = kept_conf;
        if (p.plot_request_count > 0) return statement_result::done;
        if (!ridge_spoke) print_catalog_message(msg::no_plot_requests);
        return statement_result::skip;
    }
    const auto* tokens = ntokens > 0 ? static_cast<const int32_t*>(list->pointer) : nullptr;
    const statement_cell* quoted = list_cell(node, plot_cell::symbols);
    const int32_t nquoted = quoted != nullptr ? quoted->count : 0;

    // Structure: count the plots, the groups and the quoted symbols.
    int64_t total = 0;
    int32_t groups = 0, nquoted_ends = 0;
    {
        int32_t last_end = -1, open_y = 0, star_at = -1;
        for (int32_t i = 0; i < ntokens; ++i) {
            const int32_t t = tokens[i];
            if (t == plot_code::star) {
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
                if (open_y == 0 || nx <= 0) {
                    print_catalog_message(msg::plot_request_incomplete);
                    return statement_result::error;
                }
                total += int64_t{open_y} * nx;
                ++groups;
                if (t == plot_code::end_quoted) ++nquoted_ends;
                last_end = i;
                if (t == plot_code::end_variable) {
                    if (i + 1 >= ntokens) {
                        print_catalog_message(msg::plot_request_incomplete);
                        return statement_result::error;
                    }
                    last_end = ++i;
                }
                open_y = 0;
            }
        }
        if (open_y != 0 || last_end != ntokens - 1 || nquoted_ends != nquoted) {
            print_catalog_message(msg::plot_request_incomplete);
            return statement_result::error;
        }
    }

    // The arrays: replaced now, so the previous requests are gone whatever
    // follows; the count stays 0 until the new ones are complete.
    const int64_t per_plot = pred && conf ? 6 : pred || conf ? 4 : 1;
    const int64_t capacity = total * per_plot + (ridge ? 1 : 0);
    if (capacity > INT32_MAX / 8) {
        print_catalog_message(msg::no_memory_for_plot);
        return statement_result::error;
    }
    p.plot_request_count = 0;
    p.plot_range_state = plot_ranges::rescan;
    free_request_arrays(p);
    memory_pool* pool = context()->step_pool;
    const int64_t bytes = 4 * std::max<int64_t>(capacity, 1);
    p.plot_y_codes = static_cast<int32_t*>(pool_alloc_2006(pool, bytes));
    p.plot_x_codes = static_cast<int32_t*>(pool_alloc_2006(pool, bytes));
    p.plot_symbols = static_cast<int32_t*>(pool_alloc_2006(pool, bytes));
    p.plot_kinds = static_cast<int32_t*>(pool_alloc_2006(pool, bytes));
    work_blocks w;
    const int64_t gbytes = 4 * std::max<int32_t>(groups, 1);
    w.stars = static_cast<int32_t*>(pool_alloc_2006(pool, gbytes));
    w.ends = static_cast<int32_t*>(pool_alloc_2006(pool, gbytes));
    w.symbols = static_cast<int32_t*>(pool_alloc_2006(pool, gbytes));
    w.tokens = static_cast<int32_t*>(pool_alloc_2006(pool, 4 * std::max(ntokens, 1)));
    char* chars = static_cast<char*>(pool_alloc_2006(pool, nquoted + 2));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || p.plot_y_codes == nullptr || p.plot_x_codes == nullptr || p.plot_symbols == nullptr ||
        p.plot_kinds == nullptr || w.stars == nullptr || w.ends == nullptr || w.symbols == nullptr ||
        w.tokens == nullptr || chars == nullptr) {
        if (pending > 0) report_host_condition(pending);
        else print_catalog_message(msg::no_memory_for_plot);
        free_request_arrays(p);
        if (chars != nullptr) pool_free(pool, chars);
        return statement_result::error;
    }
    if (ntokens > 0) std::memcpy(w.tokens, tokens, 4 * static_cast<size_t>(ntokens));

    // The symbol characters: the second character of a quoted symbol as
    // written is the first of its text here; an empty symbol places nothing.
    const char* strings = quoted != nullptr ? static_cast<const char*>(quoted->pointer) : nullptr;
    for (int32_t k = 0; k < nquoted; ++k) {
        const char c = strings[32 * k];
        chars[k] = c == ' ' && trimmed_length(strings + 32 * k, 32) == 0 ? '\0' : c;
    }
    const int32_t overlay_symbol = -2 - nquoted;
    if (pred || conf) chars[nquoted] = '-';
    if (p.plot_symbol_chars != nullptr) pool_free(pool, p.plot_symbol_chars);
    p.plot_symbol_chars = chars;
    p.plot_symbol_count = nquoted + (pred || conf ? 1 : 0);

    int32_t n = 0;
    if (ridge) {
        p.plot_y_codes[0] = plot_code::ridge_y;
        p.plot_x_codes[0] = plot_code::ridge_x;
        p.plot_symbols[0] = -1;
        p.plot_kinds[0] = plot_kind::ridge_trace;
        n = 1;
        if (ntokens == 0) {
            o.pred = o.conf = 0;
            p.plot_request_count = n;
            return statement_result::done;
        }
    }

    // Resolution: group positions, symbols, working columns.
    if (xffile(s->input_member, 70, s->column_variables, int64_t{s->nvars} + 1) != 0) {
        print_catalog_message(msg::plot_variables_unreadable);
        free_request_arrays(p);
        return statement_result::error;
    }
    {
        int32_t group = 0, quoted_index = 0;
        for (int32_t i = 0; i < ntokens; ++i) {
            int32_t& t = w.tokens[i];
            if (t == plot_code::star) {
                w.stars[group] = i;
            } else if (t == plot_code::end_quoted) {
                w.ends[group] = i;
                w.symbols[group++] = -2 - quoted_index++;
            } else if (t == plot_code::end_default) {
                w.ends[group] = i;
                w.symbols[group++] = -1;
            } else if (t == plot_code::end_variable) {
                w.ends[group] = i;
                const int32_t v = w.tokens[i + 1];
                if (v < 1) {
                    print_catalog_message(msg::paint_symbol_variable_invalid);
                    free_request_arrays(p);
                    return statement_result::error;
                }
                w.symbols[group++] = v;
                w.tokens[++i] = 0;
            } else if (t > 0) {
                int32_t e = 0;
                for (int32_t c = 1; c <= s->nvars; ++c)
                    if (s->column_variables[c] == t) {
                        e = c;
                        break;
                    }
                if (e == 0) {
                    print_catalog_message(msg::plot_variable_not_in_analysis);
                    free_request_arrays(p);
                    return statement_result::skip;
                }
                t = e;
            } else if (t <= plot_code::dfbetas) {
                char name[8];
                std::memcpy(name, t == plot_code::dfbetas ? "DFBETAS." : "        ", 8);
                print_catalog_message(msg::plot_statistic_refused, int64_t{8}, name);
                free_request_arrays(p);
                return statement_result::skip;
            } else if (t < plot_code::observation && g == nullptr) {
                print_catalog_message(msg::plot_needs_device_graphics);
                free_request_arrays(p);
                return statement_result::skip;
            }
        }
    }

    // Expansion.
    bool dropped = false;
    int32_t start = 0;
    for (int32_t k = 0; k < groups; ++k) {
        const int32_t star = w.stars[k], end = w.ends[k];
        for (int32_t yi = start; yi < star; ++yi) {
            for (int32_t xi = star + 1; xi < end; ++xi) {
                const int32_t y = w.tokens[yi], x = w.tokens[xi];
                const int32_t sum = code_class(y) + code_class(x);
                const bool drop = sum == 0 || sum == 1 || (sum == 2 && s->selection_method == 0);
                dropped = dropped || drop;
                p.plot_y_codes[n] = y;
                p.plot_x_codes[n] = drop ? 0 : x;
                p.plot_symbols[n] = w.symbols[k];
                p.plot_kinds[n] = sum < 0 ? plot_kind::observation : plot_kind::model_statistics;
                ++n;
                auto overlay = [&](int32_t code) {
                    p.plot_y_codes[n] = code;
                    p.plot_x_codes[n] = x;
                    p.plot_symbols[n] = overlay_symbol;
                    p.plot_kinds[n] = plot_kind::observation;
                    ++n;
                };
                if (pred || conf) overlay(plot_code::predicted);
                if (conf) {
                    overlay(plot_code::lower_mean);
                    overlay(plot_code::upper_mean);
                }
                if (pred) {
                    overlay(plot_code::lower_individual);
                    overlay(plot_code::upper_individual);
                }
            }
        }
        start = end + (w.symbols[k] > 0 ? 2 : 1);  // past the symbol variable's token
    }
    p.plot_request_count = n;
    o.pred = pred ? 1 : 0;
    o.conf = conf ? 1 : 0;
    if (dropped) print_catalog_message(msg::plot_requests_dropped);
    return statement_result::done;
}

}  // namespace lfx
