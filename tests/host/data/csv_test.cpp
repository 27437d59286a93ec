// The CSV reader and writer on their own: fields, quoting, buffer
// boundaries, numbers and missing values, and the errors a user sees.
#include "data/csv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/data_service.h"
#include "contract/missing.h"
#include "kernel/session.h"

namespace {

using lfxhost::csv_error;
using lfxhost::csv_reader;
using lfxhost::csv_record;

class temp_dir {
public:
    temp_dir() {
        char pattern[] = "/tmp/lfx-csv-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~temp_dir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name, const std::string& content) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::vector<std::vector<std::string>> read_all(const std::string& path) {
    csv_reader r;
    std::string error;
    EXPECT_TRUE(r.open(path, error)) << error;
    std::vector<std::vector<std::string>> rows;
    csv_record rec;
    while (r.next(rec)) {
        std::vector<std::string> row;
        for (size_t k = 0; k < rec.size(); ++k) row.emplace_back(rec.field(k));
        rows.push_back(row);
    }
    return rows;
}

TEST(CsvReader, QuotingLineEndsAndTheLastLine) {
    temp_dir d;
    const auto rows = read_all(d.file("q.csv", "a,b,c\r\n\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\r\n,,\n1,\"\",3"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"x,y", "say \"hi\"", "two\nlines"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(rows[3], (std::vector<std::string>{"1", "", "3"}));

    // Quoted numbers lie end to end in the record's text; each reads alone.
    {
        csv_reader r;
        std::string error;
        ASSERT_TRUE(r.open(d.file("qn.csv", "\"12\",\"34\",\"5.5\"\n"), error));
        csv_record rec;
        ASSERT_TRUE(r.next(rec));
        double a = 0, b = 0, c = 0;
        EXPECT_EQ(lfxhost::parse_field_number(rec.field(0), a), lfxhost::number_kind::number);
        EXPECT_EQ(lfxhost::parse_field_number(rec.field(1), b), lfxhost::number_kind::number);
        EXPECT_EQ(lfxhost::parse_field_number(rec.field(2), c), lfxhost::number_kind::number);
        EXPECT_EQ(a, 12);
        EXPECT_EQ(b, 34);
        EXPECT_EQ(c, 5.5);
    }

    // Windows (\r\n) and old Mac (\r) line ends.
    const std::vector<std::vector<std::string>> expected = {{"a", "b"}, {"1", "2"}, {"3", "4"}};
    EXPECT_EQ(read_all(d.file("crlf.csv", "a,b\r\n1,2\r\n3,4\r\n")), expected);
    EXPECT_EQ(read_all(d.file("cr.csv", "a,b\r1,2\r3,4\r")), expected);
    EXPECT_EQ(read_all(d.file("mixed.csv", "a,b\r1,2\n3,4")), expected);
}

// Records that straddle the 1 MiB read buffer, including quoted fields with
// line breaks and a field longer than the buffer, come back whole.
TEST(CsvReader, RecordsAcrossBufferBoundaries) {
    temp_dir d;
    std::string content = "id,text\n";
    std::vector<std::string> expected;
    for (int i = 0; i < 40000; ++i) {
        std::string t = "v";
        t.append(std::to_string(i));
        t.append(static_cast<size_t>(i % 97), 'x');
        if (i % 7 == 0) t.append(",\"q\"\nz");
        expected.push_back(t);
        content += std::to_string(i) + ",";
        lfxhost::append_csv_field(content, t);
        content += "\n";
    }
    const std::string big(3u << 20, 'b');
    expected.push_back(big);
    content += "40000," + big + "\n";
    const auto rows = read_all(d.file("big.csv", content));
    ASSERT_EQ(rows.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(rows[i + 1][0], std::to_string(i));
        ASSERT_EQ(rows[i + 1][1], expected[i]) << "row " << i;
    }
}

// The read buffer is as large as a small file: files of sizes on either
// side of the smallest buffer and of the largest, with and without a final
// line end, and a last record longer than the rest of the file.
TEST(CsvReader, FilesOfEverySizeAroundTheBuffer) {
    temp_dir d;
    for (size_t size : {size_t{2}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{8191}, (size_t{128} << 10) - 1,
                        size_t{128} << 10, (size_t{128} << 10) + 1, (size_t{128} << 10) + 5000})
        for (bool last_line_end : {true, false})
            for (bool long_last : {false, true}) {
                SCOPED_TRACE("size " + std::to_string(size) + (last_line_end ? ", line end" : ", no line end") +
                             (long_last ? ", long last record" : ""));
                // "a\n" then records "r<k>" up to `size` bytes, the last one
                // padded (or, with long_last, most of the file).
                std::string content = "a\n";
                std::vector<std::string> expected;
                const size_t body = size > content.size() ? size - content.size() : 0;
                const size_t end_bytes = last_line_end ? 1 : 0;
                size_t used = 0;
                if (!long_last)
                    while (used + 12 + end_bytes < body) {
                        expected.push_back("r" + std::to_string(expected.size()));
                        used += expected.back().size() + 1;
                        content += expected.back() + "\n";
                    }
                if (body > used + end_bytes) {
                    expected.emplace_back(body - used - end_bytes, 'z');
                    content += expected.back();
                    if (last_line_end) content += "\n";
                }
                ASSERT_EQ(content.size(), std::max(size, size_t{2}));
                const auto rows = read_all(d.file("f.csv", content));
                ASSERT_EQ(rows.size(), expected.size() + 1);
                for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(rows[i + 1].at(0), expected[i]) << "row " << i;
            }
}

TEST(CsvReader, SeekReturnsToARecord) {
    temp_dir d;
    csv_reader r;
    std::string error;
    ASSERT_TRUE(r.open(d.file("s.csv", "a\n1\n\"2\n\"\n3\n"), error));
    csv_record rec;
    ASSERT_TRUE(r.next(rec));
    ASSERT_TRUE(r.next(rec));
    const int64_t offset = r.offset(), line = r.line();
    ASSERT_TRUE(r.next(rec));
    EXPECT_EQ(rec.field(0), "2\n");
    ASSERT_TRUE(r.next(rec));
    EXPECT_EQ(rec.line, 5);
    r.seek(offset, line);
    ASSERT_TRUE(r.next(rec));
    EXPECT_EQ(rec.field(0), "2\n");
    EXPECT_EQ(rec.line, 3);
}

// Bad files: the message names the file, the line and the column.
TEST(CsvReader, ErrorsNameFileLineAndColumn) {
    struct bad_case {
        const char* content;
        const char* message;
    };
    const bad_case cases[] = {
        {"a,b\n1,2\n3,4,5\n", "line 3, field 3: the row has 3 fields where the header has 2"},
        {"a,b\n1,2\n3\n", "line 3, field 1: the row has 1 fields where the header has 2"},
        {"a,b\n1,\"open\n2,3\n", "line 2, field 2: the quoted field is not closed"},
        {"a,b\n\"x\"y,2\n", "line 2, field 1: text follows the closing quote"},
        {"a,b,A\n1,2,3\n", "line 1, field 3: the variable name A appears twice"},
        {"a,,c\n1,2,3\n", "line 1, field 2: the header has an empty variable name"},
        {"", "the file is empty"},
    };
    temp_dir d;
    int i = 0;
    for (const bad_case& c : cases) {
        const std::string path = d.file("bad" + std::to_string(i++) + ".csv", c.content);
        try {
            lfxhost::load_member_schema(path, true);
            ADD_FAILURE() << "no error for: " << c.content;
        } catch (const csv_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path), std::string::npos) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
    try {
        lfxhost::load_member_schema(d.path() + "/absent.csv", true);
        ADD_FAILURE();
    } catch (const csv_error& e) {
        EXPECT_NE(std::string(e.what()).find("absent.csv cannot be opened"), std::string::npos) << e.what();
    }
}

TEST(CsvNumbers, MissingValuesAndNumbers) {
    struct number_case {
        const char* text;
        lfxhost::number_kind kind;
        uint64_t bits;  // expected bits for missing values
        double value;   // expected value for numbers
    };
    using lfxhost::number_kind;
    const number_case cases[] = {
        {"", number_kind::missing, lfx::missing_dot_bits, 0},
        {" . ", number_kind::missing, lfx::missing_dot_bits, 0},
        {".A", number_kind::missing, lfx::missing_bits('A'), 0},
        {".z", number_kind::missing, lfx::missing_bits('Z'), 0},
        {"._", number_kind::missing, lfx::missing_bits('_'), 0},
        {"NaN", number_kind::nonfinite, lfx::missing_dot_bits, 0},
        {"-inf", number_kind::nonfinite, lfx::missing_dot_bits, 0},
        {"1e999", number_kind::nonfinite, lfx::missing_dot_bits, 0},
        {"1e-400", number_kind::number, 0, 0.0},
        {" +1.5 ", number_kind::number, 0, 1.5},
        {"-2.5e-3", number_kind::number, 0, -2.5e-3},
        {"0.1", number_kind::number, 0, 0.1},
        {"abc", number_kind::invalid, 0, 0},
        {"1,5", number_kind::invalid, 0, 0},
        {"..", number_kind::invalid, 0, 0},
        {".AB", number_kind::invalid, 0, 0},
        {"+", number_kind::invalid, 0, 0},
        {"0x10", number_kind::invalid, 0, 0},
    };
    for (const number_case& c : cases) {
        double v = 0;
        const number_kind k = lfxhost::parse_number(c.text, v);
        EXPECT_EQ(k, c.kind) << c.text;
        if (k == number_kind::missing || k == number_kind::nonfinite) {
            EXPECT_EQ(std::bit_cast<uint64_t>(v), c.bits) << c.text;
        }
        if (k == number_kind::number) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// Decimals of every length read exactly as strtod reads them, through the
// eight-digits-at-a-time path and the general one alike.
TEST(CsvNumbers, DecimalsOfEveryLengthMatchStrtod) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        const int int_digits = static_cast<int>(rng() % 21), frac_digits = static_cast<int>(rng() % 25);
        std::string t = rng() % 2 ? "-" : "";
        for (int k = 0; k < int_digits; ++k) t.push_back(static_cast<char>('0' + rng() % 10));
        if (frac_digits > 0 || rng() % 2) t.push_back('.');
        for (int k = 0; k < frac_digits; ++k) t.push_back(static_cast<char>('0' + rng() % 10));
        if (int_digits + frac_digits == 0) continue;
        const double expected = std::strtod(t.c_str(), nullptr);
        double a = 0, b = 0;
        ASSERT_EQ(lfxhost::parse_number(t, a), lfxhost::number_kind::number) << t;
        const std::string padded = t + "99999999";  // digits right after the field
        ASSERT_EQ(lfxhost::parse_field_number(std::string_view(padded.data(), t.size()), b),
                  lfxhost::number_kind::number)
            << t;
        ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(expected)) << t;
        ASSERT_EQ(std::bit_cast<uint64_t>(b), std::bit_cast<uint64_t>(expected)) << t;
    }
}

// Decimals at the edges of the fast reading (16 characters after a sign,
// 2^53, 17 to 19 digits, 22 digits after the point, zeros, a lone point on
// either side) read as strtod reads them, with text or without readable
// bytes after them.
TEST(CsvNumbers, EdgeDecimalsMatchStrtod) {
    const char* cases[] = {"0", "-0", "-0.0", "0.", ".5", "-.5", "1.", "00012.5000", "-000.000",
                           "9007199254740992", "9007199254740993", "-9007199254740993", "900719925474099.3",
                           "90071992547409.93", "9007199254740992.0", "1234567890123456", "-1234567890123456",
                           "123456789012345.6", "0.000000000000001", "0.1234567890123456", "12345678901234567",
                           "1234567890123456789", "0.1234567890123456789", "0.0000000000000000000001",
                           "1.0000000000000000000001", "4503599627370497.5", "0.30000000000000004", "1e5", "1.5E-3",
                           "-2.5e+10", "+1", "+.5"};
    for (const char* c : cases) {
        const std::string t = c;
        const double expected = std::strtod(c, nullptr);
        double a = 0, b = 0;
        ASSERT_EQ(lfxhost::parse_number(t, a), lfxhost::number_kind::number) << t;
        const std::string padded = t + "7777777777777777";
        ASSERT_EQ(lfxhost::parse_field_number(std::string_view(padded.data(), t.size()), b),
                  lfxhost::number_kind::number)
            << t;
        EXPECT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(expected)) << t;
        EXPECT_EQ(std::bit_cast<uint64_t>(b), std::bit_cast<uint64_t>(expected)) << t;
    }
}

// Numbers are written so that they read back to the same double; missing
// values keep their kind.
TEST(CsvNumbers, WrittenValuesReadBackExactly) {
    const double values[] = {0.1,
                             1.0 / 3.0,
                             -1e-300,
                             4.9e-324,
                             1.7976931348623157e308,
                             123456789.0,
                             -0.0,
                             lfx::missing_dot(),
                             lfx::missing_value('A'),
                             lfx::missing_value('Z'),
                             lfx::missing_value('_')};
    for (double x : values) {
        std::string text;
        lfxhost::format_number(x, text);
        double y = 0;
        ASSERT_NE(lfxhost::parse_number(text, y), lfxhost::number_kind::invalid) << text;
        EXPECT_EQ(std::bit_cast<uint64_t>(y), std::bit_cast<uint64_t>(x)) << text;
    }
    std::string line;
    lfxhost::append_csv_field(line, "a \"b\", c");
    EXPECT_EQ(line, "\"a \"\"b\"\", c\"");
}

// Without metadata a column is numeric when every value is a number or a
// missing value; the sidecar overrides that and adds what CSV cannot hold.
TEST(MemberSchema, InferenceAndMetadata) {
    temp_dir d;
    const std::string path = d.file("m.csv", "x,name,code,empty\n1,abc,007,\n.A,de,12,\n._,,3,.\n,f,4,\n");
    auto schema = lfxhost::load_member_schema(path, false);
    ASSERT_EQ(schema.columns.size(), 4u);
    EXPECT_TRUE(schema.columns[0].numeric);
    EXPECT_FALSE(schema.columns[1].numeric);
    EXPECT_EQ(schema.columns[1].length, 3);
    EXPECT_TRUE(schema.columns[2].numeric);
    EXPECT_TRUE(schema.columns[3].numeric);

    d.file("m.csv-metadata.json", R"({"type": "corr", "label": "Study data",
        "variables": [{"name": "CODE", "type": "character", "length": 5, "label": "Site code"},
                      {"name": "x", "format": "8.2"}]})");
    schema = lfxhost::load_member_schema(path, false);
    EXPECT_EQ(schema.type, "CORR");
    EXPECT_EQ(schema.label, "Study data");
    EXPECT_FALSE(schema.columns[2].numeric);
    EXPECT_EQ(schema.columns[2].length, 5);
    EXPECT_EQ(schema.columns[2].label, "Site code");
    EXPECT_EQ(schema.columns[0].format, "8.2");
    EXPECT_TRUE(schema.columns[0].numeric);

    d.file("m.csv-metadata.json", R"({"variables": [{"name": "nosuch", "type": "numeric"}]})");
    EXPECT_THROW(lfxhost::load_member_schema(path, false), csv_error);
    d.file("m.csv-metadata.json", R"({"variables": [{"name": "x", "type": "complex"}]})");
    EXPECT_THROW(lfxhost::load_member_schema(path, false), csv_error);
    d.file("m.csv-metadata.json", "{not json");
    EXPECT_THROW(lfxhost::load_member_schema(path, false), csv_error);

    // A spreadsheet's byte-order mark is not part of the first name.
    schema = lfxhost::load_member_schema(d.file("bom.csv", "\xEF\xBB\xBFweight,y\n1,2\n"), false);
    EXPECT_EQ(schema.columns[0].name, "weight");
}

// A sidecar that cannot be taken says which file and where: a number out
// of range by its line and column as a syntax error is, a variable
// described twice by both its places (neither description is taken).
TEST(MemberSchema, SidecarFaultsNameTheFileAndThePlace) {
    temp_dir d;
    const std::string path = d.file("m.csv", "x,y\n1,2\n");
    const std::string meta = path + "-metadata.json";
    const struct {
        const char* sidecar;
        const char* message;
    } cases[] = {
        {"{\"variables\": [\n  {\"name\": \"x\", \"length\": 1e400}]}",
         "is not valid JSON: at line 2, column 31: number overflow parsing '1e400'."},
        {"{\"label\": -1e999}", "is not valid JSON: at line 1, column 16: number overflow parsing '-1e999'."},
        {"{\"variables\": [\n  {\"name\": \"x\", \"type\": \"numeric\"},\n  {\"name\": \"X\", \"type\": \"character\"}]}",
         ": variable 2 describes X, which variable 1 describes already."},
        {"{not json", "is not valid JSON: parse error at line 1, column 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sidecar);
        d.file("m.csv-metadata.json", c.sidecar);
        try {
            lfxhost::load_member_schema(path, false);
            ADD_FAILURE() << "no error";
        } catch (const csv_error& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("The metadata file " + meta, 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            EXPECT_EQ(what.find("json.exception"), std::string::npos) << what;
        }
    }
}

// Files of several megabytes are scanned on several threads when the
// session allows them; the schema is the one the record reader's scan
// gives, and a fault still names its line.
TEST(MemberSchema, LargeFilesScannedOnSeveralThreadsGiveTheSameSchema) {
    temp_dir d;
    std::string text = "x,name,late,code\n";
    for (int i = 0; i < 200000; ++i) {
        text += std::to_string(i * 0.5) + "," + std::string(1 + i % 7, 'a') + "," + std::to_string(i % 13) + "," +
                (i % 11 ? std::to_string(i) : ".A") + "\n";
        if (i % 5000 == 0) text += "\n";  // empty lines are skipped
    }
    const std::string tail = "1,abcdefghijklmnopq,n/a,2";  // a longer name, a late text value
    const std::string plain = d.file("big.csv", text + tail + "\n");
    const std::string quoted = d.file("quoted.csv", text + "1,\"abcdefghijklmnopq\",n/a,2\n");
    const std::string ragged = d.file("ragged.csv", text + "1,2\n");

    auto check = [&](const lfxhost::member_schema& s) {
        ASSERT_EQ(s.columns.size(), 4u);
        EXPECT_TRUE(s.columns[0].numeric);
        EXPECT_FALSE(s.columns[1].numeric);
        EXPECT_EQ(s.columns[1].length, 17);
        EXPECT_FALSE(s.columns[2].numeric);
        EXPECT_EQ(s.columns[2].length, 3);
        EXPECT_TRUE(s.columns[3].numeric);
    };
    const std::string line = "line " + std::to_string(200000 + 200000 / 5000 + 2) + ", field 2";
    for (const bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "threads" : "one thread");
        std::unique_ptr<lfxhost::session> session;
        if (threads) {
            session = std::make_unique<lfxhost::session>();
            session->options().threads = true;
            session->options().cpucount = 4;
        }
        check(lfxhost::load_member_schema(plain, false));
        check(lfxhost::load_member_schema(quoted, false));
        try {
            lfxhost::load_member_schema(ragged, false);
            ADD_FAILURE() << "no error for the ragged row";
        } catch (const csv_error& e) {
            EXPECT_NE(std::string(e.what()).find(line), std::string::npos) << e.what();
        }
    }
}

// The threaded scan tells numbers from text by a quick look at each field
// and asks the number reader about anything else: every value below, put
// into the middle of a file of several megabytes, gives the column the
// type and length that one thread's record reader gives it, at a part's
// edge too, and faults still come from the record reader.
TEST(MemberSchema, ThreadedScanTypesEveryKindOfValueAsOneThreadDoes) {
    struct value_case {
        std::string value;
        bool numeric;
    };
    const value_case cases[] = {
        {"-12.5", true},   {"7", true},      {"1e5", true},     {"2.5E-3", true},   {"-1e+2", true},
        {"1e999", true},   {"+1.5", true},   {" 3 ", true},     {".5", true},       {"5.", true},
        {".A", true},      {".", true},      {"", true},        {"inf", true},      {"NaN", true},
        {"1.", true},      {"-", false},     {"1e", false},     {"1e+", false},     {"--1", false},
        {"1.2.3", false},  {"1-2", false},   {"0x1A", false},   {"1d5", false},     {"12a", false},
        {"e5", false},     {"-.", false},    {"1 2", false},    {std::string(70000, '9'), true},
        {std::string(300000, 'z'), false},
    };
    temp_dir d;
    std::string rows;
    for (int i = 0; i < 220000; ++i) rows += std::to_string(i) + ",123456.25,-7.5\n";
    const size_t middle = rows.find('\n', rows.size() / 2) + 1;
    // 4 threads: the parts start near a quarter, a half and three quarters.
    const size_t edge = rows.find('\n', rows.size() / 4) + 1;
    int k = 0;
    for (const value_case& c : cases)
        for (const size_t at : {middle, edge, rows.size()}) {
            SCOPED_TRACE("value " + c.value.substr(0, 20) + " at byte " + std::to_string(at));
            const bool last = at == rows.size();
            std::string text = "i,v,w\n" + rows.substr(0, at) + "1," + c.value + ",2" + (last ? "" : "\n");
            if (!last) text += rows.substr(at);
            const std::string path = d.file("v" + std::to_string(k++) + ".csv", text);
            const lfxhost::member_schema one = lfxhost::load_member_schema(path, false);
            lfxhost::session session;
            session.options().threads = true;
            session.options().cpucount = 4;
            const lfxhost::member_schema many = lfxhost::load_member_schema(path, false);
            ASSERT_EQ(many.columns.size(), 3u);
            EXPECT_EQ(one.columns[1].numeric, c.numeric);
            EXPECT_EQ(many.columns[1].numeric, c.numeric);
            EXPECT_EQ(many.columns[1].length, one.columns[1].length);
            // A text column is as long as its longest value, "123456.25" or this.
            EXPECT_EQ(many.columns[1].length,
                      c.numeric ? 8 : std::min<int>(32767, std::max<int>(9, static_cast<int>(c.value.size()))));
            EXPECT_TRUE(many.columns[0].numeric && many.columns[2].numeric);
            std::filesystem::remove(path);
        }
    // A carriage return or a quote anywhere, and a row with too many fields,
    // are left to the record reader.
    const std::string crlf = d.file("crlf.csv", "i,v,w\r\n" + rows.substr(0, middle) + "1,x,2\r\n" + rows.substr(middle));
    const std::string long_row = d.file("long.csv", "i,v,w\n" + rows.substr(0, middle) + "1,2,3,4\n" + rows.substr(middle));
    lfxhost::session session;
    session.options().threads = true;
    session.options().cpucount = 4;
    const lfxhost::member_schema s = lfxhost::load_member_schema(crlf, false);
    EXPECT_FALSE(s.columns[1].numeric);
    EXPECT_TRUE(s.columns[2].numeric);
    try {
        lfxhost::load_member_schema(long_row, false);
        ADD_FAILURE() << "no error for the long row";
    } catch (const csv_error& e) {
        EXPECT_NE(std::string(e.what()).find("the row has 4 fields where the header has 3"), std::string::npos)
            << e.what();
    }
}

}  // namespace
