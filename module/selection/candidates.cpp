// Candidate choice of FORWARD, BACKWARD and STEPWISE: which column or { }
// effect enters or leaves at the next step, and whether it passes its
// significance test.  Scores are the reduction of the error sum of squares,
// b*b/c with b the dependent's element and c the diagonal of the swept
// matrix; ties go to the lower column or effect number.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "contract/missing.h"
#include "crossproducts/model_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "distributions/central.h"
#include "matrix/packed.h"
#include "matrix/range_safe.h"
#include "selection/stepwise.h"

namespace lfx {

double prob_f_one_df(double f, double ddf, double* log_p) {
    double log_lower = 0, log_upper = 0;
    if (f_log_tail_probs(f, 1.0, ddf, 0.0, &log_lower, &log_upper) != 0) {
        if (log_p != nullptr) *log_p = missing_dot();
        return missing_dot();
    }
    if (log_p != nullptr) *log_p = log_upper;
    if (log_upper < log_tail_floor) return 0.0;
    return std::exp(log_upper);
}

int32_t choose_variable_to_enter() {
    const procedure_state* s = current_state();
    const double* S = s->swept;
    const int32_t d = s->current_dependent;
    const double sse = S[packed_index(d, d)];
    if (sse <= exact_fit_floor * s->original_diagonal[d]) return 0;
    // An error sum of squares the sums cannot tell leaves no test to make.
    if (unknown_from_sums(s, d, sse)) return 0;
    const double dfe = s->sum_freqs_used - s->nswept - 1;
    if (dfe <= 0) return 0;
    int32_t best = 0;
    double best_score = 0;
    for (int32_t i = s->selection.include_count + 1; i <= s->nregressors; ++i) {
        if (s->swept_flags[i] != '0') continue;
        const double r = S[packed_index(i, i)];
        if (!(r > s->original_diagonal[i] * s->singular)) continue;
        const double b = S[packed_index(d, i)];
        const double score = square_ratio(b, r);
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    if (best == 0) return 0;
    const double after = error_after_entry(precise_working_current(s), d, best, sse, best_score);
    // It explains all that is left (to the precision of the sums, when they
    // are all there is).
    if (after <= 0 || unknown_from_sums(s, d, after)) return best;
    const double f = std::min(dfe * best_score / after, f_test_cap);
    const double p = prob_f_one_df(f, dfe, nullptr);
    return !is_missing(p) && p <= s->selection.slentry ? best : 0;
}

int32_t choose_variable_to_remove() {
    const procedure_state* s = current_state();
    const double* S = s->swept;
    const int32_t d = s->current_dependent;
    const double sse = S[packed_index(d, d)];
    if (sse <= exact_fit_floor * s->original_diagonal[d]) return 0;
    if (unknown_from_sums(s, d, sse)) return 0;
    const double dfe = s->sum_freqs_used - s->nswept;
    if (dfe <= 0) return 0;
    int32_t best = 0;
    double best_score = s->total_ss[d] + s->singular;
    for (int32_t i = s->selection.include_count + 1; i <= s->nregressors; ++i) {
        if (s->swept_flags[i] != '1') continue;
        const double c = S[packed_index(i, i)];
        if (!(c > 0)) continue;
        const double b = S[packed_index(d, i)];
        const double score = square_ratio(b, c);
        if (score < best_score) {
            best = i;
            best_score = score;
        }
    }
    if (best == 0) return 0;
    const double f = std::min(best_score * dfe / sse, f_test_cap);
    const double p = prob_f_one_df(f, dfe, nullptr);
    return !is_missing(p) && p > s->selection.slstay ? best : 0;
}

double group_test(const procedure_state* s, int32_t g, double* ss, double* f, int32_t* ndf, double* log_p,
                  bool* unknown) {
    const double p = group_f_test(g, ss, f, ndf, log_p);
    const int32_t d = s->current_dependent;
    const double sse = s->swept[packed_index(d, d)];
    const bool in_model = s->selection.group_in_model[g] == 1;
    // The effect's sum of squares lies between the model with it and the
    // model without it; its F rests on the error of the model with it.
    const double with = in_model || is_missing(*ss) ? sse : sse - *ss;
    if (!is_missing(*ss) && unknown_from_sums(s, d, with, *ss)) *ss = missing_dot();
    const bool hidden = unknown_from_sums(s, d, with);
    if (unknown != nullptr) *unknown = hidden;
    if (!hidden) return p;
    *f = missing_dot();
    if (log_p != nullptr) *log_p = missing_dot();
    return missing_dot();
}

int32_t choose_group_to_remove() {
    const procedure_state* s = current_state();
    // An error sum of squares the sums cannot tell leaves no test to make.
    const int32_t d = s->current_dependent;
    if (unknown_from_sums(s, d, s->swept[packed_index(d, d)])) return 0;
    int32_t best = 0;
    double best_p = 0;
    for (int32_t g = s->selection.include_count + 1; g <= s->selection.effect_count; ++g) {
        if (s->selection.group_in_model[g] != 1) continue;
        double ss = 0, f = 0, log_p = missing_dot();
        int32_t ndf = 0;
        double p = group_test(s, g, &ss, &f, &ndf, &log_p);
        if (is_missing(p)) p = 1.0;
        if (p > s->selection.slstay && p > best_p && ndf >= 1) {
            best = g;
            best_p = p;
        }
    }
    return best;
}

int32_t choose_group_to_enter() {
    const procedure_state* s = current_state();
    const int32_t d = s->current_dependent;
    if (unknown_from_sums(s, d, s->swept[packed_index(d, d)])) return 0;
    const double slentry = s->selection.slentry;
    int32_t best = 0;
    double best_p = 1.0;
    double smallest_log = DBL_MAX;  // among effects with p = 0
    for (int32_t g = s->selection.include_count + 1; g <= s->selection.effect_count; ++g) {
        if (s->selection.group_in_model[g] != 0) continue;
        double ss = 0, f = 0, log_p = missing_dot();
        int32_t ndf = 0;
        bool unknown = false;
        double p = group_test(s, g, &ss, &f, &ndf, &log_p, &unknown);
        // An effect that leaves an error the sums cannot tell explains all
        // that is left to their precision: it enters as one that leaves
        // none would.
        if (unknown && ndf >= 1) p = 0.0;
        if (is_missing(p)) {
            // Counted as 1, which never wins against the starting best of 1.
            if (slentry < 1.0) continue;
            p = 1.0;
        }
        const bool log_known = !is_missing(log_p) && std::isfinite(log_p);
        if (p <= slentry && p < best_p) {
            best = g;
            best_p = p;
            if (p == 0 && log_known) smallest_log = log_p;
        } else if (p == 0 && best_p == 0 && log_known && log_p < smallest_log) {
            // Underflowed p-values are ranked by their logarithms.
            best = g;
            smallest_log = log_p;
        }
    }
    return best;
}

}  // namespace lfx
