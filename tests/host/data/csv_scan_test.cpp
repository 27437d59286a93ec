// The parallel scanner against the serial reader: the same records (fields,
// lines, offsets, columns) and numbers from files whose quoted fields,
// line breaks inside quotes, CRLF and lone CR line ends and empty lines
// fall on every side of the scanner's piece boundaries; a record it cannot
// read is handed back to the serial reader at that record.
#include "data/csv_scan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "contract/missing.h"
#include "memory/out_of_memory.h"

namespace {

using lfxhost::csv_read_ahead;
using lfxhost::csv_reader;
using lfxhost::csv_record;

struct temp_file {
    std::string path;
    explicit temp_file(const std::string& content) {
        char pattern[] = "/tmp/lfx-scan-test-XXXXXX";
        path = std::string(::mkdtemp(pattern)) + "/m.csv";
        std::ofstream(path, std::ios::binary) << content;
    }
    ~temp_file() { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); }
};

// Rows of four fields: a number, a number maybe quoted, a text maybe
// quoted with commas, doubled quotes and line breaks, a number; the line
// ends mixed.
std::string make_text(uint64_t seed, size_t rows, bool tricky) {
    std::mt19937_64 rng(seed);
    std::string t = "a,b,c,d\n";
    const char* ends[] = {"\n", "\r\n", "\r"};
    for (size_t r = 0; r < rows; ++r) {
        t.append(std::to_string(static_cast<int64_t>(rng() % 100000) - 50000));
        t.push_back('.');
        t.append(std::to_string(rng() % 1000));
        t += ',';
        if (tricky && rng() % 7 == 0) {
            t.push_back('"');
            t.append(std::to_string(rng() % 1000));
            t.push_back('"');
        } else if (rng() % 50 == 0) {
            t += ".";
        } else {
            t.append(std::to_string(rng() % 1000));
            t.append("e-");
            t.append(std::to_string(rng() % 5));
        }
        t += ',';
        const int kind = tricky ? static_cast<int>(rng() % 6) : 0;
        if (kind == 1) {
            t.append("\"x, \"\"y\"\"\"");
        } else if (kind == 2) {
            t.append("\"line one\nline ");
            t.append(rng() % 300, 'z');
            t.append("\r\nthree\"");
        } else {
            t.append("text");
            t.append(std::to_string(rng() % 10));
        }
        t += ',';
        t += std::to_string(rng() % 7);
        t += tricky ? ends[rng() % 10 == 0 ? (rng() % 2) + 1 : 0] : "\n";
        if (tricky && rng() % 200 == 0) t += "\n";  // an empty line
    }
    return t;
}

// Reads the whole file both ways and compares record by record.
void compare(const std::string& text, int threads) {
    temp_file f(text);
    csv_reader serial;
    std::string error;
    ASSERT_TRUE(serial.open(f.path, error)) << error;
    csv_record header, a, b;
    ASSERT_TRUE(serial.next(header));
    csv_read_ahead ahead(f.path, serial.offset(), serial.line(), {1, 1, 0, 1}, threads);
    ASSERT_TRUE(ahead.usable());
    std::vector<double> values;
    size_t count = 0;
    for (;;) {
        const bool more = serial.next(a);
        const csv_read_ahead::step s = ahead.next(b, values);
        ASSERT_EQ(more, s == csv_read_ahead::step::record) << "record " << count;
        if (!more) break;
        ++count;
        ASSERT_EQ(a.size(), b.size()) << "record " << count;
        EXPECT_EQ(a.line, b.line) << "record " << count;
        EXPECT_EQ(a.offset, b.offset) << "record " << count;
        for (size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(a.field(k), b.field(k)) << "record " << count << " field " << k;
            EXPECT_EQ(a.column(k), b.column(k)) << "record " << count << " field " << k;
        }
        if (a.size() == 4) {
            for (size_t k : {size_t{0}, size_t{1}, size_t{3}}) {
                double v;
                const lfxhost::number_kind kind = lfxhost::parse_field_number(a.field(k), v);
                if (kind == lfxhost::number_kind::invalid) {
                    EXPECT_TRUE(lfxhost::is_unread_number(values[k]));
                } else {
                    EXPECT_EQ(std::memcmp(&v, &values[k], sizeof v), 0) << "record " << count << " field " << k;
                }
            }
            EXPECT_TRUE(lfxhost::is_unread_number(values[2]));
        }
    }
    EXPECT_EQ(ahead.offset(), static_cast<int64_t>(text.size()));
    EXPECT_GT(count, 0u);
}

TEST(ParallelScanner, PlainRowsAsTheSerialReader) {
    compare(make_text(1, 60000, false), 4);
    compare(make_text(2, 60000, false), 1);
}

TEST(ParallelScanner, QuotesLineBreaksInQuotesAndMixedLineEnds) {
    for (uint64_t seed : {3, 4, 5}) compare(make_text(seed, 40000, true), 5);
}

// The records of a file as the serial reader gives them, header excepted.
std::vector<csv_record> serial_records(const std::string& path, int64_t& data_offset) {
    csv_reader serial;
    std::string error;
    EXPECT_TRUE(serial.open(path, error)) << error;
    csv_record r;
    EXPECT_TRUE(serial.next(r));
    data_offset = serial.offset();
    std::vector<csv_record> all;
    while (serial.next(r)) all.push_back(r);
    return all;
}

void expect_same_record(const csv_record& a, const csv_record& b, size_t index) {
    ASSERT_EQ(a.size(), b.size()) << "record " << index;
    EXPECT_EQ(a.offset, b.offset) << "record " << index;
    EXPECT_EQ(a.line, b.line) << "record " << index;
    for (size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a.field(k), b.field(k)) << "record " << index << " field " << k;
}

// A record handed out in the read-ahead's buffers, copied, keeps its text,
// fields and columns once the read-ahead has ended and another has used
// its buffers.
TEST(ParallelScanner, CopiedRecordsOutliveTheReadAhead) {
    temp_file f(make_text(31, 30000, true));
    int64_t start = 0;
    const std::vector<csv_record> all = serial_records(f.path, start);
    std::vector<csv_record> copies;
    {
        csv_read_ahead ahead(f.path, start, 2, {1, 1, 0, 1}, 4);
        csv_record r;
        const double* values = nullptr;
        while (ahead.next(r, values) == csv_read_ahead::step::record) copies.push_back(r);
    }
    // Another read takes the buffers the first one left and writes over them.
    compare(make_text(32, 30000, true), 4);
    ASSERT_EQ(copies.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        expect_same_record(all[i], copies[i], i);
        for (size_t k = 0; k < all[i].size(); ++k) EXPECT_EQ(all[i].column(k), copies[i].column(k)) << i;
    }
}

// Taking the read-ahead up again at the record it handed out last, for
// every record of the file (those ending a piece, quoted ones spanning
// lines, CRLF ones among them), gives that record and then the rest as
// the serial reader does.
TEST(ParallelScanner, ResumesAtTheRecordHandedOutLast) {
    temp_file f(make_text(11, 30000, true));
    int64_t start = 0;
    const std::vector<csv_record> all = serial_records(f.path, start);
    for (int threads : {4, 1}) {
        csv_read_ahead ahead(f.path, start, 2, {1, 1, 0, 1}, threads);
        csv_record r;
        std::vector<double> values, first_values;
        for (size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(ahead.next(r, first_values), csv_read_ahead::step::record) << "record " << i;
            expect_same_record(all[i], r, i);
            ASSERT_TRUE(ahead.resume(all[i].offset, all[i].line)) << "record " << i;
            ASSERT_EQ(ahead.next(r, values), csv_read_ahead::step::record) << "record " << i;
            expect_same_record(all[i], r, i);
            ASSERT_EQ(values.size(), first_values.size());
            EXPECT_EQ(std::memcmp(values.data(), first_values.data(), values.size() * sizeof(double)), 0) << i;
        }
        EXPECT_EQ(ahead.next(r, values), csv_read_ahead::step::end);
    }
}

// A record not handed out yet, in the current piece or a few pieces on, is
// reached; one handed out before the last, a place that does not start a
// record, or a record on another line is refused.
TEST(ParallelScanner, ResumesFurtherOnAndRefusesWhatItCannotReach) {
    temp_file f(make_text(12, 40000, true));
    int64_t start = 0;
    const std::vector<csv_record> all = serial_records(f.path, start);
    auto index_at = [&](int64_t offset) {
        size_t i = 0;
        while (i < all.size() && all[i].offset < offset) ++i;
        return i;
    };
    const size_t read = 100, piece = csv_read_ahead::chunk_bytes;
    struct resume_case {
        const char* what;
        size_t target;         // record index
        int64_t offset_shift;  // added to its offset
        int64_t line_shift;
        bool reached;
    };
    const resume_case cases[] = {
        {"the next record", read, 0, 0, true},
        {"later in the piece", read + 37, 0, 0, true},
        {"two pieces on", index_at(all[read].offset + 2 * static_cast<int64_t>(piece)), 0, 0, true},
        {"a piece boundary's record", index_at(static_cast<int64_t>(3 * piece)), 0, 0, true},
        {"two records back", read - 2, 0, 0, false},
        {"inside a record", read + 5, 1, 0, false},
        {"another line", read + 5, 0, 1, false},
    };
    for (int threads : {4, 1})
        for (const resume_case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            csv_read_ahead ahead(f.path, start, 2, {1, 1, 0, 1}, threads);
            csv_record r;
            std::vector<double> values;
            for (size_t i = 0; i < read; ++i) ASSERT_EQ(ahead.next(r, values), csv_read_ahead::step::record);
            ASSERT_LT(c.target, all.size());
            const bool reached = ahead.resume(all[c.target].offset + c.offset_shift, all[c.target].line + c.line_shift);
            ASSERT_EQ(reached, c.reached);
            if (!reached) continue;
            for (size_t i = c.target; i < all.size(); ++i) {
                ASSERT_EQ(ahead.next(r, values), csv_read_ahead::step::record) << "record " << i;
                expect_same_record(all[i], r, i);
            }
            EXPECT_EQ(ahead.next(r, values), csv_read_ahead::step::end);
        }
}

TEST(ParallelScanner, NoLineBreakAtTheEnd) {
    std::string t = make_text(6, 30000, false);
    t.pop_back();
    compare(t, 3);
    t += ",\"last\",1\r";
    compare(t, 3);
}

// A long quoted field spanning several pieces.
TEST(ParallelScanner, QuotedFieldLongerThanAPiece) {
    std::string t = make_text(7, 20000, false);
    std::string big = "1,2,";
    big.push_back('"');
    for (size_t k = 0; k < 3 * csv_read_ahead::chunk_bytes; k += 40) big += "a\nb,c\"\"d,e\r\n0123456789 0123456789 ";
    big.append("\",4\n");
    t.append(big);
    t.append(make_text(8, 20000, false).substr(8));
    compare(t, 4);
}

// Records the plain reading does not take (too few or too many fields, a
// field that is not a number, an unquoted field longer than two pieces, a
// record across a piece's edge), the last one with a bad value and no line
// break after it.
TEST(ParallelScanner, OtherRecordsAmongPlainOnesAndAHugeUnquotedField) {
    std::string t = make_text(13, 15000, false);
    std::mt19937_64 rng(14);
    std::string mixed;
    for (size_t k = 0; k < 20000; ++k) {
        switch (rng() % 9) {
            case 0: mixed += "1,2,x\n"; break;
            case 1: mixed += "1,2,x,4,5\n"; break;
            case 2: mixed += "1,abc,x,4\n"; break;
            case 3: mixed += ",,,\n"; break;
            default: mixed += std::to_string(rng() % 1000) + "," + std::to_string(k) + ",y,." + "\n";
        }
        if (k == 7000) mixed += "5,6," + std::string(2 * csv_read_ahead::chunk_bytes + 999, 'h') + ",7\n";
    }
    t += mixed;
    t += "8,9,z,1x";
    for (int threads : {4, 1}) compare(t, threads);
}

TEST(ParallelScanner, UnreadableRecordGoesBackToTheSerialReader) {
    std::string t = make_text(9, 40000, false);
    const size_t at = t.size();
    t.append("1,2,\"open\"x,4\n");
    t.append(make_text(10, 1000, false).substr(8));
    temp_file f(t);
    csv_read_ahead ahead(f.path, 8, 2, {1, 1, 0, 1}, 4);
    csv_record r;
    std::vector<double> values;
    int64_t rows = 0;
    csv_read_ahead::step s;
    while ((s = ahead.next(r, values)) == csv_read_ahead::step::record) ++rows;
    EXPECT_EQ(s, csv_read_ahead::step::serial);
    EXPECT_EQ(rows, 40000);
    EXPECT_EQ(ahead.offset(), static_cast<int64_t>(at));
    EXPECT_EQ(ahead.line(), 40002);
}

// Rows only (the bulk reader's scan): the numbers of every row the serial
// reader gives, empty lines passed over, the character column missing; a
// row with a bad value or the wrong field count keeps its record, with the
// line and offset the serial reader gives it.
void compare_rows(const std::string& text, int threads) {
    temp_file f(text);
    csv_reader serial;
    std::string error;
    ASSERT_TRUE(serial.open(f.path, error)) << error;
    csv_record header, a;
    ASSERT_TRUE(serial.next(header));
    csv_read_ahead ahead(f.path, serial.offset(), serial.line(), {1, 1, 0, 1}, threads, true);
    ASSERT_TRUE(ahead.usable());
    const lfxhost::scanned_chunk* chunk = nullptr;
    int64_t line = 0;
    size_t index = 0, exception = 0, count = 0, exceptions = 0;
    for (;;) {
        bool more;
        do more = serial.next(a);
        while (more && a.size() == 1 && a.field(0).empty());
        while (chunk == nullptr || index == chunk->count) {
            if (ahead.next_chunk(chunk, line) != csv_read_ahead::step::record) {
                chunk = nullptr;
                break;
            }
            index = exception = 0;
        }
        ASSERT_EQ(more, chunk != nullptr) << "row " << count;
        if (!more) break;
        ++count;
        const double* v = chunk->values.data() + index * 4;
        bool bad = a.size() != 4;
        for (size_t k = 0; k < 4 && !bad; ++k) {
            double want = lfx::missing_dot();
            if (k != 2) {
                const lfxhost::number_kind kind = lfxhost::parse_field_number(a.field(k), want);
                bad = kind == lfxhost::number_kind::invalid || kind == lfxhost::number_kind::nonfinite;
            }
            if (!bad) {
                EXPECT_EQ(std::memcmp(&want, &v[k], sizeof want), 0) << "row " << count << " field " << k;
            }
        }
        const bool kept = exception < chunk->exceptions.size() && chunk->exceptions[exception] == index;
        ASSERT_EQ(kept, bad) << "row " << count;
        if (kept) {
            const csv_record& r = chunk->records[exception++];
            EXPECT_EQ(r.line + line, a.line) << "row " << count;
            EXPECT_EQ(r.offset, a.offset) << "row " << count;
            ASSERT_EQ(r.size(), a.size()) << "row " << count;
            ++exceptions;
        }
        ++index;
    }
    EXPECT_EQ(ahead.offset(), static_cast<int64_t>(text.size()));
    EXPECT_GT(count, 0u);
}

TEST(ParallelScanner, RowsOnlyAsTheSerialReader) {
    // Rows the reader must look at: a bad value, a value that is not
    // finite, too few and too many fields, in the middle of the text.
    const std::string t = make_text(11, 20000, true) + "1,x,y,1.2.3\n1,2,a\nInfinity,1,a,2\n1,2,a,4,5\n" +
                          make_text(13, 20000, true).substr(8);
    for (int threads : {1, 4}) compare_rows(t, threads);
    compare_rows(make_text(12, 60000, false), 3);
}

TEST(ParallelScanner, ReadsOneAfterAnotherOnTheBuffersLeftBefore) {
    // Each read-ahead takes the chunks' buffers the one before it left:
    // rows after records and records after rows, texts of other shapes.
    const std::string tricky = make_text(21, 20000, true), plain = make_text(22, 20000, false);
    for (int round = 0; round < 2; ++round) {
        compare_rows(tricky, 4);
        compare(plain, 4);
        compare(tricky, 3);
        compare_rows(plain, 2);
    }
}

TEST(ParallelScanner, MemoryThatRunsOutOnAnyThreadReachesTheReader) {
    // Records longer than a piece: each scan of one asks for a buffer of
    // its size, on whichever thread scans it.  The n-th such request
    // fails; the reader gets the failure with the bytes asked, or (when
    // fewer were asked) every record.
    std::string t = "a,b,c,d\n";
    for (int r = 0; r < 24; ++r) t += std::to_string(r) + ",1," + std::string(300000, 'z') + ",2\n";
    temp_file f(t);
    int failures = 0;
    for (bool rows_only : {false, true}) {
        for (long long n = 1; n <= 12; ++n) {
            csv_read_ahead ahead(f.path, 8, 2, {1, 1, 0, 1}, 8, rows_only);
            lfxhost::fail_large_allocation_at(n);
            size_t rows = 0;
            bool failed = false;
            try {
                csv_record record;
                std::vector<double> values;
                const lfxhost::scanned_chunk* chunk = nullptr;
                int64_t line = 0;
                if (rows_only)
                    while (ahead.next_chunk(chunk, line) == csv_read_ahead::step::record) rows += chunk->count;
                else
                    while (ahead.next(record, values) == csv_read_ahead::step::record) ++rows;
            } catch (const lfxhost::out_of_memory& e) {
                failed = true;
                ++failures;
                EXPECT_GE(e.bytes(), lfxhost::large_allocation);
            }
            lfxhost::fail_large_allocation_at(0);
            if (!failed) {
                EXPECT_EQ(rows, 24u) << "request " << n << (rows_only ? ", rows" : ", records");
            }
        }
    }
    EXPECT_GT(failures, 0);
}

TEST(ParallelScanner, PieceWorkThatThrowsOnItsThreadReachesTheCaller) {
    // Each piece but the first runs on a thread of its own: what one
    // throws comes back from run_pieces once every piece has ended.
    std::vector<int> ran(6, 0);
    try {
        lfxhost::run_pieces(ran.size(), [&](size_t k) {
            ran[k] = 1;
            if (k == 3) throw lfxhost::out_of_memory(123456789);
            return true;
        });
        ADD_FAILURE() << "no exception";
    } catch (const lfxhost::out_of_memory& e) {
        EXPECT_EQ(e.bytes(), 123456789u);
    }
    EXPECT_EQ(ran, std::vector<int>(6, 1));
}

}  // namespace

namespace {

// Texts of the special bytes among a few others, of every length around
// the 64-byte blocks and the finder's windows.
std::string special_text(std::mt19937_64& rng, size_t size) {
    static const char alphabet[] = ",,,,\"\r\n\n\n1234.a";
    std::string t;
    for (size_t i = 0; i < size; ++i) t.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
    return t;
}

bool special(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

}  // namespace

// Every processor level lists the same offsets as a byte-by-byte look,
// from any block of the text to any end, for blocks with any number of
// them.
TEST(SpecialFinder, EveryLevelListsEverySpecialByte) {
    std::mt19937_64 rng(11);
    int levels = 0;
    for (int level = 0; level < 4; ++level) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{200}, size_t{5000}}) {
            // Random bytes; between blocks of nothing but special bytes
            // and blocks of none.
            std::string t = special_text(rng, size);
            for (size_t at = 0; at + 64 <= size; at += 192) {
                std::fill_n(t.begin() + static_cast<ptrdiff_t>(at), 64, ',');
                if (at + 192 <= size) std::fill_n(t.begin() + static_cast<ptrdiff_t>(at) + 128, 64, 'a');
            }
            for (size_t begin = 0; begin <= size; begin += 64) {
                const size_t end = std::min(size, begin + 64 * static_cast<size_t>(rng() % 5));
                std::vector<size_t> out(end - begin + 8), expected;
                for (size_t i = begin; i < end; ++i)
                    if (special(t[i])) expected.push_back(i);
                size_t count = 0;
                if (!lfxhost::list_specials_at(level, t.data(), size, begin, end, out.data(), count)) break;
                if (begin == 0 && size == 5000) ++levels;
                ASSERT_EQ(count, expected.size()) << "level " << level << " size " << size << " begin " << begin;
                out.resize(count);
                ASSERT_EQ(out, expected) << "level " << level << " size " << size << " begin " << begin;
            }
        }
    }
    EXPECT_GE(levels, 1);  // SSE2 always
}

// next() finds the first special byte at or after any offset, stepping on
// or jumping ahead or back; plain_record takes a record of exactly n fields
// ended by a line feed, and leaves anything else untouched.
TEST(SpecialFinder, NextAndPlainRecordsAgainstAByteLook) {
    std::mt19937_64 rng(12);
    for (size_t size : {size_t{1}, size_t{100}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{20000}}) {
        const std::string t = special_text(rng, size);
        const auto first_at = [&](size_t at) {
            while (at < size && !special(t[at])) ++at;
            return at;
        };
        lfxhost::special_finder finder(t.data(), size);
        for (size_t at = 0; at < size;) {
            const size_t s = finder.next(at);
            ASSERT_EQ(s, first_at(at)) << size << " at " << at;
            at = rng() % 8 == 0 ? static_cast<size_t>(rng() % size) : s + 1;  // mostly on, now and then anywhere
        }
        EXPECT_EQ(finder.next(size), size);
        lfxhost::special_finder records(t.data(), size);
        for (size_t p = 0; p < size;) {
            const size_t n = 1 + rng() % 4;
            // The record at p as plain_record should see it.
            std::vector<size_t> ends;
            size_t q = p;
            bool plain = false;
            while (ends.size() < n) {
                q = first_at(q);
                if (q == size) break;
                ends.push_back(q);
                const bool last = ends.size() == n;
                if (last) plain = t[q] == '\n';
                if (!last && t[q] != ',') break;
                ++q;
            }
            const size_t* got = records.plain_record(p, n);
            ASSERT_EQ(got != nullptr, plain) << size << " at " << p;
            if (got != nullptr) {
                for (size_t k = 0; k < n; ++k) ASSERT_EQ(got[k], ends[k]);
                p = ends.back() + 1;
            } else {
                // Nothing was passed over: the next special is still found.
                const size_t s = records.next(p);
                ASSERT_EQ(s, first_at(p));
                p = s + 1;
            }
        }
    }
}

// A plain row's numbers read together: every processor level this machine
// has gives strtod's bits for every field that is a number, the missing
// value's bits for ".", ".A" and an empty field, and the unread mark for
// anything else; non-numeric columns are left alone.  Rows are made of
// fields of every kind and length around the 16 characters read at once,
// and the text ends at the row's line feed, so nothing past it is read.
// A row's text and its values each up to the last byte of a page, the
// next page not mapped: nothing is read or written (or faults) past them.
TEST(ReadRowNumbers, TextAndValuesEndingAtAPageThatIsNotMapped) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* base = static_cast<char*>(map);
    ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
    ASSERT_EQ(::mprotect(base + 3 * page, page, PROT_NONE), 0);
    for (size_t fields = 1; fields <= 9; ++fields) {
        std::string row;
        std::vector<size_t> ends;
        for (size_t k = 0; k < fields; ++k) {
            row.push_back('-');
            row += std::to_string(k);
            row += ".25";
            ends.push_back(row.size());
            if (k + 1 < fields) row.push_back(',');
        }
        // The last field ends at the text's end (no line feed after it).
        char* text = base + 3 * page - row.size();
        std::memcpy(text, row.data(), row.size());
        double* values = reinterpret_cast<double*>(base + page) - fields;
        // Every field numeric, and the first one not (a row read in part).
        for (const bool first_numeric : {true, false}) {
            std::vector<char> numeric(fields, 1);
            numeric[0] = first_numeric;
            for (int level : {0, 2, 3}) {
                values[0] = 42.0;
                bool all = false;
                if (!lfxhost::read_row_numbers_at(level, text, row.size(), 0, ends.data(), fields, numeric.data(),
                                                  values, all))
                    continue;
                EXPECT_EQ(values[0], first_numeric ? -0.25 : 42.0) << fields;
                for (size_t k = 1; k < fields; ++k) EXPECT_EQ(values[k], -(static_cast<double>(k) + 0.25)) << fields;
            }
        }
    }
    ::munmap(map, 4 * page);
}

TEST(ReadRowNumbers, EveryLevelGivesStrtodsBits) {
    std::mt19937_64 rng(11);
    const auto digits = [&](int n) {
        std::string s;
        for (int k = 0; k < n; ++k) s.push_back(static_cast<char>('0' + rng() % 10));
        return s;
    };
    // Fields that are not plain decimals, with what they read as.
    const uint64_t unread = lfxhost::unread_number_bits;
    const std::pair<const char*, uint64_t> odd[] = {
        {"abc", unread}, {"1e5", std::bit_cast<uint64_t>(1e5)}, {"-", unread}, {"+1", std::bit_cast<uint64_t>(1.0)},
        {" 1", std::bit_cast<uint64_t>(1.0)}, {"1 ", std::bit_cast<uint64_t>(1.0)}, {"1.2.3", unread}, {"--1", unread},
        {"0x1", unread}, {"nan", unread}, {"-.", unread}, {".", lfx::missing_dot_bits}, {".A", lfx::missing_bits('A')},
        {"", lfx::missing_dot_bits}, {"1e999", unread}, {"-0", std::bit_cast<uint64_t>(-0.0)},
        {"1-2", unread}, {"-1-", unread}, {"1.-2", unread}, {".-", unread}, {"-a", unread}, {"1/2", unread},
        {"1:2", unread}, {".a", lfx::missing_bits('A')}, {"._", lfx::missing_bits('_')}};
    // Decimals at the edges of the vector readers, read as strtod reads
    // them: 16 and 17 characters with and without a sign or point, points
    // at either end, leading and trailing zeros, integers about 2^53.
    const char* const edge[] = {"1234567890123456", "-123456789012345", "-1234567890123456", "12345678901234567",
                                "123456789012345.", ".123456789012345", "-.12345678901234", "-12345678901234.",
                                "1234567.89012345", "-1234567.8901234", ".5", "5.", "-.5", "-5.", "0.", ".0", "-0.",
                                "0007", "-0007.500", "0.000", "-0.000", "0000000000000000", "-000000000000000",
                                "9007199254740992", "9007199254740993", "-9007199254740993", "900719925474099.3",
                                "900719925474099.2", "9007199254740.993", ".9007199254740993", "9007199254740991",
                                "18014398509481985", "1000000000000000", "100000000000000.0", "4.35", "0.1", "9"};
    for (int row = 0; row < 20000; ++row) {
        const size_t fields = 1 + rng() % 11;
        std::string text;
        std::vector<std::string> field(fields);
        std::vector<uint64_t> expected(fields, 0);
        std::vector<char> decimal(fields, 1);
        for (size_t k = 0; k < fields; ++k) {
            std::string& f = field[k];
            switch (rng() % 5) {
                case 4:
                    f = edge[rng() % std::size(edge)];
                    expected[k] = std::bit_cast<uint64_t>(std::strtod(f.c_str(), nullptr));
                    decimal[k] = 0;
                    break;
                case 0: {
                    const auto& o = odd[rng() % std::size(odd)];
                    f = o.first;
                    expected[k] = o.second;
                    decimal[k] = 0;
                    break;
                }
                case 1: f = digits(1 + static_cast<int>(rng() % 19)); break;  // integers up to 19 digits
                default: {
                    const int total = 1 + static_cast<int>(rng() % 18);
                    const int before = static_cast<int>(rng() % (total + 1));
                    f = digits(before) + "." + digits(total - before);
                    if (f == ".") f = "0.";
                }
            }
            if (decimal[k]) {
                if (rng() % 3 == 0) f = "-" + f;
                expected[k] = std::bit_cast<uint64_t>(std::strtod(f.c_str(), nullptr));
            }
            text += f;
            text.push_back(k + 1 < fields ? ',' : '\n');
        }
        std::vector<size_t> ends;
        for (size_t at = 0; at < text.size(); ++at)
            if (text[at] == ',' || text[at] == '\n') ends.push_back(at);
        std::vector<char> numeric(fields);
        for (char& c : numeric) c = rng() % 5 != 0;
        // Only the row's bytes are readable.
        const std::vector<char> bytes(text.begin(), text.end());
        for (int level : {0, 2, 3}) {
            std::vector<double> values(fields, 42.0);
            bool all = false;
            if (!lfxhost::read_row_numbers_at(level, bytes.data(), bytes.size(), 0, ends.data(), fields,
                                              numeric.data(), values.data(), all))
                continue;
            bool any_unread = false;
            for (size_t k = 0; k < fields; ++k) {
                const std::string& f = field[k];
                const uint64_t got = std::bit_cast<uint64_t>(values[k]);
                if (!numeric[k]) {
                    EXPECT_EQ(values[k], 42.0) << "level " << level << " field " << f;
                    continue;
                }
                EXPECT_EQ(got, expected[k]) << "level " << level << " field \"" << f << "\"";
                any_unread |= expected[k] == unread;
            }
            EXPECT_EQ(all, !any_unread) << "level " << level;
        }
    }
}
