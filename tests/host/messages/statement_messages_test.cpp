// What the log tells a reader about statements it refuses or changes: a
// refused TEST or MTEST names the statement and its line, a later MODEL
// statement names the variable the analysis lacks, contradictory
// restrictions are warned of (redundant ones are not), reference lines on
// a printer plot are noted, REWEIGHT lists observations with their ID
// values, and counts agree with their nouns.
#include <gtest/gtest.h>

#include <string>

#include "program_runner.h"

namespace {

struct StatementMessages : ::testing::Test, lfxtest::program_host {
    StatementMessages() : program_host("messages") {}
    size_t log_start = 0;

    std::string run(const std::string& program) {
        log_start = session.log().copy().size();
        lfxtest::run_program_in_process(session, "libname e '" LFX_ORACLE_DIR "/../e2e/data';\n" + program);
        return session.log().copy().substr(log_start);
    }
};

TEST_F(StatementMessages, SayWhatAndWhere) {
    struct message_case {
        const char* program;  // lines 2, 3, ... of the program
        const char* present;  // a line of the log
        const char* absent;   // text the log must not hold (or null)
    } cases[] = {
        {"proc lfx data=e.hyp;\nmodel y = x1 x2 x3;\nbig: test x1 = 0, x1 = 0;\nrun; quit;",
         "WARNING: The hypothesis of TEST big (line 4) is singular; the test is not computed.", nullptr},
        {"proc lfx data=e.hyp;\nmodel y = x1 x2 x3;\ntest x1 = 0;\ntest 2 = 3;\nrun; quit;",
         "ERROR: Equation 1 of TEST 2 (line 5) names no parameter or is not estimable", nullptr},
        {"proc lfx data=e.mtest;\nmodel y1 y2 = x1 x2;\nmtest 1 = 2;\nrun; quit;",
         "ERROR: Equation 1 of MTEST 1 (line 4) names no parameter", nullptr},
        {"proc lfx data=e.hyp;\nmodel y = x1 x2;\nrun;\nmodel y = x1 x4;\nrun; quit;",
         "ERROR: The variable x4 of the MODEL statement is not in the analysis", "names more variables"},
        {"proc lfx data=e.hyp;\nmodel y = x1 x2 x3;\nrestrict x1 = 1, x2 = 0, x1 = 2;\nrun; quit;",
         "WARNING: Restriction 3 of the RESTRICT statement on line 4 contradicts the restrictions before it",
         nullptr},
        {"proc lfx data=e.hyp;\nmodel y = x1 x2 x3;\nrestrict 2 = 3;\nrun; quit;",
         "WARNING: Restriction 1 of the RESTRICT statement on line 4 gives no parameter a nonzero coefficient and "
         "cannot hold",
         "contradicts"},
        // A restriction alone whose squares overflow: none comes before it.
        {"proc lfx data=e.hyp;\nmodel y = x1 x2 x3;\nrestrict 1e308*x1 + 1e308*x2 = 1e308;\nrun; quit;",
         "WARNING: Restriction 1 of the RESTRICT statement on line 4 holds numbers whose squares lie outside the "
         "range of numbers",
         "contradicts"},
        {"proc lfx data=e.hyp;\nmodel y = x1 x2 x3;\nrestrict x1 + x2 = 1;\nrestrict 2*x1 + 2*x2 = 2;\nrun; quit;",
         "NOTE: The LFX procedure ended with return code 0", "contradicts"},
        {"proc lfx data=e.mtcars lineprinter;\nmodel mpg = wt;\nplot mpg*wt / vref=20;\nrun; quit;",
         "NOTE: HREF= and VREF= draw reference lines in device graphics only", nullptr},
        {"proc lfx data=e.mtcars;\nid car;\nmodel mpg = wt;\nrun;\nreweight obs. = 5;\nrun; quit;",
         "NOTE: Observation 5 (Hornet Sportabout) has weight 0.\n"
         "NOTE: 1 observation was given weight 0 and taken out of the fit.",
         "1 observations"},
        {"proc lfx data=e.mtcars;\nmodel mpg = wt;\nrun;\nreweight obs. = 5 or obs. = 6;\nrun; quit;",
         "NOTE: 2 observations were given weight 0", nullptr},
    };
    for (const message_case& c : cases) {
        const std::string log = run(c.program);
        EXPECT_NE(log.find(c.present), std::string::npos) << c.program << "\n" << log;
        if (c.absent != nullptr) {
            EXPECT_EQ(log.find(c.absent), std::string::npos) << c.program << "\n" << log;
        }
    }
}

}  // namespace
