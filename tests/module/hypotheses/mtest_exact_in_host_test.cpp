// MTEST on near-exact and exact fits, against exact rational arithmetic
// (tests/oracle/mtest_exact: the members and expected.json).
//
// Two near-exact dependents that x1 and x2 explain alike (hypothesis sums
// of squares of 1e5 each) have a difference that the regressors do not
// explain: its hypothesis SSCP is 1e-14, and the test of y1 - y2 must see
// it, not the rounding of the dependents' own sums; the same in BY groups
// at means of 1e6, on the threaded read and under NOTHREADS.  A near-exact
// response has a root within 1e-18 of 1: Wilks' lambda, the traces and
// their F come from it, never 0 or missing.  An exactly fitted response has
// a root of 1: infinite traces with p-value 0, and an error matrix whose
// row is 0, as its analysis of variance says.  From sums alone (TYPE=SSCP)
// a response whose error sum of squares is below their precision leaves
// every statistic, F and p-value missing, and a transformed response that
// is not near-exact is tested as the rows test it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mtest_exact_checks.h"
#include "program_runner.h"

namespace {

using namespace mtest_exact;

struct MtestExact : ::testing::Test, lfxtest::program_host {
    MtestExact() : program_host("mtest-exact") {}
    const json e = read_expected();

    void run(const std::string& text) {
        lfxtest::run_program_in_process(session, "libname m '" LFX_ORACLE_DIR "/mtest_exact/data';\n" + text);
    }
    std::string log() { return session.log().copy(); }

    std::vector<const node*> tables(const std::string& name) const { return tables_named(output->tree(), name); }
    void expect_sscp(size_t k, const json& c, const std::string& where) const {
        mtest_exact::expect_sscp(tables("ErrorSSCP"), tables("HypothesisSSCP"), k, c, where);
    }
};

const char* const reads[] = {"options threads;\n", "options nothreads;\n"};

TEST_F(MtestExact, TransformOfTwoNearExactDependents) {
    for (const char* read : reads) {
        SCOPED_TRACE(read);
        run(std::string(read) +
            "proc lfx data=m.two; model y1 y2 = x1 x2 / noprint; mtest y1 - y2 / print; mtest x1, y1 - y2 / print; "
            "run; quit;");
        const auto stats = tables("MultStat");
        ASSERT_EQ(stats.size(), 2u) << log();
        expect_sscp(0, e["difference"], "y1 - y2");
        expect_statistics(*stats[0], e["difference"], "y1 - y2");
        expect_sscp(1, e["x1_difference"], "x1, y1 - y2");
        expect_statistics(*stats[1], e["x1_difference"], "x1, y1 - y2");
    }
}

TEST_F(MtestExact, ByGroupsAtLargeMeans) {
    for (const char* read : reads) {
        SCOPED_TRACE(read);
        run(std::string(read) +
            "proc lfx data=m.big; by g; model y1 y2 = x1 x2 / noprint; mtest y1 - y2 / print; run; quit;");
        const auto stats = tables("MultStat");
        ASSERT_EQ(stats.size(), 3u) << log();
        for (size_t g = 0; g < 3; ++g) {
            const std::string name = "big_difference_g" + std::to_string(g + 1);
            expect_sscp(g, e[name], name);
            expect_statistics(*stats[g], e[name], name);
        }
    }
}

TEST_F(MtestExact, NearExactAndExactResponses) {
    run("proc lfx data=m.two; var y3 ye; model y1 y3 = x1 x2 / noprint; mtest / canprint; run;"
        " model y1 = x1 x2 / noprint; mtest x1, x2 / print; run;"
        " model ye y3 = x1 x2 / noprint; mtest / print canprint; run; quit;");
    const auto stats = tables("MultStat"), canon = tables("CanCorr");
    ASSERT_EQ(stats.size(), 3u) << log();
    ASSERT_EQ(canon.size(), 2u) << log();
    // One near-exact response beside an ordinary one: a root within 1e-18
    // of 1, and the other root from E + H.
    const json& near = e["near_ordinary"];
    expect_statistics(*stats[0], near, "y1 y3");
    for (size_t i = 0; i < 2; ++i) {
        expect_exact(cell(*canon[0], i, "Eigenvalue"), near["eigenvalue"][i], "y1 y3 eigenvalue");
        expect_exact(cell(*canon[0], i, "SquCanCorr"), near["theta"][i], "y1 y3 squared correlation");
    }
    // The near-exact response alone.
    expect_sscp(0, e["near_alone"], "y1");
    expect_statistics(*stats[1], e["near_alone"], "y1");
    // An exact fit: E's row of ye is 0, as ye's error sum of squares is in
    // its analysis of variance; the traces are infinite, with F ".I" and
    // p-value 0.
    const json& exact = e["exact_ordinary"];
    expect_sscp(1, exact, "ye y3");
    const auto E = tables("ErrorSSCP");
    EXPECT_EQ(cell(*E[1], 0, "#1"), 0.0);
    EXPECT_EQ(cell(*E[1], 1, "#1"), 0.0);
    expect_statistics(*stats[2], exact, "ye y3");
    for (size_t i : {2, 3}) {
        EXPECT_TRUE(is_code(cell(*stats[2], i, "FValue"), 'I')) << i;
        EXPECT_EQ(cell(*stats[2], i, "ProbF"), 0.0) << i;
    }
    EXPECT_TRUE(is_code(cell(*canon[1], 0, "Eigenvalue"), 'I'));
    expect_exact(cell(*canon[1], 1, "Eigenvalue"), exact["eigenvalue"][1], "ye y3 second eigenvalue");
}

TEST_F(MtestExact, SumsAloneLeaveAnUnknownErrorMatrixMissing) {
    // From the rows, the statistics of exact arithmetic; from their sums
    // (y near-exact), missing values, never a p-value, never ".I".
    const std::string near_test = "model y = x1 x2 x3 / noprint; mtest x1 - 1.5, x2 + 2 / mstat=exact canprint details; run;";
    const std::string difference = " model y y2 = x1 x2 x3 / noprint; mtest y - y2, x3 / canprint mstat=exact; mtest x3; run;";
    run("proc lfx data=m.sums; var y2; " + near_test + difference + " quit;");
    {
        const auto stats = tables("MultStat");
        ASSERT_EQ(stats.size(), 3u) << log();
        expect_statistics(*stats[0], e["sums_near"], "rows: x1 - 1.5, x2 + 2");
        expect_statistics(*stats[1], e["sums_difference"], "rows: y - y2, x3");
    }
    const size_t before = log().size();
    run("proc lfx data=m.sums_sscp; var y2; " + near_test + difference + " quit;");
    const auto stats = tables("MultStat"), canon = tables("CanCorr"), values = tables("Eigenvalues");
    ASSERT_EQ(stats.size(), 3u) << log();
    ASSERT_EQ(canon.size(), 2u) << log();
    EXPECT_NE(log().find("The error sum of squares of y is below the precision"), std::string::npos) << log();
    for (size_t k : {0, 2}) {
        const std::string where = k == 0 ? "sums: x1 - 1.5, x2 + 2" : "sums: x3 of y and y2";
        for (size_t i = 0; i < 4; ++i)
            for (const char* column : {"Value", "FValue", "ProbF", "PValue"}) {
                const double v = cell(*stats[k], i, column);
                EXPECT_TRUE(is_code(v, '.')) << where << " row " << i << " " << column << ": " << v;
            }
        EXPECT_EQ(cell(*stats[k], 0, "NumDF"), 2.0) << where;  // p q: 1 x 2, then 2 x 1
    }
    for (const char* column : {"CanCorr", "SquCanCorr", "Eigenvalue", "LikelihoodRatio", "FValue", "ProbF"})
        EXPECT_TRUE(is_code(cell(*canon[0], 0, column), '.')) << column;
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(is_code(cell(*values[0], 0, "#1"), '.'));
    // y - y2 is not near-exact: its error sum of squares is known from the
    // sums, and the test is that of the rows.
    expect_statistics(*stats[1], e["sums_difference"], "sums: y - y2, x3");
    expect_exact(cell(*canon[1], 0, "Eigenvalue"), e["sums_difference"]["eigenvalue"][0], "sums: y - y2 eigenvalue");
    EXPECT_EQ(log().find("Some exact p-values could not be computed", before), std::string::npos) << log();
}

}  // namespace
