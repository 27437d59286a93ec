// Messages that name the cause: a TEST in a BY group with no usable rows
// names the group and leaves the other groups' output data; TEST of the
// intercept of a NOINT model says the model has none; the warning on a
// negative R-square does not blame a missing intercept; REWEIGHT that
// leaves no observation warns instead of printing an empty fit; a second
// STORE statement draws a note, and the item store holds the model once,
// with no empty record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "output/output_system.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;
using lfxhost::output::node_type;

struct CauseMessages : ::testing::Test, lfxtest::program_host {
    CauseMessages() : program_host("causes") {
        std::ofstream(dir + "/work/g.csv") << "g,y,x1,x2\n1,1.5,1,2\n1,2.5,2,1\n1,3.1,3,5\n1,4.8,4,3\n1,5.2,5,4\n"
                                              "2,.,1,2\n2,.,2,3\n"
                                              "3,2.5,1,2\n3,2.9,2,1\n3,6.1,3,5\n3,7.8,4,3\n3,9.2,5,4\n";
        std::ofstream(dir + "/work/far.csv") << "y,x\n10,5\n11,4\n12,3\n13,2\n14,1\n";
    }
    size_t log_start = 0;

    lfxhost::step_outcome run(const std::string& program) {
        log_start = session.log().copy().size();
        auto outcomes = lfxtest::run_program_in_process(session, program);
        return outcomes.empty() ? lfxhost::step_outcome{} : outcomes.back();
    }
    std::string log() { return session.log().copy().substr(log_start); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }

    size_t count(const std::string& name) const {
        size_t found = 0;
        const auto& steps = output->tree().steps;
        if (steps.empty()) return 0;
        std::function<void(const node&)> visit = [&](const node& n) {
            if (n.type != node_type::level && n.name == name) ++found;
            for (const auto& c : n.children) visit(*c);
        };
        for (const auto& n : steps.back().nodes) visit(*n);
        return found;
    }
    std::string read(const std::string& file) {
        std::ifstream in(dir + "/work/" + file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(CauseMessages, TestInAGroupWithoutRowsNamesItAndKeepsTheOtherGroups) {
    const auto outcome = run(
        "proc lfx data=g outest=est; by g; model y = x1 x2; test x1 = 0; mtest x1, x2; output out=o p=p; run; quit;");
    EXPECT_EQ(outcome.errors, 0) << log();
    EXPECT_TRUE(
        logged("WARNING: TEST 1 (line 1) is not computed in the BY group g=2: the group has no observations "
               "with nonmissing values and positive weights."))
        << log();
    EXPECT_TRUE(logged("WARNING: MTEST 1 (line 1) is not computed in the BY group g=2:")) << log();
    EXPECT_EQ(count("TestANOVA"), 2u);
    // OUTEST= holds groups 1 and 3; OUT= every row.
    const std::string est = read("est.csv");
    EXPECT_EQ(std::count(est.begin(), est.end(), '\n'), 3) << est;
    const std::string o = read("o.csv");
    EXPECT_EQ(std::count(o.begin(), o.end(), '\n'), 13) << o;
}

TEST_F(CauseMessages, TestOfTheInterceptOfANointModelSaysItHasNone) {
    run("proc lfx data=far; model y = x / noint; test intercept = 0; mtest intercept, x; run; quit;");
    EXPECT_TRUE(
        logged("ERROR: TEST 1 (line 1) names the intercept, but the model has no intercept; the test is not "
               "computed."))
        << log();
    EXPECT_TRUE(
        logged("ERROR: MTEST 1 (line 1) names the intercept, but the model has no intercept; the test is not "
               "computed."))
        << log();
    EXPECT_FALSE(logged("singular")) << log();
    EXPECT_EQ(count("TestANOVA"), 0u);
    EXPECT_EQ(count("MultStat"), 0u);
}

TEST_F(CauseMessages, NegativeRSquareWarningOfARestrictedModelBlamesNoIntercept) {
    // The model has an intercept; the restriction leaves a residual sum of
    // squares beyond the corrected total.
    run("proc lfx data=far; model y = x; restrict x = 50; run; quit;");
    EXPECT_TRUE(
        logged("WARNING: The residual sum of squares exceeds the corrected total sum of squares: R-square "
               "would be negative and is not a meaningful measure of fit."))
        << log();
    EXPECT_FALSE(logged("without an intercept")) << log();
}

TEST_F(CauseMessages, NegativeRSquareWarningOfANointModelComparesWithTheCorrectedTotal) {
    // Through the origin y on x leaves SSE 204.5 (R: lm(y ~ 0 + x)), beyond
    // the corrected total of y, 10, though not its total about zero, 730:
    // the printed R-square, measured about zero, is 0.7199 (1 - 204.5/730),
    // so the warning says that the model fits worse than the mean, not that
    // R-square would be negative, and never that R-square is near zero.
    const std::string warning =
        "WARNING: The residual sum of squares exceeds the sum of squares of the dependent about its mean: the "
        "model without an intercept fits worse than the mean alone (its R-square is redefined, measured about zero "
        "rather than about the mean, and does not show this).";
    auto outcome = run("proc lfx data=far; model y = x / noint; run; quit;");
    EXPECT_TRUE(logged(warning)) << log();
    EXPECT_FALSE(logged("R-square would be negative")) << log();
    EXPECT_EQ(outcome.severity, 1);
    // A no-intercept line that fits better than the mean draws nothing.
    std::ofstream(dir + "/work/near.csv") << "y,x\n2.1,1\n3.9,2\n6.2,3\n7.9,4\n";
    run("proc lfx data=near; model y = x / noint; run; quit;");
    EXPECT_FALSE(logged(warning)) << log();
}

// With a FREQ variable the residual and predictions plots are drawn
// without their smooths, and the notes say just that.
TEST_F(CauseMessages, FreqDropsTheSmoothsNotThePlots) {
    run("libname d '" LFX_ORACLE_DIR "/../e2e/data';\n"
        "proc lfx data=d.trees_freq plots(only)=(residuals(smooth) predictions(x=girth smooth));"
        " freq f; model volume = girth; run; quit;");
    EXPECT_TRUE(logged("NOTE: The residual plots are drawn without their smooth when a FREQ variable is given."))
        << log();
    EXPECT_TRUE(logged("NOTE: The predictions plot is drawn without its smooth when a FREQ variable is given."))
        << log();
    EXPECT_FALSE(logged("not drawn")) << log();
    EXPECT_EQ(count("ResidualPlot"), 1u);
    EXPECT_EQ(count("PredictionPanel"), 1u);
}

// A CODE statement writes no scoring code: the log says so once (with BY
// groups too) and the step ends with the warning code; the model is still
// reported.
TEST_F(CauseMessages, CodeStatementSaysItIsNotDone) {
    const std::string warning =
        "WARNING: The CODE statement at line 2 is not carried out: the procedure writes no scoring code.";
    for (const char* program : {"proc lfx data=far;\ncode file='score.txt';\nmodel y = x; run; quit;",
                                "proc lfx data=g;\ncode;\nby g; model y = x1; run; quit;"}) {
        const auto outcome = run(program);
        const std::string text = log();
        size_t count_warnings = 0;
        for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1))
            ++count_warnings;
        EXPECT_EQ(count_warnings, 1u) << program << text;
        EXPECT_EQ(outcome.return_code, 4) << program << text;
        EXPECT_GE(count("ParameterEstimates"), 1u) << program;
    }
}

TEST_F(CauseMessages, ReweightLeavingNoObservationWarns) {
    const auto outcome = run("proc lfx data=far; model y = x; reweight allobs / weight=0; refit; print; run; quit;");
    EXPECT_TRUE(
        logged("WARNING: No observation has a positive weight after REWEIGHT; the model cannot be refitted and "
               "is not reported."))
        << log();
    EXPECT_EQ(outcome.severity, 1);
    EXPECT_EQ(count("ParameterEstimates"), 0u);
}

TEST_F(CauseMessages, StoreStatements) {
    run("proc lfx data=far; model y = x; store out=first;\nstore out=second; run; quit;");
    EXPECT_TRUE(
        logged("NOTE: The STORE statement at line 2 is ignored: the step writes one item store, the one the "
               "STORE statement at line 1 names."))
        << log();
    EXPECT_TRUE(std::filesystem::exists(dir + "/work/first.itemstore.json"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/work/second.itemstore.json"));

    // A second MODEL before STORE: the group's first model is stored, once,
    // and no empty record follows it.
    run("proc lfx data=far; model y = x; model y = x / noint; store out=two; run; quit;");
    EXPECT_TRUE(logged("The model of this BY group was already stored")) << log();
    const std::string text = read("two.itemstore.json");
    EXPECT_NE(text.find("\"effects\": [\"INTERCEPT\", \"x\"]"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"dependents\": 0"), std::string::npos) << text;
    size_t models = 0;
    for (size_t at = text.find("\"dependents\""); at != std::string::npos; at = text.find("\"dependents\"", at + 1))
        ++models;
    EXPECT_EQ(models, 1u) << text;
}

}  // namespace
