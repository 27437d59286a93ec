// The exact multivariate distributions take their working memory from a
// private pool of the host: made for the call and destroyed on every path,
// also when an allocation fails.
#include <gtest/gtest.h>

#include "distributions/exact.h"
#include "contract/entry.h"
#include "frame/host_binding.h"
#include "kernel/session.h"
#include "memory/pool.h"

namespace {

// The result code beside the probability, so that one loop can judge three routines whose job
// types differ.
struct outcome {
    int rc;
    double probability;
};

// Runs Wilks (0), Hotelling-Lawley (1) or Roy (any other value) on a small valid request. No
// pool_source is set, unlike in the helpers of exact_test.cpp, so the working memory has to come
// from the host session.
outcome run(int which) {
    if (which == 0) {
        lfx::wilks_job j{};
        j.flags = 1, j.lambda = 0.5, j.p = 2, j.q = 3, j.nu = 20;
        int rc = lfx::wilks_lambda_exact_cdf(&j, 0);
        return {rc, j.probability};
    }
    if (which == 1) {
        lfx::hl_job j{};
        // The statistic is u * n / m with u = 0.5, n = 20 and m = 3, about 3.33.
        j.flags = 1, j.statistic = 0.5 * 20 / 3, j.p = 2, j.m = 3, j.n = 20;
        int rc = lfx::hotelling_lawley_exact_cdf(&j, 0);
        return {rc, j.probability};
    }
    lfx::roy_job j{};
    j.flags = 1, j.theta = 0.5, j.s = 2, j.m = 1, j.n = 5;
    int rc = lfx::roy_root_exact_cdf(&j, 0);
    return {rc, j.probability};
}

TEST(ExactDistributionsInHost, PrivatePoolIsDestroyedOnEveryPath) {
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    lfxhost::program_item step;
    step.procedure = "LFX";
    // Expected values from tests/oracle/exact (scipy F and quadrature, Pfaffian form).
    const double expected[3] = {0.031577281761517605, 0.7942760893453048, 0.744384765625};
    session.run_in_step(step, [&] {
        mcn_main(session.context(), &session);
        for (int which = 0; which < 3; ++which) {
            outcome o = run(which);
            EXPECT_EQ(o.rc, 0) << which;
            EXPECT_NEAR(o.probability, expected[which], 1e-8) << which;
            EXPECT_EQ(session.private_pool_count(), 0u) << which;
            // Each routine has to report a failure of its first and of its second allocation, so
            // each must make at least two.
            for (int fail = 1; fail <= 2; ++fail) {
                lfxhost::allocation_state::fail_allocation_at(fail);
                o = run(which);
                // Disarmed before the next run; otherwise the refusal set for this round could
                // reach into the following one.
                lfxhost::allocation_state::fail_allocation_at(0);
                lfxhost::allocation_state::clear_pending();
                EXPECT_EQ(o.rc, lfx::exact_no_memory) << which << " " << fail;
                EXPECT_EQ(session.private_pool_count(), 0u) << which << " " << fail;
            }
        }
    });
    // The context came from the local session, which is destroyed on leaving the test; the global
    // must not keep pointing at it.
    lfx::globals::host_context = nullptr;
}

}  // namespace
