// The data pass through the host's bulk reader: the host hands buffers of
// fixed-layout records to accumulate_record_buffer on the threads of its
// partitions, each partition with its own matrix (summed about a centre
// its first used records choose), extremes and counters; the partitions
// are merged on the procedure's thread, each moved exactly to the first
// partition's centre.
#include <cmath>
#include <cstring>

#include "common/record_rule.h"
#include "crossproducts/crossproducts.h"
#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "frame/pools.h"
#include "matrix/packed.h"

namespace lfx {

namespace {

// Private matrices of the partitions beyond the first may take this much
// memory together; beyond it fewer partitions are asked for.
constexpr int64_t partition_memory_budget = int64_t{512} << 20;

struct partition_context {
    int32_t record_length;
    int32_t variable_count;
    const int32_t* offsets;
    int32_t freq_offset;
    int32_t weight_offset;
    double* accumulator;
    double* centre;  // n values, element 0 is 0: chosen by the held records
    double* row;     // n doubles: the current record about the centre; 8 n: the gathered rows
    double* row_block;  // the rows' allocation, a cache line of padding either side
    double gathered_weights[8];
    int32_t gathered;
    double* held;    // centre_row_count rows of n values, then their weights
    int32_t held_count;
    bool centred;
    double* minima;
    double* maxima;
    double weights_used;
    double frequencies_read;
    double read;
    double used;
    double missing;
    double nonpositive;
    double frequencies_used;
};

double value_at(const char* record, int32_t offset) {
    double v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

}  // namespace

void sscp_add_weighted(const char* record, const int32_t* offsets, const double* c, double u, int32_t nvar, double* S,
                       double* row) {
    row[0] = 1;
    for (int32_t i = 0; i < nvar; ++i) row[i + 1] = value_at(record, offsets[i]) - c[i + 1];
    detail::rank1_rows(row, int64_t{nvar} + 1, u, S);
}

void sscp_add_unweighted(const char* record, const int32_t* offsets, const double* c, int32_t nvar, double* S,
                         double* row) {
    sscp_add_weighted(record, offsets, c, 1.0, nvar, S, row);
}

namespace {

// The held records choose the partition's centre and are added about it.
void release_held(partition_context* pc) {
    const int32_t n = pc->variable_count + 1;
    const double* weights = pc->held + int64_t{centre_row_count} * n;
    choose_centre(pc->held, weights, pc->held_count, n, pc->centre);
    pc->centred = true;
    for (int32_t r = 0; r < pc->held_count; ++r) {
        const double* x = pc->held + int64_t{r} * n;
        for (int32_t k = 0; k < n; ++k) pc->row[k] = x[k] - pc->centre[k];
        detail::rank1_rows(pc->row, n, weights[r], pc->accumulator);
    }
}

// Adds the gathered rows in one blocked update.
void flush_gathered(partition_context* pc) {
    if (pc->gathered > 0)
        detail::rows_update(pc->row, pc->gathered_weights, pc->gathered, int64_t{pc->variable_count} + 1, pc->accumulator);
    pc->gathered = 0;
}

// A used record about the centre, gathered for the blocked update.
void gather_record(partition_context* pc, const char* record, double u) {
    const int32_t p = pc->variable_count;
    double* row = pc->row + int64_t{pc->gathered} * (p + 1);
    row[0] = 1;
    for (int32_t i = 0; i < p; ++i) row[i + 1] = value_at(record, pc->offsets[i]) - pc->centre[i + 1];
    pc->gathered_weights[pc->gathered++] = u;
    if (pc->gathered == 8) flush_gathered(pc);
}

}  // namespace

int64_t accumulate_record_buffer(void* context, record_buffer* buffer) {
    auto* pc = static_cast<partition_context*>(context);
    if (buffer->count <= 0) return 0;
    const int32_t p = pc->variable_count;
    double fr = 0, used = 0, missing = 0, nonpositive = 0, fu = 0, weights = 0;
    for (int32_t r = 0; r < buffer->count; ++r) {
        const char* record = buffer->records + static_cast<int64_t>(r) * pc->record_length;
        bool values_missing = false;
        for (int32_t k = 0; k < p && !values_missing; ++k)
            values_missing = lfx_value_missing(value_at(record, pc->offsets[k])) != 0;
        const lfx_record_count c = lfx_count_record(
            pc->weight_offset >= 0, pc->weight_offset >= 0 ? value_at(record, pc->weight_offset) : 0.0,
            pc->freq_offset >= 0, pc->freq_offset >= 0 ? value_at(record, pc->freq_offset) : 0.0, values_missing);
        fr += c.frequency_read;
        if (c.missing) {
            missing += 1;
            continue;
        }
        if (!c.used) {
            // Read, not missing, and without a positive weight and
            // frequency: it enters neither the sums nor the extremes.
            nonpositive += 1;
            continue;
        }
        const double u = c.used_weight;
        for (int32_t k = 0; k < p; ++k) {
            const double v = value_at(record, pc->offsets[k]);
            if (v < pc->minima[k]) pc->minima[k] = v;
            if (v > pc->maxima[k]) pc->maxima[k] = v;
        }
        if (!pc->centred) {
            double* x = pc->held + int64_t{pc->held_count} * (p + 1);
            x[0] = 1;
            for (int32_t k = 0; k < p; ++k) x[k + 1] = value_at(record, pc->offsets[k]);
            pc->held[int64_t{centre_row_count} * (p + 1) + pc->held_count] = u;
            if (++pc->held_count == centre_row_count) release_held(pc);
        } else {
            gather_record(pc, record, u);
        }
        used += 1;
        fu += c.frequency;
        weights += u;
    }
    flush_gathered(pc);
    pc->read += buffer->count;
    pc->frequencies_read += fr;
    pc->used += used;
    pc->missing += missing;
    pc->nonpositive += nonpositive;
    pc->frequencies_used += fu;
    pc->weights_used += weights;
    return 0;
}

// The error for a data set that gave no observations at all: the data set
// as library.member, and the file it was read from when it has one of its
// own.
void report_no_observations(procedure_state* state) {
    char identity[32] = {};
    unsigned char name[48] = {};
    unsigned char file[1026] = {};
    xoinfo(state->input_member, 11, identity);
    xoinfo(state->input_member, 12, name);
    xoinfo(state->input_member, info_item::file_name, file);
    int32_t library = 0;
    while (library < 8 && identity[library] != ' ' && identity[library] != '\0') ++library;
    int16_t length, file_length;
    std::memcpy(&length, name, 2);
    std::memcpy(&file_length, file, 2);
    if (length < 0 || length > 46) length = 0;
    if (file_length < 0 || file_length > 1024) file_length = 0;
    // A data set without a file of its own (a database table) is named
    // alone.
    if (file_length == 0)
        print_catalog_message(msg::no_observations_read_from_table, static_cast<int64_t>(library), identity,
                              static_cast<int64_t>(length), reinterpret_cast<char*>(name + 2));
    else
        print_catalog_message(msg::no_observations_read, static_cast<int64_t>(library), identity,
                              static_cast<int64_t>(length), reinterpret_cast<char*>(name + 2),
                              static_cast<int64_t>(file_length), reinterpret_cast<char*>(file + 2));
}

int32_t bulk_pass(procedure_state* state, int32_t n) {
    const int32_t p = state->nvars;
    int32_t status = bulk_reader_open(state->input_member, state->bulk_reader, p, n);
    if (status != 0) {
        report_host_rc(nullptr, status);
        if (status < 0 || (status & 0x41F828) != 0) return status;
    }
    const int32_t* table = state->bulk_reader->offsets;
    memory_pool* pool = context()->step_pool;
    state->bulk_weight_offset = state->weight_count > 0 ? table[state->weight_variable[0] - 1] : -1;
    state->bulk_freq_offset = state->freq_count > 0 ? table[state->freq_variable[0] - 1] : -1;
    // A request for memory that fails ends the pass with the host's
    // condition reported.
    const auto out_of_memory = [&] {
        bulk_reader_close(state->bulk_reader);
        if (const int32_t pending = pending_host_condition(); pending > 0) report_host_condition(pending);
        return 1;
    };
    state->bulk_offsets = static_cast<int32_t*>(pool_alloc_flags(pool, int64_t{p} * 4, 0x3006));
    if (state->bulk_offsets == nullptr) return out_of_memory();
    for (int32_t k = 1; k <= p; ++k) state->bulk_offsets[k - 1] = table[state->analysis_variables[k] - 1];
    const int64_t matrix = packed_bytes(n);
    int32_t partitions = state->read_threads > 0 ? state->read_threads : 1;
    while (partitions > 1 && (partitions - 1) * matrix > partition_memory_budget) --partitions;
    state->bulk_reader->threads = partitions;
    auto* contexts = static_cast<partition_context*>(
        pool_alloc_flags(pool, int64_t{partitions} * int64_t{sizeof(partition_context)}, 0x3006));
    auto* pointers = static_cast<void**>(pool_alloc_flags(pool, int64_t{partitions} * 8, 0x3006));
    if (contexts == nullptr || pointers == nullptr) {
        pool_free(pool, contexts);
        pool_free(pool, pointers);
        return out_of_memory();
    }
    std::memset(static_cast<void*>(contexts), 0, static_cast<size_t>(partitions) * sizeof(partition_context));
    std::memset(state->sscp, 0, static_cast<size_t>(matrix));
    bool allocated = true;
    for (int32_t q = 0; q < partitions && allocated; ++q) {
        partition_context& c = contexts[q];
        c.record_length = state->bulk_reader->record_length;
        c.variable_count = p;
        c.offsets = state->bulk_offsets;
        c.freq_offset = state->bulk_freq_offset;
        c.weight_offset = state->bulk_weight_offset;
        if (q == 0) {
            c.accumulator = state->sscp;
            c.centre = state->sscp_centre;
            c.held = state->centre_rows;
            c.minima = state->variable_min + 1;
            c.maxima = state->variable_max + 1;
        } else {
            c.centre = static_cast<double*>(pool_alloc_flags(pool, int64_t{n} * 8, 0x3006));
            c.held = static_cast<double*>(pool_alloc_flags(pool, int64_t{centre_row_count} * (n + 1) * 8, 0x3006));
            c.accumulator = static_cast<double*>(pool_alloc_flags(pool, matrix, 0x3006));
            c.minima = static_cast<double*>(pool_alloc_flags(pool, int64_t{p} * 8, 0x3006));
            c.maxima = static_cast<double*>(pool_alloc_flags(pool, int64_t{p} * 8, 0x3006));
            if (c.centre == nullptr || c.held == nullptr || c.accumulator == nullptr || c.minima == nullptr ||
                c.maxima == nullptr) {
                allocated = false;
                break;
            }
            std::memset(c.accumulator, 0, static_cast<size_t>(matrix));
        }
        // Written for every record: kept off the cache lines of the other
        // partitions' data.
        c.row_block = static_cast<double*>(pool_alloc_flags(pool, (int64_t{8} * n + 16) * 8, 0x3006));
        if (c.row_block == nullptr) {
            allocated = false;
            break;
        }
        c.row = c.row_block + 8;
        for (int32_t k = 0; k < p; ++k) {
            c.minima[k] = 1.7976931348623157e308;
            c.maxima[k] = -1.7976931348623157e308;
        }
        pointers[q] = &c;
    }
    auto release = [&] {
        for (int32_t q = 0; q < partitions; ++q) pool_free(pool, contexts[q].row_block);
        for (int32_t q = 1; q < partitions; ++q) {
            pool_free(pool, contexts[q].accumulator);
            pool_free(pool, contexts[q].centre);
            pool_free(pool, contexts[q].held);
            pool_free(pool, contexts[q].minima);
            pool_free(pool, contexts[q].maxima);
        }
        pool_free(pool, contexts);
        pool_free(pool, pointers);
    };
    if (!allocated) {
        release();
        return out_of_memory();
    }
    bulk_run_request request;
    std::memset(&request, 0, sizeof request);
    request.per_buffer = &accumulate_record_buffer;
    request.partition_contexts = pointers;
    const double t0 = current_time();
    status = bulk_reader_run(state->bulk_reader, &request);
    if (status != 0) {
        report_host_rc(nullptr, status);
        if (status < 0) {
            bulk_reader_close(state->bulk_reader);
            release();
            return 1;
        }
    }
    bool any = false;
    for (int32_t q = 0; q < partitions; ++q) any = any || contexts[q].read > 0;
    if (!any) {
        bulk_reader_close(state->bulk_reader);
        report_no_observations(state);
        release();
        return 1;
    }
    state->bulk_read_time += current_time() - t0;
    // Partitions that used fewer records than they hold choose their centre
    // now.
    for (int32_t q = 0; q < partitions; ++q)
        if (!contexts[q].centred) release_held(&contexts[q]);
    partition_context& total = contexts[0];
    for (int32_t q = 1; q < partitions; ++q) {
        const partition_context& c = contexts[q];
        add_sums_about_centre(state->sscp, state->sscp_centre, c.accumulator, c.centre, n);
        for (int32_t k = 0; k < p; ++k) {
            if (c.minima[k] < total.minima[k]) total.minima[k] = c.minima[k];
            if (c.maxima[k] > total.maxima[k]) total.maxima[k] = c.maxima[k];
        }
        total.weights_used += c.weights_used;
        total.frequencies_read += c.frequencies_read;
        total.read += c.read;
        total.used += c.used;
        total.missing += c.missing;
        total.nonpositive += c.nonpositive;
        total.frequencies_used += c.frequencies_used;
    }
    const pass_counts counts{
        total.read, total.used, total.missing, total.frequencies_read, total.frequencies_used, total.weights_used};
    const double nonpositive = total.nonpositive;
    bulk_reader_close(state->bulk_reader);
    release();
    state->nobs_read = std::trunc(counts.read);
    state->nobs_used = state->nobs_used_pass = counts.used;
    state->sum_freqs_read = counts.frequencies_read;
    state->nobs_missing = counts.missing;
    state->sum_freqs_used = std::trunc(counts.frequencies_used);
    report_nonpositive_weights(state, nonpositive);
    if (!sscp_is_finite(state->sscp, n)) {
        report_crossproducts_overflow(state);
        return 2;
    }
    state->sums_centred = 1;
    return complete_crossproducts_pass(counts.frequencies_used, counts.weights_used, counts.used, true);
}

}  // namespace lfx
