// Records read ahead by the parallel scanner (members past a couple of
// megabytes, threads on) against the same member read on one thread: the
// same BY groups, values, rewinds and the same error at a bad value far
// into the file, with its line and field.
#include "data/data_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "contract/data_records.h"
#include "contract/entry.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "kernel/session.h"
#include "data_service_fixture.h"

namespace {

using lfxhost::data_set_name;
using lfxhost::open_mode;

class ReadAhead : public lfxtest::data_service_fixture {};

// A member of about 5 MB: BY variable g (groups of varying size), quoted
// values, CRLF line ends, and a bad value at `bad_row` when it is given.
std::string big_member(int bad_row, const char* bad_text = "1.2.3") {
    std::string t = "g,x,y,label\n";
    std::mt19937_64 rng(5);
    for (int r = 0; r < 120000; ++r) {
        t += std::to_string(r / 997);
        t += ',';
        if (r == bad_row) t += bad_text;
        else if (r % 11 == 0) {
            t.push_back('"');
            t.append(std::to_string(r % 100));
            t.append(".5\"");
        }
        else if (r % 101 == 0) t += ".";
        else t += std::to_string(static_cast<int>(rng() % 100000) - 50000);
        t += ',';
        t.append(std::to_string(r * 3));
        t.append("e-2,");
        t += r % 13 == 0 ? "\"a, \"\"b\"\"\"" : "plain";
        t += r % 7 == 0 ? "\r\n" : "\n";
    }
    return t;
}

struct group_reads {
    std::vector<std::vector<std::vector<double>>> groups;
    std::vector<std::vector<double>> reread;
    int return_code = 0;
    std::string log;
};

TEST_F(ReadAhead, SameGroupsValuesAndRewindsOnOneThreadOrMany) {
    write("big.csv", big_member(-1));
    auto read_all = [&](bool threads) {
        session_.options().threads = threads;
        session_.options().cpucount = 4;
        group_reads out;
        const auto outcome = run([&] {
            void* m = open_input("BIG");
            ASSERT_EQ(data_->set_by_groups(m, {{"g", false}}, false), "");
            while (lfx::next_by_group(m) > 0) {
                out.groups.push_back(read_group(m, {1, 2, 3}));
                if (out.groups.size() == 60) {
                    lfx::stream_rewind(m, 0x42);
                    out.reread = read_group(m, {2});
                }
            }
        });
        out.return_code = outcome.return_code;
        return out;
    };
    const group_reads one = read_all(false), many = read_all(true);
    EXPECT_EQ(one.return_code, 0);
    EXPECT_EQ(many.return_code, 0);
    ASSERT_EQ(one.groups.size(), 121u);
    ASSERT_EQ(many.groups.size(), one.groups.size());
    for (size_t g = 0; g < one.groups.size(); ++g) {
        ASSERT_EQ(many.groups[g].size(), one.groups[g].size()) << "group " << g;
        for (size_t r = 0; r < one.groups[g].size(); ++r)
            for (size_t k = 0; k < 3; ++k)
                EXPECT_EQ(std::bit_cast<uint64_t>(many.groups[g][r][k]), std::bit_cast<uint64_t>(one.groups[g][r][k]))
                    << "group " << g << " row " << r << " variable " << k;
    }
    EXPECT_EQ(many.reread.size(), 997u);
    EXPECT_EQ(many.reread.size(), one.reread.size());
}

// The crossproducts overlay's way through BY groups: a look at the next
// group's first row, then the group read again from its start.  The group
// is read by the read-ahead set aside at the look (not one started
// afresh), with the values of the one-thread reading.
TEST_F(ReadAhead, GroupReadAgainAfterALookAtTheNextGroupTakesUpItsReadAhead) {
    write("big.csv", big_member(-1));
    std::vector<std::pair<int64_t, int64_t>> starts;  // each group's offset and line
    auto read_all = [&](bool threads, size_t& taken_up) {
        session_.options().threads = threads;
        session_.options().cpucount = 4;
        std::vector<std::vector<std::vector<double>>> groups;
        taken_up = 0;
        const auto outcome = run([&] {
            void* m = open_input("BIG");
            ASSERT_EQ(data_->set_by_groups(m, {{"g", false}}, false), "");
            auto* member = static_cast<lfxhost::input_member*>(m);
            for (size_t g = 0; lfx::next_by_group(m) > 0; ++g) {
                if (!threads) {
                    starts.emplace_back(member->group_offset, member->group_line);
                } else if (g + 1 < starts.size()) {
                    lfxhost::reposition(*member, starts[g + 1].first, starts[g + 1].second);
                    lfxhost::input_record next;
                    ASSERT_TRUE(lfxhost::read_row(*member, next));
                    lfx::stream_rewind(m, 0x42);
                    if (member->ahead != nullptr) ++taken_up;
                }
                groups.push_back(read_group(m, {1, 2, 3}));
            }
        });
        EXPECT_EQ(outcome.return_code, 0);
        return groups;
    };
    size_t taken_up = 0;
    const auto one = read_all(false, taken_up);
    const auto many = read_all(true, taken_up);
    ASSERT_EQ(one.size(), 121u);
    ASSERT_EQ(many.size(), one.size());
    for (size_t g = 0; g < one.size(); ++g) {
        ASSERT_EQ(many[g].size(), one[g].size()) << "group " << g;
        for (size_t r = 0; r < one[g].size(); ++r)
            for (size_t k = 0; k < 3; ++k)
                EXPECT_EQ(std::bit_cast<uint64_t>(many[g][r][k]), std::bit_cast<uint64_t>(one[g][r][k]))
                    << "group " << g << " row " << r << " variable " << k;
    }
    // Only the first group, whose read-ahead starts while it is read, has
    // none to take up (nor has the last, which has no next group).
    EXPECT_GE(taken_up, one.size() - 2);
}

TEST_F(ReadAhead, BadValueFarIntoTheFileIsReportedWhereItIs) {
    write("bad.csv", big_member(100000));
    write("bad.csv-metadata.json", R"({"variables": [{"name": "x", "type": "numeric"}]})");
    std::string logs[2];
    for (bool threads : {false, true}) {
        session_.options().threads = threads;
        session_.options().cpucount = 4;
        const auto outcome = run([&] {
            void* m = open_input("BAD");
            while (lfx::next_by_group(m) > 0) read_group(m, {1, 2, 3});
        });
        EXPECT_EQ(outcome.return_code, lfxhost::fault_return_code);
        const std::string all = session_.log().copy();
        logs[threads ? 1 : 0] = all.substr(threads ? logs[0].size() : 0);
    }
    const std::string expected = "line 100002, field ";
    EXPECT_NE(logs[0].find(expected), std::string::npos) << logs[0];
    EXPECT_NE(logs[1].find(expected), std::string::npos) << logs[1];
    EXPECT_NE(logs[1].find("\"1.2.3\" of the numeric variable x is not a number"), std::string::npos) << logs[1];
}

// Values read ahead on the worker threads that are not finite numbers are
// noted like those of the serial reader: counted, with the first place.
TEST_F(ReadAhead, NonFiniteValuesFarIntoTheFileAreNoted) {
    write("nf.csv", big_member(100000, "NaN"));
    write("nf.csv-metadata.json", R"({"variables": [{"name": "x", "type": "numeric"}]})");
    std::string logs[2];
    for (bool threads : {false, true}) {
        session_.options().threads = threads;
        session_.options().cpucount = 4;
        const auto outcome = run([&] {
            void* m = open_input("NF");
            while (lfx::next_by_group(m) > 0) read_group(m, {1, 2, 3});
        });
        EXPECT_EQ(outcome.return_code, 0);
        const std::string all = session_.log().copy();
        logs[threads ? 1 : 0] = all.substr(threads ? logs[0].size() : 0);
    }
    for (const std::string& log : logs) {
        EXPECT_NE(log.find("has 1 value that is not a finite number"), std::string::npos) << log;
        EXPECT_NE(log.find("line 100002, field 2."), std::string::npos) << log;
    }
}

}  // namespace
