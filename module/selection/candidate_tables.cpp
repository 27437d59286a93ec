// The DETAILS tables of FORWARD, BACKWARD and STEPWISE (what removing or
// entering each column or { } effect would do, before every step) and the
// selection summary (one row per step, read back from the step-history
// file).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contract/missing.h"
#include "crossproducts/model_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "frame/pools.h"
#include "matrix/packed.h"
#include "matrix/range_safe.h"
#include "selection/stepwise.h"
#include "selection/stepwise_output.h"

namespace lfx {

namespace {

using namespace stepwise_output;

// Figures of the current model that the four table writers share, taken once by context_of so that
// their rows rest on the same numbers. The swept matrix is indexed by d for the dependent. p
// counts swept columns and includes the intercept when there is one, so n - p is the error degrees
// of freedom.
struct candidate_context {
    procedure_state* s;
    int32_t d;
    double n, p, sst, sse, r2;
    // Stays true through the brace initializer in context_of, which supplies the seven members
    // before it, until the check against the sums decides.
    bool sse_known = true;
};

// Expects the swept matrix to stand at the current model. The zeros given for sst, sse and r2 are
// placeholders that the following lines replace in order, since r2 needs both of the others.
candidate_context context_of(procedure_state* s) {
    candidate_context c{s, s->current_dependent, s->sum_freqs_used, static_cast<double>(s->nswept), 0, 0, 0};
    c.sst = s->total_ss[c.d];
    // Rounding in the sweeps can leave the dependent's diagonal slightly negative; the clamp keeps
    // R-square from rising above 1.
    c.sse = std::max(0.0, s->swept[packed_index(c.d, c.d)]);
    // An error sum of squares within rounding of zero is an exact fit, as
    // the step report judges it: no F of a removal is then finite.
    if (c.sse < zero_ss_relative * s->original_diagonal[c.d]) c.sse = 0;
    // With sst = 100 and sse = 34 this gives 0.66. A dependent with no variation has no R-square,
    // and the missing value spreads to the model R-squares derived from it.
    c.r2 = c.sst > 0 ? 1 - c.sse / c.sst : missing_dot();
    // From sums alone an error sum of squares below their precision is
    // unknown, and so is every test and R-square that rests on it.
    c.sse_known = !unknown_from_sums(s, c.d, s->swept[packed_index(c.d, c.d)]);
    // Only r2 is blanked. sse keeps its number because the removal tables still add a removal's
    // sum of squares to it.
    if (!c.sse_known) c.r2 = missing_dot();
    return c;
}

// Binds the template with its "dyn_head" text; the bound handle.
void* bind_template(procedure_state* s, void* table, const char* name, void* heading) {
    // The column list has to be complete before the template is applied to the table.
    end_columns(table);
    // The first attribute is the slot in which the call hands back the new handle, so it must stay
    // at index 0, where the return statement reads it.
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, table),
                             cell_string(pxo_key::template_name, make_string(name, -1)),
                             cell_string(pxo_key::dynamic_name, make_string("dyn_head", -1)),
                             cell_string(pxo_key::value, heading)};
    pxo_send(s->output_manager, pxo_op::apply_template, apply);
    return apply[0].value.address;
}

// Columns are bound to the addresses of the locals below and to the caller's name buffer. The loop
// fills those variables and add_row takes their present contents, so they must stay alive until
// end_and_release.
void column_removal_table(const candidate_context& c, char* name) {
    procedure_state* s = c.s;
    const double* S = s->swept;
    void* table = create_table(s, "RemovalStatistics", msg::removal_statistics_label);
    int32_t num_df = 1;
    // Removal is tested against the error of the model that still holds the column. With n = 20
    // and p = 3 (an intercept and two regressors) that is 17 degrees of freedom, the same for
    // every row.
    double den_df = c.n - c.p, partial = 0, model = 0, f = 0, prob = 0;
    text_column(table, "Variable", s->name_width, name);
    integer_column(table, "NumDF", &num_df);
    number_column(table, "DenDF", &den_df);
    number_column(table, "PartialRSquare", &partial);
    number_column(table, "ModelRSquare", &model);
    number_column(table, "FValue", &f);
    number_column(table, "ProbF", &prob);
    void* bound = bind_template(s, table, "Vesk.LFX.RemovalStatistics",
                                make_message_string_args(msg::removal_statistics_df_heading,
                                                         static_cast<int32_t>(c.n - c.p)));
    // The loop starts at column 1, so columns that choose_variable_to_remove passes over because
    // of include_count get a row here too.
    for (int32_t j = 1; j <= s->nregressors; ++j) {
        if (s->swept_flags[j] != '1') continue;
        // Names are fixed-width fields: name_width bytes are copied and no terminator is added.
        std::memcpy(name, s->column_names[j], static_cast<size_t>(s->name_width));
        const double b = S[packed_index(c.d, j)];
        const double cc = S[packed_index(j, j)];
        // Increase in the error sum of squares if the column left, b*b/cc: with b = 3 and cc = 0.9
        // it is 10. A diagonal that is not positive allows no such ratio.
        double ss = cc > 0 ? square_ratio(b, cc) : missing_dot();
        // The model without the column has an error sum of squares of its
        // own, which ss and its R-square rest on: from sums alone known
        // unless it too is below their precision.
        if (unknown_from_sums(s, c.d, S[packed_index(c.d, c.d)], ss)) ss = missing_dot();
        // With ss = 10 and sst = 100 the partial R-square is 0.1, and a model R-square of 0.66
        // falls to 0.56.
        partial = !is_missing(ss) && c.sst > 0 ? ss / c.sst : missing_dot();
        model = is_missing(partial) || is_missing(c.r2) ? missing_dot() : c.r2 - partial;
        // When the current error is below the precision of the sums, r2 is missing, yet the larger
        // error after the removal may be known. The R-square is then built from that error, sse +
        // ss, instead of by subtraction.
        if (!c.sse_known && !is_missing(partial)) model = 1 - (c.sse + ss) / c.sst;
        // The bound variables still hold the previous row's test, so they are reset before the
        // conditions below decide whether this row has one.
        f = prob = missing_dot();
        if (c.sse_known && !is_missing(partial) && c.sst > 0 && c.n - c.p > 0) {
            // context_of has already turned an error within rounding of zero into exactly 0, so
            // this comparison separates an exact fit from a division that is possible.
            if (c.sse != 0) {
                // For n - p = 17, ss = 10 and sse = 34, F is 17 * 10 / 34 = 5.
                f = (c.n - c.p) * ss / c.sse;
                prob = prob_f_one_df(f, c.n - c.p, nullptr);
            } else if (ss >= s->singular * c.sst) {
                // (a removal that costs more than rounding, in the
                // dependent's own units)
                f = missing_pos_infinity();
                // An infinite F leaves no upper tail. A removal that costs less than the threshold
                // keeps both F and its probability missing.
                prob = 0;
            }
        }
        // A row is written even when the test is missing, so each column in the model appears.
        add_row(table);
    }
    end_and_release(s, table, bound);
}

// Counterpart of column_removal_table for columns outside the model, with the same binding of
// locals to table columns. The test here rests on the error after the entry, not on the current
// one.
void column_entry_table(const candidate_context& c, char* name) {
    procedure_state* s = c.s;
    const double* S = s->swept;
    void* table = create_table(s, "EntryStatistics", msg::entry_statistics_label);
    int32_t num_df = 1;
    // The entering column takes one degree of freedom from the error: n = 20 and p = 3 leave 16.
    double den_df = c.n - 1 - c.p, tolerance = 0, model = 0, f = 0, prob = 0;
    text_column(table, "Variable", s->name_width, name);
    integer_column(table, "NumDF", &num_df);
    number_column(table, "DenDF", &den_df);
    number_column(table, "Tolerance", &tolerance);
    number_column(table, "ModelRSquare", &model);
    number_column(table, "FValue", &f);
    number_column(table, "ProbF", &prob);
    void* bound = bind_template(s, table, "Vesk.LFX.EntryStatistics",
                                make_message_string_args(msg::entry_statistics_df_heading,
                                                         static_cast<int32_t>(c.n - 1 - c.p)));
    // Errors smaller than this count as zero. choose_variable_to_enter applies the same floor to
    // the current error before it looks for a candidate.
    const double floor_d = exact_fit_floor * s->original_diagonal[c.d];
    const dd::value* precise = precise_working_current(s);
    for (int32_t j = 1; j <= s->nregressors; ++j) {
        // Only '0' marks a candidate; a column with a flag other than '0' or '1' appears in
        // neither table.
        if (s->swept_flags[j] != '0') continue;
        std::memcpy(name, s->column_names[j], static_cast<size_t>(s->name_width));
        double r = S[packed_index(j, j)];
        // What the model leaves of a nearly dependent column may be pure rounding of either sign.
        // Setting it to 0 gives tolerance 0 and keeps it from being a divisor below.
        if (std::fabs(r) < exact_fit_floor * s->original_diagonal[j]) r = 0;
        // Share of the column's own total sum of squares that the model's columns do not explain:
        // 12 left of 48 is a tolerance of 0.25. A residue still negative after the floor gives a
        // missing tolerance.
        tolerance = s->total_ss[j] > 0 && r >= 0 ? r / s->total_ss[j] : missing_dot();
        f = prob = missing_dot();
        // A column with nothing of its own left cannot change the fit, so the model keeps its
        // R-square and the test stays missing.
        if (r <= 0) {
            model = c.r2;
        } else {
            const double b = S[packed_index(c.d, j)];
            // Nothing is left to explain after an exact fit.
            const double gain = c.sse > 0 ? square_ratio(b, r) : 0.0;
            // This error is the denominator of F, as in choose_variable_to_enter, so the printed
            // test and the choice of the step use the same calculation.
            double sse = error_after_entry(precise, c.d, j, c.sse, gain);
            if (!c.sse_known || unknown_from_sums(s, c.d, sse)) {
                // Sums alone cannot tell what the entry leaves: no
                // R-square, no test.
                model = missing_dot();
                // The row still carries the name and the tolerance, which do not depend on the
                // dependent's error; F and its probability are missing from the reset above.
                add_row(table);
                continue;
            }
            // The absolute value catches an error that rounding has put just below zero as well as
            // just above it.
            if (std::fabs(sse) < floor_d) sse = 0;
            model = c.sst > 0 ? 1 - sse / c.sst : missing_dot();
            // An entry that leaves no error degrees of freedom has no test.
            const bool testable = c.n - 1 - c.p > 0;
            // A nonzero gain is required because a model that was already exact also shows an
            // error of 0 here, with its gain set to 0. Such a row keeps a missing F instead of an
            // infinite one.
            if (testable && sse == 0 && gain != 0) {
                f = missing_pos_infinity();
                prob = 0;
            } else if (testable && sse > 0) {
                // With 16 degrees of freedom, a gain of 10 and 24 left, F is 160 / 24, about 6.67.
                f = (c.n - 1 - c.p) * gain / sse;
                prob = prob_f_one_df(f, c.n - 1 - c.p, nullptr);
            }
        }
        add_row(table);
    }
    end_and_release(s, table, bound);
}

// Effects count from 1 but the name arrays from 0, hence g - 1. Blanks are laid down first because
// the names have their own lengths: a name of 3 in a width of 8 is followed by 5 blanks, and a
// longer one is cut at width.
void copy_group_name(const procedure_state* s, int32_t g, char* name, int32_t width) {
    std::memset(name, ' ', static_cast<size_t>(width));
    std::memcpy(name, s->selection.group_names[g - 1],
                static_cast<size_t>(std::min(width, s->selection.group_name_lengths[g - 1])));
}

// Works like column_removal_table, but an effect can span several columns, so its sum of squares,
// F and numerator degrees of freedom come from group_test instead of one matrix element.
void group_removal_table(const candidate_context& c, char* name, int32_t width) {
    procedure_state* s = c.s;
    void* table = create_table(s, "RemovalStatistics", msg::removal_statistics_label);
    int32_t num_df = 1;
    double den_df = c.n - c.p, partial = 0, model = 0, f = 0, prob = 0;
    text_column(table, "Group", width, name);
    integer_column(table, "NumDF", &num_df);
    number_column(table, "DenDF", &den_df);
    number_column(table, "PartialRSquare", &partial);
    number_column(table, "ModelRSquare", &model);
    number_column(table, "FValue", &f);
    number_column(table, "ProbF", &prob);
    void* bound = bind_template(s, table, "Vesk.LFX.RemovalStatistics",
                                make_message_string(msg::removal_statistics_heading));
    // The first include_count effects are skipped, as in choose_group_to_remove, so they have no
    // row.
    for (int32_t g = s->selection.include_count + 1; g <= s->selection.effect_count; ++g) {
        if (s->selection.group_in_model[g] != 1) continue;
        copy_group_name(s, g, name, width);
        double ss = 0, log_p = 0;
        int32_t ndf = 0;
        prob = group_test(s, g, &ss, &f, &ndf, &log_p);
        // The numerator degrees of freedom differ from effect to effect and must be stored before
        // add_row; the denominator n - p is the same for all of them.
        num_df = ndf;
        // (group_test leaves ss missing where the model without the effect
        // has an error the sums cannot hold)
        partial = !is_missing(ss) && c.sst > 0 ? ss / c.sst : missing_dot();
        // The floor at 0 absorbs rounding when the effect carries nearly the whole R-square.
        model = is_missing(partial) || is_missing(c.r2) ? missing_dot() : std::max(0.0, c.r2 - partial);
        if (!c.sse_known && !is_missing(partial)) model = 1 - (c.sse + ss) / c.sst;
        add_row(table);
    }
    end_and_release(s, table, bound);
}

// Entry table for effects. DF and NumDF both show the effect's degrees of freedom, and the
// denominator changes with each row, unlike in the column table.
void group_entry_table(const candidate_context& c, char* name, int32_t width) {
    procedure_state* s = c.s;
    void* table = create_table(s, "EntryStatistics", msg::entry_statistics_label);
    int32_t df = 0, num_df = 1;
    double model = 0, den_df = c.n - c.p, f = 0, prob = 0;
    text_column(table, "Group", width, name);
    integer_column(table, "DF", &df);
    number_column(table, "ModelRsquare", &model);
    integer_column(table, "NumDF", &num_df);
    number_column(table, "DenDF", &den_df);
    number_column(table, "FValue", &f);
    number_column(table, "ProbF", &prob);
    void* bound = bind_template(s, table, "Vesk.LFX.EntryStatistics",
                                make_message_string_args(msg::entry_statistics_df_heading_2,
                                                         static_cast<int32_t>(c.n - c.p)));
    for (int32_t g = s->selection.include_count + 1; g <= s->selection.effect_count; ++g) {
        if (s->selection.group_in_model[g] != 0) continue;
        copy_group_name(s, g, name, width);
        double ss = 0, log_p = 0;
        int32_t ndf = 0;
        bool unknown = false;
        // The last argument reports that the error left by the entry is below the precision of the
        // sums. group_test then returns a missing F and probability, and the R-square is left
        // missing as well.
        prob = group_test(s, g, &ss, &f, &ndf, &log_p, &unknown);
        df = ndf;
        num_df = ndf;
        // The entering effect uses up ndf error degrees of freedom: 20 - 3 - 2 = 15 for an effect
        // of two.
        den_df = c.n - c.p - ndf;
        // The gain is added to the current R-square, 0.66 + 10 / 100 = 0.76, and capped at 1
        // against rounding.
        model = unknown || is_missing(ss) || is_missing(c.r2) || !(c.sst > 0) ? missing_dot()
                                                                              : std::min(1.0, c.r2 + ss / c.sst);
        add_row(table);
    }
    end_and_release(s, table, bound);
}

}  // namespace

// Called once the swept matrix stands at the model before the step. It takes the shared figures,
// opens the step's output level if needed and chooses the tables by method and by whether effects
// or single columns are selected.
void print_candidate_tables(stepwise_run& run) {
    procedure_state* s = current_state();
    const candidate_context c = context_of(s);
    const bool groups = s->selection.effect_count > 0;
    // Effects have no usable tests when the dependent's total is no more than rounding. Returning
    // here, before the step level is opened, avoids opening one just for these tables.
    if (groups && !(c.sst > exact_fit_floor * s->original_diagonal[c.d])) return;
    // The level is kept in the procedure state and opened only when none is there.
    if (s->selection.step_output_level == nullptr)
        s->selection.step_output_level =
            open_step_level(s, run.step_number, run.method_text, run.method_text_length);
    // Codes as used below: 1 is FORWARD with entries only, 2 BACKWARD with removals only, 3
    // STEPWISE with both.
    const int32_t method = s->selection_method;
    // The intercept is counted among the swept columns and the effects in the model, so the limits
    // below are shifted by one when it is present.
    const int32_t i = s->has_intercept ? 1 : 0;
    const int32_t width = groups ? std::max(s->name_width, s->selection.group_name_width) : s->name_width;
    memory_pool* pool = context()->step_pool;
    // At least one byte is requested even for a zero width. Without the buffer no table can be
    // bound, so the function returns.
    char* name = static_cast<char*>(pool_alloc_2004(pool, std::max(width, 1)));
    if (name == nullptr) return;
    if (!groups) {
        // Removals are listed only with at least two regressors in the model: with an intercept,
        // nswept = 2 prints nothing and 3 prints the table. The entry table needs at least one
        // column still outside.
        if ((method == 2 || method == 3) && s->nswept > i + 1) column_removal_table(c, name);
        if ((method == 1 || method == 3) && s->nswept < i + s->nregressors) column_entry_table(c, name);
    } else {
        if ((method == 2 || method == 3) && run.groups_in_model > i + 1) group_removal_table(c, name, width);
        if ((method == 1 || method == 3) && run.groups_in_model < s->selection.effect_count + i)
            group_entry_table(c, name, width);
    }
    // The name columns are bound to this buffer, so it is freed only after the tables have been
    // released.
    pool_free(pool, name);
}

// Replays the step-history file into one table row per step. Returns 0 on success and 1 when the
// file cannot be positioned or read.
int32_t print_selection_summary(stepwise_run& run, int32_t) {
    procedure_state* s = current_state();
    // Rewinding comes before the table is created, so a failure here leaves nothing to release.
    if (xcpoint(s->step_history_file, 0) != 0) {
        print_catalog_message(msg::fit_statistics_file_not_positioned);
        return 1;
    }
    const bool groups = s->selection.effect_count > 0;
    const int32_t width = std::max(groups ? s->selection.group_name_width : s->name_width, 1);
    // The name columns are at most 32 wide, and the copies below are cut at 32 to match.
    char entered[33], removed[33];
    char* label = run.label_buffer;
    // Labels belong to single columns, so a run over effects has none.
    const bool with_label = !groups && s->label_width > 0 && label != nullptr;
    int32_t step = 0, number_in = 0;
    double partial = 0, model = 0, cp = 0, f = 0, prob = 0;
    void* table = create_table(s, "SelectionSummary", msg::selection_summary_label);
    integer_column(table, "Step", &step);
    // BACKWARD shows an entry column only if some effect or column came back in; FORWARD never
    // shows a removal column.
    const bool show_entered = run.reentry_seen || run.method != 2;
    const bool show_removed = run.method != 1;
    if (show_entered) text_column(table, groups ? "GroupEntered" : "VarEntered", std::min(width, 32), entered);
    if (show_removed) text_column(table, groups ? "GroupRemoved" : "VarRemoved", std::min(width, 32), removed);
    if (with_label) text_column(table, "Label", s->label_width, label);
    integer_column(table, "NumberIn", &number_in);
    number_column(table, "PartialRSquare", &partial);
    number_column(table, "ModelRsquare", &model);
    number_column(table, "Cp", &cp);
    number_column(table, "FValue", &f);
    number_column(table, "ProbF", &prob);
    end_columns(table);

    // A null text means that the title does not apply, and no title object is made for it.
    void* intercept_text = s->has_intercept ? nullptr : make_message_string(msg::no_intercept_title);
    void* weight_text = nullptr;
    // Changed weights take precedence over the title naming the weight variable, so at most one
    // weight title appears.
    if (s->plots.weights_changed)
        weight_text = make_message_string(msg::weights_changed_title);
    else if (s->weight_count > 0)
        weight_text = make_message_string_args(msg::weight_title, int32_t{s->weight_name.length}, s->weight_name.text,
                                               int32_t{s->weight_label.length},
                                               s->weight_label.text != nullptr ? s->weight_label.text : "");
    void* freq_text =
        s->freq_count > 0 ? make_message_string_args(msg::frequency_title, int32_t{s->freq_name.length}, s->freq_name.text,
                                                     int32_t{s->freq_label.length},
                                                     s->freq_label.text != nullptr ? s->freq_label.text : "")
                          : nullptr;
    void* titles[3] = {intercept_text != nullptr ? create_title(s, intercept_text, 'l') : nullptr,
                       weight_text != nullptr ? create_title(s, weight_text, 'c') : nullptr,
                       freq_text != nullptr ? create_title(s, freq_text, 'c') : nullptr};
    // Five fixed attributes plus room for the three optional titles. Slot 0 receives the bound
    // handle.
    pxo_attribute apply[8] = {cell_new_handle(pxo_key::template_handle),
                              cell_address(pxo_key::data_object, pxo_type::handle, table),
                              cell_string(pxo_key::template_name, make_string("Vesk.LFX.SelectionSummary", -1)),
                              cell_string(pxo_key::dynamic_name, make_string("dyn_head", -1)),
                              cell_string(pxo_key::value, make_message_string_args(msg::selection_summary_title,
                                                                                   run.method_text_length,
                                                                                   run.method_text))};
    // Titles that exist are packed right after the fixed attributes, and count tells the call how
    // many slots are filled.
    int64_t count = 5;
    for (void* t : titles)
        if (t != nullptr) apply[count++] = cell_handle(pxo_key::title, t);
    pxo_send(s->output_manager, pxo_op::apply_template, count, apply);
    void* bound = apply[0].value.address;
    // The title handles are needed by the call above, so they are closed only after it.
    for (void* t : titles)
        if (t != nullptr) pxo_close(t);

    int32_t rc = 0;
    // step_number is one past the last recorded step: a value of 4 reads records 1 to 3.
    for (int32_t k = 1; k < run.step_number; ++k) {
        double record[step_record_fields];
        // A failed read ends the loop but not the function: rows already added stay, the table is
        // still ended and released, and the caller gets 1.
        if (xcread(s->step_history_file, record, step_record_bytes) != 0) {
            print_catalog_message(msg::obs_file_record_unreadable);
            rc = 1;
            break;
        }
        // The sign tells the direction and the size tells which: 3 means number 3 entered, -3
        // means it was removed.
        const int32_t e = static_cast<int32_t>(record[0]);
        const int32_t m = e < 0 ? -e : e;
        // Both fields are blanked for each record, since only one is filled and the other would
        // repeat an earlier step's name.
        std::memset(entered, ' ', sizeof entered);
        std::memset(removed, ' ', sizeof removed);
        char* target = e > 0 ? entered : removed;
        if (groups) {
            if (m >= 1 && m <= s->selection.effect_count)
                std::memcpy(target, s->selection.group_names[m - 1],
                            static_cast<size_t>(std::min(32, s->selection.group_name_lengths[m - 1])));
        } else if (m >= 1 && m <= s->nvars) {
            // Column names are indexed from 1, unlike the effect names above. The label is reached
            // through name_index, since labels are not stored in the order of the model's columns.
            std::memcpy(target, s->column_names[m], static_cast<size_t>(std::min(32, s->name_width)));
            if (with_label) std::memcpy(label, s->column_labels[s->name_index[m]], static_cast<size_t>(s->label_width));
        }
        step = k;
        // The rest of the record has a fixed layout: number in the model, partial and model
        // R-square, Cp, F and its probability in fields 1 to 6.
        number_in = static_cast<int32_t>(record[1]);
        partial = record[2];
        model = record[3];
        cp = record[4];
        f = record[5];
        prob = record[6];
        add_row(table);
    }
    end_and_release(s, table, bound);
    return rc;
}

}  // namespace lfx
