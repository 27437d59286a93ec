// The driver of FORWARD, BACKWARD, STEPWISE, MAXR and MINR: for every
// dependent it starts from the starting model (the first START effects, or
// every effect for BACKWARD), moves one column or { } effect in or out per
// step with a pivot sweep of the working matrix, reports each step, closes
// with the note that says why the selection stopped, prints the selection
// summary, and leaves the selected model of each dependent in
// procedure_state.saved_swept_flags and procedure_state.model_include.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contract/missing.h"
#include "crossproducts/crossproducts.h"
#include "crossproducts/model_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "frame/pools.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "matrix/packed.h"
#include "report/fitted_report.h"
#include "selection/stepwise.h"
#include "selection/stepwise_output.h"
#include "statements/model.h"

namespace lfx {

namespace {

using namespace stepwise_output;

// Both tables are indexed by method - 1, so their order has to follow the method numbers 1
// FORWARD, 2 BACKWARD, 3 STEPWISE, 4 MAXR and 5 MINR.
constexpr catalogue_message method_texts[] = {msg::forward_selection_title, msg::backward_elimination_title,
                                              msg::stepwise_selection_title, msg::maxr_selection_title,
                                              msg::minr_selection_title};
constexpr catalogue_message level_labels[] = {msg::forward_selection_level_label,
                                              msg::backward_elimination_level_label,
                                              msg::stepwise_selection_level_label, msg::maxr_selection_level_label,
                                              msg::minr_selection_level_label};

// The starting model that every dependent begins from when there are two
// or more dependents.
struct start_state {
    // A packed triangle of packed_size(h) doubles, copied from the working matrix once the
    // starting model is swept in.
    double* matrix = nullptr;
    // One character per matrix column, '1' for swept in and '0' for out.
    char* flags = nullptr;
    int32_t* in_model = nullptr;
    // Allocated when there are { } groups and null otherwise. It has t + 1 entries because groups
    // count from 1.
    int32_t* group_in_model = nullptr;
    // The value of nswept that goes with the saved matrix, with the intercept counted in.
    int32_t p = 0;
};

// The working matrix from the unswept copy with the intercept swept in.
// The intercept's pivot is taken from the crossproducts about the means,
// as every refit does, so that no raw sums cancel.
void reset_to_intercept(procedure_state* s) {
    // The order of the working matrix. Column 0 is the intercept, columns 1 to nregressors are the
    // regressors, and the last ndep columns are the dependents.
    const int32_t h = s->nvars + 1;
    model_changed(s);
    std::memcpy(s->swept, s->sscp_copy, 8 * static_cast<size_t>(packed_size(h)));
    // The flags are the characters '0' and '1', not binary values, so they are filled with '0' and
    // compared as characters throughout.
    std::memset(s->swept_flags, '0', static_cast<size_t>(h));
    s->nswept = 0;
    if (s->has_intercept) {
        sweep_pivot(s->swept, 0, h, s->swept_flags, s->sweep_work, entry_tolerance(s, 0));
        // A refused intercept pivot leaves nswept at 0 and the matrix unswept. When the pivot is
        // made, the centred block is written over the swept matrix first, and pivot_products[0] is
        // read afterwards so that it holds the centred value.
        if (s->swept_flags[0] == '1') {
            centred_working_block(s, s->swept);
            s->nswept = 1;
            s->pivot_products[0] = s->swept[0];
        }
    } else {
        // Without an intercept, the precise copy of a model with large
        // means (when it has one) is made now: the first step's candidates
        // are read from it.
        precise_working_matrix(s, s->swept, h, s->swept_flags);
    }
}

// Closing-note writers.
void note(procedure_state* s, void* text, int32_t key_619 = 0) { centred_note(s, text, key_619); }

// Runs the selection for one call. run_all is the entry point: it sets h, t, include, start, stop
// and groups, and the other methods rely on those values. The working matrix, its flags and the
// model marks live in procedure_state, which the choosers and the reports also work on.
struct selection_driver {
    procedure_state* s;
    stepwise_run run;
    // t counts the candidates: effects when there are groups, single regressors otherwise. start
    // and stop bound the loop counter k and are not step numbers. c0 is the last matrix column of
    // the starting model, so with groups ending at columns 2 and 3, a start of 2 gives a c0 of 3.
    int32_t h = 0, t = 0, include = 0, start = 0, stop = 0, c0 = 0;
    bool groups = false;
    bool printing = false;
    // Kept so that restore_start can reset run.groups_in_model, which the group loop changes for
    // each dependent.
    int32_t start_groups_in_model = 0;
    // Counts detected enter-and-remove cycles of STEPWISE; a value above 0 stops column_loop. It
    // is set once in run_all and not reset between dependents.
    int32_t cycle_count = 0;
    start_state saved;

    int32_t ncolumns_of(int32_t g) const {
        return s->selection.group_end_column[g] - s->selection.group_end_column[g - 1];
    }

    // The step number advances only when printing is on. It therefore stays at 1 until a step has
    // been reported, which closing_note and the summary test in run_all use to tell whether any
    // step was made.
    void report(int32_t removed, int32_t entered) {
        if (!printing) return;
        report_selection_step(run.step_number, removed, entered, run.method_text, run.method_text_length);
        ++run.step_number;
    }

    // The starting model: the intercept and the first `start` effects.
    void starting_model() {
        reset_to_intercept(s);
        c0 = groups ? s->selection.group_end_column[start] : start;
        for (int32_t c = 1; c <= c0; ++c) {
            // The mark is set whether or not the sweep is made. A starting column refused as
            // nearly dependent on the earlier ones keeps in_model 1 with flag '0', and that pair
            // is what reenter_columns looks for after a removal.
            s->in_model[c] = 1;
            if (sweep_selection_column(s, c, entry_tolerance(s, c))) s->pivot_products[c] = s->swept[packed_index(c, c)];
        }
        if (groups) {
            // The count and the marks can differ: group_in_model is 1 for each of the first start
            // groups, but a group adds to groups_in_model only when at least one of its columns
            // was swept in. The break makes a group of several columns count once.
            run.groups_in_model = s->has_intercept ? 1 : 0;
            for (int32_t g = 1; g <= t; ++g) {
                s->selection.group_in_model[g] = g <= start ? 1 : 0;
                if (g > start) continue;
                for (int32_t c = s->selection.group_end_column[g - 1] + 1; c <= s->selection.group_end_column[g]; ++c)
                    if (s->swept_flags[c] == '1') {
                        ++run.groups_in_model;
                        break;
                    }
            }
            start_groups_in_model = run.groups_in_model;
        }
    }

    // The error mean square of the model with every regressor, for Cp and
    // BIC; missing when that model leaves no error degrees of freedom or
    // its error sum of squares is one the sums cannot tell.
    void full_model_mse() {
        // The live working matrix serves as scratch here, so this must run before starting_model,
        // which resets it. working_sweep is called directly, which leaves the regressors' pivot
        // products at 1, and nswept is therefore counted by hand.
        reset_to_intercept(s);
        for (int32_t c = 1; c <= s->nregressors; ++c) {
            working_sweep(s, s->swept, c, h, s->swept_flags, entry_tolerance(s, c));
            if (s->swept_flags[c] == '1') ++s->nswept;
        }
        // nswept includes the intercept. With 20 frequencies, an intercept and 3 independent
        // regressors, the error degrees of freedom are 20 - 4 = 16; a regressor refused by the
        // tolerance costs none.
        const double edf = s->sum_freqs_used - s->nswept;
        for (int32_t j = 0; j < s->ndep; ++j) {
            // The dependents fill the last ndep columns. With h = 6 and ndep = 2 they are columns
            // 4 and 5.
            const int32_t v = h - s->ndep + j;
            // From sums alone an error the sums cannot tell gives none.
            const double sse = s->swept[packed_index(v, v)];
            // A slightly negative error sum of squares left by rounding is raised to 0, while an
            // unknown one or one without degrees of freedom becomes missing.
            s->full_model_mse[j] =
                edf > 0 && !unknown_from_sums(s, v, sse) ? std::max(sse / edf, 0.0) : missing_dot();
        }
    }

    // Copies the state that starting_model left so that later dependents need not repeat its
    // sweeps. On failure some blocks may already be allocated; the caller then calls free_start to
    // release them.
    bool save_start() {
        memory_pool* pool = context()->step_pool;
        saved.matrix = static_cast<double*>(pool_alloc_2004(pool, 8 * packed_size(h)));
        saved.flags = static_cast<char*>(pool_alloc_2004(pool, h));
        saved.in_model = static_cast<int32_t*>(pool_alloc_2006(pool, 4 * int64_t{h}));
        if (groups) saved.group_in_model = static_cast<int32_t*>(pool_alloc_2004(pool, 4 * (int64_t{t} + 1)));
        if (report_pending_condition() != 0 || saved.matrix == nullptr || saved.flags == nullptr ||
            saved.in_model == nullptr || (groups && saved.group_in_model == nullptr))
            return false;
        std::memcpy(saved.matrix, s->swept, 8 * static_cast<size_t>(packed_size(h)));
        std::memcpy(saved.flags, s->swept_flags, static_cast<size_t>(h));
        std::memcpy(saved.in_model, s->in_model, 4 * static_cast<size_t>(h));
        if (groups) std::memcpy(saved.group_in_model, s->selection.group_in_model, 4 * (static_cast<size_t>(t) + 1));
        saved.p = s->nswept;
        return true;
    }

    // The copies must mirror those in save_start, block for block and size for size. It may be
    // called only after save_start has succeeded, which run_all ensures by restoring for the
    // second and later dependents alone.
    void restore_start() {
        std::memcpy(s->swept, saved.matrix, 8 * static_cast<size_t>(packed_size(h)));
        std::memcpy(s->swept_flags, saved.flags, static_cast<size_t>(h));
        std::memcpy(s->in_model, saved.in_model, 4 * static_cast<size_t>(h));
        if (groups) std::memcpy(s->selection.group_in_model, saved.group_in_model, 4 * (static_cast<size_t>(t) + 1));
        s->nswept = saved.p;
        run.groups_in_model = start_groups_in_model;
    }

    // Null pointers are skipped, so this handles a partly failed save_start as well as a run with
    // one dependent, where nothing was saved. Clearing the struct makes a second call free
    // nothing.
    void free_start() {
        memory_pool* pool = context()->step_pool;
        for (void* block : {static_cast<void*>(saved.matrix), static_cast<void*>(saved.flags),
                            static_cast<void*>(saved.in_model), static_cast<void*>(saved.group_in_model)})
            if (block != nullptr) pool_free(pool, block);
        saved = start_state{};
    }

    // Sweeps back in every model column that a removal let pass its
    // tolerance again, one reported step each.
    void reenter_columns() {
        // Columns are tried in ascending order against the matrix as it stands, so one that comes
        // back in can keep a later, nearly dependent one out.
        for (int32_t c = 1; c <= s->nregressors; ++c) {
            if (s->swept_flags[c] != '0' || s->in_model[c] != 1) continue;
            if (sweep_selection_column(s, c, entry_tolerance(s, c))) {
                report(-1, c);
                run.reentry_seen = true;
            }
        }
    }

    // Tells whether group g contributes anything to the current model; a group can be marked in
    // the model while its columns were all refused by the tolerance.
    bool any_swept(int32_t g) const {
        for (int32_t c = s->selection.group_end_column[g - 1] + 1; c <= s->selection.group_end_column[g]; ++c)
            if (s->swept_flags[c] == '1') return true;
        return false;
    }

    // The step loop without groups; returns whether the limit was reached.
    bool column_loop(double& last_sse, bool& maxr_refused) {
        (void)maxr_refused;
        const int32_t d = s->current_dependent;
        const int32_t method = run.method;
        // The -1 matches no column number, so an entry before the first removal is not taken for a
        // cycle.
        int32_t last_removed = -1, consecutive_removals = 0;
        bool removal_run = false;
        // running_size tracks the model size through removals and entries, and size_after_removal
        // holds it as of the latest removal. Together with consecutive_removals they let the cycle
        // test below see whether other columns entered in between.
        int32_t running_size = c0, size_after_removal = c0;
        int32_t k = start;
        for (; k < stop; ++k) {
            int32_t removed = 0, entered = 0;
            if (method == 4 || method == 5) {
                // When MAXR or MINR starts with more than the included columns, the first pass
                // improves the starting model at its own size and adds nothing. run_all raises
                // stop by 1 to make up for this pass.
                if (k == start && start > include) {
                    exchange_search(run);
                    continue;
                }
                entered = choose_fill_column(method);
            } else if (method == 1) {
                entered = choose_variable_to_enter();
            } else if (method == 2) {
                removed = choose_variable_to_remove();
            } else {
                // STEPWISE tries a removal first and looks for an entry only when every column in
                // the model may stay, so a pass makes at most one move.
                removed = choose_variable_to_remove();
                if (removed != 0) {
                    // Removals in direct succession are counted; an entry in between ends the run
                    // and the next removal starts again at 1.
                    consecutive_removals = removal_run ? consecutive_removals + 1 : 1;
                    --running_size;
                    removal_run = true;
                    last_removed = removed;
                    size_after_removal = running_size;
                } else {
                    ++running_size;
                    removal_run = false;
                    entered = choose_variable_to_enter();
                }
            }
            // The dependent's diagonal is the error sum of squares of the current model, read
            // before this pass changes it. When the loop ends because nothing moves, it therefore
            // belongs to the final model.
            last_sse = s->swept[packed_index(d, d)];
            if (printing && s->selection.selection_details == 1) print_candidate_tables(run);
            // A cycle is the last removed column coming straight back. From size 3, a removal
            // gives size 2 with a run of 1; if that column enters next, running_size is 3 and 2 +
            // 1 >= 3 holds. Had another column entered first, running_size would be 4 and the test
            // would fail.
            if (method == 3 && entered != 0 && entered == last_removed &&
                size_after_removal + consecutive_removals >= running_size)
                ++cycle_count;
            // A cycle stops the loop before the sweep, so the column that would have come back
            // stays out of the final model.
            if ((removed == 0 && entered == 0) || cycle_count > 0) return false;
            const int32_t c = removed != 0 ? removed : entered;
            // A removal uses tolerance 0.0 because the column is already in, while an entry must
            // keep enough of its original diagonal. in_model follows the flag only when the sweep
            // was really made.
            if (sweep_selection_column(s, c, removed != 0 ? 0.0 : entry_tolerance(s, c)))
                s->in_model[c] = s->swept_flags[c] == '1' ? 1 : 0;
            report(removed, entered);
            // Taking a column out can free one that was nearly dependent on it, so the marked
            // columns still out are tried again at once.
            if (s->swept_flags[c] == '0') reenter_columns();
            // After the fill column has raised the size by one, the exchange search looks for a
            // better model at that size.
            if ((method == 4 || method == 5) && entered != 0) exchange_search(run);
        }
        return true;
    }

    // The step loop with { } groups.
    bool group_loop(double& last_sse, bool& maxr_refused) {
        const int32_t d = s->current_dependent;
        const int32_t method = run.method;
        int32_t last_removed = 0;
        for (int32_t k = start; k < stop; ++k) {
            // Exchange methods are refused on the first pass. The flag tells run_all that the
            // output was already sent, so that it is not sent twice.
            if (method == 4 || method == 5) {
                send_ds(s, false);
                maxr_refused = true;
                return false;
            }
            int32_t removed = 0, entered = 0;
            if (method == 1) {
                entered = choose_group_to_enter();
            } else if (method == 2) {
                removed = choose_group_to_remove();
            } else {
                removed = choose_group_to_remove();
                if (removed == 0) {
                    entered = choose_group_to_enter();
                    // This stops the loop when the group just removed would come straight back.
                    // Setting entered to 0 leaves nothing to do, and the pass ends the selection
                    // below.
                    if (entered == last_removed) entered = 0;
                }
                // Set on every STEPWISE pass, so it is 0 again after an entry, and a group removed
                // earlier than the previous pass may re-enter.
                last_removed = removed;
            }
            last_sse = s->swept[packed_index(d, d)];
            if (printing && s->selection.selection_details == 1) print_candidate_tables(run);
            if (removed != 0) {
                // The group leaves as a whole: the marks of its refused columns are cleared too,
                // so that they are not swept back in later. The flag test skips the columns that
                // are already out.
                for (int32_t c = s->selection.group_end_column[removed - 1] + 1;
                     c <= s->selection.group_end_column[removed]; ++c) {
                    if (s->swept_flags[c] != '0') sweep_selection_column(s, c, 0.0);
                    s->in_model[c] = 0;
                }
                --run.groups_in_model;
                s->selection.group_in_model[removed] = 0;
            }
            if (entered != 0) {
                for (int32_t c = s->selection.group_end_column[entered - 1] + 1;
                     c <= s->selection.group_end_column[entered]; ++c) {
                    // Every column of the group is marked even when its sweep is refused, so a
                    // later removal can let the missing columns in. The columns before it in the
                    // group are already in the matrix when its pivot is tested.
                    sweep_selection_column(s, c, entry_tolerance(s, c));
                    s->in_model[c] = 1;
                }
                ++run.groups_in_model;
                s->selection.group_in_model[entered] = 1;
            }
            if (removed == 0 && entered == 0) return false;
            report(removed, entered);
            if (removed != 0) {
                // Included groups are passed over. Marked columns that are still out are tried
                // again, but a step is reported only when a group goes from no swept column to at
                // least one; filling up a group that was partly in is silent.
                for (int32_t g = include + 1; g <= t; ++g) {
                    const bool had = any_swept(g);
                    for (int32_t c = s->selection.group_end_column[g - 1] + 1; c <= s->selection.group_end_column[g];
                         ++c)
                        if (s->in_model[c] == 1 && s->swept_flags[c] == '0')
                            sweep_selection_column(s, c, entry_tolerance(s, c));
                    if (!had && any_swept(g)) {
                        report(-1, g);
                        run.reentry_seen = true;
                    }
                }
            }
        }
        return true;
    }

    // The note that says why the selection of the dependent stopped.
    void closing_note(bool limit_reached, double last_sse) {
        const double sle = s->selection.slentry, sls = s->selection.slstay;
        const int32_t method = run.method;
        const bool no_step = run.step_number == 1;
        // The value nswept reaches when everything is in, for example 6 with an intercept and 5
        // regressors. A regressor refused by the tolerance keeps nswept below it.
        const int32_t all_in = (s->has_intercept ? 1 : 0) + s->nregressors;
        if (method <= 3) {
            if (limit_reached) {
                note(s,
                     make_message_string(method == 1   ? msg::maxstep_reached
                                         : method == 2 ? msg::backward_maxstep_reached
                                                       : msg::stepwise_maxstep_reached),
                     2);
                return;
            }
            // last_sse starts at -1 and keeps that value when the loop makes no pass, as when
            // every effect is included. The cut at -0.5 tells this mark from a true error sum of
            // squares that rounding left just below 0.
            if (last_sse < -0.5) {
                note(s, make_message_string(msg::selection_no_candidates));
                return;
            }
            // From sums alone an error sum of squares below their precision
            // is unknown: neither an exact fit nor a test can be told.
            const int32_t d = s->current_dependent;
            // This has to come before the exact-fit test, because a value too small for the sums
            // to tell could also fall under that test's limit and be reported as a perfect fit.
            if (unknown_from_sums(s, d, last_sse)) {
                note(s, make_message_string(msg::selection_sums_cannot_test));
                return;
            }
            // An exact fit, judged against the dependent's own total sum of
            // squares so that rescaling the dependent does not change the
            // note.
            if (last_sse <= s->singular * std::max(exact_fit_total(s, d, s->total_ss[d]), 0.0)) {
                note(s, make_message_string(msg::selection_exact_fit));
                return;
            }
        }
        // The wording depends on whether effects were forced in: those were not tested for
        // staying, so the note must not speak for them.
        auto stay_note = [&] {
            if (groups)
                note(s, make_message_string_args(include == 0 ? msg::all_groups_met_stay : msg::groups_not_forced_met_stay,
                                                 sls));
            else
                note(s, make_message_string_args(
                            include == 0 ? msg::all_variables_met_stay : msg::variables_not_forced_met_stay, sls));
        };
        if (!groups) {
            switch (method) {
                case 1:
                    // With included effects the model is not empty even when no step was made, so
                    // the note then speaks of no other variable.
                    if (no_step && include == 0)
                        note(s, make_message_string_args(msg::no_variable_met_entry, sle));
                    else if (s->nswept == all_in)
                        note(s, make_message_string(msg::all_variables_entered));
                    else
                        note(s, make_message_string_args(msg::no_other_variable_met_entry, sle));
                    break;
                case 2:
                    stay_note();
                    break;
                case 3:
                    // An empty start with no step needs one note. Otherwise two are written: first
                    // that what is in the model may stay, then why nothing more entered, with a
                    // cycle named ahead of the other reasons.
                    if (no_step && start == 0) {
                        note(s, make_message_string_args(msg::no_variable_met_entry, sle));
                    } else {
                        stay_note();
                        if (cycle_count > 0)
                            note(s, make_message_string(msg::stepwise_cycle_stopped));
                        else if (s->nswept == all_in)
                            note(s, make_message_string(msg::all_variables_entered));
                        else
                            note(s, make_message_string_args(msg::no_other_variable_met_entry, sle));
                    }
                    break;
                default:
                    if (s->nregressors <= stop) note(s, make_message_string(msg::maxr_search_done));
                    break;
            }
        } else {
            switch (method) {
                case 1:
                    note(s, make_message_string_args(no_step && include == 0 ? msg::no_group_met_entry
                                                                             : msg::no_other_group_met_entry,
                                                     sle));
                    break;
                case 2:
                    stay_note();
                    break;
                case 3:
                    if (no_step && start == 0) {
                        note(s, make_message_string_args(msg::no_group_met_entry, sle));
                    } else {
                        stay_note();
                        note(s, make_message_string_args(msg::no_other_group_met_entry, sle));
                    }
                    break;
                default:
                    break;
            }
        }
    }

    // Opens the output level of one dependent and returns its handle, which pxo_send writes into
    // the first cell. The caller owns the handle, and run_all closes it on every path that leaves
    // the dependent.
    void* open_dependent_level(int32_t column) {
        const char* name = s->column_names[column];
        const int64_t name_length = trimmed_length(name, s->name_width);
        pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
        level_flag.value.character = 1;
        pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                                 cell_string(pxo_key::name, make_string(name, name_length)), level_flag,
                                 cell_string(pxo_key::level_type, make_string("Dependent", -1))};
        pxo_send(s->output_manager, pxo_op::create_group, cells);
        const char* label = s->label_width > 0 && s->column_labels != nullptr && s->name_index != nullptr
                                ? s->column_labels[s->name_index[column]]
                                : nullptr;
        const int64_t label_length = label != nullptr ? trimmed_length(label, s->label_width) : 0;
        // Name and label go in as a length followed by a pointer, with the lengths taken after
        // trimming. A missing or blank label is passed as length 0 with an empty string.
        void* title = make_message_string_args(msg::dependent_variable_title, static_cast<int32_t>(name_length), name,
                                               static_cast<int32_t>(label_length), label_length > 0 ? label : "");
        pxo_attribute context[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3),
                                   cell_integer(pxo_key::minus_one, -1), cell_string(pxo_key::text, title)};
        pxo_send(s->output_manager, pxo_op::set_context, context);
        return cells[0].value.address;
    }

    int32_t run_all() {
        h = s->nvars + 1;
        run.method = s->selection_method;
        groups = s->selection.effect_count > 0;
        t = groups ? s->selection.effect_count : s->nregressors;
        include = std::clamp(s->selection.include_count, 0, t);
        printing = s->print_enabled != 0;
        // Group g covers the columns from group_end_column[g - 1] + 1 to group_end_column[g], so
        // entry 0 must be 0 for group 1 to start at column 1.
        if (groups) s->selection.group_end_column[0] = 0;
        if (s->ndep == 1) s->common_model = 1;
        // Without usable observations the call ends with success before anything is allocated or
        // any output level is opened.
        if (!(s->sum_freqs_used > 0)) return 0;

        const int32_t max_steps = s->selection.max_steps;
        // The start cannot fall below the included effects, because those belong to every model.
        const int32_t start_given = std::clamp(s->selection.start_count, include, t);
        switch (run.method) {
            case 1:
                // FORWARD starts from the included effects and ignores start_count. With include
                // 1, t 6 and max_steps 3, stop is 4, and k = 1, 2, 3 gives three steps.
                start = include;
                stop = max_steps >= 1 ? std::min(include + max_steps, t) : t;
                break;
            case 2:
                // k counts upward although the model shrinks. With t = 5 and include = 1 it runs
                // from 5 to 8, which is four passes, one for each effect that may leave.
                start = t;
                stop = max_steps >= 1 ? std::min(t + max_steps, 2 * t - include) : 2 * t - include;
                break;
            case 3:
                // STEPWISE can move in both directions, so t gives no natural end; without
                // max_steps the bound is three passes per candidate.
                start = start_given;
                stop = max_steps >= 1 ? start + max_steps : start + 3 * t;
                break;
            default:
                start = start_given;
                // The added 1 pays for the opening exchange pass. With include 0, start 2 and a
                // stop count of 4, stop is 5: k = 2 exchanges at size 2, k = 3 fills size 3 and k
                // = 4 fills size 4.
                stop = std::clamp(s->selection.stop_count, start, t) + (start > include ? 1 : 0);
                break;
        }

        memory_pool* pool = context()->step_pool;
        if (s->label_width > 0) run.label_buffer = static_cast<char*>(pool_alloc_2004(pool, s->label_width));
        if (report_pending_condition() != 0) return 1;

        s->selection.step_output_level = nullptr;
        std::memset(s->in_model, 0, 4 * static_cast<size_t>(h));
        // sweep_selection_column multiplies into these products, so they must start at 1.
        if (s->pivot_products != nullptr)
            for (int32_t k = 0; k < h; ++k) s->pivot_products[k] = 1.0;
        full_model_mse();
        starting_model();
        if (s->has_intercept) s->in_model[0] = 1;
        // When the start holds more than the included columns, one cycle is let through: the first
        // raises the count from -1 to 0 and the loop goes on, the second makes it 1 and stops it.
        // Otherwise the first cycle stops the loop.
        cycle_count = c0 != 0 && c0 != include ? -1 : 0;
        if (s->ndep >= 2 && !save_start()) {
            free_start();
            return 1;
        }

        void* method_level = nullptr;
        if (printing) {
            begin_model_output_mode(1);
            pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                                     cell_string(pxo_key::name, make_string("SelectionMethod", -1)),
                                     cell_string(pxo_key::label, make_message_string(level_labels[run.method - 1])),
                                     cell_integer(pxo_key::key_435, 0)};
            pxo_send(s->output_manager, pxo_op::create_group, cells);
            method_level = cells[0].value.address;
        }
        get_catalog_text(method_texts[run.method - 1], &run.method_text, &run.method_text_length);
        if (run.method_text == nullptr) run.method_text_length = 0;

        int32_t rc = 0;
        for (int32_t j = 0; j < s->ndep && rc == 0; ++j) {
            const int32_t column = h - s->ndep + j;
            // Set before the loops and the note, which find the dependent's error sum of squares
            // through it.
            s->current_dependent = column;
            void* dependent_level = nullptr;
            if (printing) {
                dependent_level = open_dependent_level(column);
                print_nobs_table();
                pxo_attribute blank[] = {cell_string(pxo_key::text, make_string(" ", 1))};
                pxo_send(s->output_manager, pxo_op::add_text, blank);
            }
            // The first dependent uses the matrix that starting_model left in place; later ones
            // get it back from the saved copy, because the previous selection and refit changed
            // it.
            if (j > 0) restore_start();
            if (s->selection.selection_details == 2) send_ds(s, true);
            // A step number of zero or less marks the starting model. It is reported directly and
            // not through report, so the first real step is still number 1.
            if (printing && start > 0)
                report_selection_step(-start, 0, 0, run.method_text, run.method_text_length);
            if (run.method <= 3 && printing && xcpoint(s->step_history_file, 0) != 0) {
                print_catalog_message(msg::fit_statistics_file_not_positioned);
                if (dependent_level != nullptr) pxo_close(dependent_level);
                rc = 1;
                break;
            }
            // These start afresh for each dependent, since the closing note and the summary read
            // them as facts about this dependent alone.
            run.reentry_seen = false;
            run.step_number = 1;
            double last_sse = -1;
            bool maxr_refused = false;
            const bool ran_to_limit = groups ? group_loop(last_sse, maxr_refused) : column_loop(last_sse, maxr_refused);
            if (maxr_refused || (groups && run.method >= 4)) {
                // MAXR and MINR take no { } groups: no model is saved, and
                // the step says so and ends with an error.
                if (!maxr_refused) send_ds(s, false);
                // Reached from the refusal inside group_loop and also when that loop made no pass.
                // The open levels are closed here because the break skips the normal closing
                // further down.
                print_catalog_message(msg::maxr_minr_groups_refused);
                step_error_went_on();
                if (s->selection.step_output_level != nullptr) {
                    pxo_close(s->selection.step_output_level);
                    s->selection.step_output_level = nullptr;
                }
                if (dependent_level != nullptr) pxo_close(dependent_level);
                rc = 1;
                break;
            }
            // A loop that had no pass to make also returns true, so start < stop is required
            // before the limit can be blamed.
            bool limit_reached = ran_to_limit && start < stop;
            // A stop equal to t means that FORWARD ran out of effects. With include 1, t 6 and
            // max_steps 5, stop is 6, and the note must not blame the step limit. The BACKWARD
            // test below works the same way with its own natural end.
            if (run.method == 1 && stop == t) limit_reached = false;
            if (run.method == 2 && stop == 2 * t - include) limit_reached = false;
            if (run.method >= 4) limit_reached = false;
            if (printing) closing_note(limit_reached, last_sse);

            // The selected model of this dependent.
            const int32_t first_free = groups ? s->selection.group_end_column[include] + 1 : include + 1;
            // Marks of unswept columns are cleared except for the included ones, which keep theirs
            // even when the tolerance refused them. With groups, if the included ones end at
            // column 2, clearing starts at column 3.
            for (int32_t c = first_free; c <= s->nregressors; ++c)
                if (s->swept_flags[c] == '0') s->in_model[c] = 0;
            // Both result arrays hold one row of h entries per dependent, and row j starts at j *
            // h.
            std::memcpy(s->saved_swept_flags + static_cast<int64_t>(j) * h, s->swept_flags, static_cast<size_t>(h));
            std::memcpy(s->model_include + static_cast<int64_t>(j) * h, s->in_model, 4 * static_cast<size_t>(h));
            refit_model_sweep(1, 0);
            send_ds(s, false);
            pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 5)};
            pxo_send(s->output_manager, pxo_op::set_context, reset);
            if (s->selection.step_output_level != nullptr) {
                pxo_close(s->selection.step_output_level);
                s->selection.step_output_level = nullptr;
            }
            // step_number is one past the last reported step, so a value above 1 means there is at
            // least one step to summarise.
            if (run.method <= 3 && printing && run.step_number > 1 && print_selection_summary(run, j) != 0) {
                if (dependent_level != nullptr) pxo_close(dependent_level);
                rc = 1;
                break;
            }
            if (run.method <= 3 && printing && s->plots.plots_flags[139] &&
                report_selection_criteria(j, run.step_number) != 0) {
                if (dependent_level != nullptr) pxo_close(dependent_level);
                rc = 1;
                break;
            }
            if (dependent_level != nullptr) pxo_close(dependent_level);
        }

        pxo_attribute reset[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_reset, 2)};
        int32_t status = pxo_send(s->output_manager, pxo_op::set_context, reset);
        // With a method level open, the status returned is that of closing it, in place of the one
        // from the title reset.
        if (method_level != nullptr) status = pxo_close(method_level);
        free_start();
        if (run.label_buffer != nullptr) pool_free(pool, run.label_buffer);
        // A failure inside the dependent loop takes precedence; otherwise a negative output status
        // is passed on and any other counts as success.
        if (rc != 0) return rc;
        return status < 0 ? status : 0;
    }
};

}  // namespace

// Scaling by the column's own diagonal makes the test independent of its units. With a diagonal of
// 200 and a singular value of 1e-7, the pivot is held against 2e-5.
double entry_tolerance(const procedure_state* s, int32_t c) { return s->original_diagonal[c] * s->singular; }

bool sweep_selection_column(procedure_state* s, int32_t c, double tolerance) {
    const int32_t h = s->nvars + 1;
    const char before = s->swept_flags[c];
    model_changed(s);  // a step of the selection
    working_sweep(s, s->swept, c, h, s->swept_flags, tolerance);
    // An unchanged flag means the tolerance refused the pivot, so the pivot product and the count
    // must stay as they are.
    if (s->swept_flags[c] == before) return false;
    s->pivot_products[c] *= s->swept[packed_index(c, c)];
    s->nswept += s->swept_flags[c] == '1' ? 1 : -1;
    if (s->swept_flags[c] == '0') {
        // A removal that leaves no regressor in the model leaves the
        // intercept's matrix: taken afresh, not as the rounding of the
        // sweeps in and out (a model sum of squares of 1e-13 beside none).
        bool any = false;
        for (int32_t k = 1; k <= s->nregressors && !any; ++k) any = s->swept_flags[k] == '1';
        // This also resets nswept and the flags, replacing the count just made. in_model is left
        // alone, so marked columns can still be swept back in by the caller.
        if (!any) reset_to_intercept(s);
    }
    return true;
}

int32_t run_stepwise_selection() {
    procedure_state* s = current_state();
    if (s == nullptr || s->in_model == nullptr) return 0;
    // The values are given by position and must follow the order in which selection_driver
    // declares its fields. run_all then sets the working values.
    selection_driver driver{s, {}, 0, 0, 0, 0, 0, 0, false, false, 0, 0, {}};
    return driver.run_all();
}

}  // namespace lfx
