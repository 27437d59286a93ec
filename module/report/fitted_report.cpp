// The printed report of one fitted dependent: its output level, the notes,
// the observation counts, the analysis of variance with the optional
// lack-of-fit rows, the fit statistics, and in their order the parameter
// estimates, the matrix tables and the collinearity diagnostics.  Every
// number is read afresh from the swept working matrix and the counters.
#include "report/fitted_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "crossproducts/crossproducts.h"
#include "distributions/central.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "statements/model.h"
#include "frame/pools.h"
#include "frame/pxo.h"
#include "frame/text.h"
#include "report/collinearity.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

// Relative tolerance: it is multiplied by the dependent's original diagonal, so the cutoff follows
// the scale of the data. With a diagonal of 1e6, a sum of squares smaller than about 1.1e-8 in
// magnitude counts as 0.
constexpr double zero_tolerance = 1.110223024625157e-14;
// Leaves room for rounding of about 1.1e-11 above 1. An R-square within that room is kept as it
// is; a larger one becomes missing and raises rsquare_over_limit.
constexpr double rsquare_limit = 1.0000000000111022;

// A failed lookup counts as length 0, so it drops out of the maximum that sets the width of the
// Source column.
int32_t catalog_length(int32_t number) {
    const char* text = nullptr;
    int32_t length = 0;
    if (get_catalog_text(212, number, &text, &length) != 0 || text == nullptr) return 0;
    return length;
}

// Fills the whole buffer with blanks first, then copies at most size bytes. The result is blank
// padded and has no terminator; a failed lookup leaves it all blank, so no text of the previous
// row survives.
void catalog_into(char* buffer, int32_t size, int32_t number) {
    std::memset(buffer, ' ', static_cast<size_t>(size));
    const char* text = nullptr;
    int32_t length = 0;
    if (get_catalog_text(212, number, &text, &length) != 0 || text == nullptr) return;
    std::memcpy(buffer, text, static_cast<size_t>(std::min(length, size)));
}

void add_note(procedure_state* s, int32_t message) {
    pxo_attribute cells[] = {cell_integer(pxo_key::key_371, 1), cell_character(pxo_key::justification, 'l'),
                             cell_string(pxo_key::text, make_message_string(0, message))};
    pxo_send(s->output_manager, pxo_op::add_text, cells);
}

// Opens the output group of the dependent, sets its title line and returns the group's handle,
// which report_fitted_model closes at its end.
void* open_dependent_level(fitted_report& r) {
    procedure_state* s = r.s;
    const char* name = r.name_of(r.v);
    const int64_t name_length = trimmed_length(name, r.L);
    pxo_attribute level_flag = pxo_cell(pxo_key::typed_level, pxo_type::character);
    // The value is the number 1, not the character '1'.
    level_flag.value.character = 1;
    pxo_attribute cells[] = {cell_new_handle(pxo_key::new_handle),
                             cell_string(pxo_key::name, make_string(name, name_length)), level_flag,
                             cell_string(pxo_key::level_type, make_string("Dependent", -1))};
    pxo_send(s->output_manager, pxo_op::create_group, cells);
    const char* label = r.label_of(r.v);
    // Stays 0 when labels are off or the column has none; the message then gets an empty string in
    // place of a null pointer.
    const int64_t label_length = r.M > 0 && label != nullptr ? trimmed_length(label, r.M) : 0;
    void* title = make_message_string_args(0, 157, name_length, name, label_length, label_length > 0 ? label : "");
    pxo_attribute context[] = {pxo_cell(0, 0), cell_integer(pxo_key::title_line, 3),
                               cell_integer(pxo_key::minus_one, -1), cell_string(pxo_key::text, title)};
    pxo_send(s->output_manager, pxo_op::set_context, context);
    // The handle is read back from the first cell, which the create_group call filled in.
    return cells[0].value.address;
}

// Derives the quantities that the tables share, so it must run before them. The degrees of freedom
// of error may still be negative here, and those of the model below 1; analysis_of_variance clamps
// both once its model tests are done.
void shared_quantities(fitted_report& r) {
    procedure_state* s = r.s;
    const double t0 = zero_tolerance * s->original_diagonal[r.v];
    r.sse = r.at(r.v, r.v);
    // After the sweep the dependent's diagonal element holds the error sum of squares. A perfect
    // fit leaves rounding noise there, possibly negative; setting it to 0 lets the later tests
    // compare with 0 exactly. A negative value beyond the tolerance is kept and makes the MSE
    // missing.
    if (t0 > std::fabs(r.sse)) r.sse = 0;
    // A restriction on the intercept leaves the uncorrected total.
    r.total = r.ri < 1 ? s->total_ss[r.v] : s->sscp_copy[packed_index(r.v, r.v)];
    if (t0 > std::fabs(r.total)) r.total = 0;
    r.error_df = r.n - r.p;
    // For example, n = 20, p = 3 and SSE = 34 give 17 degrees of freedom and an MSE of 2. An MSE
    // of 0 is a valid value, so mse_positive is kept apart for the places that divide by it.
    r.mse = r.error_df > 0 && r.sse >= 0 ? r.sse / r.error_df : missing_dot();
    r.mse_positive = r.error_df > 0 && r.sse > 0;
    r.model_ss = r.total - r.sse;
    r.rsquare = missing_dot();
    r.rsquare_over_limit = false;
    // Total 100 and SSE 25 give 0.75. When SSE exceeds the total the value stays missing without
    // raising the over-limit flag; only a negative SSE can push the ratio above 1.
    if (r.total > 0 && r.total - r.sse >= 0) {
        r.rsquare = (r.total - r.sse) / r.total;
        if (r.rsquare > rsquare_limit) {
            r.rsquare = missing_dot();
            r.rsquare_over_limit = true;
        }
    }
    // With an intercept, two regressors and n = 20, p = 3 gives 2 model and 19 total degrees of
    // freedom. A swept restriction on the intercept lowers p to 2, and ri adds 1 back: model 2,
    // error 18, total 20.
    r.model_df = r.p - r.K + r.ri;
    r.total_df = std::max(0.0, r.n - r.K + r.ri);
}

// Builds the table by binding its columns to local variables: each row is made by setting those
// variables and then sending add_row. It also changes the record for later steps, by clamping the
// degrees of freedom and storing the t quantile, so fit_statistics and the parameter estimates run
// after it.
void analysis_of_variance(fitted_report& r) {
    procedure_state* s = r.s;
    int32_t source_width = 0;
    // Measures all six row labels, including the two lack-of-fit labels, whether or not those rows
    // are shown.
    for (int32_t m = 159; m <= 164; ++m) source_width = std::max(source_width, catalog_length(m));
    if (s->lackfit) compute_pure_error();
    // The pure-error records are indexed by the dependent's position among the dependents, not by
    // its matrix column. When the computation left nothing valid, pe is null and the table falls
    // back to three rows.
    const pure_error_record* pe = s->lackfit && s->pure_error != nullptr && s->pure_error_valid ? s->pure_error + r.d : nullptr;

    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "data", 4),
                              cell_new_handle(pxo_key::new_handle),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string("ANOVA", -1)),
                              cell_string(pxo_key::label, make_message_string(0, 701)),
                              cell_integer(pxo_key::key_333, pe != nullptr ? 5 : 3)};
    pxo_send(s->output_manager, pxo_op::create_object, create);
    void* table = create[2].value.address;

    char source[160];
    // The table holds the addresses of these variables and of source, so they must stay in scope
    // until end_table.
    double df = 0, ss = 0, ms = 0, f = 0, prob = 0;
    {
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 6),
                                 cell_string(pxo_key::name, make_string("Source", -1)),
                                 cell_integer(pxo_key::char_width, source_width),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, source)};
        pxo_send(table, pxo_op::define_column, cells);
    }
    const struct {
        const char* name;
        double* slot;
    } numbers[] = {{"DF", &df}, {"SS", &ss}, {"MS", &ms}, {"FValue", &f}, {"ProbF", &prob}};
    for (const auto& c : numbers) {
        pxo_attribute cells[] = {cell_integer(pxo_key::value_kind, 5),
                                 cell_string(pxo_key::name, make_string(c.name, -1)),
                                 cell_address(pxo_key::column_slot, pxo_type::slot, c.slot)};
        pxo_send(table, pxo_op::define_column, cells);
    }
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(table, pxo_op::end_columns, 0, none);

    // At most six of the eight cells are used: the two fixed ones, up to three titles and the
    // template name. The first receives the template handle, which is released at the end.
    pxo_attribute apply[8] = {cell_new_handle(pxo_key::template_handle),
                              cell_address(pxo_key::data_object, pxo_type::handle, table)};
    int64_t count = 2;
    auto title = [&](void* text) { apply[count++] = cell_string(pxo_key::title, text); };
    if (r.K == 0) title(make_message_string(0, 156));
    // Changed weights take precedence: their note replaces the title naming the weight variable,
    // so at most one of the two appears.
    if (s->weights_changed) {
        title(make_message_string(0, 590));
    } else if (s->weight_count > 0) {
        title(make_message_string_args(0, 591, int64_t{s->weight_name.length}, s->weight_name.text,
                                       int64_t{s->weight_label.length},
                                       s->weight_label.text != nullptr ? s->weight_label.text : ""));
    }
    if (s->freq_count > 0)
        title(make_message_string_args(0, 613, int64_t{s->freq_name.length}, s->freq_name.text,
                                       int64_t{s->freq_label.length},
                                       s->freq_label.text != nullptr ? s->freq_label.text : ""));
    apply[count++] = cell_string(pxo_key::template_name, make_string("Vesk.LFX.ANOVA", -1));
    pxo_send(s->output_manager, pxo_op::apply_template, count, apply);
    void* handle = apply[0].value.address;

    // The model row.
    double log_p = 0;
    // The model tests use the degrees of freedom before clamping; a count below 1 or a negative
    // model sum of squares leaves the mean square, F and probability missing.
    const bool model_ms_ok = r.model_df > 0 && r.model_ss >= 0;
    const double model_ms = model_ms_ok ? r.model_ss / r.model_df : missing_dot();
    const bool f_ok = r.mse_positive && model_ms_ok;
    const double model_f = f_ok ? model_ms / r.mse : missing_dot();
    double model_prob = f_ok && r.error_df > 0 ? prob_f_upper(model_f, r.model_df, r.error_df, &log_p) : missing_dot();
    const double model_ss_shown = r.model_ss < 0 ? missing_dot() : r.model_ss;
    // Clamped only now, after the mean squares and the F test. The lack-of-fit rows, the quantile
    // and fit_statistics below see the clamped values.
    if (r.error_df < 0) r.error_df = 0;
    if (r.model_df < 1) r.model_df = 0;
    const double total_shown = r.total < 0 ? missing_dot() : r.total;

    // The five numeric variables must be set before the call; emit itself only loads the row label
    // and sends the row.
    auto emit = [&](int32_t message) {
        catalog_into(source, sizeof source, message);
        pxo_send(table, pxo_op::add_row, 0, none);
    };

    df = r.model_df;
    ss = model_ss_shown;
    ms = model_ms;
    f = model_f;
    prob = model_prob;
    // A perfect fit: MSE is 0, so the F above was left missing to avoid a division by zero. With a
    // positive model sum of squares the ratio is shown as infinite, with probability 0.
    if (!is_missing(r.model_ss) && !is_missing(r.sse) && r.model_df > 0 && r.model_ss > 0 && r.sse == 0 &&
        r.error_df > 0) {
        f = missing_pos_infinity();
        prob = 0;
    }
    emit(161);

    df = r.error_df;
    ss = r.sse < 0 ? missing_dot() : r.sse;
    ms = r.mse;
    // Blank rather than ".", because the error row has no F test at all, as opposed to one that
    // could not be computed.
    f = prob = missing_blank();
    emit(162);

    if (pe != nullptr) {
        // Both sums of squares count as 0 under the tolerance of SSE: the
        // difference of two equal sums is rounding noise, which must not
        // show as a sum of squares with an infinite mean square.
        const double t0 = zero_tolerance * s->original_diagonal[r.v];
        const double pe_ss = t0 > std::fabs(pe->ss) ? 0.0 : pe->ss;
        const double pe_df = static_cast<double>(pe->df);
        // Without pure-error degrees of freedom nothing can be divided: a nonzero sum of squares
        // gives infinity, a zero one gives ".".
        const double pe_ms = pe_df != 0 ? pe_ss / pe_df : pe_ss != 0 ? missing_pos_infinity() : missing_dot();
        // The error degrees of freedom split into two parts: 17 for error and 12 for pure error
        // leave 5 for lack of fit.
        const double lof_df = std::trunc(r.error_df - pe_df);
        // The difference of two sums of squares: below the zero tolerance
        // it is rounding.  Without lack-of-fit degrees of freedom the model
        // reproduces the mean of every setting, so the error and pure-error
        // sums agree and what is left is rounding however large the data.
        double lof_ss = std::max(r.sse, 0.0) - pe_ss;
        if (lof_df == 0 || t0 > std::fabs(lof_ss)) lof_ss = 0;
        const double lof_ms = lof_df != 0 ? lof_ss / lof_df : lof_ss != 0 ? missing_pos_infinity() : missing_dot();
        const int infinity_kind = missing_kind_index(missing_pos_infinity());
        // Infinity is itself held as a missing value, so its kind is tested before is_missing. A
        // finite mean square over an infinite one gives F = 0, infinite over infinite and 0 over 0
        // give ".", and a positive one over 0 gives infinity. In the plain case, 20 on 5 degrees
        // of freedom against 24 on 12 gives 4 / 2 = 2.
        double lof_f;
        if (missing_kind_index(pe_ms) == infinity_kind)
            lof_f = missing_kind_index(lof_ms) == infinity_kind ? missing_dot() : 0.0;
        else if (is_missing(pe_ms) || is_missing(lof_ms))
            lof_f = missing_dot();
        else if (pe_ms == 0)
            lof_f = lof_ms == 0 ? missing_dot() : missing_pos_infinity();
        else
            lof_f = lof_ms / pe_ms;
        // The distribution function is called only for an ordinary F, which needs both mean
        // squares to be ordinary numbers and hence both degrees of freedom to be nonzero.
        double lof_prob;
        if (missing_kind_index(lof_f) == infinity_kind)
            lof_prob = 0;
        else if (is_missing(lof_f))
            lof_prob = missing_dot();
        else
            lof_prob = prob_f_upper(lof_f, lof_df, pe_df, &log_p);
        df = lof_df;
        ss = lof_ss;
        ms = lof_ms;
        f = lof_f;
        prob = lof_prob;
        emit(159);
        df = pe_df;
        ss = pe_ss;
        ms = pe_ms;
        f = prob = missing_blank();
        emit(160);
    }

    df = r.total_df;
    ss = total_shown;
    ms = f = prob = missing_blank();
    // Picks the uncorrected label under the same conditions that make the total a sum about zero:
    // no intercept, or a restriction involving it.
    emit(r.K == 0 || r.ri != 0 ? 164 : 163);

    // The quantile of the confidence limits, while the error df is known.
    if (s->plot_option_clb && r.error_df > 0) {
        double t = 0;
        if (t_quantile(1 - 0.5 * s->alpha, r.error_df, &t) == 0) {
            r.tq = t;
            r.have_tq = true;
        }
    }

    // The table is ended before its template handle is released.
    pxo_send(table, pxo_op::end_table, 0, none);
    pxo_attribute release[] = {cell_handle(pxo_key::template_handle, handle)};
    pxo_send(s->output_manager, pxo_op::release, release);
}

// Uses the error degrees of freedom as clamped by analysis_of_variance, so it must follow that
// call.
void fit_statistics(fitted_report& r) {
    procedure_state* s = r.s;
    // An MSE of exactly 0 is accepted too: a perfect fit shows a root MSE of 0 instead of a
    // missing value.
    const bool mse_usable = r.mse_positive || (!is_missing(r.mse) && r.mse == 0);
    const double root_mse = mse_usable ? std::sqrt(r.mse) : missing_dot();
    const double mean = s->column_means[r.v];
    // R-square 0.75 with 19 total and 17 error degrees of freedom gives 1 - 0.25 * 19 / 17, about
    // 0.72. An R-square just above 1, still within rsquare_limit, is shown while its adjusted
    // value is missing.
    const double adjusted = !is_missing(r.rsquare) && r.rsquare >= 0 && r.rsquare <= 1 && r.error_df > 0
                                ? 1 - (1 - r.rsquare) * r.total_df / r.error_df
                                : missing_dot();
    // Root MSE 1.5 and mean 30 give 5 percent. The sign of the mean is kept, so a negative mean
    // gives a negative coefficient.
    const double cv = mse_usable && mean != 0 ? 100 * root_mse / mean : missing_dot();

    pxo_attribute create[] = {cell_text(pxo_key::name_space, "pxo", 3),
                              cell_text(pxo_key::kind, "factoid", 7),
                              cell_new_handle(pxo_key::new_handle),
                              cell_string(pxo_key::template_name, make_string("Vesk.LFX.FitStatistics", -1)),
                              cell_integer(pxo_key::minus_one, -1),
                              cell_string(pxo_key::name, make_string("FitStatistics", -1)),
                              cell_string(pxo_key::label, make_message_string(0, 702))};
    pxo_send(s->output_manager, pxo_op::create_object, create);
    void* factoid = create[2].value.address;
    const struct {
        int32_t label;
        double value;
        bool second;
        int32_t width;
        int32_t format;
    } entries[] = {{165, root_mse, false, 11, 98},
                   {568, r.rsquare, true, 7, 4},
                   {166, mean, false, 11, 98},
                   {569, adjusted, true, 7, 4},
                   {167, cv, false, 11, 98}};
    for (const auto& e : entries) {
        pxo_attribute cells[5] = {cell_string(pxo_key::label, make_message_string(0, e.label)),
                                  cell_number(pxo_key::value, e.value), cell_integer(pxo_key::width, e.width),
                                  cell_integer(pxo_key::decimals, e.format)};
        int64_t count = 4;
        // Only the two R-square entries send the fifth cell; for the others count stays at 4, so
        // the unset cell is not passed on.
        if (e.second) cells[count++] = cell_integer(pxo_key::key_376, 2);
        pxo_send(factoid, pxo_op::add_entry, count, cells);
    }
    pxo_attribute none[1] = {pxo_cell(0, 0)};
    pxo_send(factoid, pxo_op::end_table, 0, none);
    const int32_t rc = pxo_close(factoid);
    if (rc < 0) check_host_rc(rc);
}

}  // namespace

// The name array has a slot per analysis column only; restriction rows
// are all named RESTRICT.
const char* fitted_report::name_of(int32_t c) const {
    // Restriction columns start at J0, so this test also keeps the index inside the name array.
    // The result can be null when no names are held.
    if (c >= J0) return "RESTRICT";
    return s->column_names != nullptr ? s->column_names[c] : nullptr;
}

// Labels, unlike names, are reached through name_index, so a matrix column must not index
// column_labels directly. Null means no label: labels off, a restriction column, or no label
// arrays.
const char* fitted_report::label_of(int32_t c) const {
    if (M <= 0 || c >= J0 || s->column_labels == nullptr || s->name_index == nullptr) return nullptr;
    return s->column_labels[s->name_index[c]];
}

// Makes a fixed-width field without a terminator: "X1" in width 5 becomes "X1" and three blanks,
// and a longer text is cut at width. A null source leaves blanks; a width of 0 or less writes
// nothing.
void copy_field(char* to, const char* from, int32_t width) {
    if (width <= 0) return;
    std::memset(to, ' ', static_cast<size_t>(width));
    if (from == nullptr) return;
    size_t length = 0;
    while (length < static_cast<size_t>(width) && from[length] != '\0') ++length;
    std::memcpy(to, from, length);
}

// Called after a batch of allocations, so that one test covers them all before any block is
// touched. Returns 1 once a positive condition code has been reported, otherwise 0.
int32_t report_pending_condition() {
    const int32_t code = pending_host_condition();
    if (code > 0) {
        report_host_condition(code);
        return 1;
    }
    return 0;
}

// Loads the shape and counts of the current dependent, then prints in a fixed order: notes and
// counts, inverse matrix, analysis of variance with its statistics and estimates, covariances,
// sequential estimates, collinearity. Returns 1 on a memory shortage or failed sequential
// estimates, the code of a failed collinearity report, or else the result of closing the group.
int32_t report_fitted_model() {
    procedure_state* s = current_state();
    fitted_report r;
    r.s = s;
    r.J0 = s->nvars + 1;
    // The dependents occupy the last columns before the restriction rows: nvars = 4 and ndep = 1
    // give J0 = 5 and W = 4, so the dependent is column 4 with index d = 0.
    r.W = r.J0 - s->ndep;
    r.R = s->restrict_rows > 0 ? s->restrict_rows : 0;
    r.J = r.J0 + r.R;
    r.v = s->current_dependent;
    r.d = r.v - r.W;
    r.K = s->has_intercept ? 1 : 0;
    // Column 0 belongs to the intercept; without one, the loops over reported columns start at 1.
    r.c0 = 1 - r.K;
    r.p = s->nswept;
    r.n = s->sum_freqs_used;
    r.ri = s->restrict_intercept > 0 ? 1 : 0;
    r.L = s->name_width;
    r.M = s->label_width > 0 ? s->label_width : 0;
    r.S = s->swept;
    const model_option_bytes& o = s->model_options;

    memory_pool* pool = context()->step_pool;
    r.flags = static_cast<char*>(pool_alloc_2004(pool, r.J));
    r.variable = static_cast<char*>(pool_alloc_2004(pool, std::max(r.L, 1)));
    if (r.M > 0) r.label = static_cast<char*>(pool_alloc_2004(pool, r.M));
    if (report_pending_condition() != 0) return 1;
    // A private copy, so marks made in r.flags leave the state's swept flags untouched.
    std::memcpy(r.flags, s->swept_flags, static_cast<size_t>(r.J));

    begin_model_output_mode(1);
    void* level = open_dependent_level(r);
    if (r.R > 0) add_note(s, 306);
    if (r.ri > 0) add_note(s, 485);
    print_nobs_table();

    // Blocks belonging to options that were not requested are still null and are skipped.
    auto release_scratch = [&]() {
        for (void* block :
             {static_cast<void*>(r.flags), static_cast<void*>(r.variable), static_cast<void*>(r.label),
              static_cast<void*>(r.matrix_copy), static_cast<void*>(r.selection), static_cast<void*>(r.names),
              static_cast<void*>(r.names_block), static_cast<void*>(r.labels), static_cast<void*>(r.labels_block)})
            if (block != nullptr) pool_free(pool, block);
    };

    // These options share one set of scratch blocks, so an option that uses matrix_copy or
    // selection must be listed in this condition.
    if (o.i || o.covb || o.corrb || o.collin || o.collinoint) {
        const int64_t J = r.J;
        const int64_t L = std::max(r.L, 1);
        r.matrix_copy = static_cast<double*>(pool_alloc_2004(pool, 8 * packed_size(J)));
        r.selection = static_cast<char*>(pool_alloc_2004(pool, J));
        r.names = static_cast<char**>(pool_alloc_2004(pool, 8 * J));
        r.names_block = static_cast<char*>(pool_alloc_2004(pool, J * L));
        if (r.M > 0) {
            r.labels = static_cast<char**>(pool_alloc_2004(pool, 8 * J));
            r.labels_block = static_cast<char*>(pool_alloc_2004(pool, J * r.M));
        }
        if (report_pending_condition() != 0) return 1;
        for (int64_t i = 0; i < J; ++i) {
            // The names lie in one block, L bytes apart: with L = 8, names[2] starts at byte 16.
            // The pointers own nothing; only the block and the pointer array are freed.
            r.names[i] = r.names_block + i * L;
            std::memset(r.names[i], ' ', static_cast<size_t>(L));
        }
        if (r.M > 0) {
            const int64_t M = r.M;
            for (int64_t i = 0; i < J; ++i) {
                r.labels[i] = r.labels_block + i * M;
                std::memset(r.labels[i], ' ', static_cast<size_t>(M));
            }
        }
        // Printed before shared_quantities runs, so this report cannot use the SSE, MSE or
        // quantile held in r.
        if (o.i) report_inverse_matrix(r);
    }

    // Kept outside the print_anova test because the R-square message and the later reports run
    // even when the table is suppressed.
    shared_quantities(r);
    if (s->print_anova) {
        analysis_of_variance(r);
        fit_statistics(r);
        bool any_regressor = false;
        // The scan starts at c0, so an intercept in the model counts as a regressor here and an
        // intercept-only model still gets its estimates table.
        for (int32_t c = r.c0; c < r.W; ++c) any_regressor = any_regressor || r.in_model(c);
        if (r.n != 0 && any_regressor) {
            report_dependence_equations(r);
            report_parameter_estimates(r);
        }
    }
    if (r.rsquare_over_limit) print_catalog_message(212, 484);
    if (o.covb || o.corrb) report_covariance_matrices(r);
    if (o.seqb && report_sequential_estimates(r) != 0) return 1;
    // COLLIN comes first, then COLLINOINT, when both are asked for. They receive the same
    // matrix_copy and selection scratch, so neither can keep results there for the other.
    for (const bool no_intercept : {false, true}) {
        if (!(no_intercept ? o.collinoint : o.collin)) continue;
        const int32_t rc = report_collinearity(s, no_intercept, r.matrix_copy, r.selection);
        if (rc != 0) {
            release_scratch();
            return rc;
        }
    }
    release_scratch();
    return pxo_close(level);
}

}  // namespace lfx
