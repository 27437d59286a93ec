// Best-model lists of the all-subsets search, the criterion value that
// orders them, and the statistics of a listed model.
//
// Criteria 1 and 4 keep one list of best_count entries per model size
// 1 .. candidate_count (the list of size s at entries best_count x (s - 1)
// onwards); criteria 2 and 3 keep one list of best_count entries.  Each list
// is held best first; an empty entry has an infinite value and a zero key.
// Size 0 (the intercept alone) has no list: the lists hold models with at
// least one regressor, so the intercept-only model is never listed, under
// any criterion.
#include <bit>
#include <cmath>
#include <cstring>

#include "contract/missing.h"
#include "selection/subsets.h"

namespace lfx {

int32_t subset_key_size(const uint64_t* key, int32_t words) {
    int32_t size = 0;
    for (int32_t w = 0; w < words; ++w) size += std::popcount(key[w]);
    return size;
}

double subset_criterion_value(const subset_search_context& ctx, double x, int32_t size) {
    switch (ctx.criterion) {
        case subset_criterion::adjrsq: {
            const double df = static_cast<double>(ctx.error_df_base) - size;
            return df > 0 ? x / df : 1.0;
        }
        case subset_criterion::cp: {
            if (!ctx.sigma_is_rounding) return x + size * ctx.penalty_used * ctx.scaled_sigma_squared;
            // Beside an error variance of rounding noise (of either sign),
            // the exact fits rank by their size alone, ahead of every other
            // fit: their residuals are that noise, and the penalty takes a
            // weight far below the smallest residual that is not.
            const double weight = ctx.rounding_residual * 1e-3 / (ctx.candidate_count + 1.0);
            return (x < ctx.rounding_residual ? 0.0 : x) + size * ctx.penalty_used * weight;
        }
        default:
            return x;
    }
}

int32_t subset_list_start(const subset_search_context& ctx, int32_t size) {
    // Every size index is checked: a size outside 1 .. candidates or
    // START= .. STOP= has no list.  Nor has the model of the forced
    // variables alone (every model holds them, so no other is that small):
    // the summary shows it on its own, ahead of the lists.
    if (size < 1 || size > ctx.candidate_count || size < ctx.start_size || size > ctx.stop_size) return -1;
    if (ctx.include_count > 0 && size <= ctx.include_size) return -1;
    if (ctx.criterion == subset_criterion::adjrsq || ctx.criterion == subset_criterion::cp) return 0;
    return ctx.best_count * (size - 1);
}

bool subset_could_enter(const subset_search_context& ctx, double v, int32_t size) {
    const int32_t start = subset_list_start(ctx, size);
    if (start < 0) return false;
    return v < ctx.list_values[static_cast<size_t>(start + ctx.best_count - 1)];
}

void subset_list_insert(subset_search_context& ctx, double residual, int32_t size, const uint64_t* key) {
    const int32_t start = subset_list_start(ctx, size);
    if (start < 0) return;
    const double v = subset_criterion_value(ctx, residual, size);
    const int32_t last = start + ctx.best_count - 1;
    if (!(v < ctx.list_values[static_cast<size_t>(last)])) return;
    const int32_t W = ctx.key_words;
    // A subset reached twice is kept once.
    for (int32_t e = start; e <= last; ++e) {
        if (std::isinf(ctx.list_values[static_cast<size_t>(e)])) break;
        if (std::memcmp(&ctx.list_keys[static_cast<size_t>(e) * W], key, sizeof(uint64_t) * W) == 0) return;
    }
    int32_t e = last;
    while (e > start && ctx.list_values[static_cast<size_t>(e - 1)] > v) {
        ctx.list_values[static_cast<size_t>(e)] = ctx.list_values[static_cast<size_t>(e - 1)];
        ctx.list_residuals[static_cast<size_t>(e)] = ctx.list_residuals[static_cast<size_t>(e - 1)];
        std::memcpy(&ctx.list_keys[static_cast<size_t>(e) * W], &ctx.list_keys[static_cast<size_t>(e - 1) * W],
                    sizeof(uint64_t) * W);
        --e;
    }
    ctx.list_values[static_cast<size_t>(e)] = v;
    ctx.list_residuals[static_cast<size_t>(e)] = residual;
    std::memcpy(&ctx.list_keys[static_cast<size_t>(e) * W], key, sizeof(uint64_t) * W);
}

subset_model_statistics compute_subset_statistics(const subset_search_context& ctx, double x, int32_t k, double total,
                                                  double zero_fraction) {
    const double missing = missing_dot();
    subset_model_statistics m;
    const int32_t i = ctx.has_intercept ? 1 : 0;
    const double n = ctx.n;
    const double n1 = ctx.error_df_base;
    const double P = ctx.sigma_is_rounding ? 0.0 : ctx.scaled_sigma_squared;
    m.k = k;
    m.p = k + i;
    m.edf = n1 - k;
    double r = x;
    if (ctx.criterion != subset_criterion::unit_rsquare) r = r < 0 ? 0 : (r > 1 ? 1 : r);
    m.residual = r;
    m.rsquare = 1 - r;
    const double sst = total > 0 ? total : 0;
    // The error sum of squares counts as 0 below a fraction of the
    // dependent's own total, not below an absolute size.
    m.sse = r < zero_fraction ? 0.0 : sst * r;
    m.cp = P > 0 ? (i - n1) + r / P + ctx.penalty_used * k : missing;
    const bool defined = k < n1 && ctx.criterion != subset_criterion::unit_rsquare;
    m.mse = defined ? m.sse / (n1 - k) : missing;
    m.rmse = defined ? std::sqrt(m.mse) : missing;
    m.adjrsq = defined ? 1 - n1 * r / (n1 - k) : missing;
    m.jp = defined && n > 0 ? (n + i + k) * m.mse / n : missing;
    // An exact fit's PC is 0 like its error sum of squares, not rounding.
    m.pc = defined ? (n + i + k) * (m.sse > 0 ? r : 0.0) / (n1 - k) : missing;
    const bool sp_defined = k + 1 < n1 && ctx.criterion != subset_criterion::unit_rsquare;
    m.sp = sp_defined ? (m.sse / (n1 - k)) / (n1 - k - 1) : missing;
    m.gmsep = sp_defined && n > 0 ? (n + 1) * (n - 2) * m.sp / n : missing;
    const bool logs = m.sse > 0 && n > 0 && ctx.criterion != subset_criterion::unit_rsquare;
    m.aic = logs ? n * std::log(m.sse / n) + 2 * i + 2 * k : missing;
    m.sbc = logs ? n * std::log(m.sse / n) + (k + i) * std::log(n) : missing;
    if (logs && r > 0) {
        const double q = n * P / r;
        m.bic = n * std::log(m.sse / n) + 2 * q * (k + i + 2 - q);
    } else {
        m.bic = missing;
    }
    return m;
}

}  // namespace lfx
