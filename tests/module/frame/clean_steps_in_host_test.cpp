// Whole steps run in-process: a step that asks only for what it can do
// keeps return code 0 and a log without warnings.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "contract/step_codes.h"
#include "program_runner.h"

namespace {

struct CleanSteps : ::testing::Test, lfxtest::program_host {
    CleanSteps() : program_host("clean_steps") {}

    void SetUp() override {
        // Two BY groups of four observations; w serves as a second dependent.
        std::ofstream(dir + "/d.csv") << "g,x1,x2,y,w\n1,1,2,3,1\n1,2,1,4,3\n1,3,5,9,2\n1,4,3,8,5\n"
                                         "2,1,4,2,2\n2,2,2,5,1\n2,3,3,7,4\n2,5,1,9,3\n";
    }

    // Runs one step; its outcome, and the log it wrote in step_log.
    lfxhost::step_outcome run(const std::string& step, std::string& step_log) {
        const size_t before = session.log().copy().size();
        const auto outcomes = lfxtest::run_program_in_process(session, "libname t '" + dir + "';\n" + step);
        step_log = session.log().copy().substr(before);
        EXPECT_EQ(outcomes.size(), 1u) << step;
        return outcomes.empty() ? lfxhost::step_outcome{} : outcomes.back();
    }
};

// No warning, return code 0.
TEST_F(CleanSteps, BuiltStatementsAndOptionsStaySilent) {
    const char* const steps[] = {
        "proc lfx data=t.d simple usscp corr outsscp=s; by g; model y = x1 x2 / xpx i covb corrb ss1 ss2 stb tol "
        "vif seqb collin collinoint pcorr1 pcorr2 scorr1(tests) scorr2 clb lackfit; run;",
        "proc lfx data=t.d; var x2; model y = x1; run; add x2; run; delete x2; run; print anova covb; run; quit;",
        "proc lfx data=t.d; id g; weight x2; model y w = x1 / noint; run;",
        "proc lfx data=t.d plots=none; model y = x1 / noprint; run;",
        "proc lfx data=t.d; model y = x1; performance details notiming; run;",
        "proc lfx data=t.d outest=e covout tableout outseb; by g; model y = x1; model y = x2; run;",
        "proc lfx data=t.d outest=e ridge=0 0.1 outvif outstb outseb; model y = x1 x2 / pcomit=1; run;",
        "proc lfx data=t.d; by g; model y = x1; performance details; run;",
        "proc lfx data=t.d; id g; model y w = x1 x2 / p r clm cli influence spec acov hccmethod=2; "
        "output out=o p=p1 p2 r=r; run; print modeldata; run; quit;",
    };
    for (const char* step : steps) {
        std::string log;
        const lfxhost::step_outcome o = run(step, log);
        EXPECT_EQ(o.return_code, lfx::step_code::clean) << step << "\n" << log;
        EXPECT_EQ(o.severity, 0) << step << "\n" << log;
        EXPECT_EQ(log.find("WARNING"), std::string::npos) << step << "\n" << log;
    }
}

}  // namespace
