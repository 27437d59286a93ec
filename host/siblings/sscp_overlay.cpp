// Stand-in of the crossproducts overlay "QORZLFX ".  Its entry fills the
// request's preparation and read routines; the read routine reads the
// current BY group of the input member, applies the record rules of the
// procedure's own data pass (weight, then frequency, then the analysis
// values; every non-finite value counts as missing) and sums each used
// row, intercept first, about a centre its first used rows choose into the
// procedure's packed crossproducts matrix, with that centre, the group's
// counts, minima and maxima.
#include "siblings/sscp_overlay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "data/data_service.h"
#include "data/csv_scan.h"
#include "data/plain_text.h"
#include "contract/missing.h"
#include "kernel/procedure_support.h"
#include "kernel/interrupt.h"
#include "kernel/session.h"
#include "kernel/worker_thread.h"

namespace lfxhost {

namespace {

// The fields of the request the procedure fills.
constexpr size_t freq_number_at = 44, weight_number_at = 52, order_at = 64, variables_at = 72;
constexpr size_t maxima_at = 96, minima_at = 104, sscp_at = 112, centre_at = 120, member_at = 136;
constexpr size_t prepare_at = 152, read_at = 160;
// The results the overlay leaves for the procedure.
constexpr size_t used_at = 248, freq_used_at = 256, weights_used_at = 264, freq_read_at = 272;
constexpr size_t missing_at = 280, read_count_at = 284, nonpositive_at = 288, centred_at = 292;

template <class T>
T get(const unsigned char* request, size_t offset) {
    T v;
    std::memcpy(&v, request + offset, sizeof v);
    return v;
}

template <class T>
void put(unsigned char* request, size_t offset, T v) {
    std::memcpy(request + offset, &v, sizeof v);
}

// Adds another pass's sums: its matrix moved exactly to this one's centre
// (T(i,j) + e_i T(j,0) + e_j T(i,0) + T(0,0) e_i e_j, e the difference of
// the centres) and added, the extremes over the passes that used a record.
void merge(accumulator& into, const accumulator& from) {
    if (into.used == 0) {
        into.sscp = from.sscp;
        into.centre = from.centre;
    } else if (from.used > 0) {
        const size_t n = into.centre.size();
        const double w = from.sscp[0];
        std::vector<double> e(n, 0.0);
        for (size_t k = 1; k < n; ++k) e[k] = from.centre[k] - into.centre[k];
        into.sscp[0] += w;
        for (size_t i = 1, at = 1; i < n; ++i) {
            const double ti = from.sscp[at];
            for (size_t j = 0; j <= i; ++j, ++at) {
                const double tj = from.sscp[j * (j + 1) / 2];
                into.sscp[at] += from.sscp[at] + e[i] * tj + e[j] * ti + w * e[i] * e[j];
            }
        }
    }
    if (from.used > 0) {
        for (size_t k = 1; k < into.lo.size(); ++k) {
            if (into.used == 0 || from.hi[k] > into.hi[k]) into.hi[k] = from.hi[k];
            if (into.used == 0 || from.lo[k] < into.lo[k]) into.lo[k] = from.lo[k];
        }
    }
    into.read += from.read;
    into.used += from.used;
    into.missing += from.missing;
    into.frequencies_read += from.frequencies_read;
    into.frequencies_used += from.frequencies_used;
    into.weights_used += from.weights_used;
}

// A BY group's rows within a piece of the text.
struct group_part {
    std::vector<by_value> key;
    std::unique_ptr<accumulator> sums;
    size_t offset = 0;  // of its first record in the text
    int64_t line = 0;   // line breaks before that record, from the piece's start
};

// Compares two keys in the member's sort order (-1, 0, 1).
int compare_keys(const by_plan& by, const std::vector<by_value>& a, const std::vector<by_value>& b) {
    for (size_t k = 0; k < by.column.size(); ++k) {
        int c;
        if (by.numeric[k]) {
            c = compare_by_numbers(a[k].number, b[k].number);
        } else {
            const int r = a[k].text.compare(b[k].text);
            c = r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        if (c != 0) return by.descending[k] ? -c : c;
    }
    return 0;
}

// Where a piece's rows go: one set of sums, or (with BY variables) the sums
// of each BY group met, in order.
struct piece_sums {
    const by_plan* by = nullptr;
    std::atomic<size_t>* groups_made = nullptr;  // over all pieces, against by->most_groups
    std::unique_ptr<accumulator> all;            // without BY variables
    std::vector<group_part> groups;
    std::vector<by_value> row_key;
    std::vector<std::string_view> key_fields;  // the current row's key fields
    std::vector<std::string> last_fields;      // the key fields of the row summed last, as they were read
    accumulator* last = nullptr;               // its sums
    size_t base = 0;  // offset in the text of the bytes the rows are read from

    // target() for a row read whole: a row whose key fields are the same
    // bytes as the last row's has its key, and goes to the same sums
    // without its key being read.
    accumulator* row_target(int n, const char* text, size_t size, bool padded, size_t offset, int64_t line) {
        if (last != nullptr && same_key_fields()) return last;
        accumulator* a = target(n, text, size, padded, offset, line);
        if (a != nullptr) {
            for (size_t k = 0; k < key_fields.size(); ++k) last_fields[k].assign(key_fields[k]);
            last = a;
        }
        return a;
    }

    bool same_key_fields() const {
        for (size_t k = 0; k < key_fields.size(); ++k) {
            const std::string_view f = key_fields[k];
            const std::string& l = last_fields[k];
            if (f.size() != l.size()) return false;
            for (size_t i = 0; i < f.size(); ++i)
                if (f[i] != l[i]) return false;
        }
        return true;
    }

    // The sums of the row at `offset` whose key fields are key_fields
    // (`padded`: eight readable bytes follow each); null when the key
    // cannot be read, sorts before the group's, or there are too many
    // groups.
    accumulator* target(int n, const char* text, size_t size, bool padded, size_t offset, int64_t line) {
        if (by == nullptr) return all.get();
        for (size_t k = 0; k < by->column.size(); ++k) {
            const std::string_view f = key_fields[k];
            if (by->numeric[k]) {
                const number_kind kind = padded ? parse_field_number(f, row_key[k].number)
                                                : read_field_number(text, size, f.data(), f.data() + f.size(),
                                                                    row_key[k].number);
                if (kind == number_kind::invalid || kind == number_kind::nonfinite) return nullptr;
            } else {
                row_key[k].text.assign(stored_text(*by->member, by->column[k], f));
            }
        }
        if (!groups.empty()) {
            const int c = compare_keys(*by, groups.back().key, row_key);
            if (c == 0) return groups.back().sums.get();
            if (c > 0 && !by->notsorted) return nullptr;
            groups.back().sums->finish();
            groups.back().sums->release_rows();
        }
        if (groups_made->fetch_add(1) + 1 > by->most_groups) return nullptr;
        group_part g;
        g.key = row_key;
        g.sums = std::make_unique<accumulator>(n);
        g.offset = base + offset;
        g.line = line;
        groups.push_back(std::move(g));
        return groups.back().sums.get();
    }
};

// Sums the rows of the records of text that start in [begin, limit), the
// last of which may run on past limit, and sets `end` to where the record
// after them starts; `lines` counts the line breaks read (when it returns
// true).  Fields are found by one vector scan for separators, quotes and
// line ends; a record holding a quote is read as the serial reader reads
// it, and CRLF and CR end lines as LF does.  False on a row the plain reading cannot take (wrong field
// count, a value that is not a number or not a finite one, a quote not
// closed) or a BY group out of order, which the caller leaves to the
// record stream and its messages.  Nothing past text[size) is readable.
//
// `weighted` and `counted` are plan.weighted and plan.counted.  The calls
// of the row loop are all made inline (flatten): the finder's and the
// sums' state then stays in registers from row to row.
template <bool weighted, bool counted>
[[gnu::flatten]]
bool sum_records_as(const char* text, size_t size, size_t begin, size_t limit, const column_plan& plan, piece_sums& out,
                    size_t& end, int64_t& lines) {
    const size_t columns = plan.columns, n = static_cast<size_t>(plan.n);
    // A plain row's numbers, field k at row[k], and the row to sum, x.
    // When every analysis field lies at the same distance d from its place
    // in x, and the weight and frequency fields outside x, the two share
    // one buffer (row[k] is x[k + d]): the numbers are read into place.
    bool in_place = true;
    ptrdiff_t d = 0;
    bool first = true;
    for (size_t k = 0; k < columns; ++k) {
        const int role = plan.role[k];
        if (role < 2) continue;
        const ptrdiff_t at = static_cast<ptrdiff_t>(role - 1) - static_cast<ptrdiff_t>(k);
        if (first) d = at;
        in_place &= at == d;
        first = false;
    }
    for (size_t k = 0; k < columns; ++k) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(k) + d;
        if ((plan.role[k] == 0 || plan.role[k] == 1) && at >= 0 && at < static_cast<ptrdiff_t>(n)) in_place = false;
    }
    if (!in_place) d = static_cast<ptrdiff_t>(n);  // row after x
    const size_t x_at = d < 0 ? static_cast<size_t>(-d) : 0, row_at = d < 0 ? 0 : static_cast<size_t>(d);
    std::vector<double> line(std::max(x_at + n, row_at + columns), 1.0);
    double* const x = line.data() + x_at;
    double* const row = line.data() + row_at;
    double weight = 0, freq = 0;
    csv_record quoted;
    special_finder finder(text, size);
    const by_plan* by = out.by;
    // Takes the number of field k, true when the plain reading can.
    auto take = [&](size_t k, number_kind kind, double v) {
        if (kind == number_kind::invalid || kind == number_kind::nonfinite) return false;
        const int role = plan.role[k];
        if (role == 0)
            weight = v;
        else if (role == 1)
            freq = v;
        else
            x[static_cast<size_t>(role - 1)] = v;
        return true;
    };
    // Field k, text[b, f): its number taken, its BY key kept; false when
    // the record cannot be summed here.
    const auto read_field = [&](size_t k, size_t b, size_t f) {
        if (plan.role[k] >= 0) {
            double v;
            const number_kind kind = read_field_number(text, size, text + b, text + f, v);
            if (!take(k, kind, v)) return false;
        }
        if (by != nullptr && by->slot[k] >= 0)
            out.key_fields[static_cast<size_t>(by->slot[k])] = std::string_view(text + b, f - b);
        return true;
    };
    // The columns whose numbers are read, those that go to x when they are
    // not read in place, and where the weight and frequency are read from
    // (0 without such a field).
    std::vector<char> numeric(columns);
    std::vector<size_t> taken, moved;
    const double no_field = 0.0;
    const double *weight_from = &no_field, *freq_from = &no_field;
    // Where each number read ends up: x[j], or -1 (weight), -2 (frequency).
    std::vector<ptrdiff_t> place(columns, 0);
    for (size_t k = 0; k < columns; ++k) {
        const int role = plan.role[k];
        numeric[k] = role >= 0;
        if (role < 0) continue;
        taken.push_back(k);
        if (role == 0) weight_from = row + k;
        if (role == 1) freq_from = row + k;
        if (role >= 2 && !in_place) moved.push_back(k);
        place[k] = role == 0 ? -1 : role == 1 ? -2 : role - 1;
    }
    // A number that could not be read is a NaN, which row_missing finds
    // when it looks at that number: whether it looks at every number read
    // (not when a field is read twice, or read for a variable the pass
    // has not).
    bool all_looked_at = true;
    for (size_t k = 0; k < columns; ++k) {
        if (plan.role[k] < 0) continue;
        bool last = true;  // the last field of its place, whose number stays
        for (size_t l = k + 1; l < columns; ++l) last &= !(plan.role[l] >= 0 && place[l] == place[k]);
        all_looked_at &= last && (place[k] > 0 || (place[k] == -1 && weighted) || (place[k] == -2 && counted));
    }
    // The fields of the BY variables, in key order.
    std::vector<size_t> key_columns;
    if (by != nullptr)
        for (int32_t c : by->column) key_columns.push_back(static_cast<size_t>(c));
    int64_t line_count = lines;
    size_t p = begin;
    while (p < limit && p < size) {
        // The common row: its fields' ends found at once, the numbers read
        // together.
        if (const size_t* ends = finder.plain_record(p, columns); ends != nullptr) {
            read_row_numbers(text, size, p, ends, columns, numeric.data(), row);
            // The row's group while the numbers are stored.
            accumulator* a = out.all.get();
            if (by != nullptr) {
                for (size_t j = 0; j < key_columns.size(); ++j) {
                    const size_t c = key_columns[j], b = c == 0 ? p : ends[c - 1] + 1;
                    out.key_fields[j] = std::string_view(text + b, ends[c] - b);
                }
                if ((a = out.row_target(plan.n, text, size, false, p, line_count)) == nullptr) return false;
            }
            for (size_t k : moved) x[plan.role[k] - 1] = row[k];
            if constexpr (weighted) weight = *weight_from;
            if constexpr (counted) freq = *freq_from;
            const bool missing = accumulator::row_missing<weighted, counted>(x, plan.n, weight, freq);
            if (missing || !all_looked_at)
                for (size_t k : taken)
                    if (is_unread_number(row[k])) return false;
            a->add_row<weighted, counted>(x, plan.n, weight, freq, missing);
            line_count += 1;
            p = ends[columns - 1] + 1;
            continue;
        }
        record_extent e;
        const record_scan how = split_fields(finder, text, size, p, true, e, [&](size_t k, size_t b, size_t f) {
            return k < columns && read_field(k, b, f);
        });
        if (how == record_scan::stopped) return false;
        size_t next = e.next;
        int64_t record_lines = e.lines;
        accumulator* a = nullptr;
        if (how == record_scan::quote) {
            if (!quoted_record(text, size, p, quoted, next, record_lines)) return false;
            if (!(quoted.size() == 1 && quoted.field(0).empty() && columns > 1)) {
                if (quoted.size() != columns) return false;
                for (size_t k = 0; k < columns; ++k) {
                    if (plan.role[k] >= 0) {
                        double v;
                        const number_kind kind = parse_field_number(quoted.field(k), v);
                        if (!take(k, kind, v)) return false;
                    }
                    if (by != nullptr && by->slot[k] >= 0)
                        out.key_fields[static_cast<size_t>(by->slot[k])] = quoted.field(k);
                }
                if ((a = out.row_target(plan.n, text, size, true, p, line_count)) == nullptr) return false;
            }
        } else if (!(e.fields == 1 && e.content_end == p && columns > 1)) {  // not an empty line
            if (e.fields != columns) return false;
            if ((a = out.row_target(plan.n, text, size, false, p, line_count)) == nullptr) return false;
        }
        if (a != nullptr)
            a->add_row<weighted, counted>(x, plan.n, weight, freq,
                                          accumulator::row_missing<weighted, counted>(x, plan.n, weight, freq));
        line_count += record_lines;
        p = next;
    }
    end = p;
    lines = line_count;
    return true;
}

bool sum_records(const char* text, size_t size, size_t begin, size_t limit, const column_plan& plan, piece_sums& out,
                 size_t& end, int64_t& lines) {
    if (plan.weighted)
        return plan.counted ? sum_records_as<true, true>(text, size, begin, limit, plan, out, end, lines)
                            : sum_records_as<true, false>(text, size, begin, limit, plan, out, end, lines);
    return plan.counted ? sum_records_as<false, true>(text, size, begin, limit, plan, out, end, lines)
                        : sum_records_as<false, false>(text, size, begin, limit, plan, out, end, lines);
}

// Sums the records of text that start in [begin, limit) a window at a time;
// `end` and `lines` as for sum_records.  With `mapped` the pages wholly
// inside the records read are given back as the reading goes.
bool sum_piece(const char* text, size_t size, size_t begin, size_t limit, const column_plan& plan, bool mapped,
               piece_sums& out, size_t& end, int64_t& lines) {
    constexpr size_t window_bytes = size_t{2} << 20;
    size_t at = begin;
    while (at < limit && at < size) {
        size_t stop = at;
        if (!sum_records(text, size, at, std::min(limit, at + window_bytes), plan, out, stop, lines)) return false;
        if (mapped) plain_text_detail::release_pages(text + at, text + stop);
        at = stop;
    }
    end = at;
    return true;
}

// Where the pieces' text is: in memory (text, mapped or not), or in a
// file (fd), read a window at a time into each thread's own buffer: its
// bytes [offset, offset + size) are the text.  Reading a file so costs a
// copy of each byte where a mapping costs a page fault per few pages and
// the giving back of pages, which do not scale over threads.
struct text_source {
    const char* text = nullptr;
    bool mapped = false;
    int fd = -1;
    size_t offset = 0;
    size_t size = 0;
    size_t window = size_t{128} << 10;
    size_t most = size_t{64} << 20;  // the longest text a window reads to find a line break
    const input_member* member = nullptr;  // the member whose file this is, if any
};

// A thread's window of a file's text, written over before it is read.
using window_buffer = std::vector<char, uninitialised_allocator<char>>;

// Bounds of up to `parts` pieces of a file's text as line_aligned_bounds
// gives them for the text in memory.
std::vector<size_t> file_line_bounds(const text_source& src, int parts) {
    const size_t size = src.size;
    const size_t most = size / (size_t{64} << 10) + 1;
    const size_t n = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(parts, 1)), most));
    std::vector<size_t> bounds(n + 1, size);
    bounds[0] = 0;
    char block[4096];
    for (size_t t = 1; t < n; ++t) {
        size_t at = std::max(bounds[t - 1], size / n * t);
        bounds[t] = size;
        while (at < size) {
            const size_t got = read_file_at(src.fd, block, src.offset + at, std::min(sizeof block, size - at));
            if (got == 0) break;
            if (const void* nl = std::memchr(block, '\n', got); nl != nullptr) {
                bounds[t] = at + static_cast<size_t>(static_cast<const char*>(nl) - block) + 1;
                break;
            }
            at += got;
        }
    }
    return bounds;
}

// Sums the records of a file's text that start in [begin, limit) a window
// at a time, each window read into `buffer` up to a line break that lies
// outside quotes as far as the quotes before it say (a quoted field cut
// anyway, where the quotes are not as the rules have them, is not closed
// in the window, and the window is refused, as the reading in memory
// refuses what it cannot read); `end` and `lines` as for sum_records.
bool sum_file_piece(const text_source& src, size_t begin, size_t limit, const column_plan& plan, piece_sums& out,
                    size_t& end, int64_t& lines, window_buffer& buffer) {
    const size_t size = src.size;
    size_t at = begin;
    while (at < limit && at < size) {
        const size_t want = std::min(limit, at + src.window) - at;  // records starting in the window
        size_t count = std::min(size - at, want + (size_t{16} << 10));
        size_t cut = 0;
        for (;;) {
            if (buffer.size() < count + 8) {
                window_buffer().swap(buffer);
                buffer.resize(count + 8 + count / 8);
            }
            const size_t got = read_file_at(src.fd, buffer.data(), src.offset + at, count);
            if (got < count) return false;  // the file is shorter than it was
            const char* text = buffer.data();
            // The first line break at or after want - 1 with an even number
            // of quotes before it; else, once the text read is long, the
            // first line break; else the end of the text.
            constexpr size_t none = ~size_t{0};
            size_t from = want - 1, quotes = 0, counted = 0, first = none;
            cut = none;
            const bool quoted = std::memchr(text, '"', got) != nullptr;
            while (from < got) {
                const void* nl = std::memchr(text + from, '\n', got - from);
                if (nl == nullptr) break;
                const size_t q = static_cast<size_t>(static_cast<const char*>(nl) - text);
                if (first == none) first = q;
                if (quoted) {
                    quotes += static_cast<size_t>(std::count(text + counted, text + q, '"'));
                    counted = q;
                }
                if (quotes % 2 == 0) {
                    cut = q + 1;
                    break;
                }
                from = q + 1;
            }
            if (at + got >= size) {
                if (cut == none) cut = got;  // the text's end ends its last record
                break;
            }
            if (cut == none && first != none && count >= src.most / 4) cut = first + 1;
            if (cut != none) break;
            // A record this long is left to the record stream, which reads
            // it in its own buffer.
            if (count >= src.most) return false;
            count = std::min(size - at, 2 * count);  // read further for a line break to cut at
        }
        piece_sums& o = out;
        o.base = at;
        size_t stop = 0;
        if (!sum_records(buffer.data(), cut, 0, std::min(want, cut), plan, o, stop, lines)) return false;
        if (stop == 0) return false;  // nothing read: the record goes on past what could be read
        at += stop;
    }
    end = at;
    return true;
}

// Pieces per thread: the threads take the pieces in turn as they finish
// one, so a thread slowed down (a busy processor) holds up the others by
// at most a piece.  The pieces, and with them the sums, depend only on the
// text and the thread count.
constexpr int pieces_per_thread = 4;

// Pieces summed ahead of the first not yet handed on, per thread: the
// pieces' sums alive at once are at most this many per thread.
constexpr size_t pieces_ahead_per_thread = 2;

// The pieces of text, summed on up to `threads` threads, each into sums of
// its own apart from the others' cache lines, and handed to
// consume(piece_sums&, lines) in the order of the text as soon as a piece
// and those before it are read, on whichever thread finished the last of
// them (one at a time); the piece's sums go once it is consumed.  A thread
// takes the next piece only while it lies fewer than
// pieces_ahead_per_thread * threads pieces past the first not consumed, so
// a wide matrix is held a few times per thread, never once per piece.  A
// piece starts after a line break, which may lie inside a quoted field: a
// piece is good when the one before it ended where it began, and is read
// again from there when not.  False when a piece that is good could not
// be read or consume refused one.  A failed allocation on any thread
// stops every thread and is thrown again on the calling one.
template <class Consume>
bool sum_pieces(const text_source& src, const column_plan& plan, const by_plan* by, int threads, Consume&& consume) {
    const int wanted = threads > 1 ? threads * pieces_per_thread : 1;
    const std::vector<size_t> bounds =
        src.text != nullptr ? line_aligned_bounds(src.text, src.size, wanted) : file_line_bounds(src, wanted);
    const size_t pieces = bounds.size() - 1;
    const size_t ahead = pieces_ahead_per_thread * static_cast<size_t>(std::max(threads, 1));
    // A window buffer per thread, for a file's text.
    std::vector<window_buffer> buffers(static_cast<size_t>(std::max(threads, 1)));
    std::atomic<size_t> groups_made{0};
    struct extent {
        size_t begin = 0, end = 0;
        bool ok = false, done = false;
    };
    std::vector<piece_sums> parts(pieces);
    std::vector<int64_t> piece_lines(pieces, 0);
    std::vector<extent> extents(pieces);
    auto sum = [&](size_t k, size_t begin, size_t thread) {
        piece_sums& t = parts[k];
        t = piece_sums{};
        t.by = by;
        t.groups_made = &groups_made;
        if (by != nullptr) {
            t.row_key.resize(by->column.size());
            t.key_fields.resize(by->column.size());
            t.last_fields.resize(by->column.size());
        } else {
            t.all = std::make_unique<accumulator>(plan.n);
        }
        // The counts go to the shared vectors once the piece is read: the
        // pieces' threads would otherwise write one cache line per record.
        int64_t lines = 0;
        size_t end = begin;
        const size_t limit = std::max(begin, bounds[k + 1]);
        const bool ok = src.text != nullptr
                            ? sum_piece(src.text, src.size, begin, limit, plan, src.mapped, t, end, lines)
                            : sum_file_piece(src, begin, limit, plan, t, end, lines, buffers[thread]);
        piece_lines[k] = lines;
        extents[k].begin = begin;
        extents[k].end = end;
        extents[k].ok = ok;
    };
    std::mutex lock;
    std::condition_variable moved;
    size_t next = 0, consumed = 0;
    bool consuming = false, failed = false;
    std::exception_ptr out_of_memory;  // the first request that failed, with its size
    // Hands on the pieces read in order, reading again one that began
    // where the one before did not end; called with `held` locked.
    auto hand_on = [&](std::unique_lock<std::mutex>& held, size_t thread) {
        if (consuming) return;
        consuming = true;
        while (!failed && consumed < pieces && extents[consumed].done) {
            const size_t k = consumed;
            held.unlock();
            bool ok = true;
            try {
                if (k > 0 && extents[k].begin != extents[k - 1].end) {
                    if (by != nullptr) groups_made -= parts[k].groups.size();
                    sum(k, extents[k - 1].end, thread);
                }
                ok = extents[k].ok && consume(parts[k], piece_lines[k]);
                parts[k] = piece_sums{};
                // A piece of a member's rows handed on, more to come.
                if (ok && k + 1 < pieces && src.member != nullptr) rows_read_in_pass(*src.member);
            } catch (const std::bad_alloc&) {
                ok = false;
                held.lock();
                if (!out_of_memory) out_of_memory = std::current_exception();
                held.unlock();
            }
            held.lock();
            if (!ok) failed = true;
            ++consumed;
            moved.notify_all();
        }
        consuming = false;
    };
    auto take = [&](size_t thread) {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            moved.wait(held, [&] { return failed || next >= pieces || next < consumed + ahead; });
            // An interrupt stops the reading between pieces.
            if (interrupt_pending()) failed = true;
            if (failed || next >= pieces) return;
            const size_t k = next++;
            held.unlock();
            bool ok = true;
            try {
                sum(k, bounds[k], thread);
            } catch (const std::bad_alloc&) {
                ok = false;
                held.lock();
                if (!out_of_memory) out_of_memory = std::current_exception();
                held.unlock();
            }
            held.lock();
            if (!ok) failed = true;
            extents[k].done = true;
            hand_on(held, thread);
            moved.notify_all();
        }
    };
    const size_t helpers = std::min(pieces, static_cast<size_t>(std::max(threads, 1))) - (pieces > 0 ? 1 : 0);
    std::vector<lfxhost::worker_thread> workers;
    try {
        workers.reserve(helpers);
        for (size_t t = 0; t < helpers; ++t) workers.emplace_back(take, t + 1);
    } catch (const std::system_error&) {
        // The threads started take all the pieces.
    } catch (const std::bad_alloc&) {
    }
    take(0);
    for (lfxhost::worker_thread& w : workers) w.join();
    {
        // A piece done by a thread that found the hand-on busy, once the
        // consuming thread had looked, is handed on here.
        std::unique_lock<std::mutex> held(lock);
        hand_on(held, 0);
    }
    stop_step_if_interrupted();
    if (out_of_memory) std::rethrow_exception(out_of_memory);
    return !failed && consumed == pieces;
}

}  // namespace

namespace {

bool sum_source_rows(const text_source& src, const column_plan& plan, int threads, accumulator& total) {
    total.finish();
    return sum_pieces(src, plan, nullptr, threads, [&](piece_sums& t, int64_t) {
        t.all->finish();
        merge(total, *t.all);
        return true;
    });
}

bool sum_source_groups(const text_source& src, const column_plan& plan, const by_plan& by, int threads,
                       std::vector<group_sums>& groups) {
    groups.clear();
    int64_t line = 0, observation = 0;
    return sum_pieces(src, plan, &by, threads, [&](piece_sums& t, int64_t lines) {
        for (group_part& g : t.groups) {
            g.sums->finish();
            if (!groups.empty()) {
                const int c = compare_keys(by, groups.back().key, g.key);
                if (c > 0 && !by.notsorted) return false;
                if (c == 0) {  // the group goes on from the piece before
                    merge(*groups.back().sums, *g.sums);
                    groups.back().rows += static_cast<int64_t>(g.sums->read);
                    observation += static_cast<int64_t>(g.sums->read);
                    continue;
                }
            }
            group_sums out;
            out.key = std::move(g.key);
            out.offset = g.offset;
            out.line = line + g.line;
            out.observation = observation;
            out.rows = static_cast<int64_t>(g.sums->read);
            observation += out.rows;
            out.sums = std::move(g.sums);
            out.sums->release_rows();
            groups.push_back(std::move(out));
        }
        line += lines;
        return true;
    });
}

text_source memory_source(const char* text, size_t size, bool mapped) {
    text_source src;
    src.text = text;
    src.size = size;
    src.mapped = mapped;
    return src;
}

text_source file_source(int fd, size_t offset, size_t size, size_t window) {
    text_source src;
    src.fd = fd;
    src.offset = offset;
    src.size = size;
    if (window > 0) src.window = window;
    return src;
}

}  // namespace

bool sum_csv_rows(const char* text, size_t size, const column_plan& plan, int threads, accumulator& total,
                  bool mapped) {
    return sum_source_rows(memory_source(text, size, mapped), plan, threads, total);
}

bool sum_csv_groups(const char* text, size_t size, const column_plan& plan, const by_plan& by, int threads,
                    bool mapped, std::vector<group_sums>& groups) {
    return sum_source_groups(memory_source(text, size, mapped), plan, by, threads, groups);
}

bool sum_csv_file_rows(int fd, size_t offset, size_t size, const column_plan& plan, int threads, accumulator& total,
                       size_t window, const input_member* member) {
    text_source src = file_source(fd, offset, size, window);
    src.member = member;
    return sum_source_rows(src, plan, threads, total);
}

bool sum_csv_file_groups(int fd, size_t offset, size_t size, const column_plan& plan, const by_plan& by, int threads,
                         std::vector<group_sums>& groups, size_t window) {
    text_source src = file_source(fd, offset, size, window);
    src.member = by.member;
    return sum_source_groups(src, plan, by, threads, groups);
}

namespace {

// Below this many bytes one thread reads.
constexpr size_t parallel_bytes = 256 * 1024;

// A member's file open for reading, closed when it goes; fd is -1 when it
// cannot be read.
struct open_file {
    explicit open_file(const std::string& path) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            size = static_cast<size_t>(st.st_size);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        } else if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~open_file() {
        if (fd >= 0) ::close(fd);
    }
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    int fd = -1;
    size_t size = 0;
};

// Reads the whole member (no BY groups) from its file on several
// threads; false, with the stream untouched, when the file is small or has
// a row the plain reading cannot take.
bool read_member_in_parallel(input_member& m, const column_plan& plan, accumulator& a) {
    const int threads = read_threads();
    if (!m.by.empty() || threads < 2 || !m.group_open || !m.has_lookahead || m.group_done) return false;
    open_file file(m.path);
    if (file.fd < 0) return false;
    const size_t start = static_cast<size_t>(m.group_offset);
    if (start >= file.size || file.size - start < parallel_bytes) return false;
    accumulator sums(plan.n);
    if (!sum_csv_file_rows(file.fd, start, file.size - start, plan, threads, sums, 0, &m)) return false;
    // The whole member read: a pass over it that ends as the others do,
    // where a file changed meanwhile stops the step.
    stop_if_member_changed(m);
    a = std::move(sums);
    // The group, and with it the member, has been read.
    const int64_t rows = static_cast<int64_t>(a.read);
    m.object.record_count += rows - (m.observation - m.group_observation + 1);
    m.observation = m.group_observation + rows - 1;
    m.has_lookahead = false;
    m.group_done = true;
    m.object.current_record = nullptr;
    return true;
}

// The sums of a member's BY groups, kept for the step: read on several
// threads when the first group is asked for, handed out one group at a
// time.
struct member_groups {
    column_plan plan;
    std::vector<group_sums> groups;  // offsets of the file
    bool refused = false;            // the groups could not be read this way: the record stream reads them
};

bool same_plan(const column_plan& a, const column_plan& b) {
    return a.n == b.n && a.columns == b.columns && a.role == b.role && a.weighted == b.weighted &&
           a.counted == b.counted;
}

// Memory the kept sums of BY groups may take; a member with more groups
// than fit is read group by group through the record stream.
constexpr size_t group_memory_budget = size_t{256} << 20;

// Reads the current BY group from the member's sums of its groups, which
// are made (on several threads, from the file) when the member has
// none for this plan; false, with the stream untouched, when the file is
// small or the groups cannot be read that way (a row the plain reading
// cannot take, a group out of order, too many groups).  The stream is left
// as the record loop leaves it: the next group's first row read, the
// reader just after it.
const accumulator* read_group_in_parallel(input_member& m, const column_plan& plan) {
    const int threads = read_threads();
    if (m.by.empty() || threads < 2 || !m.group_open || !m.has_lookahead || m.group_done) return nullptr;
    auto* kept = static_cast<member_groups*>(m.overlay_state.get());
    auto find = [&]() -> const group_sums* {
        if (kept == nullptr || !same_plan(kept->plan, plan)) return nullptr;
        const auto at = std::lower_bound(kept->groups.begin(), kept->groups.end(), static_cast<size_t>(m.group_offset),
                                         [](const group_sums& g, size_t offset) { return g.offset < offset; });
        if (at == kept->groups.end() || at->offset != static_cast<size_t>(m.group_offset) ||
            at->observation != m.group_observation)
            return nullptr;
        return &*at;
    };
    const group_sums* g = find();
    if (g == nullptr && kept != nullptr && kept->refused && same_plan(kept->plan, plan)) return nullptr;
    if (g == nullptr) {
        open_file file(m.path);
        if (file.fd < 0) return nullptr;
        const size_t start = static_cast<size_t>(m.group_offset);
        if (start >= file.size || file.size - start < parallel_bytes) return nullptr;
        by_plan by;
        by.member = &m;
        by.slot.assign(plan.columns, -1);
        for (const by_key_variable& k : m.by) {
            if (k.index < 0 || static_cast<size_t>(k.index) >= plan.columns || by.slot[static_cast<size_t>(k.index)] >= 0)
                return nullptr;
            by.slot[static_cast<size_t>(k.index)] = static_cast<int>(by.column.size());
            by.column.push_back(k.index);
            by.numeric.push_back(m.schema.columns[static_cast<size_t>(k.index)].numeric ? 1 : 0);
            by.descending.push_back(k.descending ? 1 : 0);
        }
        by.notsorted = m.notsorted;
        const size_t n = static_cast<size_t>(plan.n);
        by.most_groups = group_memory_budget / (sizeof(double) * (n * (n + 1) / 2 + 4 * n) + 256);
        auto made = std::make_shared<member_groups>();
        made->plan = plan;
        if (!sum_csv_file_groups(file.fd, start, file.size - start, plan, by, threads, made->groups)) {
            made->groups.clear();
            made->refused = true;
            m.overlay_state = made;
            return nullptr;
        }
        // Every group read: a pass over the member that ends as the others
        // do, where a file changed meanwhile stops the step.
        stop_if_member_changed(m);
        for (group_sums& s : made->groups) {
            s.offset += start;
            s.line += m.group_line;
            s.observation += m.group_observation;
        }
        m.overlay_state = made;
        kept = made.get();
        g = find();
        if (g == nullptr) return nullptr;
    }
    // The group has been read; the next one's first row is read as the
    // record loop reads it.
    m.object.record_count += g->rows - (m.observation - m.group_observation + 1);
    m.observation = m.group_observation + g->rows - 1;
    m.object.current_record = nullptr;
    m.group_done = true;
    m.has_lookahead = false;
    if (g + 1 != kept->groups.data() + kept->groups.size()) {
        reposition(m, static_cast<int64_t>((g + 1)->offset), (g + 1)->line);
        m.has_lookahead = read_row(m, m.lookahead);
    }
    return g->sums.get();
}

int32_t prepare(void*) { return 0; }

// Leaves a group's sums where the procedure reads them.
int32_t store_results(unsigned char* request, const accumulator& a, int n) {
    std::memcpy(get<double*>(request, sscp_at), a.sscp.data(), a.sscp.size() * sizeof(double));
    if (double* centre = get<double*>(request, centre_at); centre != nullptr) {
        std::memcpy(centre, a.centre.data(), a.centre.size() * sizeof(double));
        put(request, centred_at, int32_t{1});
    }
    if (a.used > 0) {
        double* hi = get<double*>(request, maxima_at);
        double* lo = get<double*>(request, minima_at);
        for (int k = 1; k < n; ++k) {
            hi[k] = a.hi[static_cast<size_t>(k)];
            lo[k] = a.lo[static_cast<size_t>(k)];
        }
    }
    put(request, used_at, static_cast<int32_t>(a.used));
    put(request, freq_used_at, a.frequencies_used);
    put(request, weights_used_at, a.weights_used);
    put(request, freq_read_at, a.frequencies_read);
    put(request, missing_at, static_cast<int32_t>(a.missing));
    put(request, read_count_at, static_cast<int32_t>(a.read));
    put(request, nonpositive_at, static_cast<int32_t>(a.read - a.used - a.missing));
    return 0;
}


// Reads the current BY group; 0 when the sums are in place.
int32_t read_group(void* record, int64_t) {
    auto* request = static_cast<unsigned char*>(record);
    auto* m = static_cast<input_member*>(get<void*>(request, member_at));
    const int n = get<int32_t>(request, order_at);
    const auto* numbers = get<const int32_t*>(request, variables_at);
    if (m == nullptr || m->tag != input_member_tag || n < 1 || numbers == nullptr) return 1;
    const int columns = static_cast<int>(m->schema.columns.size());
    auto column_of = [&](int32_t number) { return number >= 1 && number <= columns ? number - 1 : -1; };
    std::vector<int> index(static_cast<size_t>(n), -1);
    for (int k = 1; k < n; ++k)
        if ((index[static_cast<size_t>(k)] = column_of(numbers[k])) < 0) return 1;
    const int weight_column = column_of(get<int32_t>(request, weight_number_at));
    const int freq_column = column_of(get<int32_t>(request, freq_number_at));

    accumulator a(n);
    column_plan plan;
    plan.n = n;
    plan.columns = static_cast<size_t>(columns);
    plan.role.assign(plan.columns, -1);
    bool plain = true;
    for (int k = 1; k < n; ++k) {
        int& role = plan.role[static_cast<size_t>(index[static_cast<size_t>(k)])];
        if (role >= 0) plain = false;  // a column read twice
        role = k + 1;
    }
    if (weight_column >= 0) {
        plain = plain && plan.role[static_cast<size_t>(weight_column)] < 0;
        plan.role[static_cast<size_t>(weight_column)] = 0;
        plan.weighted = true;
    }
    if (freq_column >= 0) {
        plain = plain && plan.role[static_cast<size_t>(freq_column)] < 0;
        plan.role[static_cast<size_t>(freq_column)] = 1;
        plan.counted = true;
    }
    if (plain && read_member_in_parallel(*m, plan, a)) return store_results(request, a, n);
    if (plain)
        if (const accumulator* sums = read_group_in_parallel(*m, plan); sums != nullptr)
            return store_results(request, *sums, n);

    std::vector<double> x(static_cast<size_t>(n), 1.0);
    double weight = 0, freq = 0;
    for (step_stream(*m); m->object.current_record != nullptr; step_stream(*m)) {
        const input_record& r = m->current;
        if (weight_column >= 0) weight = m->number(r, weight_column);
        if (freq_column >= 0) freq = m->number(r, freq_column);
        for (int k = 1; k < n; ++k) x[static_cast<size_t>(k)] = m->number(r, index[static_cast<size_t>(k)]);
        a.add(x.data(), n, weight_column >= 0 ? &weight : nullptr, freq_column >= 0 ? &freq : nullptr);
    }
    a.finish();
    return store_results(request, a, n);
}

int32_t overlay_entry(void* record, void*) {
    auto* request = static_cast<unsigned char*>(record);
    if (request == nullptr) return 1;
    int32_t (*p)(void*) = &prepare;
    int32_t (*r)(void*, int64_t) = &read_group;
    put(request, prepare_at, p);
    put(request, read_at, r);
    return 0;
}

}  // namespace

void register_sscp_overlay() { register_image("QORZLFX ", &overlay_entry); }

}  // namespace lfxhost
