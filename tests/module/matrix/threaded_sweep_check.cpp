// The threaded sweep gives the same bits as the single-threaded one, and the
// host's thread pool under it hands every item to exactly one worker.  Built
// as its own test target so that it can also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/sweep_pivot.h"
#include "contract/entry.h"
#include "frame/host_binding.h"
#include "kernel/session.h"
#include "matrix/packed.h"
#include "matrix/sweep.h"
#include "matrix/thread_pool.h"

namespace {

void in_step(const std::function<void()>& body) {
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    lfxhost::program_item step;
    step.procedure = "LFX";
    const auto outcome = session.run_in_step(step, [&] {
        mcn_main(session.context(), &session);
        body();
    });
    lfx::globals::host_context = nullptr;
    EXPECT_EQ(outcome.return_code, 0);
}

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
    in_step([&] {
        lfx::sweep_context ctx{};
        lfx::sweep_setup(threads, n, 0, force, &ctx);
        for (int k = 0; k < n; k += 2) lfx::sweep(S.data(), k, status.data(), 1e-9, &ctx);
        for (int k = 1; k < n; k += 2) lfx::sweep(S.data(), k, status.data(), -1e-300, &ctx);
        lfx::sweep(S.data(), 0, status.data(), 0.0, &ctx);
        *seconds = ctx.seconds;
        lfx::sweep_free(&ctx);
    });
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

// Every pivot forced onto the threads, for thread counts that leave bands
// empty (more threads than rows) and more bands than the pool has threads
// (the pool caps its threads at 64): bands wait only for bands already
// running, so none of this may hang, and the bits are those of one thread.
TEST(ThreadedSweep, BitIdenticalForcedOnAnyThreadCount) {
    struct {
        int n, threads;
    } cases[] = {{3, 8}, {40, 2}, {130, 8}, {300, 7}, {100, 70}};
    for (const auto& c : cases) {
        std::string s1, s2;
        double t = 0;
        const auto single = run(c.n, 0, 0, s1, &t);
        const auto threaded = run(c.n, c.threads, 1, s2, &t);
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(0, std::memcmp(single.data(), threaded.data(), single.size() * sizeof(double)))
            << "order " << c.n << " on " << c.threads << " threads";
    }
}

// The preparation spread over ranges of rows, in any order, gives what the
// whole preparation gives: pivots first, inside and last, ranges that end
// or begin at the pivot, empty ranges, swept and unswept rows.
TEST(ThreadedSweep, PreparationInRangesEqualsTheWhole) {
    const int n = 9;
    std::mt19937_64 rng(5);
    std::normal_distribution<double> g;
    std::vector<double> A(lfx::packed_size(n));
    for (double& v : A) v = g(rng);
    for (int i = 0; i < n; ++i) A[lfx::packed_index(i, i)] = 3 + i;
    const std::vector<std::vector<int>> partitions = {{0, 9}, {0, 4, 4, 9}, {0, 1, 2, 5, 8, 9}, {0, 3, 6, 9},
                                                      {0, 8, 9}, {0, 0, 2, 7, 9, 9}};
    for (int k : {0, 4, 8}) {
        for (const auto& bounds : partitions) {
            std::vector<double> S1 = A, S2 = A;
            std::string st1 = "101000110", st2 = st1;
            std::vector<double> u1(n), v1(n), u2(n, -7), v2(n, -7);
            ASSERT_TRUE(lfx::common::sweep_prepare_pivot(S1.data(), k, n, st1.data(), 0.0, u1.data(), v1.data()));
            double scale = 0;
            bool was_swept = false;
            ASSERT_TRUE(lfx::common::sweep_take_pivot(S2.data(), k, st2.data(), 0.0, &scale, &was_swept));
            EXPECT_EQ(was_swept, st1[k] == '0');
            // Last range first: the ranges do not depend on one another.
            for (size_t r = bounds.size() - 1; r > 0; --r)
                lfx::common::sweep_prepare_range(S2.data(), k, st2.data(), scale, was_swept, u2.data(), v2.data(),
                                                 bounds[r - 1], bounds[r]);
            EXPECT_EQ(st1, st2);
            EXPECT_EQ(0, std::memcmp(S1.data(), S2.data(), S1.size() * sizeof(double))) << "pivot " << k;
            EXPECT_EQ(0, std::memcmp(u1.data(), u2.data(), n * sizeof(double))) << "pivot " << k;
            EXPECT_EQ(0, std::memcmp(v1.data(), v2.data(), n * sizeof(double))) << "pivot " << k;
        }
    }
    // A refused pivot changes nothing.
    std::vector<double> S = A;
    std::string st(n, '0');
    double scale = 0;
    bool was_swept = false;
    S[lfx::packed_index(3, 3)] = 1e-12;
    const std::vector<double> before = S;
    EXPECT_FALSE(lfx::common::sweep_take_pivot(S.data(), 3, st.data(), 1e-9, &scale, &was_swept));
    EXPECT_EQ(S, before);
    EXPECT_EQ(st, std::string(n, '0'));
}

// Crossproducts of random data with exact linear dependencies (column 3
// = column 1 + column 2, and so on every 11 columns), so that some pivots
// fall below their tolerance part-way through a run.
std::vector<double> crossproducts_with_dependencies(int n) {
    std::mt19937_64 rng(static_cast<uint64_t>(n) * 13 + 1);
    std::uniform_int_distribution<int> d(-8, 8);
    const int rows = n + 20;
    std::vector<double> X(static_cast<size_t>(rows) * n);
    for (int r = 0; r < rows; ++r) {
        double* x = &X[static_cast<size_t>(r) * n];
        for (int j = 0; j < n; ++j) x[j] = d(rng);
        for (int j = 3; j < n; j += 11) x[j] = x[j - 2] + x[j - 1];
    }
    std::vector<double> S(lfx::packed_size(n), 0.0);
    for (int r = 0; r < rows; ++r) {
        const double* x = &X[static_cast<size_t>(r) * n];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) S[lfx::packed_index(i, j)] += x[i] * x[j];
    }
    return S;
}

struct pivot_run {
    std::vector<int32_t> pivots;
    std::vector<double> tols;
};

// Every pivot, then every third one back out, then pivots again in a
// scrambled order with a repeat inside a block, a pivot whose tolerance
// refuses it and one out of range; tolerances relative to the diagonal
// (refusing the dependent columns) and absolute (negative).
std::vector<pivot_run> runs_for(int n, const std::vector<double>& S) {
    std::vector<pivot_run> runs(3);
    for (int k = 0; k < n; ++k) {
        runs[0].pivots.push_back(k);
        runs[0].tols.push_back(1e-9 * S[lfx::packed_index(k, k)]);
    }
    for (int k = 0; k < n; k += 3) {
        runs[1].pivots.push_back(k);
        runs[1].tols.push_back(k % 2 == 0 ? 0.0 : -1e-300);
    }
    std::mt19937_64 rng(static_cast<uint64_t>(n));
    for (int k = n - 1; k >= 0; k -= 2) runs[2].pivots.push_back(k);
    std::shuffle(runs[2].pivots.begin(), runs[2].pivots.end(), rng);
    runs[2].pivots.insert(runs[2].pivots.begin() + 5, runs[2].pivots[2]);
    runs[2].pivots.insert(runs[2].pivots.begin() + std::min<size_t>(20, runs[2].pivots.size()), n);
    for (size_t t = 0; t < runs[2].pivots.size(); ++t) runs[2].tols.push_back(t % 7 == 4 ? 1e300 : -1e-12);
    return runs;
}

// The runs one pivot at a time on one thread: matrix, status and each
// taken pivot's diagonal just after it.
struct run_result {
    std::vector<double> S;
    std::string status;
    std::vector<double> diagonals;
};

run_result one_at_a_time(int n, const std::vector<double>& A, const std::vector<pivot_run>& runs) {
    run_result r{A, std::string(n, '0'), {}};
    in_step([&] {
        lfx::sweep_context ctx{};
        lfx::sweep_setup(0, n, 0, 0, &ctx);
        for (const auto& run : runs)
            for (size_t t = 0; t < run.pivots.size(); ++t) {
                const int k = run.pivots[t];
                const char before = k < n ? r.status[k] : 0;
                lfx::sweep(r.S.data(), k, r.status.data(), run.tols[t], &ctx);
                r.diagonals.push_back(k < n && r.status[k] != before ? r.S[lfx::packed_index(k, k)] : -999.0);
            }
        lfx::sweep_free(&ctx);
    });
    return r;
}

run_result blocked(int n, const std::vector<double>& A, const std::vector<pivot_run>& runs, int threads, char force) {
    run_result r{A, std::string(n, '0'), {}};
    in_step([&] {
        lfx::sweep_context ctx{};
        lfx::sweep_setup(threads, n, 0, force, &ctx);
        for (const auto& run : runs) {
            std::vector<double> d(run.pivots.size(), -999.0);
            lfx::sweep_run(r.S.data(), run.pivots.data(), static_cast<int32_t>(run.pivots.size()), r.status.data(),
                           run.tols.data(), d.data(), &ctx);
            r.diagonals.insert(r.diagonals.end(), d.begin(), d.end());
        }
        lfx::sweep_free(&ctx);
    });
    return r;
}

// Blocks of pivots give the one-at-a-time sweep's bits, status and
// diagonals: on one thread and on forced threads (more threads than the
// pool holds too), at orders on both sides of the smallest blocked order,
// with runs ending inside and at the end of a block, in every
// instruction-set build of the row updates.
TEST(BlockedSweep, SameBitsAsOnePivotAtATime) {
    struct {
        int n, threads;
        char force;
    } cases[] = {{20, 1, 0},  {lfx::sweep_block_min_order - 1, 3, 1}, {lfx::sweep_block_min_order, 1, 0},
                 {lfx::sweep_block_min_order + 1, 4, 1}, {240, 8, 1}, {257, 2, 1}, {300, 7, 0},
                 {300, 1, 0}, {700, 8, 0}, {230, 70, 1}};
    const lfx::detail::isa chosen = lfx::detail::active_isa();
    for (const auto isa : {lfx::detail::isa::sse2, lfx::detail::isa::avx2, lfx::detail::isa::avx512}) {
        lfx::detail::select_isa(isa);
        for (const auto& c : cases) {
            const std::vector<double> A = crossproducts_with_dependencies(c.n);
            const auto runs = runs_for(c.n, A);
            const run_result one = one_at_a_time(c.n, A, runs);
            const run_result many = blocked(c.n, A, runs, c.threads, c.force);
            const std::string where = "order " + std::to_string(c.n) + " on " + std::to_string(c.threads) +
                                      " threads, isa " + std::to_string(static_cast<int>(isa));
            EXPECT_EQ(one.status, many.status) << where;
            EXPECT_EQ(0, std::memcmp(one.S.data(), many.S.data(), one.S.size() * sizeof(double))) << where;
            EXPECT_EQ(0, std::memcmp(one.diagonals.data(), many.diagonals.data(),
                                     one.diagonals.size() * sizeof(double)))
                << where;
            // The first dependent column was refused on the way in.
            if (c.n > 3) {
                EXPECT_EQ(one.diagonals[3], -999.0) << where;
            }
        }
    }
    lfx::detail::select_isa(chosen);
}

int64_t count_worker(void*, void* item) {
    ++*static_cast<int*>(item);
    return 0;
}

// More items than the pool's queue holds at once (the enqueuer waits for
// room while workers reuse slots), and rounds far enough apart that the
// idle workers fall asleep and must be woken: every item runs once a round.
TEST(ThreadPool, FullQueueAndSleepingWorkers) {
    std::vector<int> counts(3000, 0);
    in_step([&] {
        lfx::zpud_pool pool{};
        ASSERT_EQ(lfx::zpudi(&pool, 4, 1, &count_worker), 0);
        for (int round = 0; round < 10; ++round) {
            for (int& c : counts) lfx::zpud_enqueue(&pool, &c);
            lfx::zpudlwt(&pool);
        }
        for (int round = 0; round < 5; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int i = 0; i < 7; ++i) lfx::zpud_enqueue(&pool, &counts[i]);
            lfx::zpudlwt(&pool);
        }
        lfx::zpud_destroy(&pool);
    });
    for (size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(counts[i], i < 7 ? 15 : 10) << i;
}

}  // namespace
