// The data pass over raw records: every record of the BY group is read
// once, classified by the weight, frequency and missing-value rules, and
// each used row is added to the packed crossproducts matrix with its used
// weight, about a centre chosen from the group's first used rows, so that
// a variable whose mean is large beside its spread keeps its digits.
#include <cmath>
#include <cstring>

#include "common/record_rule.h"
#include "crossproducts/crossproducts.h"
#include "crossproducts/precise_crossproducts.h"
#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "frame/pools.h"
#include "matrix/packed.h"
#include "matrix/thread_pool.h"
#include "frame/subsystems.h"

namespace lfx {

record_class classify_record(const double* weight, const double* freq, const double* x, int32_t n) {
    bool values_missing = false;
    for (int32_t k = 1; k < n && !values_missing; ++k) values_missing = lfx_value_missing(x[k]) != 0;
    const lfx_record_count c = lfx_count_record(weight != nullptr, weight != nullptr ? *weight : 0.0, freq != nullptr,
                                                freq != nullptr ? *freq : 0.0, values_missing);
    return {c.missing != 0, c.used_weight, c.frequency, c.frequency_read};
}

void choose_centre(const double* rows, const double* weights, int32_t count, int32_t n, double* centre) {
    double w = 0;
    for (int32_t r = 0; r < count; ++r) w += weights[r];
    centre[0] = 0;
    for (int32_t k = 1; k < n; ++k) {
        centre[k] = 0;
        if (!(w > 0)) continue;
        double m = 0;
        for (int32_t r = 0; r < count; ++r) m += weights[r] * rows[int64_t{r} * n + k];
        m /= w;
        double v = 0;
        for (int32_t r = 0; r < count; ++r) {
            const double e = rows[int64_t{r} * n + k] - m;
            v += weights[r] * e * e;
        }
        v /= w;
        if (!(m * m > 4 * v)) continue;
        double nearest = rows[k];
        for (int32_t r = 1; r < count; ++r) {
            const double x = rows[int64_t{r} * n + k];
            if (std::fabs(x - m) < std::fabs(nearest - m)) nearest = x;
        }
        centre[k] = nearest;
    }
}

void add_sums_about_centre(double* S, double* c, const double* T, const double* t, int32_t n) {
    if (T[0] == 0) return;
    const int64_t size = packed_size(n);
    if (S[0] == 0) {
        for (int64_t i = 0; i < size; ++i) S[i] = T[i];
        for (int32_t k = 0; k < n; ++k) c[k] = t[k];
        return;
    }
    const double w = T[0];
    S[0] += w;
    for (int32_t i = 1; i < n; ++i) {
        const double ei = t[i] - c[i];
        const double ti = T[packed_index(i, 0)];
        double* row = S + packed_index(i, 0);
        const double* from = T + packed_index(i, 0);
        row[0] += from[0] + w * ei;
        for (int32_t j = 1; j <= i; ++j) {
            const double ej = t[j] - c[j];
            row[j] += from[j] + ei * T[packed_index(j, 0)] + ej * ti + w * ei * ej;
        }
    }
}

bool sscp_is_finite(const double* sscp, int32_t n) {
    const int64_t size = packed_size(n);
    for (int64_t i = 0; i < size; ++i)
        if (!std::isfinite(sscp[i])) return false;
    return true;
}

namespace {

// Appends the name of column k, its trailing blanks dropped.
void append_name(const procedure_state* state, int32_t k, char* out, int32_t& length, int32_t capacity) {
    const char* name = state->variable_names[k];
    int32_t w = state->name_width;
    while (w > 0 && (name[w - 1] == ' ' || name[w - 1] == '\0')) --w;
    for (int32_t i = 0; i < w && length < capacity; ++i) out[length++] = name[i];
}

}  // namespace

int32_t by_group_text(procedure_state* state, char* text) {
    unsigned char group[1026] = {};
    int16_t length = 0;
    // The group is the one the BY-group loop is at: with crossproducts from
    // the database, a row of their result per group, not a group of the
    // input (whose rows, when read at all, are read for other reasons).
    void* source = state->indb.in_database_result && state->indb.stream_request != nullptr
                       ? state->indb.stream_request
                       : state->input_member;
    if (state->by_count > 0 && source != nullptr && xoinfo(source, info_item::by_group, group) == 0) {
        std::memcpy(&length, group, 2);
        if (length < 0 || length > 1024) length = 0;
    }
    std::memcpy(text, group + 2, static_cast<size_t>(length));
    return length;
}

void report_no_usable_observations(procedure_state* state) {
    char group[1026];
    const int32_t length = by_group_text(state, group);
    if (length > 0)
        print_catalog_message(msg::model_no_usable_observations_by_group, int64_t{length}, group);
    else
        print_catalog_message(msg::model_no_usable_observations);
}

void report_nonpositive_weights(procedure_state* state, double count) {
    if (!(count > 0)) return;
    char group[1026];
    const int32_t length = by_group_text(state, group);
    if (length > 0)
        print_catalog_message(msg::nonpositive_weights_not_used_by_group, static_cast<int64_t>(count),
                              int64_t{length}, group);
    else
        print_catalog_message(msg::nonpositive_weights_not_used, static_cast<int64_t>(count));
}

void report_crossproducts_overflow(procedure_state* state) {
    const int32_t n = state->nvars + 1;
    const double* S = state->sscp;
    // A sum of squares that overflowed names its variable; otherwise the
    // first crossproduct that did names its pair.
    int32_t first = -1, second = -1;
    for (int32_t k = 1; k < n && first < 0; ++k)
        if (!std::isfinite(S[packed_index(k, k)])) first = k;
    for (int32_t i = 1; i < n && first < 0; ++i)
        for (int32_t j = 0; j < i && first < 0; ++j)
            if (!std::isfinite(S[packed_index(i, j)])) first = j, second = i;
    char names[160];
    int32_t length = 0;
    const int32_t capacity = static_cast<int32_t>(sizeof names);
    if (first >= 0 && state->variable_names != nullptr) {
        append_name(state, first, names, length, capacity);
        if (second >= 0) {
            for (const char* c = " and "; *c != '\0'; ++c)
                if (length < capacity) names[length++] = *c;
            append_name(state, second, names, length, capacity);
        }
    }
    if (length == 0) {
        static const char the_variables[] = "the variables";
        length = static_cast<int32_t>(sizeof the_variables - 1);
        std::memcpy(names, the_variables, static_cast<size_t>(length));
    }
    char group[1026];
    const int32_t group_length = by_group_text(state, group);
    if (group_length > 0)
        print_catalog_message(msg::crossproducts_overflow_by_group, static_cast<int64_t>(length), names,
                              static_cast<int64_t>(group_length), group);
    else
        print_catalog_message(msg::crossproducts_overflow, static_cast<int64_t>(length), names);
}

namespace {

// One step of the input record stream; the current record or null at the
// end of the group.
void* next_record(stream_cursor* cursor) {
    data_set_object* s = cursor->stream;
    if (s->flags & stream_generic) {
        stream_next(cursor);
        return s->current_record;
    }
    cursor->request_flags |= 0x40;
    cursor->request = 11;
    s->status = s->routines[0](cursor);
    if (s->status != 0 || (s->flags & stream_error)) {
        stream_status(cursor, s->status, 1);
    } else {
        s->record_count += 1;
        s->current_word = cursor->record;
    }
    return s->current_word;
}

void fill_accessor(void* handle) {
    auto* a = static_cast<variable_accessor*>(handle);
    auto* record = static_cast<unsigned char*>(a->record);
    void* own = nullptr;
    if ((a->flags & accessor_own_fill) && record != nullptr) std::memcpy(&own, record + 32, sizeof own);
    if (own == nullptr) {
        accessor_fill(handle, 0);
        return;
    }
    a->word_30 = nullptr;
    a->word_28 = a->word_30;
    a->routines[0](static_cast<void*>(a->routines));
}

void update_extremes(procedure_state* state, int32_t n, bool first) {
    const double* x = state->x_row;
    double* lo = state->variable_min;
    double* hi = state->variable_max;
    if (first) {
        for (int32_t k = 1; k < n; ++k) lo[k] = hi[k] = x[k];
        return;
    }
    for (int32_t k = 1; k < n; ++k) {
        if (x[k] > hi[k]) hi[k] = x[k];
        if (x[k] < lo[k]) lo[k] = x[k];
    }
}

// The group's counts into the state, and the note on records that were
// read but not used.
void store_counts(procedure_state* state, const pass_counts& c) {
    state->nobs_read = std::trunc(c.read);
    state->nobs_used = state->nobs_used_pass = c.used;
    state->sum_freqs_read = c.frequencies_read;
    state->nobs_missing = c.missing;
    state->sum_freqs_used = std::trunc(c.frequencies_used);
    const double nonpositive = c.read - c.used - c.missing;
    report_nonpositive_weights(state, nonpositive);
}

// A matrix whose sums overflowed cannot be fitted: the group ends with a
// message instead.
bool refuse_overflow(procedure_state* state, int32_t n) {
    if (sscp_is_finite(state->sscp, n)) return false;
    report_crossproducts_overflow(state);
    return true;
}

// Memory that the private accumulators and rows of the thread-pool blocks
// may take together; beyond it fewer blocks are used.
constexpr int64_t block_memory_budget = int64_t{512} << 20;

// One block of rows that a pool worker adds into the block's accumulator.
struct sscp_block {
    int32_t rows_held;
    int32_t row_length;
    double* accumulator;
    double* rows;
    double* weights;
};

// The workers add with the unchecked kernel, as the bulk reader's
// partitions do: sums that overflow leave infinities in the block's matrix,
// and once the blocks are merged the pass refuses the group by name
// (refuse_overflow).  A fault raised on a worker would end the whole step.
int64_t sscp_block_worker(void*, void* item) {
    auto* b = static_cast<sscp_block*>(item);
    if (b->rows_held <= 0) return 0;
    if (b->weights != nullptr) {
        detail::rows_update(b->rows, b->weights, b->rows_held, b->row_length, b->accumulator);
        return 1;
    }
    static constexpr double ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    for (int32_t i = 0; i < b->rows_held; i += 8)
        detail::rows_update(b->rows + static_cast<int64_t>(i) * b->row_length, ones,
                            b->rows_held - i < 8 ? b->rows_held - i : 8, b->row_length, b->accumulator);
    return 1;
}

// Rows of the record loop gathered eight at a time for the blocked update
// about the centre (the same sums as one update per row).
class row_gather {
public:
    bool open(int32_t n) {
        n_ = n;
        rows_ = static_cast<double*>(pool_alloc_flags(context()->step_pool, int64_t{16} * n * 8, 0x3006));
        return rows_ != nullptr;
    }
    void add(const double* x, double u, const double* centre, double* S) {
        std::memcpy(rows_ + int64_t{count_} * n_, x, static_cast<size_t>(n_) * 8);
        weights_[count_++] = u;
        if (count_ == 8) flush(centre, S);
    }
    void flush(const double* centre, double* S) {
        // Unchecked, as in the blocks: an overflow is refused by name at
        // the end of the pass.
        if (count_ > 0) detail::centred_block(rows_, centre, weights_, count_, n_, S, rows_ + int64_t{8} * n_);
        count_ = 0;
    }
    ~row_gather() {
        if (rows_ != nullptr) pool_free(context()->step_pool, rows_);
    }

private:
    double* rows_ = nullptr;
    double weights_[8] = {};
    int32_t n_ = 0, count_ = 0;
};

// The blocks of one pass: rows are dealt to the blocks in turn, a full block
// is queued at once, and the producer waits when the last block of a cycle
// has been queued.
class block_set {
public:
    int32_t open(procedure_state* state, int32_t n, bool weighted) {
        state_ = state;
        n_ = n;
        rows_per_block_ = state->block_rows;
        const int64_t matrix = packed_bytes(n);
        const int64_t rows = int64_t{rows_per_block_} * n * 8 + (weighted ? int64_t{rows_per_block_} * 8 : 0);
        int64_t count = state->compute_threads > 0 ? state->compute_threads : 1;
        // Each block beyond the first holds a private matrix: keep them
        // within the budget rather than ask for gigabytes.
        while (count > 1 && (count - 1) * matrix + count * rows > block_memory_budget) --count;
        count_ = static_cast<int32_t>(count);
        memory_pool* pool = context()->step_pool;
        blocks_ = static_cast<sscp_block*>(pool_alloc_flags(pool, count_ * int64_t{sizeof(sscp_block)}, 0x3006));
        if (blocks_ == nullptr) return 1;
        std::memset(blocks_, 0, static_cast<size_t>(count_) * sizeof(sscp_block));
        for (int32_t b = 0; b < count_; ++b) {
            sscp_block& k = blocks_[b];
            k.rows_held = 0;
            k.row_length = n;
            k.accumulator = b == 0 ? state->sscp : static_cast<double*>(pool_alloc_flags(pool, matrix, 0x3006));
            k.rows = static_cast<double*>(pool_alloc_flags(pool, int64_t{rows_per_block_} * n * 8, 0x3006));
            k.weights =
                weighted ? static_cast<double*>(pool_alloc_flags(pool, int64_t{rows_per_block_} * 8, 0x3006)) : nullptr;
            if (k.accumulator == nullptr || k.rows == nullptr || (weighted && k.weights == nullptr)) return 1;
            if (b > 0) std::memset(k.accumulator, 0, static_cast<size_t>(matrix));
        }
        pool_ = {};
        if (zpudi(&pool_, count_, 1, &sscp_block_worker) != 0) return 1012;
        started_ = true;
        return 0;
    }

    // Stores the row about the centre (every block sums about the same one,
    // so the private matrices add element by element).
    int32_t add(const double* x, const double* centre, double u) {
        sscp_block& k = blocks_[current_];
        if (k.weights != nullptr) k.weights[k.rows_held] = u;
        double* row = k.rows + static_cast<int64_t>(k.rows_held) * n_;
        for (int32_t j = 0; j < n_; ++j) row[j] = x[j] - centre[j];
        k.rows_held += 1;
        current_ += 1;
        if (k.rows_held == rows_per_block_) {
            if (zpud_enqueue(&pool_, &k) != 0) return 1012;
            if (current_ == count_) {
                zpudlwt(&pool_);
                for (int32_t b = 0; b < count_; ++b) blocks_[b].rows_held = 0;
                current_ = 0;
            }
        } else if (current_ == count_) {
            current_ = 0;
        }
        return 0;
    }

    // Queues the partly filled blocks, waits and adds the private matrices
    // into the main one.
    int32_t finish() {
        for (int32_t b = 0; b < count_; ++b)
            if (blocks_[b].rows_held < rows_per_block_ && zpud_enqueue(&pool_, &blocks_[b]) != 0) return 1012;
        zpudlwt(&pool_);
        const int64_t size = packed_size(n_);
        for (int32_t b = 1; b < count_; ++b) {
            const double* a = blocks_[b].accumulator;
            for (int64_t i = 0; i < size; ++i) state_->sscp[i] += a[i];
        }
        return 0;
    }

    ~block_set() {
        if (started_) zpud_destroy(&pool_);
        if (blocks_ == nullptr) return;
        memory_pool* pool = context()->step_pool;
        for (int32_t b = 0; b < count_; ++b) {
            if (b > 0 && blocks_[b].accumulator != nullptr) pool_free(pool, blocks_[b].accumulator);
            if (blocks_[b].rows != nullptr) pool_free(pool, blocks_[b].rows);
            if (blocks_[b].weights != nullptr) pool_free(pool, blocks_[b].weights);
        }
        pool_free(pool, blocks_);
    }

private:
    procedure_state* state_ = nullptr;
    sscp_block* blocks_ = nullptr;
    zpud_pool pool_{};
    bool started_ = false;
    int32_t n_ = 0, count_ = 0, rows_per_block_ = 0, current_ = 0;
};

// The record loop: every record on this thread, each used row added to the
// matrix directly or dealt to the thread-pool blocks.
int32_t record_loop(procedure_state* state, int32_t n) {
    std::memset(state->sscp, 0, static_cast<size_t>(packed_size(n)) * sizeof(double));
    state->x_row[0] = 1.0;
    double* centre = state->sscp_centre;
    // The first used rows wait in `held` until they have chosen the centre.
    double* held = state->centre_rows;
    double* held_weights = held + int64_t{centre_row_count} * n;
    int32_t held_count = 0;
    bool centred = false;
    pass_counts c;
    const double* weight = state->weight_count > 0 ? state->weight_value : nullptr;
    const double* freq = state->freq_count > 0 ? state->freq_value : nullptr;
    block_set blocks;
    row_gather gather;
    const bool pooled = state->pool_read && state->block_rows > 0;
    if (pooled) {
        const int32_t rc = blocks.open(state, n, weight != nullptr || freq != nullptr);
        if (rc != 0) return rc == 1 ? (print_catalog_message(msg::no_memory_for_thread_blocks), 1) : rc;
    } else if (!gather.open(n)) {
        print_catalog_message(msg::no_memory_to_start);
        return 1;
    }
    auto add_row = [&](const double* x, double u) -> int32_t {
        if (pooled) return blocks.add(x, centre, u);
        gather.add(x, u, centre, state->sscp);
        return 0;
    };
    auto release_held = [&]() -> int32_t {
        choose_centre(held, held_weights, held_count, n, centre);
        centred = true;
        for (int32_t k = 0; k < held_count; ++k)
            if (const int32_t rc = add_row(held + int64_t{k} * n, held_weights[k]); rc != 0) return rc;
        return 0;
    };
    if (state->input_member != nullptr) {
        stream_cursor cursor;
        std::memset(&cursor, 0, sizeof cursor);
        cursor.stream = static_cast<data_set_object*>(state->input_member);
        while (next_record(&cursor) != nullptr) {
            fill_accessor(state->main_accessor);
            state->x_row[0] = 1.0;
            const record_class r = classify_record(weight, freq, state->x_row, n);
            c.read += 1;
            c.frequencies_read += r.frequency_read;
            if (r.missing) {
                c.missing += 1;
            } else if (r.used_weight > 0.0) {
                if (centred) {
                    if (const int32_t rc = add_row(state->x_row, r.used_weight); rc != 0) return rc;
                } else {
                    std::memcpy(held + int64_t{held_count} * n, state->x_row, static_cast<size_t>(n) * 8);
                    held_weights[held_count++] = r.used_weight;
                    if (held_count == centre_row_count)
                        if (const int32_t rc = release_held(); rc != 0) return rc;
                }
                update_extremes(state, n, c.used == 0);
                c.used += 1;
                c.frequencies_used += r.frequency;
                c.weights_used += r.used_weight;
            }
        }
    }
    if (!centred)
        if (const int32_t rc = release_held(); rc != 0) return rc;
    if (!pooled) gather.flush(centre, state->sscp);
    if (pooled) {
        const double t = current_time();
        if (const int32_t rc = blocks.finish(); rc != 0) return rc;
        state->crossproducts_time += current_time() - t;
    }
    store_counts(state, c);
    if (refuse_overflow(state, n)) return 2;
    state->sums_centred = 1;
    return complete_crossproducts_pass(c.frequencies_used, c.weights_used, c.used, true);
}

bool special_input(const char* type) {
    static const char* const kinds[] = {"SSCP    ", "CORR    ", "COV     ", "UCORR   ", "UCOV    "};
    for (const char* k : kinds)
        if (std::memcmp(type, k, 8) == 0) return true;
    return false;
}

int32_t special_data_set_pass(procedure_state* state, int32_t n) {
    for (int64_t i = 0; i < packed_size(n); ++i) state->sscp[i] = missing_dot();
    double divisor = 0, weights = 0, count = 0;
    const int32_t status = read_special_data_set(state, &divisor, &weights, &count);
    if (count > frequency_sum_limit) {
        print_catalog_message(msg::frequency_sum_too_large);
        return 2;
    }
    if (status != 0 && status != 4) return 2;
    return complete_crossproducts_pass(count, weights, count, false);
}

}  // namespace

int32_t run_data_pass() {
    procedure_state* state = current_state();
    const int32_t n = state->nvars + 1;
    if (n <= 1) {
        print_catalog_message(msg::no_analysis_variables);
        return 1;
    }
    // Every path but the raw-data ones leaves raw sums: a centre of 0.
    for (int32_t k = 0; k < n; ++k) state->sscp_centre[k] = 0;
    state->corrected_current = 0;
    state->sums_centred = 0;
    forget_precise_crossproducts(state);
    begin_near_exact_fit(state);
    if (state->indb.in_database_result) return in_database_pass(state, n);
    if (special_input(state->input_type)) return special_data_set_pass(state, n);
    if (state->bulk_read && state->bulk_reader != nullptr) return bulk_pass(state, n);
    return record_loop(state, n);
}

int32_t finish_overlay_pass() {
    procedure_state* state = current_state();
    const int32_t n = state->nvars + 1;
    if (n <= 1) {
        print_catalog_message(msg::no_analysis_variables);
        return 1;
    }
    const auto* request = static_cast<const unsigned char*>(state->special_request);
    int32_t used, missing, read, nonpositive;
    double n_freq, weights, freq_read;
    std::memcpy(&used, request + 248, 4);
    std::memcpy(&n_freq, request + 256, 8);
    std::memcpy(&weights, request + 264, 8);
    std::memcpy(&freq_read, request + 272, 8);
    std::memcpy(&missing, request + 280, 4);
    std::memcpy(&read, request + 284, 4);
    std::memcpy(&nonpositive, request + 288, 4);
    // An overlay that summed about a centre left it in the array at byte 120
    // and set the word at 292; otherwise its sums are raw.
    int32_t centred = 0;
    std::memcpy(&centred, request + 292, 4);
    state->corrected_current = 0;
    state->sums_centred = centred == 1 ? 1 : 0;
    forget_precise_crossproducts(state);
    begin_near_exact_fit(state);
    if (centred != 1)
        for (int32_t k = 0; k < n; ++k) state->sscp_centre[k] = 0;
    state->sscp_centre[0] = 0;
    state->nobs_used = state->nobs_used_pass = used;
    state->sum_freqs_read = freq_read;
    state->nobs_missing = missing;
    state->nobs_read = read;
    state->sum_freqs_used = std::trunc(n_freq);
    report_nonpositive_weights(state, nonpositive);
    if (refuse_overflow(state, n)) return 2;
    return complete_crossproducts_pass(n_freq, weights, used, true, true);
}

}  // namespace lfx
