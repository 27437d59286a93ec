// A fit whose error sum of squares is about 3e-16 of the total
// (tests/oracle/near_exact: x1 near 1e6 and 1e8, y = 3 x1 - 2 x2 + noise):
// from the rows, the error sum of squares, the estimates and their
// standard errors agree with exact rational arithmetic and the intercept's
// p-value with R; from the same data as TYPE=SSCP sums, a warning and "."
// for everything that rests on the error sum of squares.  A true exact fit
// (y = 2x in small integers) still reports an error sum of squares of 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "csv_rows.h"
#include "model_harness.h"
#include "output/output_system.h"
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

// Near-exact fits at a mean of 1e7, in BY groups
// (tests/oracle/near_exact/deep_oracle.py): y = 3 x1 - 2 x2 + noise near
// 3e7, the noise in y's 15th and 16th significant digits in groups 1 and
// 3 (error sums of squares of 2e-13 and 1.2e-14, about 1e-18 of the sums
// about the means and far less of the raw sums), an ordinary fit in group
// 2.  The rows summed again are precise to their last bits only about the
// centres: the raw sums would leave the error sum of squares of group 1 off
// in its 4th digit and that of group 3 taken for an exact fit.
namespace {

struct DeepFit : NearExactFit {
    std::map<std::string, double> e = model_test::read_expected(LFX_ORACLE_DIR "/near_exact/deep_expected.csv");
    double at(int group, const std::string& name) const {
        std::string key = std::to_string(group);
        key.insert(key.begin(), 'g');
        return e.at(key + "_" + name);
    }
};

// The rows of BY group `group` (the field g).
std::vector<row> of_group(const std::vector<row>& rows, int group) {
    std::vector<row> kept;
    for (const row& r : rows)
        if (r.count("g") && std::stod(r.at("g")) == group) kept.push_back(r);
    return kept;
}

void expect_relative(double got, double want, double relative, const std::string& what) {
    EXPECT_NEAR(got, want, relative * std::fabs(want)) << what;
}

// The number in column `column` of the row of `table` whose first cell is
// `variable` (NaN when there is none).
double table_cell(const lfxhost::output::node& table, const std::string& variable, const std::string& column) {
    using lfxhost::output::value;
    for (size_t i = 0; i < lfxhost::output::row_count(table); ++i) {
        if (lfxhost::output::cell_value(table, i, 0).text != variable) continue;
        for (size_t j = 0; j < table.columns.size(); ++j)
            if (table.columns[j].name == column) {
                const value v = lfxhost::output::cell_value(table, i, j);
                return v.t == value::type::integer ? static_cast<double>(v.integer) : v.number;
            }
    }
    return std::nan("");
}

}  // namespace

TEST_F(DeepFit, ByGroupsAtLargeMeansKeepTheirErrorSumsOfSquares) {
    // The threaded read and NOTHREADS (the database's read of the precise
    // sums is checked by the near-exact table of the in-database tests).
    for (const char* read : {"options threads;\n", "options nothreads;\n"}) {
        SCOPED_TRACE(read);
        const auto rows = run(std::string(read) +
                              "proc lfx data=m.deep outest=work.est outseb sse; by g; model y = x1 x2 / ss1; "
                              "output out=work.o stdp=s student=st; run; quit;");
        const auto obs = lfxtest::read_csv_records(dir + "/work/o.csv");
        // The parameter estimates, one table a BY group in order.
        std::vector<const lfxhost::output::node*> estimates;
        std::function<void(const lfxhost::output::node&)> visit = [&](const lfxhost::output::node& n) {
            if (n.type != lfxhost::output::node_type::level && n.name == "ParameterEstimates") estimates.push_back(&n);
            for (const auto& c : n.children) visit(*c);
        };
        for (const auto& n : output->tree().steps.back().nodes) visit(*n);
        ASSERT_EQ(estimates.size(), 3u) << log();
        for (int g = 1; g <= 3; ++g) {
            SCOPED_TRACE("g=" + std::to_string(g));
            const std::vector<row> est = of_group(rows, g);
            const row parms = of_type(est, "PARMS"), seb = of_type(est, "SEB");
            const double sse = number(parms, "_SSE_");
            EXPECT_NE(sse, 0.0) << "taken for an exact fit";
            expect_relative(sse, at(g, "sse"), 1e-9, "_SSE_");
            for (const char* name : {"Intercept", "x1", "x2"}) {
                expect_relative(number(parms, name), at(g, std::string("b_") + name), 1e-9, name);
                expect_relative(number(seb, name), at(g, std::string("se_") + name), 1e-9, std::string("SEB ") + name);
            }
            for (const char* name : {"x1", "x2"})
                expect_relative(table_cell(*estimates[static_cast<size_t>(g - 1)], name, "TypeISS"),
                                at(g, std::string("ss1_") + name), 1e-9, std::string("Type I SS ") + name);
            const std::vector<row> group_obs = of_group(obs, g);
            ASSERT_FALSE(group_obs.empty()) << log();
            const row& first = group_obs.front();
            expect_relative(number(first, "s"), at(g, "stdp1"), 1e-9, "STDP");
            // A near-exact group's residual comes from the precise estimates; the
            // ordinary group's is y - yhat in doubles, good to a few roundings of
            // y (about 3e7) out of a residual of 0.17.
            const double want = at(g, "student1");
            const double rounding =
                g == 2 ? 4 * 0x1p-52 * std::stod(first.at("y")) * std::fabs(want / at(g, "resid1")) : 0;
            EXPECT_NEAR(number(first, "st"), want, 1e-9 * std::fabs(want) + rounding) << "STUDENT";
        }
        EXPECT_EQ(log().find("fits the dependent variable exactly"), std::string::npos) << log();
    }
}

// The refits that read the same group's sums: a selection that ends on the
// full model, all subsets (x1 alone and the full model), and a restriction
// that takes x2 out (the error sum of squares of y on 1 and x1).
TEST_F(DeepFit, SelectionsAndRestrictionsReadThePreciseSums) {
    struct path {
        const char* statements;
        const char* full;      // the expected SSE of the rows with x2 (empty: none)
        const char* x1_only;   // the expected SSE of the rows without x2 (empty: none)
    };
    const path paths[] = {
        {"model y = x1 x2 / selection=backward;", "sse", ""},
        {"model y = x1 x2 / selection=forward;", "sse", ""},
        {"model y = x1 x2 / selection=rsquare sse;", "sse", "sse_x1"},
        {"model y = x1 x2; restrict x2 = 0;", "", "sse_x1"},
    };
    for (const path& P : paths) {
        SCOPED_TRACE(P.statements);
        const size_t before = log().size();
        const auto rows =
            run(std::string("proc lfx data=m.deep outest=work.est sse noprint; by g; ") + P.statements + " run; quit;");
        for (int g = 1; g <= 3; ++g) {
            SCOPED_TRACE("g=" + std::to_string(g));
            int full = 0, x1_only = 0;
            for (const row& r : of_group(rows, g)) {
                if (r.at("_TYPE_") != "PARMS" || r.at("x1").empty()) continue;
                const bool with_x2 = !r.at("x2").empty() && r.at("x2") != "0";
                const char* key = with_x2 ? P.full : P.x1_only;
                ASSERT_NE(std::string(key), "") << "an unexpected model: x2 = " << r.at("x2") << "\n" << log().substr(before);
                const double sse = number(r, "_SSE_");
                EXPECT_NE(sse, 0.0) << "taken for an exact fit";
                expect_relative(sse, at(g, key), 1e-9, with_x2 ? "full model" : "x1 alone");
                ++(with_x2 ? full : x1_only);
            }
            EXPECT_EQ(full, *P.full ? 1 : 0);
            EXPECT_EQ(x1_only, *P.x1_only ? 1 : 0);
        }
        EXPECT_EQ(log().find("fits the dependent variable exactly", before), std::string::npos) << log().substr(before);
    }
}

// The rows summed again on the procedure's threads: blocks of rows summed
// each from zero and added in the order of the rows, so that the sums, and
// the estimates and residuals written from them, are the same to the bit
// on one thread, two, three and eight.  5,000 weighted rows at a mean of
// 1e7 (several blocks a thread and more), a few with a missing value, y =
// 3 x1 - 2 x2 + x3 + noise in its 16th digit.
TEST_F(NearExactFit, PreciseSumsDoNotDependOnTheThreads) {
    {
        std::ofstream out(dir + "/work/many.csv");
        out << "x1,x2,x3,w,y\n";
        std::mt19937_64 g(11);
        // Full 53-bit fractions: the products pass the 106 bits of the
        // double-double sums, so that the order of their additions shows.
        auto u = [&g] { return static_cast<double>(g() >> 11) * 0x1p-53; };
        char line[160];
        for (int i = 0; i < 5000; ++i) {
            const double x1 = 1e7 + 1000 * u();
            const double x2 = 1e7 + 500 * u();
            const double x3 = 250 * u();
            const double w = 0.5 + 2 * u();
            const double y = 3 * x1 - 2 * x2 + x3 + (u() - 0.5) * 1e-8;
            if (i % 997 == 5)
                std::snprintf(line, sizeof line, "%.17g,,%.17g,%.17g,%.17g\n", x1, x3, w, y);
            else
                std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g,%.17g,%.17g\n", x1, x2, x3, w, y);
            out << line;
        }
    }
    auto text = [](const std::string& path) {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::vector<std::string> estimates, statistics;
    for (const char* threads : {"options nothreads;\n", "options threads cpucount=2;\n", "options threads cpucount=3;\n",
                                "options threads cpucount=8;\n"}) {
        SCOPED_TRACE(threads);
        const auto rows = run(std::string(threads) +
                              "proc lfx data=work.many outest=work.est outseb sse; model y = x1 x2 x3; weight w; "
                              "output out=work.o r=r; run; quit;");
        const row parms = of_type(rows, "PARMS");
        EXPECT_GT(number(parms, "_SSE_"), 0.0) << log();
        EXPECT_NEAR(number(parms, "x1"), 3, 1e-6);
        estimates.push_back(text(dir + "/work/est.csv"));
        statistics.push_back(text(dir + "/work/o.csv"));
    }
    for (size_t k = 1; k < estimates.size(); ++k) {
        EXPECT_EQ(estimates[k], estimates[0]) << k;
        EXPECT_TRUE(statistics[k] == statistics[0]) << "the OUT= data set of run " << k << " differs";
    }
}

// A member of several megabytes is read again by pieces of its file on the
// step's threads, each piece's sums added in the order of the file: the
// same bits on one thread, two, three and eight.  A quoted field (here in
// the last megabyte) sends the whole second pass back to the record
// stream, whose sums (in other blocks) agree to the last few digits.
TEST_F(NearExactFit, PiecesOfTheFileGiveTheSameSumsOnAnyThreads) {
    auto write = [&](const std::string& name, bool quoted) {
        std::ofstream out(dir + "/work/" + name + ".csv");
        out << "x1,x2,x3,w,f,c,y\n";
        std::mt19937_64 g(23);
        auto u = [&g] { return static_cast<double>(g() >> 11) * 0x1p-53; };
        char line[200];
        for (int i = 0; i < 40000; ++i) {
            const double x1 = 1e7 + 1000 * u();
            const double x2 = 1e7 + 500 * u();
            const double x3 = 250 * u();
            const double w = 0.5 + 2 * u();
            const int f = 1 + static_cast<int>(3 * u());
            const double y = 3 * x1 - 2 * x2 + x3 + (u() - 0.5) * 1e-8;
            const char* c = quoted && i == 36000 ? "\"a,b\"" : "a";
            if (i % 997 == 5)
                std::snprintf(line, sizeof line, "%.17g,,%.17g,%.17g,%d,%s,%.17g\n", x1, x3, w, f, c, y);
            else
                std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g,%.17g,%d,%s,%.17g\n", x1, x2, x3, w, f, c, y);
            out << line;
        }
    };
    write("plain", false);
    write("quoted", true);
    auto text = [](const std::string& path) {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::map<std::string, row> parms;
    for (const char* member : {"plain", "quoted"}) {
        std::vector<std::string> estimates, statistics;
        for (const char* threads : {"options nothreads;\n", "options threads cpucount=2;\n",
                                    "options threads cpucount=3;\n", "options threads cpucount=8;\n"}) {
            SCOPED_TRACE(std::string(member) + " " + threads);
            const auto rows = run(std::string(threads) + "proc lfx data=work." + member +
                                  " outest=work.est outseb sse; model y = x1 x2 x3; weight w; freq f; "
                                  "output out=work.o r=r; run; quit;");
            parms[member] = of_type(rows, "PARMS");
            EXPECT_GT(number(parms[member], "_SSE_"), 0.0) << log();
            EXPECT_NEAR(number(parms[member], "x1"), 3, 1e-6);
            estimates.push_back(text(dir + "/work/est.csv"));
            statistics.push_back(text(dir + "/work/o.csv"));
        }
        for (size_t k = 1; k < estimates.size(); ++k) {
            EXPECT_EQ(estimates[k], estimates[0]) << member << " " << k;
            EXPECT_TRUE(statistics[k] == statistics[0]) << member << ": the OUT= data set of run " << k << " differs";
        }
    }
    for (const char* name : {"_SSE_", "Intercept", "x1", "x2", "x3"}) {
        const double a = number(parms["plain"], name), b = number(parms["quoted"], name);
        EXPECT_NEAR(a, b, (name[0] == '_' ? 1e-6 : 1e-9) * std::fabs(b)) << name;
    }
}

// The rows a piece of the file holds are the rows the record stream reads:
// line ends of CR LF, empty lines, special missing values, weights of 0 and
// below, a missing frequency and a last line without its line end.  The
// same member with a quoted field (read again through the record stream)
// gives the same fit.
TEST_F(NearExactFit, PiecesReadTheRowsTheRecordStreamReads) {
    auto write = [&](const std::string& name, bool quoted) {
        std::ofstream out(dir + "/work/" + name + ".csv", std::ios::binary);
        out << "x1,x2,w,f,c,y\r\n";
        std::mt19937_64 g(5);
        auto u = [&g] { return static_cast<double>(g() >> 11) * 0x1p-53; };
        char line[200];
        const int rows = 30000;
        for (int i = 0; i < rows; ++i) {
            const double x1 = 1e6 + 100 * u();
            const double x2 = 50 * u();
            const double w = i % 555 == 7 ? 0 : i % 333 == 8 ? -1 : 0.5 + u();
            const double y = 2 * x1 - x2 + (u() - 0.5) * 1e-9;
            char x2_text[40], f_text[8];
            if (i % 777 == 3)
                std::snprintf(x2_text, sizeof x2_text, ".A");
            else
                std::snprintf(x2_text, sizeof x2_text, "%.17g", x2);
            if (i % 444 == 9)
                std::snprintf(f_text, sizeof f_text, ".");
            else
                std::snprintf(f_text, sizeof f_text, "%d", 1 + i % 3);
            const char* c = quoted && i == rows - 1 ? "\"z\"" : "z";
            std::snprintf(line, sizeof line, "%.17g,%s,%.17g,%s,%s,%.17g%s", x1, x2_text, w, f_text, c, y,
                          i == rows - 1 ? "" : "\r\n");
            out << line;
            if (i % 1000 == 500) out << "\r\n";
        }
    };
    write("lines", false);
    write("lines_quoted", true);
    std::map<std::string, row> parms;
    for (const char* member : {"lines", "lines_quoted"}) {
        for (const char* threads : {"options nothreads;\n", "options threads cpucount=4;\n"}) {
            SCOPED_TRACE(std::string(member) + " " + threads);
            const auto rows = run(std::string(threads) + "proc lfx data=work." + member +
                                  " outest=work.est edf sse; model y = x1 x2; weight w; freq f; run; quit;");
            const row r = of_type(rows, "PARMS");
            EXPECT_GT(number(r, "_SSE_"), 0.0) << log();
            const std::string key = std::string(member) + threads;
            parms[key] = r;
        }
    }
    const row& a = parms["linesoptions nothreads;\n"];
    for (const auto& [key, r] : parms) {
        SCOPED_TRACE(key);
        EXPECT_EQ(number(r, "_P_") + number(r, "_EDF_"), number(a, "_P_") + number(a, "_EDF_"));
        for (const char* name : {"_SSE_", "Intercept", "x1", "x2"}) {
            const double v = number(r, name), w = number(a, name);
            EXPECT_NEAR(v, w, (name[0] == '_' ? 1e-6 : 1e-9) * std::fabs(w)) << name;
        }
    }
}

// The rows summed again in each form of the precise products agree with
// exact rational arithmetic (tests/oracle/near_exact/forms_oracle.py):
// deviations and weights whose products are exact (weights of 1), weights
// whose products with a deviation are not exact doubles, deviations that
// are not exact doubles (x3 and y3 spread over a factor of 9, where only
// those above a quarter of the largest are; a row far below the range of
// the first pass, x2 near 0 where the others are near 1e7, given a weight
// by REWEIGHT).  The refit equals the fresh fit of the same rows, on one
// thread and on several.
TEST_F(NearExactFit, EveryFormOfThePreciseSumsAgreesWithExactArithmetic) {
    const auto e = model_test::read_expected(LFX_ORACLE_DIR "/near_exact/forms_expected.csv");
    struct form {
        const char* statements;
        const char* prefix;
        std::vector<const char*> columns;
    };
    const form forms[] = {
        {"weight w; model y = x1 x2;", "plain_", {"Intercept", "x1", "x2"}},
        {"weight v; model y = x1 x2;", "wv_", {"Intercept", "x1", "x2"}},
        {"model y = x1 x2;", "all_", {"Intercept", "x1", "x2"}},
        {"weight w; model y = x1 x2; run; reweight obs. = 701 / weight = 1;", "all_", {"Intercept", "x1", "x2"}},
        {"model y3 = x3;", "large_", {"Intercept", "x3"}},
    };
    for (const char* threads : {"", "options nothreads;\n"}) {
        for (const form& F : forms) {
            SCOPED_TRACE(std::string(threads) + F.statements);
            const size_t before = log().size();
            const auto rows = run(std::string(threads) + "proc lfx data=m.forms outest=work.est outseb noprint; " +
                                  F.statements + " run; quit;");
            const row parms = rows.size() >= 2 ? rows[rows.size() - 2] : row{}, seb = rows.empty() ? row{} : rows.back();
            ASSERT_EQ(parms.count("_TYPE_") ? parms.at("_TYPE_") : "", "PARMS") << log().substr(before);
            const std::string x = F.prefix;
            EXPECT_NEAR(number(parms, "_RMSE_"), e.at(x + "rmse"), 1e-10 * e.at(x + "rmse")) << log().substr(before);
            for (const char* name : F.columns) {
                EXPECT_NEAR(number(parms, name), e.at(x + "b_" + name), 1e-10 * std::fabs(e.at(x + "b_" + name)))
                    << name;
                EXPECT_NEAR(number(seb, name), e.at(x + "se_" + name), 1e-10 * e.at(x + "se_" + name)) << name;
            }
            EXPECT_EQ(log().find(near_exact_warning, before), std::string::npos) << log().substr(before);
        }
    }
}

// Columns scaled by powers of 2 scale every result by the same powers,
// whatever the magnitude, from sums near 1e-270 to sums near 1e306: the
// near-exact fit of tests/oracle/near_exact/data/forms.csv (y = 3 x1 - 2 x2
// + noise) with x1, x2 and y multiplied by 2^a, 2^b and 2^c (exact in
// doubles) against exact rational arithmetic on the rows as read
// (forms_oracle.py, all_*), scaled: b_x1 by 2^(c-a), b_x2 by 2^(c-b), the
// intercept, its standard error and the root MSE by 2^c.  Every path that
// reaches the model gives those numbers: the fit, a refit after ADD, a
// selection; and a restriction to the estimates (rounded to doubles, the
// same at every scale) gives the exact restricted fit (restricted_*),
// scaled.
TEST_F(NearExactFit, PowersOfTwoScaleEveryResultByTheSamePowers) {
    const auto e = model_test::read_expected(LFX_ORACLE_DIR "/near_exact/forms_expected.csv");
    const auto records = lfxtest::read_csv_records(LFX_ORACLE_DIR "/near_exact/data/forms.csv");
    struct scale {
        int a, b, c;
    };
    const scale scales[] = {{0, 0, 0},         {-470, -470, -470}, {-280, -280, -280}, {280, 280, 280},
                            {470, 470, 470},   {480, 480, 480},    {-100, 60, 200},    {150, -100, -200}};
    const std::string data_dir = dir + "/scaled";
    std::filesystem::create_directories(data_dir);
    for (const scale& k : scales) {
        lfxtest::write_scaled_csv(data_dir + "/f.csv", records, {"x1", "x2", "y"},
                                  {{"x1", k.a}, {"x2", k.b}, {"y", k.c}});
        const double b1 = std::ldexp(e.at("all_b_x1"), k.c - k.a), b2 = std::ldexp(e.at("all_b_x2"), k.c - k.b);
        char restriction[160];
        std::snprintf(restriction, sizeof restriction, "restrict x1 = %.17g; restrict x2 = %.17g;", b1, b2);
        const std::string paths[] = {
            "model y = x1 x2;",
            "var x2; model y = x1; run; add x2;",
            "model y = x1 x2; run; " + std::string(restriction),
            "model y = x1 x2 / selection=backward sls=0.01;",
        };
        for (const std::string& path : paths) {
            SCOPED_TRACE("x1 * 2^" + std::to_string(k.a) + ", x2 * 2^" + std::to_string(k.b) + ", y * 2^" +
                         std::to_string(k.c) + ": " + path);
            const size_t before = log().size();
            lfxtest::run_program_in_process(session, "libname sc '" + data_dir + "';\nproc lfx data=sc.f outest=work.est outseb noprint; " + path + " run; quit;");
            const auto out = outest_rows(dir + "/work/est.csv");
            ASSERT_GE(out.size(), 2u) << log().substr(before);
            const row parms = out[out.size() - 2], seb = out.back();
            ASSERT_EQ(parms.at("_TYPE_"), "PARMS") << log().substr(before);
            const bool restricted = path.find("restrict") != std::string::npos;
            const auto near = [](double v, double x, double tol) { return std::fabs(v - x) <= tol * std::fabs(x); };
            const std::string x = restricted ? "restricted_" : "all_";
            const double rmse = std::ldexp(e.at(x + "rmse"), k.c), b0 = std::ldexp(e.at(x + "b_Intercept"), k.c);
            EXPECT_PRED3(near, number(parms, "_RMSE_"), rmse, 1e-10);
            EXPECT_PRED3(near, number(parms, "x1"), b1, 1e-10);
            EXPECT_PRED3(near, number(parms, "x2"), b2, 1e-10);
            EXPECT_PRED3(near, number(parms, "Intercept"), b0, 1e-10);
            if (!restricted) {
                EXPECT_PRED3(near, number(seb, "x1"), std::ldexp(e.at("all_se_x1"), k.c - k.a), 1e-10);
                EXPECT_PRED3(near, number(seb, "x2"), std::ldexp(e.at("all_se_x2"), k.c - k.b), 1e-10);
                EXPECT_PRED3(near, number(seb, "Intercept"), std::ldexp(e.at("all_se_Intercept"), k.c), 1e-10);
            }
            EXPECT_EQ(log().find("ERROR", before), std::string::npos) << log().substr(before);
        }
    }
}
