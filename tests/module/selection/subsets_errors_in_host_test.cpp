// The all-subsets selection where it cannot do what is asked: a constant
// dependent, a regressor that is a linear combination of others, Cp with no
// way to estimate sigma, regressors collinear with the intercept.  Each
// gives its message, the step goes on, and nothing crashes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/interrupt.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;
using lfxhost::output::node_type;

struct SubsetErrors : ::testing::Test, lfxtest::program_host {
    SubsetErrors() : program_host("subset-errors") {}

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/work/" + name + ".csv") << text;
    }
    // Runs a step; the rows of its SubsetSelSummary tables (-1 when none).
    int run(const std::string& program) {
        outcomes = lfxtest::run_program_in_process(session, program);
        int rows = -1;
        tables = 0;
        const auto& steps = output->tree().steps;
        if (steps.empty()) return rows;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.type == node_type::level) {
                for (const auto& child : n.children) self(self, *child);
            } else if (n.name == "SubsetSelSummary") {
                rows = (rows < 0 ? 0 : rows) + static_cast<int>(n.rows.size());
                ++tables;
                last_table = &n;
            }
        };
        for (const auto& n : steps.back().nodes) walk(walk, *n);
        return rows;
    }
    std::string log() { return session.log().copy(); }
    std::vector<lfxhost::step_outcome> outcomes;
    int tables = 0;  // SubsetSelSummary tables of the last run
    const node* last_table = nullptr;
};

double cell(const node& table, size_t row, const std::string& column) {
    for (size_t j = 0; j < table.columns.size(); ++j)
        if (table.columns[j].name == column && row < table.rows.size()) {
            const auto& v = table.rows[row][j];
            return v.t == lfxhost::output::value::type::integer ? static_cast<double>(v.integer) : v.number;
        }
    return std::nan("");
}

// Eight observations; x3 = x1 + x2, c is constant.
const char* sample =
    "y,x1,x2,x3,x4,c\n"
    "1.2,1,0.5,1.5,3,7\n2.3,2,0.1,2.1,1,7\n2.9,3,0.9,3.9,4,7\n4.1,4,0.3,4.3,1,7\n"
    "4.8,5,0.8,5.8,5,7\n6.4,6,0.2,6.2,9,7\n7.1,7,0.7,7.7,2,7\n7.7,8,0.4,8.4,6,7\n";

TEST_F(SubsetErrors, ConstantDependentIsSkipped) {
    write("d", sample);
    // c as a dependent: message 437, and the second dependent is reported.
    const int rows = run("proc lfx data=d; model c y = x1 x2 x4 / selection=rsquare; run;");
    EXPECT_NE(log().find("is constant after the intercept is removed"), std::string::npos) << log();
    EXPECT_EQ(rows, 7);
}

TEST_F(SubsetErrors, CollinearCandidateNeverEntersWithBoth) {
    write("d", sample);
    // Every subset but those holding x1, x2 and x3 together: 15 - 2.
    const int rows = run("proc lfx data=d; model y = x1 x2 x3 x4 / selection=rsquare best=6; run;");
    EXPECT_EQ(rows, 13) << log();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].return_code, 0);
}

// Three observations, two regressors: the model with both leaves no error
// degrees of freedom, so no sigma squared is estimated.  The search still
// runs with the ratio 0 (the models ranked by their error sum of squares)
// and reports every model with C(p) missing.  R-square from
// tests/oracle/subsets/no_error_df.R.
TEST_F(SubsetErrors, CpWithoutErrorDegreesOfFreedom) {
    write("d", "y,x1,x2\n1,1,5\n2,3,1\n4,2,2\n");
    ASSERT_EQ(run("proc lfx data=d; model y = x1 x2 / selection=cp; run;"), 3) << log();
    EXPECT_EQ(log().find("Cp cannot be computed"), std::string::npos) << log();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].return_code, 0);
    const struct {
        double in_model, rsquare;
    } expected[] = {{2, 1.0}, {1, 0.33241758241758262}, {1, 0.10714285714285705}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cell(*last_table, i, "NumInModel"), expected[i].in_model) << i;
        EXPECT_NEAR(cell(*last_table, i, "RSquare"), expected[i].rsquare, 1e-12) << i;
        EXPECT_EQ(std::bit_cast<uint64_t>(cell(*last_table, i, "Cp")), 0xFFFFD10000000000ULL) << i;
    }
    // With SIGMA= it has its ratio.
    EXPECT_EQ(run("proc lfx data=d; model y = x1 x2 / selection=cp sigma=1; run;"), 3) << log();
    EXPECT_FALSE(std::isnan(cell(*last_table, 0, "Cp")));
}

// The model with every candidate fits exactly, from data whose sums carry
// rounding: its error variance is none, so Cp is missing on every row (as
// in the stepwise methods), BIC is n ln(SSE/n) alone, and the exact fits
// have a PC of 0 like their error sum of squares.
TEST_F(SubsetErrors, CpIsMissingWhenTheFullModelFitsExactly) {
    std::string csv = "y,x1,x2,x3\n";
    for (int i = 1; i <= 12; ++i) {
        const double x1 = 3 * std::sin(1.3 * i), x2 = std::cos(0.7 * i * i), x3 = 2 * std::cos(1.7 * i) + 0.1 * i;
        char row[160];
        std::snprintf(row, sizeof row, "%.17g,%.17g,%.17g,%.17g\n", 1 + 2 * x1 - x3, x1, x2, x3);
        csv += row;
    }
    write("exact", csv);
    ASSERT_EQ(run("proc lfx data=exact; model y = x1 x2 x3 / selection=rsquare best=1 cp aic bic pc sse; run;"), 3)
        << log();
    const node& t = *last_table;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(cell(t, i, "Cp")), 0xFFFFD10000000000ULL) << i;
    // One regressor: no exact fit, BIC = AIC - 2p.
    ASSERT_GT(cell(t, 0, "SSE"), 0.0);
    EXPECT_NEAR(cell(t, 0, "BIC"), cell(t, 0, "AIC") - 4, 1e-9 * std::fabs(cell(t, 0, "AIC")));
    // Two and three regressors fit exactly.
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(cell(t, i, "SSE"), 0.0) << i;
        EXPECT_EQ(cell(t, i, "PC"), 0.0) << i;
    }
    // Under CP the exact fits come first, the smallest first; their Cp is
    // missing too.
    ASSERT_EQ(run("proc lfx data=exact; model y = x1 x2 x3 / selection=cp best=2; run;"), 2) << log();
    EXPECT_EQ(cell(*last_table, 0, "NumInModel"), 2.0);
    EXPECT_EQ(cell(*last_table, 1, "NumInModel"), 3.0);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(cell(*last_table, i, "Cp")), 0xFFFFD10000000000ULL) << i;
}

// STOP=0 asks for no model size at all: it is refused like a STOP= above
// the number of regressors, for the all-subsets methods and MAXR alike.
TEST_F(SubsetErrors, StopZeroIsRefused) {
    write("d", sample);
    EXPECT_EQ(run("proc lfx data=d; model y = x1 x2 x4 / selection=rsquare stop=0; run;"), 7) << log();
    EXPECT_NE(log().find("STOP= must lie between START= and the number of regressors"), std::string::npos) << log();
    run("proc lfx data=d; model y = x1 x2 x4 / selection=maxr stop=0; run;");
    const std::string warning = "STOP= must lie between START= and the number of regressors";
    const std::string text = log();
    EXPECT_NE(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
    // MAXR then goes up to every regressor.
    bool largest = false;
    auto walk = [&](auto&& self, const node& n) -> void {
        for (const std::string& line : n.lines)
            if (line.find("best 3-variable model") != std::string::npos) largest = true;
        for (const auto& child : n.children) self(self, *child);
    };
    for (const auto& n : output->tree().steps.back().nodes) walk(walk, *n);
    EXPECT_TRUE(largest);
}

TEST_F(SubsetErrors, NoUsableRegressor) {
    write("d", sample);
    const int rows = run("proc lfx data=d; model y = c / selection=adjrsq; run;");
    EXPECT_NE(log().find("The regressor c is a linear combination of the intercept"), std::string::npos) << log();
    EXPECT_EQ(rows, -1);
}

// An interrupt (Ctrl-C) that comes while the search runs stops it like the
// step limit: message 71 and the models found so far reported; the step
// then ends as incomplete (return code 4) before its next statement,
// without storing OUTEST=.
int32_t polls = 0;
int32_t interrupt_at_first_poll() {
    if (polls++ == 0) lfxhost::request_interrupt(SIGINT);
    return lfxhost::interrupt_pending() ? 1 : 0;
}

TEST_F(SubsetErrors, InterruptStopsTheSearchAndTheStep) {
    write("d", sample);
    using poll = int32_t (*)();
    constexpr auto id = lfx::routine_id::poll_interrupt;
    using info = lfx::routine_info<id>;
    auto* host_poll = reinterpret_cast<poll>(session.routines().tables()[info::table][info::slot]);
    polls = 0;
    session.routines().bind<id>(&interrupt_at_first_poll);
    const int rows = run("proc lfx data=d outest=est; model y = x1 x2 x3 x4 / selection=rsquare best=6; "
                         "model y = x1 x2 / selection=rsquare; run;");
    session.routines().bind<id>(host_poll);
    EXPECT_EQ(lfxhost::take_interrupt(), SIGINT);
    EXPECT_NE(log().find("WARNING: The all-subsets search was stopped before it ended"), std::string::npos) << log();
    EXPECT_NE(log().find("WARNING: The LFX procedure was stopped by an interrupt (SIGINT)."), std::string::npos)
        << log();
    EXPECT_NE(log().find("The data set WORK.EST was not created because the step was stopped by an interrupt."),
              std::string::npos)
        << log();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].return_code, 4);
    EXPECT_EQ(outcomes[0].interrupted_by, SIGINT);
    EXPECT_GE(rows, 0);
    EXPECT_EQ(tables, 1);  // the second MODEL statement did not run
    EXPECT_FALSE(std::filesystem::exists(dir + "/work/est.csv"));
    // The next run is not interrupted.
    EXPECT_EQ(run("proc lfx data=d; model y = x1 x2 x3 x4 / selection=rsquare best=6; run;"), 13);
}

// CHECKSUBSETS recomputes the search's inverse models where a collinear
// candidate takes a removed one's place; the models listed are the same.
TEST_F(SubsetErrors, AccuracyChecksKeepTheModels) {
    write("d", sample);
    EXPECT_EQ(run("proc lfx data=d; model y = x1 x2 x3 x4 / selection=adjrsq best=20 checksubsets; run;"),
              run("proc lfx data=d; model y = x1 x2 x3 x4 / selection=adjrsq best=20; run;"));
}

}  // namespace
