// The statement dispatcher: walks a BY group's (or a later RUN group's)
// statements in order, hands each to its handler, gathers the RESTRICT
// statements that follow a model, refits after REWEIGHT, ADD and DELETE,
// and produces a fitted model's report once no later statement changes it.
#include <cmath>
#include <cstring>
#include <vector>

#include "contract/step_codes.h"
#include "crossproducts/crossproducts.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "statements/model.h"
#include "frame/procedure_state.h"
#include "matrix/packed.h"
#include "frame/subsystems.h"
#include "statements/grammars.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// The statement's whole name (PERFORMANCE) from the node's keyword, which
// keeps its first eight characters: the grammar's name that begins with
// them, else the keyword itself.
int64_t whole_statement_name(const char* keyword8, char* out, size_t capacity) {
    int64_t length = 8;
    while (length > 0 && keyword8[length - 1] == ' ') --length;
    std::memcpy(out, keyword8, static_cast<size_t>(length));
    if (length < 8) return length;
    const grammar_tables& g = lfx_grammar_tables;
    for (int i = 0; i < g.statement_count; ++i) {
        for (const char* name = g.statements[i].keywords; *name != '\0';) {
            size_t n = 0;
            while (name[n] != '\0' && name[n] != '/' && name[n] != '$') ++n;
            if (n > 8 && n <= capacity && std::memcmp(name, keyword8, 8) == 0) {
                std::memcpy(out, name, n);
                return static_cast<int64_t>(n);
            }
            name += n;
            while (*name == '/' || *name == '$') ++name;
        }
    }
    return length;
}

dispatcher_function dispatcher_override = nullptr;

// Results of the walk's own steps beside the statement result codes.
constexpr int32_t statement_refused = -1;   // REWEIGHT or PAINT refused before it ran
constexpr int32_t walk_ends = -1;           // the walk ends; the result is done
constexpr int32_t walk_ends_skipping = -2;  // the walk ends; the result is skip

// Raises an in-database note counter unless its note was printed already.
void raise_indb_note(procedure_state* s, int counter) {
    if (s->indb.indb_note_counts[counter] != -1) s->indb.indb_note_counts[counter] = 1;
}

bool is(const statement_node* node, const char* word) {
    char padded[8];
    std::memset(padded, ' ', 8);
    std::memcpy(padded, word, std::strlen(word));
    return std::memcmp(node->keyword, padded, 8) == 0;
}

bool passed_over_keyword(const statement_node* node) {
    return is(node, "ID") || is(node, "VAR") || is(node, "FREQ") || is(node, "WEIGHT") || is(node, "PERFORMA") ||
           is(node, "GRAPHICS") || is(node, "CODE") || is(node, "STORE") || is(node, "BY");
}

int32_t first_dependent_column(const procedure_state* s) { return s->nvars + 1 - s->ndep; }

void plot_range_after_refit(procedure_state* s) {
    if (s->ndep == 1 && s->plots.plot_range_state == 1) s->plots.plot_range_state = 2;
}

// Rebuilds the crossproducts after a REWEIGHT and refits a common model.
int32_t rebuild_after_reweight(procedure_state* s) {
    int32_t rc = statement_result::done;
    if (s->common_model == 1) {
        s->current_dependent = first_dependent_column(s);
        rc = refit_after_reweight();
        if (rc == statement_result::done) rc = refit_model_sweep(1, 0);
    }
    s->crossproducts_current = 1;
    model_changed(s);
    // The new weights change which observations count, and so the ranges
    // of the variables as well as of the statistics.
    s->plots.plot_range_state = 0;
    return rc;
}

struct walk {
    procedure_state* s;
    bool print_allowed;
    bool later_run_group;
    bool report_pending = false;
    int32_t pending_rows = -1;
    bool proc_ridge;
    // A refit (ADD, DELETE, REWEIGHT, RESTRICT) not yet reported: its report
    // comes before the next statement that reports or uses the model, or at
    // the end of the walk, so that a refit in a later RUN group is shown
    // like a new model.
    bool refit_unreported = false;
    // A REWEIGHT whose refit is still to be done: the note that the model was
    // refitted comes once the rebuild has succeeded (a rebuild refused, as
    // when the reweighted sums overflow, refitted nothing).
    bool reweight_note_owed = false;

    int32_t rebuild() {
        const int32_t rc = rebuild_after_reweight(s);
        if (reweight_note_owed && rc == statement_result::done) note_model_refit(msg::model_refit_after_reweight);
        reweight_note_owed = false;
        return rc;
    }

    // The end of the walk: the crossproducts rebuilt after a REWEIGHT, then
    // the report still owed for the model or its refit (not over a rebuild
    // that failed).
    int32_t finish() {
        int32_t rc = statement_result::done;
        if (s->crossproducts_current == 0) rc = rebuild();
        if (rc == statement_result::done && (report_pending || refit_unreported)) rc = report_model_results(0);
        return rc;
    }

    // RESTRICT statements from `node` up to the next MODEL statement.
    int32_t gather_restrictions(statement_node* node) {
        if (s->by_count == 0 || s->first_by_group)
            if (!is(node, "PLOT")) s->restrict_intercept = 0;
        pending_rows = 0;
        const statement_node* model = s->model_statement;
        const bool ridge =
            proc_ridge || (model != nullptr && model->cell_count > model_cell::pcomit &&
                           (model->cells[model_cell::ridge].flag != 0 || model->cells[model_cell::pcomit].flag != 0));
        int32_t rc = 0;
        std::vector<restrict_source> sources;
        bool ignored = false;
        for (statement_node* n = node; n != nullptr && !is(n, "MODEL"); n = n->next) {
            if (!is(n, "RESTRICT")) continue;
            if (s->selection_method > 0) {
                // A selected model takes no restrictions, in a later RUN
                // group as in its own (where the MODEL statement says so).
                if (!ignored) print_catalog_message(msg::restrictions_ignored_by_selection);
                ignored = true;
                rc = statement_result::reported;
            } else if (s->common_model != 1) {
                print_catalog_message(msg::restrict_needs_common_model);
                rc = statement_result::skip;
            } else if (ridge) {
                print_catalog_message(msg::restrictions_with_ridge);
                rc = statement_result::reported;
            } else {
                int32_t rows = 0;
                rc = process_restrict_statement(&rows, n);
                if (rc == statement_result::done && rows > 0) {
                    pending_rows += rows;
                    sources.push_back({n->line, rows});
                }
            }
        }
        if (pending_rows > 0) {
            rc = process_restrict_statement(&pending_rows, node);
            if (rc == statement_result::done) {
                s->current_dependent = first_dependent_column(s);
                rc = refit_model_sweep(2, 0);
                plot_range_after_refit(s);
                if (rc == statement_result::done) {
                    warn_contradicted_restrictions(sources);
                    refit_unreported = true;
                }
            }
        }
        return rc;
    }

    // A restriction row the refit could not sweep depends on the rows
    // before it; it is dropped silently when it asks for what they already
    // impose.  When its right side disagrees (x1 = 1, x1 = 2) the
    // restrictions cannot all hold and the estimates meet only the kept
    // rows: say which statement and row.  After the sweep the row's
    // dependent element is that disagreement (0 for a redundant row).
    struct restrict_source {
        int32_t line;
        int32_t rows;
    };
    void warn_contradicted_restrictions(const std::vector<restrict_source>& sources) {
        const int32_t n = s->nvars + 1;
        const int32_t g = n - s->ndep;
        const int32_t rows = s->restrict_rows > 0 ? s->restrict_rows : 0;
        size_t statement = 0;
        int32_t first_row = 0;  // the statement's first row among all rows
        for (int32_t r = 0; r < rows; ++r) {
            while (statement < sources.size() && r >= first_row + sources[statement].rows)
                first_row += sources[statement++].rows;
            if (statement >= sources.size()) break;
            const int32_t i = n + r;
            if (s->swept_flags[i] != '0') continue;
            bool contradicted = false;
            for (int32_t m = 0; m < s->ndep && !contradicted; ++m) {
                double scale = 1;
                for (int32_t j = n; j < n + rows; ++j) scale += std::fabs(s->sscp_copy[packed_index(j, g + m)]);
                const double gap = s->swept[packed_index(i, g + m)];
                contradicted = !(std::fabs(gap) <= 1e-7 * scale);
            }
            if (!contradicted) continue;
            // A row without a parameter (2 = 3) fails on its own, whatever
            // comes before it; so does one whose squares overflow (1e308 x1
            // = 1e308), which the sweep cannot take.
            bool alone = true;
            double squares = 0;
            for (int32_t j = 0; j < g; ++j) {
                const double c = s->sscp_copy[packed_index(i, j)];
                alone = alone && c == 0;
                squares += c * c;
            }
            for (int32_t m = 0; m < s->ndep; ++m) {
                const double c = s->sscp_copy[packed_index(i, g + m)];
                squares += c * c;
            }
            print_catalog_message(!std::isfinite(squares) ? msg::restriction_overflows
                                  : alone                 ? msg::restriction_impossible
                                                          : msg::restriction_contradicted,
                                  sources[statement].line, r - first_row + 1);
        }
    }

    int32_t reweight_or_paint(bool reweight) {
        if (reweight && s->ndep != 1) {
            print_catalog_message(msg::reweight_needs_one_dependent);
            return statement_refused;
        }
        if (!reweight && s->ndep != 1) {
            print_catalog_message(msg::paint_needs_one_dependent);
            return statement_refused;
        }
        if (!reweight && s->graphics != nullptr) {
            print_catalog_message(msg::paint_with_device_graphics);
            return statement_refused;
        }
        if (s->crossproducts_only) {
            // A TYPE= matrix input has no observations to select, weight or
            // mark: nothing is changed and nothing refitted.
            static constexpr char reweight_word[] = "REWEIGHT", paint_word[] = "PAINT";
            if (reweight)
                print_catalog_message(msg::edit_needs_observations, int64_t{sizeof reweight_word - 1}, reweight_word);
            else
                print_catalog_message(msg::edit_needs_observations, int64_t{sizeof paint_word - 1}, paint_word);
            return statement_refused;
        }
        const int32_t kind = reweight ? 1 : 2;
        s->print_anova = 1;
        // A condition is judged on the statistics of the fit in force: an
        // earlier REWEIGHT (or UNDO) of this RUN group is refitted first,
        // and the statistics take each observation's weight from the
        // REWEIGHT statement of that fit, not from the one just compiled.
        int32_t rc = statement_result::done;
        if (s->crossproducts_current == 0) rc = rebuild();
        void* const fitted = s->plots.reweight_list;
        if (rc == statement_result::done) rc = compile_reweight_paint(kind);
        if (rc == statement_result::done && !s->obsstats.statistics_current(s->model_revision)) {
            void* const compiled = s->plots.reweight_list;
            s->plots.reweight_list = fitted;
            rc = compute_observation_statistics(1, nullptr);
            s->plots.reweight_list = compiled;
        }
        mark_unsupported_in_database_options(s);
        for (int32_t c = first_dependent_column(s); rc == statement_result::done && c <= s->nvars; ++c) {
            s->current_dependent = c;
            rc = apply_reweight_paint(kind, c);
        }
        if (reweight) {
            if (rc == statement_result::done) {
                s->crossproducts_current = 0;
                refit_unreported = true;
                // The refit of the model an all-subsets search recorded is
                // a fit of its own, with its own OUTEST= row (as after ADD
                // or DELETE).
                if (s->selection_method == 6) s->selection.subset_model_edited = 1;
                reweight_note_owed = true;
            }
        }
        return rc;
    }

    int32_t add_or_delete(bool add) {
        const int32_t first = first_dependent_column(s);
        clear_selection_values(s);
        int32_t rc = statement_result::done;
        for (int32_t c = first; c <= s->nvars; ++c) {
            s->current_dependent = c;
            rc = refit_model_sweep(0, add ? 1 : 2);
            if (rc != statement_result::done || s->common_model == 1) break;
        }
        // A refused list refits nothing, and says nothing of a refit.
        const bool refitted = rc == statement_result::done;
        if (refitted) {
            refit_unreported = true;
            // The selection's step reports showed its models; the model the
            // list leaves is a fit of its own, reported with its analysis of
            // variance and fit statistics as a REWEIGHT refit is.
            if (s->selection_method > 0) s->print_anova = 1;
            if (s->selection_method == 6) s->selection.subset_model_edited = 1;
        }
        if (add) {
            if (refitted) note_model_refit(msg::model_refit_after_add);
        } else {
            if (refitted) note_model_refit(msg::model_refit_after_delete);
            check_shared_model_pattern();
        }
        plot_range_after_refit(s);
        return rc;
    }

    int32_t stepwise_methods() {
        // The selection method (1 to 5) of each method bit, in the order run.
        static constexpr int method_bits[] = {stepwise_model_bit::forward, stepwise_model_bit::backward,
                                              stepwise_model_bit::stepwise, stepwise_model_bit::maxr,
                                              stepwise_model_bit::minr};
        const statement_node* model = s->current_statement;
        s->selection_method = 0;
        const double sle = s->selection.slentry, sls = s->selection.slstay;
        int32_t rc = 0;
        bool any = false;
        for (int32_t g = 1; g <= 5 && rc == 0; ++g) {
            if (!option_bit(model, method_bits[g - 1])) continue;
            any = true;
            s->selection_method = g;
            s->selection.slentry = sle;
            s->selection.slstay = sls;
            if (g == 1 && sle == -99.0) s->selection.slentry = 0.5;
            if (g == 2 && sls == -99.0) s->selection.slstay = 0.1;
            if (g == 3) {
                if (sle == -99.0) s->selection.slentry = 0.15;
                if (sls == -99.0) s->selection.slstay = 0.15;
            }
            rc = run_variable_selection();
        }
        if (!any) {
            s->selection_method = 3;
            if (sle == -99.0) s->selection.slentry = 0.15;
            if (sls == -99.0) s->selection.slstay = 0.15;
            rc = run_variable_selection();
        }
        return rc;
    }

    // Removes the RESTRICT statements after `model` up to the next MODEL.
    int32_t drop_restrictions(statement_node* model) {
        int32_t removed = 0;
        statement_node* previous = model;
        statement_context* ctx = current_statement_context();
        for (statement_node* n = model->next; n != nullptr && !is(n, "MODEL"); n = previous->next) {
            if (is(n, "RESTRICT")) {
                previous->next = n->next;
                if (ctx != nullptr && ctx->tail_statement == n) ctx->tail_statement = previous;
                ++removed;
            } else {
                previous = n;
            }
        }
        return removed;
    }

    // MODEL; the result and the next node to handle through `next`.
    int32_t model(statement_node* node, statement_node*& next) {
        int32_t rc = process_model_statement();
        if (rc == statement_result::done) rc = prepare_model_crossproducts();
        mark_unsupported_in_database_options(s);
        if (rc != statement_result::done) return rc;
        if (s->is_stepwise_proc) {
            rc = stepwise_methods();
            pending_rows = -1;
            return rc;
        }
        if (s->crossproducts_current == 0) {
            if (s->common_model == 1) {
                s->current_dependent = first_dependent_column(s);
                refit_after_reweight();
            }
            s->crossproducts_current = 1;
            model_changed(s);
        }
        rc = s->selection_method == 6 ? run_all_subsets_selection() : run_variable_selection();
        if (rc == statement_result::skip) {
            statement_node* n = node->next;
            for (; n != nullptr && !is(n, "MODEL"); n = n->next)
                if (is(n, "OUTPUT")) {
                    s->current_statement = n;
                    process_output_statement(1);
                }
            next = n;
            pending_rows = -1;
            return statement_result::reported;
        }
        if (s->selection_method > 0) {
            if (s->restrict_rows < 0) {
                print_catalog_message(msg::restrictions_ignored_by_selection);
                s->restrict_rows = 0;
                drop_restrictions(node);
                rc = statement_result::reported;
            } else if (drop_restrictions(node) > 0) {
                print_catalog_message(msg::restrictions_ignored_by_selection);
                s->restrict_rows = 0;
                rc = statement_result::reported;
            }
        }
        check_shared_model_pattern();
        if ((s->selection_method == 0 || s->selection_method == 6) && s->common_model == 1) {
            s->current_dependent = first_dependent_column(s);
            refit_model_sweep(1, 0);
        }
        {
            // A group from which nothing was read has nothing to warn about.
            if (s->sum_freqs_used > 0)
                report_pending = true;
            else if (s->nobs_read_total > 0)
                report_no_usable_observations(s);
        }
        pending_rows = -1;
        return rc;
    }

    // One statement; `next` is the node handled after it.
    int32_t handle(statement_node* node, statement_node*& next) {
        if (s->indb.in_database) {
            const char* const passed[] = {"OUTPUT", "PLOT", "REWEIGHT", "PAINT", "ID"};
            for (int k = 0; k < 5; ++k)
                if (is(node, passed[k])) {
                    raise_indb_note(s, k);
                    return statement_result::done;
                }
        }
        if (passed_over_keyword(node)) {
            if (is(node, "CODE") && !later_run_group && s->first_by_group) {
                // The statement is read but its scoring code is not written:
                // the log says so rather than pass it over in silence.
                print_catalog_message(msg::code_statement_not_done, static_cast<int32_t>(node->line));
                step_left_something_out();
            } else if (later_run_group) {
                char keyword[40];
                const int64_t length = whole_statement_name(node->keyword, keyword, sizeof keyword);
                print_catalog_message(msg::statement_ignored_after_run, length, keyword);
            }
            return statement_result::done;
        }
        const bool model_statement = is(node, "MODEL");
        if (!model_statement && s->model_statement_count <= 1) {
            print_catalog_message(msg::model_statement_needed);
            return walk_ends_skipping;
        }
        int32_t rc = statement_result::done;
        if (!model_statement && pending_rows == -1) rc = gather_restrictions(node);
        if (is(node, "RESTRICT")) return rc;
        const bool reweight = is(node, "REWEIGHT");
        if (reweight || is(node, "PAINT")) {
            const int32_t r = reweight_or_paint(reweight);
            if (r != statement_refused) return r;
            // A refused statement produces the pending report.
        }
        if (s->crossproducts_current == 0) {
            rc = rebuild();
            if (rc != statement_result::done) return rc;
            if (is(node, "REFIT")) {
                clear_selection_values(s);
                return statement_result::done;
            }
        } else if (is(node, "REFIT")) {
            // Nothing to refit; a refit still unreported (ADD, DELETE)
            // stays owed to the end of the walk.
            print_catalog_message(msg::model_already_fitted);
            return statement_result::done;
        }
        if (is(node, "ADD")) return add_or_delete(true);
        if (is(node, "DELETE")) return add_or_delete(false);
        // The report still owed (the model's, or that of a refit in a
        // later RUN group) comes before the statement: PRINT, TEST,
        // OUTPUT, PLOT and the next MODEL follow it.
        bool reported_here = false;
        if (report_pending || refit_unreported) {
            rc = report_model_results(0);
            mark_unsupported_in_database_options(s);
            report_pending = false;
            refit_unreported = false;
            reported_here = true;
            if (rc != statement_result::done && rc != statement_result::reported) return rc;
        }
        if (model_statement) return model(node, next);
        if (is(node, "PRINT")) {
            // A PRINT statement without options that has just produced the
            // model's pending report does not print it a second time (a
            // selection's pending report shows no fit tables, nor does one
            // under NOPRINT).
            const bool options = any_print_option(node);
            const bool fit_shown = reported_here && s->print_anova && s->print_enabled == 1;
            rc = process_print_statement();
            mark_unsupported_in_database_options(s);
            if (rc == statement_result::done && s->sum_freqs_used > 0 && (options || !fit_shown))
                rc = report_model_results(1);
            return rc;
        }
        if (is(node, "OUTPUT")) {
            if (s->ndep > 1 && s->selection_method == 0) {
                rc = process_output_statement(1);
                // A statement refused for its 95% keywords: the walk goes on.
                if (rc == -1) return statement_result::done;
                rc = compute_observation_statistics(2, nullptr);
                mark_unsupported_in_database_options(s);
                if (rc == statement_result::reported) print_catalog_message(msg::output_statistics_failed);
            } else {
                if (!s->obsstats.statistics_current(s->model_revision)) {
                    rc = compute_observation_statistics(1, nullptr);
                    if (rc == statement_result::reported) print_catalog_message(msg::output_statistics_failed);
                }
                if (rc == statement_result::done) process_output_statement(0);
            }
            return rc;
        }
        if (!print_allowed && s->graphics == nullptr) return statement_result::done;
        if (is(node, "PLOT")) {
            rc = expand_plot_requests();
            if (rc == 0 && !s->obsstats.statistics_current(s->model_revision)) {
                rc = compute_observation_statistics(1, nullptr);
                if (rc == statement_result::reported) print_catalog_message(msg::plot_statistics_failed);
            }
            if (rc == statement_result::done)
                rc = s->graphics != nullptr ? draw_plot_statement() : print_plot_statement();
            return rc;
        }
        if (!print_allowed) return statement_result::done;
        if (is(node, "TEST")) {
            if (s->common_model == 1) return process_test_statement();
            print_catalog_message(msg::test_needs_common_model);
            return rc;
        }
        if (is(node, "MTEST")) {
            if (s->common_model == 1) {
                double a = 0, b = 0, c = 0;
                int32_t scratch = 0;
                return process_mtest_statement(&a, &b, &c, &scratch);
            }
            print_catalog_message(msg::mtest_needs_common_model);
            return rc;
        }
        return rc;
    }
};

}  // namespace

void set_dispatcher_for_testing(dispatcher_function f) { dispatcher_override = f; }

void mark_unsupported_in_database_options(procedure_state* s) {
    if (!s->indb.in_database) return;
    model_option_bytes& o = s->model_options;
    const struct {
        uint8_t on;
        int counter;
    } options[] = {{o.p, 6},
                   {o.dw, 7},
                   {o.r, 8},
                   {o.clm, 9},
                   {o.cli, 10},
                   {o.influence, 11},
                   {o.partial, 12},
                   {o.acov, 13},
                   {o.spec, 14},
                   {o.partialdata, 19},
                   {o.white, 17},
                   {s->obsstats.dwprob, 16},
                   {s->print_modeldata, 21}};
    for (const auto& x : options)
        if (x.on) raise_indb_note(s, x.counter);
    if (s->obsstats.hcc_method != 0) {
        raise_indb_note(s, 18);
        o.white = 0;
    }
}

int32_t check_shared_model_pattern() {
    procedure_state* s = current_state();
    if (s->ndep <= 1 || s->common_model == 1) return 0;
    if (s->model_include == nullptr || s->saved_swept_flags == nullptr) return 0;
    const int32_t columns = s->nvars + 1;
    // Compare the swept state of each column ('1' swept, anything else not),
    // so that flag strings initialised differently still agree.
    for (int32_t d = 1; d < s->ndep; ++d) {
        const int32_t* a = s->model_include;
        const int32_t* b = s->model_include + static_cast<int64_t>(d) * columns;
        const char* fa = s->saved_swept_flags;
        const char* fb = s->saved_swept_flags + static_cast<int64_t>(d) * columns;
        for (int32_t c = 0; c < columns; ++c) {
            if ((a[c] > 0) != (b[c] > 0)) return 0;
            if ((fa[c] == '1') != (fb[c] == '1')) return 0;
        }
    }
    s->common_model = 1;
    if (s->in_model != nullptr) std::memcpy(s->in_model, s->model_include, 4 * static_cast<size_t>(columns));
    if (s->swept_flags != nullptr) std::memcpy(s->swept_flags, s->saved_swept_flags, static_cast<size_t>(columns));
    return 0;
}

int32_t run_statements(statement_node* first) {
    if (dispatcher_override != nullptr) return dispatcher_override(first);
    procedure_state* s = current_state();
    const statement_node* proc = s->proc_statement;
    walk w{s, !(proc != nullptr && option_bit(proc, proc_bit::noprint)), false, false, -1, false};
    w.later_run_group = proc != nullptr && first != proc->next;
    if (w.later_run_group && proc != nullptr && proc->cell_count > proc_cell::by &&
        proc->cells[proc_cell::by].flag == list_marker && proc->cells[proc_cell::by].count > 0) {
        print_catalog_message(msg::no_statements_after_by_groups);
        return 1;
    }
    if (first == nullptr) return 0;
    w.proc_ridge = s->is_lfx_proc && proc != nullptr && proc->cell_count > proc_cell::pcomit &&
                   (proc->cells[proc_cell::ridge].flag != 0 || proc->cells[proc_cell::pcomit].flag != 0);
    mark_unsupported_in_database_options(s);

    int32_t rc = statement_result::done;
    statement_node follow_list{};
    for (statement_node* node = first; node != nullptr;) {
        s->current_statement = node;
        // The handler may take statements out of the list after this one,
        // or skip over some: it says where the walk goes on.
        statement_node* next = &follow_list;
        rc = w.handle(node, next);
        // The host may have been interrupted: the step ends here, between
        // statements, as incomplete (the host keeps its output data sets
        // from being stored).
        stop_step_if_interrupted();
        if (next == &follow_list) next = node->next;
        if (rc == walk_ends_skipping) return statement_result::skip;
        if (rc == walk_ends) {
            rc = statement_result::done;
            break;
        }
        node = next;
        if (rc == statement_result::skip) {
            if (s->selection_method == 0 || s->ndep <= 1) {
                // A refused statement (an ADD or DELETE list, a RESTRICT)
                // skips the rest of the group, but the model fitted before
                // it, which the refusal left as it was, is still reported.
                const int32_t end = w.finish();
                if (end == statement_result::error || end == statement_result::stop) return end;
                return statement_result::skip;
            }
            rc = statement_result::reported;
        }
        if (rc == statement_result::reported) rc = statement_result::done;
        if (rc != statement_result::done) return rc;
    }
    if (rc == statement_result::error || rc == statement_result::stop) return rc;
    return w.finish();
}

}  // namespace lfx
