// The threaded sweep gives the same bits as the single-threaded one.  Built
// as its own test target so that it can also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "contract/entry.h"
#include "frame/host_binding.h"
#include "kernel/session.h"
#include "matrix/packed.h"
#include "matrix/sweep.h"

namespace {

// Sweeps pivots 0, 2, 4, ... then 1, 3, ... (then takes pivot 0 out again)
// of a random symmetric matrix; restriction-like negative pivots appear as
// the swept block changes signs.
std::vector<double> run(int n, int threads, char force, std::string& status, double* seconds) {
    std::mt19937_64 rng(static_cast<uint64_t>(n) * 31 + 7);
    std::normal_distribution<double> g;
    std::vector<double> S(lfx::packed_size(n));
    for (double& v : S) v = g(rng);
    for (int i = 0; i < n; ++i) S[lfx::packed_index(i, i)] += 2 * n;
    status.assign(n, '0');
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    lfxhost::program_item step;
    step.procedure = "LFX";
    const auto outcome = session.run_in_step(step, [&] {
        mcn_main(session.context(), &session);
        lfx::sweep_context ctx{};
        lfx::sweep_setup(threads, n, 0, force, &ctx);
        for (int k = 0; k < n; k += 2) lfx::sweep(S.data(), k, status.data(), 1e-9, &ctx);
        for (int k = 1; k < n; k += 2) lfx::sweep(S.data(), k, status.data(), -1e-300, &ctx);
        lfx::sweep(S.data(), 0, status.data(), 0.0, &ctx);
        *seconds = ctx.seconds;
        lfx::sweep_free(&ctx);
    });
    lfx::globals::host_context = nullptr;
    EXPECT_EQ(outcome.return_code, 0);
    return S;
}

void check_order(int n, int threads) {
    std::string s1, s2;
    double t1 = 0, t2 = 0;
    const auto single = run(n, 0, 0, s1, &t1);
    const auto threaded = run(n, threads, 0, s2, &t2);
    EXPECT_EQ(s1, s2);
    ASSERT_EQ(single.size(), threaded.size());
    size_t differing = 0;
    for (size_t i = 0; i < single.size(); ++i)
        if (std::memcmp(&single[i], &threaded[i], sizeof(double)) != 0) ++differing;
    EXPECT_EQ(differing, 0u) << "order " << n << " on " << threads << " threads";
    EXPECT_EQ(t1, 0);
    EXPECT_GT(t2, 0);
}

TEST(ThreadedSweep, BitIdenticalAtOrder600) { check_order(600, 3); }
TEST(ThreadedSweep, BitIdenticalAtOrder1500) { check_order(1500, 4); }
// Forced threading on a small order with more threads than rows per band.
TEST(ThreadedSweep, BitIdenticalForcedSmallOrder) {
    std::string s1, s2;
    double t = 0;
    const auto single = run(7, 0, 0, s1, &t);
    const auto threaded = run(7, 5, 1, s2, &t);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(0, std::memcmp(single.data(), threaded.data(), single.size() * sizeof(double)));
}

}  // namespace
