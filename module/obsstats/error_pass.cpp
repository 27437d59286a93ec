// The error sum of squares of a fit that comes out below the precision of
// the sums it was swept from, computed again from the residuals of the
// observations.
//
// The sweep gives a dependent's error sum of squares as the difference of
// its total sum of squares and the part the model explains, each known to
// about the last bits of the largest sums, eps C_yy.  A fit whose residuals
// are far smaller than the data (y = 3 x1 + noise with x1 near 1e8) leaves
// an error sum of squares of that size or below it: 0, a rounding error, or
// a value with few correct digits, and the standard errors, t values and
// p-values that rest on it with it.  Below sqrt(eps) C_yy (half the digits
// gone) a second pass takes over: the residuals r = y - Xb of every used
// observation, summed with X'r in double-double numbers.  With an intercept
// the estimates are then refined in the centred form of the model, y = a +
// sum b_k (x_k - m_k), whose covariance is 1/W for a and the swept slope
// block for the slopes (the swept matrix holds it with a plus sign; the restricted one after restriction rows that
// leave the intercept alone): steps a += sum r / W, b += V X~'r while they
// move an estimate.  (In the raw form the swept inverse carries the
// cancellation of the large means, and the steps would not settle.)  The
// error sum of squares is r'r - (X~'r)'step at the last estimates.
#include <cmath>
#include <cstring>

#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/subsystems.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"
#include "obsstats/obs_internal.h"
#include "obsstats/obsstats.h"
#include "plots/edits.h"

namespace lfx {

namespace {

// 2^-26: an error sum of squares below this fraction of the sums it comes
// from has lost at least half its digits to their rounding.
constexpr double near_exact_fraction = 0x1p-26;
// 2^-100 (16 eps^2) per parameter: residuals this small beside the terms
// they are made of, |y| + sum |b_k x_k|, are what the data's own rounding
// to doubles leaves; below it a fit is exact (y = 2x in small integers
// leaves residuals of exactly 0).
constexpr double exact_fit_fraction = 0x1p-100;
// The most passes over the data one fit takes.
constexpr int32_t refinement_passes = 4;

// The estimates a pass works with: the model columns, and either the raw
// estimates (centred false) or the centred ones: a, the fit at the means,
// and the slopes of columns 1 .. p-1 about their means m.
struct pass_model {
    const int32_t* columns = nullptr;
    int32_t p = 0;
    bool centred = false;
    const dd::value* b = nullptr;  // in double-double: a step of the
                                   // refinement can be below their last bit
    const double* m = nullptr;
    dd::value a{0, 0};
};

struct residual_sums {
    dd::value sse{0, 0};
    dd::value weights{0, 0};
    dd::value* gradient = nullptr;  // X'r (centred: sum r, then X~'r)
    double terms = 0;               // sum w (|y| + sum |b_k x_k|)^2
};

// One pass over the group's observations for dependent column j; false
// when a record could not be read (the caller then keeps the sums' fit).
bool sum_residuals(procedure_state* s, int32_t j, const pass_model& M, residual_sums& out) {
    const int32_t n = s->nvars + 1;
    if (s->main_accessor == nullptr || s->x_row == nullptr) return false;
    reweight_walk walk;
    if (!walk.begin(s, dependent_index(s, j))) return false;
    obs::rewind_input(s);
    stream_cursor cursor{};
    const auto nobs = static_cast<int64_t>(s->nobs_read);
    for (int64_t i = 1; i <= nobs; ++i) {
        if (!obs::next_input_record(s, &cursor)) return false;
        stop_step_if_interrupted();
        accessor_fill(s->main_accessor, 0);
        s->x_row[0] = 1;
        double w = 1;
        if (s->weight_count > 0) {
            const double v = s->weight_value[0];
            w = std::isfinite(v) && v > 0 ? v : 0;
        }
        if (walk.active) w = walk.weight(static_cast<int32_t>(i), w);
        double f = 1;
        if (s->freq_count > 0) {
            const double v = s->freq_value[0];
            f = std::isfinite(v) && v >= 1 ? std::floor(v) : 0;
        }
        const double a = w * f;
        if (!(a > 0) || any_nan(s->x_row, n)) continue;
        auto x = [&](int32_t k) {
            const double v = s->x_row[s->name_index[M.columns[k]]];
            return M.centred ? v - M.m[k] : v;
        };
        const double y = s->x_row[s->name_index[j]];
        dd::value r = dd::value{y, 0} - (M.centred ? M.a : dd::value{0, 0});
        double size = std::fabs(y) + std::fabs(M.a.hi);
        for (int32_t k = M.centred ? 1 : 0; k < M.p; ++k) {
            const double v = x(k);
            r -= M.b[k] * v;
            size += std::fabs(M.b[k].hi * v);
        }
        const dd::value ar = r * a;
        out.sse = out.sse + ar * r;
        out.weights = out.weights + dd::value{a, 0};
        for (int32_t k = 0; k < M.p; ++k)
            out.gradient[k] = out.gradient[k] + (M.centred && k == 0 ? ar : ar * x(k));
        out.terms += a * size * size;
    }
    return true;
}

}  // namespace

void settle_near_exact_fit(procedure_state* s, int32_t j) {
    const int32_t n = s->nvars + 1;
    const int32_t g = n - s->ndep;
    double* S = s->swept;
    const char* flags = s->swept_flags;
    if (S == nullptr || flags == nullptr || s->original_diagonal == nullptr || j < g || j >= n) return;
    double& sse = S[packed_index(j, j)];
    const double scale = s->original_diagonal[j];
    if (!(scale > 0) || !(sse <= near_exact_fraction * scale)) return;
    if (!observation_pass_reads_rows(s)) {
        // Sums are all there is (a TYPE= data set): the error sum of
        // squares cannot be told from their rounding.
        const char* name = s->column_names[j];
        int64_t width = s->name_width;
        while (width > 0 && name[width - 1] == ' ') --width;
        print_catalog_message(msg::near_exact_fit_from_sums, width, name);
        sse = missing_dot();
        return;
    }
    memory_pool* step = context()->step_pool;
    auto* columns = static_cast<int32_t*>(pool_alloc_2006(step, 4 * int64_t{g}));
    auto* numbers = static_cast<double*>(pool_alloc_2006(step, 8 * 5 * int64_t{g}));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || columns == nullptr || numbers == nullptr) {
        report_host_condition(pending);
        if (columns != nullptr) pool_free(step, columns);
        if (numbers != nullptr) pool_free(step, numbers);
        return;
    }
    int32_t p = 0;
    for (int32_t k = 0; k < g; ++k)
        if (flags[k] == '1') columns[p++] = k;
    auto* b = reinterpret_cast<dd::value*>(numbers);
    double* m = numbers + 2 * g;
    auto* gradient = reinterpret_cast<dd::value*>(numbers + 3 * g);
    pass_model M;
    M.columns = columns;
    M.p = p;
    M.b = b;
    M.m = m;
    // The centred form needs the intercept in the model and restrictions
    // (if any) that leave it alone; otherwise one pass gives the residual
    // sum of squares at the sweep's estimates.
    M.centred = p > 0 && columns[0] == 0 && s->has_intercept && !s->restrict_intercept && s->column_means != nullptr;
    for (int32_t k = 0; k < p; ++k) {
        b[k] = dd::value{S[packed_index(j, columns[k])], 0};
        m[k] = k > 0 && M.centred ? s->column_means[columns[k]] : 0;
    }
    if (M.centred) {
        M.a = b[0];
        for (int32_t k = 1; k < p; ++k) M.a = M.a + b[k] * m[k];
    }
    bool settled = false;
    double refined = 0, floor = 0;
    for (int32_t pass = 0; pass < (M.centred ? refinement_passes : 1); ++pass) {
        residual_sums sums;
        sums.gradient = gradient;
        for (int32_t k = 0; k < p; ++k) gradient[k] = dd::value{0, 0};
        if (!sum_residuals(s, j, M, sums)) break;
        refined = dd::to_double(sums.sse);
        floor = exact_fit_fraction * (p + 1) * sums.terms;
        settled = true;
        if (!M.centred || !(sums.weights.hi > 0)) break;
        // The step: sum r / W for a, the swept slope block (the covariance
        // per unit variance, as the sweep leaves it) times X~'r for the
        // slopes; the error sum of squares at the stepped estimates
        // is r'r less the step times X~'r.
        const dd::value da = gradient[0] / sums.weights;
        dd::value explained = da * gradient[0];
        const double a_before = M.a.hi;
        M.a = M.a + da;
        // Steps go on while one moves an estimate's double.
        bool moved = M.a.hi != a_before;
        for (int32_t k = 1; k < p; ++k) {
            dd::value d{0, 0};
            for (int32_t l = 1; l < p; ++l) d = d + gradient[l] * S[packed_index(columns[k], columns[l])];
            explained = explained + gradient[k] * d;
            const dd::value before = b[k];
            b[k] = b[k] + d;
            moved = moved || b[k].hi != before.hi;
        }
        refined = dd::to_double(sums.sse - explained);
        if (!moved) break;
    }
    if (settled) {
        if (M.centred) {
            b[0] = M.a;
            for (int32_t k = 1; k < p; ++k) b[0] -= b[k] * m[k];
        }
        for (int32_t k = 0; k < p; ++k) S[packed_index(j, columns[k])] = dd::to_double(b[k]);
        if (refined > floor) {
            sse = refined;
            // The exact-fit tolerances of this dependent are measured
            // against this scale: the error sum of squares now is known to
            // the precision of the data, and none of them may take it for 0.
            if (refined < s->original_diagonal[j]) s->original_diagonal[j] = refined;
        } else {
            sse = 0;
        }
    }
    pool_free(step, numbers);
    pool_free(step, columns);
}

}  // namespace lfx
