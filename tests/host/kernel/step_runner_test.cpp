/*
 * Runs small programs through a session and checks what each step leaves behind: return code,
 * error count, severity and log text. The fixture registers probe procedures from one module
 * library, and its helper parses program text, hands it to the session and returns the step
 * outcomes. The tests then count phrases in the log's kept copy, which grows over a whole test
 * because the session lives as long as the fixture. The last test skips program text and runs
 * lambdas as step bodies, with allocation failures injected.
 */
#include <fenv.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/session.h"
#include "output/output_system.h"
#include "data/data_service.h"
#include <fstream>
#include "parser/program.h"

namespace {

using lfxhost::step_outcome;

// The search resumes after the whole match, so matches never overlap: "aa" occurs once in "aaa".
// An empty what would never move the search forward and the loop would not end.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The log file itself is /dev/null, so the kept copy is the only place the tests can read messages
// from. Procedures are registered in upper case while the programs write them in lower case, so
// the tests also depend on names matching regardless of case.
struct runner : ::testing::Test {
    runner() {
        session.log().open("/dev/null", nullptr);
        session.log().keep_copy(true);
        session.add_module_directory(LFX_TEST_LIBRARY_DIR);
        for (const char* name : {"PROBEDEEP", "PROBEFAULT", "PROBEWORKER", "PROBEUNBOUND", "PROBEPOOLS", "PROBEPLAIN",
                                 "PROBEFLOAT"})
            session.register_procedure(name, "libqorlfx_probe.so", "qorlfx");
    }

    // A parse failure is recorded but does not stop the run, since gtest's fatal assertions cannot
    // be used in a function that returns a value. Callers therefore assert the number of outcomes
    // before indexing them.
    std::vector<step_outcome> run(const std::string& text, int* status = nullptr) {
        lfxhost::program program;
        std::string error;
        EXPECT_TRUE(lfxhost::read_program(text, program, error)) << error;
        std::vector<step_outcome> outcomes;
        const int s = session.run_program(program, &outcomes);
        if (status != nullptr) *status = s;
        return outcomes;
    }

    lfxhost::session session;
};

TEST_F(runner, EndStepFromDeepInsideReturnsToTheRunner) {
    int status = -1;
    const auto outcomes = run("proc probedeep; run; quit; proc probeplain; run; quit;", &status);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].return_code, 37);
    EXPECT_EQ(outcomes[0].severity, 2);
    // The next step still runs, and ends cleanly.
    EXPECT_EQ(outcomes[1].return_code, 0);
    EXPECT_EQ(outcomes[1].severity, 0);
    // The clean second step does not lower the program's status: severities 2 and 0 give 2.
    EXPECT_EQ(status, 2);
    const std::string& log = session.log().copy();
    // Every frame between the module's entry and end_step was unwound, and
    // each step's termination callback ran exactly once.
    EXPECT_EQ(count(log, "probe termination callback ran; 41 frames unwound."), 1) << log;
    // The shorter phrase also matches the line with the frame count, so 2 means one callback for
    // each of the two steps.
    EXPECT_EQ(count(log, "probe termination callback ran"), 2) << log;
    EXPECT_EQ(count(log, "NOTE: probe step ran."), 1) << log;
}

TEST_F(runner, FaultGivesOneErrorAndTheNextStepRuns) {
    const auto outcomes = run("proc probefault; run; proc probeplain; run;");
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].return_code, lfxhost::fault_return_code);
    EXPECT_EQ(outcomes[0].errors, 1);
    EXPECT_EQ(outcomes[1].return_code, 0);
    EXPECT_EQ(outcomes[1].errors, 0);
    const std::string& log = session.log().copy();
    // Counting the bare prefix covers errors of every wording, so together with the next check it
    // shows that the named error is the only one in the log.
    EXPECT_EQ(count(log, "ERROR:"), 1) << log;
    EXPECT_EQ(count(log, "ERROR: Floating-point overflow in the probe's exponential."), 1) << log;
    EXPECT_EQ(count(log, "probe termination callback ran; 11 frames unwound."), 1) << log;
}

TEST_F(runner, FaultOnAWorkerThreadReachesTheWaitingThread) {
    // There is no run statement; the step is ended by the end of the program text.
    const auto outcomes = run("proc probeworker;");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].return_code, lfxhost::fault_return_code);
    EXPECT_EQ(count(session.log().copy(), "ERROR: Invalid floating-point operation in a worker's kernel."), 1)
        << session.log().copy();
}

TEST_F(runner, UnboundRoutineIsNamedNotCrashed) {
    // Here the second proc statement ends the first step, which still gets an outcome of its own.
    const auto outcomes = run("proc probeunbound; proc probeplain;");
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].return_code, lfxhost::fault_return_code);
    EXPECT_EQ(outcomes[1].return_code, 0);
    EXPECT_EQ(count(session.log().copy(), "ERROR: Internal error: the host routine xcopen (table 39, slot 7)"), 1)
        << session.log().copy();
}

TEST_F(runner, PoolsAreZeroFilledAndRefusalsArePending) {
    const auto outcomes = run("proc probepools;");
    ASSERT_EQ(outcomes.size(), 1u);
    const std::string& log = session.log().copy();
    EXPECT_EQ(count(log, "probe pools: 0 nonzero bytes, huge block refused, condition 1."), 1) << log;
    EXPECT_EQ(count(log, "ERROR: Out of memory"), 1) << log;
    EXPECT_EQ(outcomes[0].return_code, 1);
}

TEST_F(runner, ModuleRunsWithFloatingPointTrapsMasked) {
    // Even when the host process has traps enabled, the step runs masked and
    // the host's own setting is restored afterwards.
    feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    const auto outcomes = run("proc probefloat;");
    // The traps are read before they are disabled, and disabled before the first assertion: a
    // failing ASSERT leaves the test at once and would otherwise keep them enabled for later tests
    // in this process.
    const int traps = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].return_code, 0);
    EXPECT_EQ(count(session.log().copy(), "probe floating point: inf inf nan."), 1) << session.log().copy();
    EXPECT_EQ(traps, FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
}

TEST_F(runner, TheProcedureModuleRunsItsSteps) {
    // The procedure's steps read a data set and make their output objects.
    lfxhost::data_service data;
    data.install(session);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any step reads it as data set a.
    std::ofstream(data.work_directory() + "/a.csv") << "y,x\n1,2\n";
    lfxhost::output::settings settings;
    settings.keep_listing = true;
    lfxhost::output::output_system output(session, settings);
    int status = -1;
    const auto outcomes = run("proc lfx data=a; model y = x; run; quit; proc rsquare data=a; model y = x; run; quit; "
                              "proc stepwise data=a; model y = x; run;",
                              &status);
    ASSERT_EQ(outcomes.size(), 3u);
    // One expected code per step, in program order. The size assertion above keeps codes[k] in
    // range in the loop.
    const int64_t codes[] = {0, 0, 0};
    for (size_t k = 0; k < outcomes.size(); ++k) {
        const step_outcome& o = outcomes[k];
        EXPECT_EQ(o.return_code, codes[k]) << o.procedure << session.log().copy();
        // The expected severity follows from the code: 0 expects 0, and a nonzero entry in the
        // table would expect 1.
        EXPECT_EQ(o.severity, codes[k] == 0 ? 0 : 1) << o.procedure;
    }
    EXPECT_EQ(status, 0);
}

TEST_F(runner, UnknownProcedureIsAnErrorAndTheProgramGoesOn) {
    int status = -1;
    const auto outcomes = run("proc nosuch; run; proc probeplain; run;", &status);
    // The unknown procedure takes a place in the outcomes too, so the plain step is at index 1.
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].severity, 2);
    EXPECT_EQ(outcomes[1].severity, 0);
    EXPECT_EQ(status, 2);
    // "proc " is five characters, so the name starts at column 6. The message gives it in upper
    // case.
    EXPECT_EQ(count(session.log().copy(), "ERROR: line 1 column 6: procedure NOSUCH not found."), 1);
}

TEST_F(runner, MissingModuleLibraryIsAnError) {
    // Registering a library that does not exist is not what fails the test program; the failure
    // shows in the outcome of the step that uses it.
    session.register_procedure("GHOST", "libghost_module.so", "ghost");
    const auto outcomes = run("proc ghost;");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].severity, 2);
    EXPECT_EQ(count(session.log().copy(), "ERROR: The module library libghost_module.so could not be loaded"), 1);
}

}  // namespace

// A request for memory that fails while the procedure never asks for the
// pending condition: the step does not end as if it had got what it asked
// for, its log says what failed.  With an error already logged, the
// condition adds no second one.
TEST_F(runner, AnUnreportedConditionFailsTheStep) {
    lfxhost::program_item step;
    step.what = lfxhost::program_item::kind::step;
    step.procedure = "SILENT";
    step_outcome outcome = session.run_in_step(step, [&] {
        lfx::memory_pool* pool = session.context()->step_pool;
        // Armed inside the body, so that allocations made while the step is being set up cannot
        // use up the count; 1 means the next request.
        lfxhost::allocation_state::fail_allocation_at(1);
        EXPECT_EQ(pool->allocate(pool, 64, 0), nullptr);
    });
    // The injection setting is static, not part of the session, so it is reset by hand after each
    // run.
    lfxhost::allocation_state::fail_allocation_at(0);
    EXPECT_EQ(outcome.errors, 1);
    EXPECT_EQ(outcome.severity, 2);
    EXPECT_EQ(count(session.log().copy(), "ERROR: Out of memory: a request for 64 bytes could not be met."), 1)
        << session.log().copy();

    outcome = session.run_in_step(step, [&] {
        lfx::memory_pool* pool = session.context()->step_pool;
        lfxhost::allocation_state::fail_allocation_at(1);
        // The size differs from the 64 bytes above because both runs share one log, and the final
        // check must find no message about this request.
        EXPECT_EQ(pool->allocate(pool, 32, 0), nullptr);
        session.log().write(lfxhost::log_level::error, "The procedure says why.");
    });
    lfxhost::allocation_state::fail_allocation_at(0);
    // The outcome counts only this step's errors: the log by now also holds the one from the first
    // run.
    EXPECT_EQ(outcome.errors, 1);
    EXPECT_EQ(count(session.log().copy(), "request for 32 bytes"), 0) << session.log().copy();
}
