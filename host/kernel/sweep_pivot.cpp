// Gauss-Jordan sweep of one pivot of a packed symmetric matrix in the
// reversible form (Goodnight, "A tutorial on the SWEEP operator", 1979).
// The elements that link a swept and an unswept variable are stored once
// with the sign of the unswept row's coefficient; the sign factors below
// keep the stored triangle consistent whichever of the two comes first.
#include "kernel/sweep_pivot.h"

#include <cmath>

namespace lfxhost {

namespace {

[[gnu::always_inline]] inline void update_body(double* __restrict row, const double* __restrict u, double vi,
                                               int64_t count) {
    for (int64_t j = 0; j < count; ++j) row[j] = row[j] - vi * u[j];
}

[[gnu::target("avx2")]] void update_avx2(double* row, const double* u, double vi, int64_t count) {
    update_body(row, u, vi, count);
}
void update_sse2(double* row, const double* u, double vi, int64_t count) { update_body(row, u, vi, count); }

bool use_avx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

}  // namespace

int32_t sweep_pivot(double* S, int64_t k, int64_t n, char* status, double* u, double tol) {
    if (S == nullptr || status == nullptr || u == nullptr || k < 0 || k >= n) return -1;
    const int64_t kk = k * (k + 1) / 2 + k;
    const double p = S[kk];
    if (tol >= 0 ? p <= tol : std::fabs(p) <= -tol) return 0;
    const double b = 1 / p;
    // A pivot so small (below about 5.6e-309) that its reciprocal overflows
    // would fill the matrix with infinities: it is left alone like one at
    // its tolerance.
    if (!std::isfinite(b)) return 0;
    S[kk] = b;
    const bool w = status[k] == '1';
    status[k] = w ? '0' : '1';
    double* row_k = S + k * (k + 1) / 2;
    for (int64_t j = 0; j < k; ++j) {
        const double e = row_k[j];
        u[j] = e;
        row_k[j] = -(e * b);
    }
    u[k] = 0;
    double* col = S + kk;
    for (int64_t j = k + 1; j < n; ++j) {
        col += j;
        const double e = *col;
        const bool same = (status[j] == '1') == w;
        u[j] = same ? e : -e;
        *col = e * b;
    }
    // Every row but k: S(i, j) -= v_i u_j with v_i the scaled pivot-row
    // element of row i (sign-adjusted for rows before the pivot).
    const bool avx2 = use_avx2();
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
        if (avx2) update_avx2(row, u, vi, i + 1);
        else update_sse2(row, u, vi, i + 1);
    }
    return 0;
}

void bind_matrix_routines(routine_tables& tables) { tables.bind<lfx::routine_id::sweep_pivot>(&sweep_pivot); }

}  // namespace lfxhost
