// The fit of one dependent from the swept working matrix: S(j, v) is the
// estimate of column j, S(j, j) the inverse diagonal c_jj of a swept
// column, S(v, v) the error sum of squares; restriction rows follow the
// analysis columns.  Tolerances are relative to each column's unswept
// diagonal, so that rounding left by the sweep does not show as a value.
#include "report/fit_results.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "contract/missing.h"
#include "crossproducts/model_crossproducts.h"
#include "crossproducts/precise_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "distributions/central.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/subsystems.h"
#include "matrix/packed.h"
#include "matrix/range_safe.h"
#include "statements/model.h"

namespace lfx {

namespace {

constexpr double zero_tolerance = 1.110223024625157e-14;
constexpr double rsquare_limit = 1.0000000000111022;
constexpr double dependence_threshold = 1.110223024625157e-11;
constexpr double stderr_tolerance = 1.110223024625157e-12;

double swept_at(const procedure_state* s, int64_t i, int64_t j) { return s->swept[packed_index(i, j)]; }

bool in_model(const procedure_state* s, int32_t c) { return s->in_model != nullptr && s->in_model[c] != 0; }

// A failed allocation: the host's condition is reported, the record stays
// not valid.
int32_t out_of_memory() {
    if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
    return 1;
}

// Makes room in the record; false after a failed allocation.
bool reserve(dependent_fit_results& f, int32_t flags, int32_t parameters, int64_t terms) {
    memory_pool* pool = context()->step_pool;
    if (f.flag_capacity < flags) {
        if (f.flags != nullptr) pool_free(pool, f.flags);
        f.flags = static_cast<char*>(pool_alloc_2004(pool, flags));
        f.flag_capacity = f.flags != nullptr ? flags : 0;
    }
    if (f.parameter_capacity < parameters) {
        if (f.parameters != nullptr) pool_free(pool, f.parameters);
        f.parameters =
            static_cast<parameter_result*>(pool_alloc_2004(pool, int64_t{parameters} * sizeof(parameter_result)));
        f.parameter_capacity = f.parameters != nullptr ? parameters : 0;
    }
    if (f.term_capacity < terms) {
        if (f.terms != nullptr) pool_free(pool, f.terms);
        f.terms = static_cast<dependence_term*>(pool_alloc_2004(pool, terms * int64_t{sizeof(dependence_term)}));
        f.term_capacity = f.terms != nullptr ? terms : 0;
    }
    return f.flag_capacity >= flags && f.parameter_capacity >= parameters && f.term_capacity >= terms;
}

// The coefficient of swept column j in the expression of left-out column l,
// and whether it counts as a term of the dependence: scaled by the columns'
// spreads it must exceed the threshold.
bool dependence_coefficient(const procedure_state* s, int32_t l, int32_t j, double* x) {
    const double* total = s->total_ss;
    *x = swept_at(s, l, j);
    const double left_scale = total[l] > dependence_threshold ? 1 / std::sqrt(total[l]) : 1.0;
    const double scaled = *x * left_scale * (j > 0 ? std::sqrt(total[j]) : 1.0);
    return std::fabs(scaled) > dependence_threshold;
}

void shared_quantities(procedure_state* s, dependent_fit_results& f) {
    const int32_t v = f.v;
    const double t0 = zero_tolerance * s->original_diagonal[v];
    f.sse = swept_at(s, v, v);
    if (t0 > std::fabs(f.sse)) f.sse = 0;
    // A restriction on the intercept leaves the uncorrected total.
    f.total_ss = f.ri < 1 ? s->total_ss[v] : s->uncorrected_total[v];
    if (t0 > std::fabs(f.total_ss)) f.total_ss = 0;
    f.error_df = f.n - f.p;
    if (f.error_df < 0) f.error_df = 0;
    f.mse = f.error_df > 0 && f.sse >= 0 ? f.sse / f.error_df : missing_dot();
    f.mse_positive = f.error_df > 0 && f.sse > 0;
    f.model_ss = f.total_ss - f.sse;
    f.rsquare = missing_dot();
    f.rsquare_over_limit = false;
    if (f.total_ss > 0 && f.total_ss - f.sse >= 0) {
        f.rsquare = (f.total_ss - f.sse) / f.total_ss;
        if (f.rsquare > rsquare_limit) {
            f.rsquare = missing_dot();
            f.rsquare_over_limit = true;
        }
    }
    f.model_df = f.p - f.K + f.ri;
    if (f.model_df < 1) f.model_df = 0;
    f.total_df = std::max(0.0, f.n - f.K + f.ri);
}

void analysis_of_variance(procedure_state* s, dependent_fit_results& f, bool lack_of_fit) {
    double log_p = 0;
    const bool model_ms_ok = f.model_df > 0 && f.model_ss >= 0;
    const double model_ms = model_ms_ok ? f.model_ss / f.model_df : missing_dot();
    const bool f_ok = f.mse_positive && model_ms_ok;
    const double model_f = f_ok ? model_ms / f.mse : missing_dot();
    const double model_prob =
        f_ok && f.error_df > 0 ? prob_f_upper(model_f, f.model_df, f.error_df, &log_p) : missing_dot();
    const double blank = missing_blank();

    f.model = {static_cast<double>(f.model_df), f.model_ss < 0 ? missing_dot() : f.model_ss, model_ms, model_f,
               model_prob};
    // A perfect fit with something to explain: an infinite F.
    if (!is_missing(f.model_ss) && !is_missing(f.sse) && f.model_df > 0 && f.model_ss > 0 && f.sse == 0 &&
        f.error_df > 0) {
        f.model.f = missing_pos_infinity();
        f.model.prob = 0;
    }
    f.error = {f.error_df, f.sse < 0 ? missing_dot() : f.sse, f.mse, blank, blank};
    f.total = {f.total_df, f.total_ss < 0 ? missing_dot() : f.total_ss, blank, blank, blank};
    f.uncorrected_total = f.K == 0 || f.ri != 0;

    f.has_lack_of_fit = false;
    if (!lack_of_fit) return;
    compute_pure_error();
    if (s->pure_error == nullptr || !s->pure_error_valid) return;
    const pure_error_record* pe = s->pure_error + f.d;
    // The pure error is summed from each setting's deviations about its
    // running mean: 0 exactly when its replicates agree, and otherwise
    // their spread however small beside the data (replicates that agree
    // to 1e-9 leave 1e-17).  It is part of the error sum of squares, and
    // no more than that where the fit's is taken for 0.
    const double t0 = zero_tolerance * s->original_diagonal[f.v];
    double pe_ss = pe->ss;
    if (!is_missing(f.sse) && pe_ss > std::max(f.sse, 0.0)) pe_ss = std::max(f.sse, 0.0);
    const double pe_df = static_cast<double>(pe->df);
    const double pe_ms = pe_df != 0 ? pe_ss / pe_df : pe_ss != 0 ? missing_pos_infinity() : missing_dot();
    const double lof_df = std::trunc(f.error_df - pe_df);
    // The difference of two sums of squares: below the zero tolerance it is
    // rounding.  Without lack-of-fit degrees of freedom the model reproduces
    // the mean of every setting, so the error and pure-error sums agree and
    // what is left is rounding however large the data.
    double lof_ss = std::max(f.sse, 0.0) - pe_ss;
    if (lof_df == 0 || t0 > std::fabs(lof_ss)) lof_ss = 0;
    const double lof_ms = lof_df != 0 ? lof_ss / lof_df : lof_ss != 0 ? missing_pos_infinity() : missing_dot();
    const int infinity_kind = missing_kind_index(missing_pos_infinity());
    double lof_f;
    if (missing_kind_index(pe_ms) == infinity_kind)
        lof_f = missing_kind_index(lof_ms) == infinity_kind ? missing_dot() : 0.0;
    else if (is_missing(pe_ms) || is_missing(lof_ms))
        lof_f = missing_dot();
    else if (pe_ms == 0)
        lof_f = lof_ms == 0 ? missing_dot() : missing_pos_infinity();
    else
        lof_f = lof_ms / pe_ms;
    double lof_prob;
    if (missing_kind_index(lof_f) == infinity_kind)
        lof_prob = 0;
    else if (is_missing(lof_f))
        lof_prob = missing_dot();
    else
        lof_prob = prob_f_upper(lof_f, lof_df, pe_df, &log_p);
    f.lack_of_fit = {lof_df, lof_ss, lof_ms, lof_f, lof_prob};
    f.pure_error = {pe_df, pe_ss, pe_ms, blank, blank};
    f.has_lack_of_fit = true;
}

void fit_statistics(procedure_state* s, dependent_fit_results& f) {
    const bool mse_usable = f.mse_positive || (!is_missing(f.mse) && f.mse == 0);
    f.root_mse = mse_usable ? std::sqrt(f.mse) : missing_dot();
    f.dependent_mean = s->column_means != nullptr ? s->column_means[f.v] : missing_dot();
    f.adjusted_rsquare = !is_missing(f.rsquare) && f.rsquare >= 0 && f.rsquare <= 1 && f.error_df > 0
                             ? 1 - (1 - f.rsquare) * f.total_df / f.error_df
                             : missing_dot();
    f.coeff_var = mse_usable && f.dependent_mean != 0 ? 100 * f.root_mse / f.dependent_mean : missing_dot();
    f.have_t_quantile = false;
    f.t_quantile = missing_dot();
    if (f.error_df > 0) {
        double t = 0;
        if (t_quantile(1 - 0.5 * s->alpha, f.error_df, &t) == 0) {
            f.t_quantile = t;
            f.have_t_quantile = true;
        }
    }
}

// Marks 'B' on every swept column that a left-out column depends on and
// keeps the terms; with `terms` null only counts them.
int64_t dependences(const procedure_state* s, dependent_fit_results& f, dependence_term* terms) {
    int64_t count = 0;
    for (int32_t l = f.c0; l < f.W; ++l) {
        if (!(f.flags[l] == '0' && in_model(s, l))) continue;
        for (int32_t j = f.c0; j < f.W; ++j) {
            if (f.flags[j] == '0' || !in_model(s, j)) continue;
            double x = 0;
            if (!dependence_coefficient(s, l, j, &x)) continue;
            if (terms != nullptr) {
                f.flags[j] = 'B';
                terms[count] = {l, j, x};
            }
            ++count;
        }
    }
    return count;
}

// t statistic and its p-value from an estimate and its standard error.
void t_test(double b, double se, bool need_positive_mse, bool mse_positive, double error_df, double& t, double& p) {
    double log_p = 0;
    t = p = missing_dot();
    if (is_missing(se)) return;
    if (se > 0 && (!need_positive_mse || mse_positive)) {
        t = b / se;
        p = prob_f_upper(t * t, 1, error_df, &log_p);
    } else if (se == 0) {
        if (b > 0) {
            t = missing_pos_infinity();
            p = 0;
        } else if (b < 0) {
            t = missing_neg_infinity();
            p = 0;
        }
    }
}

void regressor_rows(procedure_state* s, dependent_fit_results& f) {
    const double dot = missing_dot();
    const double* D = s->original_diagonal;
    const double* P = s->pivot_products;
    const double* Tc = s->total_ss;
    const double Tv = Tc[f.v];
    const double T = f.total_ss;
    const double t0 = zero_tolerance * D[f.v];
    const double rounding = working_rounding_scale(s);
    const bool mse_usable = f.mse_positive || (!is_missing(f.mse) && f.mse == 0);
    const bool limits = f.error_df > 0 && f.have_t_quantile;
    const int64_t block = static_cast<int64_t>(f.W) * (f.W + 1) / 2;
    const double* hc_block = f.has_hc ? s->obsstats.hcc_matrices + f.d * block : nullptr;
    double running_rss = s->sscp_copy[packed_index(f.v, f.v)];
    double remaining_df = f.total_df;
    double cumulative = 0;
    int64_t g = 0;
    int64_t sequence = 0;
    double log_p = 0;

    for (int32_t j = f.c0; j < f.W; ++j) {
        if (!in_model(s, j)) continue;
        parameter_result& e = f.parameters[f.parameter_count++];
        e.column = j;
        e.restriction = false;
        e.beta_warning = 0;
        const char flag = f.flags[j];
        e.flag = flag;
        e.df = flag == '1' ? 1.0 : flag == '0' ? 0.0 : missing_biased();
        double b = 0;
        double cjj = dot;
        e.hc_stderr = dot;
        if (flag != '0') {
            b = swept_at(s, j, f.v);
            cjj = swept_at(s, j, j);
            // Rounding noise of the swept matrix: a double sweep's, or the
            // far smaller one of the precise copy when the model has one.
            const double tol = stderr_tolerance * rounding * D[j] * P[j] * P[j];
            if (tol > std::fabs(cjj)) cjj = 0;
            // A parameter that a restriction fixes has no variance: what
            // the restriction rows' sweep leaves of it is the rounding of
            // its unrestricted variance (at a mean of 1e7 the intercept's
            // is 1e14 times the slope's).
            if (f.R > 0 && restriction_fixes_column(s, f.flags, j)) cjj = 0;
            // A parameter that the restrictions fix (its variance is
            // rounding) within rounding of zero, on the scale of the total
            // sum of squares over the column's, is zero: which bits of
            // noise the sweep leaves there depends on the order of its
            // roundings, not on the data.
            if (cjj == 0 && f.R > 0 && D[j] > 0 && !is_missing(T) && T > 0 &&
                std::fabs(b) <= stderr_tolerance * std::sqrt(T / D[j]))
                b = 0;
            // So is a parameter of an exact fit (an error sum of squares of
            // 0) within the sweep's rounding of zero on the same scale: its
            // standard error is 0 too, and the noise would show as an
            // infinite t and a partial correlation of 1 where both are 0/0.
            if (!is_missing(f.sse) && f.sse == 0 && D[j] > 0 && !is_missing(T) && T > 0 &&
                std::fabs(b) <= stderr_tolerance * rounding * std::sqrt(T / D[j]))
                b = 0;
            if (f.has_hc) {
                // Without error degrees of freedom the pass sums nothing:
                // the HC columns are missing, as the ordinary ones are.
                // Its rounding noise is cjj's in the dependent's units
                // (squared): the tolerance times the mean square error.  A
                // parameter without variance (cjj taken for 0) and an exact
                // fit have none under any weighting of the residuals.
                double variance = hc_block[packed_index(g, g)];
                if (cjj == 0 || (!is_missing(f.sse) && f.sse == 0)) variance = 0;
                else if (f.mse_positive && tol * f.mse > std::fabs(variance)) variance = 0;
                if (f.error_df > 0) e.hc_stderr = std::sqrt(variance);
                ++g;
            }
        }
        e.estimate = b;
        // Type II.
        e.type2_ss = !is_missing(cjj) && cjj > 0 ? square_ratio(b, cjj) : dot;
        // The error of the model without j, from sums alone.
        if (unknown_from_sums(s, f.v, f.sse, e.type2_ss)) e.type2_ss = dot;
        e.partial2 = !is_missing(f.sse) && !is_missing(e.type2_ss) && j > 0 && f.sse + e.type2_ss > 0
                         ? e.type2_ss / (f.sse + e.type2_ss)
                         : dot;
        e.semipartial2 = e.f2 = e.prob_f2 = dot;
        if (!is_missing(T) && T > 0 && !is_missing(e.type2_ss) && j > 0) {
            e.semipartial2 = e.type2_ss / T;
            if (f.mse_positive && !is_missing(f.mse)) {
                e.f2 = e.type2_ss / f.mse;
                e.prob_f2 = prob_f_upper(e.f2, 1, f.error_df, &log_p);
            }
        }
        // Variance inflation and tolerance.
        e.vif = !is_missing(cjj) ? cjj * Tc[j] : dot;
        e.tolerance = !is_missing(e.vif) && e.vif > 0 ? 1 / e.vif : dot;
        e.standardized = Tv > 0 && Tc[j] >= 0 ? std::sqrt(Tc[j] / Tv) * b : dot;
        // Type I, from the residual sums of squares after each sweep: j's
        // is the residual before it less the residual after it, `after`,
        // which the partial correlation, the sequential test and the
        // cumulative R-square rest on.  From sums alone each is missing
        // when the error it rests on is one they cannot hold.
        double after = running_rss;
        bool after_unknown = false;
        if (flag == '0' || !f.has_type1) {
            e.type1_ss = dot;
        } else {
            after = s->seq_estimates[sequence * s->ndep + f.d];
            e.type1_ss = running_rss - after;
            running_rss = after;
            ++sequence;
            after_unknown = unknown_from_sums(s, f.v, after);
            if (unknown_from_sums(s, f.v, after, e.type1_ss)) e.type1_ss = dot;
        }
        e.partial1 = !is_missing(e.type1_ss) && !after_unknown && j > 0 && e.type1_ss + after > 0
                         ? e.type1_ss / (e.type1_ss + after)
                         : dot;
        e.semipartial1 = e.f1 = e.prob_f1 = e.sequential_f1 = e.sequential_prob_f1 = dot;
        if (!is_missing(T) && T > 0 && !is_missing(e.type1_ss) && j > 0) {
            e.semipartial1 = e.type1_ss / T;
            cumulative += e.semipartial1;
            if (f.mse_positive && !is_missing(f.mse)) {
                e.f1 = e.type1_ss / f.mse;
                e.prob_f1 = prob_f_upper(e.f1, 1, f.error_df, &log_p);
            }
            remaining_df -= 1;
            // The remaining sum of squares is the residual after j, as the
            // sweep (or the precise copy) left it: the total less the Type
            // I sums would lose what the precise sums hold.
            if (remaining_df > 0 && !after_unknown) {
                // What is left after the last regressor of a perfect fit is
                // the rounding of the sweep, of either sign: under the zero
                // tolerance of SSE it is 0, and the test of a regressor
                // that explains more than rounding is infinite.
                if (t0 > std::fabs(after)) {
                    if (e.type1_ss > t0) {
                        e.sequential_f1 = missing_pos_infinity();
                        e.sequential_prob_f1 = 0;
                    }
                } else if (after > 0) {
                    e.sequential_f1 = e.type1_ss / (after / remaining_df);
                    e.sequential_prob_f1 = prob_f_upper(e.sequential_f1, 1, remaining_df, &log_p);
                }
            }
        }
        e.cumulative_rsquare = after_unknown ? dot : cumulative;
        // Standard error, t and p.
        e.stderr_ = !is_missing(cjj) && cjj >= 0 && mse_usable ? root_of_product(cjj, f.mse) : dot;
        t_test(b, e.stderr_, true, f.mse_positive, f.error_df, e.t, e.prob_t);
        e.hc_t = e.hc_prob_t = dot;
        if (f.has_hc) t_test(b, e.hc_stderr, false, true, f.error_df, e.hc_t, e.hc_prob_t);
        e.lower = e.upper = e.hc_lower = e.hc_upper = dot;
        if (limits) {
            if (!is_missing(e.stderr_) && e.stderr_ >= 0) {
                e.lower = b - e.stderr_ * f.t_quantile;
                e.upper = b + e.stderr_ * f.t_quantile;
            }
            if (f.has_hc && !is_missing(e.hc_stderr) && e.hc_stderr >= 0) {
                e.hc_lower = b - e.hc_stderr * f.t_quantile;
                e.hc_upper = b + e.hc_stderr * f.t_quantile;
            }
        }
        if (flag == '0') e.standardized = e.vif = dot;
    }
    f.regressor_count = f.parameter_count;
}

// With t near the square root of the error df, 1 - t^2/df is the share of
// the model's error sum of squares left with restriction `row` released,
// (SSE - TypeIISS) / SSE.  The doubles lose it to cancellation; the precise
// copy of a near-exact fit holds it to its last bits.  That share when the
// copy has it, t^2/df is above 1/2 and the error df is integral, else -1.
double share_left_released(const procedure_state* s, const dependent_fit_results& f, int32_t row, double t) {
    const dd::value* T = precise_working_current(s);
    if (T == nullptr || !(t * t / f.error_df > 0.5) || f.error_df != std::floor(f.error_df)) return -1;
    const dd::value sse = T[packed_index(f.v, f.v)];
    const dd::value released = sse - square_ratio(T[packed_index(row, f.v)], -T[packed_index(row, row)]);
    const double left = dd::to_double(released / sse);
    return left >= 0 && left < 0.5 ? left : -1;
}

// The error sum of squares of the fit with restriction `row` released: the
// restricted fit's less the restriction's sum of squares `type2`, from the
// precise copy when the fit has one (the doubles lose it to cancellation
// when it is small beside the restricted error).
double released_error(const procedure_state* s, const dependent_fit_results& f, int32_t row, double type2) {
    if (const dd::value* T = precise_working_current(s); T != nullptr)
        return dd::to_double(T[packed_index(f.v, f.v)] -
                             square_ratio(T[packed_index(row, f.v)], -T[packed_index(row, row)]));
    return is_missing(f.sse) || is_missing(type2) ? missing_dot() : f.sse - type2;
}

// The restriction rows: the Lagrange multiplier of each restriction with
// its test, in units of the restriction as written.
void restriction_rows(procedure_state* s, dependent_fit_results& f) {
    const double dot = missing_dot();
    const bool mse_usable = f.mse_positive || (!is_missing(f.mse) && f.mse == 0);
    f.restriction_quantile = dot;
    if (f.error_df > 1) {
        double beta = 0;
        if (beta_quantile(1 - s->alpha, 0.5, 0.5 * (f.error_df - 1), &beta) == 0 && !is_missing(beta))
            f.restriction_quantile = std::sqrt(f.error_df * beta);
    }
    const double q = f.restriction_quantile;
    for (int32_t row = f.J0; row < f.J0 + f.R; ++row) {
        parameter_result& e = f.parameters[f.parameter_count++];
        e = parameter_result{};
        e.column = row;
        e.restriction = true;
        e.flag = f.flags[row];
        double u = 0;
        if (e.flag == '1') {
            e.df = -1;
            e.estimate = -swept_at(s, row, f.v);
            u = -swept_at(s, row, row);
            e.beta_warning = 1;
        } else {
            e.df = 0;
            e.estimate = 0;
            e.beta_warning = 0;
        }
        e.type2_ss = u > 0 ? square_ratio(e.estimate, u) : dot;
        // The restricted error less the released one: both rest on sums.
        const double released = released_error(s, f, row, e.type2_ss);
        if (unknown_from_sums(s, f.v, released, e.type2_ss)) e.type2_ss = dot;
        e.stderr_ = !is_missing(u) && u >= 0 && mse_usable ? root_of_product(f.mse, u) : dot;
        if (!is_missing(e.stderr_) && e.stderr_ > 0 && f.mse_positive) {
            e.t = e.estimate / e.stderr_;
            // The routine counts its degrees of freedom in an int.
            e.prob_t = dot;
            if (f.error_df <= std::numeric_limits<int>::max()) {
                const int df = static_cast<int>(f.error_df);
                const double left = share_left_released(s, f, row, e.t);
                e.prob_t = left >= 0 ? studentized_pvalue_of_complement(left, df) : studentized_pvalue(e.t, df);
            }
            // The p-value rests on the error of the model with the
            // restriction released (the share of the restricted error it
            // leaves): from sums alone, missing when they cannot hold it.
            if (unknown_from_sums(s, f.v, released)) e.prob_t = dot;
        } else {
            e.t = e.prob_t = dot;
            e.beta_warning = 0;
        }
        e.lower = e.upper = dot;
        if (f.error_df > 0 && !is_missing(e.stderr_) && e.stderr_ >= 0 && !is_missing(q)) {
            e.lower = e.estimate - e.stderr_ * q;
            e.upper = e.estimate + e.stderr_ * q;
        }
        // What a restriction row does not have.
        e.hc_stderr = e.hc_t = e.hc_prob_t = e.hc_lower = e.hc_upper = dot;
        e.type1_ss = e.semipartial1 = e.cumulative_rsquare = e.f1 = e.prob_f1 = dot;
        e.sequential_f1 = e.sequential_prob_f1 = e.partial1 = dot;
        e.semipartial2 = e.f2 = e.prob_f2 = e.partial2 = dot;
        e.standardized = e.tolerance = e.vif = dot;
    }
}

}  // namespace

working_shape current_working_shape(const procedure_state* s) {
    working_shape w;
    w.J0 = s->nvars + 1;
    w.W = w.J0 - s->ndep;
    w.R = s->restrict_rows > 0 ? s->restrict_rows : 0;
    w.J = w.J0 + w.R;
    w.v = s->current_dependent;
    w.d = w.v - w.W;
    w.K = s->has_intercept ? 1 : 0;
    w.c0 = 1 - w.K;
    w.p = s->nswept;
    w.n = s->sum_freqs_used;
    w.ri = s->restrict_intercept > 0 ? 1 : 0;
    return w;
}

int32_t compute_fit_results(procedure_state* s, const fit_request& request) {
    memory_pool* pool = context()->step_pool;
    if (s->fit_results == nullptr) {
        s->fit_results = static_cast<dependent_fit_results*>(pool_alloc_2004(pool, sizeof(dependent_fit_results)));
        if (s->fit_results == nullptr) return out_of_memory();
        *s->fit_results = dependent_fit_results{};
    }
    dependent_fit_results& f = *s->fit_results;
    f.valid = false;
    const model_option_bytes& o = s->model_options;

    static_cast<working_shape&>(f) = current_working_shape(s);
    const int32_t J = f.J;

    bool any_regressor = false;
    int32_t regressors = 0;
    for (int32_t c = f.c0; c < f.W; ++c)
        if (in_model(s, c)) {
            any_regressor = true;
            ++regressors;
        }
    const bool rows = f.n != 0 && any_regressor;

    // The flags first, then the room for the terms they show.
    if (!reserve(f, J, rows ? regressors + f.R : 0, 0)) return out_of_memory();
    std::memcpy(f.flags, s->swept_flags, static_cast<size_t>(J));
    f.dependence_count = 0;
    for (int32_t c = f.c0; c < f.W; ++c)
        if (f.flags[c] == '0' && in_model(s, c)) ++f.dependence_count;
    f.term_count = f.dependence_count > 0 ? dependences(s, f, nullptr) : 0;
    if (!reserve(f, J, rows ? regressors + f.R : 0, f.term_count)) return out_of_memory();
    if (f.term_count > 0) dependences(s, f, f.terms);

    shared_quantities(s, f);
    analysis_of_variance(s, f, request.lack_of_fit);
    fit_statistics(s, f);

    f.has_type1 = (o.ss1 || o.pcorr1 || o.scorr1) && s->seq_estimates != nullptr;
    f.has_hc = o.white && s->obsstats.hcc_matrices != nullptr;
    f.parameter_count = f.regressor_count = 0;
    f.restriction_quantile = missing_dot();
    if (rows) {
        regressor_rows(s, f);
        if (f.R > 0) restriction_rows(s, f);
    }
    f.valid = true;
    return 0;
}

}  // namespace lfx
