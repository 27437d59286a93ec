// The MODEL statement: turns the parsed statement into the current model of
// the step (dependents, regressors, { } groups, label and every option that
// the fit, the selection methods and the reports read later).  The new model
// is built in fresh arrays and installed only once it is complete, so a
// rejected statement leaves the previous model as it was.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/host_binding.h"
#include "statements/model.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/text.h"

namespace lfx {

namespace {

constexpr double default_singular = 1.110223024625157e-09;
constexpr double not_given = -99.0;

const statement_cell* cell_of(const statement_node* node, int c) {
    return c < node->cell_count ? &node->cells[c] : nullptr;
}
bool given(const statement_node* node, int c) {
    const statement_cell* x = cell_of(node, c);
    return x != nullptr && x->flag != 0;
}
double number_of(const statement_node* node, int c) { return cell_of(node, c)->number; }
int32_t list_count(const statement_node* node, int c) {
    const statement_cell* x = cell_of(node, c);
    return x != nullptr && x->flag == list_marker && x->pointer != nullptr ? x->count : 0;
}
const int32_t* int_list(const statement_node* node, int c) {
    return static_cast<const int32_t*>(cell_of(node, c)->pointer);
}
const double* double_list(const statement_node* node, int c) {
    return static_cast<const double*>(cell_of(node, c)->pointer);
}

void* step_alloc(int64_t bytes) { return pool_alloc_2006(context()->step_pool, bytes < 8 ? 8 : bytes); }

bool host_condition_pending() {
    const int32_t pending = pending_host_condition();
    if (pending > 0) {
        report_host_condition(pending);
        return true;
    }
    return false;
}

// The statistics codes of cell 12 switch on fit statistics and options.
bool has_code(const statement_node* node, int code) {
    const int32_t n = list_count(node, 12);
    const double* codes = n > 0 ? double_list(node, 12) : nullptr;
    for (int32_t k = 0; k < n; ++k)
        if (static_cast<int>(codes[k]) == code) return true;
    return false;
}

// C(n, floor(n/2)) and 2^n - 1, saturating at the largest 32-bit value.
int64_t saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : v; }
}  // namespace

int64_t largest_binomial(int32_t n) {
    if (n <= 0) return 1;
    const int32_t k = n / 2;
    long double c = 1.0L;
    for (int32_t i = 1; i <= k; ++i) {
        c = c * (n - k + i) / i;
        if (c > static_cast<long double>(INT32_MAX)) return INT32_MAX;
    }
    return saturate(static_cast<int64_t>(std::llround(static_cast<double>(c))));
}

int64_t all_subset_count(int32_t n) {
    if (n <= 0) return 0;
    if (n >= 31) return INT32_MAX;
    return (int64_t{1} << n) - 1;
}

int32_t map_model_variables(const int32_t* numbers, int32_t* positions, int32_t count, int32_t mark, int32_t* marks) {
    procedure_state* state = current_state();
    int32_t result = 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t found = -1;
        for (int32_t j = 0; j <= state->nvars; ++j)
            if (state->analysis_variables[j] == numbers[k]) {
                found = j;
                break;
            }
        if (found < 0) {
            positions[k] = -numbers[k];
            result = 1;
            continue;
        }
        positions[k] = found;
        if (mark == 3) continue;
        if (mark == 2)
            marks[found] = marks[found] != 0 ? 2 : 1;
        else
            marks[found] = mark;
    }
    return result;
}

void make_model_label(char (&label)[32], int32_t count) {
    std::memset(label, ' ', sizeof label);
    if (count >= 1000) {
        std::memcpy(label, "MODEL***", 8);
        return;
    }
    char digits[8];
    std::snprintf(digits, sizeof digits, "%d", count < 0 ? 0 : count);
    std::memcpy(label, "MODEL", 5);
    std::memcpy(label + 5, digits, std::strlen(digits));
}

namespace {

void set_options_from_bits(procedure_state* s, const statement_node* node) {
    model_option_bytes& o = s->model_options;
    o = model_option_bytes{};
    auto b = [&](int k) -> uint8_t { return option_bit(node, k) ? 1 : 0; };
    o.p = b(3);
    o.dw = b(4);
    o.xpx = b(5);
    o.i = b(6);
    o.covb = b(7);
    o.corrb = b(8);
    o.all = (b(9) || s->proc_all) ? 1 : 0;
    o.ss1 = b(10);
    o.ss2 = b(11);
    o.stb = b(12);
    o.tol = b(13);
    o.vif = b(14);
    o.rxy = b(15);
    o.r = b(16);
    o.clm = b(17);
    o.cli = b(18);
    o.influence = b(19);
    o.collin = b(20);
    o.seqb = b(21);
    o.partial = b(22);
    o.partialdata = b(59);
    if (o.partialdata) {
        o.partial_implied = o.partial ? 0 : 1;
        o.partial = 1;
    }
    o.collinoint = b(23);
    o.acov = b(24);
    o.white = (b(58) || o.acov) ? 1 : 0;
    o.spec = b(25);
    o.pcorr1 = b(26);
    o.pcorr2 = b(27);
    o.scorr1 = b(28);
    o.scorr1_tests = b(54);
    o.scorr1_seqtests = b(55);
    o.scorr2 = b(29);
    o.scorr2_tests = b(56);
    s->plot_option_clb = has_code(node, 48) ? 1 : 0;
    s->plot_option_details_all = b(51);
    if (o.all) switch_on_all_options(s);
}

}  // namespace

void switch_on_all_options(procedure_state* s) {
    model_option_bytes& o = s->model_options;
    o.all = 1;
    o.p = o.xpx = o.i = o.covb = o.corrb = o.ss1 = o.ss2 = o.stb = o.tol = o.vif = o.r = o.clm = o.cli = o.seqb = 1;
    o.acov = o.white = o.spec = o.pcorr1 = o.pcorr2 = o.scorr1 = o.scorr2 = 1;
    s->plot_option_clb = 1;
}

uint8_t anova_wanted(const procedure_state* s) {
    const model_option_bytes& o = s->model_options;
    return (o.stb || o.tol || o.vif || o.pcorr1 || o.pcorr2 || o.scorr1 || o.scorr2 || o.ss1 || o.ss2) ? 1 : 0;
}

int32_t remake_sequential_stores(procedure_state* s) {
    const model_option_bytes& o = s->model_options;
    const int64_t m = static_cast<int64_t>(s->nvars) + 1 - s->ndep;
    if (o.ss1 || o.pcorr1 || o.scorr1) {
        if (s->seq_estimates != nullptr) pool_free(context()->step_pool, s->seq_estimates);
        s->seq_estimates = static_cast<double*>(step_alloc(8 * s->ndep * m));
    }
    if (o.seqb) {
        if (s->seq_matrices != nullptr) pool_free(context()->step_pool, s->seq_matrices);
        s->seq_matrices = step_alloc(8 * s->ndep * (m * (m + 1) / 2));
    }
    return host_condition_pending() ? statement_result::error : statement_result::done;
}

namespace {

// The checks and defaults of the selection options (full grammar).
void check_selection_options(procedure_state* s, const statement_node* node, int32_t method, int32_t n, int32_t e) {
    const double sle = given(node, 7) ? number_of(node, 7) : not_given;
    const double sls = given(node, 8) ? number_of(node, 8) : not_given;
    const int32_t start = given(node, 9) ? static_cast<int32_t>(number_of(node, 9)) : -99;
    const int32_t stop = given(node, 10) ? static_cast<int32_t>(number_of(node, 10)) : -99;
    const bool best = given(node, 14);
    const bool select = !best && given(node, 11);
    s->slentry = sle;
    s->slstay = sls;
    s->start_count = start;
    s->stop_count = stop;
    s->best_count = best     ? static_cast<int32_t>(number_of(node, 14))
                    : select ? static_cast<int32_t>(number_of(node, 11))
                             : -99;
    if (select) print_catalog_message(msg::select_taken_as_best);
    const bool ranged_sle = sle > 0.0 && sle < 1.0;
    const bool ranged_sls = sls > 0.0 && sls < 1.0;
    auto slentry_not_used = [&] {
        if (sle != not_given) print_catalog_message(msg::slentry_not_applicable);
    };
    auto slstay_not_used = [&] {
        if (sls != not_given) print_catalog_message(msg::slstay_not_applicable);
    };
    auto start_not_used = [&] {
        if (start != -99) print_catalog_message(msg::start_not_applicable);
    };
    auto stop_not_used = [&] {
        if (stop != -99) print_catalog_message(msg::stop_not_applicable);
    };
    auto best_not_used = [&] {
        if (best) print_catalog_message(msg::best_not_applicable);
        if (select) print_catalog_message(msg::select_not_applicable);
    };
    auto check_start = [&](int32_t limit) {
        if (start == -99) {
            s->start_count = s->include_count;
        } else if (start < s->include_count || start > limit) {
            print_catalog_message(msg::start_out_of_range);
            s->start_count = s->include_count;
        }
    };
    auto check_stop = [&](int32_t limit) {
        if (stop == -99) {
            s->stop_count = n;
        } else if (stop < s->start_count || stop > limit) {
            print_catalog_message(msg::stop_out_of_range);
            s->stop_count = n;
        }
    };
    switch (method) {
        case 0:
            slentry_not_used();
            slstay_not_used();
            start_not_used();
            stop_not_used();
            best_not_used();
            break;
        case 1:
            if (sle == not_given) {
                s->slentry = 0.5;
            } else if (!ranged_sle) {
                print_catalog_message(msg::slentry_forward_out_of_range);
                s->slentry = 0.5;
            }
            slstay_not_used();
            start_not_used();
            stop_not_used();
            best_not_used();
            break;
        case 2:
            slentry_not_used();
            if (sls == not_given) {
                s->slstay = 0.1;
            } else if (!ranged_sls) {
                print_catalog_message(msg::slstay_backward_out_of_range);
                s->slstay = 0.1;
            }
            start_not_used();
            stop_not_used();
            best_not_used();
            break;
        case 3:
            if (sle == not_given) {
                s->slentry = 0.15;
            } else if (!ranged_sle) {
                print_catalog_message(msg::slentry_stepwise_out_of_range);
                s->slentry = 0.15;
            }
            if (sls == not_given) {
                s->slstay = 0.15;
            } else if (!ranged_sls) {
                print_catalog_message(msg::slstay_stepwise_out_of_range);
                s->slstay = 0.15;
            }
            check_start(e);
            stop_not_used();
            best_not_used();
            break;
        case 4:
        case 5:
            slentry_not_used();
            slstay_not_used();
            check_start(n);
            check_stop(e);
            best_not_used();
            break;
        case 6: {
            slentry_not_used();
            slstay_not_used();
            check_start(n);
            check_stop(n);
            bool valid = false;
            if (best || select) {
                if (s->best_count < 1)
                    print_catalog_message(best ? msg::best_not_positive : msg::select_not_positive);
                else
                    valid = true;
            }
            const bool by_rsquare = s->subset_criterion == 1;
            if (valid) {
                s->best_given = 1;
                const int64_t cap = by_rsquare ? largest_binomial(n) : all_subset_count(n);
                if (s->best_count > cap) s->best_count = static_cast<int32_t>(cap);
            } else if (n >= 4 && n <= 10) {
                s->best_count = static_cast<int32_t>(by_rsquare ? largest_binomial(n) : all_subset_count(n));
            } else {
                s->best_count = by_rsquare ? n : static_cast<int32_t>(saturate(int64_t{n} * (n - 1) + 1));
            }
            if (given(node, 13)) {
                const double sigma = number_of(node, 13);
                if (sigma > 0.0) {
                    s->sigma = sigma;
                } else {
                    s->sigma = 0.0;
                    print_catalog_message(msg::sigma_not_positive);
                }
            }
            break;
        }
        default:
            break;
    }
}

// Fit statistics: PROC bits, then MODEL CP and B, then the codes of cell 12.
void set_fit_statistics(procedure_state* s, const statement_node* node) {
    const statement_node* proc = s->proc_statement;
    static constexpr int proc_bits[15] = {9, 8, 10, 11, 12, 22, 29, 13, 14, 15, 16, 17, 18, 20, 21};
    static constexpr int codes[15] = {-1, -1, 32, 33, 34, 49, 50, 35, 36, 37, 38, 39, 40, 41, 42};
    for (int k = 0; k < 15; ++k) {
        s->fit_statistics_requested[k] = proc != nullptr && option_bit(proc, proc_bits[k]) ? 1 : 0;
        if (codes[k] > 0 && has_code(node, codes[k])) s->fit_statistics_requested[k] = 1;
    }
    if (option_bit(node, 30)) s->fit_statistics_requested[1] = 1;
    if (option_bit(node, 31)) s->fit_statistics_requested[0] = 1;
    s->press_requested = (proc != nullptr && option_bit(proc, 23)) || has_code(node, 47) ? 1 : 0;
    if (s->press_requested && s->crossproducts_only) {
        s->press_requested = 0;
        print_catalog_message(msg::press_needs_raw_data, int64_t{8}, s->input_type);
    }
    if (s->outest_data_set != nullptr) {
        // Statistic byte -> OUTEST= selector and note.
        struct note {
            int byte, selector;
            catalogue_message message;
        };
        static constexpr note notes[] = {
            {1, outest_selector::cp, msg::outest_no_cp_variable},
            {2, outest_selector::sse, msg::outest_no_sse_variable},
            {3, outest_selector::mse, msg::outest_no_mse_variable},
            {4, outest_selector::adjrsq, msg::outest_no_adjrsq_variable},
            {5, outest_selector::rsquare, msg::outest_no_rsquare_variable},
            {6, outest_selector::edf, msg::outest_no_edf_variable},
            {7, outest_selector::sp, msg::outest_no_sp_variable},
            {8, outest_selector::jp, msg::outest_no_jp_variable},
            {9, outest_selector::pc, msg::outest_no_pc_variable},
            {10, outest_selector::gmsep, msg::outest_no_gmsep_variable},
            {11, outest_selector::aic, msg::outest_no_aic_variable},
            {12, outest_selector::bic, msg::outest_no_bic_variable},
            {13, outest_selector::sbc, msg::outest_no_sbc_variable},
        };
        for (const note& x : notes)
            if (s->fit_statistics_requested[x.byte] && !s->outest_statistic_vars[x.selector])
                print_catalog_message(x.message);
        if (s->press_requested && !s->outest_press_var) print_catalog_message(msg::outest_no_press_variable);
    }
}

// Names the effects of a grouped model for the selection methods.
void name_effects(procedure_state* s, const statement_node* node) {
    const int32_t given_names = list_count(node, 15);
    const char* names = given_names > 0 ? static_cast<const char*>(cell_of(node, 15)->pointer) : nullptr;
    if (given_names > s->effect_count) print_catalog_message(msg::extra_group_names);
    s->group_name_width = 0;
    for (int32_t k = 0; k < s->effect_count; ++k) {
        char* field = s->group_names[k];
        std::memset(field, ' ', 32);
        int32_t length;
        if (k < given_names) {
            std::memcpy(field, names + 32 * k, 32);
            length = 32;
            while (length > 0 && field[length - 1] == ' ') --length;
        } else if (k + 1 >= 100000) {
            std::memcpy(field, "GROUP******", 11);
            length = 11;
        } else {
            char text[16];
            length = std::snprintf(text, sizeof text, "GROUP%d", k + 1);
            std::memcpy(field, text, static_cast<size_t>(length));
        }
        s->group_name_lengths[k] = length;
        if (length > s->group_name_width) s->group_name_width = length;
    }
}

int32_t stepwise_branch(procedure_state* s, const statement_node* node) {
    s->has_intercept = option_bit(node, 1) ? 0 : 1;
    s->selection_details = option_bit(node, 7) ? 1 : 0;
    const int32_t n = s->nregressors;
    s->include_count = given(node, 4) ? static_cast<int32_t>(number_of(node, 4)) : 0;
    if (s->include_count < 0 || s->include_count > n) {
        print_catalog_message(msg::include_negative);
        s->include_count = 0;
    }
    s->start_count = given(node, 7) ? static_cast<int32_t>(number_of(node, 7)) : s->include_count;
    if (s->start_count < s->include_count || s->start_count > n) {
        print_catalog_message(msg::start_out_of_range);
        s->start_count = s->include_count;
    }
    s->stop_count = given(node, 8) ? static_cast<int32_t>(number_of(node, 8)) : n;
    if (s->stop_count < s->start_count || s->stop_count > n) {
        print_catalog_message(msg::stop_out_of_range);
        s->stop_count = n;
    }
    s->slentry = given(node, 5) ? number_of(node, 5) : not_given;
    s->slstay = given(node, 6) ? number_of(node, 6) : not_given;
    return statement_result::done;
}

int32_t rsquare_branch(procedure_state* s, const statement_node* node) {
    const statement_node* proc = s->proc_statement;
    s->selection_method = 6;
    s->subset_criterion = 1;
    s->has_intercept = (option_bit(proc, 7) || option_bit(node, 7)) ? 0 : 1;
    static constexpr int bits[15] = {9, 8, 10, 11, 12, -1, -1, 13, 14, 15, 16, 17, 18, 20, 21};
    for (int k = 0; k < 15; ++k)
        s->fit_statistics_requested[k] =
            bits[k] >= 0 && (option_bit(proc, bits[k]) || option_bit(node, bits[k])) ? 1 : 0;
    const int32_t n = s->nregressors;
    int32_t include = given(proc, 5) ? static_cast<int32_t>(number_of(proc, 5)) : 0;
    if (include < 0 || include > n) {
        print_catalog_message(msg::include_negative);
        include = 0;
    }
    int32_t start = given(proc, 11) ? static_cast<int32_t>(number_of(proc, 11)) : include;
    if (start == 0) start = 1;
    if ((start <= include || start > n) && n >= 1 && given(proc, 11)) {
        print_catalog_message(msg::start_not_above_include);
        start = include;
    }
    int32_t stop = given(proc, 7) ? static_cast<int32_t>(number_of(proc, 7)) : n;
    if (n >= 1 && (stop < start || stop > n)) {
        print_catalog_message(msg::stop_out_of_range);
        stop = n;
    }
    int32_t select = -99;
    if (given(proc, 9)) {
        const int32_t v = static_cast<int32_t>(number_of(proc, 9));
        if (v > 0)
            select = static_cast<int32_t>(v > largest_binomial(n) ? largest_binomial(n) : v);
        else
            print_catalog_message(msg::select_not_positive);
    }
    if (select == -99) select = n >= 4 && n <= 10 ? static_cast<int32_t>(largest_binomial(n)) : n;
    double sigma = 0.0;
    if (given(proc, 10)) {
        sigma = number_of(proc, 10);
        if (!(sigma > 0.0)) {
            print_catalog_message(msg::sigma_not_positive);
            sigma = 0.0;
        }
    }
    if (given(node, 5)) {
        const int32_t v = static_cast<int32_t>(number_of(node, 5));
        if (v < 0 || v > n)
            print_catalog_message(msg::model_include_out_of_range);
        else
            include = v;
    }
    if (given(node, 6)) {
        const int32_t v = static_cast<int32_t>(number_of(node, 6));
        if (n >= 1 && (v <= include || v > n))
            print_catalog_message(msg::model_start_out_of_range);
        else
            start = v;
    }
    if (given(node, 7)) {
        const int32_t v = static_cast<int32_t>(number_of(node, 7));
        if (n >= 1 && (v < start || v > n))
            print_catalog_message(msg::model_stop_out_of_range);
        else
            stop = v;
    }
    if (given(node, 9)) {
        const int32_t v = static_cast<int32_t>(number_of(node, 9));
        if (v <= 0)
            print_catalog_message(msg::model_select_not_positive);
        else
            select = v;
    }
    if (given(node, 10)) {
        const double v = number_of(node, 10);
        if (!(v > 0.0))
            print_catalog_message(msg::model_sigma_not_positive);
        else
            sigma = v;
    }
    s->include_count = include;
    s->start_count = start;
    s->stop_count = stop;
    s->best_count = select;
    s->sigma = sigma;
    return statement_result::done;
}

}  // namespace

int32_t process_model_statement() {
    procedure_state* s = current_state();
    statement_node* node = s->current_statement;
    const statement_node* proc = s->proc_statement;

    // Dependents and effects.
    const int32_t ndep = list_count(node, 1);
    if (ndep <= 0) {
        print_catalog_message(msg::model_no_dependent);
        return statement_result::skip;
    }
    const int32_t ncodes = list_count(node, 2);
    const int32_t* codes = ncodes > 0 ? int_list(node, 2) : nullptr;
    bool open = false, empty_group = false;
    int32_t in_group = 0, nreg = 0, effects = 0, nonempty_groups = 0;
    for (int32_t k = 0; k < ncodes; ++k) {
        if (codes[k] == -1) {
            if (open) {
                print_catalog_message(msg::model_braces_unmatched);
                return statement_result::skip;
            }
            open = true;
            in_group = 0;
        } else if (codes[k] == -2) {
            if (!open) {
                print_catalog_message(msg::model_braces_unmatched);
                return statement_result::skip;
            }
            open = false;
            if (in_group == 0) {
                empty_group = true;
            } else {
                ++effects;
                ++nonempty_groups;
            }
        } else {
            ++nreg;
            if (open)
                ++in_group;
            else
                ++effects;
        }
    }
    if (open) {
        print_catalog_message(msg::model_braces_unmatched);
        return statement_result::skip;
    }
    if (empty_group) print_catalog_message(msg::empty_regressor_group);

    // The model's arrays, built before anything of the previous model changes.
    const int32_t columns = s->nvars + 1;
    auto* variables = static_cast<int32_t*>(step_alloc(4 * int64_t{nreg + ndep}));
    auto* dep_positions = static_cast<int32_t*>(step_alloc(4 * int64_t{ndep}));
    auto* reg_positions = static_cast<int32_t*>(step_alloc(4 * int64_t{nreg + 1}));
    auto* marks = static_cast<int32_t*>(step_alloc(4 * int64_t{columns}));
    if (host_condition_pending() || variables == nullptr || dep_positions == nullptr || reg_positions == nullptr ||
        marks == nullptr)
        return statement_result::error;
    int32_t* group_ends = nullptr;
    int32_t* group_in = nullptr;
    char** group_names = nullptr;
    int32_t* group_lengths = nullptr;
    const bool grouped = nonempty_groups > 0;
    if (grouped) {
        group_ends = static_cast<int32_t*>(step_alloc(4 * int64_t{effects + 1}));
        group_in = static_cast<int32_t*>(pool_alloc_2004(context()->step_pool, 4 * int64_t{effects + 1}));
        group_names = static_cast<char**>(pool_alloc_2004(context()->step_pool, 8 * int64_t{effects + 1}));
        group_lengths = static_cast<int32_t*>(step_alloc(4 * int64_t{effects + 1}));
        if (host_condition_pending() || group_ends == nullptr || group_in == nullptr || group_names == nullptr ||
            group_lengths == nullptr)
            return statement_result::error;
        std::memset(group_in, 0, 4 * static_cast<size_t>(effects + 1));
        for (int32_t k = 0; k <= effects; ++k) {
            group_names[k] = static_cast<char*>(step_alloc(32));
            if (group_names[k] == nullptr) return statement_result::error;
            std::memset(group_names[k], ' ', 32);
        }
        if (host_condition_pending()) return statement_result::error;
    }
    int32_t count = 0, effect = 0;
    in_group = 0;
    for (int32_t k = 0; k < ncodes; ++k) {
        if (codes[k] == -1) {
            open = true;
            in_group = 0;
        } else if (codes[k] == -2) {
            open = false;
            if (in_group > 0 && grouped) group_ends[++effect] = count;
        } else {
            variables[count++] = codes[k];
            if (open)
                ++in_group;
            else if (grouped)
                group_ends[++effect] = count;
        }
    }
    const int32_t* deps = int_list(node, 1);
    for (int32_t k = 0; k < ndep; ++k) variables[nreg + k] = deps[k];
    for (int32_t a = 0; a < nreg + ndep; ++a)
        for (int32_t b = a + 1; b < nreg + ndep; ++b)
            if (variables[a] == variables[b]) {
                print_catalog_message(msg::model_variable_repeated);
                return statement_result::skip;
            }
    const int32_t missing_dep = map_model_variables(deps, dep_positions, ndep, -1, marks);
    const int32_t missing_reg = map_model_variables(variables, reg_positions + 1, nreg, 1, marks);
    if (missing_dep != 0 || missing_reg != 0 || nreg + ndep > s->nvars) {
        print_catalog_message(msg::model_variable_not_found);
        return statement_result::skip;
    }
    auto* fit = pool_alloc_2004(context()->step_pool, 8 * 17 * int64_t{ndep});
    auto* include = static_cast<int32_t*>(step_alloc(4 * int64_t{ndep} * columns));
    auto* saved_flags = static_cast<char*>(step_alloc(int64_t{ndep} * columns));
    if (host_condition_pending() || fit == nullptr || include == nullptr || saved_flags == nullptr)
        return statement_result::error;

    // Install the new model.
    memory_pool* pool = context()->step_pool;
    auto replace = [&](auto*& field, auto* value) {
        if (field != nullptr && static_cast<void*>(field) != static_cast<void*>(value))
            pool_free(pool, const_cast<void*>(static_cast<const void*>(field)));
        field = value;
    };
    s->model_statement = node;
    s->previous_ndep = s->ndep;
    replace(s->dependent_variables, dep_positions);
    replace(s->regressor_variables, reg_positions);
    replace(s->in_model, marks);
    replace(s->dependent_fit, fit);
    replace(s->model_include, include);
    replace(s->saved_swept_flags, saved_flags);
    if (grouped) {
        replace(s->group_end_column, group_ends);
        replace(s->group_in_model, group_in);
        s->group_names = group_names;
        s->group_name_lengths = group_lengths;
        s->group_name_count = effects + 1;
        s->effect_count = effects;
    } else {
        s->effect_count = 0;
    }
    pool_free(pool, variables);
    s->ndep = ndep;
    s->nregressors = nreg;
    std::memset(s->dependent_fit, 0, 8 * 17 * static_cast<size_t>(ndep));
    s->hcc_current = 0;
    if (s->swept_flags != nullptr) std::memset(s->swept_flags, '0', static_cast<size_t>(columns));

    // Label.
    if (given(node, 3) && cell_of(node, 3)->pointer != nullptr) {
        const auto* text = static_cast<const counted_text*>(cell_of(node, 3)->pointer);
        int32_t length = text->length;
        if (length > 32) length = 32;
        std::memset(s->model_label, ' ', sizeof s->model_label);
        std::memcpy(s->model_label, text->text, static_cast<size_t>(length));
        s->model_label_length = length;
    } else {
        make_model_label(s->model_label, s->model_statement_count);
        s->model_label_length = 8;
    }
    ++s->model_statement_count;

    s->refit_count = 0;
    s->level_refit_count = -1;
    s->singular = proc != nullptr && given(proc, 8) ? number_of(proc, 8) : default_singular;
    s->best_given = 0;
    s->selection_method = 0;
    s->effect_count = grouped ? effects : 0;

    if (s->is_stepwise_proc || s->is_rsquare_proc) {
        s->alpha = 0.05;
        s->confidence_percent = 95;
    }
    if (s->is_stepwise_proc) return stepwise_branch(s, node);
    if (s->is_rsquare_proc) return rsquare_branch(s, node);

    s->print_enabled = (s->proc_noprint || option_bit(node, 1)) ? 0 : 1;
    s->has_intercept = option_bit(node, 2) ? 0 : 1;

    set_options_from_bits(s, node);
    model_option_bytes& o = s->model_options;
    // Durbin-Watson statistics need the observations in order and no FREQ.
    if (o.dw && s->freq_count > 0) {
        o.dw = 0;
        s->dwprob = 0;
        print_catalog_message(msg::dw_with_freq);
    } else if (o.dw) {
        s->dwprob = option_bit(node, 57) ? 1 : 0;
        if (s->in_database && s->zsqluse.engine_capability == 0) {
            o.dw = 0;
            s->dwprob = 0;
            s->dw_note_pending = 1;
        }
    } else {
        s->dwprob = option_bit(node, 57) ? 1 : 0;
    }
    const bool lackfit = option_bit(node, 60) || s->proc_lackfit;
    s->lackfit = 0;
    if (lackfit && s->crossproducts_only) {
        if (!s->in_database)
            print_catalog_message(msg::lack_of_fit_needs_raw_data, trimmed_length(s->input_type, 8), s->input_type);
        else if (s->indb_note_counts[indb_counter(msg::indb_lack_of_fit_not_computed)] != -1)
            s->indb_note_counts[indb_counter(msg::indb_lack_of_fit_not_computed)] = 1;
    } else {
        s->lackfit = lackfit ? 1 : 0;
    }
    if (given(node, 18)) s->singular = number_of(node, 18);
    s->print_anova = anova_wanted(s);

    if (s->restrict_rows > 0) s->restrict_rows = -s->restrict_rows;
    if (s->by_count == 0 || s->first_by_group) s->restrict_intercept = 0;

    s->outstb = (proc != nullptr && option_bit(proc, 24)) || has_code(node, 44) ? 1 : 0;
    s->outseb = (proc != nullptr && option_bit(proc, 25)) || has_code(node, 45) ? 1 : 0;
    s->outvif = (proc != nullptr && option_bit(proc, 26)) || has_code(node, 46) ? 1 : 0;

    s->hcc_method = 0;
    if (given(node, 20) && number_of(node, 20) != -1.0) {
        s->hcc_method = static_cast<int32_t>(number_of(node, 20));
        if (!o.white) print_catalog_message(msg::hccmethod_needs_white);
    }

    double alpha = given(node, 4) ? number_of(node, 4) : s->proc_alpha;
    if (!(alpha >= 0.0 && alpha <= 1.0)) {
        alpha = 0.05;
        print_catalog_message(msg::alpha_out_of_range);
    } else if (alpha < 0.0001) {
        alpha = 0.0001;
        print_catalog_message(msg::alpha_raised);
    } else if (alpha > 0.9999) {
        alpha = 0.9999;
        print_catalog_message(msg::alpha_lowered);
    }
    s->alpha = alpha;
    s->confidence_percent = static_cast<int32_t>((1.0 - alpha) * 100.0 + 0.5);
    if (s->confidence_percent == 100) s->confidence_percent = 99;

    const bool model_ridge = list_count(node, 16) > 0 || given(node, 16);
    const bool model_pcomit = list_count(node, 17) > 0 || given(node, 17);
    s->ridge_active = model_ridge || s->proc_ridge_given ? 1 : 0;
    s->pcomit_active = model_pcomit || s->proc_pcomit_given ? 1 : 0;
    if (!s->ridge_requested && s->outest_data_set != nullptr && (model_ridge || model_pcomit)) {
        s->ridge_active = s->pcomit_active = 0;
        print_catalog_message(msg::model_ridge_needs_proc_ridge);
    }

    int32_t method = 0;
    s->subset_criterion = 0;
    if (list_count(node, 5) >= 2) {
        const double* m = double_list(node, 5);
        if (m[0] == -10.0) print_catalog_message(msg::method_taken_as_selection);
        switch (static_cast<int32_t>(-m[1])) {
            case 1:
                method = 1;
                break;
            case 2:
                method = 2;
                break;
            case 3:
                method = 3;
                break;
            case 4:
                method = 4;
                break;
            case 5:
                method = 5;
                break;
            case 6:
                method = 6, s->subset_criterion = 1;
                break;
            case 8:
                method = 6, s->subset_criterion = 2;
                break;
            case 9:
                method = 6, s->subset_criterion = 3;
                break;
            default:
                method = 0;
                break;
        }
    }
    s->max_steps = -1;
    if (given(node, 19)) {
        if (method >= 1 && method <= 3) {
            const int32_t v = static_cast<int32_t>(number_of(node, 19));
            if (v >= 1)
                s->max_steps = v;
            else
                print_catalog_message(msg::maxstep_not_positive);
        } else {
            print_catalog_message(msg::maxstep_not_applicable);
        }
    }
    if (remake_sequential_stores(s) != statement_result::done) return statement_result::error;
    s->common_model = method != 0 && ndep >= 2 ? 0 : 1;

    // A REWEIGHT list in force carries over to a model with as many
    // dependents; its observation lists belong to the plot subsystem.
    if (s->previous_ndep == ndep && s->common_model == 1 && s->reweight_list != nullptr && s->weights_changed)
        s->crossproducts_current = 0;

    s->obs_stats_current = 0;
    s->print_modeldata = 0;
    s->plot_range_state = 0;
    if (s->pivot_products != nullptr)
        for (int32_t k = 0; k < columns; ++k) s->pivot_products[k] = 1.0;

    s->selection_method = method;
    if (method == 0) {
        s->print_anova = 1;
    } else {
        if (s->ridge_active) {
            s->ridge_active = 0;
            print_catalog_message(msg::ridge_ignored_with_selection);
        }
        if (s->pcomit_active) {
            s->pcomit_active = 0;
            print_catalog_message(msg::ridge_ignored_with_selection);
        }
    }

    const int32_t e = s->effect_count > 0 ? s->effect_count : nreg;
    s->include_count = 0;
    if (given(node, 6)) {
        int32_t v = static_cast<int32_t>(number_of(node, 6));
        if (method == 0) {
            print_catalog_message(msg::include_needs_selection);
            v = 0;
        } else if (v < 0) {
            print_catalog_message(msg::include_negative);
            v = 0;
        } else if (s->effect_count > 0 && v > s->effect_count) {
            print_catalog_message(msg::include_exceeds_effects);
            v = s->effect_count;
        } else if (s->effect_count == 0 && v > nreg) {
            print_catalog_message(msg::include_exceeds_regressors);
            v = nreg;
        }
        s->include_count = v;
    }
    s->sigma = 0.0;
    if (s->effect_count > 0) {
        if (method >= 1 && method <= 3) {
            std::memset(s->group_in_model, 0, 4 * static_cast<size_t>(s->effect_count + 1));
            name_effects(s, node);
        } else {
            s->effect_count = 0;
            print_catalog_message(msg::groups_entered_one_at_a_time);
        }
    }
    check_selection_options(s, node, method, nreg, e);

    if (method >= 1 && method <= 3) {
        s->selection_details = 0;
        if (option_bit(node, 43)) s->selection_details = 1;
        if (option_bit(node, 51)) s->selection_details = 1;
        if (option_bit(node, 52)) s->selection_details = 0;
        if (option_bit(node, 53)) s->selection_details = 2;
    }
    set_fit_statistics(s, node);
    if (method == 6 && s->subset_criterion == 2) s->fit_statistics_requested[4] = 1;
    if (method == 6 && s->subset_criterion == 3) s->fit_statistics_requested[1] = 1;

    // With device graphics the fit statistics of this model's selection
    // steps start again at the head of their file.
    if (s->graphics != nullptr && s->fit_stats_file != nullptr && xcpoint(s->fit_stats_file, 0) != 0) {
        print_catalog_message(msg::fit_statistics_file_not_positioned);
        return statement_result::error;
    }

    // Criterion plots.
    if (s->plots_flags[142] && method == 0) {
        print_catalog_message(msg::criterion_plots_need_selection);
        s->plots_flags[142] = 0;
    }
    if (s->plots_flags[143] && method != 6) {
        print_catalog_message(msg::criterion_labels_need_all_subsets);
        s->plots_flags[143] = 0;
    }
    s->plots_flags[139] = s->plots_flags[138];
    if (method == 4 || method == 5) {
        s->plots_flags[139] = 0;
        if (s->plots_flags[142]) print_catalog_message(msg::criterion_plots_with_maxr_minr);
    }
    if (s->lackfit) s->pure_error_valid = 0;
    return statement_result::done;
}

}  // namespace lfx
