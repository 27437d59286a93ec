#include "matrix/precise_sweep.h"

#include "matrix/vector_level.h"

namespace lfx {

namespace {

// The pivot's sweep, written once: the same operations in the same order in
// every build (sums and products of doubles rounded once each, the exact
// parts of products by the fused multiply-add), so that the builds with
// vector instructions give the same bits as the plain one.
[[gnu::always_inline]] inline void sweep_pivot_precise_body(dd::value* T, int64_t k, int64_t n, char* status,
                                                             dd::value* u) {
    dd::value* row_k = T + k * (k + 1) / 2;
    const dd::value b = dd::reciprocal(row_k[k]);
    row_k[k] = b;
    const bool w = status[k] == '1';
    status[k] = w ? '0' : '1';
    // The pivot row and column scaled, u the pivot row in the signs of the
    // update (as sweep_prepare_range leaves them).
    for (int64_t j = 0; j < k; ++j) {
        const dd::value e = row_k[j];
        u[j] = e;
        row_k[j] = dd::neg(dd::mul(e, b));
    }
    u[k] = dd::value{};
    for (int64_t j = k + 1; j < n; ++j) {
        dd::value& e = T[j * (j + 1) / 2 + k];
        const bool same = (status[j] == '1') == w;
        u[j] = same ? e : dd::neg(e);
        e = dd::mul(e, b);
    }
    dd::value* row = T;
    for (int64_t i = 0; i < n; row += i + 1, ++i) {
        if (i == k) continue;
        dd::value vi;
        if (i < k) {
            const bool same = (status[i] == '1') == w;
            vi = same ? dd::neg(row_k[i]) : row_k[i];
        } else {
            vi = row[k];
        }
        if (vi.hi == 0) continue;
        for (int64_t j = 0; j <= i; ++j) row[j] = dd::sub(row[j], dd::mul(vi, u[j]));
    }
}

[[gnu::target("avx512f,avx512vl,avx512dq,fma,prefer-vector-width=512")]] void sweep_pivot_precise_avx512(
    dd::value* T, int64_t k, int64_t n, char* status, dd::value* u) {
    sweep_pivot_precise_body(T, k, n, status, u);
}
[[gnu::target("avx2,fma")]] void sweep_pivot_precise_avx2(dd::value* T, int64_t k, int64_t n, char* status,
                                                          dd::value* u) {
    sweep_pivot_precise_body(T, k, n, status, u);
}

}  // namespace

void detail::sweep_pivot_precise_plain(dd::value* T, int64_t k, int64_t n, char* status, dd::value* u) {
    sweep_pivot_precise_body(T, k, n, status, u);
}

void sweep_pivot_precise(dd::value* T, int64_t k, int64_t n, char* status, dd::value* u) {
    const int kind = fma_vector_level();
    if (kind == 2)
        sweep_pivot_precise_avx512(T, k, n, status, u);
    else if (kind == 1)
        sweep_pivot_precise_avx2(T, k, n, status, u);
    else
        detail::sweep_pivot_precise_plain(T, k, n, status, u);
}

}  // namespace lfx
