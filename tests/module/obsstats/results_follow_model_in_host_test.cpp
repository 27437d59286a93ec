// What is derived from a fit belongs to the model it was computed for: the
// heteroscedasticity-consistent results of a model restricted in a later
// RUN group (without an intercept, with a restricted intercept, after
// REWEIGHT), and the PRESS statistic of OUTEST= beside the options that ask
// for the HC matrices, against R's lm and sandwich
// (tests/oracle/revisions/revisions_oracle.R); and the observation
// statistics of restricted fits at regressor means 1e8, taken about the
// means, against exact rational arithmetic
// (tests/oracle/revisions/restricted_leverage_oracle.py).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "csv_rows.h"
#include "model_harness.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;
using lfxhost::output::node_type;

const std::map<std::string, double>& expected() {
    static const auto values = model_test::read_expected(LFX_ORACLE_DIR "/revisions/data/expected.csv");
    return values;
}

double want(const std::string& key) {
    const auto it = expected().find(key);
    EXPECT_NE(it, expected().end()) << key;
    return it == expected().end() ? std::nan("") : it->second;
}

struct ResultsFollowModel : ::testing::Test, lfxtest::program_host {
    ResultsFollowModel() : program_host("results_follow_model") {}

    void run(const std::string& program) {
        const std::string libraries = "libname r '" LFX_ORACLE_DIR "/refits/data';\n"
                                      "libname v '" LFX_ORACLE_DIR "/revisions/data';\n";
        lfxtest::run_program_in_process(session, libraries + program);
    }
    std::string log() { return session.log().copy(); }

    // The objects named `name` of the last step, in output order.
    std::vector<const node*> named(const std::string& name) const {
        std::vector<const node*> found;
        std::function<void(const node&)> visit = [&](const node& n) {
            if (n.type != node_type::level && n.name == name) found.push_back(&n);
            for (const auto& c : n.children) visit(*c);
        };
        for (const auto& n : output->tree().steps.back().nodes) visit(*n);
        return found;
    }
};

const lfxhost::output::value* find_cell(const node* n, size_t row, const std::string& column) {
    for (size_t j = 0; j < n->columns.size() && j < n->rows[row].size(); ++j)
        if (n->columns[j].name == column) return &n->rows[row][j];
    return nullptr;
}
double number(const node* n, size_t row, const std::string& column) {
    const auto* v = find_cell(n, row, column);
    return v != nullptr ? v->number : std::nan("");
}
std::string text(const node* n, size_t row, const std::string& column) {
    const auto* v = find_cell(n, row, column);
    return v != nullptr ? v->text : "";
}

void expect_close(double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}

// restrict Agriculture = Catholic in the RUN group after the model's: the
// refit's HC standard errors, t, p and limits, its ACOV matrix and TEST's
// HC chi-square are those of the restricted fit, not the unrestricted one.
TEST_F(ResultsFollowModel, ARestrictionInALaterRunGroupHasItsOwnHcResults) {
    run("proc lfx data=r.swiss;\n"
        "  model Fertility = Agriculture Education Catholic / hcc acov clb;\nrun;\n"
        "  restrict Agriculture = Catholic;\n  test Education = 0;\nrun;\nquit;\n");
    const auto estimates = named("ParameterEstimates");
    const auto acov = named("ACovEst");
    const auto tests = named("ACovTestANOVA");
    ASSERT_EQ(estimates.size(), 2u) << log();
    ASSERT_EQ(acov.size(), 2u) << log();
    ASSERT_EQ(tests.size(), 1u) << log();
    const node* pe = estimates[1];
    int compared = 0;
    for (size_t r = 0; r < pe->rows.size(); ++r) {
        const std::string v = text(pe, r, "Variable");
        if (v == "RESTRICT") continue;
        const std::string k = "r0.";
        expect_close(number(pe, r, "Estimate"), want(k + "est." + v), v + " Estimate");
        expect_close(number(pe, r, "HCStdErr"), want(k + "hcse." + v), v + " HCStdErr");
        expect_close(number(pe, r, "HCTValue"), want(k + "hct." + v), v + " HCTValue");
        expect_close(number(pe, r, "HCProbt"), want(k + "hcp." + v), v + " HCProbt");
        expect_close(number(pe, r, "HCLowerCL"), want(k + "hclo." + v), v + " HCLowerCL");
        expect_close(number(pe, r, "HCUpperCL"), want(k + "hcup." + v), v + " HCUpperCL");
        ++compared;
    }
    EXPECT_EQ(compared, 4);
    const node* a = acov[1];
    ASSERT_EQ(a->rows.size(), 4u);
    for (size_t r = 0; r < a->rows.size(); ++r)
        for (const char* c : {"Intercept", "Agriculture", "Education", "Catholic"})
            expect_close(number(a, r, c), want("r0.acov." + text(a, r, "Row") + "." + c),
                         "ACovEst " + text(a, r, "Row") + " " + c);
    expect_close(number(tests[0], 0, "ChiSq"), want("r0.test.chisq"), "ACovTestANOVA ChiSq");
    expect_close(number(tests[0], 0, "ProbChiSq"), want("r0.test.p"), "ACovTestANOVA ProbChiSq");
}

// The HC standard errors are in the dependent's units: with Fertility
// multiplied by 2^k (exact in doubles) they are R's multiplied by 2^k, never
// 0 because the dependent's values are small (they were taken for the
// sweep's rounding noise when below a tolerance in the units of X'X^-1).
TEST_F(ResultsFollowModel, HcStandardErrorsFollowTheDependentsUnits) {
    const auto records = lfxtest::read_csv_records(LFX_ORACLE_DIR "/refits/data/swiss.csv");
    const std::string folder = dir + "/units";
    std::filesystem::create_directories(folder);
    for (const int k : {-60, -40, 0, 40}) {
        SCOPED_TRACE("Fertility * 2^" + std::to_string(k));
        lfxtest::write_scaled_csv(folder + "/swiss.csv", records, {"Fertility", "Agriculture", "Education", "Catholic"},
                                  {{"Fertility", k}});
        run("libname u '" + folder + "';\nproc lfx data=u.swiss;\n"
            "  model Fertility = Agriculture Education Catholic / hcc;\nrun;\n"
            "  restrict Agriculture = Catholic;\nrun;\nquit;\n");
        const auto estimates = named("ParameterEstimates");
        ASSERT_EQ(estimates.size(), 2u) << log();
        const node* pe = estimates[1];
        for (size_t r = 0; r < pe->rows.size(); ++r) {
            const std::string v = text(pe, r, "Variable");
            if (v == "RESTRICT") continue;
            EXPECT_NEAR(number(pe, r, "HCStdErr"), std::ldexp(want("r0.hcse." + v), k),
                        1e-9 * std::ldexp(want("r0.hcse." + v), k))
                << v;
            expect_close(number(pe, r, "HCTValue"), want("r0.hct." + v), v + " HCTValue");
        }
    }
}

// The same without an intercept (HC3, whose leverages are the restricted
// fit's), with a restriction on the intercept (HC2) and after REWEIGHT.
TEST_F(ResultsFollowModel, EveryRestrictedRefitHasItsOwnHcStandardErrors) {
    const struct {
        const char* program;
        const char* key;
    } cases[] = {
        {"model Fertility = Agriculture Education Catholic / noint hcc hccmethod=3;\nrun;\n"
         "restrict Agriculture = Catholic;\nrun;\n",
         "r3"},
        {"model Fertility = Agriculture Education Catholic / hcc hccmethod=2;\nrun;\n"
         "restrict intercept = 50;\nrun;\n",
         "ri"},
        {"model Fertility = Agriculture Education Catholic / hcc;\nrun;\n"
         "reweight obs. = 5;\nrun;\nrestrict Agriculture = Catholic;\nrun;\n",
         "rw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        run(std::string("proc lfx data=r.swiss;\n") + c.program + "quit;\n");
        const auto estimates = named("ParameterEstimates");
        ASSERT_FALSE(estimates.empty()) << log();
        const node* pe = estimates.back();
        int compared = 0;
        for (size_t r = 0; r < pe->rows.size(); ++r) {
            const std::string v = text(pe, r, "Variable");
            const std::string k = std::string(c.key) + ".hcse." + v;
            if (expected().count(k) == 0) continue;  // the restriction's row, a restricted intercept
            expect_close(number(pe, r, "Estimate"), want(std::string(c.key) + ".est." + v), v + " Estimate");
            expect_close(number(pe, r, "HCStdErr"), want(k), v + " HCStdErr");
            ++compared;
        }
        EXPECT_GE(compared, 3);
    }
}

// restrict wt = hp leaves the HC covariance of the two estimates of rank
// one: the refit refuses TEST wt = 0, hp = 0 under it, as a fresh fit of
// the restricted model does, rather than test it with the unrestricted
// matrices.
TEST_F(ResultsFollowModel, AHypothesisSingularUnderTheRefitsHcMatrixIsRefused) {
    run("proc lfx data=v.mtcars;\n  model mpg = wt hp / hcc;\nrun;\n"
        "  restrict wt = hp;\n  test wt = 0, hp = 0;\nrun;\nquit;\n");
    EXPECT_TRUE(named("ACovTestANOVA").empty()) << log();
    EXPECT_EQ(named("TestANOVA").size(), 1u) << log();
    const auto estimates = named("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 2u) << log();
    const node* pe = estimates[1];
    for (size_t r = 0; r < pe->rows.size(); ++r)
        if (text(pe, r, "Variable") == "wt" || text(pe, r, "Variable") == "hp")
            expect_close(number(pe, r, "HCStdErr"), want("mt.hcse.wt"), text(pe, r, "Variable") + " HCStdErr");
}

// OUTEST= with PRESS: the pass that sums the HC matrices after the PRESS
// pass leaves the PRESS sums of the same model alone.
TEST_F(ResultsFollowModel, PressStaysBesideTheHcOptions) {
    const struct {
        const char* program;
        std::vector<const char*> press;  // the PARMS rows' _PRESS_, in order
    } cases[] = {
        {"proc lfx data=r.swiss outest=work.pp press; model Fertility = Agriculture Education / hcc;", {"Fertility"}},
        {"proc lfx data=r.swiss outest=work.pp press; model Fertility = Agriculture Education / white;", {"Fertility"}},
        {"proc lfx data=r.swiss outest=work.pp press noprint; model Fertility = Agriculture Education / all;",
         {"Fertility"}},
        {"proc lfx data=r.swiss outest=work.pp press; model Fertility Infant = Agriculture Education / acov;",
         {"Fertility", "Infant"}},
        {"proc lfx data=v.swiss_parts outest=work.pp press; by part;"
         " model Fertility = Agriculture Education / hcc;",
         {"by1", "by2"}},
        {"proc lfx data=r.swiss outest=work.pp press;"
         " model Fertility = Agriculture Education Catholic / hcc; restrict Agriculture = Education; run;"
         " delete Catholic;",
         {"", "restricted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        run(std::string(c.program) + "\nrun;\nquit;\n");
        std::vector<lfxtest::csv_record_map> parms;
        for (const auto& row : lfxtest::read_csv_records(dir + "/work/pp.csv"))
            if (row.at("_TYPE_") == "PARMS") parms.push_back(row);
        ASSERT_EQ(parms.size(), c.press.size()) << log();
        for (size_t k = 0; k < parms.size(); ++k) {
            if (std::string(c.press[k]).empty()) continue;
            const std::string& got = parms[k].at("_PRESS_");
            ASSERT_FALSE(got.empty()) << "row " << k << " has no _PRESS_";
            expect_close(std::stod(got), want(std::string("press.") + c.press[k]), c.press[k]);
        }
    }
}

// A restricted fit's leverage and the statistics that follow it are taken
// about the means, as an unrestricted fit's are: at regressor means 1e8
// (spread 10) x'Cx in the model's own coordinates keeps nothing of them.
// Fitted fresh and refitted in a later RUN group; with x3 = 0 also the
// printed DFBETAS.
TEST_F(ResultsFollowModel, RestrictedStatisticsAtLargeMeansAreTakenAboutTheMeans) {
    std::map<std::string, double> exact;  // case/obs/statistic
    for (const auto& r : lfxtest::read_csv_records(LFX_ORACLE_DIR "/revisions/data/restricted_leverage.csv"))
        exact[r.at("case") + "/" + r.at("obs") + "/" + r.at("statistic")] = std::stod(r.at("value"));
    ASSERT_EQ(exact.size(), 30u * (15 + 12));
    const std::vector<std::string> statistics = {"h",        "stdp",     "student", "press", "cookd", "rstudent",
                                                 "dffits",   "covratio", "lclm",    "uclm",  "lcl",   "ucl"};
    std::string output = "output out=work.o";
    for (const auto& k : statistics) output += " " + k + "=" + k;
    output += ";\n";
    const struct {
        const char* name;
        std::string program;
    } cases[] = {
        {"x3_zero", "model y = x1 x2 x3 / influence;\nrestrict x3 = 0;\n" + output},
        {"x3_zero", "model y = x1 x2 x3 / influence;\nrun;\nrestrict x3 = 0;\n" + output},
        {"x1_is_x2", "model y = x1 x2 x3;\nrestrict x1 = x2;\n" + output},
        {"x1_is_x2", "model y = x1 x2 x3;\nrun;\nrestrict x1 = x2;\n" + output},
    };
    // The means' own rounding (about 1e-8 at 1e8) bounds what any fit about
    // them keeps: some 1e-9 of the residuals.
    const auto close = [](double got, double e) { return std::fabs(got - e) <= 1e-8 * std::max(1.0, std::fabs(e)); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        run("proc lfx data=v.large_means;\n" + c.program + "run;\nquit;\n");
        const std::string prefix = std::string(c.name) + "/";
        const auto rows = lfxtest::read_csv_records(dir + "/work/o.csv");
        ASSERT_EQ(rows.size(), 30u) << log();
        for (size_t i = 0; i < rows.size(); ++i)
            for (const auto& k : statistics) {
                const double e = exact.at(prefix + std::to_string(i + 1) + "/" + k);
                EXPECT_PRED2(close, std::stod(rows[i].at(k)), e) << c.name << " observation " << i + 1 << " " << k;
            }
        if (std::string(c.name) != "x3_zero") continue;
        const auto tables = named("OutputStatistics");
        ASSERT_FALSE(tables.empty()) << log();
        const node* influence = tables.back();
        ASSERT_EQ(influence->rows.size(), 30u);
        for (size_t i = 0; i < influence->rows.size(); ++i)
            for (const char* k : {"Intercept", "x1", "x2"}) {
                const double e = exact.at(prefix + std::to_string(i + 1) + "/dfb_" + k);
                EXPECT_PRED2(close, number(influence, i, std::string("DFB_") + k), e)
                    << "observation " << i + 1 << " DFB_" << k;
            }
    }
}

}  // namespace
