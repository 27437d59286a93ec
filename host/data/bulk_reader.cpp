// The bulk reader: the whole input member read into buffers of fixed-layout
// records (every variable an 8-byte double, character ones missing), each
// buffer handed to the caller's per-buffer routine on the thread of one of
// P partitions.  Buffers are dealt to the partitions in turn, so a
// partition's sums do not depend on thread timing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "data/data_service.h"
#include "data/csv_scan.h"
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

// The whole member has been read: the record stream and the BY-group loop
// see its end until the member is reset.
void mark_member_read(input_member& m) {
    m.observation = 0;
    m.object.current_record = nullptr;
    m.group_open = false;
    m.has_lookahead = false;
    m.exhausted = true;
}

// A run by pieces of the file: piece k holds the records that start in
// [start + k * piece_bytes, start + (k + 1) * piece_bytes) moved on to the
// next line start, piece_bytes about 1024 times the first row's length, so
// the pieces depend on the file alone.  Each is read
// and scanned by the thread that takes it and handed whole to that
// thread's partition.  A piece with a quote (a field may then hold a line
// break, and a piece begin inside it) or a row the record stream must look
// at (a field count other than the header's, a number that is not one or
// not finite) ends the run with bulk_pieces_unavailable: the caller reads
// the member another way.  A refused piece is still handed on, with a
// count of -1.
// The pieces' size: about 1024 rows the length of the first (a function
// of the file alone), within 256 KB and 64 MB.
constexpr size_t rows_per_piece = 1024;
size_t piece_bytes_for(int fd, size_t start, size_t size) {
    constexpr size_t least = size_t{256} << 10, most = size_t{64} << 20;
    char block[4096];
    size_t at = start;
    while (at < size && at - start < most) {
        const size_t got = read_file_at(fd, block, at, std::min(sizeof block, size - at));
        if (got == 0) break;
        if (const void* nl = std::memchr(block, '\n', got); nl != nullptr) {
            const size_t line = at + static_cast<size_t>(static_cast<const char*>(nl) - block) + 1 - start;
            return std::clamp(line * rows_per_piece, least, most);
        }
        at += got;
    }
    return most;
}

class piece_run {
public:
    piece_run(input_member& m, int fd, size_t start, size_t size, size_t piece_bytes)
        : m_(m), fd_(fd), start_(start), size_(size), piece_bytes_(piece_bytes) {
        numeric_.resize(m.schema.columns.size());
        for (size_t k = 0; k < numeric_.size(); ++k) numeric_[k] = m.schema.columns[k].numeric ? 1 : 0;
        pieces_ = size_ > start_ ? (size_ - start_ + piece_bytes_ - 1) / piece_bytes_ : 0;
    }

    size_t pieces() const { return pieces_; }
    bool refused() const { return refused_.load(); }
    void refuse() { refused_.store(true); }

    // Takes pieces until none is left (or the run is refused or stopped);
    // the partition's routine gets each.
    void work(lfx::bulk_run_request* q, size_t partition) {
        std::vector<char, uninitialised_allocator<char>> text;
        scanned_chunk c;
        for (;;) {
            // An interrupt stops the reading between pieces: this thread
            // ends the step, the others stop taking pieces.
            if (partition == 0) stop_step_if_interrupted();
            if (refused_.load() || stopping_.load() || interrupt_pending()) return;
            const size_t k = next_.fetch_add(1);
            if (k >= pieces_) return;
            const size_t begin = line_start(k), end = line_start(k + 1);
            if (end <= begin) {
                // No record starts in this stretch (one long line): an
                // empty piece keeps the numbering.
                lfx::record_buffer b{nullptr, 0, static_cast<int32_t>(k)};
                q->per_buffer(q->partition_contexts[partition], &b);
                continue;
            }
            const size_t count = end - begin;
            if (text.size() < count + 8) {
                decltype(text)().swap(text);
                text.resize(count + 8 + count / 8);
            }
            bool readable = read_file_at(fd_, text.data(), begin, count) == count &&
                            std::memchr(text.data(), '"', count) == nullptr;
            if (readable) {
                scan_rows(text.data(), count, 0, count, numeric_, c, begin, true);
                readable = !c.failed && !c.truncated && c.exceptions.empty();
            }
            if (!readable) {
                // The piece is handed on as refused (a count of -1), so
                // that a caller taking the pieces in order is not left
                // waiting for it.
                refuse();
                lfx::record_buffer b{nullptr, -1, static_cast<int32_t>(k)};
                q->per_buffer(q->partition_contexts[partition], &b);
                return;
            }
            lfx::record_buffer b{reinterpret_cast<const char*>(c.values.data()), static_cast<int32_t>(c.count),
                                 static_cast<int32_t>(k)};
            q->per_buffer(q->partition_contexts[partition], &b);
            rows_.fetch_add(c.count);
            rows_read_in_pass(m_);
        }
    }

    void stop() { stopping_.store(true); }
    int64_t rows() const { return static_cast<int64_t>(rows_.load()); }

private:
    // Where piece k begins: after the first line break at or after the
    // byte before its stretch.
    size_t line_start(size_t k) const {
        if (k == 0) return start_;
        const size_t from = start_ + k * piece_bytes_ - 1;
        if (from >= size_) return size_;
        char block[4096];
        size_t at = from;
        while (at < size_) {
            const size_t got = read_file_at(fd_, block, at, std::min(sizeof block, size_ - at));
            if (got == 0) return size_;
            if (const void* nl = std::memchr(block, '\n', got); nl != nullptr)
                return at + static_cast<size_t>(static_cast<const char*>(nl) - block) + 1;
            at += got;
        }
        return size_;
    }

    input_member& m_;
    int fd_;
    size_t start_, size_, piece_bytes_, pieces_ = 0;
    std::vector<char> numeric_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> rows_{0};
    std::atomic<bool> refused_{false}, stopping_{false};
};

int32_t run_in_pieces(bulk_state* state, lfx::bulk_run_request* q, int32_t partitions) {
    input_member& m = *state->member;
    const size_t columns = m.schema.columns.size();
    if (m.dbms != nullptr || m.path.empty() || !m.by.empty() || state->record_length != static_cast<int32_t>(8 * std::max<size_t>(columns, 1)) ||
        columns == 0)
        return lfx::bulk_pieces_unavailable;
    m.object.current_record = nullptr;
    m.group_open = false;
    seek_data_start(m);
    const int fd = ::open(m.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lfx::bulk_pieces_unavailable;
    struct descriptor {
        int fd;
        ~descriptor() { ::close(fd); }
    } const file{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return lfx::bulk_pieces_unavailable;
    const size_t start = static_cast<size_t>(m.reader.offset()), size = static_cast<size_t>(st.st_size);
    piece_run run(m, fd, start, size, piece_bytes_for(fd, start, size));
    std::exception_ptr error;
    std::mutex error_mutex;
    auto guarded = [&](size_t p) {
        try {
            run.work(q, p);
        } catch (...) {
            run.stop();
            std::lock_guard<std::mutex> lock(error_mutex);
            if (!error) error = std::current_exception();
        }
    };
    const size_t wanted = std::min<size_t>(static_cast<size_t>(partitions), std::max<size_t>(run.pieces(), 1));
    std::vector<worker_thread> threads;
    threads.reserve(wanted);
    // The threads started are stopped and joined on every way out.
    struct joiner {
        piece_run& run;
        std::vector<worker_thread>& threads;
        ~joiner() {
            run.stop();
            for (worker_thread& t : threads)
                if (t.joinable()) t.join();
        }
    } join{run, threads};
    for (size_t p = 1; p < wanted; ++p) {
        try {
            threads.emplace_back(guarded, p);
        } catch (const std::system_error&) {
            break;
        }
    }
    // This thread takes pieces too, and hears an interrupt between them;
    // the other threads finish the piece they hold.
    guarded(0);
    run.stop();
    for (worker_thread& t : threads)
        if (t.joinable()) t.join();
    if (error) std::rethrow_exception(error);
    if (run.refused()) return lfx::bulk_pieces_unavailable;
    stop_if_member_changed(m);
    mark_member_read(m);
    return 0;
}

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
    if ((static_cast<lfx::bulk_reader_record*>(reader)->flags & lfx::bulk_read_file_pieces) != 0)
        return run_in_pieces(state, q, partitions);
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
            // A full buffer: the end of the member is still to be found.
            rows_read_in_pass(m);
        }
        runner.finish();
    }
    mark_member_read(m);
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
