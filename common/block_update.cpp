// Builds of the blocked crossproducts update, one per instruction set.
#include "common/block_update.h"

namespace lfx::common {

namespace {

// S += sum_b w[b] y_b y_b' for B rows y_b (row b at Y + b n): for each
// element its B terms in row order, so the sums are those of B rank-one
// updates one after the other, bit for bit, with the matrix read and
// written once per block instead of once per row.  (A row with y_i = 0
// adds the exact zero that rank1_rows skips.)  The triangle's rows are
// taken two at a time, each load of y_b(j) serving both.
template <int B>
[[gnu::always_inline]] inline void rows_block_body(const double* __restrict Y, int64_t n, const double* __restrict w,
                                                   double* __restrict S) {
    double* row = S;
    int64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        double* next = row + i + 1;  // row i + 1
        double c0[B], c1[B];
        for (int b = 0; b < B; ++b) {
            c0[b] = w[b] * Y[b * n + i];
            c1[b] = w[b] * Y[b * n + i + 1];
        }
        for (int64_t j = 0; j <= i; ++j) {
            double s0 = row[j], s1 = next[j];
#pragma GCC unroll 8
            for (int b = 0; b < B; ++b) {
                const double y = Y[b * n + j];
                s0 = c0[b] * y + s0;
                s1 = c1[b] * y + s1;
            }
            row[j] = s0;
            next[j] = s1;
        }
        double s = next[i + 1];
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) s = c1[b] * Y[b * n + i + 1] + s;
        next[i + 1] = s;
        row = next + i + 2;
    }
    if (i < n) {
        double c[B];
        for (int b = 0; b < B; ++b) c[b] = w[b] * Y[b * n + i];
        for (int64_t j = 0; j <= i; ++j) {
            double s = row[j];
#pragma GCC unroll 8
            for (int b = 0; b < B; ++b) s = c[b] * Y[b * n + j] + s;
            row[j] = s;
        }
    }
}

[[gnu::always_inline]] inline void rows_update_body(const double* Y, const double* w, int64_t count, int64_t n,
                                                    double* S) {
    int64_t r = 0;
    for (; r + 8 <= count; r += 8) rows_block_body<8>(Y + r * n, n, w + r, S);
    if (r + 4 <= count) {
        rows_block_body<4>(Y + r * n, n, w + r, S);
        r += 4;
    }
    if (r + 2 <= count) {
        rows_block_body<2>(Y + r * n, n, w + r, S);
        r += 2;
    }
    if (r < count) rows_block_body<1>(Y + r * n, n, w + r, S);
}

// The rows shifted by the centre into Y, then the block update with them.
[[gnu::always_inline]] inline void centred_block_body(const double* __restrict X, const double* __restrict c,
                                                      const double* w, int64_t count, int64_t n, double* S,
                                                      double* __restrict Y) {
    for (int64_t r = 0; r < count; ++r)
        for (int64_t i = 0; i < n; ++i) Y[r * n + i] = X[r * n + i] - c[i];
    rows_update_body(Y, w, count, n, S);
}

#define LFX_AVX512 gnu::target("avx512f,avx512vl,avx512dq,prefer-vector-width=512")

[[LFX_AVX512]] void rows_update_avx512(const double* Y, const double* w, int64_t count, int64_t n, double* S) {
    rows_update_body(Y, w, count, n, S);
}
[[gnu::target("avx2")]] void rows_update_avx2(const double* Y, const double* w, int64_t count, int64_t n, double* S) {
    rows_update_body(Y, w, count, n, S);
}
void rows_update_sse2(const double* Y, const double* w, int64_t count, int64_t n, double* S) {
    rows_update_body(Y, w, count, n, S);
}

[[LFX_AVX512]] void centred_block_avx512(const double* X, const double* c, const double* w, int64_t count, int64_t n,
                                         double* S, double* Y) {
    centred_block_body(X, c, w, count, n, S, Y);
}
[[gnu::target("avx2")]] void centred_block_avx2(const double* X, const double* c, const double* w, int64_t count,
                                                int64_t n, double* S, double* Y) {
    centred_block_body(X, c, w, count, n, S, Y);
}
void centred_block_sse2(const double* X, const double* c, const double* w, int64_t count, int64_t n, double* S,
                        double* Y) {
    centred_block_body(X, c, w, count, n, S, Y);
}

#undef LFX_AVX512

}  // namespace

int cpu_vector_level() {
    static const int level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512dq"))
            return 2;
        return __builtin_cpu_supports("avx2") ? 1 : 0;
    }();
    return level;
}

void block_rows_update(const double* Y, const double* w, int64_t count, int64_t n, double* S, int level) {
    if (level > cpu_vector_level()) level = cpu_vector_level();
    if (level >= 2) rows_update_avx512(Y, w, count, n, S);
    else if (level == 1) rows_update_avx2(Y, w, count, n, S);
    else rows_update_sse2(Y, w, count, n, S);
}

void block_centred_update(const double* X, const double* c, const double* w, int64_t count, int64_t n, double* S,
                          double* Y, int level) {
    if (level > cpu_vector_level()) level = cpu_vector_level();
    if (level >= 2) centred_block_avx512(X, c, w, count, n, S, Y);
    else if (level == 1) centred_block_avx2(X, c, w, count, n, S, Y);
    else centred_block_sse2(X, c, w, count, n, S, Y);
}

}  // namespace lfx::common
