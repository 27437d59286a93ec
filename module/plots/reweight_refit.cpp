// The rebuild of the model's crossproducts after REWEIGHT.  Every rebuild
// starts from the matrix the model's data pass left (kept as the pristine
// copy on first use), rereads the input and, for each observation whose
// weight in force differs from the weight it has in that matrix, adds the
// difference times the outer product of its row: a rank-one update per
// changed observation instead of a new pass over all columns.
//
// The crossproducts about the means that the intercept's sweep takes are
// updated alongside, by the weighted update of West (Updating mean and
// variance estimates, CACM 22, 1979), which holds for a negative weight
// change (taking an observation out) as well:
//   W' = W + a, d = x - mean, mean' = mean + (a / W') d,
//   C' = C + a (W / W') d d'.
#include <cmath>
#include <cstring>

#include "common/sweep_pivot.h"
#include "contract/missing.h"
#include "crossproducts/crossproducts.h"
#include "crossproducts/model_crossproducts.h"
#include "crossproducts/precise_working.h"
#include "frame/fault.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/statement_result.h"
#include "frame/subsystems.h"
#include "frame/text.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"
#include "obsstats/obs_internal.h"
#include "plots/edits.h"
#include "plots/plots.h"

namespace lfx {

namespace {

// The crossproducts about the means in full-matrix order: (0,0) 1/W,
// (k,0) the mean of column k, (k,j) the corrected sum of crossproducts.
// Each mean is carried with what its rounding loses (low[k]): a deviation
// from a mean that is off by half its last bit (7e-9 at 1e8) would put
// that error into every update of a column whose spread is near 1.
struct centred_sums {
    double* K;
    int32_t n;
    double W;
    double* low;

    void clear() {
        std::memset(K, 0, 8 * static_cast<size_t>(packed_size(n)));
        std::memset(low, 0, 8 * static_cast<size_t>(n));
        W = 0;
    }
    void add(const double* x, double a, double* d) {
        const double updated = W + a;
        if (!(updated > 0)) {
            clear();
            return;
        }
        // d(0) = 0 leaves the first row and column (1/W and the means) to
        // the update of the means below.
        d[0] = 0;
        for (int32_t k = 1; k < n; ++k) d[k] = (x[k] - K[packed_index(k, 0)]) - low[k];
        packed_rank1_update(d, n, a * W / updated, K);
        const double step = a / updated;
        for (int32_t i = 1; i < n; ++i) {
            const dd::value sum = dd::two_sum(K[packed_index(i, 0)], step * d[i]);
            const dd::value mean = dd::quick_two_sum(sum.hi, sum.lo + low[i]);
            K[packed_index(i, 0)] = mean.hi;
            low[i] = mean.lo;
        }
        W = updated;
    }
    void finish() { K[0] = W > 0 ? 1 / W : 0; }
};

}  // namespace

int32_t refit_after_reweight() {
    procedure_state* s = current_state();
    if (s == nullptr || s->sscp_copy == nullptr) return statement_result::done;
    const int32_t n = s->nvars + 1;
    const int32_t rows = s->restrict_rows > 0 ? s->restrict_rows : 0;
    const int32_t m = n + rows;
    const int64_t block = packed_size(n);
    memory_pool* step = context()->step_pool;
    memory_pool* procedure = context()->procedure_pool;
    plots_state& p = s->plots;

    auto* row = static_cast<double*>(pool_alloc_2006(step, 8 * int64_t{3 * n}));
    // The rebuild starts from the data pass's matrices: the leading block
    // of the working matrix (RESTRICT rows are never changed here) and the
    // crossproducts about the means.
    if (s->pristine_sscp == nullptr) {
        s->pristine_sscp = static_cast<double*>(pool_alloc_2006(procedure, 8 * block));
        if (s->pristine_sscp != nullptr) std::memcpy(s->pristine_sscp, s->sscp_copy, 8 * static_cast<size_t>(block));
    }
    if (p.pristine_corrected == nullptr && s->corrected_sscp != nullptr) {
        p.pristine_corrected = static_cast<double*>(pool_alloc_2006(procedure, 8 * block));
        if (p.pristine_corrected != nullptr)
            std::memcpy(p.pristine_corrected, s->corrected_sscp, 8 * static_cast<size_t>(block));
    }
    const int32_t pending = pending_host_condition();
    if (pending > 0 || row == nullptr || s->pristine_sscp == nullptr ||
        (s->corrected_sscp != nullptr && p.pristine_corrected == nullptr)) {
        report_host_condition(pending > 0 ? pending : 1);
        if (row != nullptr) pool_free(step, row);
        return statement_result::error;
    }
    std::memcpy(s->sscp_copy, s->pristine_sscp, 8 * static_cast<size_t>(block));
    centred_sums centred{s->corrected_sscp, n, 0, row + 2 * n};
    std::memset(centred.low, 0, 8 * static_cast<size_t>(n));
    if (centred.K != nullptr) {
        std::memcpy(centred.K, p.pristine_corrected, 8 * static_cast<size_t>(block));
        centred.W = s->pristine_sscp[0];
        // The data pass's own rounding of the means (s->mean_low is never
        // changed here: every rebuild starts from the pass).
        if (s->mean_low != nullptr) std::memcpy(centred.low, s->mean_low, 8 * static_cast<size_t>(n));
    }
    double* d = row + n;
    bool overflowed = false;

    double F = std::trunc(s->column_means[0]);
    double N = s->nobs_used_pass;
    const int32_t t = dependent_index(s, s->current_dependent);
    reweight_walk walk;
    if (!walk.begin(s, t)) {
        pool_free(step, row);
        return statement_result::error;
    }
    const double g = walk.default_weight;
    // When every observation takes a new weight (REWEIGHT ALLOBS with a
    // weight), the sums are rebuilt from zero: taking the old weights out
    // would cancel them, and a new weight far below the old one (1e-20
    // against 1) would leave sums of rounding errors.
    const bool rebuilt = walk.active && g != own_weight;
    if (rebuilt) {
        std::memset(s->sscp_copy, 0, 8 * static_cast<size_t>(block));
        if (centred.K != nullptr) centred.clear();
        F = N = 0;
    }
    if (walk.active && !(walk.entries == 0 && (g == 0 || g == own_weight))) {
        row[0] = 1;
        s->x_row[0] = 1;
        obs::rewind_input(s);
        stream_cursor cursor{};
        const auto nobs = static_cast<int64_t>(s->nobs_read);
        for (int64_t i = 1; i <= nobs; ++i) {
            if (!obs::next_input_record(s, &cursor)) {
                print_catalog_message(msg::obs_input_record_missing);
                pool_free(step, row);
                return statement_result::error;
            }
            accessor_fill(s->main_accessor, 0);
            s->x_row[0] = 1;
            double P = 1;
            if (s->weight_count > 0) {
                const double v = s->weight_value[0];
                P = std::isfinite(v) && v > 0 ? v : 0;
            }
            double S = walk.weight(static_cast<int32_t>(i), P);
            double f = 1;
            if (s->freq_count > 0) {
                const double v = s->freq_value[0];
                f = std::isfinite(v) && v >= 1 ? std::floor(v) : 0;
            }
            S *= f;
            P *= f;
            const double J = rebuilt ? 0 : P;
            if (S == J || any_nan(s->x_row, n)) continue;
            for (int32_t k = 1; k < n; ++k) row[k] = s->x_row[s->name_index[k]];
            try {
                packed_rank1_update(row, n, S - J, s->sscp_copy);
                if (centred.K != nullptr) centred.add(s->x_row, S - J, d);
            } catch (const floating_point_fault&) {
                // Named below, once the pass is over.
                overflowed = true;
            }
            if (S == 0) {
                F = std::trunc(F - f);
                N -= 1;
            }
            if (J == 0) {
                F = std::trunc(F + f);
                N += 1;
            }
        }
    }
    // (Checked before finish() stores 1/W, infinite for weights below the
    // smallest normal double, which the report refuses by their sum.)
    if (centred.K != nullptr && !sscp_is_finite(centred.K, n)) overflowed = true;
    if (centred.K != nullptr) centred.finish();
    if (overflowed || !sscp_is_finite(s->sscp_copy, n)) {
        // Weights so large that the sums overflow: name the variable whose
        // sum of squares did (the weights themselves for column 0).
        const auto finite = [&](int32_t k) {
            const int64_t i = packed_index(k, k);
            return std::isfinite(s->sscp_copy[i]) && (k == 0 || centred.K == nullptr || std::isfinite(centred.K[i]));
        };
        int32_t k = 0;
        while (k + 1 < n && finite(k)) ++k;
        const char* name = k > 0 && s->column_names != nullptr ? s->column_names[k] : "the weights";
        const int64_t length = k > 0 && s->column_names != nullptr ? trimmed_length(name, s->name_width) : 11;
        char group[1026];
        const int32_t group_length = by_group_text(s, group);
        step_error_went_on();
        pool_free(step, row);
        if (group_length > 0) {
            // Only this BY group's refit is refused: the next group is
            // read and fitted.
            print_catalog_message(msg::reweighted_sums_overflow_by_group, length, name, int64_t{group_length}, group);
            return statement_result::skip;
        }
        print_catalog_message(msg::reweighted_sums_overflow, length, name);
        return statement_result::error;
    }

    s->nobs_used = N;
    s->sum_freqs_used = F;
    std::memset(s->swept_flags, '0', static_cast<size_t>(m));
    std::memcpy(s->swept, s->sscp_copy, 8 * static_cast<size_t>(packed_size(m)));
    const double W = s->sscp_copy[0];
    for (int32_t k = 0; k < n; ++k) s->uncorrected_total[k] = s->sscp_copy[packed_index(k, k)];
    // The group's precise sums, when its fit is near-exact, are summed with
    // the weights in force.
    edited_weights edited(s, t);
    precise_working_prepare(s, walk.active ? &edited : nullptr);
    if (s->has_intercept) {
        sweep_pivot(s->swept, 0, m, s->swept_flags, s->sweep_work, s->singular * s->original_diagonal[0]);
        if (s->swept_flags[0] != '0' && centred.K != nullptr) centred_working_block(s, s->swept, rows);
        for (int32_t k = 1; k < n; ++k) {
            s->total_ss[k] = s->swept[packed_index(k, k)];
            s->column_means[k] = s->swept[packed_index(k, 0)];
        }
    } else {
        // The means are weighted, as the data pass makes them.
        const double scale = W > 0 ? 1 / W : 0;
        for (int32_t k = 1; k < n; ++k) {
            s->total_ss[k] = s->swept[packed_index(k, k)];
            s->column_means[k] = s->swept[packed_index(k, 0)] * scale;
        }
    }
    s->total_ss[0] = 0;
    // What the previous weights gave is no longer current.
    s->pure_error_valid = 0;
    pool_free(step, row);
    return statement_result::done;
}

}  // namespace lfx
