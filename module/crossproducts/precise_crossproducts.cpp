#include "crossproducts/precise_crossproducts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/record_rule.h"
#include "contract/data_records.h"
#include "contract/missing.h"
#include "crossproducts/crossproducts.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/subsystems.h"
#include "matrix/double_double.h"
#include "matrix/eigen.h"
#include "matrix/packed.h"
#include "matrix/thread_pool.h"
#include "matrix/vector_level.h"
#include "obsstats/obs_internal.h"
#include "obsstats/obsstats.h"

namespace lfx {

namespace {

// Room for the sums of order n; false when the pool has none.
bool reserve(procedure_state* s, int32_t n) {
    precise_crossproducts_state& p = s->precise_sums;
    const int64_t elements = packed_size(n);
    if (p.sums != nullptr && p.capacity >= elements) {
        p.centred = p.sums + p.capacity;
        p.centres = reinterpret_cast<double*>(p.centred + p.capacity);
        return true;
    }
    memory_pool* pool = context()->procedure_pool;
    if (p.sums != nullptr) pool_free(pool, p.sums);
    p.sums = nullptr;
    p.capacity = 0;
    // The raw sums, those about the centres, and the centres.
    p.sums = static_cast<dd::value*>(pool_alloc_2002(pool, 16 * 2 * elements + 8 * int64_t{n}));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || p.sums == nullptr) {
        report_host_condition(pending);
        if (p.sums != nullptr) pool_free(pool, p.sums);
        p.sums = nullptr;
        return false;
    }
    p.centred = p.sums + elements;
    p.centres = reinterpret_cast<double*>(p.centred + elements);
    p.capacity = elements;
    return true;
}

// The record's weight, as the record rule takes it, and its frequency; a
// missing weight counts 0 (an observation edit may give it one).
double own_weight_of(const procedure_state* s, bool& missing) {
    if (s->weight_count <= 0) return 1;
    const double v = s->weight_value[0];
    if (lfx_value_missing(v)) {
        missing = true;
        return 0;
    }
    return v < 0 ? 0 : v;
}

double frequency_of(const procedure_state* s, bool& missing) {
    if (s->freq_count <= 0) return 1;
    const double v = s->freq_value[0];
    if (lfx_value_missing(v)) {
        missing = true;
        return 0;
    }
    return v >= 1 ? std::floor(v) : 0;
}

// The group's records are taken in segments of a fixed number of records
// (used or not), and each segment's used rows are summed from zero; the
// segments' sums are added from zero into chunks of a fixed number of
// segments, and the chunks into the group's sums, all in the order of the
// records.  So the sums depend on neither the number of threads nor the
// reader: the records are read on the procedure's thread and the segments
// summed on its thread pool, or the bulk reader hands whole chunks to its
// partitions, which add them in turn.
constexpr int32_t precise_block_rows = 512;
constexpr int32_t precise_chunk_blocks = 8;
constexpr int32_t precise_chunk_records = precise_block_rows * precise_chunk_blocks;
// Rows taken together through the block's sums (each element is read and
// written once for them).
constexpr int32_t precise_tile_rows = 8;
// The blocks of one pass may take this much memory together; beyond it
// fewer are used (down to one, summed on the procedure's thread).
constexpr int64_t precise_block_budget = int64_t{256} << 20;

// A block keeps its sums by rows padded to whole vectors: row r holds
// columns 0 to r and then up to the next multiple of 8 (the columns beyond
// r are summed too and never read), so that the rows' loops have no scalar
// remainder; column 0 holds the row's first moment.  Row r begins at
// padded_row_start(r).
constexpr int64_t padded_row_length(int64_t r) { return (r + 8) / 8 * 8; }
constexpr int64_t padded_row_start(int64_t r) {
    const int64_t q = r / 8, m = r % 8;
    return 8 * (4 * q * (q + 1) + m * (q + 1));
}
static_assert(padded_row_start(1) == 8 && padded_row_start(8) == 64 && padded_row_start(9) == 80);
// The deviations' rows are as wide as the longest padded row.
constexpr int64_t padded_width(int64_t n) { return padded_row_length(n - 1); }

// One block: its rows' values (n a row, column 0 unused), their used
// weights, and the block's sums about the centres (the padded
// crossproducts, first moments in column 0) as separate high and low parts.
struct precise_block {
    int32_t count;
    int32_t n;
    const double* centre;
    double* x;
    double* a;
    double* hi;        // padded rows, order n
    double* lo;
    double* d_hi;      // precise_tile_rows rows of padded_width(n): the deviations from the centres
    double* d_lo;
    double* v_hi;      // the same rows: the deviations times their rows' weights
    double* v_lo;
    double w_hi;
    double w_lo;
};

// The form of a tile's products: `general` when some deviation has a low
// part, `exact` when none has, `plain` when moreover no deviation times its
// row's weight has one (weights of 1, say).  The deviations from the
// centres are exact doubles when the centres are chosen as
// sum_precise_crossproducts chooses them and the rows lie within the range
// they were chosen for; a product then needs one or two fused multiply-adds
// fewer.
enum class tile_form { general, exact, plain };

// h, l plus the product of a (ah + al) and b (bh + bl): the error-free sum
// of h and the rounded product of the high parts, s + (h - (s - bb)) +
// (ph - bb) with bb = s - h (Knuth), where the last term is taken together
// with the product's exact remainder and the cross terms by fused
// multiply-adds (ah bh - bb exactly, rounded once; the product of the low
// parts, below 2^-104 of the whole, is left out); what is below s goes to
// l, which the caller normalises after a few products (l stays within a
// few units in the last place of h).  The forms that know a low part to be
// 0 leave out its term.
template <tile_form form>
[[gnu::always_inline]] inline void add_product(double& h, double& l, double ah, double al, double bh, double bl) {
    const double ph = ah * bh;
    const double s = h + ph;
    const double bb = s - h;
    const double eh = h - (s - bb);
    double t;
    if constexpr (form == tile_form::plain)
        t = std::fma(ah, bh, -bb);
    else if constexpr (form == tile_form::exact)
        t = std::fma(al, bh, std::fma(ah, bh, -bb));
    else
        t = std::fma(ah, bl, std::fma(al, bh, std::fma(ah, bh, -bb)));
    h = s;
    l += eh + t;
}

// The products of a tile's rows (A[q], B[q]: row q's deviation in the
// row's column times its weight, high and low parts) with the deviations
// in column c (rows of width w), added to h, l in the order of the rows.
template <tile_form form>
[[gnu::always_inline]] inline void add_tile_products(double& h, double& l, const double* dh, const double* dl,
                                                     int64_t w, int64_t c, const double* A, const double* B) {
    constexpr bool exact = form != tile_form::general;
#pragma GCC unroll 8
    for (int32_t q = 0; q < precise_tile_rows; ++q)
        add_product<form>(h, l, A[q], B[q], dh[q * w + c], exact ? 0.0 : dl[q * w + c]);
}

// h, l normalised (l stays within a few units in the last place of h).
[[gnu::always_inline]] inline void normalise_into(double* rh, double* rl, double h, double l) {
    const double s = h + l;
    *rh = s;
    *rl = l - (s - h);
}

// Padded row r of the block's sums (length L) plus the products of a full
// tile's rows, each element normalised once.
template <tile_form form>
[[gnu::always_inline]] inline void add_tile_row(double* __restrict rh, double* __restrict rl,
                                                const double* __restrict dh, const double* __restrict dl, int64_t w,
                                                int64_t L, const double* A, const double* B) {
    for (int64_t c = 0; c < L; ++c) {
        double h = rh[c], l = rl[c];
        add_tile_products<form>(h, l, dh, dl, w, c, A, B);
        normalise_into(rh + c, rl + c, h, l);
    }
}

// Rows r (length L) and r + 1 (length M >= L) together: the same
// operations on each element as add_tile_row, two elements' chains side by
// side so that their latencies overlap.
template <tile_form form>
[[gnu::always_inline]] inline void add_tile_rows(double* __restrict rh, double* __restrict rl, double* __restrict sh,
                                                 double* __restrict sl, const double* __restrict dh,
                                                 const double* __restrict dl, int64_t w, int64_t L, int64_t M,
                                                 const double* A, const double* B, const double* C,
                                                 const double* D) {
    for (int64_t c = 0; c < L; ++c) {
        double h = rh[c], l = rl[c], g = sh[c], m = sl[c];
        add_tile_products<form>(h, l, dh, dl, w, c, A, B);
        add_tile_products<form>(g, m, dh, dl, w, c, C, D);
        normalise_into(rh + c, rl + c, h, l);
        normalise_into(sh + c, sl + c, g, m);
    }
    for (int64_t c = L; c < M; ++c) {
        double g = sh[c], m = sl[c];
        add_tile_products<form>(g, m, dh, dl, w, c, C, D);
        normalise_into(sh + c, sl + c, g, m);
    }
}

// The tile's products (its deviations in b->d_hi, d_lo, the same times
// the rows' weights in b->v_hi, v_lo) added to every row of the block's
// sums.
template <tile_form form>
[[gnu::always_inline]] inline void add_tile(precise_block* b, int64_t w) {
    const int32_t n = b->n;
    int32_t r = 1;
    double A[precise_tile_rows], B[precise_tile_rows], C[precise_tile_rows], D[precise_tile_rows];
    for (; r + 1 < n; r += 2) {
        for (int32_t q = 0; q < precise_tile_rows; ++q) {
            A[q] = b->v_hi[int64_t{q} * w + r];
            B[q] = b->v_lo[int64_t{q} * w + r];
            C[q] = b->v_hi[int64_t{q} * w + r + 1];
            D[q] = b->v_lo[int64_t{q} * w + r + 1];
        }
        add_tile_rows<form>(b->hi + padded_row_start(r), b->lo + padded_row_start(r), b->hi + padded_row_start(r + 1),
                            b->lo + padded_row_start(r + 1), b->d_hi, b->d_lo, w, padded_row_length(r),
                            padded_row_length(r + 1), A, B, C, D);
    }
    if (r < n) {
        for (int32_t q = 0; q < precise_tile_rows; ++q) {
            A[q] = b->v_hi[int64_t{q} * w + r];
            B[q] = b->v_lo[int64_t{q} * w + r];
        }
        add_tile_row<form>(b->hi + padded_row_start(r), b->lo + padded_row_start(r), b->d_hi, b->d_lo, w,
                           padded_row_length(r), A, B);
    }
}

// The block's sums from its rows.  The same operations in the same order
// in every build (products and sums of doubles, rounded once each; the
// exact parts of products by the fused multiply-add), so that the ones with
// vector instructions give the same bits; the form of a tile's products
// depends on its rows alone.  Column 0 deviates by 1 in every row, so that
// row r's element in it is the first moment of column r; the padding
// deviates by 0.
[[gnu::always_inline]] inline void precise_block_sums_body(precise_block* b) {
    const int32_t n = b->n;
    const int64_t w = padded_width(n);
    const int64_t elements = padded_row_start(n);
    for (int64_t e = 0; e < elements; ++e) b->hi[e] = b->lo[e] = 0;
    for (int64_t e = 0; e < precise_tile_rows * w; ++e) b->d_hi[e] = b->d_lo[e] = 0;
    dd::value W{0, 0};
    // Centres of 0 leave every value its own deviation (and its low part 0,
    // as the buffers start).
    bool at_zero = true;
    for (int32_t k = 1; k < n; ++k) at_zero = at_zero && b->centre[k] == 0;
    for (int32_t t = 0; t < b->count; t += precise_tile_rows) {
        const int32_t rows = b->count - t < precise_tile_rows ? b->count - t : precise_tile_rows;
        double a[precise_tile_rows];
        // Whether some deviation of the tile has a low part.
        uint64_t inexact = 0;
        for (int32_t q = 0; q < rows; ++q) {
            a[q] = b->a[t + q];
            const double* __restrict x = b->x + int64_t{t + q} * n;
            double* __restrict dh = b->d_hi + int64_t{q} * w;
            double* __restrict dl = b->d_lo + int64_t{q} * w;
            const double* __restrict centre = b->centre;
            dh[0] = 1;
            dl[0] = 0;
            if (at_zero) {
                for (int32_t k = 1; k < n; ++k) dh[k] = x[k];
            } else {
                for (int32_t k = 1; k < n; ++k) {
                    const dd::value d = dd::two_sum(x[k], -centre[k]);
                    dh[k] = d.hi;
                    dl[k] = d.lo;
                    inexact |= d.lo != 0 ? 1 : 0;
                }
            }
            W = W + dd::value{a[q], 0};
        }
        // A short last tile: its missing rows weigh 0 and deviate by 0.
        for (int32_t q = rows; q < precise_tile_rows; ++q) {
            a[q] = 0;
            for (int64_t k = 0; k < w; ++k) b->d_hi[q * w + k] = b->d_lo[q * w + k] = 0;
        }
        // The deviations times their rows' weights, and whether one of them
        // has a low part (weights of 1 leave them as they are).
        uint64_t weighted_inexact = 0;
        bool unit = true;
        for (int32_t q = 0; q < rows; ++q) unit = unit && a[q] == 1;
        for (int32_t q = 0; q < precise_tile_rows && unit; ++q) {
            const int64_t row = int64_t{q} * w;
            std::memcpy(b->v_hi + row, b->d_hi + row, static_cast<size_t>(w) * sizeof(double));
            std::memcpy(b->v_lo + row, b->d_lo + row, static_cast<size_t>(w) * sizeof(double));
            weighted_inexact = inexact;
        }
        for (int32_t q = 0; q < precise_tile_rows && !unit; ++q) {
            const double* __restrict dh = b->d_hi + int64_t{q} * w;
            const double* __restrict dl = b->d_lo + int64_t{q} * w;
            double* __restrict vh = b->v_hi + int64_t{q} * w;
            double* __restrict vl = b->v_lo + int64_t{q} * w;
            for (int64_t k = 0; k < w; ++k) {
                const dd::value v = dd::value{dh[k], dl[k]} * a[q];
                vh[k] = v.hi;
                vl[k] = v.lo;
                weighted_inexact |= v.lo != 0 ? 1 : 0;
            }
        }
        if (inexact != 0)
            add_tile<tile_form::general>(b, w);
        else if (weighted_inexact != 0)
            add_tile<tile_form::exact>(b, w);
        else
            add_tile<tile_form::plain>(b, w);
    }
    b->w_hi = W.hi;
    b->w_lo = W.lo;
}

[[gnu::target("avx512f,avx512vl,avx512dq,fma,prefer-vector-width=512")]] void precise_block_sums_avx512(
    precise_block* b) {
    precise_block_sums_body(b);
}
[[gnu::target("avx2,fma")]] void precise_block_sums_avx2(precise_block* b) { precise_block_sums_body(b); }
void precise_block_sums_plain(precise_block* b) { precise_block_sums_body(b); }

void precise_block_sums(precise_block* b, int kind = fma_vector_level()) {
    if (kind == 2)
        precise_block_sums_avx512(b);
    else if (kind == 1)
        precise_block_sums_avx2(b);
    else
        precise_block_sums_plain(b);
}

int64_t precise_block_worker(void*, void* item) {
    precise_block_sums(static_cast<precise_block*>(item));
    return 1;
}

// The chunk being summed: its segments' sums added in order, from zero.
struct precise_chunk {
    dd::value* sums;   // packed, order n
    dd::value* first;  // n
    dd::value W;
    int32_t blocks;
};

// A segment's sums into its chunk's, and the segment emptied.
void add_block_to_chunk(precise_block& b, precise_chunk& chunk, int32_t n) {
    if (b.count > 0) {
        for (int32_t r = 1; r < n; ++r) {
            dd::value* row = chunk.sums + packed_index(r, 0);
            const double* h = b.hi + padded_row_start(r);
            const double* l = b.lo + padded_row_start(r);
            for (int32_t c = 1; c <= r; ++c) row[c] = row[c] + dd::value{h[c], l[c]};
            chunk.first[r] = chunk.first[r] + dd::value{h[0], l[0]};
        }
        chunk.W = chunk.W + dd::value{b.w_hi, b.w_lo};
    }
    b.count = 0;
    ++chunk.blocks;
}

// A chunk's sums into the group's, and the chunk emptied.
void add_chunk(precise_chunk& chunk, dd::value* sums, dd::value* first, dd::value& W, int32_t n) {
    const int64_t elements = packed_size(n);
    for (int32_t r = 1; r < n; ++r) {
        dd::value* row = sums + packed_index(r, 0);
        const dd::value* from = chunk.sums + packed_index(r, 0);
        for (int32_t c = 1; c <= r; ++c) row[c] = row[c] + from[c];
    }
    for (int32_t k = 1; k < n; ++k) first[k] = first[k] + chunk.first[k];
    W = W + chunk.W;
    for (int64_t e = 0; e < elements; ++e) chunk.sums[e] = dd::value{0, 0};
    for (int32_t k = 0; k < n; ++k) chunk.first[k] = dd::value{0, 0};
    chunk.W = dd::value{0, 0};
    chunk.blocks = 0;
}

// Adds the row's values (columns 1 on) to the block unless one is missing:
// false then, and the block is as it was.
// A value is missing when its exponent bits are all ones (as
// lfx_value_missing says): exactly then adding 2^52 to them carries into
// the sign bit.  Copied and looked at in one pass, without a branch a
// value: value(c) gives column c's bits.
template <class Value>
[[gnu::always_inline]] inline bool add_to_block(precise_block& k, Value value, double a) {
    const int32_t n = k.n;
    double* row = k.x + int64_t{k.count} * n;
    constexpr uint64_t exponent = 0x7FF0000000000000ULL, carry = uint64_t{1} << 52;
    uint64_t any = 0;
    row[0] = 1;
    for (int32_t c = 1; c < n; ++c) {
        const uint64_t bits = value(c);
        any |= (bits & exponent) + carry;
        std::memcpy(row + c, &bits, sizeof bits);
    }
    if ((any >> 63) != 0) return false;
    k.a[k.count++] = a;
    return true;
}

bool add_row_to_block(precise_block& k, const double* x, double a) {
    return add_to_block(
        k,
        [x](int32_t c) {
            uint64_t bits;
            std::memcpy(&bits, x + c, sizeof bits);
            return bits;
        },
        a);
}

// The record's analysis variables (column c at offsets[c - 1]).
bool add_record_to_block(precise_block& k, const char* record, const int32_t* offsets, double a) {
    return add_to_block(
        k,
        [record, offsets](int32_t c) {
            uint64_t bits;
            std::memcpy(&bits, record + offsets[c - 1], sizeof bits);
            return bits;
        },
        a);
}

// Room for one block (a segment's rows and sums) of order n, in `room`.
int64_t precise_block_doubles(int32_t n) {
    return 2 * padded_row_start(n) + int64_t{precise_block_rows} * (n + 1) +
           4 * int64_t{precise_tile_rows} * padded_width(n);
}

void lay_out_block(precise_block& k, double* room, int32_t n, const double* centre) {
    const int64_t elements = padded_row_start(n);
    k.n = n;
    k.count = 0;
    k.centre = centre;
    k.hi = room;
    k.lo = k.hi + elements;
    k.x = k.lo + elements;
    k.a = k.x + int64_t{precise_block_rows} * n;
    k.d_hi = k.a + precise_block_rows;
    k.d_lo = k.d_hi + int64_t{precise_tile_rows} * padded_width(n);
    k.v_hi = k.d_lo + int64_t{precise_tile_rows} * padded_width(n);
    k.v_lo = k.v_hi + int64_t{precise_tile_rows} * padded_width(n);
}

// Room for a chunk's sums of order n (zeroed); false when the pool has none.
bool open_chunk(precise_chunk& chunk, int32_t n) {
    memory_pool* pool = context()->step_pool;
    const int64_t elements = packed_size(n);
    chunk.sums = static_cast<dd::value*>(pool_alloc_flags(pool, 16 * (elements + n), 0x3006));
    if (chunk.sums == nullptr) return false;
    chunk.first = chunk.sums + elements;
    for (int64_t e = 0; e < elements + n; ++e) chunk.sums[e] = dd::value{0, 0};
    chunk.W = dd::value{0, 0};
    chunk.blocks = 0;
    return true;
}

// The blocks of one pass whose records the procedure's thread reads.  With
// threads, two sets of blocks take turns: while the pool sums one set, the
// procedure's thread reads the rows of the other; a set's sums are added
// to the group's before the set is filled again.  Without, one block,
// summed where it fills.
class precise_block_set {
public:
    precise_block_set(dd::value* sums, int32_t n, const double* centre) : sums_(sums), n_(n), centre_(centre) {}

    bool open(int32_t threads) {
        memory_pool* pool = context()->step_pool;
        const int64_t doubles = precise_block_doubles(n_);
        int32_t per_set = threads > 1 ? threads : 1;
        while (per_set > 1 && 2 * per_set * doubles * 8 > precise_block_budget) --per_set;
        const bool pooled = threads > 1 && 2 * doubles * 8 <= precise_block_budget;
        count_ = allocated_ = pooled ? 2 * per_set : 1;
        per_set_ = pooled ? per_set : 1;
        first_ = static_cast<dd::value*>(pool_alloc_flags(pool, 16 * int64_t{n_}, 0x3006));
        blocks_ = static_cast<precise_block*>(pool_alloc_flags(pool, count_ * int64_t{sizeof(precise_block)}, 0x3006));
        if (first_ == nullptr || blocks_ == nullptr || !open_chunk(chunk_, n_)) return false;
        std::memset(static_cast<void*>(blocks_), 0, static_cast<size_t>(count_) * sizeof(precise_block));
        for (int32_t k = 0; k < n_; ++k) first_[k] = dd::value{0, 0};
        for (int32_t b = 0; b < count_; ++b) {
            auto* room = static_cast<double*>(pool_alloc_flags(pool, doubles * 8, 0x3006));
            if (room == nullptr) return false;
            lay_out_block(blocks_[b], room, n_, centre_);
        }
        if (pooled) {
            pool_ = {};
            started_ = zpudi(&pool_, per_set_, 0, &precise_block_worker) == 0;
            if (!started_) {
                if (pool_.extension != nullptr) zpud_destroy(&pool_);
                count_ = per_set_ = 1;
            }
        }
        return true;
    }

    // The next record of the group: its row is added when it is used and
    // none of its values (columns 1 on) is missing.
    void record(const double* x, double a, bool used) {
        if (used) add_row_to_block(blocks_[current_], x, a);
        if (++records_ < precise_block_rows) return;
        records_ = 0;
        ++current_;
        if (current_ % per_set_ == 0) hand_over_set();
        if (current_ == count_) current_ = 0;
    }

    // Sums what is left and returns the total weight; the first moments are
    // then first().
    dd::value finish() {
        const int32_t set_start = current_ - current_ % per_set_;
        if (!started_) {
            sum_and_add(blocks_[current_]);
        } else {
            for (int32_t b = set_start; b <= current_; ++b)
                if (blocks_[b].count > 0) zpud_enqueue(&pool_, &blocks_[b]);
            zpudlwt(&pool_);
            if (pending_ >= 0) add_set(pending_, per_set_);
            add_set(set_start, current_ - set_start + 1);
            pending_ = -1;
        }
        add_chunk(chunk_, sums_, first_, W_, n_);
        return W_;
    }

    const dd::value* first() const { return first_; }

    ~precise_block_set() {
        if (started_) {
            zpudlwt(&pool_);
            zpud_destroy(&pool_);
        }
        memory_pool* pool = context()->step_pool;
        if (blocks_ != nullptr) {
            for (int32_t b = 0; b < allocated_; ++b)
                if (blocks_[b].hi != nullptr) pool_free(pool, blocks_[b].hi);
            pool_free(pool, blocks_);
        }
        if (first_ != nullptr) pool_free(pool, first_);
        if (chunk_.sums != nullptr) pool_free(pool, chunk_.sums);
    }

    precise_block_set(const precise_block_set&) = delete;
    precise_block_set& operator=(const precise_block_set&) = delete;

private:
    // A set has been filled: without threads its one block is summed here;
    // with them the other set (queued before) is waited for and added, and
    // this one queued.
    void hand_over_set() {
        const int32_t set_start = current_ - per_set_;
        if (!started_) {
            sum_and_add(blocks_[set_start]);
            return;
        }
        if (pending_ >= 0) {
            zpudlwt(&pool_);
            add_set(pending_, per_set_);
        }
        for (int32_t b = set_start; b < set_start + per_set_; ++b)
            if (blocks_[b].count > 0) zpud_enqueue(&pool_, &blocks_[b]);
        pending_ = set_start;
    }

    void sum_and_add(precise_block& b) {
        if (b.count > 0) precise_block_sums(&b);
        add_block(b);
    }

    void add_set(int32_t set_start, int32_t blocks) {
        for (int32_t b = set_start; b < set_start + blocks; ++b) add_block(blocks_[b]);
    }

    // A segment in the order of the records: into its chunk, and a full
    // chunk into the group's sums.
    void add_block(precise_block& b) {
        add_block_to_chunk(b, chunk_, n_);
        if (chunk_.blocks == precise_chunk_blocks) add_chunk(chunk_, sums_, first_, W_, n_);
    }

    dd::value* sums_;
    int32_t n_;
    const double* centre_;
    dd::value* first_ = nullptr;
    dd::value W_{0, 0};
    precise_chunk chunk_{};
    precise_block* blocks_ = nullptr;
    zpud_pool pool_{};
    bool started_ = false;
    int32_t count_ = 0, allocated_ = 0, per_set_ = 1, current_ = 0, pending_ = -1, records_ = 0;
};

// The bulk reader's partitions, reading the member's file by pieces: each
// sums the pieces it takes (a piece is a chunk) into the slot of the
// piece's number, and the pieces' sums are added to the group's in the
// order of their numbers by whichever partition finishes the next one.
// Piece k may use its slot once piece k - slots has been added, so the
// piece the group waits for always has its slot and no partition waits
// for another unless it is that many pieces ahead.
struct precise_bulk_shared {
    int32_t n;
    const int32_t* offsets;  // the analysis variables' in a record
    int32_t weight_offset;   // -1 without WEIGHT
    int32_t freq_offset;     // -1 without FREQ
    int32_t record_length;
    dd::value* sums;
    dd::value* first;
    dd::value W;
    precise_chunk* slots;
    int64_t* finished;  // per slot, the piece summed there and not yet added; -1 when none
    int32_t slot_count;
    std::mutex mutex;
    std::condition_variable turn;
    int64_t added = 0;     // pieces added to the group's sums (or passed over once one is refused)
    bool refused = false;  // the reader could not read a piece
    std::atomic<bool> interrupted{false};
};

struct precise_partition {
    precise_bulk_shared* shared;
    bool caller;  // partition 0, whose pieces the procedure's thread takes
    precise_block block;
};

double record_value(const char* record, int32_t offset) {
    double v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

int64_t sum_precise_buffer(void* context, record_buffer* buffer) {
    auto* q = static_cast<precise_partition*>(context);
    precise_bulk_shared& sh = *q->shared;
    const int64_t b = buffer->piece;
    const int32_t n = sh.n;
    const int32_t slot = static_cast<int32_t>(b % sh.slot_count);
    {
        std::unique_lock<std::mutex> lock(sh.mutex);
        sh.turn.wait(lock, [&] { return b - sh.added < sh.slot_count; });
    }
    precise_chunk& chunk = sh.slots[slot];
    const int32_t count = buffer->count > 0 ? buffer->count : 0;
    // An interrupt leaves the rest of the piece: the pass is refused and
    // the step stops where the procedure's thread next looks.  Only that
    // thread (partition 0's) asks the host; the others read its answer.
    bool interrupted = false;
    for (int32_t start = 0; start < count; start += precise_block_rows) {
        if (q->caller && poll_interrupt() != 0) sh.interrupted.store(true, std::memory_order_relaxed);
        if ((interrupted = sh.interrupted.load(std::memory_order_relaxed))) break;
        const int32_t stop = count - start < precise_block_rows ? count : start + precise_block_rows;
        for (int32_t r = start; r < stop; ++r) {
            const char* record = buffer->records + int64_t{r} * sh.record_length;
            const double weight = sh.weight_offset >= 0 ? record_value(record, sh.weight_offset) : 0.0;
            const double freq = sh.freq_offset >= 0 ? record_value(record, sh.freq_offset) : 0.0;
            const lfx_record_count c = lfx_count_record(sh.weight_offset >= 0, weight, sh.freq_offset >= 0, freq, 0);
            if (!c.used) continue;
            add_record_to_block(q->block, record, sh.offsets, c.used_weight);
        }
        if (q->block.count > 0) precise_block_sums(&q->block);
        add_block_to_chunk(q->block, chunk, n);
    }
    {
        std::lock_guard<std::mutex> lock(sh.mutex);
        if (buffer->count < 0 || interrupted) sh.refused = true;
        sh.finished[slot] = b;
        for (int32_t next = static_cast<int32_t>(sh.added % sh.slot_count); sh.finished[next] == sh.added;
             next = static_cast<int32_t>(sh.added % sh.slot_count)) {
            if (!sh.refused) add_chunk(sh.slots[next], sh.sums, sh.first, sh.W, n);
            sh.finished[next] = -1;
            ++sh.added;
        }
    }
    sh.turn.notify_all();
    return 0;
}

enum class pieces_read { summed, unavailable, failed };

// The group's sums through the bulk reader when it can read the member's
// file by pieces; `unavailable`, with nothing reported, when it cannot (the
// records are then read on the procedure's thread, in chunks of records);
// `failed` once memory or the reading failed, which is reported.  The
// pieces depend on the file alone, so the sums do not depend on the
// threads: NOTHREADS reads the same pieces on one.
pieces_read sum_by_bulk_reader(procedure_state* s, int32_t n, const double* centre, dd::value* sums, dd::value* first,
                        dd::value& W) {
    if (s->by_count > 0 || s->input_member == nullptr) return pieces_read::unavailable;
    int32_t allowed = 1;
    xoinfo(s->input_member, info_item::bulk_read_allowed, &allowed);
    if (allowed == 0) return pieces_read::unavailable;
    memory_pool* pool = context()->step_pool;
    auto* reader = static_cast<bulk_reader_record*>(pool_alloc_flags(pool, sizeof(bulk_reader_record), 0x3006));
    if (reader == nullptr) {
        if (const int32_t condition = pending_host_condition(); condition > 0) report_host_condition(condition);
        return pieces_read::failed;
    }
    std::memset(static_cast<void*>(reader), 0, sizeof(bulk_reader_record));
    const int64_t doubles = precise_block_doubles(n);
    const int64_t per_partition = doubles * 8;
    const int64_t per_slot = 16 * (packed_size(n) + n);
    int32_t partitions = s->threads.threading && s->compute_threads > 1 ? s->compute_threads : 1;
    while (partitions > 1 && partitions * (per_partition + per_slot) > precise_block_budget) --partitions;
    // Four slots a partition, fewer when the budget says so (at least one
    // more than the partitions).
    int32_t slot_count = 4 * partitions;
    while (slot_count > partitions + 1 && partitions * per_partition + slot_count * per_slot > precise_block_budget)
        --slot_count;
    reader->threads = partitions;
    reader->flags |= 0x21 | bulk_read_file_pieces;
    const int32_t status = bulk_reader_open(s->input_member, reader, s->nvars, n);
    if (status < 0 || (status & 0x41F828) != 0) {
        pool_free(pool, reader);
        return pieces_read::unavailable;
    }
    precise_bulk_shared shared;
    shared.n = n;
    shared.record_length = reader->record_length;
    shared.sums = sums;
    shared.first = first;
    shared.W = dd::value{0, 0};
    shared.slot_count = slot_count;
    auto* offsets = static_cast<int32_t*>(pool_alloc_flags(pool, 4 * int64_t{n}, 0x3006));
    auto* parts =
        static_cast<precise_partition*>(pool_alloc_flags(pool, partitions * int64_t{sizeof(precise_partition)}, 0x3006));
    auto* contexts = static_cast<void**>(pool_alloc_flags(pool, 8 * int64_t{partitions}, 0x3006));
    shared.slots =
        static_cast<precise_chunk*>(pool_alloc_flags(pool, slot_count * int64_t{sizeof(precise_chunk)}, 0x3006));
    shared.finished = static_cast<int64_t*>(pool_alloc_flags(pool, 8 * int64_t{slot_count}, 0x3006));
    bool ready = offsets != nullptr && parts != nullptr && contexts != nullptr && shared.slots != nullptr &&
                 shared.finished != nullptr;
    if (parts != nullptr) std::memset(static_cast<void*>(parts), 0, partitions * sizeof(precise_partition));
    if (shared.slots != nullptr) std::memset(static_cast<void*>(shared.slots), 0, slot_count * sizeof(precise_chunk));
    for (int32_t k = 0; ready && k < slot_count; ++k) {
        shared.finished[k] = -1;
        if (!open_chunk(shared.slots[k], n)) ready = false;
    }
    for (int32_t q = 0; ready && q < partitions; ++q) {
        precise_partition& part = parts[q];
        auto* room = static_cast<double*>(pool_alloc_flags(pool, doubles * 8, 0x3006));
        if (room == nullptr) {
            ready = false;
            break;
        }
        lay_out_block(part.block, room, n, centre);
        part.shared = &shared;
        part.caller = q == 0;
        contexts[q] = &part;
    }
    pieces_read result = pieces_read::failed;
    if (ready) {
        const int32_t* table = reader->offsets;
        for (int32_t k = 1; k < n; ++k) offsets[k - 1] = table[s->analysis_variables[k] - 1];
        shared.offsets = offsets;
        shared.weight_offset = s->weight_count > 0 ? table[s->weight_variable[0] - 1] : -1;
        shared.freq_offset = s->freq_count > 0 ? table[s->freq_variable[0] - 1] : -1;
        for (int64_t e = 0; e < packed_size(n); ++e) sums[e] = dd::value{0, 0};
        for (int32_t k = 0; k < n; ++k) first[k] = dd::value{0, 0};
        bulk_run_request request;
        std::memset(&request, 0, sizeof request);
        request.per_buffer = &sum_precise_buffer;
        request.partition_contexts = contexts;
        const int32_t run = bulk_reader_run(reader, &request);
        if (run < 0) report_host_rc(nullptr, run);
        result = run < 0                         ? pieces_read::failed
                 : run == 0 && !shared.refused ? pieces_read::summed
                                                 : pieces_read::unavailable;
        W = shared.W;
    }
    bulk_reader_close(reader);
    if (parts != nullptr)
        for (int32_t q = 0; q < partitions; ++q)
            if (parts[q].block.hi != nullptr) pool_free(pool, parts[q].block.hi);
    if (shared.slots != nullptr) {
        for (int32_t k = 0; k < slot_count; ++k)
            if (shared.slots[k].sums != nullptr) pool_free(pool, shared.slots[k].sums);
        pool_free(pool, shared.slots);
    }
    if (shared.finished != nullptr) pool_free(pool, shared.finished);
    if (contexts != nullptr) pool_free(pool, contexts);
    if (parts != nullptr) pool_free(pool, parts);
    if (offsets != nullptr) pool_free(pool, offsets);
    pool_free(pool, reader);
    if (!ready)
        if (const int32_t condition = pending_host_condition(); condition > 0) report_host_condition(condition);
    return result;
}

}  // namespace

void detail::precise_rows_sums(const double* rows, const double* weights, int64_t count, int32_t n,
                               const double* centre, dd::value* sums, int vector_level) {
    std::vector<double> room(static_cast<size_t>(precise_block_doubles(n)));
    precise_block b{};
    lay_out_block(b, room.data(), n, centre);
    for (int64_t e = 0; e < packed_size(n); ++e) sums[e] = dd::value{0, 0};
    for (int64_t first = 0; first < count; first += precise_block_rows) {
        const int64_t stop = std::min<int64_t>(count, first + precise_block_rows);
        b.count = 0;
        for (int64_t i = first; i < stop; ++i) add_row_to_block(b, rows + i * n, weights[i]);
        precise_block_sums(&b, vector_level < 0 ? fma_vector_level() : std::min(vector_level, fma_vector_level()));
        for (int32_t r = 1; r < n; ++r) {
            dd::value* row = sums + packed_index(r, 0);
            for (int32_t c = 0; c <= r; ++c)
                row[c] = row[c] + dd::value{b.hi[padded_row_start(r) + c], b.lo[padded_row_start(r) + c]};
        }
        sums[0] = sums[0] + dd::value{b.w_hi, b.w_lo};
    }
}

void forget_precise_crossproducts(procedure_state* s) {
    s->precise_sums.valid = 0;
    s->precise_sums.edited = 0;
}

const dd::value* precise_centred_crossproducts(const procedure_state* s, bool edited, const double** centres) {
    const precise_crossproducts_state& p = s->precise_sums;
    if (precise_crossproducts(s, edited) == nullptr) return nullptr;
    *centres = p.centres;
    return p.centred;
}

bool rows_can_be_read(const procedure_state* s) {
    return observation_pass_reads_rows(s) && s->main_accessor != nullptr && s->x_row != nullptr &&
           s->input_member != nullptr && s->corrected_sscp != nullptr;
}

const dd::value* precise_crossproducts(const procedure_state* s, bool edited) {
    const precise_crossproducts_state& p = s->precise_sums;
    if (!p.valid || (p.edited != 0) != edited || p.order != s->nvars + 1) return nullptr;
    return p.sums;
}

bool round_precise_into_sums(procedure_state* s) {
    const double* centres = nullptr;
    const dd::value* R = precise_crossproducts(s, false);
    const dd::value* C = precise_centred_crossproducts(s, false, &centres);
    if (R == nullptr || C == nullptr || s->sscp == nullptr || s->corrected_sscp == nullptr || s->mean_low == nullptr)
        return false;
    const int32_t n = s->nvars + 1;
    double* S = s->sscp;
    double* K = s->corrected_sscp;
    const dd::value W = C[0];
    if (!(W.hi > 0)) return false;
    // A column the pass took for a constant keeps the pass's sums (its
    // corrected sums were set to 0 on purpose).
    for (int32_t k = 1; k < n; ++k)
        if (K[packed_index(k, k)] == 0 && C[packed_index(k, k)].hi != 0) return false;
    const int64_t elements = packed_size(n);
    bool changed = false;
    for (int64_t e = 0; e < elements; ++e)
        if (S[e] != R[e].hi) changed = true;
    const dd::value inverse = dd::reciprocal(W);
    std::vector<dd::value> offset(static_cast<size_t>(n));
    for (int32_t r = 1; r < n; ++r) offset[r] = C[packed_index(r, 0)] * inverse;
    const auto corrected = [&](int32_t r, int32_t c) {
        return C[packed_index(r, c)] - C[packed_index(r, 0)] * offset[c];
    };
    if (K[0] != inverse.hi) changed = true;
    for (int32_t r = 1; r < n && !changed; ++r) {
        const dd::value mean = dd::value{centres[r], 0} + offset[r];
        if (K[packed_index(r, 0)] != mean.hi || s->mean_low[r] != mean.lo) changed = true;
        for (int32_t c = 1; c <= r && !changed; ++c)
            if (K[packed_index(r, c)] != corrected(r, c).hi) changed = true;
    }
    if (!changed) return false;
    for (int64_t e = 0; e < elements; ++e) S[e] = R[e].hi;
    K[0] = inverse.hi;
    s->mean_low[0] = 0;
    for (int32_t r = 1; r < n; ++r) {
        const dd::value mean = dd::value{centres[r], 0} + offset[r];
        K[packed_index(r, 0)] = mean.hi;
        s->mean_low[r] = mean.lo;
        for (int32_t c = 1; c <= r; ++c) K[packed_index(r, c)] = corrected(r, c).hi;
    }
    return true;
}

bool sum_precise_crossproducts(procedure_state* s, row_weight_rule* edits) {
    precise_crossproducts_state& p = s->precise_sums;
    p.valid = 0;
    const int32_t n = s->nvars + 1;
    if (n < 1 || !rows_can_be_read(s) || !reserve(s, n)) return false;
    memory_pool* step = context()->step_pool;
    // Per column: its centre, known from the first pass whatever the reader
    // and the threads, and chosen so that the deviations from it are exact
    // doubles (x - c is exact for c / 2 <= x <= 2c) while staying about as
    // small as those from the middle of the range: the middle when the
    // range lies within a factor of 2 on one side of 0 (every deviation
    // exact); half the end farther from 0 when the range lies on one side
    // more widely, or spans 0 with that end more than 3 times the other
    // (exact from a quarter of that end on); else 0 (every deviation
    // exact).
    auto* centre = static_cast<double*>(pool_alloc_2006(step, 8 * int64_t{n}));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || centre == nullptr) {
        report_host_condition(pending);
        if (centre != nullptr) pool_free(step, centre);
        return false;
    }
    centre[0] = 0;
    for (int32_t k = 1; k < n; ++k) {
        const double low = s->variable_min != nullptr ? s->variable_min[k] : 0;
        const double high = s->variable_max != nullptr ? s->variable_max[k] : 0;
        double c = 0;
        if (std::isfinite(low) && std::isfinite(high) && low <= high) {
            if (low > 0)
                c = high <= 2 * low ? low / 2 + high / 2 : high / 2;
            else if (high < 0)
                c = low >= 2 * high ? low / 2 + high / 2 : low / 2;
            else if (high > -3 * low)
                c = high / 2;
            else if (low < -3 * high)
                c = low / 2;
        }
        centre[k] = c;
    }
    dd::value* C = p.sums;
    const int64_t elements = packed_size(n);
    dd::value W{0, 0};
    auto* first = static_cast<dd::value*>(pool_alloc_2006(step, 16 * int64_t{n}));
    if (first == nullptr) {
        if (const int32_t condition = pending_host_condition(); condition > 0) report_host_condition(condition);
        pool_free(step, centre);
        return false;
    }

    const pieces_read pieces = edits == nullptr ? sum_by_bulk_reader(s, n, centre, C, first, W) : pieces_read::unavailable;
    bool read = pieces == pieces_read::summed;
    if (pieces == pieces_read::unavailable) {
        for (int64_t e = 0; e < elements; ++e) C[e] = dd::value{0, 0};
        W = dd::value{0, 0};
        precise_block_set blocks(C, n, centre);
        read = blocks.open(s->threads.threading ? s->compute_threads : 1);
        if (!read) {
            if (const int32_t condition = pending_host_condition(); condition > 0) report_host_condition(condition);
        } else {
            read = edits == nullptr || edits->begin();
        }
        if (read) {
            obs::rewind_input(s);
            stream_cursor cursor{};
            for (int32_t i = 1; obs::next_input_record(s, &cursor); ++i) {
                stop_step_if_interrupted();
                accessor_fill(s->main_accessor, 0);
                bool weight_missing = false, freq_missing = false;
                double w = own_weight_of(s, weight_missing);
                if (edits != nullptr) {
                    const double own = w;
                    w = edits->weight(i, own);
                    if (w != own) weight_missing = false;
                }
                const double f = frequency_of(s, freq_missing);
                const double a = w * f;
                blocks.record(s->x_row, a, !weight_missing && !freq_missing && a > 0);
            }
            W = blocks.finish();
            for (int32_t k = 0; k < n; ++k) first[k] = blocks.first()[k];
        }
    }
    if (!read || !(W.hi > 0)) {
        pool_free(step, first);
        pool_free(step, centre);
        return false;
    }
    // The sums about the centres, kept beside the raw ones.
    C[0] = W;
    for (int32_t r = 1; r < n; ++r) C[packed_index(r, 0)] = first[r];
    for (int64_t e = 0; e < elements; ++e) p.centred[e] = C[e];
    for (int32_t k = 0; k < n; ++k) p.centres[k] = centre[k];
    // The raw sums: x_r x_c = (m_r + d_r)(m_c + d_c) summed, that is
    // C_rc + m_r D_c + D_r m_c + W m_r m_c; column 0 is the intercept's
    // (W, and sum w x_r = D_r + W m_r).
    C[0] = W;
    for (int32_t r = 1; r < n; ++r) {
        dd::value* row = C + packed_index(r, 0);
        const double mr = centre[r];
        const dd::value Wm = W * mr;
        row[0] = first[r] + Wm;
        for (int32_t c = 1; c <= r; ++c) {
            const double mc = centre[c];
            row[c] = row[c] + first[r] * mc + first[c] * mr + Wm * mc;
        }
    }
    pool_free(step, first);
    pool_free(step, centre);
    p.order = n;
    p.valid = 1;
    p.edited = edits != nullptr ? 1 : 0;
    return true;
}

double smallest_scaled_error(int32_t r, const double* E, const double* scale) {
    std::vector<int32_t> kept;
    for (int32_t i = 0; i < r; ++i)
        if (scale[i] > 0 && std::isfinite(scale[i])) kept.push_back(i);
    const auto n = static_cast<int32_t>(kept.size());
    if (n == 0) return 1;
    std::vector<double> A(static_cast<size_t>(packed_size(n)));
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b <= a; ++b) {
            const double v = E[packed_index(kept[a], kept[b])];
            if (!std::isfinite(v) || is_missing(v)) return 0;
            A[packed_index(a, b)] = v / scale[kept[a]] / scale[kept[b]];
        }
    if (n == 1) return A[0];
    std::vector<double> values(static_cast<size_t>(n));
    std::vector<double> work(9 * static_cast<size_t>(n));
    // Of the order of the responses: seconds at a thousand or two, and
    // stopped at an interrupt between its pieces.
    if (symmetric_eigen(n, A.data(), values.data(), 0, nullptr, work.data(), &stop_step_if_interrupted) >= eigen_values_failed) return 0;
    return values[static_cast<size_t>(n) - 1];
}

bool unknown_from_sums(const procedure_state* s, int32_t j, double error_ss, double added) {
    if (s->original_diagonal == nullptr || j < 0 || j > s->nvars || is_missing(added)) return false;
    if (observation_pass_reads_rows(s)) return false;
    const double scale = s->original_diagonal[j];
    if (!(scale > 0)) return false;
    const double limit = near_exact_fraction * scale;
    // The working model's error, when it is itself one the sums cannot
    // hold (refused already, or below their precision), is their rounding:
    // 0, whichever way that rounding fell, so that every report decides
    // alike.
    const double known = is_missing(error_ss) || error_ss <= limit ? 0.0 : error_ss;
    return known + added <= limit;
}

void begin_near_exact_fit(procedure_state* s) { ++s->precise_sums.fit_serial; }

void refuse_near_exact_from_sums(procedure_state* s, int32_t j) {
    const int32_t n = s->nvars + 1;
    const int32_t g = n - s->ndep;
    double* S = s->swept;
    if (S == nullptr || s->original_diagonal == nullptr || j < g || j >= n) return;
    double& sse = S[packed_index(j, j)];
    if (is_missing(sse) || !unknown_from_sums(s, j, sse)) return;
    // Sums are all there is (a TYPE= data set, or sums the database made
    // without handing its rows back): the error sum of squares cannot be
    // told from their rounding.
    sse = missing_dot();
    // The tables of one fit sweep it again (sequential sums, refits for
    // OUTEST=): the warning is the fit's, once for each dependent.
    precise_crossproducts_state& p = s->precise_sums;
    if (p.warned_serial == p.fit_serial && j <= p.warned_column) return;
    p.warned_serial = p.fit_serial;
    p.warned_column = j;
    const char* name = s->column_names[j];
    int64_t width = s->name_width;
    while (width > 0 && name[width - 1] == ' ') --width;
    char group[1024];
    const int32_t group_length = by_group_text(s, group);
    if (group_length > 0)
        print_catalog_message(s->indb.in_database ? msg::near_exact_fit_in_database_by_group
                                                  : msg::near_exact_fit_from_sums_by_group,
                              width, name, int64_t{group_length}, group);
    else
        print_catalog_message(s->indb.in_database ? msg::near_exact_fit_in_database : msg::near_exact_fit_from_sums,
                              width, name);
}

bool holds_refused_error_sum(const procedure_state* s) {
    const int32_t n = s->nvars + 1;
    const double* S = s->swept;
    if (S == nullptr) return false;
    for (int32_t j = n - s->ndep; j < n; ++j)
        if (j >= 0 && lfx_value_missing(S[packed_index(j, j)])) return true;
    return false;
}

}  // namespace lfx
