// The bulk reader's buffers, filled from rows scanned on the read threads,
// against the record stream reading the same member on one thread: the
// same records bit for bit, dealt to the partitions in the same order,
// from members with quoted fields, line breaks inside quotes, CRLF and CR
// line ends, empty lines, missing values and a character variable; a bad
// value or a short row far into the member stops the step where it is,
// and values that are not finite numbers are noted.
#include "data/data_service.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "contract/data_records.h"
#include "contract/entry.h"
#include "contract/missing.h"
#include "data_service_fixture.h"

namespace {

class BulkReader : public lfxtest::data_service_fixture {};

// Every variable's type given, so that opening the member reads no rows.
const char* const sidecar = R"({"variables": [{"name": "x", "type": "numeric"},
    {"name": "label", "type": "character", "length": 16}, {"name": "y", "type": "numeric"}]})";

// Rows of x (numeric, some quoted, some missing in every form), label
// (character: commas, doubled quotes, line breaks inside quotes) and y;
// line ends LF, CRLF or CR; now and then an empty line.  About 6 MB.
std::string member_text(int rows, int bad_row = -1, const char* bad_text = "") {
    std::string t = "x,label,y\n";
    std::mt19937_64 rng(17);
    const char* ends[] = {"\n", "\r\n", "\r"};
    const char* missing[] = {"", ".", ".A", "._", " . "};
    for (int r = 0; r < rows; ++r) {
        if (r == bad_row) {
            t += bad_text;
        } else if (r % 29 == 0) {
            t += missing[rng() % 5];
        } else if (r % 11 == 0) {
            t += "\"" + std::to_string(static_cast<int>(rng() % 2000) - 1000) + ".25\"";
        } else {
            t += std::to_string(static_cast<int>(rng() % 200000) - 100000);
            t += '.';
            t += std::to_string(rng() % 1000);
        }
        t += ',';
        const int kind = static_cast<int>(rng() % 9);
        if (kind == 0)
            t += "\"a, \"\"b\"\"\"";
        else if (kind == 1)
            t += "\"two\r\nlines\"";
        else
            t += "text" + std::to_string(rng() % 100);
        t += ',';
        t += std::to_string(r) + "e-3";
        t += ends[rng() % 13 == 0 ? 1 + rng() % 2 : 0];
        if (rng() % 500 == 0) t += "\n";
    }
    return t;
}

struct bulk_read {
    // Per partition, its records in the order they were handed to it.
    std::vector<std::vector<std::vector<uint64_t>>> partitions;
    int return_code = 0;
    std::string log;
};

struct partition_copy {
    int32_t length = 0;
    std::vector<std::vector<uint64_t>>* records = nullptr;
};

int64_t copy_buffer(void* context, lfx::record_buffer* buffer) {
    auto* p = static_cast<partition_copy*>(context);
    for (int32_t i = 0; i < buffer->count; ++i) {
        std::vector<uint64_t> record(static_cast<size_t>(p->length) / 8);
        std::memcpy(record.data(), buffer->records + static_cast<size_t>(i) * static_cast<size_t>(p->length),
                    static_cast<size_t>(p->length));
        p->records->push_back(std::move(record));
    }
    return 0;
}

class BulkRead : public BulkReader {
protected:
    bulk_read read(const std::string& member, bool threads, int partitions) {
        session_.options().threads = threads;
        session_.options().cpucount = 4;
        bulk_read out;
        out.partitions.resize(static_cast<size_t>(partitions));
        const size_t log_before = session_.log().copy().size();
        const auto outcome = run([&] {
            void* m = open_input(member);
            lfx::bulk_reader_record reader{};
            reader.threads = partitions;
            reader.flags |= 0x21;
            ASSERT_EQ(lfx::bulk_reader_open(m, &reader, 1, 2), 0);
            std::vector<partition_copy> copies(static_cast<size_t>(partitions));
            std::vector<void*> contexts;
            for (int p = 0; p < partitions; ++p) {
                copies[static_cast<size_t>(p)] = {reader.record_length, &out.partitions[static_cast<size_t>(p)]};
                contexts.push_back(&copies[static_cast<size_t>(p)]);
            }
            lfx::bulk_run_request request{};
            request.per_buffer = &copy_buffer;
            request.partition_contexts = contexts.data();
            ASSERT_EQ(lfx::bulk_reader_run(&reader, &request), 0);
            ASSERT_EQ(lfx::bulk_reader_close(&reader), 0);
        });
        out.return_code = outcome.return_code;
        out.log = session_.log().copy().substr(log_before);
        return out;
    }

    // The member through the record stream on one thread, dealt as the
    // bulk reader deals its buffers.
    std::vector<std::vector<std::vector<uint64_t>>> expected(const std::string& member, int partitions) {
        session_.options().threads = false;
        std::vector<std::vector<double>> rows;
        run([&] {
            void* m = open_input(member);
            ASSERT_EQ(lfx::next_by_group(m), 1);
            rows = read_group(m, {1, 2, 3});
        });
        std::vector<std::vector<std::vector<uint64_t>>> out(static_cast<size_t>(partitions));
        for (size_t r = 0; r < rows.size(); ++r) {
            std::vector<uint64_t> record;
            // The character variable is missing in a buffered record.
            for (size_t k = 0; k < 3; ++k)
                record.push_back(std::bit_cast<uint64_t>(k == 1 ? lfx::missing_dot() : rows[r][k]));
            out[(r / 4096) % static_cast<size_t>(partitions)].push_back(record);
        }
        return out;
    }
};

TEST_F(BulkRead, SameRecordsAsTheRecordStreamOnOneThreadOrMany) {
    write("m.csv", member_text(150000));
    write("m.csv-metadata.json", sidecar);
    write("small.csv", member_text(5000));
    write("small.csv-metadata.json", sidecar);
    for (const char* member : {"M", "SMALL"})
        for (int partitions : {1, 3}) {
            const auto want = expected(member, partitions);
            ASSERT_FALSE(want[0].empty());
            for (bool threads : {false, true}) {
                SCOPED_TRACE(std::string(member) + (threads ? " threads " : " one thread ") + std::to_string(partitions));
                const bulk_read got = read(member, threads, partitions);
                EXPECT_EQ(got.return_code, 0) << got.log;
                ASSERT_EQ(got.partitions.size(), want.size());
                for (size_t p = 0; p < want.size(); ++p) {
                    ASSERT_EQ(got.partitions[p].size(), want[p].size()) << "partition " << p;
                    for (size_t r = 0; r < want[p].size(); ++r)
                        ASSERT_EQ(got.partitions[p][r], want[p][r]) << "partition " << p << " record " << r;
                }
            }
        }
}

// A member whose last line runs over the start of its last piece of 64 KiB:
// that piece holds no record of its own, and the reader passes over it.
TEST_F(BulkRead, LastPieceWithoutARecordOfItsOwn) {
    std::string text = member_text(3000);
    const size_t header = text.find('\n') + 1;
    const size_t piece = size_t{64} << 10;
    const size_t boundary = header + ((text.size() - header) / piece + 1) * piece;
    // The last row ends 10 bytes past the boundary.
    const std::string head = "7,";
    const std::string tail = ",8\n";
    text += head + std::string(boundary + 10 - text.size() - head.size() - tail.size(), 'z') + tail;
    write("edge.csv", text);
    write("edge.csv-metadata.json", sidecar);
    for (int partitions : {1, 3}) {
        const auto want = expected("EDGE", partitions);
        const bulk_read got = read("EDGE", true, partitions);
        EXPECT_EQ(got.return_code, 0) << got.log;
        ASSERT_EQ(got.partitions.size(), want.size());
        for (size_t p = 0; p < want.size(); ++p) EXPECT_EQ(got.partitions[p], want[p]) << "partition " << p;
    }
}

// Far into the member, past the rows the scan has handed out: the step
// stops at the bad value or the short row, and a value that is not finite
// is noted, with the same line and field as the record stream gives, on
// one thread or many.
TEST_F(BulkRead, BadRowsAreReportedWhereTheyAre) {
    struct case_ {
        const char* bad;
        int return_code;
        const char* message;
    };
    const case_ cases[] = {
        {"1.2.3,t,1", lfxhost::fault_return_code, "the value \"1.2.3\" of the numeric variable x is not a number"},
        {"1,2", lfxhost::fault_return_code, "the row has 2 fields where the header has 3"},
        {"Infinity,t,1", 0, "has 1 value that is not a finite number"},
    };
    // The line of the log that holds text.
    auto line_with = [](const std::string& log, const std::string& text) {
        const size_t at = log.find(text);
        if (at == std::string::npos) return std::string();
        const size_t begin = log.rfind('\n', at) + 1, end = log.find('\n', at);
        return log.substr(begin, end - begin);
    };
    for (const case_& c : cases) {
        write("bad.csv", member_text(120000) + c.bad + "\n" + member_text(20000).substr(10));
        write("bad.csv-metadata.json", sidecar);
        session_.options().threads = false;
        const size_t before = session_.log().copy().size();
        const auto stream = run([&] {
            void* m = open_input("BAD");
            while (lfx::next_by_group(m) > 0) read_group(m, {1, 3});
        });
        EXPECT_EQ(stream.return_code, c.return_code);
        const std::string want = line_with(session_.log().copy().substr(before), c.message);
        ASSERT_NE(want, "") << c.bad;
        ASSERT_NE(want.find("line 1"), std::string::npos) << want;
        for (bool threads : {false, true}) {
            SCOPED_TRACE(std::string(c.bad) + (threads ? " threads" : " one thread"));
            const bulk_read got = read("BAD", threads, 3);
            EXPECT_EQ(got.return_code, c.return_code) << got.log;
            EXPECT_EQ(line_with(got.log, c.message), want) << got.log;
        }
    }
}


// Rows without quotes: x (missing in every form now and then), a character
// label and y; line ends LF, CRLF or CR, now and then an empty line.
std::string plain_member_text(int rows) {
    std::string t = "x,label,y\n";
    std::mt19937_64 rng(29);
    const char* ends[] = {"\n", "\r\n", "\r"};
    const char* missing[] = {"", ".", ".A", "._", " . "};
    for (int r = 0; r < rows; ++r) {
        if (r % 29 == 0)
            t += missing[rng() % 5];
        else
            t += std::to_string(static_cast<int>(rng() % 200000) - 100000) + "." + std::to_string(rng() % 1000);
        t += ",text" + std::to_string(rng() % 100) + "," + std::to_string(r) + "e-3";
        t += ends[rng() % 13 == 0 ? 1 + rng() % 2 : 0];
        if (rng() % 500 == 0) t += "\n";
    }
    return t;
}

// The pieces a run by pieces hands on, by number, and the partitions that
// took them.
struct pieces_read {
    std::mutex mutex;
    std::map<int32_t, std::vector<std::vector<uint64_t>>> pieces;
    std::map<int32_t, int> handed;  // times each number was handed on
    int refused = 0;                // pieces handed on as refused (a count of -1)
    int32_t length = 0;
};

int64_t keep_piece(void* context, lfx::record_buffer* buffer) {
    auto* p = static_cast<pieces_read*>(context);
    std::vector<std::vector<uint64_t>> records;
    for (int32_t i = 0; i < buffer->count; ++i) {
        std::vector<uint64_t> record(static_cast<size_t>(p->length) / 8);
        std::memcpy(record.data(), buffer->records + static_cast<size_t>(i) * static_cast<size_t>(p->length),
                    static_cast<size_t>(p->length));
        records.push_back(std::move(record));
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    ++p->handed[buffer->piece];
    if (buffer->count < 0) ++p->refused;
    p->pieces[buffer->piece] = std::move(records);
    return 0;
}

// A run by pieces of the file: every record once, the pieces numbered from
// 0 with none left out, and in the order of their numbers the records the
// record stream reads, bit for bit, on one thread or several; the pieces
// are the same whatever the partitions.  A quote in the file refuses the
// run (bulk_pieces_unavailable) and the record stream then reads the
// member from its start.
TEST_F(BulkRead, PiecesOfTheFileHoldTheRecordsInFileOrder) {
    write("p.csv", plain_member_text(200000));
    write("p.csv-metadata.json", sidecar);
    write("q.csv", plain_member_text(150000) + "5,\"quoted\",1\n" + plain_member_text(1000).substr(10));
    write("q.csv-metadata.json", sidecar);
    auto by_pieces = [&](const std::string& member, bool threads, int partitions, pieces_read& out) {
        session_.options().threads = threads;
        session_.options().cpucount = 4;
        int32_t rc = -99;
        const auto outcome = run([&] {
            void* m = open_input(member);
            lfx::bulk_reader_record reader{};
            reader.threads = partitions;
            reader.flags |= 0x21 | lfx::bulk_read_file_pieces;
            ASSERT_EQ(lfx::bulk_reader_open(m, &reader, 1, 2), 0);
            out.length = reader.record_length;
            std::vector<void*> contexts(static_cast<size_t>(partitions), &out);
            lfx::bulk_run_request request{};
            request.per_buffer = &keep_piece;
            request.partition_contexts = contexts.data();
            rc = lfx::bulk_reader_run(&reader, &request);
            ASSERT_EQ(lfx::bulk_reader_close(&reader), 0);
            if (rc == lfx::bulk_pieces_unavailable) {
                // The record stream reads the member from its start.
                ASSERT_EQ(lfx::next_by_group(m), 1);
                EXPECT_EQ(read_group(m, {1, 2, 3}).size(), 151001u);
            }
        });
        EXPECT_EQ(outcome.return_code, 0);
        return rc;
    };
    const auto want = expected("P", 1)[0];
    ASSERT_EQ(want.size(), 200000u);
    std::map<int32_t, std::vector<std::vector<uint64_t>>> first;
    for (int partitions : {1, 3, 8})
        for (bool threads : {false, true}) {
            SCOPED_TRACE(std::to_string(partitions) + (threads ? " threads" : " one thread"));
            pieces_read got;
            ASSERT_EQ(by_pieces("P", threads, partitions, got), 0);
            EXPECT_EQ(got.refused, 0);
            ASSERT_GT(got.pieces.size(), 1u);
            std::vector<std::vector<uint64_t>> records;
            int32_t k = 0;
            for (const auto& [number, piece] : got.pieces) {
                EXPECT_EQ(number, k++);
                EXPECT_EQ(got.handed[number], 1) << number;
                records.insert(records.end(), piece.begin(), piece.end());
            }
            ASSERT_EQ(records.size(), want.size());
            for (size_t r = 0; r < want.size(); ++r) ASSERT_EQ(records[r], want[r]) << "record " << r;
            if (first.empty()) first = got.pieces;
            EXPECT_TRUE(got.pieces == first);
        }
    for (int partitions : {1, 3}) {
        pieces_read got;
        EXPECT_EQ(by_pieces("Q", true, partitions, got), lfx::bulk_pieces_unavailable);
        EXPECT_EQ(got.refused, 1);
    }
}

}  // namespace
