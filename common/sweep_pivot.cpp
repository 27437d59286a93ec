#include "common/sweep_pivot.h"

#include <cmath>

namespace lfx::common {

namespace {

[[gnu::always_inline]] inline void row_update_body(double* __restrict row, const double* __restrict u, double vi,
                                                   int64_t count) {
    for (int64_t j = 0; j < count; ++j) row[j] = row[j] - vi * u[j];
}

[[gnu::target("avx2")]] void row_update_avx2(double* row, const double* u, double vi, int64_t count) {
    row_update_body(row, u, vi, count);
}
void row_update_sse2(double* row, const double* u, double vi, int64_t count) { row_update_body(row, u, vi, count); }

}  // namespace

bool cpu_has_avx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

void sweep_row_update(double* row, const double* u, double vi, int64_t count, bool avx2) {
    if (avx2) row_update_avx2(row, u, vi, count);
    else row_update_sse2(row, u, vi, count);
}

bool sweep_pivot_accepted(double p, double tol, double* scale) {
    if (tol >= 0 ? p <= tol : std::fabs(p) <= -tol) return false;
    const double b = 1 / p;
    if (!std::isfinite(b)) return false;
    *scale = b;
    return true;
}

bool sweep_take_pivot(double* S, int64_t k, char* status, double tol, double* scale, bool* was_swept) {
    const int64_t kk = k * (k + 1) / 2 + k;
    double b = 0;
    if (!sweep_pivot_accepted(S[kk], tol, &b)) return false;
    S[kk] = b;
    const bool w = status[k] == '1';
    status[k] = w ? '0' : '1';
    *scale = b;
    *was_swept = w;
    return true;
}

void sweep_prepare_range(double* S, int64_t k, const char* status, double b, bool w, double* u, double* v,
                         int64_t first, int64_t end) {
    double* row_k = S + k * (k + 1) / 2;
    const int64_t before = end < k ? end : k;
    for (int64_t j = first; j < before; ++j) {
        const double e = row_k[j];
        u[j] = e;
        row_k[j] = -(e * b);
        if (v != nullptr) {
            const bool same = (status[j] == '1') == w;
            v[j] = same ? e * b : -(e * b);
        }
    }
    if (first <= k && k < end) {
        u[k] = 0;
        if (v != nullptr) v[k] = 0;
    }
    const int64_t after = first > k + 1 ? first : k + 1;
    if (after >= end) return;
    double* col = S + after * (after + 1) / 2 + k;
    for (int64_t j = after; j < end; ++j) {
        const double e = *col;
        const bool same = (status[j] == '1') == w;
        u[j] = same ? e : -e;
        *col = e * b;
        if (v != nullptr) v[j] = e * b;
        col += j + 1;
    }
}

bool sweep_prepare_pivot(double* S, int64_t k, int64_t n, char* status, double tol, double* u, double* v) {
    double b = 0;
    bool w = false;
    if (!sweep_take_pivot(S, k, status, tol, &b, &w)) return false;
    sweep_prepare_range(S, k, status, b, w, u, v, 0, n);
    return true;
}

int32_t sweep_pivot(double* S, int64_t k, int64_t n, char* status, double* u, double tol) {
    if (S == nullptr || status == nullptr || u == nullptr || k < 0 || k >= n) return -1;
    const bool w = status[k] == '1';
    if (!sweep_prepare_pivot(S, k, n, status, tol, u, nullptr)) return 0;
    // Every row but k: S(i, j) -= v_i u_j with v_i the scaled pivot-row
    // element of row i (sign-adjusted for rows before the pivot).
    const bool avx2 = cpu_has_avx2();
    const double* row_k = S + k * (k + 1) / 2;
    double* row = S;
    for (int64_t i = 0; i < n; row += i + 1, ++i) {
        if (i == k) continue;
        double vi;
        if (i < k) {
            const bool same = (status[i] == '1') == w;
            vi = same ? -row_k[i] : row_k[i];
        } else {
            vi = row[k];
        }
        sweep_row_update(row, u, vi, i + 1, avx2);
    }
    return 0;
}

}  // namespace lfx::common
