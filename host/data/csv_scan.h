// The parallel CSV scanner: a member's rows split into records and their
// numbers read on several threads, ahead of the one reader that takes them
// in file order.  Records come out as the serial csv_reader gives them
// (fields unquoted, lines and offsets of the file, quoted fields and CRLF
// line ends read on the same path); a record the scan cannot read is left
// to the serial reader, which reports it by line and column.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/csv.h"
#include "data/plain_text.h"  // read_threads
#include "kernel/worker_thread.h"

namespace lfxhost {

// Stored for a numeric field that the scan could not read as a number (or
// a field of a character variable): the reader parses the field's text
// itself, and reports it when it is not a number.
inline constexpr uint64_t unread_number_bits = 0x7FF4C5A0D5EA0001ULL;
inline double unread_number() {
    double v;
    std::memcpy(&v, &unread_number_bits, sizeof v);
    return v;
}
inline bool is_unread_number(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b == unread_number_bits;
}

// Bits of the bytes ',', '"', '\r' and '\n' among the 64 at p.
inline uint64_t specials64(const char* p) {
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        mask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * k);
    }
    return mask;
}

inline bool is_special(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Writes the offsets of the bytes ',', '"', '\r' and '\n' of text[begin,
// end) (begin a multiple of 64 from the text's start, end a multiple of 64
// from begin or else size) to out in order and returns how many there
// are; out has room for end - begin + 8.  Vector code where the processor
// has it, chosen once.
size_t list_specials(const char* text, size_t size, size_t begin, size_t end, size_t* out);
// The same with the code for one processor level: 0 SSE2, 1 AVX2, 2
// AVX-512, 3 AVX-512 with byte compress; false when this processor lacks
// it.
bool list_specials_at(int level, const char* text, size_t size, size_t begin, size_t end, size_t* out, size_t& count);

// Reads the numbers of a plain row's fields: field k is text[b, ends[k])
// with b = start for the first and ends[k - 1] + 1 for the others.  For
// each k with numeric[k], values[k] gets the field's number (a missing
// value as parse_number reads it), or unread_number() when the field is
// not a number or not a finite one; the other values are left as they
// are.  Nothing past text[size) is read.  Where the processor has the
// vector instructions (chosen once), four or eight fields are read
// together.  False when some value is unread_number().
bool read_row_numbers(const char* text, size_t size, size_t start, const size_t* ends, size_t fields,
                      const char* numeric, double* values);
// The same with the code for one processor level (`all` what it
// returned): 0 one field at a time, 2 AVX-512 (four fields at a time), 3
// AVX-512 with byte permutes (eight at a time); false when this processor
// lacks it.
bool read_row_numbers_at(int level, const char* text, size_t size, size_t start, const size_t* ends, size_t fields,
                         const char* numeric, double* values, bool& all);

// Finds the separators, quotes and line ends of a text: the bit masks of
// a window of 64-byte blocks made at once and their set bits written out
// as a list of offsets without a branch per byte, so that each call takes
// the next offset from the list.
class special_finder {
public:
    special_finder(const char* text, size_t size) : text_(text), size_(size) {}

    // The first special byte at or after `at`, or size.
    size_t next(size_t at) {
        if (!at_next(at) && !locate(at)) return size_;
        return found_[index_++];
    }

    // The ends of the `fields` fields of the record at `at` when it is a
    // plain one (fields - 1 commas, then a line feed; no quote, no
    // carriage return), which are then passed over; null for any other
    // record, nothing passed over.
    const size_t* plain_record(size_t at, size_t fields) {
        if (fields == 0 || (!at_next(at) && !locate(at))) return nullptr;
        if (index_ + fields > count_) {
            // The record runs on past the window: the window moved to it.
            if (window_end_ >= size_) return nullptr;
            fill(at & ~size_t{63});
            if (!locate(at) || index_ + fields > count_) return nullptr;
        }
        const size_t* ends = found_ + index_;
        bool plain = text_[ends[fields - 1]] == '\n';
        for (size_t k = 0; k + 1 < fields; ++k) plain &= text_[ends[k]] == ',';
        if (!plain) return nullptr;
        index_ += fields;
        return ends;
    }

private:
    static constexpr size_t window_bytes = 4096;

    // Whether the list's next offset is the first at or after `at` (the
    // common call asks for the one after the offset handed out last).
    bool at_next(size_t at) const {
        return index_ < count_ && found_[index_] >= at && (index_ == 0 || found_[index_ - 1] < at);
    }

    // Moves the list to the first special byte at or after `at`; false
    // when there is none before size.
    bool locate(size_t at) {
        for (;;) {
            if (at >= size_) return false;
            if (at < window_begin_ || at >= window_end_) fill(at & ~size_t{63});
            // The list is sorted: the first offset at or after `at`.
            size_t lo = 0, hi = count_;
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if (found_[mid] < at) lo = mid + 1;
                else hi = mid;
            }
            if (lo < count_) {
                index_ = lo;
                return true;
            }
            at = window_end_;
        }
    }

    // The offsets of the special bytes of text[begin, begin + window_bytes).
    void fill(size_t begin) {
        window_begin_ = begin;
        window_end_ = std::min(size_, begin + window_bytes);
        index_ = 0;
        count_ = list_specials(text_, size_, begin, window_end_, found_);
    }

    const char* text_;
    size_t size_;
    size_t window_begin_ = 0, window_end_ = 0;
    size_t count_ = 0, index_ = 0;
    size_t found_[window_bytes + 8];
};

// Where the record after a line end at text[s] (s < size) starts: past a
// CRLF pair, else past the one byte.
inline size_t after_line_end(const char* text, size_t size, size_t s) {
    return text[s] == '\r' && s + 1 < size && text[s + 1] == '\n' ? s + 2 : s + 1;
}

// How the plain reading of a record ended: at its line end (or the end of
// a complete text), at a quote (the record is read by quoted_record), at
// the end of a text that is not the file's end (the record may go on past
// it), or stopped by the caller.
enum class record_scan { line_end, quote, truncated, stopped };

// Where a record read by split_fields ends.
struct record_extent {
    size_t fields = 0;       // fields handed out
    size_t content_end = 0;  // its line end (or the text's end)
    size_t next = 0;         // where the next record starts
    int64_t lines = 0;       // 1 when a line break ended it
};

// Reads the record at text[p] field by field up to its line end, handing
// field k, text[begin, end), to on_field(k, begin, end), which returns false
// to stop the reading.  `complete`: the file ends at text[size].
template <class on_field_t>
record_scan split_fields(special_finder& finder, const char* text, size_t size, size_t p, bool complete,
                         record_extent& e, on_field_t&& on_field) {
    e.fields = 0;
    e.content_end = e.next = size;
    e.lines = 0;
    for (size_t at = p;;) {
        const size_t s = finder.next(at);
        char c = '\n';
        if (s == size) {
            if (!complete) return record_scan::truncated;
        } else {
            c = text[s];
        }
        if (c == '"') return record_scan::quote;
        if (c == '\r' && s + 1 == size && !complete) return record_scan::truncated;  // a CRLF may go on
        if (!on_field(e.fields, at, s)) return record_scan::stopped;
        ++e.fields;
        if (c == ',') {
            at = s + 1;
            continue;
        }
        e.content_end = s;
        if (s < size) {
            e.next = after_line_end(text, size, s);
            e.lines = 1;
        }
        return record_scan::line_end;
    }
}

// Reads the record at text[start] that holds a quote as the serial reader
// reads it: r its fields unquoted, next where the following record starts,
// lines the line breaks it spans (its own line end included).  False when
// it cannot be read (a quote not closed before size, text after a closing
// quote).
bool quoted_record(const char* text, size_t size, size_t start, csv_record& r, size_t& next, int64_t& lines);

// Allocates as std::allocator does, but leaves elements made without a
// value uninitialised: a chunk's buffers are written over before they are
// read, and setting them first would cost a pass over every byte.
template <class T>
struct uninitialised_allocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = uninitialised_allocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Where a record of a piece split by scan_records lies.
struct record_place {
    int64_t offset = 0;    // of its first byte in the file
    int64_t line = 0;      // lines before it, from the piece's begin
    size_t bounds = 0;     // its fields' ends are bounds[bounds, + fields) (each field starts after a comma)
    uint32_t length = 0;   // its bytes up to its line end
    uint32_t fields = 0;
    int32_t quoted = -1;   // the index of its unquoted copy in quoted, or -1
};

// A piece of the file split into records.
struct scanned_chunk {
    size_t begin = 0;      // offset of its first record
    size_t end = 0;        // offset after its last record
    size_t count = 0;      // records (or rows) of the chunk
    int64_t lines = 0;     // line breaks from begin to end
    bool failed = false;   // the record at failed_at could not be read
    size_t failed_at = 0;
    int64_t failed_line = 0;            // lines before it, from begin
    // Records (scan_records), kept flat: places[0, count), their fields'
    // ends (from each record's first byte), their text in the text that
    // was scanned, `source` (whose first byte is at file offset
    // source_base), which must outlive the chunk's use; a record with a
    // quote is kept unquoted in quoted.
    std::vector<record_place> places;
    std::vector<uint32_t, uninitialised_allocator<uint32_t>> bounds;
    std::vector<csv_record> quoted;
    const char* source = nullptr;
    size_t source_base = 0;
    // Record k into r (its line counted from begin): one without quotes
    // as a view of the text that was scanned (r.view), a quoted one
    // copied into the buffers of r.
    void copy_record(size_t k, csv_record& r) const {
        const record_place& place = places[k];
        if (place.quoted >= 0) {
            copy_quoted_record(place, r);
        } else {
            // The record stays in the chunk's buffers: its text, with eight
            // bytes past it for the number reading's look-ahead, and its
            // fields' ends.
            r.view = source + (static_cast<size_t>(place.offset) - source_base);
            r.view_length = place.length;
            r.view_ends = bounds.data() + place.bounds;
            r.view_fields = place.fields;
            r.columns.clear();
        }
        r.offset = place.offset;
        r.line = place.line;
    }
    void copy_quoted_record(const record_place& place, csv_record& r) const;
    // Rows (scan_rows): the records of exceptional rows (below); line:
    // lines before the record, from begin.
    std::vector<csv_record> records;
    std::vector<double, uninitialised_allocator<double>> values;  // count x columns: numbers of the numeric columns
    size_t columns = 0;
    bool truncated = false;             // a record ran past the text, which is not the file's end
    std::vector<char, uninitialised_allocator<char>> text;  // the piece's bytes as read from the file
    // Rows only (scan_rows): records[e] is kept for row exceptions[e] alone,
    // a row the reader must look at itself.
    std::vector<size_t> exceptions;
};

// Splits the records of text[begin, size) that start before limit (the
// last may run past it) into out; text[0] is the byte at file offset
// `base`, and the file ends at text[size] when `complete`, else a record
// that reaches it sets out.truncated.  The numbers of the columns flagged
// in `numeric` of every record with `numeric.size()` fields go to
// out.values.  Stops at a record it cannot read (an unclosed quote, text
// after a closing quote), which is left to the serial reader.  The records
// without quotes are read from `text` itself when they are handed out: it
// must stay as it is while out is read.
void scan_records(const char* text, size_t size, size_t begin, size_t limit, const std::vector<char>& numeric,
                  scanned_chunk& out, size_t base = 0, bool complete = true);

// The same for a reader that wants rows of numbers and no records: empty
// lines are passed over (with more than one column), the fields of
// character columns read as missing, and out.count rows of `columns`
// numbers go to out.values.  The record of a row that the reader must see
// (a field count other than the header's, a number that cannot be read or
// is not finite) is kept in out.records, its row in out.exceptions; the
// other rows keep no record.
void scan_rows(const char* text, size_t size, size_t begin, size_t limit, const std::vector<char>& numeric,
               scanned_chunk& out, size_t base = 0, bool complete = true);

// Reads count bytes of the file at offset into `into` (a read cut short
// by a signal goes on); fewer only at the end of the file or on an error.
size_t read_file_at(int fd, char* into, size_t offset, size_t count);

// Reads a member's records from `offset` (a record start at `line`) in
// file order, scanned ahead on threads - 1 worker threads and by the reader
// itself while the chunk it needs is still being scanned, when that keeps
// no worker waiting (with one thread, scanned by the reader a piece at a
// time).
class csv_read_ahead {
public:
    // With `rows_only` the pieces are scanned by scan_rows and read by
    // next_chunk, else by scan_records and read by next.
    csv_read_ahead(const std::string& path, int64_t offset, int64_t line, std::vector<char> numeric, int threads,
                   bool rows_only = false);
    ~csv_read_ahead();
    csv_read_ahead(const csv_read_ahead&) = delete;
    csv_read_ahead& operator=(const csv_read_ahead&) = delete;

    // False when the file could not be opened (read serially instead).
    bool usable() const { return fd_ >= 0; }

    enum class step { record, end, serial };
    // The next record and the numbers of its columns (one per column, as
    // many as `numeric` has; unread_number() where the reader must read
    // the field itself): the numbers, and a record without quotes
    // (record.view), are left in the read-ahead's buffer, where they stay
    // at least until the next call (or until the read-ahead moves
    // elsewhere or ends; a copy of the record keeps its own text), a
    // quoted record is copied into the buffers of `record`; `end` after the last one, `serial`
    // at a record the serial reader must read (offset() and line() say
    // where it begins).
    step next(csv_record& record, const double*& values) {
        if (reading_ != nullptr && index_ < reading_->count) {
            hand_out(*reading_, record, values);
            return step::record;
        }
        return next_in_next_chunk(record, values);
    }
    // The same with the numbers copied into `values`.
    step next(csv_record& record, std::vector<double>& values) {
        const double* v = nullptr;
        const step s = next(record, v);
        if (s == step::record) values.assign(v, v + numeric_.size());
        return s;
    }
    // Moves the reader to the record at `offset` (on `line`): the one
    // handed out last, one not handed out yet of the current chunk, or one
    // a little further on, the chunks before it passed over.  False when the record is not
    // one of those (or lies on another line); the read-ahead may then have
    // moved on and is of no further use.  Not for next_chunk's reading.
    bool resume(int64_t offset, int64_t line);
    // A whole piece scanned by scan_rows: `chunk` stays valid until the
    // next call, `line` is the line its first record starts on (its
    // records' lines count from it).  `serial` as for next, once the rows
    // before the record the scan could not read have been handed out.
    step next_chunk(const scanned_chunk*& chunk, int64_t& line);
    int64_t offset() const { return static_cast<int64_t>(position_); }
    int64_t line() const { return line_; }

    // The chunk size: a worker's share of work between two hand-overs.
    static constexpr size_t chunk_bytes = size_t{64} << 10;

private:
    // Record index_ of c to the caller.
    void hand_out(const scanned_chunk& c, csv_record& record, const double*& values) {
        c.copy_record(index_, record);
        record.line += line_;
        values = c.values.data() + index_ * c.columns;
        ++index_;
    }
    step next_in_next_chunk(csv_record& record, const double*& values);
    void work();
    // Where piece k begins: after the first line break at or after
    // start + k * chunk_bytes - 1, so every piece but a quoted field's
    // continuation starts a record.
    size_t chunk_start(size_t k) const;
    // The last search of chunk_start: from `boundary_from_` the first line
    // break ends at `boundary_at_`, and so does the search from any place
    // between them.  The pieces that start inside one long line (a quoted
    // field of megabytes) all end at its end, which is looked for once.
    mutable std::mutex boundary_mutex_;
    mutable size_t boundary_from_ = 0, boundary_at_ = 0;
    // Reads the file from begin and scans the records starting before
    // limit into c.
    void scan_piece(scanned_chunk& c, size_t begin, size_t limit) const;
    // The chunk the reader is at, scanned; null at the end.
    scanned_chunk* current_chunk();
    // Done with the current chunk: the reader moves past it.
    void release_current();

    int fd_ = -1;
    size_t file_size_ = 0;
    std::vector<char> numeric_;
    bool rows_only_ = false;
    size_t start_ = 0, chunks_ = 0, ring_ = 0;
    // A slot's chunk on cache lines of its own: the scan of one writes its
    // counts record by record while another slot's is read.
    struct alignas(64) slot {
        scanned_chunk chunk;
    };
    scanned_chunk& slot_chunk(size_t k) { return slots_[k % ring_].chunk; }
    // Takes and scans chunk k (a worker, or the reader while it waits).
    // Called with the lock held, which it releases while scanning.
    void scan_taken(std::unique_lock<std::mutex>& lock);
    bool can_take() const { return next_chunk_ < chunks_ && next_chunk_ < consumed_ + ring_; }
    // Waits (the lock held) until done(): first a short spin with the lock
    // released, watching changes_, then asleep on cv, counted in sleepers.
    // A thread that changes the state bumps changes_ and wakes a sleeper
    // only when there is one: waking a sleeping thread costs a system call
    // on each side, often more than the wait itself.
    template <class done_t>
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int& sleepers, done_t&& done);
    void changed() { changes_.fetch_add(1, std::memory_order_release); }
    std::vector<slot> slots_;
    std::vector<int64_t> ready_;  // per slot: the chunk it holds, -1 when none
    std::vector<worker_thread> workers_;
    // What the threads share, the reader's place and the spinners' watch
    // each on cache lines of their own: the reader steps its place record
    // by record, and a line it shared with the lock or the watch would go
    // back and forth between the cores.
    alignas(64) std::mutex mutex_;
    std::condition_variable more_work_, chunk_ready_;
    int sleeping_workers_ = 0, reader_sleeping_ = 0;
    size_t next_chunk_ = 0;  // the next chunk a worker takes
    size_t consumed_ = 0;    // chunks the reader has finished with
    bool stopping_ = false;
    std::exception_ptr failure_;  // what a scan threw: the reader throws it on
    alignas(64) std::atomic<uint64_t> changes_{0};

    // The reader's place.
    alignas(64) size_t current_ = 0;  // chunk being read
    bool in_chunk_ = false;
    scanned_chunk* reading_ = nullptr;  // the current chunk while next reads it
    size_t index_ = 0;    // next record of the chunk
    size_t position_ = 0;
    int64_t line_ = 1;
    bool serial_ = false;  // the reader stopped at a record the scan could not read
    bool handed_ = false;  // next_chunk handed out the current chunk
};

}  // namespace lfxhost
