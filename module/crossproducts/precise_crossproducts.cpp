#include "crossproducts/precise_crossproducts.h"

#include <cmath>
#include <cstring>

#include "common/record_rule.h"
#include "contract/missing.h"
#include "crossproducts/crossproducts.h"
#include "frame/host_binding.h"
#include "frame/interrupt.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/subsystems.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"
#include "matrix/thread_pool.h"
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

// The rows are summed in blocks of a fixed number of used rows, each block
// from zero (on the procedure's thread pool when there is one), and the
// blocks' sums are added to the group's in the order of their rows: the
// sums do not depend on the number of threads.
constexpr int32_t precise_block_rows = 512;
// Rows taken together through the block's sums (each element is read and
// written once for them).
constexpr int32_t precise_tile_rows = 4;
// The blocks of one pass may take this much memory together; beyond it
// fewer are used (down to one, summed on the procedure's thread).
constexpr int64_t precise_block_budget = int64_t{256} << 20;

// One block: its rows' values (n a row, column 0 unused), their used
// weights, and the block's sums about the centres, the packed crossproducts
// and first moments as separate high and low parts.
struct precise_block {
    int32_t count;
    int32_t n;
    const double* centre;
    double* x;
    double* a;
    double* hi;        // packed, order n (column 0 unused)
    double* lo;
    double* first_hi;  // n
    double* first_lo;
    double* d_hi;      // precise_tile_rows rows of n: the deviations from the centres
    double* d_lo;
    double w_hi;
    double w_lo;
};

// s + p for a double-double s (h, l) and the unnormalised product p (ph,
// pl): the error-free sum of the high parts, the low parts added to its
// error, and the result normalised (an error of at most a few units of
// 2^-104 of |s| + |p|).
[[gnu::always_inline]] inline void add_product(double& h, double& l, double ph, double pl) {
    const double s = h + ph;
    const double bb = s - h;
    double e = (h - (s - bb)) + (ph - bb);
    e += l + pl;
    h = s + e;
    l = e - (h - s);
}

// The same without the normalisation: the error of the high parts' sum
// and the low parts are gathered in l, which the caller normalises after a
// few products (l stays within a few units in the last place of h).
[[gnu::always_inline]] inline void add_unnormalised(double& h, double& l, double ph, double pl) {
    const double s = h + ph;
    const double bb = s - h;
    const double e = (h - (s - bb)) + (ph - bb);
    h = s;
    l += e + pl;
}

// a b for double-doubles a and b, unnormalised: the exact product of the
// high parts and the cross terms (the product of the low parts, below
// 2^-104 of the whole, is left out).
[[gnu::always_inline]] inline void product(double ah, double al, double bh, double bl, double& ph, double& pl) {
    ph = ah * bh;
    pl = std::fma(ah, bh, -ph) + (ah * bl + al * bh);
}

// Row r of the block's sums (elements 1 to r) plus the products of a full
// tile's rows: ar[q] (row q's deviation in column r times its weight) times
// row q's deviations, the rows in order, each element normalised once.
[[gnu::always_inline]] inline void add_tile_row(double* __restrict rh, double* __restrict rl,
                                                const double* __restrict dh, const double* __restrict dl, int64_t n,
                                                int32_t r, const dd::value* ar) {
    static_assert(precise_tile_rows == 4);
    const double a0 = ar[0].hi, b0 = ar[0].lo, a1 = ar[1].hi, b1 = ar[1].lo;
    const double a2 = ar[2].hi, b2 = ar[2].lo, a3 = ar[3].hi, b3 = ar[3].lo;
    for (int32_t c = 1; c <= r; ++c) {
        double h = rh[c], l = rl[c], ph, pl;
        product(a0, b0, dh[c], dl[c], ph, pl);
        add_unnormalised(h, l, ph, pl);
        product(a1, b1, dh[n + c], dl[n + c], ph, pl);
        add_unnormalised(h, l, ph, pl);
        product(a2, b2, dh[2 * n + c], dl[2 * n + c], ph, pl);
        add_unnormalised(h, l, ph, pl);
        product(a3, b3, dh[3 * n + c], dl[3 * n + c], ph, pl);
        add_unnormalised(h, l, ph, pl);
        rh[c] = h + l;
        rl[c] = l - (rh[c] - h);
    }
}

// The block's sums from its rows.  The same operations in the same order
// in every build (products and sums of doubles, rounded once each; the
// exact parts of products by the fused multiply-add), so that the ones with
// vector instructions give the same bits.
[[gnu::always_inline]] inline void precise_block_sums_body(precise_block* b) {
    const int32_t n = b->n;
    const int64_t elements = packed_size(n);
    for (int64_t e = 0; e < elements; ++e) b->hi[e] = b->lo[e] = 0;
    for (int32_t k = 0; k < n; ++k) b->first_hi[k] = b->first_lo[k] = 0;
    dd::value W{0, 0};
    for (int32_t t = 0; t < b->count; t += precise_tile_rows) {
        const int32_t rows = b->count - t < precise_tile_rows ? b->count - t : precise_tile_rows;
        double a[precise_tile_rows];
        for (int32_t q = 0; q < rows; ++q) {
            a[q] = b->a[t + q];
            const double* x = b->x + int64_t{t + q} * n;
            double* dh = b->d_hi + int64_t{q} * n;
            double* dl = b->d_lo + int64_t{q} * n;
            for (int32_t k = 1; k < n; ++k) {
                const dd::value d = dd::two_sum(x[k], -b->centre[k]);
                dh[k] = d.hi;
                dl[k] = d.lo;
            }
            W = W + dd::value{a[q], 0};
            for (int32_t k = 1; k < n; ++k) {
                const dd::value f = dd::value{b->first_hi[k], b->first_lo[k]} + dd::value{dh[k], dl[k]} * a[q];
                b->first_hi[k] = f.hi;
                b->first_lo[k] = f.lo;
            }
        }
        for (int32_t r = 1; r < n; ++r) {
            dd::value ar[precise_tile_rows];
            for (int32_t q = 0; q < rows; ++q)
                ar[q] = dd::value{b->d_hi[int64_t{q} * n + r], b->d_lo[int64_t{q} * n + r]} * a[q];
            double* rh = b->hi + packed_index(r, 0);
            double* rl = b->lo + packed_index(r, 0);
            if (rows == precise_tile_rows) {
                add_tile_row(rh, rl, b->d_hi, b->d_lo, n, r, ar);
            } else {
                for (int32_t q = 0; q < rows; ++q) {
                    const double* hq = b->d_hi + int64_t{q} * n;
                    const double* lq = b->d_lo + int64_t{q} * n;
                    for (int32_t c = 1; c <= r; ++c) {
                        double h = rh[c], l = rl[c], ph, pl;
                        product(ar[q].hi, ar[q].lo, hq[c], lq[c], ph, pl);
                        add_product(h, l, ph, pl);
                        rh[c] = h;
                        rl[c] = l;
                    }
                }
            }
        }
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

void precise_block_sums(precise_block* b) {
    static const int kind = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                    __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("fma")
                                ? 2
                            : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? 1
                                                                                              : 0;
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

// The blocks of one pass.  With threads, two sets of blocks take turns:
// while the pool sums one set, the procedure's thread reads the rows of the
// other; a set's sums are added to the group's before the set is filled
// again.  Without, one block, summed where it fills.
class precise_block_set {
public:
    precise_block_set(dd::value* sums, int32_t n, double* centre) : sums_(sums), n_(n), centre_(centre) {}

    bool open(int32_t threads) {
        memory_pool* pool = context()->step_pool;
        const int64_t elements = packed_size(n_);
        const int64_t doubles = 2 * elements + 2 * int64_t{n_} + int64_t{precise_block_rows} * (n_ + 1) +
                                4 * int64_t{precise_tile_rows} * n_;
        int32_t per_set = threads > 1 ? threads : 1;
        while (per_set > 1 && 2 * per_set * doubles * 8 > precise_block_budget) --per_set;
        const bool pooled = threads > 1 && 2 * doubles * 8 <= precise_block_budget;
        count_ = allocated_ = pooled ? 2 * per_set : 1;
        per_set_ = pooled ? per_set : 1;
        first_ = static_cast<dd::value*>(pool_alloc_flags(pool, 16 * int64_t{n_}, 0x3006));
        blocks_ = static_cast<precise_block*>(pool_alloc_flags(pool, count_ * int64_t{sizeof(precise_block)}, 0x3006));
        if (first_ == nullptr || blocks_ == nullptr) return false;
        std::memset(static_cast<void*>(blocks_), 0, static_cast<size_t>(count_) * sizeof(precise_block));
        for (int32_t k = 0; k < n_; ++k) first_[k] = dd::value{0, 0};
        for (int32_t b = 0; b < count_; ++b) {
            precise_block& k = blocks_[b];
            auto* room = static_cast<double*>(pool_alloc_flags(pool, doubles * 8, 0x3006));
            if (room == nullptr) return false;
            k.n = n_;
            k.centre = centre_;
            k.hi = room;
            k.lo = k.hi + elements;
            k.first_hi = k.lo + elements;
            k.first_lo = k.first_hi + n_;
            k.x = k.first_lo + n_;
            k.a = k.x + int64_t{precise_block_rows} * n_;
            k.d_hi = k.a + precise_block_rows;
            k.d_lo = k.d_hi + int64_t{precise_tile_rows} * n_;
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

    // Adds the row unless one of its values (columns 1 on) is missing:
    // false then, and the block is as it was.
    bool add(const double* x, double a) {
        precise_block& k = blocks_[current_];
        double* row = k.x + int64_t{k.count} * n_;
        // A value is missing when its exponent bits are all ones (as
        // lfx_value_missing says): exactly then adding 2^52 to them carries
        // into the sign bit.  Copied and looked at in one pass, without a
        // branch a value.
        constexpr uint64_t exponent = 0x7FF0000000000000ULL, carry = uint64_t{1} << 52;
        uint64_t any = 0;
        row[0] = x[0];
        for (int32_t c = 1; c < n_; ++c) {
            uint64_t bits;
            std::memcpy(&bits, x + c, sizeof bits);
            any |= (bits & exponent) + carry;
            row[c] = x[c];
        }
        if ((any >> 63) != 0) return false;
        k.a[k.count] = a;
        if (++k.count < precise_block_rows) return true;
        ++current_;
        if (current_ % per_set_ == 0) hand_over_set();
        if (current_ == count_) current_ = 0;
        return true;
    }

    // Sums what is left and returns the total weight; the first moments are
    // then first().
    dd::value finish() {
        const int32_t set_start = current_ - current_ % per_set_;
        if (!centred_) choose_centre();
        if (!started_) {
            if (blocks_[current_].count > 0) sum_and_add(blocks_[current_]);
            return W_;
        }
        for (int32_t b = set_start; b < set_start + per_set_; ++b)
            if (blocks_[b].count > 0) zpud_enqueue(&pool_, &blocks_[b]);
        zpudlwt(&pool_);
        if (pending_ >= 0) add_set(pending_);
        add_set(set_start);
        pending_ = -1;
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
    }

    precise_block_set(const precise_block_set&) = delete;
    precise_block_set& operator=(const precise_block_set&) = delete;

private:
    // A set has been filled: without threads its one block is summed here;
    // with them the other set (queued before) is waited for and added, and
    // this one queued.
    void hand_over_set() {
        const int32_t set_start = current_ - per_set_;
        if (!centred_) choose_centre();
        if (!started_) {
            sum_and_add(blocks_[set_start]);
            return;
        }
        if (pending_ >= 0) {
            zpudlwt(&pool_);
            add_set(pending_);
        }
        for (int32_t b = set_start; b < set_start + per_set_; ++b) zpud_enqueue(&pool_, &blocks_[b]);
        pending_ = set_start;
    }

    // The centres: the means of the first block's rows (the first rows of
    // the group whatever the threads; a mean that overflows takes the first
    // row's value).  Every block sums about them.
    void choose_centre() {
        const precise_block& b = blocks_[0];
        centre_[0] = 0;
        for (int32_t k = 1; k < n_; ++k) {
            double sum = 0;
            for (int32_t r = 0; r < b.count; ++r) sum += b.x[int64_t{r} * n_ + k];
            const double mean = b.count > 0 ? sum / b.count : 0;
            centre_[k] = std::isfinite(mean) ? mean : b.x[k];
        }
        centred_ = true;
    }

    void sum_and_add(precise_block& b) {
        precise_block_sums(&b);
        add_block(b);
    }

    void add_set(int32_t set_start) {
        for (int32_t b = set_start; b < set_start + per_set_; ++b)
            if (blocks_[b].count > 0) add_block(blocks_[b]);
    }

    // The block's sums into the group's, and the block emptied.
    void add_block(precise_block& b) {
        for (int32_t r = 1; r < n_; ++r) {
            dd::value* row = sums_ + packed_index(r, 0);
            const double* h = b.hi + packed_index(r, 0);
            const double* l = b.lo + packed_index(r, 0);
            for (int32_t c = 1; c <= r; ++c) row[c] = row[c] + dd::value{h[c], l[c]};
        }
        for (int32_t k = 1; k < n_; ++k) first_[k] = first_[k] + dd::value{b.first_hi[k], b.first_lo[k]};
        W_ = W_ + dd::value{b.w_hi, b.w_lo};
        b.count = 0;
    }

    dd::value* sums_;
    int32_t n_;
    double* centre_;
    bool centred_ = false;
    dd::value* first_ = nullptr;
    dd::value W_{0, 0};
    precise_block* blocks_ = nullptr;
    zpud_pool pool_{};
    bool started_ = false;
    int32_t count_ = 0, allocated_ = 0, per_set_ = 1, current_ = 0, pending_ = -1;
};

}  // namespace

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

bool sum_precise_crossproducts(procedure_state* s, row_weight_rule* edits) {
    precise_crossproducts_state& p = s->precise_sums;
    p.valid = 0;
    const int32_t n = s->nvars + 1;
    if (n < 1 || !rows_can_be_read(s) || !reserve(s, n)) return false;
    memory_pool* step = context()->step_pool;
    // Per column: its centre (chosen by the first rows).
    auto* centre = static_cast<double*>(pool_alloc_2006(step, 8 * int64_t{n}));
    const int32_t pending = pending_host_condition();
    if (pending > 0 || centre == nullptr) {
        report_host_condition(pending);
        if (centre != nullptr) pool_free(step, centre);
        return false;
    }
    for (int32_t k = 0; k < n; ++k) centre[k] = 0;
    dd::value* C = p.sums;
    const int64_t elements = packed_size(n);
    for (int64_t e = 0; e < elements; ++e) C[e] = dd::value{0, 0};
    dd::value W{0, 0};

    precise_block_set blocks(C, n, centre);
    bool read = blocks.open(s->threads.threading ? s->compute_threads : 1);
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
            const double* x = s->x_row;
            bool weight_missing = false, freq_missing = false;
            double w = own_weight_of(s, weight_missing);
            if (edits != nullptr) {
                const double own = w;
                w = edits->weight(i, own);
                if (w != own) weight_missing = false;
            }
            const double f = frequency_of(s, freq_missing);
            const double a = w * f;
            if (weight_missing || freq_missing || !(a > 0)) continue;
            blocks.add(x, a);  // not when a value is missing
        }
        W = blocks.finish();
    }
    if (!read || !(W.hi > 0)) {
        pool_free(step, centre);
        return false;
    }
    // The sums about the centres, kept beside the raw ones.
    C[0] = W;
    const dd::value* first = blocks.first();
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
    pool_free(step, centre);
    p.order = n;
    p.valid = 1;
    p.edited = edits != nullptr ? 1 : 0;
    return true;
}

bool below_sums_precision(const procedure_state* s, int32_t j, double value) {
    if (s->original_diagonal == nullptr || j < 0 || j > s->nvars || is_missing(value)) return false;
    if (observation_pass_reads_rows(s)) return false;
    const double scale = s->original_diagonal[j];
    return scale > 0 && value <= near_exact_fraction * scale;
}

bool lost_with_error_ss(const procedure_state* s, int32_t j, double value) {
    const int32_t n = s->nvars + 1;
    if (s->swept == nullptr || j < n - s->ndep || j >= n) return false;
    return is_missing(s->swept[packed_index(j, j)]) && below_sums_precision(s, j, value);
}

void begin_near_exact_fit(procedure_state* s) { ++s->precise_sums.fit_serial; }

void refuse_near_exact_from_sums(procedure_state* s, int32_t j) {
    const int32_t n = s->nvars + 1;
    const int32_t g = n - s->ndep;
    double* S = s->swept;
    if (S == nullptr || s->original_diagonal == nullptr || j < g || j >= n) return;
    double& sse = S[packed_index(j, j)];
    if (!below_sums_precision(s, j, sse)) return;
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
