// The module's static library run inside a host step in the same process:
// the way later tests drive module routines that call their host.
#include <gtest/gtest.h>

#include <cstring>

#include "contract/entry.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/text.h"
#include "kernel/session.h"

namespace {

TEST(InProcess, ModuleCodeReachesTheHostThroughItsContext) {
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    session.log().keep_copy(true);
    lfxhost::program_item step;
    step.procedure = "LFX";

    int32_t collated = -1;
    bool zeroed = false;
    const auto outcome = session.run_in_step(step, [&] {
        mcn_main(session.context(), &session);
        // The host's collating sequence upper-cases letters.
        collated = lfx::compare_padded_collated("intercep", 8, "INTERCEPT", 9, 0);
        auto* block = static_cast<char*>(lfx::pool_alloc_2002(lfx::context()->procedure_pool, 512));
        zeroed = block != nullptr && lfx::all_bytes_equal(0, block, 512) == 1;
        lfx::print_log_line("NOTE: in-process step at %s.", "work");
        lfx::end_step(5, 0);
    });
    EXPECT_EQ(collated, -9);  // "T" beyond the shorter field sorts after a blank
    EXPECT_TRUE(zeroed);
    EXPECT_EQ(outcome.return_code, 5);
    EXPECT_NE(session.log().copy().find("NOTE: in-process step at work."), std::string::npos);
    // Outside a step the host has no pools to give.
    EXPECT_EQ(session.context()->procedure_pool, nullptr);
    lfx::globals::host_context = nullptr;
}

}  // namespace
