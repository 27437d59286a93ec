// The OUTEST= rows and the fit-statistics row of one dependent of a fitted
// model.  The model is the one the state holds: the regressors of
// procedure_state.in_model, swept in or left out ('0') as
// procedure_state.swept_flags says, with the dependent
// procedure_state.current_dependent.  A selection method that reports a
// model sweeps it and calls write_outest_rows the same way.
//
// The fit statistics follow their own rules on the swept matrix (the error
// sum of squares is compared signed against its tolerance, a constant
// dependent has no error); the estimates, standard errors, t statistics,
// p-values and limits of the rows are the fit record's
// (report/fit_results.h), computed here only when the report did not.
#include "report/outest_rows.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "contract/data_records.h"
#include "contract/missing.h"
#include "crossproducts/model_crossproducts.h"
#include "distributions/central.h"
#include "frame/host_binding.h"
#include "frame/output_rows.h"
#include "frame/pools.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "matrix/packed.h"
#include "report/fit_results.h"

namespace lfx {

namespace {

constexpr double zero_tolerance = 1.110223024625157e-14;

// Fields of the fit-statistics row, in file order.
namespace field {
inline constexpr int rmse = 0, in = 1, p = 2, edf = 3, sse = 4, mse = 5, rsq = 6, adjrsq = 7, cp = 8, sp = 9, jp = 10,
                     pc = 11, gmsep = 12, aic = 13, bic = 14, sbc = 15;
}
inline constexpr int fit_row_fields = 16;

// Index of a statistic in procedure_state.fit_statistics_requested.
namespace requested {
inline constexpr int cp = 1, sse = 2, mse = 3, adjrsq = 4, rsquare = 5, edf = 6, sp = 7, jp = 8, pc = 9, gmsep = 10,
                     aic = 11, bic = 12, sbc = 13;
}

// A statistic is wanted when it is asked for and the data set has its
// variable.
bool asked(const procedure_state* s, int byte, int selector) {
    return s->fit_statistics_requested[byte] != 0 && s->outest.outest_statistic_vars[selector] != 0;
}

// The parameter row of working column `column` in the fit record, or null.
const parameter_result* parameter_of(const dependent_fit_results& f, int32_t column) {
    for (int32_t k = 0; k < f.regressor_count; ++k)
        if (f.parameters[k].column == column) return &f.parameters[k];
    return nullptr;
}

bool swept_in(const procedure_state* s, int32_t j) { return s->swept_flags[j] != '0'; }

}  // namespace

void set_outest_type(procedure_state* s, const char* text) {
    copy_blank_padded(text, static_cast<int32_t>(std::strlen(text)), s->out_row_type, 8);
}

void set_outest_type(procedure_state* s, catalogue_message message) {
    const char* text = nullptr;
    int32_t length = 0;
    if (get_catalog_text(message, &text, &length) != 0 || text == nullptr) length = 0;
    copy_blank_padded(text, length < 8 ? length : 8, s->out_row_type, 8);
}

void clear_outest_values(procedure_state* s) {
    const int32_t n = s->nvars + 1;
    for (int32_t k = 0; k < n; ++k) s->x_row[k] = missing_dot();
}

void set_outest_depvar(procedure_state* s, int32_t column) {
    std::memcpy(s->outest.outest_depvar, s->column_names[column], static_cast<size_t>(s->name_width));
}

int32_t write_outest_row(procedure_state* s) {
    if (s->outest_member == nullptr) return 0;
    return put_output_row(s, s->outest_member, s->outest_data_set);
}

namespace {

// The error variance over the total sum of squares: the full model's mean
// square under a selection method, else this model's.  Without one (no
// full-model mean square known) it stays missing, and so do Cp and BIC.
double variance_ratio(const procedure_state* s, int32_t d, double edf, double sse, double sst) {
    if (edf <= 0) return 0;
    if (sst == 0) return missing_dot();
    if (s->selection_method != 0) return s->full_model_mse != nullptr ? s->full_model_mse[d] / sst : missing_dot();
    return sse > 0 && sst > 0 ? sse / edf / sst : 0;
}

void keep_value(procedure_state* s, int32_t d, double value) {
    if (s->dependent_selection_value != nullptr && d >= 0 && d < s->ndep) s->dependent_selection_value[d] = value;
}

}  // namespace

void keep_selection_value(procedure_state* s, int32_t column) {
    if (s->selection_method < 0 || s->selection_method > 5 || s->swept == nullptr) return;
    const int32_t d = column - (s->nvars + 1 - s->ndep);
    const double edf = s->sum_freqs_used - s->nswept;
    const double t14 = zero_tolerance * s->original_diagonal[column];
    double sse = s->swept[packed_index(column, column)];
    if (t14 > sse) sse = 0;
    double sst = s->restrict_intercept >= 1 ? s->uncorrected_total[column] : s->total_ss[column];
    if (t14 > sst) sst = 0;
    if (!(sst > 0)) sse = 0;
    keep_value(s, d, variance_ratio(s, d, edf, sse, sst));
}

void clear_selection_values(procedure_state* s) {
    for (int32_t d = 0; d < s->ndep; ++d) keep_value(s, d, 0.0);
}

int32_t write_outest_rows(int32_t write_rows) {
    procedure_state* s = current_state();
    const double dot = missing_dot();
    memory_pool* step = context()->step_pool;
    const int32_t dep = s->current_dependent;
    const int32_t ncols = s->nvars + 1;
    const int32_t d = dep - (ncols - s->ndep);
    const double n = s->sum_freqs_used;
    const int32_t p = s->nswept;
    const int32_t i = s->has_intercept ? 1 : 0;
    const int32_t in = p - i;
    const double edf = n - p;
    const double* S = s->swept;

    // 1. The graphics stream: one fit-statistics row per dependent.
    const bool stream = s->graphics != nullptr && s->selection_method != 6 && s->fit_stats_file != nullptr;
    double* fit_row = nullptr;
    if (stream) {
        s->fit_stats_count = 0;
        fit_row = static_cast<double*>(pool_alloc_2006(step, 8 * fit_row_fields));
        if (const int32_t pending = pending_host_condition(); pending > 0 || fit_row == nullptr) {
            report_host_condition(pending);
            return 1;
        }
    }
    struct buffer_guard {
        memory_pool* pool;
        double* block;
        ~buffer_guard() {
            if (block != nullptr) pool_free(pool, block);
        }
    } guard{step, fit_row};

    // 2.
    set_outest_type(s, "PARMS");
    set_outest_depvar(s, dep);

    // 3. Sums of squares: a value below the tolerance, negative rounding
    // included, is 0.
    const double t14 = zero_tolerance * s->original_diagonal[dep];
    double sse = S[packed_index(dep, dep)];
    if (t14 > sse) sse = 0;
    double sst = s->restrict_intercept >= 1 ? s->uncorrected_total[dep] : s->total_ss[dep];
    if (t14 > sst) sst = 0;
    double ratio = 0;
    // (An error sum of squares the sums cannot tell stays missing.)
    if (sst > 0)
        ratio = sse / sst;
    else if (!is_missing(sse))
        sse = 0;
    const double mse = edf > 0 ? sse / edf : dot;
    const double rmse = edf > 0 ? std::sqrt(mse) : dot;
    const double s2ratio = variance_ratio(s, d, edf, sse, sst);

    // 4. The statistics that are wanted (all of them for the stream).
    auto wanted = [&](int byte, int selector) { return stream || asked(s, byte, selector); };
    const double L = sse > 0 ? n * std::log(sse / n) : dot;
    double adjrsq = dot, pc = dot, jp = dot, sp = dot, gmsep = dot, aic = dot, sbc = dot, bic = dot, cp = dot;
    if (wanted(requested::adjrsq, outest_selector::adjrsq) && edf > 0 && sst > 0)
        adjrsq = 1 - (n - i + s->restrict_intercept) * ratio / edf;
    if (wanted(requested::pc, outest_selector::pc) && edf > 0 && sst > 0) pc = (n + p) * ratio / edf;
    if (wanted(requested::jp, outest_selector::jp) && edf > 0) jp = mse * (n + p) / n;
    const bool want_sp = wanted(requested::sp, outest_selector::sp);
    const bool want_gmsep = wanted(requested::gmsep, outest_selector::gmsep);
    // SP is also the first factor of GMSEP.
    const double sp_value = (want_sp || want_gmsep) && n - p - 1 > 0 ? mse / (n - p - 1) : dot;
    if (want_sp) sp = sp_value;
    if (want_gmsep && !is_missing(sp_value)) gmsep = sp_value * (n + 1) * (n - 2) / n;
    if (wanted(requested::aic, outest_selector::aic) && sse > 0) aic = L + 2 * p;
    if (wanted(requested::sbc, outest_selector::sbc) && sse > 0) sbc = L + p * std::log(n);
    const bool sigma_known = sse > 0 && edf > 0 && !is_missing(s2ratio) && s2ratio > 0;
    // A full model whose error variance is 0 (an exact fit) gives q = 0:
    // BIC is then n ln(SSE / n).
    if (wanted(requested::bic, outest_selector::bic) && sse > 0 && edf > 0 && !is_missing(s2ratio) &&
        s2ratio >= 0) {
        const double q = n * s2ratio / ratio;
        bic = L + 2 * q * (p + 2 - q);
    }
    // A full model that fits exactly leaves an error variance of rounding
    // alone, by which Cp is no statistic (the step report shows it missing).
    const bool full_model_exact = s->selection_method != 0 && s->full_model_mse != nullptr &&
                                  t14 > std::fabs(s->full_model_mse[d]);
    if (wanted(requested::cp, outest_selector::cp) && sigma_known && !full_model_exact)
        cp = ratio / s2ratio + 2 * p - n;
    const double rsq = sst > 0 ? 1 - ratio : dot;

    // 5. The statistics variables.
    const uint8_t* vars = s->outest.outest_statistic_vars;
    static constexpr std::pair<int, int> statistics[] = {
        {requested::sse, outest_selector::sse},         {requested::mse, outest_selector::mse},
        {requested::rsquare, outest_selector::rsquare}, {requested::edf, outest_selector::edf},
        {requested::adjrsq, outest_selector::adjrsq},   {requested::cp, outest_selector::cp},
        {requested::sp, outest_selector::sp},           {requested::jp, outest_selector::jp},
        {requested::pc, outest_selector::pc},           {requested::gmsep, outest_selector::gmsep},
        {requested::aic, outest_selector::aic},         {requested::bic, outest_selector::bic},
        {requested::sbc, outest_selector::sbc}};
    bool any_wanted = false;
    for (auto [byte, selector] : statistics) any_wanted = any_wanted || asked(s, byte, selector);
    double* slots = s->outest.outest_statistic_slots;
    // The rows of the all-subsets search always carry _IN_, _P_, _EDF_ and
    // _RSQ_; so does the row of a refit of the model it recorded.
    const bool slots_filled = vars[outest_selector::any] && slots != nullptr &&
                              (any_wanted || stream || (s->selection_method == 6 && s->selection.subset_model_edited));
    if (slots_filled) {
        int k = 0;
        slots[k++] = in + s->restrict_intercept;
        slots[k++] = p;
        slots[k++] = edf;
        if (vars[outest_selector::sse]) slots[k++] = wanted(requested::sse, outest_selector::sse) ? sse : dot;
        if (vars[outest_selector::mse]) slots[k++] = wanted(requested::mse, outest_selector::mse) ? mse : dot;
        slots[k++] = rsq;
        const std::pair<int, double> tail[] = {
            {outest_selector::adjrsq, adjrsq}, {outest_selector::cp, cp},   {outest_selector::sp, sp},
            {outest_selector::jp, jp},         {outest_selector::pc, pc},   {outest_selector::gmsep, gmsep},
            {outest_selector::aic, aic},       {outest_selector::bic, bic}, {outest_selector::sbc, sbc}};
        for (auto [selector, value] : tail)
            if (vars[selector]) slots[k++] = value;
    }

    // 6. The estimates of the PARMS row.
    dependent_fit_results* f = s->fit_results;
    if (write_rows) {
        if (f == nullptr || !f->valid || f->v != dep) {
            if (compute_fit_results(s, fit_request{}) != 0) return 1;
            f = s->fit_results;
        }
        s->outest.outest_rmse = rmse;
        if (s->outest.covout) std::memset(s->outsscp_name, ' ', static_cast<size_t>(s->name_width));
        clear_outest_values(s);
        for (int32_t j = 0; j < ncols; ++j) {
            if (s->in_model[j] == 0) continue;
            double b = 0;
            if (swept_in(s, j)) {
                const parameter_result* e = parameter_of(*f, j);
                b = e != nullptr ? e->estimate : S[packed_index(dep, j)];
            }
            s->x_row[s->name_index[j]] = b;
        }
        s->x_row[s->name_index[dep]] = -1.0;
    }

    // 7. The fit-statistics row: the first and only row of this count.
    if (stream) {
        const double values[fit_row_fields] = {rmse,
                                               static_cast<double>(in + s->restrict_intercept),
                                               static_cast<double>(p),
                                               edf,
                                               sse,
                                               mse,
                                               rsq,
                                               adjrsq,
                                               cp,
                                               sp,
                                               jp,
                                               pc,
                                               gmsep,
                                               aic,
                                               bic,
                                               sbc};
        std::memcpy(fit_row, values, sizeof values);
        const int32_t rc = utility_file_write(s->fit_stats_file, fit_row, 8 * fit_row_fields);
        if (rc != 0) {
            report_host_rc(nullptr, rc);
            return 1;
        }
        ++s->fit_stats_count;
        for (int k = 0; k < fit_row_fields; ++k) {
            const double v = is_missing(values[k]) ? 0.0 : values[k];
            if (s->fit_statistic_min != nullptr) s->fit_statistic_min[k] = v;
            if (s->fit_statistic_max != nullptr) s->fit_statistic_max[k] = v;
        }
    }

    // 8. The error variance ratio for the plots.
    if (s->selection_method >= 0 && s->selection_method <= 5) keep_value(s, d, s2ratio);

    // 9.  Without rows the slots go back to missing, so that a later model
    // whose statistics are not filled does not write these.
    if (!write_rows) {
        if (slots_filled)
            for (int k = 0; k < 15; ++k) slots[k] = dot;
        return 0;
    }

    // 10. _PRESS_: the sum of weight x PRESS residual squared of the
    // observation-statistics pass just made for this model (the report
    // driver runs it before these rows when PRESS is asked for).
    if (s->press_requested && s->outest.outest_press_var)
        s->outest.outest_press = (s->obsstats.press_current(s->model_revision) && d >= 0 &&
                                  d < s->obsstats.press_count)
                                     ? s->obsstats.press_sums[d]
                                     : dot;

    // 11.
    if (write_outest_row(s) != 0) return 1;
    s->outest.outest_press = dot;
    if (slots_filled)
        for (int k = 0; k < 15; ++k) slots[k] = dot;

    // 12. Standard errors of the swept columns (the fit record's).
    auto standard_error = [&](int32_t j) {
        if (!swept_in(s, j)) return dot;
        const parameter_result* e = parameter_of(*f, j);
        return e != nullptr ? e->stderr_ : dot;
    };

    // 13.
    if (s->outest.outseb) {
        set_outest_type(s, "SEB");
        for (int32_t j = 0; j < ncols; ++j)
            if (s->in_model[j] != 0) s->x_row[s->name_index[j]] = standard_error(j);
        if (write_outest_row(s) != 0) return 1;
    }

    // 14.
    if (s->outest.tableout) {
        clear_outest_values(s);
        set_outest_type(s, "STDERR");
        for (int32_t j = 0; j < ncols; ++j)
            if (s->in_model[j] != 0) s->x_row[s->name_index[j]] = standard_error(j);
        if (write_outest_row(s) != 0) return 1;

        set_outest_type(s, "T");
        for (int32_t j = 0; j < ncols; ++j) {
            if (s->in_model[j] == 0) continue;
            double& x = s->x_row[s->name_index[j]];
            if (is_missing(x)) continue;
            const parameter_result* e = parameter_of(*f, j);
            x = e != nullptr && x != 0 ? e->t : dot;
        }
        if (write_outest_row(s) != 0) return 1;

        set_outest_type(s, "PVALUE");
        for (int32_t j = 0; j < ncols; ++j) {
            if (s->in_model[j] == 0) continue;
            double& x = s->x_row[s->name_index[j]];
            if (is_missing(x)) continue;
            const parameter_result* e = parameter_of(*f, j);
            x = e != nullptr ? e->prob_t : dot;
        }
        if (write_outest_row(s) != 0) return 1;

        for (const bool lower : {true, false}) {
            char type[16];
            const int32_t length = format_catalog_message(
                type, sizeof type, lower ? msg::lower_limit_short_heading : msg::upper_limit_short_heading,
                s->confidence_percent);
            copy_blank_padded(type, length < 0 ? 0 : length < 8 ? length : 8, s->out_row_type, 8);
            for (int32_t j = 0; j < ncols; ++j) {
                if (s->in_model[j] == 0) continue;
                const parameter_result* e = swept_in(s, j) ? parameter_of(*f, j) : nullptr;
                s->x_row[s->name_index[j]] = e == nullptr ? dot : lower ? e->lower : e->upper;
            }
            if (write_outest_row(s) != 0) return 1;
        }
    }

    // 15.
    if (s->outest.covout) {
        clear_outest_values(s);
        set_outest_type(s, "COV");
        for (int32_t j = 0; j < ncols; ++j) {
            if (s->in_model[j] == 0) continue;
            std::memcpy(s->outsscp_name, s->column_names[j], static_cast<size_t>(s->name_width));
            convert_name_text(0, s->outsscp_name, s->name_width);
            for (int32_t k = 0; k < ncols; ++k) {
                if (s->in_model[k] == 0) continue;
                // An error sum of squares refused from sums leaves the
                // covariances unknown, as its standard errors are.
                double v = dot;
                if (edf > 0 && !is_missing(mse))
                    v = swept_in(s, j) && swept_in(s, k) && mse > 0 ? mse * S[packed_index(j, k)] : 0.0;
                // A parameter a restriction fixes has no variance.
                if (v != 0 && !is_missing(v) &&
                    (restriction_fixes_column(s, s->swept_flags, j) || restriction_fixes_column(s, s->swept_flags, k)))
                    v = 0.0;
                s->x_row[s->name_index[k]] = v;
            }
            if (write_outest_row(s) != 0) return 1;
        }
        std::memset(s->outsscp_name, ' ', static_cast<size_t>(s->name_width));
    }
    return 0;
}

}  // namespace lfx
