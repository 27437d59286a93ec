/*
 * Feeds short programs to read_program and checks how they are cut into items: a step from PROC to
 * its end, or a global statement between steps. An item keeps its opening statement apart from the
 * statements that follow it in the step, and each statement carries its text as written, an
 * upper-case keyword and its place in the program. Tests of valid input go through one helper that
 * reports a failure with the reader's own message; the error test calls the reader directly,
 * because there the failure is what it wants.
 */
#include "parser/program.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using lfxhost::program;
using lfxhost::program_item;

// A failed read is recorded but not fatal, since a function that returns a value cannot use
// ASSERT_TRUE; tests check the item count before they index into a result that may be short.
program read(const std::string& text) {
    program p;
    std::string error;
    EXPECT_TRUE(lfxhost::read_program(text, p, error)) << error;
    return p;
}

TEST(ProgramReader, StepsRunFromProcToQuitNextProcOrEnd) {
    const program p = read(
        "options linesize=100;\n"
        "proc lfx data=a;\n"
        "   model y = x;\n"
        "run;\n"
        "quit;\n"
        "libname study 'data/study';\n"
        "proc rsquare; model y = x1 x2; run;\n"
        "proc Stepwise; model y = x1;\n");
    ASSERT_EQ(p.items.size(), 5u);
    EXPECT_EQ(p.items[0].what, program_item::kind::global_statement);
    EXPECT_EQ(p.items[0].statement.keyword, "OPTIONS");
    EXPECT_EQ(p.items[1].what, program_item::kind::step);
    EXPECT_EQ(p.items[1].procedure, "LFX");
    EXPECT_EQ(p.items[1].statement.text, "proc lfx data=a");
    EXPECT_EQ(p.items[1].statement.line, 2);
    // QUIT closes the step without being stored: MODEL and RUN are listed, and QUIT shows up as
    // ended_by_quit.
    ASSERT_EQ(p.items[1].statements.size(), 2u);
    EXPECT_EQ(p.items[1].statements[0].text, "model y = x");
    EXPECT_EQ(p.items[1].statements[0].line, 3);
    EXPECT_EQ(p.items[1].statements[1].keyword, "RUN");
    EXPECT_TRUE(p.items[1].ended_by_quit);
    EXPECT_EQ(p.items[2].statement.keyword, "LIBNAME");
    EXPECT_EQ(p.items[3].procedure, "RSQUARE");
    EXPECT_FALSE(p.items[3].ended_by_quit);  // ended by the next PROC
    EXPECT_EQ(p.items[4].procedure, "STEPWISE");
    // No RUN or QUIT follows this MODEL, so the end of the text closes the step.
    EXPECT_EQ(p.items[4].statements.size(), 1u);
}

TEST(ProgramReader, CommentsAndQuotes) {
    const program p = read(
        "/* a comment; with a semicolon */ proc lfx;\n"
        "* a comment statement;\n"
        "title 'it''s; fine';\n"
        "model y = x /* inline; */ / p;\n");
    ASSERT_EQ(p.items.size(), 1u);
    ASSERT_EQ(p.items[0].statements.size(), 2u);
    // The doubled quote stays doubled, and the semicolon inside the quotes does not split the
    // statement.
    EXPECT_EQ(p.items[0].statements[0].text, "title 'it''s; fine'");
    EXPECT_EQ(p.items[0].statements[0].line, 3);
    // A comment leaves one blank behind; with the blanks on either side of it that makes three
    // between x and the slash.
    EXPECT_EQ(p.items[0].statements[1].text, "model y = x   / p");
}

TEST(ProgramReader, StatementsKnowTheirColumnsAndKeepLinesAcrossComments) {
    const program p = read(
        "proc lfx;\n"
        "   model y = /* a comment\n"
        "   over two lines */ x;  test x = 0;\n");
    ASSERT_EQ(p.items[0].statements.size(), 2u);
    EXPECT_EQ(p.items[0].statements[0].line, 2);
    EXPECT_EQ(p.items[0].statements[0].column, 4);
    // The comment's newline stays, so a token after it is on line 3.
    EXPECT_EQ(std::count(p.items[0].statements[0].text.begin(), p.items[0].statements[0].text.end(), '\n'), 1);
    EXPECT_EQ(p.items[0].statements[1].line, 3);
    // Columns count from 1 on the statement's own line, the tail of the comment included: x is at
    // 22, the semicolon at 23, and after two blanks TEST begins at 26.
    EXPECT_EQ(p.items[0].statements[1].column, 26);
}

// A statement of a million names is read whole, in time linear in its
// length (it once took minutes); blanks and comments after the last
// semicolon are no statement.
TEST(ProgramReader, LongStatementAndTrailingBlanks) {
    std::string text = "proc lfx;\nmodel y =";
    for (int i = 0; i < 1000000; ++i) text += " x1";
    text += ";\n  /* done */ \n\n";
    const program p = read(text);
    ASSERT_EQ(p.items.size(), 1u);
    ASSERT_EQ(p.items[0].statements.size(), 1u);
    // "model y =" has 9 characters and each " x1" adds 3.
    EXPECT_EQ(p.items[0].statements[0].text.size(), 9u + 3000000u);
    EXPECT_EQ(p.items[0].statements[0].line, 2);
    EXPECT_EQ(p.items[0].statements[0].column, 1);
}

TEST(ProgramReader, AByteOrderMarkBeforeTheProgramIsSkipped) {
    // As editors save UTF-8 on some systems: the first statement is read
    // whole and keeps its line.
    const program p = read("\xEF\xBB\xBFlibname study 'data';\nproc lfx data=study.a;\n");
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].what, program_item::kind::global_statement);
    EXPECT_EQ(p.items[0].statement.keyword, "LIBNAME");
    EXPECT_EQ(p.items[0].statement.text, "libname study 'data'");
    EXPECT_EQ(p.items[0].statement.line, 1);
    EXPECT_EQ(p.items[1].procedure, "LFX");
}

TEST(ProgramReader, Errors) {
    struct error_case {
        const char* text;
        const char* message;
    };
    for (const error_case& c : {error_case{"proc lfx; /* open", "line 1: a comment is not closed"},
                                error_case{"proc lfx;\ntitle 'open;", "line 2: a quoted string is not closed"},
                                error_case{"proc lfx; run", "does not end with a semicolon"},
                                error_case{"proc lfx; /* c */ 'q'", "line 1: the last statement does not end"},
                                error_case{"proc ;", "names no procedure"}}) {
        program p;
        std::string error;
        EXPECT_FALSE(lfxhost::read_program(c.text, p, error)) << c.text;
        // The expected messages are fragments, so the wording around them may change without
        // breaking the test.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
