// The all-subsets methods of a MODEL statement (SELECTION=RSQUARE, ADJRSQ
// and CP, and every MODEL statement of PROC RSQUARE): chooses the usable
// regressors, runs the search for each dependent inside the output group
// "Selection", and reports the models each search kept.
#include <algorithm>
#include <cstring>

#include "crossproducts/precise_working.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "matrix/packed.h"
#include "selection/stepwise.h"
#include "selection/subsets.h"
#include "selection/subsets_report.h"
#include "statements/model.h"

namespace lfx {

namespace {

// Relative, not absolute: a regressor counts as usable when its swept diagonal exceeds this share
// of its original diagonal, so the units of the data don't matter. With an original diagonal of
// 1000, the swept one must exceed about 1.1e-11.
constexpr double usable_fraction = 1.110223024625157e-14;

// Gives the search a plain function pointer to poll, so the search code itself needs no host
// binding.
int32_t poll_host_interrupt() { return poll_interrupt(); }

// Null unless a test sets it; the selection then calls it once, after the last dependent.
subsets_observer observer = nullptr;

// Notes of the search, as text lines of the output.
void search_note(procedure_state* s, void* text) {
    pxo_attribute cells[] = {cell_integer(pxo_key::key_280, 1), cell_character(pxo_key::justification, 'l'),
                             cell_string(pxo_key::text, text)};
    pxo_send(s->output_manager, pxo_op::add_text, cells);
}

}  // namespace

void set_subsets_observer_for_testing(subsets_observer f) { observer = f; }

// Returns done as soon as one dependent has been reported, even if others were skipped or failed;
// otherwise the code of the last dependent tried. Early exits come before the output group is
// opened.
int32_t run_all_subsets_selection() {
    procedure_state* s = current_state();
    if (s == nullptr) return statement_result::done;
    const int32_t regressors = s->nregressors;
    if (regressors <= 0) {
        print_catalog_message(msg::selection_no_regressors);
        return statement_result::done;
    }
    // Column 0 is the intercept, regressors start at 1 and the dependents take the last ndep
    // columns. With nvars 6 and ndep 2 the order is 7 and the dependents are columns 5 and 6.
    const int32_t order = s->nvars + 1;
    std::vector<int32_t> list;
    try {
        // The extra place is for the dependent's column, so neither push_back below has to
        // allocate outside this try.
        list.reserve(static_cast<size_t>(regressors) + 1);
    } catch (...) {
        print_catalog_message(msg::no_memory_for_selection);
        return statement_result::error;
    }
    for (int32_t j = 1; j <= regressors; ++j) {
        const double d = s->swept[packed_index(j, j)];
        // Compares what is left of the regressor's diagonal after sweeping with its size before.
        // Written as "greater than", the test also leaves out a regressor whose diagonal is NaN.
        if (d > usable_fraction * s->original_diagonal[j]) {
            list.push_back(j);
        } else {
            const char* name = s->column_names[j];
            print_catalog_message(msg::regressor_left_out_of_selection, trimmed_length(name, s->name_width), name);
        }
    }
    // Each regressor left out has already had its own message, so nothing more is printed here.
    if (list.empty()) return statement_result::skip;
    const int32_t count = static_cast<int32_t>(list.size());
    // Placeholder for the dependent; the loop writes the real column into ctx.candidates[count]
    // before each search. It is added after count is taken, so it is not counted as a candidate.
    list.push_back(0);

    // The criterion plots find each dependent's rows from the head of both
    // files, which this model's rows therefore start at.
    if (s->plots.plots_flags[139] && s->print_enabled && s->fit_stats_file != nullptr &&
        s->criterion_plot_file != nullptr &&
        (xcpoint(s->fit_stats_file, 0) != 0 || xcpoint(s->criterion_plot_file, 0) != 0)) {
        print_catalog_message(msg::fit_statistics_file_not_positioned);
        return statement_result::error;
    }

    subset_search_context ctx;
    const int32_t criterion = s->selection.subset_criterion;
    if (subset_search_create(&ctx, s->swept, order, list.data(), count, s->selection.best_count, criterion,
                             static_cast<int32_t>(s->sum_freqs_used), s->has_intercept ? 1 : 0,
                             s->selection.include_count, s->selection.sigma * s->selection.sigma,
                             s->selection.start_count, s->selection.stop_count, 100.0 * s->singular,
                             s->original_diagonal) != 0) {
        print_catalog_message(msg::no_memory_for_selection);
        return statement_result::error;
    }
    ctx.accuracy_checks = s->selection.subset_accuracy_checks;
    ctx.interrupt_poll = &poll_host_interrupt;

    // The pointer is cleared along with the close so that later code cannot close the same level
    // twice.
    if (s->model_output_level != nullptr) {
        pxo_close(s->model_output_level);
        s->model_output_level = nullptr;
    }
    begin_model_output_mode(1);
    pxo_attribute group_cells[] = {cell_new_handle(pxo_key::new_handle),
                                   cell_string(pxo_key::name, make_string("Selection", -1)),
                                   cell_string(pxo_key::label, make_message_string(subset_method_title(criterion))),
                                   cell_integer(pxo_key::key_435, 0)};
    // The dependent loop below leaves by continue or break, not by return, so the group opened
    // here reaches the pxo_close at the end.
    pxo_send(s->output_manager, pxo_op::create_group, group_cells);
    void* group = group_cells[0].value.address;

    // Where each dependent's plot rows start.
    s->selection.subset_row_starts =
        static_cast<int32_t*>(pool_alloc_2006(context()->step_pool, 4 * (int64_t{s->ndep} + 1)));
    // The array is optional: if the allocation failed, the writes to it are skipped and the
    // selection still runs. It has ndep + 1 entries, the last one for the end of the rows.
    if (s->selection.subset_row_starts != nullptr) std::memset(s->selection.subset_row_starts, 0, 4 * (s->ndep + 1));
    int32_t rows_so_far = 0;

    // Both start as error, so a call with no dependents returns error.
    int32_t r = statement_result::error;
    int32_t last = statement_result::error;
    const int32_t first_dependent = s->nvars + 1 - s->ndep;
    for (int32_t k = 0; k < s->ndep; ++k) {
        if (s->selection.subset_row_starts != nullptr) s->selection.subset_row_starts[k] = rows_so_far;
        const int32_t column = first_dependent + k;
        // One context serves all dependents; only this last entry and the precise matrix are
        // changed between searches.
        ctx.candidates[static_cast<size_t>(count)] = column;
        s->current_dependent = column;
        // A model without an intercept whose sums cancel beyond doubles:
        // the search takes the working matrix in double-double.
        ctx.precise_matrix = precise_working_matrix(s, s->swept, order, s->swept_flags);
        int32_t result = subset_search(&ctx);
        // Cp ranks the models by the error variance of the model of every
        // candidate; from sums alone that can be one they cannot tell.
        if (result == subset_result::done && criterion == subset_criterion::cp && !(ctx.sigma_squared > 0) &&
            unknown_from_sums(s, column,
                                     std::max(ctx.full_residual, 0.0) * s->swept[packed_index(column, column)])) {
            // The tested sum of squares is the full model's residual fraction, with negative
            // rounding raised to 0, times the dependent's swept diagonal: 0.02 of 500 gives 10.
            // Only this dependent is passed over.
            print_catalog_message(msg::subset_cp_sigma_unknown);
            last = statement_result::skip;
            continue;
        }
        bool report = false;
        // A stopped search is reported like a finished one, because its lists hold the models
        // found so far. The other codes only set last, and the loop goes on to the next dependent.
        switch (result) {
            case subset_result::done:
                report = true;
                break;
            case subset_result::stopped:
                print_catalog_message(msg::subset_search_stopped);
                report = true;
                break;
            case subset_result::bad_candidates:
                print_catalog_message(msg::subset_candidates_invalid);
                last = statement_result::error;
                break;
            case subset_result::too_many:
                print_catalog_message(msg::subset_too_many_candidates);
                last = statement_result::error;
                break;
            case subset_result::none_can_enter:
                print_catalog_message(msg::subset_no_candidate_enters);
                last = statement_result::error;
                break;
            case subset_result::no_sigma:
                print_catalog_message(msg::subset_cp_needs_sigma, ctx.tolerance_used);
                last = statement_result::skip;
                break;
            case subset_result::constant_column:
                print_catalog_message(msg::subset_constant_column);
                last = statement_result::skip;
                break;
            default:
                print_catalog_message(msg::no_memory_for_selection);
                last = statement_result::error;
                break;
        }
        if (!report) continue;
        if (s->print_enabled) {
            if (ctx.forced_collinear) search_note(s, make_message_string(msg::forced_variable_collinear));
            // The remaining subsets were searched without the ordering's
            // bounds, or an inverse failed its accuracy check.
            if (ctx.ordering_stopped || ctx.accuracy_repairs > 0)
                search_note(s, make_message_string(msg::ordered_search_stopped_early));
            if (ctx.last_bound < ctx.tolerance_used)
                search_note(s, make_message_string_args(msg::subsets_below_tolerance, ctx.tolerance_used));
        }
        int32_t* in_model;
        char* flags;
        // With a common model the dependents share one pair of arrays. Otherwise each has its own
        // slice of order entries: for k = 2 and order 7, entries 14 to 20. The cast makes the
        // offset a 64-bit product.
        if (s->common_model == 1) {
            in_model = s->in_model;
            flags = s->swept_flags;
        } else {
            in_model = s->model_include + static_cast<int64_t>(k) * order;
            flags = s->saved_swept_flags + static_cast<int64_t>(k) * order;
        }
        // The flags are the characters '0' and '1', not the numbers, while in_model holds
        // integers. Both are cleared first so that no earlier model shows through.
        std::memset(flags, '0', static_cast<size_t>(order));
        for (int32_t c = 0; c < order; ++c) in_model[c] = 0;
        if (s->has_intercept) {
            flags[0] = '1';
            in_model[0] = 1;
        }
        if (s->outest_data_set != nullptr && s->outest.outest_depvar != nullptr) {
            // The field is blank-padded to name_width and has no terminator. Without the blanks,
            // AGE written after WEIGHT would read AGEGHT.
            std::memset(s->outest.outest_depvar, ' ', static_cast<size_t>(s->name_width));
            const char* name = s->column_names[column];
            std::memcpy(s->outest.outest_depvar, name, static_cast<size_t>(trimmed_length(name, s->name_width)));
        }
        int32_t written = 0;
        last = subset_selection_summary(k, in_model, flags, ctx, &written);
        rows_so_far += written;
        if (last == statement_result::done) r = statement_result::done;
        // Unlike a failed search, a summary that does not return done ends the loop, leaving the
        // remaining dependents unsearched.
        if (last != statement_result::done) break;
    }
    // Closes the last range, so dependent k's rows run from entry k up to, but not including,
    // entry k + 1. Two dependents with 10 and 4 rows give 0, 10, 14.
    if (s->selection.subset_row_starts != nullptr) s->selection.subset_row_starts[s->ndep] = rows_so_far;
    if (r != statement_result::done) r = last;
    // Set only after the loop, because the loop reads common_model to choose the arrays it writes
    // to.
    if (s->ndep == 1) s->common_model = 1;
    if (observer != nullptr) observer(s);
    // The handle stays null if the group could not be created, and then there is nothing to close.
    if (group != nullptr) {
        const int32_t status = pxo_close(group);
        if (status < 0) check_host_rc(status);
    }
    return r;
}

}  // namespace lfx
