// Vector kernels on plain and packed arrays; BLAS level-1 wrappers with the
// floating-point fault protocol; the two instruction-set builds of the hot
// loops (the rank-one update here, the sweep's row update in
// common/sweep_pivot.cpp).
#include <cblas.h>
#include <xmmintrin.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/block_update.h"
#include "common/sweep_pivot.h"
#include "frame/fault.h"
#include "contract/missing.h"
#include "matrix/packed.h"

namespace lfx {

namespace {

// MXCSR: exception flags in bits 0-5 (invalid, denormal, division by zero,
// overflow, underflow, inexact), their masks in bits 7-12.
constexpr unsigned mxcsr_invalid = 0x01;
constexpr unsigned mxcsr_divide = 0x04;
constexpr unsigned mxcsr_overflow = 0x08;
constexpr unsigned mxcsr_flags = 0x3F;
// Only bits 7-12 are set, so loading this value also clears the flags, rounds to nearest and keeps
// denormals, whatever mode the caller runs in.
constexpr unsigned mxcsr_all_masked = 0x1F80;

// The OpenBLAS setting is global to the process, so one call is enough; call_once makes threads
// that arrive together wait until it has been made.
void blas_single_threaded() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// Runs a BLAS kernel with every exception masked and the flags clear, then
// restores the caller's control state and turns the kernel's overflow,
// division by zero or invalid operation (in that priority) into the
// module's fault.
template <class Kernel>
auto guarded_kernel(const char* where, Kernel&& kernel) {
    blas_single_threaded();
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(mxcsr_all_masked);
    auto result = kernel();
    const unsigned raised = _mm_getcsr() & mxcsr_flags;
    // The caller's masks and rounding come back, and its earlier flags are kept with the kernel's
    // added. Loading a flag together with an open mask does not trap by itself, so the tests below
    // decide what is reported.
    _mm_setcsr(saved | raised);
    // One overflow often brings an invalid operation after it, as when two infinities are
    // subtracted, so testing overflow first reports the cause and not the consequence.
    if (raised & mxcsr_overflow) raise_floating_point_fault(fault_kind::overflow, where);
    if (raised & mxcsr_divide) raise_floating_point_fault(fault_kind::divide_by_zero, where);
    if (raised & mxcsr_invalid) raise_floating_point_fault(fault_kind::invalid_operation, where);
    return result;
}

// The same protocol around our own kernels (the rank-one update).
template <class Kernel>
void guarded_loop(const char* where, Kernel&& kernel) {
    // Same steps as guarded_kernel, without the BLAS thread setting and without a result. The
    // flags are read once after the whole loop, so the kernel's output has already been stored
    // when a fault is raised.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(mxcsr_all_masked);
    kernel();
    const unsigned raised = _mm_getcsr() & mxcsr_flags;
    _mm_setcsr(saved | raised);
    if (raised & mxcsr_overflow) raise_floating_point_fault(fault_kind::overflow, where);
    if (raised & mxcsr_divide) raise_floating_point_fault(fault_kind::divide_by_zero, where);
    if (raised & mxcsr_invalid) raise_floating_point_fault(fault_kind::invalid_operation, where);
}

}  // namespace

namespace detail {

namespace {

// Kernel bodies, inlined into one build per instruction set.  Elementwise
// only: the two builds give identical results.
[[gnu::always_inline]] inline void rank1_rows_body(const double* __restrict x, int64_t n, double w,
                                                   double* __restrict S) {
    double* row = S;
    for (int64_t i = 0; i < n; ++i) {
        const double xi = x[i];
        // A zero x[i] leaves row i bit for bit as it was, even if x holds an infinity that would
        // give 0 * inf = NaN. A NaN is not skipped and spreads through the row.
        if (xi != 0 || xi != xi) {
            // The weight is multiplied in first, once per row. With x = (1, 2, 3) and w = 2, row 2
            // has c = 6 and adds 6, 12 and 18 to S[3], S[4] and S[5].
            const double c = w * xi;
            for (int64_t j = 0; j <= i; ++j) row[j] = c * x[j] + row[j];
        }
        // Row i holds i + 1 elements, so this step lands on the start of the next packed row.
        row += i + 1;
    }
}

// The row shifted by the centre into y (one vector pass, so that the
// update's vector loads of y meet whole stores), then the rank-one update
// with it.
[[gnu::always_inline]] inline void centred_rows_body(const double* __restrict x, const double* __restrict c, int64_t n,
                                                     double w, double* __restrict S, double* __restrict y) {
    // y needs room for n doubles and must not overlap x, c or S, as __restrict promises the
    // compiler.
    for (int64_t i = 0; i < n; ++i) y[i] = x[i] - c[i];
    rank1_rows_body(y, n, w, S);
}

#define LFX_AVX512 gnu::target("avx512f,avx512vl,avx512dq,prefer-vector-width=512")

[[LFX_AVX512]] void rank1_rows_avx512(const double* x, int64_t n, double w, double* S) { rank1_rows_body(x, n, w, S); }
[[gnu::target("avx2")]] void rank1_rows_avx2(const double* x, int64_t n, double w, double* S) {
    rank1_rows_body(x, n, w, S);
}
// No target attribute is needed, since SSE2 is part of every x86-64 processor.
void rank1_rows_sse2(const double* x, int64_t n, double w, double* S) { rank1_rows_body(x, n, w, S); }

[[LFX_AVX512]] void centred_rows_avx512(const double* x, const double* c, int64_t n, double w, double* S, double* y) {
    centred_rows_body(x, c, n, w, S, y);
}
[[gnu::target("avx2")]] void centred_rows_avx2(const double* x, const double* c, int64_t n, double w, double* S,
                                               double* y) {
    centred_rows_body(x, c, n, w, S, y);
}
void centred_rows_sse2(const double* x, const double* c, int64_t n, double w, double* S, double* y) {
    centred_rows_body(x, c, n, w, S, y);
}

// The pivots' updates of one row, NV vectors of V at a time held in
// registers while the m updates go through them; each element's updates
// in pivot order, as separate multiplications and subtractions.
template <class V, int NV>
[[gnu::always_inline]] inline void multi_update_body(double* __restrict row, const double* __restrict U,
                                                     int64_t stride, const double* __restrict v, int m,
                                                     int64_t count) {
    // W is the doubles in one vector and C the doubles in one pass of the main loop. With 8-double
    // vectors, NV = 8 and count = 100, the main loop takes elements 0-63, the single-vector loop
    // 64-95 and the scalar loop 96-99.
    constexpr int W = sizeof(V) / sizeof(double);
    constexpr int C = W * NV;
    int64_t j = 0;
    for (; j + C <= count; j += C) {
        V acc[NV];
#pragma GCC unroll 16
        // memcpy stands for an unaligned load: a packed row can start at any double, so the
        // address need not be a multiple of the vector size.
        for (int c = 0; c < NV; ++c) __builtin_memcpy(&acc[c], row + j + c * W, sizeof(V));
        for (int t = 0; t < m; ++t) {
            const double vt = v[t];
            // Row t of U starts at t * stride, and j selects the same columns as in the row being
            // updated.
            const double* ut = U + t * stride + j;
#pragma GCC unroll 16
            for (int c = 0; c < NV; ++c) {
                V x;
                __builtin_memcpy(&x, ut + c * W, sizeof(V));
                // The products must not be added up first, as that rounds differently. For an
                // element 1 with products 1e17 and -1e17, subtracting in turn gives 0, whereas
                // subtracting their sum gives 1.
                acc[c] = acc[c] - vt * x;
            }
        }
#pragma GCC unroll 16
        for (int c = 0; c < NV; ++c) __builtin_memcpy(row + j + c * W, &acc[c], sizeof(V));
    }
    for (; j + W <= count; j += W) {
        V acc;
        __builtin_memcpy(&acc, row + j, sizeof(V));
        for (int t = 0; t < m; ++t) {
            V x;
            __builtin_memcpy(&x, U + t * stride + j, sizeof(V));
            acc = acc - v[t] * x;
        }
        __builtin_memcpy(row + j, &acc, sizeof(V));
    }
    for (; j < count; ++j) {
        double e = row[j];
        // The tail repeats the vector loops' operations in the same order, so an element's result
        // does not depend on which of the three loops handles it.
        for (int t = 0; t < m; ++t) e = e - v[t] * U[t * stride + j];
        row[j] = e;
    }
}

// Four rows at once over the elements they all have (count), each loaded
// vector of U serving the four; v holds each row's m factors, row r's at
// r * vstride.  Per element the same operations as multi_update_body.
template <class V, int NV>
[[gnu::always_inline]] inline void multi_update4_body(double* const* rows, const double* __restrict U, int64_t stride,
                                                      const double* __restrict v, int64_t vstride, int m,
                                                      int64_t count) {
    // count must not exceed the shortest of the four rows; what the longer rows have beyond it is
    // left for the caller to update.
    constexpr int W = sizeof(V) / sizeof(double);
    constexpr int C = W * NV;
    int64_t j = 0;
    for (; j + C <= count; j += C) {
        V acc[4][NV];
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r)
#pragma GCC unroll 16
            for (int c = 0; c < NV; ++c) __builtin_memcpy(&acc[r][c], rows[r] + j + c * W, sizeof(V));
        for (int t = 0; t < m; ++t) {
            const double* ut = U + t * stride + j;
            // The NV vectors of U are loaded once per pivot and then used by all four rows, which
            // saves three quarters of the loads that four separate row updates would make.
            V x[NV];
#pragma GCC unroll 16
            for (int c = 0; c < NV; ++c) __builtin_memcpy(&x[c], ut + c * W, sizeof(V));
#pragma GCC unroll 4
            for (int r = 0; r < 4; ++r) {
                const double vt = v[r * vstride + t];
#pragma GCC unroll 16
                for (int c = 0; c < NV; ++c) acc[r][c] = acc[r][c] - vt * x[c];
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r)
#pragma GCC unroll 16
            for (int c = 0; c < NV; ++c) __builtin_memcpy(rows[r] + j + c * W, &acc[r][c], sizeof(V));
    }
    // Fewer than C elements per row are left here, at most 31 in the 8-double build with NV = 4.
    // They go one at a time, with no single-vector loop between.
    for (int r = 0; r < 4; ++r) {
        double* row = rows[r];
        for (int64_t i = j; i < count; ++i) {
            double e = row[i];
            for (int t = 0; t < m; ++t) e = e - v[r * vstride + t] * U[t * stride + i];
            row[i] = e;
        }
    }
}

// The sizes are in bytes: 64, 32 and 16 give vectors of 8, 4 and 2 doubles.
typedef double vec8 __attribute__((vector_size(64)));
typedef double vec4 __attribute__((vector_size(32)));
typedef double vec2 __attribute__((vector_size(16)));

[[LFX_AVX512]] void multi_update_avx512(double* row, const double* U, int64_t stride, const double* v, int m,
                                        int64_t count) {
    multi_update_body<vec8, 8>(row, U, stride, v, m, count);
}
[[gnu::target("avx2")]] void multi_update_avx2(double* row, const double* U, int64_t stride, const double* v, int m,
                                               int64_t count) {
    multi_update_body<vec4, 8>(row, U, stride, v, m, count);
}
void multi_update_sse2(double* row, const double* U, int64_t stride, const double* v, int m, int64_t count) {
    multi_update_body<vec2, 8>(row, U, stride, v, m, count);
}

[[LFX_AVX512]] void multi_update4_avx512(double* const* rows, const double* U, int64_t stride, const double* v,
                                         int64_t vstride, int m, int64_t count) {
    // Four rows by four vectors make 16 accumulators, which with the 4 loaded vectors of U fit in
    // the 32 registers of AVX-512. The AVX2 and SSE2 builds have 16 registers, so they use NV = 2:
    // 8 accumulators and 2 loaded vectors.
    multi_update4_body<vec8, 4>(rows, U, stride, v, vstride, m, count);
}
[[gnu::target("avx2")]] void multi_update4_avx2(double* const* rows, const double* U, int64_t stride, const double* v,
                                                int64_t vstride, int m, int64_t count) {
    multi_update4_body<vec4, 2>(rows, U, stride, v, vstride, m, count);
}
void multi_update4_sse2(double* const* rows, const double* U, int64_t stride, const double* v, int64_t vstride, int m,
                        int64_t count) {
    multi_update4_body<vec2, 2>(rows, U, stride, v, vstride, m, count);
}

#undef LFX_AVX512

bool cpu_has_avx512() { return common::cpu_vector_level() >= 2; }

isa initial_isa() { return cpu_has_avx512() ? isa::avx512 : (cpu_has_avx2() ? isa::avx2 : isa::sse2); }

// The static inside the function is initialised at the first call, and C++ makes that
// initialisation thread-safe, so the processor is examined before any kernel is chosen.
std::atomic<isa>& isa_choice() {
    static std::atomic<isa> choice{initial_isa()};
    return choice;
}

}  // namespace

bool cpu_has_avx2() { return common::cpu_has_avx2(); }

// Relaxed order is enough because the value stands alone and no other data is published through
// it.
isa active_isa() { return isa_choice().load(std::memory_order_relaxed); }

// An unsupported request steps down one level at a time: avx512 becomes avx2, and the second test
// may then turn that into sse2. The previous choice is returned, so a caller can put it back
// afterwards. The change applies to every thread.
isa select_isa(isa wanted) {
    if (wanted == isa::avx512 && !cpu_has_avx512()) wanted = isa::avx2;
    if (wanted == isa::avx2 && !cpu_has_avx2()) wanted = isa::sse2;
    return isa_choice().exchange(wanted);
}

void rank1_rows(const double* x, int64_t n, double w, double* S) {
    switch (active_isa()) {
    case isa::avx512: rank1_rows_avx512(x, n, w, S); break;
    case isa::avx2: rank1_rows_avx2(x, n, w, S); break;
    default: rank1_rows_sse2(x, n, w, S);
    }
}

void centred_rows(const double* x, const double* c, int64_t n, double w, double* S, double* y) {
    switch (active_isa()) {
    case isa::avx512: centred_rows_avx512(x, c, n, w, S, y); break;
    case isa::avx2: centred_rows_avx2(x, c, n, w, S, y); break;
    default: centred_rows_sse2(x, c, n, w, S, y);
    }
}

void rows_update(const double* Y, const double* w, int64_t count, int64_t n, double* S) {
    // The block kernel lives elsewhere and takes the instruction set as an integer, so the numeric
    // values of isa must agree with the levels it expects.
    common::block_rows_update(Y, w, count, n, S, static_cast<int>(active_isa()));
}

void centred_block(const double* X, const double* c, const double* w, int64_t count, int64_t n, double* S, double* Y) {
    common::block_centred_update(X, c, w, count, n, S, Y, static_cast<int>(active_isa()));
}

void row_update(double* row, const double* u, double vi, int64_t count) {
    // The callee takes a yes or no instead of a level, so avx2 and avx512 both pass true here.
    common::sweep_row_update(row, u, vi, count, active_isa() != isa::sse2);
}

// Each row's factors lie vstride apart in v, while the rows of U lie stride apart; the two
// distances are independent.
void rows4_multi_update(double* const* rows, const double* U, int64_t stride, const double* v, int64_t vstride, int m,
                        int64_t count) {
    switch (active_isa()) {
    case isa::avx512: multi_update4_avx512(rows, U, stride, v, vstride, m, count); break;
    case isa::avx2: multi_update4_avx2(rows, U, stride, v, vstride, m, count); break;
    default: multi_update4_sse2(rows, U, stride, v, vstride, m, count);
    }
}

void row_multi_update(double* row, const double* U, int64_t stride, const double* v, int m, int64_t count) {
    switch (active_isa()) {
    case isa::avx512: multi_update_avx512(row, U, stride, v, m, count); break;
    case isa::avx2: multi_update_avx2(row, U, stride, v, m, count); break;
    default: multi_update_sse2(row, U, stride, v, m, count);
    }
}

}  // namespace detail

double dot_product(const double* x, const double* y, int n) {
    if (n <= 0) return 0;
    // Lengths 1 and 2 are computed in place, without the guard, so exceptions there follow the
    // caller's own masks.
    if (n == 1) return x[0] * y[0];
    if (n == 2) return x[0] * y[0] + x[1] * y[1];
    return guarded_kernel("the dot product", [&] { return cblas_ddot(n, x, 1, y, 1); });
}

// Unlike dot_product, this sends lengths 1 and 2 through BLAS as well, so the fault protocol
// covers every positive length.
double dot_product_blas(const double* x, const double* y, int n) {
    if (n <= 0) return 0;
    return guarded_kernel("the dot product", [&] { return cblas_ddot(n, x, 1, y, 1); });
}

double max_abs_element(const double* x, int n) {
    if (n <= 0) return 0;
    blas_single_threaded();
    // cblas_idamax counts from 0; the 1-based index of the Fortran kernel
    // less one.
    const auto m = cblas_idamax(n, x, 1);
    return std::fabs(x[m]);
}

void axpy(double* y, const double* x, int n, double a) {
    // With a = 0, y stays untouched even where x holds an infinity or NaN. A NaN factor compares
    // unequal to 0 and goes on.
    if (n <= 0 || a == 0) return;
    if (n == 1) {
        y[0] = a * x[0] + y[0];
        return;
    }
    if (n == 2) {
        y[0] = a * x[0] + y[0];
        y[1] = a * x[1] + y[1];
        return;
    }
    // The lambda returns a dummy 0 because guarded_kernel stores the kernel's result in a
    // variable, which a void call could not fill.
    guarded_kernel("a vector update", [&] {
        cblas_daxpy(n, a, x, 1, y, 1);
        return 0;
    });
}

void axpy_to(double* z, const double* y, const double* x, int n, double a) {
    if (n <= 0) return;
    // In-place use goes to axpy, and with it to the fault guard; the loops below run without one.
    if (z == y) {
        axpy(z, x, n, a);
        return;
    }
    // A zero factor makes this a plain copy of y, so 0 * inf cannot put a NaN in z.
    if (a != 0 || a != a) {
        for (int k = 0; k < n; ++k) z[k] = a * x[k] + y[k];
    } else if (n > 12) {
        std::memmove(z, y, static_cast<size_t>(n) * sizeof(double));
    } else {
        for (int k = 0; k < n; ++k) z[k] = y[k];
    }
}

// x[0] is read before n is looked at, so the caller must pass n >= 1. The 64-bit k keeps k *
// stride from overflowing an int.
double max_abs_strided(const double* x, int stride, int n) {
    double m = std::fabs(x[0]);
    for (int64_t k = 1; k < n; ++k) {
        const double v = std::fabs(x[k * stride]);
        if (!(m > v)) m = v;
    }
    return m;
}

// row_k points at element (k, 0). The row gives columns 0 to k, and symmetry supplies the rest
// from column k of the later rows. For k = 1 and n = 4, S[1] and S[2] come from the row, then S[4]
// and S[7] from the column.
double packed_row_max_abs(const double* row_k, int k, int n) {
    double m = std::fabs(row_k[0]);
    for (int64_t j = 1; j <= k; ++j) {
        const double v = std::fabs(row_k[j]);
        if (!(m > v)) m = v;
    }
    // Down column k: (k+1, k) lies k+1 after (k, k), then the step grows.
    const double* p = row_k + k;
    for (int64_t i = k + 1; i < n; ++i) {
        p += i;
        const double v = std::fabs(*p);
        if (!(m > v)) m = v;
    }
    return m;
}

// Euclidean norm scaled by the largest element (after LINPACK DNRM2's
// intent): no overflow for huge elements, negligible ones skipped.
double scaled_norm2(int n, int stride, const double* x) {
    if (n <= 0) return 0;
    const double m = stride == 1 ? max_abs_element(x, n) : max_abs_strided(x, stride, n);
    // An all-zero vector leaves here, before the division by m below.
    if (m == 0) return 0;
    // For m above 1 the threshold is the square root, which is smaller than m, so fewer elements
    // are dropped by the test in the loop.
    const double t = m > 1 ? std::sqrt(m) : m;
    double sum[4] = {0, 0, 0, 0};
    for (int64_t k = 0; k < n; ++k) {
        const double v = x[k * stride];
        double term = 0;
        if (t + std::fabs(v) != t) {
            // The ratio is at most 1 in size, so its square cannot overflow. For (3, 4), m = 4 and
            // the terms are 0.5625 and 1; the root of 1.5625 is 1.25, and 4 * 1.25 = 5.
            const double r = v / m;
            // A ratio too small to change 1 when added to it contributes nothing, which also
            // avoids squaring tiny values into the denormal range.
            if (1 + r != 1) term = r * r;
        }
        sum[k & 3] += term;
    }
    return m * std::sqrt((sum[0] + sum[1]) + (sum[2] + sum[3]));
}

// Each element is read before its own slot is written, so y may be the same array as x.
void vector_scale(double* y, const double* x, int n, double a) {
    for (int64_t k = 0; k < n; ++k) y[k] = a * x[k];
}

double vector_sum(const double* x, int n) {
    double s[4] = {0, 0, 0, 0};
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        s[0] += x[k];
        s[1] += x[k + 1];
        s[2] += x[k + 2];
        s[3] += x[k + 3];
    }
    // The leftover elements all go to s[0]: for n = 6 it holds x[0] + x[4] + x[5]. Changing this
    // grouping or the final pairing can change the last bits of the sum.
    for (; k < n; ++k) s[0] += x[k];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

double packed_row_dot(const double* row_i, int i, const double* x, int n) {
    if (n <= 0) return 0;
    // When i is n or more, only the first n elements of the row are used and the column loop below
    // does not run.
    const int64_t last = i < n - 1 ? i : n - 1;
    double s0 = 0, s1 = 0;
    int64_t j = 0;
    for (; j + 2 <= last + 1; j += 2) {
        s0 += row_i[j] * x[j];
        s1 += row_i[j + 1] * x[j + 1];
    }
    for (; j <= last; ++j) s0 += row_i[j] * x[j];
    // p starts on the diagonal element (i, i), and adding r moves it down to (r, i). For i = 1 and
    // n = 3 it goes from S[2] to S[4], the element (2, 1), which is multiplied by x[2].
    const double* p = row_i + i;
    for (int64_t r = static_cast<int64_t>(i) + 1; r < n; ++r) {
        p += r;
        s1 += *p * x[r];
    }
    return s0 + s1;
}

// Returns 1 when the row is accepted and 0 when it is left out for a missing value or for a
// missing or zero weight. With n <= 0 a usable weight still gives 1, although S is not touched.
int packed_rank1_update(const double* x, int n, double w, double* S) {
    if (n > 0 && any_missing(x, n)) return 0;
    if (is_host_missing(w) || w == 0) return 0;
    if (n <= 0) return 1;
    guarded_loop("the crossproducts update", [&] { detail::rank1_rows(x, n, w, S); });
    return 1;
}

// No element or weight is tested for missing values here, unlike in packed_rank1_update, so the
// caller must drop such rows beforehand. An empty block or n <= 0 returns 0.
int packed_rows_update(const double* Y, const double* w, int64_t count, int n, double* S) {
    if (count <= 0 || n <= 0) return 0;
    guarded_loop("the crossproducts update", [&] { detail::rows_update(Y, w, count, n, S); });
    return 1;
}

int packed_centred_block(const double* X, const double* c, const double* w, int64_t count, int n, double* S,
                         double* Y) {
    if (count <= 0 || n <= 0) return 0;
    // A single guard spans the whole block, so a fault does not tell which row caused it.
    guarded_loop("the crossproducts update", [&] { detail::centred_block(X, c, w, count, n, S, Y); });
    return 1;
}

// Only x is tested for missing values, not the centre c. y is work space for the shifted row and
// is left unwritten when the row is refused.
int packed_centred_update(const double* x, const double* c, int n, double w, double* S, double* y) {
    if (n > 0 && any_missing(x, n)) return 0;
    if (is_host_missing(w) || w == 0) return 0;
    if (n <= 0) return 1;
    guarded_loop("the crossproducts update", [&] { detail::centred_rows(x, c, n, w, S, y); });
    return 1;
}

}  // namespace lfx
