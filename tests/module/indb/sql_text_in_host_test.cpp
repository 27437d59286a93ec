// The SQL text builder: trimming, quoting with doubled quotes, the join and
// its listing (password values masked there, kept in the text), decimal
// texts, the data set reference and the strict grammar for data set
// options spliced from a macro variable.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "contract/entry.h"
#include "frame/host_binding.h"
#include "indb/indb.h"
#include "indb/sql_text.h"
#include "kernel/session.h"
#include "step_fixture.h"

namespace {

// Checks what the text builder produces from small lists: pieces and integers are added in order,
// then the join turns the list into one text with its length and sets the caller's list pointer to
// null. Calls on lists go inside run(), and their results are compared there or copied into
// std::string for checks after it. The log is read once run() has returned. The last test combines
// the parts, since a data set reference quotes its names and takes on options only when a debug
// word is set and the grammar accepts them.
class sql_text : public lfxtest::step_fixture {};

// The text one piece stores, through a list of one piece and the join.
std::string piece(const char* text, int32_t length, int32_t flags) {
    lfx::sql_text_list* list = lfx::sql_text_create("piece", -1);
    lfx::sql_text_add(list, text, length, flags);
    char* out = nullptr;
    uint32_t out_length = 0;
    EXPECT_EQ(lfx::sql_text_join(&list, nullptr, &out, &out_length, 0), 0);
    EXPECT_EQ(list, nullptr);
    return out != nullptr ? std::string(out, out_length) : std::string("<none>");
}

struct add_case {
    const char* text;
    // -1 takes the text up to its terminator; a positive count takes only that many bytes, so
    // "abcdef" with 3 stores "abc".
    int32_t length;
    int32_t flags;
    const char* stored;
};

TEST_F(sql_text, PiecesTrimmedAndQuoted) {
    // The flags are bits that add up: 1 drops trailing blanks, 2 drops blanks at both ends, 4
    // makes a single-quoted literal and 8 a double-quoted identifier. So 5 is 1 + 4 and 10 is 2 +
    // 8. Only the quote character in use is doubled.
    const add_case cases[] = {
        {"O'Brien  ", -1, 5, "'O''Brien'"},             // trimmed, quote doubled, literal
        {"a\"b", -1, 8, "\"a\"\"b\""},                  // identifier with a double quote
        {"it's", -1, 12, "'it''s'"},                    // 4 and 8: single quotes win
        {"    ", -1, 5, "''"},                          // all blank: an empty literal
        {"  x  ", -1, 2, "x"},
        {"  x  ", -1, 10, "\"x\""},
        {"''", -1, 4, "''''''"},
        {"Zo\xc3\xab's caf\xc3\xa9", -1, 4, "'Zo\xc3\xab''s caf\xc3\xa9'"},  // multi-byte kept whole
        {"\xe2\x80'; drop", -1, 4, "'\xe2\x80''; drop'"},  // a cut sequence never hides a quote
        {"abc", 0, 5, "<none>"},                        // zero length adds nothing
        {nullptr, 3, 5, "<none>"},                      // nor a null text
        {"abcdef", 3, 0, "abc"},
    };
    run([&] {
        for (const add_case& c : cases) EXPECT_EQ(piece(c.text, c.length, c.flags), c.stored) << c.stored;
    });
}

TEST_F(sql_text, DecimalTexts) {
    struct decimal_case {
        int32_t value;
        const char* text;
    };
    const decimal_case cases[] = {{0, "0"}, {-45, "-45"}, {7, "7"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const decimal_case& c : cases) {
        // The longest text, "-2147483648", has 11 characters. The returned length marks the end of
        // the digits, so the check needs no terminator.
        char buffer[12];
        const int32_t n = lfx::int_to_decimal(c.value, buffer);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.text);
    }
    run([&] {
        lfx::sql_text_list* list = lfx::sql_text_create("ints", -1);
        // INT_MIN has no positive counterpart in int32_t, so a conversion that simply negates the
        // value would overflow here.
        lfx::sql_text_add_int(list, INT_MIN);
        lfx::sql_text_add(list, ",", 1, 0);
        lfx::sql_text_add_int(list, 0);
        char* out = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(lfx::sql_text_join(&list, nullptr, &out, &n, 0), 0);
        EXPECT_EQ(std::string(out, n), "-2147483648,0");
    });
}

TEST_F(sql_text, EmptyAndNullListsAndTheListing) {
    run([&] {
        lfx::sql_text_list* empty = lfx::sql_text_create("empty", -1);
        // Neither output starts at its expected value, so the checks below pass only if the join
        // itself writes null and 0 for an empty list.
        char* out = reinterpret_cast<char*>(1);
        uint32_t n = 9;
        EXPECT_EQ(lfx::sql_text_join(&empty, nullptr, &out, &n, 0), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(empty, nullptr);

        // A list pointer that is null from the start is an error, 1016, unlike a list that was
        // created but holds no pieces, which joins with 0.
        lfx::sql_text_list* none = nullptr;
        EXPECT_EQ(lfx::sql_text_join(&none, nullptr, &out, &n, 0), 1016);
        EXPECT_EQ(out, nullptr);

        // A connection text: the listing masks the password, the text keeps it.
        lfx::sql_text_list* list = lfx::sql_text_create("Connect for SQL", -1);
        lfx::sql_text_add(list, "connect to teradata", -1, 0);
        // The high flags shape the listing alone: 0x2000 and 0x1000 each start a line indented by
        // six blanks, 0x4000 one indented by three, and 0x1000 also masks the piece that follows
        // it.
        lfx::sql_text_add(list, "(USER=", -1, 0x2000);
        lfx::sql_text_add(list, "ann", -1, 0);
        lfx::sql_text_add(list, " PASSWORD=", -1, 0x1000);
        lfx::sql_text_add(list, "s3cr'et", -1, 5);
        lfx::sql_text_add(list, ");", -1, 0x4000);
        EXPECT_EQ(lfx::sql_text_join(&list, nullptr, &out, &n, lfx::sql_flag::print_list), 0);
        EXPECT_EQ(std::string(out, n), "connect to teradata(USER=ann PASSWORD='s3cr''et');");
    });
    EXPECT_NE(log().find("The SQL text list could not be created before."), std::string::npos);
    EXPECT_NE(log().find("Connect for SQL\n"), std::string::npos);
    EXPECT_NE(log().find("   connect to teradata\n"), std::string::npos);
    // A new line drops one leading blank of the piece in the listing only.
    EXPECT_NE(log().find("      (USER=ann\n      PASSWORD=********\n   );"), std::string::npos) << log();
    // The search stops before the quote in the password, so it would find the value whether or not
    // that quote had been doubled.
    EXPECT_EQ(log().find("s3cr"), std::string::npos);
}

TEST_F(sql_text, DataSetOptionsGrammar) {
    struct grammar_case {
        const char* text;
        bool valid;
    };
    // Accepted texts are name=value pairs parted by a blank, the value being a word, a number or a
    // single-quoted literal. A quote doubled inside a literal is refused even though it balances.
    const grammar_case cases[] = {
        {"NULLCHAR=NO", true},
        {"DBTYPE='x' DBFORCE=YES", true},
        {"A=1.5", true},
        {"", false},
        {"NULLCHAR", false},
        {"A=1; drop table t", false},
        {"A=x} union select", false},
        {"A='x'' or 1=1'", false},
        {"A='unterminated", false},
        {"A=\"x\"", false},
        {"1A=x", false},
        {"A=x -- comment", false},
    };
    for (const grammar_case& c : cases)
        EXPECT_EQ(lfx::valid_dataset_options(c.text, static_cast<int32_t>(std::string(c.text).size())), c.valid)
            << c.text;
}

TEST_F(sql_text, DataSetReferenceAndMacroOptions) {
    // The variable's name ends in the member name as it stands, with its quote not doubled;
    // doubling happens only in the reference.
    session.options().macro_variables["SQLDSOPTS_T\"X"] = "NULLCHAR=NO";
    session.options().macro_variables["SQLDSOPTS_BAD"] = "A=1} ; drop table t";
    std::string plain, with_options, refused, no_qualifier;
    run([&] {
        lfx::zsqluse_record z{};
        z.dbms = 1;
        z.schema = const_cast<char*>("my\"schema");
        z.schema_length = 9;
        z.member_length = 3;
        std::memcpy(z.member, "T\"X", 3);
        // z is captured by reference, so each call builds the reference from the record's values
        // at that moment.
        auto join = [&] {
            lfx::sql_text_list* list = lfx::sql_text_create("ref", -1);
            lfx::sql_text_add_dataset(list, &z);
            char* out = nullptr;
            uint32_t n = 0;
            lfx::sql_text_join(&list, nullptr, &out, &n, 0);
            return out != nullptr ? std::string(out, n) : std::string();
        };
        plain = join();
        // The first join ran without this word and left the options out although the macro
        // variable was already set. The word stays on for the joins below.
        session.options().debug_text = "sqldsopts";
        with_options = join();
        z.member_length = 3;
        std::memcpy(z.member, "BAD", 3);
        refused = join();
        // With no schema and a blank libref there is nothing to qualify the member with, so the
        // reference is the quoted member alone, without a leading dot.
        z.dbms = 0;
        z.schema_length = 0;
        std::memset(z.libref, ' ', 8);
        z.libref_length = 0;
        no_qualifier = join();
    });
    EXPECT_EQ(plain, "\"my\"\"schema\".\"T\"\"X\"");
    EXPECT_EQ(with_options, "\"my\"\"schema\".\"T\"\"X\"{option NULLCHAR=NO}");
    EXPECT_EQ(refused, "\"my\"\"schema\".\"BAD\"");
    EXPECT_EQ(no_qualifier, "\"BAD\"");
    // Refused options are reported in the log and dropped, while the reference itself is still
    // written.
    EXPECT_NE(log().find("sqldsopts_BAD is not a plain list of data set options"), std::string::npos) << log();
}

}  // namespace
