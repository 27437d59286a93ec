// The bulk reader: the whole input member read into buffers of fixed-layout
// records (every variable an 8-byte double, character ones missing), each
// buffer handed to the caller's per-buffer routine on the thread of one of
// P partitions.  Buffers are dealt to the partitions in turn, so a
// partition's sums do not depend on thread timing.
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "data/data_service.h"
#include "contract/missing.h"
#include "kernel/session.h"

namespace lfxhost {

namespace {

using lfx::routine_id;

constexpr int32_t bad_handle = -1;
constexpr int32_t records_per_buffer = 4096;
constexpr int32_t most_partitions = 64;

struct bulk_state {
    input_member* member = nullptr;
    std::vector<int32_t> offsets;
    int32_t record_length = 0;
};

bulk_state* state_of(void* reader) {
    auto* r = static_cast<lfx::bulk_reader_record*>(reader);
    return r != nullptr ? static_cast<bulk_state*>(r->host_state) : nullptr;
}

int32_t host_bulk_reader_open(void* member, void* reader, int64_t, int64_t) {
    auto* m = static_cast<input_member*>(member);
    auto* r = static_cast<lfx::bulk_reader_record*>(reader);
    auto* service = dynamic_cast<data_service*>(session::active().data());
    if (m == nullptr || m->tag != input_member_tag || r == nullptr || service == nullptr) return bad_handle;
    auto state = std::make_shared<bulk_state>();
    state->member = m;
    const size_t n = m->schema.columns.size();
    state->record_length = static_cast<int32_t>(8 * (n > 0 ? n : 1));
    state->offsets.resize(n);
    for (size_t k = 0; k < n; ++k) state->offsets[k] = static_cast<int32_t>(8 * k);
    r->record_length = state->record_length;
    r->offsets = state->offsets.data();
    r->host_state = state.get();
    service->keep(state);
    return 0;
}

// Fills one buffer with up to records_per_buffer records; returns how many.
int32_t fill_buffer(input_member& m, input_record& row, std::vector<char>& buffer, int32_t record_length) {
    const std::vector<column_info>& columns = m.schema.columns;
    int32_t count = 0;
    while (count < records_per_buffer && read_row(m, row)) {
        char* record = buffer.data() + static_cast<size_t>(count) * static_cast<size_t>(record_length);
        for (size_t k = 0; k < columns.size(); ++k) {
            const double v = columns[k].numeric ? m.number(row, static_cast<int>(k)) : lfx::missing_dot();
            std::memcpy(record + 8 * k, &v, sizeof v);
        }
        ++count;
    }
    return count;
}

// Reads the member from its first row: a round fills one buffer per
// partition on this thread, then the partitions' threads take their
// buffers at once.  The module's per-buffer routine calls no host routine.
int32_t host_bulk_reader_run(void* reader, void* request) {
    bulk_state* state = state_of(reader);
    auto* q = static_cast<lfx::bulk_run_request*>(request);
    if (state == nullptr || q == nullptr || q->per_buffer == nullptr || q->partition_contexts == nullptr)
        return bad_handle;
    int32_t partitions = static_cast<lfx::bulk_reader_record*>(reader)->threads;
    if (partitions < 1) partitions = 1;
    if (partitions > most_partitions) partitions = most_partitions;
    input_member& m = *state->member;
    m.object.current_record = nullptr;
    m.group_open = false;  // the record stream starts again afterwards
    seek_data_start(m);
    std::vector<std::vector<char>> buffers(static_cast<size_t>(partitions));
    for (auto& b : buffers)
        b.resize(static_cast<size_t>(records_per_buffer) * static_cast<size_t>(state->record_length));
    std::vector<lfx::record_buffer> handed(static_cast<size_t>(partitions));
    input_record row;
    row.owner = &m;
    bool more = true;
    while (more) {
        int32_t filled = 0;
        for (int32_t p = 0; p < partitions && more; ++p) {
            const int32_t count = fill_buffer(m, row, buffers[static_cast<size_t>(p)], state->record_length);
            if (count < records_per_buffer) more = false;
            handed[static_cast<size_t>(p)] = lfx::record_buffer{buffers[static_cast<size_t>(p)].data(), count, 0};
            if (count > 0) filled = p + 1;
        }
        if (filled == 1 || partitions == 1) {
            for (int32_t p = 0; p < filled; ++p)
                q->per_buffer(q->partition_contexts[p], &handed[static_cast<size_t>(p)]);
            continue;
        }
        std::vector<std::thread> threads;
        threads.reserve(static_cast<size_t>(filled));
        int32_t started = 0;
        try {
            for (; started < filled; ++started)
                threads.emplace_back([q, started, &handed] {
                    q->per_buffer(q->partition_contexts[started], &handed[static_cast<size_t>(started)]);
                });
        } catch (const std::system_error&) {
            // No more threads: this one takes the rest.
        }
        for (int32_t p = started; p < filled; ++p)
            q->per_buffer(q->partition_contexts[p], &handed[static_cast<size_t>(p)]);
        for (std::thread& t : threads) t.join();
    }
    m.observation = 0;
    // The whole member has been read: the record stream and the BY-group
    // loop see its end until the member is reset.
    m.object.current_record = nullptr;
    m.group_open = false;
    m.has_lookahead = false;
    m.exhausted = true;
    return 0;
}

int32_t host_bulk_reader_close(void* reader) {
    auto* r = static_cast<lfx::bulk_reader_record*>(reader);
    if (r == nullptr) return 0;
    r->host_state = nullptr;
    return 0;
}

}  // namespace

void bind_bulk_reader(routine_tables& tables) {
    tables.bind<routine_id::bulk_reader_open>(&host_bulk_reader_open);
    tables.bind<routine_id::bulk_reader_run>(&host_bulk_reader_run);
    tables.bind<routine_id::bulk_reader_close>(&host_bulk_reader_close);
}

}  // namespace lfxhost
