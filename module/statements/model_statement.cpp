// The MODEL statement: turns the parsed statement into the current model of
// the step (dependents, regressors, { } groups, label and every option that
// the fit, the selection methods and the reports read later).  The new model
// is built in fresh arrays and installed only once it is complete, so a
// rejected statement leaves the previous model as it was.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "contract/data_records.h"
#include "crossproducts/precise_crossproducts.h"
#include "frame/host_binding.h"
#include "statements/model.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/text.h"
#include "plots/edits.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// Pivot tolerance in force when neither the PROC nor the MODEL statement gives a SINGULAR= of zero
// or more.
constexpr double default_singular = 1.110223024625157e-09;
// Marks an omitted SLENTRY= or SLSTAY=. It lies outside (0, 1), so it cannot be mistaken for a
// usable significance level; the integer options use -99 in the same way.
constexpr double not_given = -99.0;

// A node may carry fewer cells than the grammar has options, so an index past its end yields null,
// which given() and list_count() read as "not specified".
const statement_cell* cell_of(const statement_node* node, int c) {
    return c < node->cell_count ? &node->cells[c] : nullptr;
}
bool given(const statement_node* node, int c) {
    const statement_cell* x = cell_of(node, c);
    return x != nullptr && x->flag != 0;
}
// Reads the cell without a null test, so call it only after given() has returned true for the same
// cell.
double number_of(const statement_node* node, int c) { return cell_of(node, c)->number; }
// Gives 0 for an absent cell, for a cell that holds a single value instead of a list, and for a
// list without storage. A positive result therefore also means that the cell and its pointer can
// be used by int_list() and double_list().
int32_t list_count(const statement_node* node, int c) {
    const statement_cell* x = cell_of(node, c);
    return x != nullptr && x->flag == list_marker && x->pointer != nullptr ? x->count : 0;
}
// The cell does not record its element type; the caller has to know it. Here the dependents and
// regressors are read as 32-bit integers, the statistics and selection lists as doubles.
const int32_t* int_list(const statement_node* node, int c) {
    return static_cast<const int32_t*>(cell_of(node, c)->pointer);
}
const double* double_list(const statement_node* node, int c) {
    return static_cast<const double*>(cell_of(node, c)->pointer);
}

// Asks for at least 8 bytes, so an empty array still makes a real request and the callers can take
// a null result as a failure.
void* step_alloc(int64_t bytes) { return pool_alloc_2006(context()->step_pool, bytes < 8 ? 8 : bytes); }

// Reports the pending condition as well as testing for it, so a caller that gets true only has to
// leave with an error.
bool host_condition_pending() {
    const int32_t pending = pending_host_condition();
    if (pending > 0) {
        report_host_condition(pending);
        return true;
    }
    return false;
}

// The statistics codes of the MODEL statement switch on fit statistics and
// options.
bool has_code(const statement_node* node, int code) {
    // The codes arrive as doubles and are cut to integers before the comparison; without a list
    // the loop does not run and the answer is false.
    const int32_t n = list_count(node, model_cell::statistics);
    const double* codes = n > 0 ? double_list(node, model_cell::statistics) : nullptr;
    for (int32_t k = 0; k < n; ++k)
        if (static_cast<int>(codes[k]) == code) return true;
    return false;
}

// C(n, floor(n/2)) and 2^n - 1, saturating at the largest 32-bit value.
int64_t saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : v; }
}  // namespace

// Builds the binomial factor by factor, multiplying before dividing so that each partial product
// is itself a whole binomial. For n = 6, k is 3 and c runs 4, 10, 20. The factors are all above 1,
// so once c passes the 32-bit limit the final value must too, and the early return also keeps the
// loop short for large n.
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

// Counts the non-empty subsets: n = 5 gives 31. At n = 31 the formula gives exactly the largest
// 32-bit value, so the cut-off there changes no result and keeps the shift in range for larger n.
int64_t all_subset_count(int32_t n) {
    if (n <= 0) return 0;
    if (n >= 31) return INT32_MAX;
    return (int64_t{1} << n) - 1;
}

// Turns variable numbers into columns of the analysis by a linear search. A number that is not
// found is stored negated and the result becomes 1, but the loop goes on, so that every position
// is filled and the caller can recover the missing number from the sign. The marks array needs
// nvars + 1 entries, except with mark 3, which leaves it untouched.
int32_t map_model_variables(const int32_t* numbers, int32_t* positions, int32_t count, int32_t mark, int32_t* marks) {
    procedure_state* state = current_state();
    int32_t result = 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t found = -1;
        // The bound is inclusive: the analysis has nvars + 1 columns, numbered from 0, so 0 is a
        // valid result and only a negative position means "not found".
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
        // Mark 2 counts occurrences up to two: a column gets 1 the first time and 2 from then on.
        // Other marks are stored as they are, overwriting what was there.
        if (mark == 2)
            marks[found] = marks[found] != 0 ? 2 : 1;
        else
            marks[found] = mark;
    }
    return result;
}

// Writes no terminating null; the field is blank-padded, so 7 gives "MODEL7" and 26 blanks. With
// at most three digits the text has at most 8 characters, the length process_model_statement()
// records for a default label.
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

// Rebuilds the option bytes from this statement alone, apart from the PROC statement's ALL. The
// order matters: implied options read bytes set earlier, and ALL comes last so that the plain
// assignments cannot switch its options off again.
void set_options_from_bits(procedure_state* s, const statement_node* node) {
    model_option_bytes& o = s->model_options;
    // Clears everything first, so no option of the previous MODEL statement survives into this
    // one.
    o = model_option_bytes{};
    auto b = [&](int k) -> uint8_t { return option_bit(node, k) ? 1 : 0; };
    o.p = b(model_bit::p);
    o.dw = b(model_bit::dw);
    o.xpx = b(model_bit::xpx);
    o.i = b(model_bit::i);
    o.covb = b(model_bit::covb);
    o.corrb = b(model_bit::corrb);
    o.all = (b(model_bit::all) || s->proc_all) ? 1 : 0;
    o.ss1 = b(model_bit::ss1);
    o.ss2 = b(model_bit::ss2);
    o.stb = b(model_bit::stb);
    o.tol = b(model_bit::tol);
    o.vif = b(model_bit::vif);
    o.rxy = b(model_bit::rxy);
    o.r = b(model_bit::r);
    o.clm = b(model_bit::clm);
    o.cli = b(model_bit::cli);
    o.influence = b(model_bit::influence);
    o.collin = b(model_bit::collin);
    o.seqb = b(model_bit::seqb);
    o.partial = b(model_bit::partial);
    o.partialdata = b(model_bit::partialdata);
    // PARTIALDATA needs PARTIAL and switches it on. Whether PARTIAL was really asked for has to be
    // noted before the byte is overwritten: partial_implied is 1 only when PARTIALDATA alone was
    // given.
    if (o.partialdata) {
        o.partial_implied = o.partial ? 0 : 1;
        o.partial = 1;
    }
    o.collinoint = b(model_bit::collinoint);
    o.acov = b(model_bit::acov);
    // ACOV brings WHITE with it, which is why o.acov is set on the line before.
    o.white = (b(model_bit::white) || o.acov) ? 1 : 0;
    o.spec = b(model_bit::spec);
    o.pcorr1 = b(model_bit::pcorr1);
    o.pcorr2 = b(model_bit::pcorr2);
    o.scorr1 = b(model_bit::scorr1);
    o.scorr1_tests = b(model_bit::scorr1_tests);
    o.scorr1_seqtests = b(model_bit::scorr1_seqtests);
    o.scorr2 = b(model_bit::scorr2);
    o.scorr2_tests = b(model_bit::scorr2_tests);
    s->plot_option_clb = has_code(node, model_statistics::cic) ? 1 : 0;
    s->plot_option_details_all = b(model_bit::details_all);
    if (o.all) switch_on_all_options(s);
}

}  // namespace

// ALL is not literally every option: DW, RXY, INFLUENCE, COLLIN, COLLINOINT, PARTIAL, PARTIALDATA
// and the test variants of SCORR1 and SCORR2 keep the values they had.
void switch_on_all_options(procedure_state* s) {
    model_option_bytes& o = s->model_options;
    o.all = 1;
    o.p = o.xpx = o.i = o.covb = o.corrb = o.ss1 = o.ss2 = o.stb = o.tol = o.vif = o.r = o.clm = o.cli = o.seqb = 1;
    o.acov = o.white = o.spec = o.pcorr1 = o.pcorr2 = o.scorr1 = o.scorr2 = 1;
    s->plot_option_clb = 1;
}

// True when an option that adds a column to the parameter estimates is on.
// process_model_statement() stores the result but forces it to 1 when there is no selection
// method, so it decides only for models with selection.
uint8_t anova_wanted(const procedure_state* s) {
    const model_option_bytes& o = s->model_options;
    return (o.stb || o.tol || o.vif || o.pcorr1 || o.pcorr2 || o.scorr1 || o.scorr2 || o.ss1 || o.ss2) ? 1 : 0;
}

// Remakes the stores for sequential results in the size of the current model, so s->ndep and the
// option bytes must already be the new ones. A store whose options are off is left as it is.
int32_t remake_sequential_stores(procedure_state* s) {
    const model_option_bytes& o = s->model_options;
    // Columns left besides the dependents. With nvars = 5 and one dependent m is 5, which makes 5
    // doubles (40 bytes) of estimates and, for SEQB, a packed triangle of 15 doubles (120 bytes)
    // per dependent. The caller has checked that regressors and dependents together do not exceed
    // nvars, so m is at least 1.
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
    // The options are the statement's, the same in every BY group: their
    // messages are given in the first.
    const bool say = s->by_count <= 0 || s->first_by_group != 0;
    // Only the message depends on the BY group; the corrections below are made in every group,
    // because the state is filled anew each time.
    auto warn = [say](catalogue_message m) {
        if (say) print_catalog_message(m);
    };
    const double sle = given(node, model_cell::slentry) ? number_of(node, model_cell::slentry) : not_given;
    const double sls = given(node, model_cell::slstay) ? number_of(node, model_cell::slstay) : not_given;
    const int32_t start =
        given(node, model_cell::start) ? static_cast<int32_t>(number_of(node, model_cell::start)) : -99;
    const int32_t stop = given(node, model_cell::stop) ? static_cast<int32_t>(number_of(node, model_cell::stop)) : -99;
    // BEST= wins over SELECT=. When both are given SELECT= is passed over without a message, since
    // select is then false.
    const bool best = given(node, model_cell::best);
    const bool select = !best && given(node, model_cell::select);
    // The raw values go into the state first; the switch below replaces those that are missing or
    // out of range for the method. The locals keep what the statement said, which the tests need
    // after the state has changed.
    s->selection.slentry = sle;
    s->selection.slstay = sls;
    s->selection.start_count = start;
    s->selection.stop_count = stop;
    s->selection.best_count = best     ? static_cast<int32_t>(number_of(node, model_cell::best))
                    : select ? static_cast<int32_t>(number_of(node, model_cell::select))
                             : -99;
    if (select) warn(msg::select_taken_as_best);
    // Both ends are excluded, so 0 and 1 count as out of range.
    const bool ranged_sle = sle > 0.0 && sle < 1.0;
    const bool ranged_sls = sls > 0.0 && sls < 1.0;
    // The five "not used" helpers only tell the user that an option has no effect with this
    // method; the value stays in the state.
    auto slentry_not_used = [&] {
        if (sle != not_given) warn(msg::slentry_not_applicable);
    };
    auto slstay_not_used = [&] {
        if (sls != not_given) warn(msg::slstay_not_applicable);
    };
    auto start_not_used = [&] {
        if (start != -99) warn(msg::start_not_applicable);
    };
    auto stop_not_used = [&] {
        if (stop != -99) warn(msg::stop_not_applicable);
    };
    auto best_not_used = [&] {
        if (best) warn(msg::best_not_applicable);
        if (select) warn(msg::select_not_applicable);
    };
    // START= must lie between the INCLUDE= count and the limit; a missing or refused value becomes
    // the INCLUDE= count. With INCLUDE=2, START=1 gives the message and a start of 2. Hence
    // include_count must be settled before this function is called.
    auto check_start = [&](int32_t limit) {
        if (start == -99) {
            s->selection.start_count = s->selection.include_count;
        } else if (start < s->selection.include_count || start > limit) {
            warn(msg::start_out_of_range);
            s->selection.start_count = s->selection.include_count;
        }
    };
    // Compares with the start count as already corrected, so check_start() has to run first. A
    // missing or refused STOP= becomes n, the number of regressors. With a start of 0, STOP=0 is
    // refused because the lower bound is never below 1.
    auto check_stop = [&](int32_t limit) {
        if (stop == -99) {
            s->selection.stop_count = n;
        } else if (stop < std::max(s->selection.start_count, 1) || stop > limit) {
            // A model of no regressors is not a size to select up to.
            warn(msg::stop_out_of_range);
            s->selection.stop_count = n;
        }
    };
    // The codes are those of selection_method_of(). Each case gives its defaults and names the
    // options the method does not use.
    switch (method) {
        case 0:
            slentry_not_used();
            slstay_not_used();
            start_not_used();
            stop_not_used();
            best_not_used();
            break;
        // FORWARD uses only the entry level, with 0.5 for a missing or unusable SLENTRY=.
        case 1:
            if (sle == not_given) {
                s->selection.slentry = 0.5;
            } else if (!ranged_sle) {
                warn(msg::slentry_forward_out_of_range);
                s->selection.slentry = 0.5;
            }
            slstay_not_used();
            start_not_used();
            stop_not_used();
            best_not_used();
            break;
        // BACKWARD uses only the stay level, with 0.1 as its default.
        case 2:
            slentry_not_used();
            if (sls == not_given) {
                s->selection.slstay = 0.1;
            } else if (!ranged_sls) {
                warn(msg::slstay_backward_out_of_range);
                s->selection.slstay = 0.1;
            }
            start_not_used();
            stop_not_used();
            best_not_used();
            break;
        // STEPWISE uses both levels, 0.15 each by default, and a start count measured in effects,
        // so a group counts as one.
        case 3:
            if (sle == not_given) {
                s->selection.slentry = 0.15;
            } else if (!ranged_sle) {
                warn(msg::slentry_stepwise_out_of_range);
                s->selection.slentry = 0.15;
            }
            if (sls == not_given) {
                s->selection.slstay = 0.15;
            } else if (!ranged_sls) {
                warn(msg::slstay_stepwise_out_of_range);
                s->selection.slstay = 0.15;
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
        // The all-subsets methods take START=, STOP=, BEST= or SELECT=, and SIGMA=. The number of
        // models to keep depends on the criterion that selection_method_of() has already stored.
        case 6: {
            slentry_not_used();
            slstay_not_used();
            check_start(n);
            check_stop(n);
            bool valid = false;
            if (best || select) {
                if (s->selection.best_count < 1)
                    warn(best ? msg::best_not_positive : msg::select_not_positive);
                else
                    valid = true;
            }
            const bool by_rsquare = s->selection.subset_criterion == 1;
            if (valid) {
                s->selection.best_given = 1;
                // A count above what can exist is cut down. For five regressors the cap is 10 by
                // R-square, the most subsets of any one size, and 31 by the other criteria, all
                // non-empty subsets; BEST=50 becomes 10 or 31.
                const int64_t cap = by_rsquare ? largest_binomial(n) : all_subset_count(n);
                if (s->selection.best_count > cap) s->selection.best_count = static_cast<int32_t>(cap);
            } else if (n >= 4 && n <= 10) {
                // With 4 to 10 regressors the default keeps everything: for n = 10 that is 252 per
                // size by R-square, or 1023 in all.
                s->selection.best_count = static_cast<int32_t>(by_rsquare ? largest_binomial(n) : all_subset_count(n));
            } else {
                // Outside that range the default grows slowly: 12 regressors give 12 by R-square
                // and 12 * 11 + 1 = 133 otherwise. The product is formed in 64 bits and saturated
                // before it is narrowed.
                s->selection.best_count = by_rsquare ? n : static_cast<int32_t>(saturate(int64_t{n} * (n - 1) + 1));
            }
            // An omitted SIGMA= needs no branch of its own: set_include_and_groups() has already
            // put 0.0 in the state.
            if (given(node, model_cell::sigma)) {
                const double sigma = number_of(node, model_cell::sigma);
                if (sigma > 0.0) {
                    s->selection.sigma = sigma;
                } else {
                    s->selection.sigma = 0.0;
                    warn(msg::sigma_not_positive);
                }
            }
            break;
        }
        default:
            break;
    }
}

// The fit statistics in the order of procedure_state::fit_statistics_requested,
// with the PROC RSQUARE bit, the PROC LFX bit and the MODEL statistics code
// of each (-1: none).  The MODEL statement of PROC RSQUARE has the bits of
// PROC RSQUARE (rsquare_statistics.def).
struct fit_statistic {
    // A bit number can be 0, so absence is -1 and the bits are tested with >= 0.
    int rsquare_bit, proc_bit, model_code;
};
// The row number is the index into fit_statistics_requested, and other code uses fixed indexes: 0
// for B, 1 for CP, 4 for ADJRSQ, and the byte column of the OUTEST= notes. Moving a row means
// changing all of these.
constexpr fit_statistic fit_statistics[15] = {
    {rsquare_proc_bit::b, -1, -1},
    {rsquare_proc_bit::cp, proc_bit::cp, -1},
    {rsquare_proc_bit::sse, proc_bit::sse, model_statistics::sse},
    {rsquare_proc_bit::mse, proc_bit::mse, model_statistics::mse},
    {rsquare_proc_bit::adjrsq, proc_bit::adjrsq, model_statistics::adjrsq},
    {-1, proc_bit::rsquare, model_statistics::rsquare},
    {-1, proc_bit::edf, model_statistics::edf},
    {rsquare_proc_bit::sp, proc_bit::sp, model_statistics::sp},
    {rsquare_proc_bit::jp, proc_bit::jp, model_statistics::jp},
    {rsquare_proc_bit::pc, proc_bit::pc, model_statistics::pc},
    {rsquare_proc_bit::gmsep, proc_bit::gmsep, model_statistics::gmsep},
    {rsquare_proc_bit::aic, proc_bit::aic, model_statistics::aic},
    {rsquare_proc_bit::bic, proc_bit::bic, model_statistics::bic},
    {rsquare_proc_bit::sbc, proc_bit::sbc, model_statistics::sbc},
    {rsquare_proc_bit::rmse, proc_bit::rmse, model_statistics::rmse}};

// Fit statistics: PROC bits, then MODEL CP and B, then the MODEL statistics
// codes.
void set_fit_statistics(procedure_state* s, const statement_node* node) {
    // May be null; the PROC bits then count as off.
    const statement_node* proc = s->proc_statement;
    for (int k = 0; k < 15; ++k) {
        const fit_statistic& f = fit_statistics[k];
        // Each byte is first set from the PROC statement, which also clears what an earlier MODEL
        // statement asked for. The MODEL codes and bits after it can only add a statistic, not
        // remove one the PROC statement requested.
        s->fit_statistics_requested[k] = proc != nullptr && f.proc_bit >= 0 && option_bit(proc, f.proc_bit) ? 1 : 0;
        if (f.model_code > 0 && has_code(node, f.model_code)) s->fit_statistics_requested[k] = 1;
    }
    if (option_bit(node, model_bit::cp)) s->fit_statistics_requested[1] = 1;
    if (option_bit(node, model_bit::b)) s->fit_statistics_requested[0] = 1;
    s->press_requested =
        (proc != nullptr && option_bit(proc, proc_bit::press)) || has_code(node, model_statistics::press) ? 1 : 0;
    // PRESS needs the single observations, so it is dropped when only crossproducts are at hand.
    // This comes before the OUTEST= notes, so a dropped PRESS gets no second message about its
    // variable.
    if (s->press_requested && s->crossproducts_only) {
        s->press_requested = 0;
        // Crossproducts from the database: the in-database note says so
        // (with OUTEST=); the TYPE= note is for special input data sets.
        if (!s->indb.in_database || trimmed_length(s->input_type, 8) > 0)
            print_catalog_message(msg::press_needs_raw_data, trimmed_length(s->input_type, 8), s->input_type);
    }
    if (s->outest_data_set != nullptr) {
        // Statistic byte -> OUTEST= selector and note.
        struct note {
            // The byte is an index into fit_statistics_requested and the selector one into
            // outest_statistic_vars; the two numberings are separate, so each row has to pair them
            // correctly.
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
        // Tells the user of each statistic that is requested for the model but has no variable
        // selected in the OUTEST= data set.
        for (const note& x : notes)
            if (s->fit_statistics_requested[x.byte] && !s->outest.outest_statistic_vars[x.selector])
                print_catalog_message(x.message);
        if (s->press_requested && !s->outest.outest_press_var) print_catalog_message(msg::outest_no_press_variable);
    }
}

// Names the effects of a grouped model for the selection methods.
void name_effects(procedure_state* s, const statement_node* node) {
    // The names given lie one after another in fields of 32 characters. The first effects take
    // them in order and the rest get a default: with two names for three effects the third becomes
    // GROUP3. The name arrays must already be installed for the current effect count.
    const int32_t given_names = list_count(node, model_cell::groupnames);
    const char* names =
        given_names > 0 ? static_cast<const char*>(cell_of(node, model_cell::groupnames)->pointer) : nullptr;
    // Names beyond the number of effects are only reported; the loop below never reaches them.
    if (given_names > s->selection.effect_count) print_catalog_message(msg::extra_group_names);
    s->selection.group_name_width = 0;
    for (int32_t k = 0; k < s->selection.effect_count; ++k) {
        char* field = s->selection.group_names[k];
        std::memset(field, ' ', 32);
        int32_t length;
        if (k < given_names) {
            std::memcpy(field, names + 32 * k, 32);
            length = 32;
            while (length > 0 && field[length - 1] == ' ') --length;
        } else if (k + 1 >= 100000) {
            // From the 100000th effect on the number is replaced by asterisks, so a default name
            // has at most 11 characters.
            std::memcpy(field, "GROUP******", 11);
            length = 11;
        } else {
            char text[16];
            length = std::snprintf(text, sizeof text, "GROUP%d", k + 1);
            std::memcpy(field, text, static_cast<size_t>(length));
        }
        s->selection.group_name_lengths[k] = length;
        // Keeps the longest trimmed name as the width for all groups. It was reset to 0 before the
        // loop, so names of an earlier model do not count.
        if (length > s->selection.group_name_width) s->selection.group_name_width = length;
    }
}

// Reads the options through the STEPWISE bits and cells, since its MODEL statement has its own
// option table. The three counts are settled in the order INCLUDE, START, STOP, each checked
// against the corrected one before it. For five regressors with INCLUDE=2, START=1 and STOP=7 the
// result is 2, 2 and 5, with messages for the last two.
int32_t stepwise_branch(procedure_state* s, const statement_node* node) {
    s->has_intercept = option_bit(node, stepwise_model_bit::noint) ? 0 : 1;
    s->selection.selection_details = option_bit(node, stepwise_model_bit::details) ? 1 : 0;
    const int32_t n = s->nregressors;
    s->selection.include_count = given(node, stepwise_model_cell::include)
                           ? static_cast<int32_t>(number_of(node, stepwise_model_cell::include))
                           : 0;
    if (s->selection.include_count < 0 || s->selection.include_count > n) {
        print_catalog_message(msg::include_negative);
        s->selection.include_count = 0;
    }
    s->selection.start_count = given(node, stepwise_model_cell::start)
                         ? static_cast<int32_t>(number_of(node, stepwise_model_cell::start))
                         : s->selection.include_count;
    if (s->selection.start_count < s->selection.include_count || s->selection.start_count > n) {
        print_catalog_message(msg::start_out_of_range);
        s->selection.start_count = s->selection.include_count;
    }
    s->selection.stop_count =
        given(node, stepwise_model_cell::stop) ? static_cast<int32_t>(number_of(node, stepwise_model_cell::stop)) : n;
    if (s->selection.stop_count < s->selection.start_count || s->selection.stop_count > n) {
        print_catalog_message(msg::stop_out_of_range);
        s->selection.stop_count = n;
    }
    // The levels are stored as given, or as -99 when omitted; unlike in check_selection_options(),
    // no default or range check is applied at this point.
    s->selection.slentry = given(node, stepwise_model_cell::slentry) ? number_of(node, stepwise_model_cell::slentry) : not_given;
    s->selection.slstay = given(node, stepwise_model_cell::slstay) ? number_of(node, stepwise_model_cell::slstay) : not_given;
    return 0;
}

// Settles each option from the PROC statement first and lets the MODEL statement override it. A
// refused PROC value falls back to a default, while a refused MODEL value leaves the PROC result
// standing. The PROC node must exist, because it is read without a null test.
int32_t rsquare_branch(procedure_state* s, const statement_node* node) {
    const statement_node* proc = s->proc_statement;
    // This procedure has no SELECTION= to read: it always searches all subsets by R-square,
    // criterion 1.
    s->selection_method = 6;
    s->selection.subset_criterion = 1;
    s->has_intercept =
        (option_bit(proc, rsquare_proc_bit::noint) || option_bit(node, rsquare_model_bit::noint)) ? 0 : 1;
    // A statistic is on when either statement names it; rows without a bit for this procedure are
    // cleared.
    for (int k = 0; k < 15; ++k) {
        const int bit = fit_statistics[k].rsquare_bit;
        s->fit_statistics_requested[k] = bit >= 0 && (option_bit(proc, bit) || option_bit(node, bit)) ? 1 : 0;
    }
    const int32_t n = s->nregressors;
    int32_t include =
        given(proc, rsquare_proc_cell::include) ? static_cast<int32_t>(number_of(proc, rsquare_proc_cell::include)) : 0;
    if (include < 0 || include > n) {
        print_catalog_message(msg::include_negative);
        include = 0;
    }
    int32_t start = given(proc, rsquare_proc_cell::start)
                        ? static_cast<int32_t>(number_of(proc, rsquare_proc_cell::start))
                        : include;
    // Without INCLUDE= and START= the start would be 0, a model without regressors, so the search
    // begins at one.
    if (start == 0) start = 1;
    // Only a START= that was really given is checked, because the default equals the INCLUDE=
    // count and would fail the test.
    if ((start <= include || start > n) && n >= 1 && given(proc, rsquare_proc_cell::start)) {
        print_catalog_message(msg::start_not_above_include);
        start = include;
    }
    int32_t stop =
        given(proc, rsquare_proc_cell::stop) ? static_cast<int32_t>(number_of(proc, rsquare_proc_cell::stop)) : n;
    // The test on n keeps a model without regressors quiet: there start is 1 and stop is 0, which
    // would otherwise bring a message the user cannot act on.
    if (n >= 1 && (stop < start || stop > n)) {
        print_catalog_message(msg::stop_out_of_range);
        stop = n;
    }
    int32_t select = -99;
    if (given(proc, rsquare_proc_cell::select)) {
        const int32_t v = static_cast<int32_t>(number_of(proc, rsquare_proc_cell::select));
        // Cut to the largest number of subsets of one size: with six regressors SELECT=50 becomes
        // 20.
        if (v > 0)
            select = static_cast<int32_t>(v > largest_binomial(n) ? largest_binomial(n) : v);
        else
            print_catalog_message(msg::select_not_positive);
    }
    // The same default as for SELECTION=RSQUARE: everything for 4 to 10 regressors (20 for six),
    // otherwise n.
    if (select == -99) select = n >= 4 && n <= 10 ? static_cast<int32_t>(largest_binomial(n)) : n;
    double sigma = 0.0;
    if (given(proc, rsquare_proc_cell::sigma)) {
        sigma = number_of(proc, rsquare_proc_cell::sigma);
        // Written as a negation so that a NaN is refused along with zero and negative values.
        if (!(sigma > 0.0)) {
            print_catalog_message(msg::sigma_not_positive);
            sigma = 0.0;
        }
    }
    // From here on the MODEL statement's values take over. Each is checked against the counts in
    // force at that moment, so a START= is compared with an INCLUDE= from the same statement when
    // there is one.
    if (given(node, rsquare_model_cell::include)) {
        const int32_t v = static_cast<int32_t>(number_of(node, rsquare_model_cell::include));
        if (v < 0 || v > n)
            print_catalog_message(msg::model_include_out_of_range);
        else
            include = v;
    }
    if (given(node, rsquare_model_cell::start)) {
        const int32_t v = static_cast<int32_t>(number_of(node, rsquare_model_cell::start));
        if (n >= 1 && (v <= include || v > n))
            print_catalog_message(msg::model_start_out_of_range);
        else
            start = v;
    }
    if (given(node, rsquare_model_cell::stop)) {
        const int32_t v = static_cast<int32_t>(number_of(node, rsquare_model_cell::stop));
        if (n >= 1 && (v < start || v > n))
            print_catalog_message(msg::model_stop_out_of_range);
        else
            stop = v;
    }
    if (given(node, rsquare_model_cell::select)) {
        const int32_t v = static_cast<int32_t>(number_of(node, rsquare_model_cell::select));
        if (v <= 0)
            print_catalog_message(msg::model_select_not_positive);
        else
            select = v;
    }
    if (given(node, rsquare_model_cell::sigma)) {
        const double v = number_of(node, rsquare_model_cell::sigma);
        if (!(v > 0.0))
            print_catalog_message(msg::model_sigma_not_positive);
        else
            sigma = v;
    }
    // The state gets the counts only now, when both statements have been taken into account.
    s->selection.include_count = include;
    s->selection.start_count = start;
    s->selection.stop_count = stop;
    s->selection.best_count = select;
    s->selection.sigma = sigma;
    return 0;
}

// The regressors, effects and non-empty { } groups of the MODEL statement's
// regressor codes (-1 opens a group, -2 closes it).  False, after the
// message, when the braces do not match; an empty group is noted.
struct effect_counts {
    // An effect is a non-empty group or a single regressor outside the braces, so effects is at
    // least as large as groups.
    int32_t regressors = 0, effects = 0, groups = 0;
};

// Checks the braces and counts in one pass, before anything is allocated. For "{a b} c {}" it
// finds 3 regressors, 2 effects and 1 group. The caller sizes its arrays by these counts, so its
// own pass over the codes has to count in the same way. The codes may be null when ncodes is 0.
bool count_effects(const int32_t* codes, int32_t ncodes, effect_counts& c) {
    bool open = false, empty_group = false;
    int32_t in_group = 0;
    for (int32_t k = 0; k < ncodes; ++k) {
        // Groups do not nest, so a second opening brace before the closing one is an error.
        if (codes[k] == -1) {
            if (open) {
                print_catalog_message(msg::model_braces_unmatched);
                return false;
            }
            open = true;
            in_group = 0;
        } else if (codes[k] == -2) {
            if (!open) {
                print_catalog_message(msg::model_braces_unmatched);
                return false;
            }
            open = false;
            if (in_group == 0) {
                // Only remembered here, so that several empty groups bring one note, and none when
                // the braces turn out not to match.
                empty_group = true;
            } else {
                ++c.effects;
                ++c.groups;
            }
        } else {
            ++c.regressors;
            if (open)
                ++in_group;
            else
                ++c.effects;
        }
    }
    // The last group was never closed.
    if (open) {
        print_catalog_message(msg::model_braces_unmatched);
        return false;
    }
    if (empty_group) print_catalog_message(msg::empty_regressor_group);
    return true;
}

// ALPHA= of the MODEL statement (else the PROC statement's), brought into
// [0.0001, 0.9999] with a message; 0.05 when outside [0, 1].
double model_alpha(const procedure_state* s, const statement_node* node) {
    // The message tells which way the value was moved: ALPHA=0 becomes 0.0001, ALPHA=1 becomes
    // 0.9999, while 1.5 is refused and replaced by 0.05.
    double alpha = given(node, model_cell::alpha) ? number_of(node, model_cell::alpha) : s->proc_alpha;
    // The negated test also catches a NaN, which would pass both comparisons below.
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
    return alpha;
}

// SELECTION= of the MODEL statement: the method (0 none, 1 FORWARD, 2
// BACKWARD, 3 STEPWISE, 4 MAXR, 5 MINR, 6 all subsets), with the criterion
// of the all-subsets methods set in the state.
int32_t selection_method_of(procedure_state* s, const statement_node* node) {
    // The list holds two numbers: the first tells whether the option was written as METHOD=, the
    // second is the method code with its sign reversed. A shorter list or an unknown code gives 0,
    // no selection.
    int32_t method = 0;
    // Reset on every call, so the criterion of an earlier all-subsets model does not stay behind.
    // R-square sets 1, adjusted R-square 2 and Cp 3.
    s->selection.subset_criterion = 0;
    if (list_count(node, model_cell::selection) >= 2) {
        const double* m = double_list(node, model_cell::selection);
        if (m[0] == model_selection::given_as_method) print_catalog_message(msg::method_taken_as_selection);
        switch (static_cast<int32_t>(-m[1])) {
            case model_selection::forward:
                method = 1;
                break;
            case model_selection::backward:
                method = 2;
                break;
            case model_selection::stepwise:
                method = 3;
                break;
            case model_selection::maxr:
                method = 4;
                break;
            case model_selection::minr:
                method = 5;
                break;
            case model_selection::rsquare:
                method = 6, s->selection.subset_criterion = 1;
                break;
            case model_selection::adjrsq:
                method = 6, s->selection.subset_criterion = 2;
                break;
            case model_selection::cp:
                method = 6, s->selection.subset_criterion = 3;
                break;
            default:
                method = 0;
                break;
        }
    }
    return method;
}

// INCLUDE= (the leading effects forced into every model) and the { }
// groups of the selection methods that take them.
void set_include_and_groups(procedure_state* s, const statement_node* node, int32_t method, int32_t nreg) {
    // Runs before check_selection_options(), which takes the INCLUDE= count as the lower bound and
    // default of START=.
    s->selection.include_count = 0;
    if (given(node, model_cell::include)) {
        int32_t v = static_cast<int32_t>(number_of(node, model_cell::include));
        if (method == 0) {
            print_catalog_message(msg::include_needs_selection);
            v = 0;
        } else if (v < 0) {
            print_catalog_message(msg::include_negative);
            // With groups INCLUDE= counts effects, otherwise regressors. For the two effects of
            // "{a b} c", INCLUDE=3 is cut to 2 although there are three regressors.
            v = 0;
        } else if (s->selection.effect_count > 0 && v > s->selection.effect_count) {
            print_catalog_message(msg::include_exceeds_effects);
            v = s->selection.effect_count;
        } else if (s->selection.effect_count == 0 && v > nreg) {
            print_catalog_message(msg::include_exceeds_regressors);
            v = nreg;
        }
        s->selection.include_count = v;
    }
    // Clears the value of an earlier model; only the all-subsets case of check_selection_options()
    // sets it again.
    s->selection.sigma = 0.0;
    if (s->selection.effect_count > 0) {
        // MAXR and MINR keep their groups so that the selection refuses
        // them; only the methods without a step loop take the regressors
        // one at a time.
        if (method >= 1 && method <= 5) {
            // One entry more than there are effects, since the effects are numbered from 1 in
            // these arrays.
            std::memset(s->selection.group_in_model, 0, 4 * static_cast<size_t>(s->selection.effect_count + 1));
            name_effects(s, node);
        } else {
            // An effect count of 0 is how the state says "no groups"; the group arrays stay
            // allocated but are no longer consulted here.
            s->selection.effect_count = 0;
            print_catalog_message(msg::groups_entered_one_at_a_time);
        }
    }
}

// The criterion plots the selection method can draw.
void criterion_plot_requests(procedure_state* s, int32_t method) {
    // Requests the method cannot meet are cleared with a message, which also keeps the message
    // from coming again for the next model.
    if (s->plots.plots_flags[142] && method == 0) {
        print_catalog_message(msg::criterion_plots_need_selection);
        s->plots.plots_flags[142] = 0;
    }
    if (s->plots.plots_flags[143] && method != 6) {
        print_catalog_message(msg::criterion_labels_need_all_subsets);
        s->plots.plots_flags[143] = 0;
    }
    // Copied afresh from flag 138 for each model, so switching 139 off for MAXR or MINR does not
    // carry over to a later model with another method.
    s->plots.plots_flags[139] = s->plots.plots_flags[138];
    if (method == 4 || method == 5) {
        s->plots.plots_flags[139] = 0;
        if (s->plots.plots_flags[142]) print_catalog_message(msg::criterion_plots_with_maxr_minr);
    }
}

}  // namespace

// Works in three stages: check the statement and build its arrays, install them, then settle the
// options, which need the installed model. Mistakes in the variables or braces return skip with a
// message, failed allocations and host conditions return error. The dependents and regressors are
// read through model_cell for all three procedures, so these cells must have the same place in
// each grammar.
int32_t process_model_statement() {
    procedure_state* s = current_state();
    statement_node* node = s->current_statement;
    const statement_node* proc = s->proc_statement;

    // Dependents and effects.
    const int32_t ndep = list_count(node, model_cell::dependents);
    if (ndep <= 0) {
        print_catalog_message(msg::model_no_dependent);
        return statement_result::skip;
    }
    const int32_t ncodes = list_count(node, model_cell::regressors);
    const int32_t* codes = ncodes > 0 ? int_list(node, model_cell::regressors) : nullptr;
    effect_counts counted;
    if (!count_effects(codes, ncodes, counted)) return statement_result::skip;
    const int32_t nreg = counted.regressors, effects = counted.effects, nonempty_groups = counted.groups;

    // The model's arrays, built before anything of the previous model changes.
    const int32_t columns = s->nvars + 1;
    // Work array for the variable numbers: regressors first, then dependents.
    auto* variables = static_cast<int32_t*>(step_alloc(4 * int64_t{nreg + ndep}));
    auto* dep_positions = static_cast<int32_t*>(step_alloc(4 * int64_t{ndep}));
    // Regressor positions are stored from index 1, hence the extra entry.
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
    // The group arrays are made only when there is a non-empty group. They have effects + 1
    // entries because effects are numbered from 1.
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
    // Second pass over the codes, now filling the arrays sized by count_effects(). group_ends[e]
    // is the number of regressors up to the end of effect e: "{a b} c" gives 2 and 3, so effect 2
    // consists of regressor 3 alone.
    int32_t count = 0, effect = 0, in_group = 0;
    bool open = false;
    for (int32_t k = 0; k < ncodes; ++k) {
        if (codes[k] == -1) {
            open = true;
            in_group = 0;
        } else if (codes[k] == -2) {
            open = false;
            // An empty group closes without making an effect, as in the count.
            if (in_group > 0 && grouped) group_ends[++effect] = count;
        } else {
            variables[count++] = codes[k];
            if (open)
                ++in_group;
            else if (grouped)
                group_ends[++effect] = count;
        }
    }
    const int32_t* deps = int_list(node, model_cell::dependents);
    // Placing the dependents behind the regressors lets one pairwise check find a repeat within
    // either list as well as a variable used on both sides.
    for (int32_t k = 0; k < ndep; ++k) variables[nreg + k] = deps[k];
    for (int32_t a = 0; a < nreg + ndep; ++a)
        for (int32_t b = a + 1; b < nreg + ndep; ++b)
            if (variables[a] == variables[b]) {
                print_catalog_message(msg::model_variable_repeated);
                return statement_result::skip;
            }
    // Dependents are marked -1 and regressors 1 in the array that becomes in_model. Both lists are
    // mapped before either result is tested, so the search for a name below finds all positions
    // filled.
    const int32_t missing_dep = map_model_variables(deps, dep_positions, ndep, -1, marks);
    const int32_t missing_reg = map_model_variables(variables, reg_positions + 1, nreg, 1, marks);
    if (missing_dep != 0 || missing_reg != 0) {
        // Name the first variable the analysis does not hold: a later MODEL
        // statement reaches only the first MODEL statement's and the VAR
        // statement's variables.
        int32_t number = 0;
        // A negative position is the variable number with its sign reversed. The dependents are
        // searched first, and the regressors only if none of those is missing.
        for (int32_t k = 0; k < ndep && number == 0; ++k)
            if (dep_positions[k] < 0) number = -dep_positions[k];
        for (int32_t k = 1; k <= nreg && number == 0; ++k)
            if (reg_positions[k] < 0) number = -reg_positions[k];
        void* d = nullptr;
        // Stays in the message when no descriptor or name can be had.
        const char* name = "?";
        int64_t length = 1;
        if (number > 0 && get_variable_descriptor(s->input_member, number, &d) >= 0 && d != nullptr) {
            const auto* v = static_cast<const variable_descriptor*>(d);
            if (v->name != nullptr) {
                name = v->name;
                // A negative stored length means the name has to be measured up to its terminating
                // null.
                length = v->name_length >= 0 ? v->name_length : static_cast<int64_t>(std::strlen(v->name));
                while (length > 0 && name[length - 1] == ' ') --length;
            }
        }
        print_catalog_message(msg::model_variable_not_in_analysis, length, name);
        return statement_result::skip;
    }
    if (nreg + ndep > s->nvars) {
        print_catalog_message(msg::model_variable_not_found);
        return statement_result::skip;
    }
    // The last allocations that can fail before the old model is touched: 17 eight-byte values per
    // dependent, and one include entry and one flag byte per dependent and column.
    auto* fit = pool_alloc_2004(context()->step_pool, 8 * 17 * int64_t{ndep});
    auto* include = static_cast<int32_t*>(step_alloc(4 * int64_t{ndep} * columns));
    auto* saved_flags = static_cast<char*>(step_alloc(int64_t{ndep} * columns));
    if (host_condition_pending() || fit == nullptr || include == nullptr || saved_flags == nullptr)
        return statement_result::error;

    // Install the new model.
    memory_pool* pool = context()->step_pool;
    // Frees the old array and puts in the new one; comparing the pointers keeps it from freeing
    // the array it is about to install.
    auto replace = [&](auto*& field, auto* value) {
        if (field != nullptr && static_cast<void*>(field) != static_cast<void*>(value))
            pool_free(pool, const_cast<void*>(static_cast<const void*>(field)));
        field = value;
    };
    s->model_statement = node;
    // Has to be saved before ndep is overwritten; prepare_edit_lists() is told further down
    // whether the number of dependents stayed the same.
    s->previous_ndep = s->ndep;
    replace(s->dependent_variables, dep_positions);
    replace(s->regressor_variables, reg_positions);
    replace(s->in_model, marks);
    replace(s->dependent_fit, fit);
    replace(s->model_include, include);
    replace(s->saved_swept_flags, saved_flags);
    if (grouped) {
        replace(s->selection.group_end_column, group_ends);
        replace(s->selection.group_in_model, group_in);
        s->selection.group_names = group_names;
        s->selection.group_name_lengths = group_lengths;
        s->selection.group_name_count = effects + 1;
        s->selection.effect_count = effects;
    } else {
        // Old group arrays may still hang in the state, but with both counts at 0 the loops over
        // groups do not enter them.
        s->selection.effect_count = 0;
        s->selection.group_name_count = 0;
    }
    // Only the column positions are needed from here on.
    pool_free(pool, variables);
    s->ndep = ndep;
    s->nregressors = nreg;
    std::memset(s->dependent_fit, 0, 8 * 17 * static_cast<size_t>(ndep));
    model_changed(s);
    // The flags are the character '0', not zero bytes.
    if (s->swept_flags != nullptr) std::memset(s->swept_flags, '0', static_cast<size_t>(columns));

    // Label.
    if (given(node, model_cell::label) && cell_of(node, model_cell::label)->pointer != nullptr) {
        // A longer label is cut to 32 characters. The field has no terminator, so
        // model_label_length tells where the text ends.
        const auto* text = static_cast<const counted_text*>(cell_of(node, model_cell::label)->pointer);
        int32_t length = text->length;
        if (length > 32) length = 32;
        std::memset(s->model_label, ' ', sizeof s->model_label);
        std::memcpy(s->model_label, text->text, static_cast<size_t>(length));
        s->model_label_length = length;
    } else {
        make_model_label(s->model_label, s->model_statement_count);
        // Eight characters hold the longest default label; a shorter one such as "MODEL7" carries
        // its trailing blanks in this length.
        s->model_label_length = 8;
    }
    ++s->model_statement_count;

    // A new model starts without refits, so its output level gets the plain label.
    s->refit_count = 0;
    s->level_refit_count = -1;
    begin_near_exact_fit(s);
    // A negative PROC SINGULAR= was refused (with its warning) by the PROC set-up.
    s->singular = proc != nullptr && given(proc, proc_cell::singular) && number_of(proc, proc_cell::singular) >= 0
                      ? number_of(proc, proc_cell::singular)
                      : default_singular;
    s->selection.best_given = 0;
    s->selection.subset_model_edited = 0;
    // The accuracy checks of the all-subsets search have an option of their
    // own (the full procedure's CHECKSUBSETS); no display option sets them.
    s->selection.subset_accuracy_checks =
        !s->is_stepwise_proc && !s->is_rsquare_proc && option_bit(node, model_bit::checksubsets) ? 1 : 0;
    // Held at 0 while the options are read. rsquare_branch() sets 6; on the full path the method
    // is stored only after the step stores and edit lists have been made.
    s->selection_method = 0;
    s->selection.effect_count = grouped ? effects : 0;

    // These two procedures return before ALPHA= would be read, so the level is fixed at 0.05.
    if (s->is_stepwise_proc || s->is_rsquare_proc) {
        s->alpha = 0.05;
        s->confidence_percent = 95;
    }
    // Both branches leave here, so nothing below runs for STEPWISE or RSQUARE, including the
    // display options, the plots and the checks of check_selection_options().
    if (s->is_stepwise_proc) return stepwise_branch(s, node);
    if (s->is_rsquare_proc) return rsquare_branch(s, node);

    s->print_enabled = (s->proc_noprint || option_bit(node, model_bit::noprint)) ? 0 : 1;
    s->has_intercept = option_bit(node, model_bit::noint) ? 0 : 1;

    set_options_from_bits(s, node);
    model_option_bytes& o = s->model_options;
    // Durbin-Watson statistics need the observations in order and no FREQ.
    if (o.dw && s->freq_count > 0) {
        // A FREQ variable makes one row stand for several observations, so neighbouring residuals
        // have no meaning as a series. The probability goes with the statistic.
        o.dw = 0;
        s->obsstats.dwprob = 0;
        print_catalog_message(msg::dw_with_freq);
    } else if (o.dw) {
        s->obsstats.dwprob = option_bit(node, model_bit::dwprob) ? 1 : 0;
        // A DBMS engine that keeps no row order (item 127 is 0) gives
        // the rows in no fixed order, whether the crossproducts come from
        // the database or from the rows read here.
        if (s->indb.zsqluse.dbms_engine != 0 && s->indb.zsqluse.engine_capability == 0) {
            // Nothing is printed here; the pending flag leaves the message for later.
            o.dw = 0;
            s->obsstats.dwprob = 0;
            s->indb.dw_note_pending = 1;
        }
    } else {
        s->obsstats.dwprob = option_bit(node, model_bit::dwprob) ? 1 : 0;
    }
    // Either statement can ask for the test, but it needs repeated observations from the raw data,
    // so with crossproducts only it stays off.
    const bool lackfit = option_bit(node, model_bit::lackfit) || s->proc_lackfit;
    s->lackfit = 0;
    if (lackfit && s->crossproducts_only) {
        if (!s->indb.in_database)
            print_catalog_message(msg::lack_of_fit_needs_raw_data, trimmed_length(s->input_type, 8), s->input_type);
        else if (s->indb.indb_note_counts[20] != -1)
            s->indb.indb_note_counts[20] = 1;
    } else {
        s->lackfit = lackfit ? 1 : 0;
    }
    // Overrides the PROC value set above; a negative one brings a message and leaves that value in
    // force.
    if (given(node, model_cell::singular)) {
        if (number_of(node, model_cell::singular) >= 0)
            s->singular = number_of(node, model_cell::singular);
        else
            print_catalog_message(msg::singular_negative);
    }
    s->print_anova = anova_wanted(s);

    // Only a positive count is turned negative, so a further MODEL statement does not turn it
    // back.
    if (s->restrict_rows > 0) s->restrict_rows = -s->restrict_rows;
    if (s->by_count == 0 || s->first_by_group) s->restrict_intercept = 0;

    // Each OUTEST= extra can come from either statement. It is assigned afresh, so a request made
    // by one MODEL statement does not reach the next.
    s->outest.outstb =
        (proc != nullptr && option_bit(proc, proc_bit::outstb)) || has_code(node, model_statistics::outstb) ? 1 : 0;
    s->outest.outseb =
        (proc != nullptr && option_bit(proc, proc_bit::outseb)) || has_code(node, model_statistics::outseb) ? 1 : 0;
    s->outest.outvif =
        (proc != nullptr && option_bit(proc, proc_bit::outvif)) || has_code(node, model_statistics::outvif) ? 1 : 0;

    s->obsstats.hcc_method = 0;
    // A value of -1 counts as not given and leaves the method at 0.
    if (given(node, model_cell::hccmethod) && number_of(node, model_cell::hccmethod) != -1.0) {
        s->obsstats.hcc_method = static_cast<int32_t>(number_of(node, model_cell::hccmethod));
        if (!o.white) print_catalog_message(msg::hccmethod_needs_white);
    }

    const double alpha = model_alpha(s, node);
    s->alpha = alpha;
    // Rounds to a whole percent: 0.05 gives 95. An alpha of 0.001 would round up to 100, which no
    // interval can have, so that is shown as 99.
    s->confidence_percent = static_cast<int32_t>((1.0 - alpha) * 100.0 + 0.5);
    if (s->confidence_percent == 100) s->confidence_percent = 99;

    // Accepts both a list of values and a single value, which list_count() alone would miss.
    const bool model_ridge = list_count(node, model_cell::ridge) > 0 || given(node, model_cell::ridge);
    const bool model_pcomit = list_count(node, model_cell::pcomit) > 0 || given(node, model_cell::pcomit);
    s->outest.ridge_active = model_ridge || s->outest.proc_ridge_given ? 1 : 0;
    s->outest.pcomit_active = model_pcomit || s->outest.proc_pcomit_given ? 1 : 0;
    // With OUTEST= but without ridge_requested, a RIDGE= or PCOMIT= on the MODEL statement
    // switches both off for this model.
    if (!s->outest.ridge_requested && s->outest_data_set != nullptr && (model_ridge || model_pcomit)) {
        s->outest.ridge_active = s->outest.pcomit_active = 0;
        print_catalog_message(msg::model_ridge_needs_proc_ridge);
    }

    const int32_t method = selection_method_of(s, node);
    // -1 stands for no MAXSTEP= and also remains when the value is refused. Only FORWARD, BACKWARD
    // and STEPWISE take the option.
    s->selection.max_steps = -1;
    if (given(node, model_cell::maxstep)) {
        if (method >= 1 && method <= 3) {
            const int32_t v = static_cast<int32_t>(number_of(node, model_cell::maxstep));
            if (v >= 1)
                s->selection.max_steps = v;
            else
                print_catalog_message(msg::maxstep_not_positive);
        } else {
            print_catalog_message(msg::maxstep_not_applicable);
        }
    }
    // Must come after the new ndep and the option bytes are in place, since both determine the
    // sizes.
    if (remake_sequential_stores(s) != statement_result::done) return statement_result::error;
    // With selection and several dependents, each may end with its own regressors, so there is no
    // single model for all. One dependent, or no selection, always gives a common model.
    s->common_model = method != 0 && ndep >= 2 ? 0 : 1;

    // The REWEIGHT and PAINT lists carry over to a model with as many
    // dependents sharing one model (the new model is fitted with the
    // weights in force); otherwise they are made anew.
    if (prepare_edit_lists(s, ndep, s->previous_ndep == ndep && s->common_model == 1) != 0)
        return statement_result::error;

    model_changed(s);
    s->print_modeldata = 0;
    s->plots.plot_range_state = 0;
    // 1.0 is the neutral start for a running product.
    if (s->pivot_products != nullptr)
        for (int32_t k = 0; k < columns; ++k) s->pivot_products[k] = 1.0;

    s->selection_method = method;
    if (method == 0) {
        // Overrides the result of anova_wanted(): without selection the table is always wanted.
        s->print_anova = 1;
    } else {
        // One note for both: it names ridge regression and incomplete
        // principal components together.
        if (s->outest.ridge_active || s->outest.pcomit_active) {
            s->outest.ridge_active = 0;
            s->outest.pcomit_active = 0;
            print_catalog_message(msg::ridge_ignored_with_selection);
        }
    }

    // Taken before set_include_and_groups(), which may set the effect count to 0. The methods that
    // lose their groups there do not use e in check_selection_options().
    const int32_t e = s->selection.effect_count > 0 ? s->selection.effect_count : nreg;
    set_include_and_groups(s, node, method, nreg);
    check_selection_options(s, node, method, nreg, e);

    if (method >= 1 && method <= 3) {
        // The later lines win: DETAILS and its ALL form give 1, the steps form puts it back to 0,
        // and the summary form sets 2 whatever came before.
        s->selection.selection_details = 0;
        if (option_bit(node, model_bit::details)) s->selection.selection_details = 1;
        if (option_bit(node, model_bit::details_all)) s->selection.selection_details = 1;
        if (option_bit(node, model_bit::details_steps)) s->selection.selection_details = 0;
        if (option_bit(node, model_bit::details_summary)) s->selection.selection_details = 2;
    }
    set_fit_statistics(s, node);
    // An all-subsets search needs the statistic it ranks by, index 4 for adjusted R-square and 1
    // for Cp. It is switched on after set_fit_statistics(), which would overwrite it, and
    // therefore brings no OUTEST= note.
    if (method == 6 && s->selection.subset_criterion == 2) s->fit_statistics_requested[4] = 1;
    if (method == 6 && s->selection.subset_criterion == 3) s->fit_statistics_requested[1] = 1;

    // With device graphics the fit statistics of this model's selection
    // steps start again at the head of their file.
    if (s->graphics != nullptr && s->fit_stats_file != nullptr && xcpoint(s->fit_stats_file, 0) != 0) {
        print_catalog_message(msg::fit_statistics_file_not_positioned);
        return statement_result::error;
    }

    criterion_plot_requests(s, method);
    // The pure error of an earlier model cannot serve this one, so it is marked as not yet
    // computed.
    if (s->lackfit) s->pure_error_valid = 0;
    return statement_result::done;
}

}  // namespace lfx
