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

// An identity rounded to cents (tests/oracle/near_exact/cents_oracle.py):
// total = round(1.0725 a + 0.98 b, 2) with a, b near 1e4 and c unrelated.
// Every computation that sweeps the group's crossproducts reads the same
// precise numbers: the sequential sweep of SS1, a restriction, the
// observation pass, and the steps of BACKWARD.
struct CentsFit : NearExactFit {
    std::map<std::string, double> e = model_test::read_expected(LFX_ORACLE_DIR "/near_exact/cents_expected.csv");
    std::vector<row> run_cents(const std::string& text) {
        lfxtest::run_program_in_process(session, "libname m '" LFX_ORACLE_DIR "/near_exact/data';\n" + text);
        return outest_rows(dir + "/work/est.csv");
    }
};

TEST_F(CentsFit, EveryRefitOfTheGroupReadsThePreciseSums) {
    struct path {
        const char* statements;
        const char* prefix;  // expected values: full_ or nc_
        std::vector<const char*> columns;
    };
    const path paths[] = {
        {"model total = a b c;", "full_", {"Intercept", "a", "b", "c"}},
        {"model total = a b c / ss1 seqb;", "full_", {"Intercept", "a", "b", "c"}},
        {"model total = a b c; restrict c = 0;", "nc_", {"Intercept", "a", "b"}},
        {"model total = a b c; run; delete c;", "nc_", {"Intercept", "a", "b"}},
        {"model total = a b c / selection=backward slstay=0.2;", "nc_", {"Intercept", "a", "b"}},
        {"weight w; freq f; model total = a b c;", "wf_", {"Intercept", "a", "b", "c"}},
        {"weight w; freq f; model total = a b c; run; reweight obs. = 1;", "wf1_", {"Intercept", "a", "b", "c"}},
        {"model total = a b c; run; reweight obs. = 3;", "rw_", {"Intercept", "a", "b", "c"}},
        {"model total = a b c; run; reweight obs. = 3 / weight = 3;", "rw3_", {"Intercept", "a", "b", "c"}},
        {"model total = a b c; run; reweight obs. = 3; run; reweight undo;", "full_", {"Intercept", "a", "b", "c"}},
    };
    for (const path& P : paths) {
        SCOPED_TRACE(P.statements);
        const auto rows =
            run_cents(std::string("proc lfx data=m.cents outest=work.est outseb noprint; ") + P.statements + " run; quit;");
        // The last model's rows (DELETE's refit follows the first fit).
        const row parms = rows.size() >= 2 ? rows[rows.size() - 2] : row{}, seb = rows.empty() ? row{} : rows.back();
        ASSERT_EQ(parms.count("_TYPE_") ? parms.at("_TYPE_") : "", "PARMS") << log();
        const std::string x = P.prefix;
        EXPECT_NEAR(number(parms, "_RMSE_"), e.at(x + "rmse"), 1e-9 * e.at(x + "rmse")) << log();
        for (const char* name : P.columns)
            EXPECT_NEAR(number(seb, name), e.at(x + "se_" + name), 1e-9 * e.at(x + "se_" + name)) << name;
        EXPECT_EQ(log().find("fits the dependent variable exactly"), std::string::npos) << log();
    }
}

TEST_F(CentsFit, ObservationStatisticsReadThePreciseSums) {
    run_cents("proc lfx data=m.cents noprint; model total = a b c; output out=work.o stdp=s; run; quit;");
    const auto rows = lfxtest::read_csv_records(dir + "/work/o.csv");
    ASSERT_GE(rows.size(), 5u) << log();
    for (int i = 0; i < 5; ++i) {
        const double want = e.at("stdp_" + std::to_string(i + 1));
        EXPECT_NEAR(number(rows[static_cast<size_t>(i)], "s"), want, 1e-9 * want) << i;
    }
}

// A regressor at mean 1e7 with the intercept restricted to 0
// (restricted_intercept_oracle.py): the fit without an intercept, whose
// variance is far below the rounding of a double sweep of the model's
// centred sums.
TEST_F(NearExactFit, RestrictedInterceptAtLargeMeans) {
    const auto e = model_test::read_expected(LFX_ORACLE_DIR "/near_exact/bigmean_expected.csv");
    const auto rows = run("proc lfx data=m.bigmean outest=work.est outseb noprint; model y = x1; restrict intercept = 0; "
                          "run; quit;");
    const row parms = of_type(rows, "PARMS"), seb = of_type(rows, "SEB");
    EXPECT_NEAR(number(parms, "x1"), e.at("b"), 1e-12 * e.at("b"));
    EXPECT_NEAR(number(seb, "x1"), e.at("se"), 1e-9 * e.at("se")) << log();
    EXPECT_NEAR(number(parms, "_RMSE_"), e.at("rmse"), 1e-9 * e.at("rmse"));
}

}  // namespace

// An error sum of squares of about 3e-8 of the total
// (tests/oracle/near_exact/mid_oracle.py): above the level at which half
// the digits are gone, yet the double sums would leave it 4e-9 off; the
// rows are summed again, and a selection that ends on it is not called an
// exact fit (that note is for an error SS below SINGULAR= times what the
// precise sums give).
TEST_F(NearExactFit, ErrorSumOfSquaresNearOneInTenMillionIsPrecise) {
    const auto e = model_test::read_expected(LFX_ORACLE_DIR "/near_exact/mid_expected.csv");
    for (const char* options : {"", " / selection=forward", " / selection=backward"}) {
        SCOPED_TRACE(options);
        const size_t before = log().size();
        const auto rows = run(std::string("proc lfx data=m.mid outest=work.est sse; model y = x1 x2") + options +
                              "; run; quit;");
        const row parms = of_type(rows, "PARMS");
        EXPECT_NEAR(number(parms, "_SSE_"), e.at("sse"), 1e-9 * e.at("sse")) << log().substr(before);
        for (const char* name : {"Intercept", "x1", "x2"})
            EXPECT_NEAR(number(parms, name), e.at(name), 1e-9 * std::fabs(e.at(name))) << name;
        EXPECT_EQ(log().find("fits the dependent variable exactly", before), std::string::npos) << log().substr(before);
    }
}
