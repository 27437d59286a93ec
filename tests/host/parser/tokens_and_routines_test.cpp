// The tokeniser, macro variables, OPTIONS and the host routines of the
// parser that the module calls (growable lists, system options).
#include <gtest/gtest.h>

#include <cstring>

#include "contract/entry.h"
#include "frame/host_binding.h"
#include "contract/statement_records.h"
#include "kernel/session.h"
#include "memory/out_of_memory.h"
#include "parser/global_statements.h"
#include "parser/tokens.h"

namespace {

using lfxhost::token;

TEST(Tokens, ConstantsNamesAndPositions) {
    std::vector<token> t;
    std::string error;
    // Day 0 is 1 January 1960; 14610 days to 1 January 2000 (R: as.numeric(as.Date("2000-01-01") - as.Date("1960-01-01"))).
    ASSERT_TRUE(lfxhost::tokenize("x='01jan1960'd '01JAN2000'd '12:30't '02jan1960:00:00:10'dt .A . 1e3 work.a r. BEST12.",
                                  3, 5, t, error))
        << error;
    // x and = make two tokens, then come four constants, two missing values, a number, three names
    // and the end token, which is counted as well: 13.
    ASSERT_EQ(t.size(), 13u);
    EXPECT_EQ(t[0].text, "X");
    // The 3 and 5 passed in are the place of the text's first character, so a token reports its
    // place in the program and not within its statement.
    EXPECT_EQ(t[0].line, 3);
    EXPECT_EQ(t[0].column, 5);
    EXPECT_EQ(t[2].value, 0);
    EXPECT_EQ(t[3].value, 14610);
    // A time counts seconds from midnight: 12 * 3600 + 30 * 60 = 45000.
    EXPECT_EQ(t[4].value, 45000);
    // A datetime counts seconds from the start of 1960, so 10 seconds into 2 January is one whole
    // day plus 10.
    EXPECT_EQ(t[5].value, 86400 + 10);
    EXPECT_EQ(t[6].what, token::kind::missing);
    EXPECT_EQ(t[6].text, ".A");
    EXPECT_EQ(t[7].what, token::kind::missing);
    EXPECT_EQ(t[8].value, 1000);
    // The value is whole, but a number written with an exponent is not marked as an integer.
    EXPECT_FALSE(t[8].integer);
    // A two-level name is a single token in upper case. The period also stays with R. and BEST12.,
    // while one standing alone is a missing value.
    EXPECT_EQ(t[9].text, "WORK.A");
    EXPECT_EQ(t[10].text, "R.");
    EXPECT_EQ(t[11].text, "BEST12.");
    EXPECT_EQ(t[12].what, token::kind::end);

    ASSERT_TRUE(lfxhost::tokenize("a\n  b--c <= ^=", 7, 1, t, error));
    EXPECT_EQ(t[1].line, 8);
    // The column restarts at 1 after the newline: two blanks, then b at 3.
    EXPECT_EQ(t[1].column, 3);
    // The longer operators win: "--", "<=" and "^=" are one token each, not two.
    EXPECT_TRUE(t[2].is("--"));
    EXPECT_TRUE(t[4].is("<="));
    EXPECT_TRUE(t[5].is("^="));

    EXPECT_FALSE(lfxhost::tokenize("x = 'open", 2, 1, t, error));
    EXPECT_EQ(error, "line 2 column 5: a quoted string is not closed.");
    // The date is checked against the calendar and not just for its form. The message points at
    // the opening quote, column 5.
    EXPECT_FALSE(lfxhost::tokenize("x = '31feb2000'd", 2, 1, t, error));
    EXPECT_EQ(error, "line 2 column 5: '31feb2000'D is not a valid date constant.");

    // A character that is not valid is shown whole (a UTF-8 character of
    // two to four bytes), or by its code (a control character, a NUL, a
    // byte that begins no character), never as half a character.
    const struct {
        // A std::string and not a char pointer, because one text contains a NUL: "x = a", the NUL
        // and b make the 7 characters given to the constructor.
        std::string text, shown;
    } invalid[] = {
        {"x = \xC3\xA9t\xC3\xA9", "the character '\xC3\xA9'"},
        {"x = \xE2\x82\xAC", "the character '\xE2\x82\xAC'"},
        {"x = \xF0\x9F\x98\x80", "the character '\xF0\x9F\x98\x80'"},
        {std::string("x = a\0b", 7), "the character U+0000"},
        {"x = \x01", "the character U+0001"},
        {"x = \xC3", "the character byte 0xC3"},
        {"x = \xC3x", "the character byte 0xC3"},
        {"x = \xA9", "the character byte 0xA9"},
    };
    for (const auto& c : invalid) {
        EXPECT_FALSE(lfxhost::tokenize(c.text, 2, 1, t, error)) << c.shown;
        EXPECT_NE(error.find(c.shown + " is not valid here."), std::string::npos) << error;
        // A raw NUL in the message could cut it short wherever it is handled as a C string.
        EXPECT_EQ(error.find('\0'), std::string::npos) << c.shown;
    }
}

TEST(Tokens, MacroVariables) {
    std::vector<std::string> undefined;
    // The keys are in upper case, and &dep and &x still find them: names are folded before the
    // lookup.
    const std::map<std::string, std::string> vars = {{"DEP", "y"}, {"X", "x1 x2"}};
    // Starts as true so that the check below proves the call sets it to false.
    bool too_long = true;
    // A period after a name ends it and is dropped, so "&X.z" becomes x1 x2z. Single quotes keep
    // &dep as written, double quotes do not. &none has no value: it stays in the text and is
    // reported in upper case.
    EXPECT_EQ(lfxhost::substitute_macro_variables("model &dep = &x. &X.z '&dep' \"&dep\" &none", vars, undefined,
                                                  too_long),
              "model y = x1 x2 x1 x2z '&dep' \"y\" &none");
    EXPECT_FALSE(too_long);
    EXPECT_EQ(undefined, std::vector<std::string>{"NONE"});
    // A text that would pass the limit is refused, not built.
    const std::map<std::string, std::string> wide = {{"A", std::string(40000, 'a')}};
    // 40000 characters fit under the limit of 65534; two copies and the blank between them make
    // 80001 and do not.
    EXPECT_EQ(lfxhost::substitute_macro_variables("&a", wide, undefined, too_long).size(), 40000u);
    EXPECT_FALSE(too_long);
    EXPECT_TRUE(lfxhost::substitute_macro_variables("&a &a", wide, undefined, too_long).empty());
    EXPECT_TRUE(too_long);
}

// A global statement whose memory runs out fails with an error naming the
// bytes asked for, and the program goes on with its next statement.
TEST(HostRoutines, MemoryThatRunsOutInAGlobalStatementIsAnError) {
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    session.log().keep_copy(true);
    lfxhost::program p;
    std::string error;
    ASSERT_TRUE(lfxhost::read_program("%let a = " + std::string(40000, 'a') + ";\n%let b = &a &a;\n%let c = 1;\n", p,
                                      error));
    // The first request of 64 KB or more is the text of &a &a.
    lfxhost::fail_large_allocation_at(1);
    const int status = session.run_program(p);
    // Read before the failure is disarmed, since afterwards it would look as if it had fired in
    // any case.
    const bool fired = !lfxhost::large_allocation_failure_armed();
    // Disarmed before the first ASSERT, which leaves the test when it fails; otherwise later tests
    // would meet the failure.
    lfxhost::fail_large_allocation_at(0);
    ASSERT_TRUE(fired);
    EXPECT_EQ(status, 2);
    EXPECT_NE(session.log().copy().find("ERROR: line 2: Out of memory: a request for "), std::string::npos)
        << session.log().copy();
    // The failed %LET leaves B undefined, while the statement after it sets C.
    EXPECT_EQ(session.options().macro_variables.count("B"), 0u);
    EXPECT_EQ(session.options().macro_variables.at("C"), "1");
}

// A statement too long as written is told so; one that only grows too long
// when its macro variables are replaced is blamed on them.
TEST(HostRoutines, StatementsTooLongAsWrittenOrAfterReplacement) {
    struct too_long_case {
        std::string program;
        const char* message;
        // Must not appear in the log: each kind of error is checked not to be reported as the
        // other.
        const char* not_message;
    };
    // Past the limit already as written. In the LIBNAME case 11 characters stand before it and a
    // quote after it, which gives 70012. The third case uses 40000 characters, so both of its
    // statements fit until &a &a is replaced.
    const std::string long_text(70000, 'a');
    const too_long_case cases[] = {
        {"%let a = " + long_text + ";\n",
         "line 1: the statement is 70000 characters long; a statement can hold at most "
         "65534 characters.",
         "macro variables replaced"},
        {"options ls=80;\nlibname x '" + long_text + "';\n", "line 2: the statement is 70012 characters long",
         "macro variables replaced"},
        {"%let a = " + std::string(40000, 'a') + ";\n%let b = &a &a;\n",
         "line 2: the text with its macro variables replaced would be longer than 65534 characters",
         "characters long;"},
    };
    for (const too_long_case& c : cases) {
        lfxhost::session session;
        session.log().open("/dev/null", nullptr);
        session.log().keep_copy(true);
        lfxhost::program p;
        std::string error;
        ASSERT_TRUE(lfxhost::read_program(c.program, p, error)) << error;
        EXPECT_EQ(session.run_program(p), 2);
        const std::string log = session.log().copy();
        // A failure prints the first 500 characters of the log, which may otherwise hold the whole
        // long statement.
        EXPECT_NE(log.find(c.message), std::string::npos) << log.substr(0, 500);
        EXPECT_EQ(log.find(c.not_message), std::string::npos) << log.substr(0, 500);
    }
}

TEST(HostRoutines, OptionsListsAndSystemOptions) {
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    session.log().keep_copy(true);
    lfxhost::program p;
    std::string error;
    ASSERT_TRUE(lfxhost::read_program("options nothreads cpucount=3 ls=120 ps=40 debug='Syn,sem' msglevel=i formchar='|----|+|---+=|-/\\<>*' nosuchoption=1;\n"
                                      "options linesize=10;\n%let a = 1;\n%let b = &a.2;\n",
                                      p, error));
    EXPECT_EQ(session.run_program(p), 2);  // LINESIZE=10 is out of range
    EXPECT_NE(session.log().copy().find("ERROR: line 2 column 18: LINESIZE= takes an integer from 64 to 256."),
              std::string::npos)
        << session.log().copy();
    // An option that is not known gives a warning, and the options before it on the same statement
    // still take effect.
    EXPECT_NE(session.log().copy().find("WARNING: line 1 column 102: the system option NOSUCHOPTION is not known"),
              std::string::npos)
        << session.log().copy();
    EXPECT_FALSE(session.options().threads);
    EXPECT_EQ(session.options().cpucount, 3);
    // The rejected LINESIZE=10 of the second statement leaves the 120 set by LS= in place.
    EXPECT_EQ(session.options().linesize, 120);
    EXPECT_EQ(session.options().pagesize, 40);
    // MSGLEVEL is stored in upper case, whereas the quoted DEBUG value below keeps its case.
    EXPECT_EQ(session.options().msglevel, "I");
    // The period ends the name a, so &a.2 is 1 followed by 2.
    EXPECT_EQ(session.options().macro_variables.at("B"), "12");

    // A step made by hand with no statements: the routines need a running step but no parsed
    // program.
    lfxhost::program_item step;
    step.procedure = "LFX";
    session.run_in_step(step, [&] {
        mcn_main(session.context(), &session);
        int32_t length = 0;
        const char* debug = lfx::get_option_string("DEBUG", &length);
        ASSERT_NE(debug, nullptr);
        EXPECT_EQ(std::string(debug, static_cast<size_t>(length)), "Syn,sem");
        // Starts at -1, so the 0 expected for NOTHREADS shows that the call has written it.
        double value = -1;
        EXPECT_EQ(lfx::get_system_option_value("THREADS", 7, 0, 0, 0, &value, 0, nullptr), 0);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(lfx::get_system_option_value("CPUCOUNT", 8, 0, 0, 0, &value, 0, nullptr), 0);
        EXPECT_EQ(value, 3);
        char buffer[8];
        char* text = buffer;
        // Goes in as the room in the buffer and comes back as the length of the text, which is why
        // the next line builds the string from it.
        length = sizeof buffer;
        EXPECT_EQ(lfx::get_system_option_text(nullptr, 4291, 0, 0, 0, &text, &length, 0, nullptr), 0);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "I");
        EXPECT_NE(lfx::get_system_option_text(nullptr, 4429, 0, 0, 0, &text, &length, 0, nullptr), 0);

        // A read list as the PROC set-up builds it: element 0 the intercept.
        lfx::statement_cell cell{};
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(lfx::list_reserve(&cell, lfx::list_of_int32, 1), 0);
            // list_reserve has already raised count, so the new element is the last one. The
            // pointer is read from the cell again on each turn, because the list may move when it
            // grows.
            static_cast<int32_t*>(cell.pointer)[cell.count - 1] = i;
        }
        EXPECT_EQ(cell.flag, lfx::list_marker);
        EXPECT_EQ(cell.kind, lfx::list_of_int32);
        ASSERT_EQ(cell.count, 100);
        EXPECT_EQ(static_cast<int32_t*>(cell.pointer)[99], 99);
        EXPECT_NE(lfx::list_reserve(&cell, lfx::list_of_double, 1), 0);  // a list keeps its kind
        lfx::statement_cell doubles{};
        // Returns the index of the new element, so 0 and then 1. The size of the first element
        // settles the list: asking for 4 bytes where it holds 8 gives -1.
        EXPECT_EQ(lfx::list_append(&doubles, 8), 0);
        EXPECT_EQ(lfx::list_append(&doubles, 8), 1);
        EXPECT_EQ(lfx::list_append(&doubles, 4), -1);
        lfx::end_step(0, 0);
    });
    // Cleared while the session still exists, so the module is not left with a pointer to a
    // destroyed one.
    lfx::globals::host_context = nullptr;
}

}  // namespace
