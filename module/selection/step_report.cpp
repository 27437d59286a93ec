// The report of one selection step: the fit statistics of the model now in
// the swept working matrix, the step's output level and title lines, the
// analysis of variance, the estimates of the model (SelParmEst), the bounds
// on the condition number, and for FORWARD, BACKWARD and STEPWISE the
// step-history record that the selection summary and the criterion plots
// read.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contract/missing.h"
#include "crossproducts/model_crossproducts.h"
#include "crossproducts/precise_crossproducts.h"
#include "distributions/central.h"
#include "frame/pools.h"
#include "frame/text.h"
#include "matrix/packed.h"
#include "matrix/range_safe.h"
#include "obsstats/obsstats.h"
#include "selection/stepwise.h"
#include "selection/stepwise_output.h"

namespace lfx {

namespace {

using namespace stepwise_output;

// The statistics of the model in the working matrix for the current
// dependent.
struct step_statistics {
    double n = 0, sse = 0, sst = 0, ssm = 0, r2 = 0, s2 = 0, cp = 0, aic = 0, bic = 0, sbc = 0, adjr2 = 0;
    // Degrees of freedom, mean squares and the zero threshold. A sum of squares smaller than tol
    // counts as rounding and is set to 0.
    double dfm = 0, dfe = 0, msm = 0, mse = 0, tol = 0;
    // The error sum of squares as the sweep left it, for the rule of what
    // sums alone give (sse is missing where they cannot hold it).
    double raw_sse = 0;
    // Columns swept into the model, with the intercept counted when there is one.
    int32_t p = 0;
};

// Reads the model straight from the swept matrix, so the sweeps of the step must be finished
// before this runs. The element (dep, dep) is then the error sum of squares, and the other
// statistics follow from it, the total and the counts.
step_statistics compute_statistics(const procedure_state* s) {
    step_statistics t;
    const int32_t dep = s->current_dependent;
    // The dependents are the last ndep working columns, and d is the position among them, from 0.
    // With nvars = 5 and ndep = 2 they are columns 4 and 5, so column 5 gives 5 - (5 + 1 - 2) = 1.
    const int32_t d = dep - (s->nvars + 1 - s->ndep);
    const double* S = s->swept;
    t.n = s->sum_freqs_used;
    t.p = s->nswept;
    const double i = s->has_intercept ? 1.0 : 0.0;
    // Relative to the dependent's original diagonal, so that the zero tests below do not depend on
    // its units.
    t.tol = zero_ss_relative * s->original_diagonal[dep];
    t.sse = t.raw_sse = S[packed_index(dep, dep)];
    // The degrees of freedom rest on counts alone and stay valid here. raw_sse also keeps its
    // value, because the tests of the single columns and the history record check it again.
    if (unknown_from_sums(s, dep, t.sse)) {
        // Sums alone cannot tell this error sum of squares from their
        // rounding: it and every statistic that rests on it are missing.
        const double dot = missing_dot();
        t.sst = s->total_ss[dep];
        t.sse = t.ssm = t.r2 = t.s2 = t.cp = t.aic = t.bic = t.sbc = t.adjr2 = t.msm = t.mse = dot;
        t.dfm = t.p - i;
        t.dfe = t.n - t.p;
        return t;
    }
    // Compared without fabs, so an error sum of squares that rounding has pushed below zero
    // becomes 0 as well. The exact-fit branches further on test for sse == 0 and depend on this.
    if (t.tol > t.sse) t.sse = 0;
    t.sst = s->total_ss[dep];
    if (t.tol > std::fabs(t.sst)) t.sst = 0;
    t.ssm = t.sst - t.sse;
    // A clearly negative model sum of squares is left as it is. R-square and the model mean square
    // then come out missing instead of negative.
    if (t.tol > std::fabs(t.ssm)) t.ssm = 0;
    t.r2 = t.sst > 0 && t.ssm >= 0 ? t.ssm / t.sst : missing_dot();
    // The error variance of the full model, not of this step's model. Cp and BIC measure the step
    // against it.
    t.s2 = s->full_model_mse[d];
    if (t.tol > std::fabs(t.s2)) t.s2 = 0;
    const double p = t.p;
    // With sse = 40, s2 = 2, n = 20 and p = 3 this is 20 - (20 - 6) = 6. Without a positive
    // full-model variance there is nothing to divide by and Cp is missing.
    t.cp = t.s2 > 0 ? t.sse / t.s2 - (t.n - 2 * p) : missing_dot();
    if (t.n > 0 && t.sse > 0) {
        // The part the three criteria share; they differ in the penalty added to it. With n = 20,
        // p = 3, s2 = 2 and sse = 40, q is 1, so AIC adds 6, BIC adds 2 x 1 x (5 - 1) = 8 and SBC
        // adds 3 x log(20), about 8.99. An exact fit has no logarithm, so all three are missing.
        const double L = t.n * std::log(t.sse / t.n);
        t.aic = L + 2 * p;
        const double q = t.n * t.s2 / t.sse;
        t.bic = L + 2 * q * (p + 2 - q);
        t.sbc = L + p * std::log(t.n);
        // Without a full-model error variance BIC has none either.
        if (is_missing(t.s2)) t.bic = missing_dot();
    } else {
        t.aic = t.bic = t.sbc = missing_dot();
    }
    // A saturated model, n equal to p, would divide by zero. Otherwise, with an intercept, r2 =
    // 0.6, n = 20 and p = 3 give 1 - 0.4 x 19 / 17, about 0.553; without an intercept the total
    // has n degrees of freedom instead of n - 1.
    if (is_missing(t.r2) || t.n - p == 0)
        t.adjr2 = missing_dot();
    else if (s->has_intercept)
        t.adjr2 = 1 - (1 - t.r2) * (t.n - 1) / (t.n - p);
    else
        t.adjr2 = 1 - (1 - t.r2) * t.n / (t.n - p);
    t.dfm = p - i;
    t.dfe = t.n - p;
    // A model of the intercept alone has dfm = 0 and so no model mean square.
    t.msm = t.dfm > 0 && t.ssm >= 0 ? t.ssm / t.dfm : missing_dot();
    t.mse = t.dfe > 0 ? t.sse / t.dfe : missing_dot();
    return t;
}

int32_t name_length(const procedure_state* s, int32_t column) {
    return static_cast<int32_t>(trimmed_length(s->column_names[column], s->name_width));
}

// The step line and the second line of the step's titles.
struct step_lines {
    // Null means the line is absent. The first line is set for every step; the second is a note
    // that many steps do not have.
    void* first = nullptr;
    void* second = nullptr;
};

// Two numbering schemes meet here. A step of 0 or less is a starting model, with -step the number
// of variables or effects it starts from; a positive step is a move. In a move, removed and
// entered are column numbers, or effect numbers in a grouped model, and removed == -1 is a marker
// that asks for the re-entry note, not a column.
step_lines make_step_lines(const procedure_state* s, const step_statistics& t, int32_t step, int32_t removed,
                           int32_t entered) {
    step_lines lines;
    const bool groups = s->selection.effect_count > 0;
    const double r2 = t.r2, cp = t.cp;
    auto column_name = [&](int32_t c) { return s->column_names[c]; };
    // Effects are numbered from 1 but their names are stored from 0, hence g - 1. group_end_column
    // and group_in_model are indexed by g itself.
    auto group_name = [&](int32_t g) { return s->selection.group_names[g - 1]; };
    auto group_length = [&](int32_t g) { return s->selection.group_name_lengths[g - 1]; };
    if (step <= 0) {
        // The last working column of the starting model. Step -3 means columns 1 to 3, or in a
        // grouped model the columns up to the end of effect 3.
        const int32_t m = groups ? s->selection.group_end_column[-step] : -step;
        if (s->selection_method == 2)
            lines.first = groups ? make_message_string_args(msg::backward_start_groups, r2, cp)
                                 : make_message_string_args(msg::backward_start_variables, r2, cp);
        else if (-step == 1)
            lines.first = groups ? make_message_string_args(msg::start_one_group, r2, cp)
                                 : make_message_string_args(msg::start_one_variable, r2, cp);
        else
            lines.first = groups ? make_message_string_args(msg::start_groups, -step, r2, cp)
                                 : make_message_string_args(msg::start_variables, -step, r2, cp);
        // One starting column left out of the sweep is enough for the note, so the search stops at
        // the first.
        for (int32_t c = 1; c <= m; ++c)
            if (s->swept_flags[c] == '0') {
                lines.second = make_message_string(msg::start_columns_not_swept);
                break;
            }
        return lines;
    }
    if (!groups) {
        // Both numbers are positive when MAXR or MINR exchanges two columns: the first line then
        // names the column that left and the second the one that took its place.
        if (removed > 0) {
            lines.first = make_message_string_args(step < 100 ? msg::step_variable_removed : msg::step_variable_removed_wide,
                                                   name_length(s, removed), column_name(removed), r2, cp);
            if (entered > 0)
                lines.second =
                    make_message_string_args(msg::step_variable_exchanged_in, name_length(s, entered), column_name(entered));
        } else {
            lines.first = make_message_string_args(step < 100 ? msg::step_variable_entered : msg::step_variable_entered_wide,
                                                   name_length(s, entered), column_name(entered), r2, cp);
            if (removed == -1) lines.second = make_message_string(msg::step_reentry_note);
        }
    } else if (removed > 0) {
        lines.first = make_message_string_args(msg::step_group_removed, group_length(removed), group_name(removed), r2, cp);
    } else {
        lines.first = make_message_string_args(msg::step_group_entered, group_length(entered), group_name(entered), r2, cp);
        if (removed == -1) lines.second = make_message_string(msg::step_reentry_note);
    }
    return lines;
}

// The columns are bound to the addresses of local variables, so a row is made by setting those
// variables and then calling add_row. The table must therefore be ended before this function
// returns. The function also takes over the titles and closes them.
void anova_table(procedure_state* s, const step_statistics& t, void* const* titles, int32_t title_count) {
    int32_t width = 0;
    // The column width is fixed before any row exists, so it is taken from the longest of the
    // labels the table can use.
    for (catalogue_message m : {msg::model_source, msg::error_source, msg::corrected_total_source,
                                msg::uncorrected_total_source}) {
        const char* text = nullptr;
        int32_t length = 0;
        if (get_catalog_text(m, &text, &length) == 0 && text != nullptr) width = std::max(width, length);
    }
    void* table = create_table(s, "ANOVA", msg::selection_anova_label);
    char source[64];
    double df = 0, ss = 0, ms = 0, f = 0, prob = 0;
    text_column(table, "Source", width, source);
    number_column(table, "DF", &df);
    number_column(table, "SS", &ss);
    number_column(table, "MS", &ms);
    number_column(table, "FValue", &f);
    number_column(table, "ProbF", &prob);
    end_columns(table);
    // Three fixed attributes and at most five titles fill the array exactly. A sixth title needs a
    // larger array.
    pxo_attribute apply[8] = {cell_new_handle(pxo_key::template_handle),
                              cell_address(pxo_key::data_object, pxo_type::handle, table),
                              cell_string(pxo_key::template_name, make_string("Vesk.LFX.ANOVA", -1))};
    int64_t count = 3;
    for (int32_t k = 0; k < title_count; ++k)
        if (titles[k] != nullptr) apply[count++] = cell_handle(pxo_key::title, titles[k]);
    pxo_send(s->output_manager, pxo_op::apply_template, count, apply);
    // The send fills in the new template handle, so it can be read only afterwards;
    // end_and_release needs it.
    void* bound = apply[0].value.address;
    for (int32_t k = 0; k < title_count; ++k)
        if (titles[k] != nullptr) pxo_close(titles[k]);

    auto row = [&](catalogue_message m) {
        // The buffer is shared by the rows. Blanking it first keeps the tail of a longer label
        // from showing behind a shorter one.
        std::memset(source, ' ', sizeof source);
        const char* text = nullptr;
        int32_t length = 0;
        if (get_catalog_text(m, &text, &length) == 0 && text != nullptr)
            std::memcpy(source, text, static_cast<size_t>(std::min<int32_t>(length, sizeof source)));
        add_row(table);
    };
    double model_f = missing_dot(), model_p = missing_dot(), log_unused = 0;
    // With ssm = 60 on 2 degrees of freedom and sse = 40 on 17, F is 30 / 2.353 = 12.75. An exact
    // fit takes the second branch, with an infinite F and probability 0; in the remaining cases
    // both stay missing.
    if (t.dfm > 0 && t.dfe > 0 && t.sse > 0 && t.ssm >= 0) {
        model_f = t.msm / t.mse;
        model_p = prob_f_upper(model_f, t.dfm, t.dfe, &log_unused);
    } else if (t.dfm > 0 && t.ssm > 0 && t.sse == 0 && t.dfe > 0) {
        model_f = missing_pos_infinity();
        model_p = 0;
    }
    df = t.dfm, ss = t.ssm, ms = t.msm, f = model_f, prob = model_p;
    row(msg::model_source);
    // A blank marks a cell that does not apply to the row, a dot a statistic that could not be
    // computed. F and its probability stay blank for the total row too, since they are not set
    // again.
    df = t.dfe, ss = t.sse, ms = t.mse, f = missing_blank(), prob = missing_blank();
    row(msg::error_source);
    // The sum is n less 1 for an intercept, as the swept columns cancel: 2 + 17 = 19 for n = 20.
    df = t.dfm + t.dfe, ss = t.sst, ms = missing_blank();
    row(s->has_intercept && s->restrict_intercept == 0 ? msg::corrected_total_source : msg::uncorrected_total_source);
    end_and_release(s, table, bound);
}

// One SelParmEst row of column j; adds to the condition-number sums.
struct estimate_row {
    // The table's columns point at these fields, so one instance is refilled for row after row and
    // must outlive the table.
    int32_t forced = 0;
    char* variable = nullptr;
    double estimate = 0, stderr_ = 0, type2 = 0, f = 0, prob = 0;
};

void fill_variable_row(const procedure_state* s, const step_statistics& t, int32_t j, estimate_row& r) {
    const double* S = s->swept;
    const int32_t dep = s->current_dependent;
    const double b = S[packed_index(dep, j)];
    // Rounding can leave a tiny negative diagonal. As 0 it fails the c > 0 tests below and never
    // reaches the division or the square root.
    const double c = std::max(0.0, S[packed_index(j, j)]);
    double log_unused = 0;
    r.estimate = b;
    r.type2 = c > 0 ? square_ratio(b, c) : missing_dot();
    // It rests on the error of the model without j: from sums alone
    // missing where they cannot hold it, as in the fit's report.
    if (unknown_from_sums(s, dep, t.raw_sse, r.type2)) r.type2 = missing_dot();
    if (c > 0 && t.dfe > 0 && t.sse > 0) {
        r.f = r.type2 / t.mse;
        r.prob = prob_f_upper(r.f, 1, t.dfe, &log_unused);
        r.stderr_ = std::sqrt(t.mse * c);
    } else if (t.dfe > 0 && t.sse == 0 && !is_missing(r.type2) && r.type2 > 0) {
        // The error is exactly zero and the column still explains something, so the test is
        // infinitely significant.
        r.f = missing_pos_infinity();
        r.prob = 0;
        r.stderr_ = 0;
    } else {
        r.f = r.prob = missing_dot();
        // Without a test the standard error is 0 as long as the error is known and has degrees of
        // freedom; otherwise it is missing too.
        r.stderr_ = t.dfe > 0 && !is_missing(t.sse) ? 0.0 : missing_dot();
    }
}

// Writes one row for each swept column and, in a grouped model, a row with the joint test above
// the columns of an effect. On the way it gathers the two sums from which lower and upper are
// made.
void estimates_table(procedure_state* s, const step_statistics& t, double& lower, double& upper) {
    const bool groups = s->selection.effect_count > 0;
    // A group row holds the effect's name inside a label, which the extra 14 characters allow for;
    // the column must still hold the longest variable name.
    const int32_t width =
        groups ? std::max(s->selection.group_name_width + 14, s->name_width) : std::max(s->name_width, 1);
    memory_pool* pool = context()->step_pool;
    char* variable = static_cast<char*>(pool_alloc_2004(pool, width + 1));
    // Without the name buffer the table is skipped and lower and upper keep the values the caller
    // gave them.
    if (variable == nullptr) return;
    estimate_row r;
    r.variable = variable;
    void* table = create_table(s, "SelParmEst", msg::parameter_estimates_label);
    if (s->selection.include_count > 0) integer_column(table, "ForcedIn", &r.forced);
    text_column(table, "Variable", width, variable);
    number_column(table, "Estimate", &r.estimate);
    number_column(table, "StdErr", &r.stderr_);
    number_column(table, "TypeIISS", &r.type2);
    number_column(table, "FValue", &r.f);
    number_column(table, "ProbF", &r.prob);
    end_columns(table);
    pxo_attribute flag = pxo_cell(pxo_key::value, pxo_type::character);
    // Follows the same condition as the ForcedIn column, so the template's footnote switch and the
    // column agree.
    flag.value.character = s->selection.include_count >= 1 ? 1 : 0;
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, table),
                             cell_string(pxo_key::template_name, make_string("Vesk.LFX.SelParmEst", -1)),
                             cell_string(pxo_key::dynamic_name, make_string("printFoot", -1)), flag};
    pxo_send(s->output_manager, pxo_op::apply_template, apply);
    void* bound = apply[0].value.address;

    double sum = 0, largest = 0;
    auto variable_row = [&](int32_t j, int32_t forced) {
        fill_variable_row(s, t, j, r);
        r.forced = forced;
        std::memset(variable, ' ', static_cast<size_t>(width));
        std::memcpy(variable, s->column_names[j], static_cast<size_t>(std::min(width, s->name_width)));
        add_row(table);
        if (j >= 1) {
            // The inverse's diagonal times the column's total sum of squares, which for a
            // corrected total is the variance inflation factor: 0.02 x 100 = 2. The intercept,
            // column 0, is kept out of the sums.
            const double v = std::max(0.0, s->swept[packed_index(j, j)]) * s->total_ss[j];
            sum += v;
            largest = std::max(largest, v);
        }
    };
    if (!groups) {
        // Column 0 is the intercept. The forced columns come first among the regressors, so a
        // comparison with include_count finds them.
        for (int32_t j = 0; j <= s->nvars; ++j)
            if (s->swept_flags[j] == '1') variable_row(j, j >= 1 && j <= s->selection.include_count ? 1 : 0);
    } else {
        for (int32_t g = 0; g <= s->selection.effect_count; ++g) {
            // Pass 0 stands for the intercept, which belongs to no effect and has no group row.
            // Effects outside the model are skipped.
            if (g > 0 && s->selection.group_in_model[g] == 0) continue;
            if (g == 0 && !s->has_intercept) continue;
            if (g >= 1) {
                double ss = 0, f = 0, log_p = 0;
                int32_t ndf = 0;
                const double p = group_test(s, g, &ss, &f, &ndf, &log_p);
                if (ndf > 0) {
                    void* text = make_message_string_args(msg::group_row_label, s->selection.group_name_lengths[g - 1],
                                                          s->selection.group_names[g - 1]);
                    std::memset(variable, ' ', static_cast<size_t>(width));
                    char buffer[96];
                    const int32_t n = format_catalog_message(buffer, sizeof buffer, msg::group_row_label,
                                                             s->selection.group_name_lengths[g - 1],
                                                             s->selection.group_names[g - 1]);
                    (void)text;
                    if (n > 0) std::memcpy(variable, buffer, static_cast<size_t>(std::min(n, width)));
                    // In a grouped model include_count is compared with the effect number, so the
                    // mark goes on the group row and the column rows below it carry 0.
                    r.forced = g <= s->selection.include_count ? 1 : 0;
                    // An effect of several columns has no single estimate or standard error, so
                    // these cells are blank rather than missing.
                    r.estimate = r.stderr_ = missing_blank();
                    r.type2 = ss;
                    r.f = f;
                    r.prob = p;
                    add_row(table);
                }
            }
            // An effect's columns start right after the end of the one before it. With end columns
            // 0, 2 and 5, effect 2 has columns 3 to 5.
            const int32_t first = g == 0 ? 0 : s->selection.group_end_column[g - 1] + 1;
            const int32_t last = g == 0 ? 0 : s->selection.group_end_column[g];
            for (int32_t j = first; j <= last; ++j)
                if (s->swept_flags[j] == '1') variable_row(j, 0);
        }
    }
    end_and_release(s, table, bound);
    // The Variable column points into this buffer, so it is freed only after the table has been
    // released.
    pool_free(pool, variable);
    lower = largest;
    // The largest inflation factor bounds the condition number from below, and the model degrees
    // of freedom times their sum from above. Two regressors with a factor of 2 each give 2 and 2 x
    // 4 = 8; their squared correlation is 0.5 and the condition number about 5.83.
    upper = t.dfm * sum;
}

void condition_bounds(procedure_state* s, double lower, double upper) {
    pxo_attribute line[] = {cell_string(pxo_key::text, make_message_string_args(msg::condition_number_bounds, lower, upper)),
                            cell_character(pxo_key::justification, 'c'), cell_integer(pxo_key::key_371, 1),
                            cell_integer(pxo_key::key_619, 4)};
    pxo_send(s->output_manager, pxo_op::add_text, line);
    pxo_attribute rule[] = {cell_character(pxo_key::separator, '-'), cell_integer(pxo_key::key_280, 1)};
    pxo_send(s->output_manager, pxo_op::add_text, rule);
    // The two numbers of the text line again, this time as a table with a single row.
    void* table = create_table(s, "ConditionBounds", msg::condition_bounds_label);
    double lo = lower, up = upper;
    number_column(table, "Lower", &lo);
    number_column(table, "Upper", &up);
    end_columns(table);
    // The same flag guards both send_ds calls, so the setting made before the template is applied
    // is always undone after the table is released.
    const bool ds = s->selection.selection_details != 2;
    if (ds) send_ds(s, true);
    pxo_attribute apply[] = {cell_new_handle(pxo_key::template_handle),
                             cell_address(pxo_key::data_object, pxo_type::handle, table),
                             cell_string(pxo_key::template_name, make_string("Vesk.LFX.ConditionBounds", -1))};
    pxo_send(s->output_manager, pxo_op::apply_template, apply);
    add_row(table);
    end_and_release(s, table, apply[0].value.address);
    if (ds) send_ds(s, false);
}

// The step-history record of a FORWARD, BACKWARD or STEPWISE step.
void make_record(const procedure_state* s, const step_statistics& t, int32_t removed, int32_t entered,
                 double (&record)[step_record_fields]) {
    // A removed of -1 is the re-entry marker, so only a positive value counts as a removal.
    const int32_t k = removed > 0 ? removed : entered;
    double partial = missing_dot(), f = missing_dot(), prob = missing_dot(), log_unused = 0;
    if (s->selection.effect_count == 0) {
        const double* S = s->swept;
        const int32_t dep = s->current_dependent;
        const double b = S[packed_index(dep, k)];
        const double c = std::max(0.0, S[packed_index(k, k)]);
        if (c > 0) {
            // One formula serves both directions because the matrix is already past the step. An
            // entered column is swept, and b * b / c is what dropping it would cost; a removed one
            // is unswept, and the ratio is what adding it back would gain.
            const double ss = square_ratio(b, c);
            // The smaller of the two models' errors, which ss adds to the
            // other: the step's after an entry, before it for a removal.
            const double smaller = removed > 0 ? t.raw_sse - ss : t.raw_sse;
            if (t.sst > 0 && !unknown_from_sums(s, dep, smaller, ss)) partial = ss / t.sst;
            double sse = t.sse, dfe = t.dfe, mse = t.mse;
            if (removed > 0) {
                // The test is made in the model before the removal.
                sse = t.sse - ss;
                // Undoes the removal: with sse = 58 on 18 degrees of freedom afterwards and ss =
                // 18, the model before had 40 on 17, so F is 18 / (40 / 17) = 7.65. A difference
                // within tol is taken as an exact fit.
                if (t.tol > std::fabs(sse)) sse = 0;
                // From sums alone that model's error sum of squares may be
                // below their precision: then there is no test.
                if (unknown_from_sums(s, dep, smaller)) sse = missing_dot();
                dfe = t.dfe - 1;
                mse = dfe > 0 ? sse / dfe : missing_dot();
            }
            if (dfe > 0) {
                if (ss > 0 && sse == 0) {
                    f = missing_pos_infinity();
                    prob = 0;
                } else if (sse > 0) {
                    f = ss / mse;
                    prob = prob_f_upper(f, 1, dfe, &log_unused);
                }
            }
        }
    } else {
        double ss = 0, log_p = 0;
        int32_t ndf = 0;
        // A whole effect is tested jointly, so its sum of squares and F come from the group test
        // and not from a single matrix element.
        prob = group_test(s, k, &ss, &f, &ndf, &log_p);
        if (t.sst > 0 && !is_missing(ss) && ss >= 0) partial = ss / t.sst;
    }
    // The sign tells the direction: -4 when column or effect 4 left, 4 when it entered. Readers
    // find the fields by position, so their order here is the format of the record.
    record[0] = removed > 0 ? -static_cast<double>(removed) : static_cast<double>(entered);
    record[1] = t.dfm;
    record[2] = partial;
    record[3] = t.r2;
    record[4] = t.cp;
    record[5] = f;
    record[6] = prob;
    record[7] = t.adjr2;
    record[8] = t.aic;
    record[9] = t.bic;
    record[10] = t.sbc;
}

}  // namespace

// Call this after the sweeps of the step, since the matrix is taken as the model to report. The
// statistics are computed once and shared by the tables and the record. Returns 1 when the history
// record cannot be written, otherwise 0.
int32_t report_selection_step(int32_t step, int32_t removed, int32_t entered, const char* method_text,
                              int32_t method_text_length) {
    procedure_state* s = current_state();
    const step_statistics t = compute_statistics(s);
    // Starting models carry 0 or a negative step, and the output level shows them all as step 0.
    const int32_t shown = std::max(step, 0);

    // In DETAILS mode the candidate tables have opened the step's level.
    if (s->selection.step_output_level == nullptr)
        s->selection.step_output_level = open_step_level(s, shown, method_text, method_text_length);

    // Titles: the weight, frequency and no-intercept lines, the step line
    // and the second line.
    void* weight_text = nullptr;
    // Changed weights take precedence: the title then says so instead of naming the weight
    // variable.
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
    void* intercept_text = s->has_intercept ? nullptr : make_message_string(msg::no_intercept_title);
    const step_lines lines = make_step_lines(s, t, step, removed, entered);
    // Only titles with text are attached to the table.
    void* titles[5] = {lines.first != nullptr ? create_title(s, lines.first, 'c', lines.second != nullptr ? 0 : 1)
                                              : nullptr,
                       lines.second != nullptr ? create_title(s, lines.second, 'c', 1) : nullptr,
                       weight_text != nullptr ? create_title(s, weight_text, 'c') : nullptr,
                       freq_text != nullptr ? create_title(s, freq_text, 'c') : nullptr,
                       intercept_text != nullptr ? create_title(s, intercept_text, 'l') : nullptr};
    // The titles are closed inside this call and must not be used after it.
    anova_table(s, t, titles, 5);

    // Zeros here are what condition_bounds reports if the estimates table could not be built.
    double lower = 0, upper = 0;
    estimates_table(s, t, lower, upper);
    condition_bounds(s, lower, upper);

    // MAXR and MINR, methods 4 and 5, keep no history, and a starting model has no column that
    // moved, so neither writes a record.
    if (s->selection_method >= 1 && s->selection_method <= 3 && (entered > 0 || removed > 0)) {
        double record[step_record_fields];
        make_record(s, t, removed, entered, record);
        if (utility_file_write(s->step_history_file, record, step_record_bytes) != 0) {
            print_catalog_message(msg::selection_file_not_written);
            return 1;
        }
    }
    if (s->selection.step_output_level != nullptr) {
        pxo_close(s->selection.step_output_level);
        // Null tells the next report to open a level of its own; a stale handle would attach its
        // tables to a closed one.
        s->selection.step_output_level = nullptr;
    }
    return 0;
}

}  // namespace lfx
