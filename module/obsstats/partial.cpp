// Partial regression residuals (obsstats/partial.h).
#include "obsstats/partial.h"

#include <algorithm>
#include <cstring>

#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "matrix/packed.h"
#include "obsstats/obs_internal.h"

namespace lfx::obs {

// Frees the work arrays only. The ranges are not freed here because set_up hands their address to
// its caller, and the estimates remain reachable through the procedure state.
partial_residuals::~partial_residuals() {
    memory_pool* pool = context()->step_pool;
    for (void* b : {static_cast<void*>(column_), static_cast<void*>(coefficients_), static_cast<void*>(own_),
                    static_cast<void*>(estimate_), static_cast<void*>(u_), static_cast<void*>(v_)})
        if (b != nullptr) pool_free(pool, b);
}

// Call once before any dependent is started. Returns 1 when memory is short, after reporting a
// pending host condition if there is one.
int32_t partial_residuals::set_up(procedure_state* s, int32_t m, void** ranges_out, bool record_slots) {
    s_ = s;
    m_ = m;
    slots_ = record_slots;
    memory_pool* pool = context()->step_pool;
    const int64_t mm = std::max(m, 1);
    column_ = static_cast<int32_t*>(pool_alloc_flags(pool, 4 * mm, 0x2004));
    coefficients_ = static_cast<double*>(pool_alloc_flags(pool, 8 * mm * mm, 0x2004));
    own_ = static_cast<double*>(pool_alloc_flags(pool, 8 * mm, 0x2004));
    estimate_ = static_cast<double*>(pool_alloc_flags(pool, 8 * mm, 0x2004));
    u_ = static_cast<double*>(pool_alloc_flags(pool, 8 * mm, 0x2004));
    v_ = static_cast<double*>(pool_alloc_flags(pool, 8 * mm, 0x2004));
    // Per dependent four runs of m doubles: largest u, smallest u, largest v, smallest v. With m =
    // 4, dependent 1's block starts at element 16.
    ranges_ = static_cast<double*>(pool_alloc_flags(pool, 8 * 4 * mm * std::max(s->ndep, 1), 0x2004));
    if (s->graphics_on) {
        s->obsstats.partial_estimates =
            static_cast<double**>(pool_alloc_flags(pool, 8 * int64_t{std::max(s->ndep, 1)}, 0x2006));
        if (s->obsstats.partial_estimates != nullptr)
            for (int32_t d = 0; d < s->ndep; ++d) s->obsstats.partial_estimates[d] = nullptr;
    } else {
        s->obsstats.partial_estimates = nullptr;
    }
    if (column_ == nullptr || coefficients_ == nullptr || own_ == nullptr || estimate_ == nullptr || u_ == nullptr ||
        v_ == nullptr || ranges_ == nullptr || pending_host_condition() > 0) {
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        return 1;
    }
    for (int64_t k = 0; k < 4 * mm * std::max(s->ndep, 1); ++k) ranges_[k] = missing_dot();
    if (ranges_out != nullptr) *ranges_out = ranges_;
    // The partial columns, counted from the first dependent's status.
    const char* status = dependent_status(s, 0);
    // The intercept and the regressors are listed whether swept in or not; later columns only when
    // their status is not '0'. With an intercept, m = 6, three regressors and status '0' for
    // column 4, the list is 0, 1, 2, 3, 5. The one list serves every dependent.
    q_ = 0;
    if (s->has_intercept) column_[q_++] = 0;
    for (int32_t c = 1; c <= s->nregressors && c < m; ++c) column_[q_++] = c;
    for (int32_t c = s->nregressors + 1; c < m; ++c)
        if (status[c] != '0') column_[q_++] = c;
    return 0;
}

// Must run before the first observation of dependent d. The pointer C is kept and read again in
// observation, so the block has to stay in place until then. Row p of it holds the estimates.
void partial_residuals::start_dependent(int32_t d, const char* status, const double* C, int32_t p, int32_t column) {
    p_ = p;
    C_ = C;
    first_ = true;
    emin_ = emax_ = missing_dot();
    double* block = ranges_ + 4 * int64_t{m_} * d;
    for (int64_t k = 0; k < 4 * int64_t{m_}; ++k) block[k] = missing_dot();
    // Model position of each working column, -1 when not in the fit.
    const double* S = s_->swept;
    for (int32_t j = 0; j < q_; ++j) {
        const int32_t c = column_[j];
        double* g = coefficients_ + int64_t{j} * m_;
        for (int32_t k = 0; k < m_; ++k) g[k] = 0;
        // Position of column c among the swept columns. For status 1101 and c = 3, two swept
        // columns come before it, so it is 2.
        int32_t at = -1;
        int32_t k = 0;
        for (int32_t col = 0; col < m_; ++col) {
            if (status[col] != '1') continue;
            if (col == c) at = k;
            ++k;
        }
        if (at >= 0) {
            // u = (C x)_at / C_at,at.
            const double cjj = C[packed_index(at, at)];
            // A diagonal that is not positive leaves the row unscaled instead of being divided by.
            const double scale = cjj > 0 ? 1 / cjj : 1;
            for (int32_t t = 0; t < p; ++t) g[t] = C[packed_index(at, t)] * scale;
            // 0 marks a column in the fit: its u is the weighted sum of the model values alone. 1
            // marks a column left out, whose own value enters as well.
            own_[j] = 0;
            estimate_[j] = C[packed_index(p, at)];
        } else {
            // u = x_c - sum_k g_k x_k, g from the swept matrix: row c for
            // the model columns before c, the negated column c after it.
            int32_t t = 0;
            for (int32_t col = 0; col < m_; ++col) {
                if (status[col] != '1') continue;
                g[t++] = col < c ? S[packed_index(c, col)] : -S[packed_index(col, c)];
            }
            own_[j] = 1;
            estimate_[j] = missing_dot();
        }
    }
    (void)column;
}

// Takes one used observation: values is indexed by working column, x holds the p model values in
// swept order, and e is the residual. Updates the ranges and, when asked for, the record's partial
// slots.
void partial_residuals::observation(int32_t d, const double* values, const double* x, double e, double* record) {
    double* block = ranges_ + 4 * int64_t{m_} * d;
    double* umax = block;
    double* umin = block + m_;
    double* vmax = block + 2 * m_;
    double* vmin = block + 3 * m_;
    // Made at the dependent's first used observation, so a dependent without one keeps its null
    // entry. If the allocation yields null, the next observation tries again.
    if (s_->obsstats.partial_estimates != nullptr && s_->obsstats.partial_estimates[d] == nullptr) {
        auto* b = static_cast<double*>(pool_alloc_flags(context()->step_pool, 8 * int64_t{std::max(q_, 1)}, 0x3006));
        if (b != nullptr) {
            for (int32_t j = 0; j < q_; ++j) b[j] = j < p_ ? C_[packed_index(p_, j)] : missing_dot();
            s_->obsstats.partial_estimates[d] = b;
        }
    }
    for (int32_t j = 0; j < q_; ++j) {
        const double* g = coefficients_ + int64_t{j} * m_;
        double u = own_[j] != 0 ? values[column_[j]] : 0;
        for (int32_t k = 0; k < p_; ++k) u += (own_[j] != 0 ? -g[k] : g[k]) * x[k];
        u_[j] = u;
        if (first_) {
            umax[j] = umin[j] = u;
        } else {
            umax[j] = std::max(umax[j], u);
            umin[j] = std::min(umin[j], u);
        }
        const bool left_out = own_[j] != 0;
        // Without an estimate the y-residual is the ordinary residual. Its range is the same for
        // all such columns, so it is kept once in emin_ and emax_ and copied by finish_dependent.
        if (left_out) {
            v_[j] = e;
        } else {
            // Adds the column's own contribution back to the residual: e = 0.5, u = 2 and an
            // estimate of 1.5 give 3.5.
            const double v = e + u * estimate_[j];
            v_[j] = v;
            if (first_) {
                vmax[j] = vmin[j] = v;
            } else {
                vmax[j] = std::max(vmax[j], v);
                vmin[j] = std::min(vmin[j], v);
            }
        }
    }
    if (first_) {
        emin_ = emax_ = e;
    } else {
        emin_ = std::min(emin_, e);
        emax_ = std::max(emax_, e);
    }
    // Cleared only after the loop, since every column has to open its range with this observation.
    first_ = false;
    if (slots_ && record != nullptr) {
        double* xs = record + 1 + statistic_count + m_;
        double* ys = xs + m_;
        // The slots follow the list of partial columns, not the model columns, so those from q_ on
        // stay missing. In a list 0, 1, 2, 3, 5 column 5 is in slot 4.
        for (int32_t j = 0; j < m_; ++j) xs[j] = ys[j] = missing_dot();
        for (int32_t j = 0; j < q_; ++j) {
            xs[j] = u_[j];
            ys[j] = v_[j];
        }
    }
}

// Call after the dependent's last observation. Columns left out of the fit receive the residual's
// range, which is still missing when no observation was used.
void partial_residuals::finish_dependent(int32_t d) {
    double* block = ranges_ + 4 * int64_t{m_} * d;
    for (int32_t j = 0; j < q_; ++j) {
        if (own_[j] == 0) continue;
        block[2 * m_ + j] = emax_;
        block[3 * m_ + j] = emin_;
    }
}

}  // namespace lfx::obs
