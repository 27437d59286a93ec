// The bulk reader: the whole input member read into buffers of fixed-layout
// records (every variable an 8-byte double, character ones missing), each
// buffer handed to the caller's per-buffer routine on the thread of one of
// P partitions.  Buffers are dealt to the partitions in turn, so a
// partition's sums do not depend on thread timing.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "data/data_service.h"
#include "data/plain_text.h"  // read_threads
#include "kernel/worker_thread.h"
#include "contract/missing.h"
#include "kernel/interrupt.h"
#include "kernel/session.h"

namespace lfxhost {

namespace {

using lfx::routine_id;

constexpr int32_t bad_handle = -1;
constexpr int32_t most_records_per_buffer = 4096;
// A buffer holds every variable of its rows: a wide member's buffers hold
// fewer rows, so that a buffer stays near this size.
constexpr size_t buffer_bytes_wanted = size_t{16} << 20;

int32_t records_per_buffer(int32_t record_length) {
    const size_t rows = buffer_bytes_wanted / static_cast<size_t>(std::max(record_length, 1));
    return static_cast<int32_t>(std::clamp<size_t>(rows, 1, most_records_per_buffer));
}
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

// Fills a buffer with up to `most` records read by the record stream's
// reader; returns how many.
int32_t fill_buffer(input_member& m, input_record& row, char* buffer, int32_t record_length, int32_t most) {
    const std::vector<column_info>& columns = m.schema.columns;
    int32_t count = 0;
    while (count < most && read_row(m, row)) {
        char* record = buffer + static_cast<size_t>(count) * static_cast<size_t>(record_length);
        for (size_t k = 0; k < columns.size(); ++k) {
            const double v = columns[k].numeric ? m.number(row, static_cast<int>(k)) : lfx::missing_dot();
            std::memcpy(record + 8 * k, &v, sizeof v);
        }
        ++count;
    }
    return count;
}

// The member's rows for the buffers: scanned into rows of numbers on the
// read threads, each piece copied into the buffers as a whole where its
// rows are plain; a row the scan leaves to the reader (a wrong field count,
// a value that is not a number or not finite) goes through the record
// stream's checks here, in file order, and a record the scan cannot read
// hands the rest of the member to the serial reader.
class row_source {
public:
    row_source(input_member& m, int32_t record_length)
        : m_(m), record_length_(record_length), rows_per_buffer_(records_per_buffer(record_length)) {
        row_.owner = &m;
        const int threads = read_threads();
        std::vector<char> numeric(m.schema.columns.size());
        for (size_t k = 0; k < numeric.size(); ++k) numeric[k] = m.schema.columns[k].numeric ? 1 : 0;
        // Each record of the buffer is the scan's row as it stands.
        if (record_length_ != static_cast<int32_t>(8 * std::max<size_t>(numeric.size(), 1))) return;
        auto ahead = std::make_unique<csv_read_ahead>(m.path, m.reader.offset(), m.reader.line(), std::move(numeric),
                                                      threads, true);
        if (ahead->usable()) ahead_ = std::move(ahead);
    }

    int32_t rows_per_buffer() const { return rows_per_buffer_; }

    // Fills a buffer with up to rows_per_buffer() rows; returns how many.
    int32_t fill(char* buffer) {
        if (ahead_ == nullptr) return fill_buffer(m_, row_, buffer, record_length_, rows_per_buffer_);
        const size_t length = static_cast<size_t>(record_length_);
        const size_t width = length / 8;
        int32_t count = 0;
        while (count < rows_per_buffer_) {
            if (chunk_ == nullptr || index_ >= chunk_->count) {
                const csv_read_ahead::step s = ahead_->next_chunk(chunk_, line_);
                if (s == csv_read_ahead::step::end) {
                    chunk_ = nullptr;
                    stop_if_member_changed(m_);
                    break;
                }
                if (s == csv_read_ahead::step::serial) {
                    const int64_t offset = ahead_->offset(), line = ahead_->line();
                    ahead_.reset();
                    chunk_ = nullptr;
                    reposition(m_, offset, line);
                    return count + fill_buffer(m_, row_, buffer + static_cast<size_t>(count) * length, record_length_,
                                               rows_per_buffer_ - count);
                }
                index_ = 0;
                exception_ = 0;
                // A piece can hold no record of its own (the last line
                // runs over its start): on to the next.
                if (chunk_->count == 0) continue;
            }
            const size_t stop = exception_ < chunk_->exceptions.size() ? chunk_->exceptions[exception_] : chunk_->count;
            if (index_ == stop) {
                if (take_exception(buffer + static_cast<size_t>(count) * length)) ++count;
                ++exception_;
                ++index_;
                continue;
            }
            const size_t k = std::min(stop - index_, static_cast<size_t>(rows_per_buffer_ - count));
            std::memcpy(buffer + static_cast<size_t>(count) * length, chunk_->values.data() + index_ * width,
                        k * length);
            count += static_cast<int32_t>(k);
            index_ += k;
            m_.observation += static_cast<int64_t>(k);
            m_.object.record_count += static_cast<int64_t>(k);
        }
        return count;
    }

private:
    // The row at index_, which the scan left to the reader, into record;
    // false when it is passed over.
    bool take_exception(char* record) {
        const size_t width = static_cast<size_t>(record_length_) / 8;
        row_.raw = chunk_->records[exception_];
        row_.raw.line += line_;
        row_.values.assign(chunk_->values.begin() + static_cast<std::ptrdiff_t>(index_ * width),
                           chunk_->values.begin() + static_cast<std::ptrdiff_t>((index_ + 1) * width));
        row_.numbers = row_.values.data();
        if (!accept_row(m_, row_)) return false;
        const std::vector<column_info>& columns = m_.schema.columns;
        for (size_t k = 0; k < columns.size(); ++k) {
            const double v = columns[k].numeric ? m_.number(row_, static_cast<int>(k)) : lfx::missing_dot();
            std::memcpy(record + 8 * k, &v, sizeof v);
        }
        return true;
    }

    input_member& m_;
    int32_t record_length_;
    int32_t rows_per_buffer_;
    input_record row_;
    std::unique_ptr<csv_read_ahead> ahead_;
    const scanned_chunk* chunk_ = nullptr;
    int64_t line_ = 0;
    size_t index_ = 0, exception_ = 0;
};

// The partitions' threads, each taking its buffers in the order they were
// dealt to it while this thread fills the next ones.  A partition whose
// thread could not be started takes its buffers on this thread.
class partition_runner {
public:
    partition_runner(int32_t partitions, lfx::bulk_run_request* q, size_t buffer_bytes)
        : q_(q), parts_(static_cast<size_t>(partitions)), buffer_bytes_(buffer_bytes) {
        // With few partitions each has two buffers, so that filling one
        // goes on while the other is summed.
        slots_ = partitions <= 2 ? 2 : 1;
        for (part& p : parts_) p.counts.assign(slots_, -1);
    }
    ~partition_runner() { join(); }
    partition_runner(const partition_runner&) = delete;
    partition_runner& operator=(const partition_runner&) = delete;

    // Partition p's next buffer, once it is free.
    char* buffer(size_t p) {
        part& t = parts_[p];
        // A partition's buffers and thread come with its first buffer: a
        // member of a few rows starts no threads it would not use.
        if (t.buffers.empty()) start(p);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return t.counts[t.fill] < 0; });
        return t.buffers[t.fill].get();
    }

    // Hands partition p the buffer of count records last given by buffer(p).
    void hand(size_t p, int32_t count) {
        part& t = parts_[p];
        if (!t.threaded) {
            lfx::record_buffer b{t.buffers[t.fill].get(), count, 0};
            q_->per_buffer(q_->partition_contexts[p], &b);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            t.counts[t.fill] = count;
            t.fill = (t.fill + 1) % slots_;
        }
        changed_.notify_all();
    }

    // Waits until every buffer handed out has been summed; what a
    // partition's thread threw goes on from here.
    void finish() {
        join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    void join() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        for (part& t : parts_)
            if (t.thread.joinable()) t.thread.join();
    }

private:
    struct part {
        std::vector<std::unique_ptr<char[]>> buffers;
        std::vector<int32_t> counts;  // records in each buffer waiting to be summed; -1 when free
        size_t fill = 0, work = 0;
        worker_thread thread;
        bool threaded = false;
    };

    void start(size_t p) {
        part& t = parts_[p];
        t.buffers.resize(slots_);
        for (std::unique_ptr<char[]>& b : t.buffers) b.reset(new char[buffer_bytes_]);
        if (no_more_threads_) return;
        try {
            t.thread = worker_thread([this, p] { work(p); });
            t.threaded = true;
        } catch (const std::system_error&) {
            no_more_threads_ = true;
        }
    }

    void work(size_t p) {
        part& t = parts_[p];
        for (;;) {
            int32_t count;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return done_ || t.counts[t.work] >= 0; });
                if (t.counts[t.work] < 0) return;
                count = t.counts[t.work];
            }
            lfx::record_buffer b{t.buffers[t.work].get(), count, 0};
            std::exception_ptr error;
            try {
                q_->per_buffer(q_->partition_contexts[p], &b);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (error && !error_) error_ = error;
                t.counts[t.work] = -1;
                t.work = (t.work + 1) % slots_;
            }
            changed_.notify_all();
        }
    }

    lfx::bulk_run_request* q_;
    std::vector<part> parts_;
    size_t slots_ = 1;
    size_t buffer_bytes_;
    bool no_more_threads_ = false;
    std::exception_ptr error_;  // the first exception of a partition's thread
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// Reads the member from its first row: buffers of records_per_buffer() rows
// in file order, buffer b dealt to partition b mod P, each partition
// summing its buffers in that order on a thread of its own.  The module's
// per-buffer routine calls no host routine.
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
    {
        row_source rows(m, state->record_length);
        partition_runner runner(
            partitions, q, static_cast<size_t>(rows.rows_per_buffer()) * static_cast<size_t>(state->record_length));
        for (size_t b = 0;; ++b) {
            // An interrupt stops the step between buffers; the partitions
            // finish the buffers they hold first.
            stop_step_if_interrupted();
            const size_t p = b % static_cast<size_t>(partitions);
            const int32_t count = rows.fill(runner.buffer(p));
            if (count > 0) runner.hand(p, count);
            if (count < rows.rows_per_buffer()) break;
        }
        runner.finish();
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
