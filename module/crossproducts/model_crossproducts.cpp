// The model working matrix: the BY group's crossproducts with the columns
// rearranged into model order (intercept, regressors as written, every other
// analysis variable, dependents last), its unswept copy, the diagonal that
// every singularity tolerance is measured against, and the intercept swept.
// With an intercept the swept matrix comes from the group's crossproducts
// about the means rather than from sweeping the raw sums, and the diagonal
// of the tolerances is the corrected one: a column whose mean is large
// beside its spread is measured against its spread.
#include "crossproducts/model_crossproducts.h"

#include <cstring>

#include "crossproducts/crossproducts.h"
#include "crossproducts/precise_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "matrix/packed.h"
#include "frame/subsystems.h"
#include "plots/edits.h"

namespace lfx {

void centred_working_block(const procedure_state* s, double* out, int32_t restriction_rows) {
    const int32_t n = s->nvars + 1;
    const double* K = s->corrected_sscp;
    const int32_t* order = s->name_index;
    for (int32_t i = 0; i < n; ++i) {
        double* row = out + packed_index(i, 0);
        for (int32_t j = 0; j <= i; ++j) row[j] = K[packed_index(order[i], order[j])];
    }
    // A restriction row's elements against the same means as the block, as
    // the sweep of the intercept leaves them: L_ij - L_i0 mean_j.
    for (int32_t i = n; i < n + restriction_rows; ++i) {
        const double* from = s->sscp_copy + packed_index(i, 0);
        double* row = out + packed_index(i, 0);
        for (int32_t j = 1; j < n; ++j) row[j] = from[j] - from[0] * K[packed_index(order[j], 0)];
    }
}

// The model-order working matrix from the group's sums (columns in the
// order name_index gives), its unswept copy and tolerances, the intercept
// swept, the totals and the means.
namespace {

void lay_out_working_matrix(procedure_state* s) {
    const int32_t n = s->nvars + 1;
    const double* full = s->sscp;
    const int32_t* order = s->name_index;
    double* work = s->swept;
    for (int32_t i = 0; i < n; ++i) {
        double* row = work + packed_index(i, 0);
        for (int32_t j = 0; j <= i; ++j) row[j] = full[packed_index(order[i], order[j])];
    }
    std::memcpy(s->sscp_copy, work, 8 * static_cast<size_t>(packed_size(n)));
    if (s->pristine_sscp != nullptr) {
        pool_free(context()->procedure_pool, s->pristine_sscp);
        s->pristine_sscp = nullptr;
    }
    restore_unedited_crossproducts(s);
    for (int32_t i = 0; i < n; ++i) s->original_diagonal[i] = s->uncorrected_total[i] = work[packed_index(i, i)];
    std::memset(s->swept_flags, '0', static_cast<size_t>(n));

    if (s->has_intercept) {
        sweep_pivot(work, 0, n, s->swept_flags, s->sweep_work, s->singular * s->original_diagonal[0]);
        if (s->swept_flags[0] != '0') {
            centred_working_block(s, work);
            if (s->sums_centred)
                for (int32_t k = 1; k < n; ++k) s->original_diagonal[k] = work[packed_index(k, k)];
        }
        for (int32_t k = 1; k < n; ++k) {
            s->total_ss[k] = work[packed_index(k, k)];
            s->column_means[k] = work[packed_index(k, 0)];
        }
        s->total_ss[0] = 0;
    } else {
        const double weights = full[0];
        const double d = weights > 0 ? 1 / weights : 0;
        for (int32_t k = 1; k < n; ++k) {
            s->total_ss[k] = work[packed_index(k, k)];
            s->column_means[k] = work[packed_index(k, 0)] * d;
        }
    }
    s->column_means[0] = s->sum_freqs_used;
}

}  // namespace

int32_t prepare_model_crossproducts() {
    procedure_state* s = current_state();
    const int32_t n = s->nvars + 1;
    // The counts of the data pass: a refit after REWEIGHT recounts from
    // them, and a model that dropped the REWEIGHT lists keeps them.
    s->sum_freqs_used = s->column_means[0];
    s->nobs_used = s->nobs_used_pass;
    // Crossproducts that no pass completed are raw sums: their corrected
    // form is reduced from them.
    if (!s->corrected_current) {
        for (int32_t k = 0; k < n; ++k) s->sscp_centre[k] = 0;
        correct_crossproducts(s);
        s->corrected_current = 1;
        s->sums_centred = 0;
    }

    memory_pool* step = context()->step_pool;
    auto* others = static_cast<int32_t*>(pool_alloc_2004(step, 4 * int64_t{n}));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || others == nullptr) {
        report_host_condition(pending);
        return statement_result::error;
    }
    int32_t nothers = 0;
    for (int32_t c = 1; c < n; ++c)
        if (s->in_model[c] == 0) others[nothers++] = c;

    // The column order, as full-matrix columns for now.
    int32_t* order = s->column_variables;
    const int32_t r = s->nregressors;
    int32_t w = 0;
    order[w++] = 0;
    for (int32_t k = 1; k <= r; ++k) order[w++] = s->regressor_variables[k];
    for (int32_t k = 0; k < nothers && w < n - s->ndep; ++k) order[w++] = others[k];
    for (int32_t k = 0; k < s->ndep; ++k) order[w++] = s->dependent_variables[k];

    const size_t width = static_cast<size_t>(s->name_width);
    for (int32_t i = 0; i < n; ++i) std::memcpy(s->column_names[i], s->variable_names[order[i]], width);
    std::memset(s->in_model, 0, 4 * static_cast<size_t>(n));
    std::memcpy(s->name_index, order, 4 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) order[i] = s->analysis_variables[order[i]];
    lay_out_working_matrix(s);
    precise_working_prepare(s);
    // A near-exact group's sums from its rows: the double sums become their
    // rounding, and everything read from them is laid out again.
    if (round_precise_into_sums(s)) {
        lay_out_working_matrix(s);
        precise_working_prepare(s);
    }
    pool_free(step, others);
    return statement_result::done;
}

int32_t compact_packed_matrix(double* packed, int32_t n, const char* mask) {
    if (n <= 0) return 0;
    memory_pool* step = context()->step_pool;
    auto* keep = static_cast<char*>(pool_alloc_2006(step, n));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || keep == nullptr) {
        // Without its scratch the matrix cannot be compacted: the step ends
        // with an error rather than going on with the matrix uncompacted.
        report_host_condition(pending);
        end_step(1012, 0);
        return 0;
    }
    std::memcpy(keep, mask, static_cast<size_t>(n));
    int64_t k = 0, m = n;
    for (int32_t step_count = 0; step_count < n; ++step_count) {
        if (k >= m) break;
        if (keep[k] != '0') {
            ++k;
            continue;
        }
        int64_t j = k + 1;
        while (j < m && keep[j] == '0') ++j;
        if (j >= m) break;
        const int64_t gap = j - k;
        for (int64_t l = j; l < m; ++l) {
            const int64_t target = l - gap;  // the row's place in the smaller matrix
            double* to = packed + packed_index(target, 0);
            const double* from = packed + packed_index(l, 0);
            // Elements 0 .. k-1, then j .. l; every copy moves towards the
            // front, so front-to-back copying is safe.
            for (int64_t c = 0; c < k; ++c) to[c] = from[c];
            for (int64_t c = j; c <= l; ++c) to[k + c - j] = from[c];
        }
        std::memmove(keep + k, keep + j, static_cast<size_t>(m - j));
        m -= gap;
    }
    pool_free(step, keep);
    return static_cast<int32_t>(k);
}

bool restriction_fixes_column(const procedure_state* s, const char* status, int32_t j) {
    const double* L = s->sscp_copy;
    if (L == nullptr || status == nullptr || s->restrict_rows <= 0) return false;
    const int32_t n = s->nvars + 1;
    const int32_t g = n - s->ndep;
    if (j < 0 || j >= g) return false;
    for (int32_t row = n; row < n + s->restrict_rows; ++row) {
        if (status[row] != '1' || L[packed_index(row, j)] == 0) continue;
        bool alone = true;
        for (int32_t c = 0; c < g && alone; ++c)
            if (c != j && L[packed_index(row, c)] != 0) alone = false;
        if (alone) return true;
    }
    return false;
}

int32_t map_to_positions(int32_t* values, const int32_t* reference, int32_t count, int32_t n) {
    int32_t result = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t found = -1;
        for (int32_t j = 0; j < n; ++j)
            if (reference[j] == values[i]) {
                found = j;
                break;
            }
        if (found < 0) {
            values[i] = -values[i];
            result = 1;
        } else {
            values[i] = found;
        }
    }
    return result;
}

}  // namespace lfx
