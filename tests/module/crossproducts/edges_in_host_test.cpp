// Data at the edges of double (tests/oracle/edges/, R): a regressor near
// 1e150 is fitted, White's test included, as R fits the same data scaled by
// a power of two; sums that would lose their digits to underflow (weights
// below the smallest normal double, values near 1e-150, REWEIGHT weights of
// 1e-320) or overflow (REWEIGHT weights of 1e308) are refused with an error
// naming the variable, and no fit is printed from them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/output_system.h"
#include "program_runner.h"

namespace {

using json = nlohmann::json;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

struct Edges : ::testing::Test, lfxtest::program_host {
    Edges() : program_host("edges") {}
    // Length of the session's log just before the latest run. The log keeps growing while the
    // session lives, so log() cuts from here and a message of an earlier run can't satisfy a later
    // check.
    size_t log_start = 0;

    lfxhost::step_outcome run(const std::string& program) {
        log_start = session.log().copy().size();
        // The libref e is assigned again ahead of each program, so a test needs no set-up of its
        // own. Only the outcome of the last step is returned.
        auto outcomes =
            lfxtest::run_program_in_process(session, "libname e '" LFX_ORACLE_DIR "/edges/data';\n" + program);
        return outcomes.empty() ? lfxhost::step_outcome{} : outcomes.back();
    }
    std::string log() { return session.log().copy().substr(log_start); }

    // The objects named `name` of the last step, in output order.
    std::vector<const node*> named(const std::string& name) const {
        // The pointers lead into the tree that output holds; nothing is copied.
        std::vector<const node*> found;
        const auto& steps = output->tree().steps;
        if (steps.empty()) return found;
        // A std::function, because the visitor calls itself. A level node is never collected
        // itself, but its children are still visited.
        std::function<void(const node&)> visit = [&](const node& n) {
            if (n.type != node_type::level && n.name == name) found.push_back(&n);
            for (const auto& c : n.children) visit(*c);
        };
        for (const auto& n : steps.back().nodes) visit(*n);
        return found;
    }
};

// Looks the column up by its name, so the order of the columns doesn't matter. The row must exist:
// callers check the number of tables first, but the row index is not checked here. An absent
// column or a short row gives NaN, which fails the comparisons below.
double cell(const node* n, size_t row, const std::string& column) {
    for (size_t j = 0; j < n->columns.size() && j < n->rows[row].size(); ++j) {
        if (n->columns[j].name != column) continue;
        const value& v = n->rows[row][j];
        return v.t == value::type::integer ? static_cast<double>(v.integer) : v.number;
    }
    return std::nan("");
}

// The tolerance scales with the expected value: 1e-9 around 2 allows 2e-9. An absolute tolerance
// would accept anything for a very small coefficient. An expected 0 demands exact equality, and a
// NaN fails because its comparison is false.
void near(double got, double expected, double relative, const std::string& where) {
    EXPECT_LE(std::fabs(got - expected), relative * std::fabs(expected)) << where << ": " << got << " vs " << expected;
}

TEST_F(Edges, RegressorNear1e150FitsAsRDoesWithWhitesTest) {
    std::ifstream in(LFX_ORACLE_DIR "/edges/edges.json");
    ASSERT_TRUE(in.good());
    const json r = json::parse(in);
    const auto outcome = run("proc lfx data=e.edges; model y = big x2 / spec; run; quit;");
    EXPECT_EQ(outcome.errors, 0) << log();
    const auto estimates = named("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u) << log();
    // Rows are matched to the arrays of the JSON file by position, so both must list the
    // parameters in the same order.
    for (size_t i = 0; i < 3; ++i) {
        near(cell(estimates[0], i, "Estimate"), r["estimate"][i], 1e-9, "estimate " + std::to_string(i));
        near(cell(estimates[0], i, "StdErr"), r["stderr"][i], 1e-9, "standard error " + std::to_string(i));
        near(cell(estimates[0], i, "tValue"), r["t"][i], 1e-9, "t " + std::to_string(i));
    }
    const auto spec = named("SpecTest");
    ASSERT_EQ(spec.size(), 1u) << log();
    EXPECT_EQ(cell(spec[0], 0, "DF"), r["white"]["DF"].get<double>());
    near(cell(spec[0], 0, "ChiSq"), r["white"]["ChiSq"], 1e-9, "White's statistic");
    // The tolerance is wider than for the statistic because a small relative error in a large
    // chi-square grows in its tail probability.
    near(cell(spec[0], 0, "ProbChiSq"), r["white"]["ProbChiSq"], 1e-8, "its p-value");
}

TEST_F(Edges, SumsWithoutMeaningAreRefusedNamingTheVariable) {
    // The REWEIGHT values sit at both ends of the range: 1e-320 is already subnormal, and two
    // weights of 1e308 add up to more than the largest double, about 1.8e308.
    const struct {
        std::string program, error;
    } cases[] = {
        {"proc lfx data=e.edges; model y = x1 x2; weight w; run; quit;",
         "ERROR: The sums of squares and crossproducts of w are too small for the range of numbers"},
        {"proc lfx data=e.edges; model y = small x2; run; quit;",
         "ERROR: The sums of squares and crossproducts of small are too small for the range of numbers"},
        {"proc lfx data=e.edges; model y = x1 x2; reweight allobs / weight=1e-320; refit; print; run; quit;",
         "ERROR: The weights after REWEIGHT are too small for the range of numbers"},
        {"proc lfx data=e.edges; model y = x1 x2; reweight allobs / weight=1e308; refit; print; run; quit;",
         "ERROR: The sums of squares and crossproducts of the weights overflow the range of numbers with the weights of "
         "REWEIGHT"},
    };
    for (const auto& c : cases) {
        const auto outcome = run(c.program);
        EXPECT_EQ(outcome.severity, 2) << c.program;
        EXPECT_NE(log().find(c.error), std::string::npos) << c.program << "\n" << log();
        EXPECT_EQ(log().find("Floating-point"), std::string::npos) << c.program << "\n" << log();
        // The fit of the original weights may be shown; none from the
        // sums that lost their meaning.
        const size_t fits = named("ParameterEstimates").size();
        // A program with REWEIGHT asks for two fits, of which at most the first may appear; the
        // others must show none.
        EXPECT_LE(fits, c.program.find("reweight") != std::string::npos ? 1u : 0u) << c.program;
    }
}

TEST_F(Edges, AByGroupOfTinyWeightsIsNamedAndTheOthersAreFitted) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program reads it. Both groups hold the same x and y and differ only in their weights. In
    // group 2 the weighted squares of x sum to 14 * 1e-310, far below the 1e-292 of the message.
    std::ofstream(dir + "/work/groups.csv") << "g,y,x,w\n1,1.5,1,1\n1,2.6,2,1\n1,3.4,3,1\n"
                                               "2,1.5,1,1e-310\n2,2.6,2,1e-310\n2,3.4,3,1e-310\n";
    const auto outcome = run("proc lfx data=groups; by g; model y = x; weight w; run; quit;");
    // The step reports the error even though group 1 is fitted.
    EXPECT_EQ(outcome.severity, 2);
    EXPECT_NE(log().find("of w are too small for the range of numbers (they lose their digits below 1e-292) in the "
                         "BY group g=2; this BY group is not analysed."),
              std::string::npos)
        << log();
    const auto estimates = named("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u);
    // Row 1 is x, after the intercept. The deviations of x are -1, 0, 1 and those of y are -1,
    // 0.1, 0.9, so the slope is 1.9 / 2 = 0.95.
    near(cell(estimates[0], 1, "Estimate"), 0.95, 1e-12, "group 1's slope");
}

}  // namespace
