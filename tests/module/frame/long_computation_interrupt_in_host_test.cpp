// An interrupt while a fit computes: the sweep, the eigen decomposition of
// COLLIN, the rows of the collinearity table and the observation pass look
// for it, and the look that finds it ends the step there (return code 4, no
// output data set).  The host's look is replaced by one that raises the
// interrupt at its n-th call and counts the calls after it: none may
// follow, wherever n falls.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/interrupt.h"
#include "program_runner.h"

namespace {

int64_t looks = 0;
int64_t interrupt_at = -1;  // the look that raises the interrupt; -1: none
int64_t looks_after = 0;

int32_t counting_look() {
    ++looks;
    if (looks == interrupt_at)
        lfxhost::request_interrupt(SIGINT);
    else if (interrupt_at > 0 && looks > interrupt_at)
        ++looks_after;
    return lfxhost::interrupt_pending() ? 1 : 0;
}

struct LongComputationInterrupt : ::testing::Test, lfxtest::program_host {
    LongComputationInterrupt() : program_host("long-computation-interrupt") {
        // 40 regressors of 90 rows, from a linear congruential generator.
        std::ofstream out(dir + "/work/d.csv");
        out << "y";
        for (int j = 1; j <= 40; ++j) out << ",x" << j;
        out << "\n";
        unsigned x = 12345;
        for (int i = 0; i < 90; ++i) {
            double sum = 0;
            std::string line;
            for (int j = 1; j <= 40; ++j) {
                x = x * 1103515245u + 12345u;
                const int v = static_cast<int>((x >> 16) % 100);
                sum += v * (j % 3);
                line += ',';
                line += std::to_string(v);
            }
            x = x * 1103515245u + 12345u;
            out << sum + static_cast<double>((x >> 16) % 50) << line << "\n";
        }
        constexpr auto id = lfx::routine_id::poll_interrupt;
        using info = lfx::routine_info<id>;
        host_look = reinterpret_cast<look>(session.routines().tables()[info::table][info::slot]);
        session.routines().bind<id>(&counting_look);
    }
    ~LongComputationInterrupt() override {
        session.routines().bind<lfx::routine_id::poll_interrupt>(host_look);
        lfxhost::take_interrupt();
    }
    // Runs the program with the interrupt at look n (none when n < 0); the
    // number of looks.
    int64_t run(const std::string& program, int64_t n) {
        looks = looks_after = 0;
        interrupt_at = n;
        std::filesystem::remove(dir + "/work/est.csv");
        std::filesystem::remove(dir + "/work/o.csv");
        outcomes = lfxtest::run_program_in_process(session, program);
        lfxhost::take_interrupt();
        return looks;
    }
    using look = int32_t (*)();
    look host_look = nullptr;
    std::vector<lfxhost::step_outcome> outcomes;
};

const std::string fit =
    "proc lfx data=d outest=est; model y = x1-x40 / vif tol collin; output out=o p=p h=h cookd=c; "
    "run; quit;";

TEST_F(LongComputationInterrupt, TheLookThatFindsItEndsTheStep) {
    const int64_t total = run(fit, -1);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].return_code, 0) << session.log().copy();
    // Every part looks: the decomposition of COLLIN once a row at least,
    // and the observation pass once a row.
    const int64_t without_collin = run("proc lfx data=d outest=est; model y = x1-x40 / vif tol; run; quit;", -1);
    EXPECT_GE(total - without_collin, 40 + 90);
    for (const int64_t n : {int64_t{1}, total / 5, total / 3, total / 2, 2 * total / 3, total - 1}) {
        SCOPED_TRACE(::testing::Message() << "interrupt at look " << n << " of " << total);
        run(fit, n);
        EXPECT_EQ(looks_after, 0);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].return_code, 4);
        EXPECT_EQ(outcomes[0].interrupted_by, SIGINT);
        EXPECT_FALSE(std::filesystem::exists(dir + "/work/est.csv"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/work/o.csv"));
    }
}

// The other long computations: each statement or option adds looks of its
// own (at least one per pivot, row, dependent or value named below), and
// wherever the interrupt falls among the run's looks, the one that finds it
// ends the step.
TEST_F(LongComputationInterrupt, EveryLongComputationLooksAndEndsTheStepThere) {
    std::string differences, equations;
    for (int j = 1; j < 10; ++j)
        differences += (j > 1 ? ", x" : "x") + std::to_string(j) + " - x" + std::to_string(j + 1);
    for (int j = 1; j <= 40; ++j) equations += (j > 1 ? ", x" : "x") + std::to_string(j);
    const auto step = [](const std::string& statements) {
        return "proc lfx data=d outest=est; " + statements + " run; quit;";
    };
    struct computation {
        const char* name;
        std::string program, without;
        int64_t added_looks;
    };
    const computation cases[] = {
        // 30 pivots of the reduction and 30 vectors mapped back.
        {"MTEST's eigenproblem", step("model x1-x30 = x40 / noprint; mtest x40;"),
         step("model x1-x30 = x40 / noprint;"), 60},
        // 9 rows of the responses transformed by M.
        {"MTEST under M", step("model x1-x10 = x40 / noprint; mtest " + differences + ";"),
         step("model x1-x10 = x40 / noprint;"), 9},
        // 40 pivots of the hypothesis rows.
        {"TEST", step("model y = x1-x40 / noprint; test " + equations + ";"), step("model y = x1-x40 / noprint;"), 40},
        // Two for each of 10 more values.
        {"RIDGE=", step("model y = x1-x40 / ridge=0 to 0.1 by 0.01 noprint;"),
         step("model y = x1-x40 / ridge=0 noprint;"), 20},
        // A row of each pass over the 90 rows.
        {"DWPROB", step("model y = x1-x40 / dw dwprob;"), step("model y = x1-x40 / dw;"), 90},
        // A pivot for each of the 55 products of 10 regressors (the test's
        // degrees of freedom).
        {"SPEC", step("model y = x1-x10 / spec;"), step("model y = x1-x10;"), 55},
    };
    for (const computation& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t total = run(c.program, -1);
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_LE(outcomes[0].return_code, 4) << session.log().copy();
        EXPECT_GE(total - run(c.without, -1), c.added_looks);
        for (const int64_t n : {total / 3, total / 2, 2 * total / 3, total - 1}) {
            SCOPED_TRACE(::testing::Message() << "interrupt at look " << n << " of " << total);
            run(c.program, n);
            EXPECT_EQ(looks_after, 0);
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].return_code, 4);
            EXPECT_EQ(outcomes[0].interrupted_by, SIGINT);
            EXPECT_FALSE(std::filesystem::exists(dir + "/work/est.csv"));
        }
    }
}

}  // namespace
