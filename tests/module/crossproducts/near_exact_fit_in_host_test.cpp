// A fit whose error sum of squares is about 3e-16 of the total
// (tests/oracle/near_exact: x1 near 1e6 and 1e8, y = 3 x1 - 2 x2 + noise):
// from the rows, the error sum of squares, the estimates and their
// standard errors agree with exact rational arithmetic and the intercept's
// p-value with R; from the same data as TYPE=SSCP sums, a warning and "."
// for everything that rests on the error sum of squares.  A true exact fit
// (y = 2x in small integers) still reports an error sum of squares of 0.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "csv_rows.h"
#include "model_harness.h"
#include "program_runner.h"

namespace {

using row = lfxtest::csv_record_map;

std::vector<row> outest_rows(const std::string& path) { return lfxtest::read_csv_records(path); }

// The fields of the row of type `type` (empty when there is none).
row of_type(const std::vector<row>& rows, const std::string& type) {
    for (const row& r : rows)
        if (r.count("_TYPE_") && r.at("_TYPE_") == type) return r;
    ADD_FAILURE() << "no " << type << " row";
    return {};
}

double number(const row& r, const std::string& name) {
    auto it = r.find(name);
    EXPECT_TRUE(it != r.end() && !it->second.empty()) << name;
    return it == r.end() || it->second.empty() ? std::nan("") : std::stod(it->second);
}

struct NearExactFit : ::testing::Test, lfxtest::program_host {
    NearExactFit() : program_host("near-exact") {}
    std::vector<row> run(const std::string& text) {
        lfxtest::run_program_in_process(session, "libname m '" LFX_ORACLE_DIR "/near_exact/data';\n" + text);
        return outest_rows(dir + "/work/est.csv");
    }
    std::string log() { return session.log().copy(); }
};

constexpr const char* near_exact_warning = "The error sum of squares of y is below the precision";

TEST_F(NearExactFit, RowsGiveTheErrorSumOfSquaresOfTheResiduals) {
    const auto exact = model_test::read_expected(LFX_ORACLE_DIR "/near_exact/exact.csv");
    const auto r = model_test::read_expected(LFX_ORACLE_DIR "/near_exact/expected.csv");
    const auto rows = run("proc lfx data=m.near outest=work.est outseb tableout sse noprint; model y = x1 x2; run; quit;");
    const row parms = of_type(rows, "PARMS"), seb = of_type(rows, "SEB"), p = of_type(rows, "PVALUE");
    EXPECT_NEAR(number(parms, "_SSE_"), exact.at("sse"), 1e-9 * exact.at("sse")) << log();
    const char* names[] = {"Intercept", "x1", "x2"};
    for (int k = 0; k < 3; ++k) {
        const std::string i = std::to_string(k);
        const double b = exact.at("b" + i), se = exact.at("se" + i);
        EXPECT_NEAR(number(parms, names[k]), b, 1e-9 * std::fabs(b)) << names[k];
        EXPECT_NEAR(number(seb, names[k]), se, 1e-9 * se) << names[k];
    }
    EXPECT_NEAR(number(p, "Intercept"), r.at("p0"), 1e-7);
    EXPECT_NEAR(number(p, "x2"), r.at("p2"), 1e-7 * r.at("p2"));
    EXPECT_EQ(log().find(near_exact_warning), std::string::npos) << log();
}

TEST_F(NearExactFit, SumsAloneGiveAWarningAndMissingValues) {
    const auto rows =
        run("proc lfx data=m.near_sscp outest=work.est outseb tableout sse; model y = x1 x2; run; quit;");
    EXPECT_NE(log().find(near_exact_warning), std::string::npos) << log();
    const row parms = of_type(rows, "PARMS"), seb = of_type(rows, "SEB"), t = of_type(rows, "T");
    EXPECT_EQ(parms.at("_SSE_"), "");
    EXPECT_EQ(parms.at("_RMSE_"), "");
    for (const char* name : {"Intercept", "x1", "x2"}) {
        EXPECT_EQ(seb.at(name), "") << name;
        EXPECT_EQ(t.at(name), "") << name;
    }
    // The estimates do not rest on the error sum of squares.
    EXPECT_NEAR(number(parms, "x1"), 3, 1e-8);
}

TEST_F(NearExactFit, TrueExactFitStaysExact) {
    const auto rows = run("proc lfx data=m.exact outest=work.est outseb sse; model y = x; run; quit;");
    const row parms = of_type(rows, "PARMS"), seb = of_type(rows, "SEB");
    EXPECT_EQ(number(parms, "_SSE_"), 0.0);
    EXPECT_EQ(number(parms, "_RMSE_"), 0.0);
    EXPECT_EQ(number(parms, "x"), 2.0);
    EXPECT_EQ(number(seb, "x"), 0.0);
    EXPECT_EQ(log().find(near_exact_warning), std::string::npos) << log();
}

}  // namespace
