// Programs run through the host with the real module library and a fake
// data catalogue; every statement handed to the procedure is dumped and
// compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_catalog.h"
#include "kernel/session.h"
#include "output/output_system.h"
#include "parser/statement_driver.h"

namespace {

struct run_result {
    int status = 0;
    std::string dump;
    std::string log;
};

// Runs a whole program through a new session, so no options, macro variables or log text carry
// over from one case to the next. The catalogue belongs to the caller, who can look at it
// afterwards; null runs the program without one.
run_result run(const std::string& text, lfxtest::fake_catalog* catalog) {
    run_result r;
    lfxhost::program p;
    std::string error;
    EXPECT_TRUE(lfxhost::read_program(text, p, error)) << error;
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    // The log file itself goes to /dev/null; this copy is what the tests search for messages.
    session.log().keep_copy(true);
    session.add_module_directory(LFX_TEST_LIBRARY_DIR);
    session.set_data_catalog(catalog);
    lfxhost::output::settings settings;
    settings.keep_listing = true;
    lfxhost::output::output_system output(session, settings);
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream allocates the buffer itself and promises buffer and size only after a flush
    // or close. Hence the order below: close the stream, copy the text, then free the buffer.
    std::FILE* out = open_memstream(&buffer, &size);
    lfxhost::set_statement_dump(out);
    r.status = session.run_program(p);
    // The dump is switched off before its stream is closed, so nothing can write to a closed
    // stream.
    lfxhost::set_statement_dump(nullptr);
    std::fclose(out);
    r.dump.assign(buffer, size);
    std::free(buffer);
    r.log = session.log().copy();
    return r;
}

// Variables of the test data set, numbered from 1 in this order.
lfxtest::fake_catalog houses() {
    // The "$" marks a character variable and is not part of its name: name is number 5 and town
    // number 10. They sit between numeric variables on purpose for the tests of ranges, where a
    // range by position takes them in and a range by number does not.
    lfxtest::fake_catalog c;
    c.add("WORK", "HOUSES",
          {"y", "x1", "x2", "x3", "$name", "x4", "x5", "w", "f", "$town", "age", "area"});
    return c;
}

// The dump of the statement whose keyword is given (the first one).
std::string statement_dump(const std::string& dump, const std::string& keyword) {
    // The newline is part of the search, so asking for FREQ does not match a FREQUENCY statement.
    const size_t at = dump.find("statement " + keyword + "\n");
    if (at == std::string::npos) return "(no " + keyword + " statement)";
    const size_t end = dump.find("\n", dump.find("\n", at) + 1);
    size_t stop = at;
    // up to the next statement, run or end line
    for (size_t i = dump.find('\n', at) + 1; i < dump.size(); i = dump.find('\n', i) + 1) {
        // The bits and cells of a statement are indented by two blanks. The first line without
        // that indent is the next statement, a run line or the end line, and the block stops
        // before it.
        if (dump.compare(i, 2, "  ") != 0) {
            stop = i;
            break;
        }
        // Holds when no such line follows: the block then reaches to the end of the dump.
        stop = dump.size();
    }
    (void)end;
    return dump.substr(at, stop - at);
}

struct statement_case {
    const char* procedure;
    const char* statement;
    // Given separately because the statement's text need not begin with its keyword: a label may
    // come first, as in "h1: test ...".
    const char* keyword;
    // A "-" after bits means that none is set; a cell line gives the cell's number, its kind and
    // its values. For "model y x2 = {x1 x3} x4" cell 1 holds 1 3, the dependent variables, and
    // cell 2 holds -1 2 4 -2 6, where -1 and -2 stand at the braces around variables 2 and 4.
    const char* expected;  // the statement's dump
};

// Each statement runs after a PROC statement naming WORK.HOUSES.
TEST(StatementParser, BitsCellsAndTokenLists) {
    // Equations are stored as two lists that are read side by side. In "restrict 2*x1 - x2 = 3"
    // cell 1 holds -1 2 -2 3 -4 -1 -3 -5: plus, variable 2, minus, variable 3, the equal sign,
    // plus, a constant, the end. Cell 2 holds 2 1 3, the two coefficients and the constant in the
    // order they are met. A missing sign is stored as plus and a missing coefficient as 1. In
    // "test x1, x2=0" the comma's 1 gives 1 1 1 0, so both lists must be followed in step.
    const statement_case cases[] = {
        // A statistic plot with a 95% option: bits 10 and 30; codes R. * P. no symbol.
        {"lfx", "plot r.*p. / pred95", "PLOT", "statement PLOT\n  bits 10 30\n  cell 1 ints -7 -18 -1 -19\n  cell 2 texts\n"},
        // A comma between equations ends one and adds a 1; the end writes the last -5.
        {"lfx", "test x1, x2=0", "TEST",
         "statement TEST\n  bits -\n  cell 1 ints -1 2 -5 -1 3 -4 -1 -3 -5\n  cell 2 numbers 1 1 1 0\n"
         "  cell 4 ints\n  cell 5 numbers\n"},
        {"lfx", "restrict 2*x1 - x2 = 3", "RESTRICT",
         "statement RESTRICT\n  bits -\n  cell 1 ints -1 2 -2 3 -4 -1 -3 -5\n  cell 2 numbers 2 1 3\n"
         "  cell 4 ints\n  cell 5 numbers\n"},
        // A chain of sides: a = b = c.
        {"lfx", "test x1 = x2 = 0", "TEST",
         "statement TEST\n  bits -\n  cell 1 ints -1 2 -4 -1 3 -4 -1 -3 -5\n  cell 2 numbers 1 1 0\n"
         "  cell 4 ints\n  cell 5 numbers\n"},
        {"lfx", "h1: test intercept - 0.5 x1 = -2 / print", "TEST",
         "statement TEST\n  bits 1\n  cell 1 ints -1 0 -2 2 -4 -2 -3 -5\n  cell 2 numbers 1 0.5 2\n"
         "  cell 3 text 'h1'\n  cell 4 ints\n  cell 5 numbers\n"},
        // Runs of signs are written sign by sign; "--" is two minus signs.
        {"lfx", "test x1 - - x2 = 0, x1 + - x2 = -x3", "TEST",
         "statement TEST\n  bits -\n  cell 1 ints -1 2 -2 -2 3 -4 -1 -3 -5 -1 2 -1 -2 3 -4 -2 4 -5\n"
         "  cell 2 numbers 1 1 0 1 1 1 1\n  cell 4 ints\n  cell 5 numbers\n"},
        {"lfx", "restrict x1--x2 = + + - 1", "RESTRICT",
         "statement RESTRICT\n  bits -\n  cell 1 ints -1 2 -2 -2 3 -4 -1 -1 -2 -3 -5\n  cell 2 numbers 1 1 1\n"
         "  cell 4 ints\n  cell 5 numbers\n"},
        {"lfx", "mtest - - x1, x2", "MTEST",
         "statement MTEST\n  bits -\n  cell 1 ints -2 -2 2 -5 -1 3 -5\n  cell 2 numbers 1 1 1\n  cell 4 ints\n"
         "  cell 5 numbers\n"},
        // Statistics options keep their order and repeats in cell 12.
        {"lfx", "model y = x1 / sse aic sse", "MODEL",
         "statement MODEL\n  bits -\n  cell 1 ints 1\n  cell 2 ints 2\n  cell 12 numbers 32 39 32\n"},
        {"lfx", "model y = x1 / selection=forward", "MODEL",
         "statement MODEL\n  bits -\n  cell 1 ints 1\n  cell 2 ints 2\n  cell 5 numbers 0 -1\n"},
        {"lfx", "model y = x1 / method=cp", "MODEL",
         "statement MODEL\n  bits -\n  cell 1 ints 1\n  cell 2 ints 2\n  cell 5 numbers -10 -9\n"},
        {"lfx", "model y = x1 / dwprob", "MODEL", "statement MODEL\n  bits 4 57\n  cell 1 ints 1\n  cell 2 ints 2\n"},
        {"lfx", "m1: model y x2 = {x1 x3} x4 / noint slentry=0.15 hccmethod=3 groupnames='a' 'b' ridge=0 to 0.1 by 0.05",
         "MODEL",
         "statement MODEL\n  bits 2\n  cell 1 ints 1 3\n  cell 2 ints -1 2 4 -2 6\n  cell 3 text 'm1'\n"
         "  cell 7 number 0.15\n  cell 15 texts 'a' 'b'\n  cell 16 numbers 0 0.05 0.1\n"
         "  cell 20 number 3\n"},
        {"lfx", "performance alldetails", "PERFORMANCE", "statement PERFORMANCE\n  bits 6 9\n"},
        {"lfx", "performance threads=no cpucount=4 iomode=line fanout", "PERFORMANCE",
         "statement PERFORMANCE\n  bits 2 12 13\n  cell 1 number 4\n"},
        {"lfx", "output out=work.diag p=pred r=res1-res2 l95=low", "OUTPUT",
         "statement OUTPUT\n  bits 1\n  cell 1 texts 'pred'\n  cell 5 texts 'low'\n  cell 7 texts 'res1' 'res2'\n"
         "  cell 18 output WORK.DIAG\n"},
        {"lfx", "output p=yhat", "OUTPUT", "statement OUTPUT\n  bits -\n  cell 1 texts 'yhat'\n  cell 18 output WORK.DATA1\n"},
        {"lfx", "reweight r. > 2 & obs. = 3 / weight=0.5", "REWEIGHT",
         "statement REWEIGHT\n  bits -\n  cell 1 ints -21 -7 -20 -28 -22 -21 -30 -19 -28\n"
         "  cell 3 numbers 2 3\n  cell 4 number 0.5\n  cell 6 texts\n"},
        {"lfx", "reweight name = 'a' | x1 ge .B", "REWEIGHT",
         "statement REWEIGHT\n  bits -\n  cell 1 ints -21 5 -19 -29 -23 -21 2 -27 -28\n  cell 3 numbers .B\n"
         "  cell 6 texts 'a'\n"},
        {"lfx", "paint l95. < . / symbol='*'", "PAINT",
         "statement PAINT\n  bits 31\n  cell 1 ints -21 -5 -18 -28\n  cell 2 text '*'\n  cell 3 numbers .\n  cell 6 texts\n"},
        {"lfx", "plot (y x1)*x2='+' y*x3=name / overlay vref=1,2 name='g1'", "PLOT",
         "statement PLOT\n  bits 1\n  cell 1 ints 1 2 -18 3 -20 1 -18 4 -21 5\n  cell 2 texts '+'\n"
         "  cell 7 text 'g1'\n  cell 15 numbers 1 2\n"},
        {"lfx", "mtest x1, x2 / mstat=exact canprint", "MTEST",
         "statement MTEST\n  bits 2 4\n  cell 1 ints -1 2 -5 -1 3 -5\n  cell 2 numbers 1 1 1\n  cell 4 ints\n"
         "  cell 5 numbers\n"},
        {"lfx", "print collin anova", "PRINT", "statement PRINT\n  bits 15 18\n"},
        {"lfx", "freq f", "FREQ", "statement FREQ\n  bits -\n  cell 1 ints 9\n"},
        {"lfx", "frequency f", "FREQUENCY", "statement FREQUENCY\n  bits -\n  cell 1 ints 9\n"},
        {"lfx", "store work.mystore / label='fits'", "STORE",
         "statement STORE\n  bits 3\n  cell 1 text 'work.mystore'\n  cell 5 text 'fits'\n"},
        // Under the STEPWISE grammar FORWARD is a MODEL bit.
        {"stepwise", "model y = x1 x2 / forward sle=0.1", "MODEL",
         "statement MODEL\n  bits 2\n  cell 1 ints 1\n  cell 2 ints 2 3\n  cell 5 number 0.1\n"},
        {"rsquare", "model y = x1 x2 / cp sse start=1", "MODEL",
         "statement MODEL\n  bits 8 10\n  cell 1 ints 1\n  cell 2 ints 2 3\n  cell 6 number 1\n"},
        {"rsquare", "freq f", "FREQ", "statement FREQ\n  bits -\n  cell 1 ints 9\n"},
    };
    for (const statement_case& c : cases) {
        // A new catalogue for each case: it records the data sets a run opens, and a case should
        // not depend on the ones before it.
        lfxtest::fake_catalog catalog = houses();
        const run_result r = run(std::string("proc ") + c.procedure + " data=houses;\n" + c.statement + ";\nrun;\n", &catalog);
        // The log is printed on a mismatch because a rejected statement is missing from the dump,
        // and the reason stands in the log alone.
        EXPECT_EQ(statement_dump(r.dump, c.keyword), c.expected) << c.statement << "\n" << r.log;
    }
}

TEST(StatementParser, ProcOptionsAndPlots) {
    lfxtest::fake_catalog catalog = houses();
    // The options are spread over two lines and mix plain words, values and the nested PLOTS=
    // lists, all within a single PROC statement.
    const run_result r = run(
        "proc lfx data=work.houses outest=est outsscp=work.ss simple alpha=0.1 gout=mylib.graphs usesql=mixed\n"
        "   plots(maxpoints=100 200 stats=(aic cp))=(diagnostics(stats=none unpack) fit(nocli) cp criteria predictions(x=x2) ridge(vifaxis=log));\n"
        "run;\n",
        &catalog);
    // Names are completed and written in upper case: houses and est end up in library WORK.
    // GOUT=mylib.graphs is split, library in cell 16 and member in cell 17. The two values of
    // MAXPOINTS= also go to separate cells, 100 to cell 18 and 200 to cell 25. Data sets show the
    // mode they are opened in, input or output, before the name.
    EXPECT_EQ(statement_dump(r.dump, "PROC"),
              "statement PROC\n  bits 2 34 38 41 42 43 58 68 70 104 105 129 132 135 136 154 161 171 183\n  cell 2 input WORK.HOUSES\n"
              "  cell 3 output WORK.SS\n  cell 4 output WORK.EST\n  cell 9 number 0.1\n  cell 16 text 'MYLIB'\n"
              "  cell 17 text 'GRAPHS'\n  cell 18 number 100\n  cell 19 ints 3\n  cell 24 number 3\n  cell 25 number 200\n")
        << r.log;
}

TEST(StatementParser, VariableListForms) {
    // Variables: y x1 x2 x3 $name x4 x5 w f $town age area (1 to 12).
    const struct {
        // One hyphen between numbered names counts by number: x1-x3 gives 2 3 4. Two hyphens go by
        // position: x2--x4 gives 3 4 5 6 and takes in name, number 5. With NUMERIC or CHARACTER in
        // the middle the range goes by position and keeps one type, so x3-numeric-w drops 5 from 4
        // to 8. "x:" takes the names that begin with x. Names match in either case, and the order
        // written is kept: "AGE y" gives 11 1.
        const char* list;
        const char* numbers;
    } cases[] = {
        {"x1-x3", "2 3 4"},         {"x2--x4", "3 4 5 6"},        {"x3-numeric-w", "4 6 7 8"},
        {"x3-character-town", "5 10"}, {"x3-char-town", "5 10"}, {"x:", "2 3 4 6 7"},
        {"_numeric_", "1 2 3 4 6 7 8 9 11 12"}, {"_character_", "5 10"}, {"_char_", "5 10"},
        {"_all_", "1 2 3 4 5 6 7 8 9 10 11 12"}, {"AGE y", "11 1"},
    };
    for (const auto& c : cases) {
        lfxtest::fake_catalog catalog = houses();
        // ID carries the lists: it takes character variables too.
        const run_result r = run(std::string("proc lfx data=houses; id ") + c.list + ";\nrun;\n", &catalog);
        EXPECT_EQ(statement_dump(r.dump, "ID"), std::string("statement ID\n  bits -\n  cell 1 ints ") + c.numbers + "\n")
            << c.list << "\n" << r.log;
    }
}

// A numbered range whose first name has leading zeros keeps their width:
// a08-a11 names a08 a09 a10 a11, not a8 and a9.  Without leading zeros the
// numbers are written plainly.
TEST(StatementParser, NumberedRangesKeepLeadingZeros) {
    const struct {
        const char* list;
        const char* numbers;
    } cases[] = {{"a08-a11", "1 2 3 4"}, {"b1-b3", "6 7 8"}, {"c007-c009", "9 10 11"}};
    for (const auto& c : cases) {
        lfxtest::fake_catalog catalog;
        // y takes number 5 and separates the padded names from the plain ones, so b1 is 6 and c007
        // is 9. Both a08-a11 and c007-c009 name variables that exist only with their zeros.
        catalog.add("WORK", "PADDED", {"a08", "a09", "a10", "a11", "y", "b1", "b2", "b3", "c007", "c008", "c009"});
        const run_result r = run(std::string("proc lfx data=padded; var ") + c.list + ";\nrun;\n", &catalog);
        EXPECT_EQ(statement_dump(r.dump, "VAR"), std::string("statement VAR\n  bits -\n  cell 1 ints ") + c.numbers + "\n")
            << c.list << "\n" << r.log;
    }
}

TEST(StatementParser, SyntaxErrorsAreReportedAndNotHandedOver) {
    const struct {
        // Several values lie just past a limit so that a silent conversion would show. 4294967297
        // is 2 to the 32nd plus 1 and would wrap to 1, a valid BEST=; 2147483648 is one more than
        // the largest 32-bit integer. x1-x9 stops at X6 because the data set has x1 to x5, while
        // x1-x2000000000 must be refused by its count, before the names are looked up.
        const char* program;
        // Searched for in the log as a fragment. Where a line and column are given they are
        // checked too: in the first program the PROC statement fills 21 columns, MODEL starts at
        // 23 and nosuch at 36.
        const char* message;
    } cases[] = {
        {"proc lfx data=houses; model y = x1 nosuch; run;", "ERROR: line 1 column 36: variable nosuch is not in data set WORK.HOUSES."},
        {"proc rsquare data=houses;\n  plot y*x1; run;", "ERROR: line 2 column 3: the PLOT statement is not valid in PROC RSQUARE."},
        {"proc stepwise data=houses; freq f; run;", "ERROR: line 1 column 28: the FREQ statement is not valid in PROC STEPWISE."},
        {"proc lfx data=houses; model y = x1 / hccmethod=4; run;", "the value of HCCMETHOD= must be from 0 to 3; 4 is out of that range."},
        // Integer options hold 32 bits: a value past them is refused, not wrapped.
        {"proc lfx data=houses; model y = x1 / selection=rsquare best=4294967297; run;",
         "the value of BEST= must be from -2147483648 to 2147483647; 4294967297 is out of that range."},
        {"proc lfx data=houses; model y = x1 / selection=forward include=99999999999; run;",
         "99999999999 is out of that range."},
        {"proc lfx data=houses plots(maxpoints=2147483648)=fit; model y = x1; run;",
         "2147483648 is out of that range."},
        // A literal past the range of double is an error, not an infinity.
        {"proc lfx data=houses;\ntest x1 = 1e400; run;",
         "ERROR: line 2 column 11: the number 1e400 lies outside the range of numbers"},
        {"proc lfx data=houses; model y = x1 / sigma=1e999; run;", "column 44: the number 1e999 lies outside"},
        {"proc lfx data=houses; model y = x1 / selection=sideways; run;",
         "expected one of FORWARD, BACKWARD, STEPWISE, MAXR, MINR, RSQUARE, NONE, ADJRSQ, CP after SELECTION=, found the name sideways."},
        {"proc lfx data=houses; model y = x1 / nosuch; run;", "nosuch is not a valid option of the MODEL statement."},
        {"proc lfx data=houses; model y x1; run;", "expected \"=\" after the dependent variables, found the end of the statement."},
        {"proc lfx data=houses; var x5-x1; run;", "the numbered range x5-x1 runs backwards."},
        {"proc lfx data=houses; var x1-x9; run;", "variable X6 is not in data set WORK.HOUSES."},
        // A range of many numbers is too long, not a name without one.
        {"proc lfx data=houses; var x1-x2000000000; run;",
         "the numbered range x1-x2000000000 is too long: it names 2000000000 variables, and a list holds at most "
         "1000000."},
        {"proc lfx data=houses; output out=o p=p1-p2000000000; run;",
         "the numbered range p1-p2000000000 is too long: it names 2000000000 variables"},
        {"proc lfx data=houses; output out=o p=p3-p1; run;", "the numbered range p3-p1 runs backwards."},
        {"proc lfx data=houses; var x1-y2; run;", "x1-y2 is not a numbered range such as X1-X5."},
        {"proc lfx data=nowhere; run;", "data set WORK.NOWHERE does not exist."},
        // "$"-marked entries are accepted only as listed: no abbreviations.
        {"proc lfx data=houses; perf threads; run;", "the PERF statement is not valid in PROC LFX."},
        {"proc lfx data=houses; reweight r. > 2 & p. > 1 & x1 = 3; run;", "a condition joins at most two comparisons."},
        {"proc lfx data=houses; test x1 = ; run;", "expected a variable or a number, found the end of the statement."},
        {"proc lfx data=houses; model y = x1 / ridge=1 to 0 by 0.1; run;", "the range does not reach its end with the step given."},
        // A character variable would be read as missing everywhere.
        {"proc lfx data=houses; model y = x1 name; run;", "variable name is character; the MODEL statement needs numeric variables."},
        {"proc lfx data=houses; model town = x1; run;", "variable town is character; the MODEL statement needs numeric variables."},
        {"proc lfx data=houses; weight town; run;", "variable town is character; the WEIGHT statement needs numeric variables."},
        {"proc lfx data=houses; var x1 x3-character-town; run;", "variable name is character; the VAR statement needs numeric variables."},
    };
    for (const auto& c : cases) {
        lfxtest::fake_catalog catalog = houses();
        const run_result r = run(c.program, &catalog);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.program << "\n" << r.log;
        // Two different codes: the program as a whole gives 2, while the step itself ends with
        // return code 1, which the log reports.
        EXPECT_EQ(r.status, 2) << c.program;
        EXPECT_NE(r.log.find("ended with return code 1"), std::string::npos) << r.log;
        // The rejected statement is not handed over: only the PROC statement
        // is, unless the PROC statement itself was rejected.
        const size_t first = r.dump.find("statement ");
        // The search starts one character after the first statement found, so that one does not
        // count. With no statement in the dump at all it starts at 0 and finds nothing either,
        // which is right for a rejected PROC.
        EXPECT_EQ(r.dump.find("statement ", first == std::string::npos ? 0 : first + 1), std::string::npos)
            << c.program << "\n" << r.dump;
    }
}

TEST(StatementParser, StepsRunGroupsAndGlobalStatements) {
    lfxtest::fake_catalog catalog = houses();
    // One program covers what passes between steps: %LET sets dep, and both steps use it, once as
    // &dep and once as "&dep." with the closing period, which is dropped. A failing step comes
    // first so that the test shows the second one still runs.
    const run_result r = run(
        "options nothreads linesize=120 debug='syn';\n"
        "libname study '/data/study';\n"
        "%let dep = y;\n"
        "/* the first step fails */\n"
        "proc lfx data=houses; model &dep = nosuch; run; model y = x1; run;\n"
        "* the second still runs;\n"
        "proc lfx; by age; model &dep. = x1; run; model y = x2; quit;\n",
        &catalog);
    // The failure of the first step stays in the program's status although the second step
    // succeeds.
    EXPECT_EQ(r.status, 2);
    // The libref is stored in upper case, the path as it was written between the quotes.
    EXPECT_EQ(catalog.libraries_.at("STUDY"), "/data/study");
    // The second step: default DATA= is the last data set created; BY copied
    // into PROC cell 0 before the first RUN group; the end of the step
    // follows the second group.
    // The first step's rejected MODEL statement is left out, the rest is
    // handed over (the procedure sees the step's return code).
    EXPECT_EQ(r.dump.substr(0, r.dump.find("end of step\n") + 12),
              "statement PROC\n  bits -\n  cell 2 input WORK.HOUSES\nrun\n"
              "statement MODEL\n  bits -\n  cell 1 ints 1\n  cell 2 ints 2\nrun\nend of step\n");
    // The first step's dump above has a run line straight after PROC: its first RUN group is still
    // run although the only other statement in it was rejected.
    EXPECT_NE(r.log.find("The LFX procedure ended with return code 1"), std::string::npos);
    // 12 is the length of "end of step" with its newline, so this is what follows the first step.
    const std::string second = r.dump.substr(r.dump.find("end of step\n") + 12);
    // age is variable 11, and it appears both in the BY statement and in cell 0 of PROC. The last
    // MODEL is followed by QUIT and not by RUN, so no run line stands between it and the end of
    // the step.
    EXPECT_EQ(second,
              "statement PROC\n  bits -\n  cell 0 ints 11\n  cell 2 input WORK.HOUSES\n"
              "statement BY\n  bits -\n  cell 0 ints 11\n"
              "statement MODEL\n  bits -\n  cell 1 ints 1\n  cell 2 ints 2\n"
              "run\n"
              "statement MODEL\n  bits -\n  cell 1 ints 1\n  cell 2 ints 3\n"
              "end of step\n")
        << r.log;
}

TEST(StatementParser, DataSetsAreOpenedInTheirModes) {
    lfxtest::fake_catalog catalog = houses();
    // OUTEST= belongs to the PROC statement and OUT= to the OUTPUT statement; both write a data
    // set, yet they are opened in different modes.
    run("proc lfx data=houses outest=e; output out=o p=p; run;", &catalog);
    // The count must be fatal, as the lines below index into the list. The order of opening
    // follows the program: DATA=, OUTEST=, then OUT=.
    ASSERT_EQ(catalog.opened.size(), 3u);
    EXPECT_EQ(catalog.opened[0].name, "WORK.HOUSES");
    EXPECT_EQ(catalog.opened[0].mode, lfxhost::open_mode::input);
    EXPECT_EQ(catalog.opened[1].name, "WORK.E");
    EXPECT_EQ(catalog.opened[1].mode, lfxhost::open_mode::output);
    EXPECT_EQ(catalog.opened[2].mode, lfxhost::open_mode::statement_output);
}

TEST(StatementParser, WithoutACatalogueVariablesGiveAClearError) {
    // No DATA= is given and there is no catalogue to ask, so the run must end in a message and not
    // in the use of a null pointer.
    const run_result r = run("proc lfx; model y = x; run;", nullptr);
    EXPECT_NE(r.log.find("no data-set service is installed"), std::string::npos) << r.log;
}

}  // namespace
