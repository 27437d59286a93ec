// Packed symmetric matrices and the vector kernels built on them.
//
// A symmetric matrix of order n is kept as its lower triangle stored row by
// row: n(n+1)/2 doubles, element (i, j) with i >= j at i(i+1)/2 + j.  The
// order travels beside the array; the array belongs to the caller.  None of
// these routines allocates, keeps state or writes messages.
//
// The BLAS level-1 wrappers (dot_product for n >= 3, dot_product_blas, axpy
// for n >= 3, axpy_to in place for n >= 3) run their kernel with every
// floating-point exception masked and its flags cleared, then test the
// flags: an overflow, else a division by zero, else an invalid operation in
// the kernel throws lfx::floating_point_fault of that kind.  The caller's
// control state is restored either way.  BLAS runs single-threaded.
#pragma once

#include <cstdint>

namespace lfx {

// Position of element (i, j) (either order) in a packed lower triangle.
// 64-bit throughout, so every order that fits in memory is addressed.
constexpr int64_t packed_index(int64_t i, int64_t j) {
    const int64_t r = i > j ? i : j;
    const int64_t c = i > j ? j : i;
    return r * (r + 1) / 2 + c;
}

// Number of doubles of a packed matrix of order n (0 for n <= 0).
constexpr int64_t packed_size(int64_t n) { return n > 0 ? n * (n + 1) / 2 : 0; }

// The largest order whose packed array has a byte size representable in a
// signed 64-bit count (and so can be asked of a pool at all).
inline constexpr int64_t packed_order_limit = 1518500249;  // floor(sqrt(2^63 / 4))

// Bytes of a packed matrix of order n, or -1 when the order is negative or
// too large to address.  Callers that allocate by order use it and refuse a
// -1 with a message instead of allocating a wrapped size.
constexpr int64_t packed_bytes(int64_t n) {
    if (n < 0 || n > packed_order_limit) return -1;
    return packed_size(n) * 8;
}

double dot_product(const double* x, const double* y, int n);
double dot_product_blas(const double* x, const double* y, int n);
double max_abs_element(const double* x, int n);
void axpy_to(double* z, const double* y, const double* x, int n, double a);
void axpy(double* y, const double* x, int n, double a);
double max_abs_strided(const double* x, int stride, int n);
double packed_row_max_abs(const double* row_k, int k, int n);
double scaled_norm2(int n, int stride, const double* x);
void vector_scale(double* y, const double* x, int n, double a);
double vector_sum(const double* x, int n);
double packed_row_dot(const double* row_i, int i, const double* x, int n);
int packed_rank1_update(const double* x, int n, double w, double* S);
// The same update with the row taken about a centre: S += w (x - c)(x - c)'.
// c[0] is 0, so the intercept's 1 stays; y (n doubles) receives x - c.  The
// data pass sums every group about its first used row, so that a variable
// whose mean is large beside its spread keeps its digits.
int packed_centred_update(const double* x, const double* c, int n, double w, double* S, double* y);
// S += sum_r w[r] y_r y_r' for `count` rows y_r (row r at Y + r n), their
// terms added to each element in row order: the same sums, bit for bit, as
// `count` calls of packed_rank1_update, with the matrix read and written
// once per block of eight rows.  The rows hold no missing value and every
// weight is positive (the caller has classified them).  Returns 1 when
// anything was added.
int packed_rows_update(const double* Y, const double* w, int64_t count, int n, double* S);
// The same for rows taken about a centre c (c[0] = 0): Y (count x n
// doubles) receives the rows X - c first.
int packed_centred_block(const double* X, const double* c, const double* w, int64_t count, int n, double* S,
                         double* Y);

namespace detail {

// Instruction-set builds of the hot kernels, chosen once by the processor.
enum class isa { sse2, avx2, avx512 };
isa active_isa();
// Forces a build (tests compare them; a build the processor lacks falls
// back to the next one down); returns the previous choice.
isa select_isa(isa wanted);
bool cpu_has_avx2();

// S += w x x' on the packed triangle: the rows with x[i] != 0.
void rank1_rows(const double* x, int64_t n, double w, double* S);
// y = x - c, then S += w y y' as rank1_rows.
void centred_rows(const double* x, const double* c, int64_t n, double w, double* S, double* y);
// The block updates of packed_rows_update and packed_centred_block.
void rows_update(const double* Y, const double* w, int64_t count, int64_t n, double* S);
void centred_block(const double* X, const double* c, const double* w, int64_t count, int64_t n, double* S, double* Y);
// row[j] = row[j] - vi * u[j] for j < count.
void row_update(double* row, const double* u, double vi, int64_t count);
// The row updates of m pivots in turn: row[j] = row[j] - v[t] * U[t stride
// + j] for t = 0 .. m-1, for j < count.  Each element takes the same
// operations in the same order as m calls of row_update.
void row_multi_update(double* row, const double* U, int64_t stride, const double* v, int m, int64_t count);
// The same for four rows at once, on their first count elements: row r's
// factors at v + r * vstride.
void rows4_multi_update(double* const* rows, const double* U, int64_t stride, const double* v, int64_t vstride, int m,
                        int64_t count);

}  // namespace detail

}  // namespace lfx
