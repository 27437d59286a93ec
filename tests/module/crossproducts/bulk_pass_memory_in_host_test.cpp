// The bulk data pass when a request for memory fails: each of its blocks
// (and every other allocation of the step) is refused in turn.  The step
// fails with an ERROR and goes no further; it never reads through a block it
// did not get.
#include <gtest/gtest.h>

#include <string>

#include "memory/pool.h"
#include "program_runner.h"

namespace {

struct BulkPassMemory : ::testing::Test, lfxtest::program_host {
    BulkPassMemory() : program_host("bulkmem") {}
};

TEST_F(BulkPassMemory, EveryRefusedBlockFailsTheStepWithAnError) {
    const std::string program = "libname e2e '" LFX_ORACLE_DIR "/../e2e/data';\n"
                                "options threads cpucount=4;\n"
                                "proc lfx data=e2e.stackloss; model y = x1 x2 x3 / clb; run; quit;";
    ASSERT_EQ(lfxtest::run_program_in_process(session, program).at(0).errors, 0);
    int refused = 0;
    for (int64_t n = 1; n < 1000; ++n) {
        SCOPED_TRACE(n);
        lfxhost::allocation_state::fail_allocation_at(n);
        const auto outcomes = lfxtest::run_program_in_process(session, program);
        const bool fired = !lfxhost::allocation_state::failure_armed();
        lfxhost::allocation_state::fail_allocation_at(0);
        if (!fired) break;
        ++refused;
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_GT(outcomes[0].errors, 0);
        EXPECT_EQ(outcomes[0].severity, 2);
    }
    EXPECT_GT(refused, 50);
}

}  // namespace
