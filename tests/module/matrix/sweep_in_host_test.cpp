// The sweep and the thread pool run inside a host step: the single-threaded
// form through the host's sweep_pivot, the threaded form on the host's
// thread-pool extension.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "contract/entry.h"
#include "frame/host_binding.h"
#include "kernel/kernel_routines.h"
#include "kernel/session.h"
#include "matrix/packed.h"
#include "matrix/sweep.h"
#include "matrix/thread_pool.h"

namespace {

struct step_run {
    lfxhost::step_outcome outcome;
    std::string log;
};

step_run in_step(const std::function<void()>& body) {
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    session.log().keep_copy(true);
    lfxhost::program_item step;
    step.procedure = "LFX";
    step_run run;
    run.outcome = session.run_in_step(step, [&] {
        mcn_main(session.context(), &session);
        body();
    });
    run.log = session.log().copy();
    lfx::globals::host_context = nullptr;
    return run;
}

struct swept {
    std::vector<double> S;
    std::string status;
};

// Sweeps the pivots in order on a context of the given form.
swept sweep_all(std::vector<double> S, int n, const std::vector<int>& pivots, double tol, int threads, char force) {
    swept out;
    out.status.assign(n, '0');
    in_step([&] {
        lfx::sweep_context ctx{};
        lfx::sweep_setup(threads, n, 0, force, &ctx);
        for (int k : pivots) lfx::sweep(S.data(), k, out.status.data(), tol, &ctx);
        lfx::sweep_free(&ctx);
    });
    out.S = std::move(S);
    return out;
}

TEST(Sweep, WorkedExamplesInBothForms) {
    for (int threads : {0, 3}) {
        const char force = threads > 0 ? 1 : 0;
        auto a = sweep_all({4, 2, 3}, 2, {0}, 0.0, threads, force);
        EXPECT_EQ(a.S, (std::vector<double>{0.25, 0.5, 2}));
        EXPECT_EQ(a.status, "10");
        auto b = sweep_all({4, 2, 3}, 2, {1}, 0.0, threads, force);
        EXPECT_DOUBLE_EQ(b.S[0], 8.0 / 3);
        EXPECT_DOUBLE_EQ(b.S[1], -2.0 / 3);
        EXPECT_DOUBLE_EQ(b.S[2], 1.0 / 3);
        EXPECT_EQ(b.status, "01");
        // Sweeping twice restores matrix and status.
        auto c = sweep_all({4, 2, 3}, 2, {0, 0}, 0.0, threads, force);
        EXPECT_EQ(c.S, (std::vector<double>{4, 2, 3}));
        EXPECT_EQ(c.status, "00");
    }
}

// Tolerance: a diagonal at or below a nonnegative tolerance is refused; a
// negative tolerance compares the magnitude, so the negative pivots of
// restriction rows are swept.  A pivot whose reciprocal is not finite is
// refused.
TEST(Sweep, ToleranceSemantics) {
    struct {
        double diag, tol;
        bool swept;
    } cases[] = {{0, 0, false},    {-2, 0, false},     {-2, -1e-300, true}, {1e-10, 1e-9, false},
                 {2e-9, 1e-9, true}, {0, -1e-300, false}, {5e-301, -1e-300, false},
                 // a pivot whose reciprocal overflows (a regressor of values near
                 // 1e-160, whose sum of squares is subnormal) is refused, not
                 // turned into infinities; one just above the limit is swept
                 {4e-320, 0, false}, {1e-308, 0, true}};
    for (int threads : {0, 2}) {
        for (const auto& c : cases) {
            auto r = sweep_all({c.diag, 1, 5}, 2, {0}, c.tol, threads, threads > 0);
            EXPECT_EQ(r.status[0] == '1', c.swept) << c.diag << " tol " << c.tol << " threads " << threads;
            if (!c.swept) {
                EXPECT_EQ(r.S, (std::vector<double>{c.diag, 1, 5}));
            }
        }
    }
    // '2' (the current dependent) counts as not swept and becomes '1'.
    std::string status = "20";
    std::vector<double> S = {4, 2, 3};
    in_step([&] {
        lfx::sweep_context ctx{};
        lfx::sweep_setup(0, 2, 0, 0, &ctx);
        lfx::sweep(S.data(), 0, status.data(), 0.0, &ctx);
        lfx::sweep_free(&ctx);
    });
    EXPECT_EQ(status, "10");
}

// Sweeping P gives the inverse of A_PP, A_QP A_PP^-1 below it, its negative
// above, and the Schur complement elsewhere; the order of pivots does not
// matter.
TEST(Sweep, PartialSweepBlocksAndOrder) {
    // A = [[4,2,1],[2,5,3],[1,3,6]]; sweep pivots 0 and 2.
    const std::vector<double> A = {4, 2, 5, 1, 3, 6};
    auto r = sweep_all(A, 3, {0, 2}, 0.0, 0, 0);
    auto s = sweep_all(A, 3, {2, 0}, 0.0, 0, 0);
    const double det = 4 * 6 - 1;
    EXPECT_NEAR(r.S[0], 6 / det, 1e-15);                        // inverse of A_PP
    EXPECT_NEAR(r.S[3], -1 / det, 1e-15);
    EXPECT_NEAR(r.S[5], 4 / det, 1e-15);
    const double b0 = (2 * 6 - 3 * 1) / det, b2 = (3 * 4 - 2 * 1) / det;  // A_QP A_PP^-1
    EXPECT_NEAR(r.S[1], b0, 1e-15);                             // row 1 (Q), column 0 (P)
    EXPECT_NEAR(r.S[4], -b2, 1e-15);                            // row 2 (P), column 1 (Q)
    EXPECT_NEAR(r.S[2], 5 - (2 * b0 + 3 * b2), 1e-14);          // Schur complement
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.S[i], s.S[i], 1e-15);
    EXPECT_EQ(r.status, "101");
}

TEST(Sweep, SetupFormsAndBands) {
    struct {
        int threads, n, min_order;
        char force;
        bool single;
    } cases[] = {{4, 249, 0, 0, true}, {4, 249, 0, 1, false}, {1, 5000, 0, 0, true},
                 {4, 250, 0, 0, false}, {4, 249, 250, 0, true}, {4, 100, 50, 0, false}};
    for (const auto& c : cases) {
        bool single = false;
        in_step([&] {
            lfx::sweep_context ctx{};
            lfx::sweep_setup(c.threads, c.n, c.min_order, c.force, &ctx);
            single = ctx.single == 1;
            lfx::sweep_free(&ctx);
        });
        EXPECT_EQ(single, c.single) << c.threads << " " << c.n;
    }
    std::vector<int32_t> bounds;
    in_step([&] {
        lfx::sweep_context ctx{};
        lfx::sweep_setup(4, 1000, 0, 0, &ctx);
        for (int i = 0; i < ctx.items; ++i) bounds.push_back(ctx.work[i].end);
        lfx::sweep_free(&ctx);
    });
    EXPECT_EQ(bounds, (std::vector<int32_t>{500, 707, 866, 1000}));
    // Small orders may give empty bands, never overlapping ones.
    std::vector<int32_t> b(9);
    lfx::sweep_bands(8, 5, b.data());
    for (int i = 0; i < 8; ++i) EXPECT_LE(b[i], b[i + 1]);
    EXPECT_EQ(b[8], 5);
}

// Below the order from which threads pay, a threaded context runs every
// pivot on the calling thread: no pool is started and no threaded time
// counted; from that order on, the threads are tried.  Forced, every pivot
// is threaded.
TEST(Sweep, ThreadsOnlyFromTheOrderWhereTheyPay) {
    struct {
        int n;
        char force;
        bool threaded;
    } cases[] = {{lfx::sweep_threaded_order - 1, 0, false}, {lfx::sweep_threaded_order, 0, true}, {60, 1, true}};
    for (const auto& c : cases) {
        std::vector<double> S(lfx::packed_size(c.n), 0.5);
        for (int i = 0; i < c.n; ++i) S[lfx::packed_index(i, i)] = c.n;
        std::string status(c.n, '0');
        bool started = false;
        double seconds = 0;
        in_step([&] {
            lfx::sweep_context ctx{};
            lfx::sweep_setup(8, c.n, 50, c.force, &ctx);
            EXPECT_EQ(ctx.single, 0);
            for (int k = 0; k < 8; ++k) lfx::sweep(S.data(), k, status.data(), 0.0, &ctx);
            started = ctx.pool_started == 1;
            seconds = ctx.seconds;
            lfx::sweep_free(&ctx);
        });
        EXPECT_EQ(started, c.threaded) << c.n;
        EXPECT_EQ(seconds > 0, c.threaded) << c.n;
        EXPECT_EQ(status.substr(0, 8), "11111111");
    }
}

TEST(Sweep, InvalidPivotInThreadedFormChangesNothing) {
    std::vector<double> S = {4, 2, 3};
    std::string status = "00";
    auto run = in_step([&] {
        lfx::sweep_context ctx{};
        lfx::sweep_setup(2, 2, 0, 1, &ctx);
        lfx::sweep(S.data(), 2, status.data(), 0.0, &ctx);
        lfx::sweep(S.data(), -1, status.data(), 0.0, &ctx);
        lfx::sweep_free(&ctx);
    });
    EXPECT_NE(run.log.find("sweep: invalid k: 2"), std::string::npos);
    EXPECT_NE(run.log.find("sweep: invalid k: -1"), std::string::npos);
    EXPECT_EQ(S, (std::vector<double>{4, 2, 3}));
    EXPECT_EQ(status, "00");
    EXPECT_EQ(run.outcome.return_code, 0);
}

// A work buffer the pool cannot give ends the step with the pool's message.
TEST(Sweep, FailedBufferAllocationEndsTheStep) {
    for (int threads : {0, 2}) {
        auto run = in_step([&] {
            lfxhost::allocation_state::fail_allocation_at(1);
            lfx::sweep_context ctx{};
            lfx::sweep_setup(threads, 10, 0, threads > 0, &ctx);
            ADD_FAILURE() << "the step went on";
        });
        lfxhost::allocation_state::fail_allocation_at(0);
        EXPECT_EQ(run.outcome.return_code, 1012);
        EXPECT_NE(run.log.find("ERROR"), std::string::npos) << run.log;
    }
}

int64_t count_worker(void*, void* item) {
    ++*static_cast<int*>(item);
    return 0;
}

int64_t fault_worker(void*, void*) { throw std::runtime_error("Floating-point overflow in a worker."); }

TEST(ThreadPool, QueueWaitAndReuse) {
    std::vector<int> counts(16, 0);
    auto run = in_step([&] {
        lfx::zpud_pool pool{};
        ASSERT_EQ(lfx::zpudi(&pool, 3, 1, &count_worker), 0);
        lfx::zpudlwt(&pool);  // nothing queued: returns at once
        for (int round = 0; round < 50; ++round) {
            for (int& c : counts) lfx::zpud_enqueue(&pool, &c);
            lfx::zpudlwt(&pool);
        }
        lfx::zpud_destroy(&pool);
        lfx::zpud_pool empty{};
        lfx::zpud_destroy(&empty);
    });
    EXPECT_EQ(run.outcome.return_code, 0);
    for (int c : counts) EXPECT_EQ(c, 50);
}

TEST(ThreadPool, LoadFailureWithAndWithoutMessage) {
    lfxhost::refuse_extension(u"qvbamz", true);
    int rc = -1;
    void* extension = reinterpret_cast<void*>(1);
    auto quiet = in_step([&] {
        lfx::zpud_pool pool{};
        rc = lfx::zpudi(&pool, 2, 0, &count_worker);
        extension = pool.extension;
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(extension, nullptr);
    EXPECT_EQ(quiet.log.find("qvExtensionLoad"), std::string::npos);
    auto loud = in_step([&] {
        lfx::zpud_pool pool{};
        lfx::zpudi(&pool, 2, 1, &count_worker);
    });
    lfxhost::refuse_extension(u"qvbamz", false);
    EXPECT_NE(loud.log.find("qvExtensionLoad failed in zpudi"), std::string::npos);
    EXPECT_EQ(loud.outcome.return_code, 1012);
    // A pool the extension cannot create.
    int created = -1;
    auto refused = in_step([&] {
        lfx::zpud_pool pool{};
        created = lfx::zpudi(&pool, 0, 0, &count_worker);
        lfx::zpud_destroy(&pool);
        lfx::zpudi(&pool, 0, 1, &count_worker);
    });
    EXPECT_EQ(created, 2);
    EXPECT_NE(refused.log.find("tpdlCreate failed in zpudi"), std::string::npos);
    EXPECT_EQ(refused.outcome.return_code, 1012);
}

// A step that ends without destroying its pool: the host finishes the
// queued items, stops the threads and releases pool and extension.
TEST(ThreadPool, StepEndReleasesWhatTheStepLeft) {
    std::vector<int> counts(8, 0);
    auto run = in_step([&] {
        lfx::zpud_pool pool{};
        lfx::zpudi(&pool, 2, 1, &count_worker);
        for (int& c : counts) lfx::zpud_enqueue(&pool, &c);
        lfx::end_step(3, 0);
    });
    EXPECT_EQ(run.outcome.return_code, 3);
    for (int c : counts) EXPECT_EQ(c, 1);
}

// A fault on a worker thread ends the step on the procedure's thread.
TEST(ThreadPool, WorkerFaultEndsTheStep) {
    int item = 0;
    auto run = in_step([&] {
        lfx::zpud_pool pool{};
        lfx::zpudi(&pool, 2, 1, &fault_worker);
        lfx::zpud_enqueue(&pool, &item);
        try {
            lfx::zpudlwt(&pool);
        } catch (...) {
            lfx::zpud_destroy(&pool);
            throw;
        }
    });
    EXPECT_EQ(run.outcome.return_code, 1012);
    EXPECT_NE(run.log.find("Floating-point overflow in a worker."), std::string::npos);
}

}  // namespace
