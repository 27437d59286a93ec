// The crossproducts that the in-database bridge computed: one result record
// per BY group, with the counts as variables and the sums and crossproducts
// in arrays that the bridge's decode routine fills.
#include <cmath>
#include <cstring>

#include "crossproducts/crossproducts.h"
#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "matrix/packed.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {

// Element of indb_values that receives result variable v (1 to 8).
constexpr int32_t value_element[8] = {4, 5, 2, 3, 0, 1, 6, 9};

void* read_pointer(const void* base, int offset) {
    void* p = nullptr;
    std::memcpy(&p, static_cast<const unsigned char*>(base) + offset, sizeof p);
    return p;
}

int32_t bind_result(procedure_state* state, void* result, void* descriptor) {
    void* accessor = nullptr;
    if (xvgeti(result, 10, &accessor) != 0 || accessor == nullptr) return 1;
    for (int32_t v = 1; v <= 8; ++v) xvgetd(accessor, v, 0, &state->indb.indb_values[value_element[v - 1]], 8, 8, 0, 0);
    if (state->by_count > 0 && descriptor != nullptr) {
        int32_t number = 0;
        find_variable(result, "_KEY_", 5, &number, 0);
        if (number > 0) {
            int32_t length = 0;
            std::memcpy(&length, static_cast<unsigned char*>(descriptor) + 260, 4);
            xvgetd(accessor, number, 0, read_pointer(descriptor, 248), length, 8, 0, 0);
        }
    }
    member_reset(result);
    accessor_end_binding(accessor);
    state->indb.indb_accessor = accessor;
    return 0;
}

}  // namespace

int32_t in_database_pass(procedure_state* state, int32_t n) {
    void* result = state->indb.stream_request;
    void* descriptor =
        state->indb.in_database_session != nullptr ? read_pointer(state->indb.in_database_session, 224) : nullptr;
    if (state->indb.indb_accessor == nullptr && result != nullptr && bind_result(state, result, descriptor) != 0) {
        print_catalog_message(msg::indb_crossproducts_unreadable);
        return 2;
    }
    bool decoded = false;
    bool extremes = false;  // the bridge gave the used values' extremes
    if (result != nullptr) {
        stream_cursor cursor;
        std::memset(&cursor, 0, sizeof cursor);
        cursor.stream = static_cast<data_set_object*>(result);
        auto* s = cursor.stream;
        void* record;
        if (s->flags & stream_generic) {
            stream_next(&cursor);
            record = s->current_record;
        } else {
            cursor.request_flags |= 0x40;
            cursor.request = 11;
            s->status = s->routines[0](&cursor);
            if (s->status != 0 || (s->flags & stream_error)) {
                stream_status(&cursor, s->status, 1);
            } else {
                s->record_count += 1;
                s->current_word = cursor.record;
            }
            record = s->current_word;
        }
        if (record != nullptr) {
            accessor_fill(state->indb.indb_accessor, 0);
            auto decode =
                reinterpret_cast<int32_t (*)(void*)>(descriptor != nullptr ? read_pointer(descriptor, 216) : nullptr);
            if (decode != nullptr && decode(descriptor) == 0) {
                const void* arrays = read_pointer(descriptor, 184);
                const auto* sums = static_cast<const double*>(read_pointer(arrays, 16));
                const auto* cross = static_cast<const double*>(read_pointer(arrays, 32));
                const auto* centre = static_cast<const double*>(read_pointer(arrays, 24));
                const auto* minima = static_cast<const double*>(read_pointer(arrays, 0));
                const auto* maxima = static_cast<const double*>(read_pointer(arrays, 8));
                if (sums != nullptr && cross != nullptr) {
                    int64_t at = 0;
                    for (int32_t k = 1; k < n; ++k) {
                        state->sscp[packed_index(k, 0)] = sums[k - 1];
                        for (int32_t j = 1; j <= k; ++j) state->sscp[packed_index(k, j)] = cross[at++];
                    }
                    state->sscp[0] = state->indb.indb_values[5];
                    // Sums about a centre: the completion reduces them as it
                    // does the local ones.
                    if (centre != nullptr) {
                        for (int32_t k = 1; k < n; ++k) state->sscp_centre[k] = centre[k - 1];
                        state->sums_centred = 1;
                    }
                    extremes = minima != nullptr && maxima != nullptr;
                    for (int32_t k = 1; extremes && k < n; ++k) {
                        state->variable_min[k] = minima[k - 1];
                        state->variable_max[k] = maxima[k - 1];
                    }
                    decoded = true;
                }
            }
        }
    }
    // Without a decoded result this group has no crossproducts of its own:
    // it is not fitted from the previous group's matrix.
    if (!decoded) {
        print_catalog_message(msg::indb_crossproducts_unreadable);
        return 2;
    }
    // A table without rows is reported as the local read reports it.
    if (state->by_count == 0 && !(state->indb.indb_values[0] > 0)) {
        report_no_observations(state);
        return 1;
    }
    double used = state->indb.indb_values[1];
    if (is_missing(used)) {
        std::memset(state->sscp, 0, static_cast<size_t>(packed_size(n)) * sizeof(double));
        for (int32_t k = 0; k < n; ++k) state->sscp_centre[k] = 0;
        used = 0;
        extremes = false;
    }
    state->nobs_used = state->nobs_used_pass = used;
    // Without FREQ the bridge reports no frequency read (as every local read
    // path), not the 1 the database was given for each row.
    state->sum_freqs_read = state->indb.indb_values[2];
    state->nobs_missing = state->indb.indb_values[6];
    state->nobs_read = state->indb.indb_values[0];
    state->sum_freqs_used = state->indb.indb_values[3];
    report_nonpositive_weights(state, state->indb.indb_values[9]);
    if (!sscp_is_finite(state->sscp, n)) {
        report_crossproducts_overflow(state);
        return 2;
    }
    // With the extremes the sums are judged as those of rows read locally:
    // the notes on nearly constant variables and on digits lost to a mean
    // large beside the spread.
    return complete_crossproducts_pass(state->indb.indb_values[3], state->indb.indb_values[5], state->nobs_read,
                                       extremes);
}

}  // namespace lfx
