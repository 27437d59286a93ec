// TEST and RESTRICT run in-process against independent values: R's
// linearHypothesis, anova, sandwich's vcovHC and closed-form restricted least
// squares (tests/oracle/hypotheses/hypotheses_oracle.R) and statsmodels'
// wald_test (hcc_statsmodels.py).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/format.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

using json = nlohmann::json;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

// The F and chi-square tails are computed to about 1.05e-8 relative.
constexpr double ptol = 1.1e-8;

json oracle(const char* file) {
    std::ifstream in(std::string(LFX_ORACLE_DIR "/hypotheses/") + file);
    EXPECT_TRUE(in.good()) << file;
    return json::parse(in);
}

struct Hypotheses : ::testing::Test, lfxtest::program_host {
    Hypotheses() : program_host("hypotheses") {}
    json e = oracle("hypotheses.json");
    size_t log_start = 0;

    std::vector<lfxhost::step_outcome> run(const std::string& program) {
        log_start = session.log().copy().size();
        return lfxtest::run_program_in_process(session, "libname h '" LFX_ORACLE_DIR "/hypotheses/data';\n" + program);
    }
    // The log of the last run.
    std::string log() { return session.log().copy().substr(log_start); }

    // Every node of the last step, depth first, with its enclosing levels.
    void walk(const std::function<void(const node&, const std::vector<const node*>&)>& f) const {
        const auto& steps = output->tree().steps;
        if (steps.empty()) return;
        std::vector<const node*> path;
        auto visit = [&](auto&& self, const node& n) -> void {
            f(n, path);
            if (n.type != node_type::level) return;
            path.push_back(&n);
            for (const auto& c : n.children) self(self, *c);
            path.pop_back();
        };
        for (const auto& n : steps.back().nodes) visit(visit, *n);
    }
    // The levels of a type, in output order.
    std::vector<const node*> levels(const std::string& type) const {
        std::vector<const node*> found;
        walk([&](const node& n, const std::vector<const node*>&) {
            if (n.type == node_type::level && n.level_type == type) found.push_back(&n);
        });
        return found;
    }
    // The objects named `name`, in output order.
    std::vector<const node*> named(const std::string& name) const {
        std::vector<const node*> found;
        walk([&](const node& n, const std::vector<const node*>&) {
            if (n.type != node_type::level && n.name == name) found.push_back(&n);
        });
        return found;
    }
    // The objects named `name` inside the Dependent level of `dependent`.
    const node* of_dependent(const std::string& name, const std::string& dependent) const {
        const node* got = nullptr;
        walk([&](const node& n, const std::vector<const node*>& path) {
            if (got != nullptr || n.name != name || n.type == node_type::level) return;
            for (const node* p : path)
                if (p->level_type == "Dependent" && p->name == dependent) got = &n;
        });
        return got;
    }
};

// The object of a level named `name` among its children.
const node* child(const node* level, const std::string& name) {
    if (level == nullptr) return nullptr;
    for (const auto& c : level->children) {
        if (c->name == name) return c.get();
        if (c->type == node_type::level)
            if (const node* n = child(c.get(), name)) return n;
    }
    return nullptr;
}

const value* cell(const node* n, size_t row, const std::string& column) {
    if (n == nullptr || row >= n->rows.size()) return nullptr;
    for (size_t j = 0; j < n->columns.size() && j < n->rows[row].size(); ++j)
        if (n->columns[j].name == column) return &n->rows[row][j];
    return nullptr;
}

// Column j of row i of a matrix, after the row's name.
const value* matrix_cell(const node* n, size_t i, size_t j) {
    if (n == nullptr || i >= n->rows.size() || j + 1 >= n->rows[i].size()) return nullptr;
    return &n->rows[i][j + 1];
}

double number(const value* v) {
    if (v == nullptr) return std::nan("");
    return v->t == value::type::integer ? static_cast<double>(v->integer) : v->number;
}

void near(const value* got, double expected, double tolerance, const std::string& where) {
    ASSERT_NE(got, nullptr) << where;
    const double x = number(got);
    ASSERT_TRUE(std::isfinite(x)) << where << ": expected " << expected << ", got a missing value";
    EXPECT_LE(std::fabs(x - expected), tolerance * std::max(1.0, std::fabs(expected))) << where << ": " << x;
}
void near(const value* got, const json& expected, double tolerance, const std::string& where) {
    near(got, expected.get<double>(), tolerance, where);
}

// The name of a special missing value, "." for the ordinary one.
std::string special(const value* v) {
    if (v == nullptr) return "none";
    if (std::bit_cast<uint64_t>(v->number) == 0xFFFFD10000000000ULL) return ".";
    return lfxhost::output::special_missing_name(v->number);
}

// The row of the Error source in an ANOVA table (its row count when it has none).
size_t error_row(const node* anova) {
    size_t i = 0;
    while (anova != nullptr && i < anova->rows.size() && cell(anova, i, "Source")->text != "Error") ++i;
    return i;
}

// The numerator row of a TestANOVA table against an F test of the oracle.
void expect_f_test(const node* level, const json& f, const std::string& where) {
    const node* anova = child(level, "TestANOVA");
    ASSERT_NE(anova, nullptr) << where;
    ASSERT_EQ(anova->rows.size(), 2u) << where;
    near(cell(anova, 0, "FValue"), f["F"], 1e-9, where + " F");
    near(cell(anova, 0, "ProbF"), f["ProbF"], ptol, where + " ProbF");
    near(cell(anova, 0, "DF"), f["NumDF"], 0, where + " numerator DF");
    near(cell(anova, 1, "DF"), f["DenDF"], 0, where + " denominator DF");
}

TEST_F(Hypotheses, TestsAgainstLinearHypothesis) {
    run("proc lfx data=h.hyp; model y = x1 x2 x3;\n"
        "test x1 = 0; test x1 = x2 = 0; test x1 + 2 = 5; test x1 = x2 = x3 = 0.5;\n"
        "pr: test x1 - x2 = 0, x3 = 0.5 / print;\n"
        "run; quit;");
    const std::vector<const node*> tests = levels("Test");
    ASSERT_EQ(tests.size(), 5u) << log();
    EXPECT_EQ(tests[0]->name, "Test1");
    EXPECT_EQ(tests[4]->name, "pr");
    // F is the square of the estimate's t value.
    near(cell(child(tests[0], "TestANOVA"), 0, "FValue"), e["test_x1"]["F"], 1e-9, "F = t^2");
    expect_f_test(tests[0], e["test_x1"]["lh"], "x1 = 0");
    expect_f_test(tests[1], e["test_chain"], "x1 = x2 = 0");
    expect_f_test(tests[2], e["test_constant"], "x1 + 2 = 5");
    expect_f_test(tests[3], e["test_chain3"], "x1 = x2 = x3 = 0.5");
    expect_f_test(tests[4], e["print"]["lh"], "pr");
    // One dependent: no Dependent column; the Source column's rows.
    const node* anova = child(tests[0], "TestANOVA");
    EXPECT_EQ(cell(anova, 0, "Dependent"), nullptr);
    EXPECT_EQ(cell(anova, 0, "Source")->text, "Numerator");
    EXPECT_EQ(cell(anova, 1, "Source")->text, "Denominator");
    EXPECT_EQ(special(cell(anova, 1, "FValue")), "._");
    // PRINT: [L G L' | L b - c] before the sweep, [(L G L')^-1 | (L G L')^-1 (L b - c)] after it.
    for (const char* name : {"TestCov", "InvTestCov"}) {
        const node* m = child(tests[4], name);
        ASSERT_NE(m, nullptr) << name;
        const json& rows = e["print"][name];
        ASSERT_EQ(m->rows.size(), rows.size()) << name;
        for (size_t i = 0; i < rows.size(); ++i)
            for (size_t j = 0; j < rows[i].size(); ++j)
                near(matrix_cell(m, i, j), rows[i][j], 1e-9,
                     std::string(name) + "[" + std::to_string(i) + "][" + std::to_string(j) + "]");
    }
    EXPECT_EQ(child(tests[0], "TestCov"), nullptr);
}

TEST_F(Hypotheses, LabelledTestOfTwoDependents) {
    run("proc lfx data=h.hyp; model y w = x1 x2 x3; both: test x1 = 0, x2 = 0; run; quit;");
    const std::vector<const node*> tests = levels("Test");
    ASSERT_EQ(tests.size(), 1u) << log();
    EXPECT_EQ(tests[0]->name, "both");
    const node* anova = child(tests[0], "TestANOVA");
    ASSERT_NE(anova, nullptr);
    ASSERT_EQ(anova->rows.size(), 4u);
    const char* dependents[] = {"y", "w"};
    for (size_t m = 0; m < 2; ++m) {
        const json& x = e["two_dependents"][dependents[m]];
        const std::string where = dependents[m];
        EXPECT_EQ(cell(anova, 2 * m, "Dependent")->text, dependents[m]);
        EXPECT_EQ(cell(anova, 2 * m, "Control")->text, m == 0 ? "" : "-") << where;
        EXPECT_EQ(cell(anova, 2 * m + 1, "Control")->text, "") << where;
        near(cell(anova, 2 * m, "MS"), x["MS"], 1e-9, where + " MS");
        near(cell(anova, 2 * m + 1, "MS"), x["MSE"], 1e-9, where + " MSE");
        near(cell(anova, 2 * m, "FValue"), x["F"], 1e-9, where + " F");
        near(cell(anova, 2 * m, "ProbF"), x["ProbF"], ptol, where + " ProbF");
    }
}

TEST_F(Hypotheses, LargeUnitsAreNotSingular) {
    run("proc lfx data=h.hyp; model y = x1 xbig; test xbig = 0; test xbig + xbig = 0; run; quit;");
    const std::vector<const node*> tests = levels("Test");
    ASSERT_EQ(tests.size(), 2u) << log();
    near(cell(child(tests[0], "TestANOVA"), 0, "FValue"), e["large_units"]["F"], 1e-8, "xbig");
    // A variable written twice is summed: 2 xbig = 0 is the same test.
    near(cell(child(tests[1], "TestANOVA"), 0, "FValue"), e["large_units"]["F"], 1e-8, "xbig + xbig");
    EXPECT_EQ(log().find("singular"), std::string::npos) << log();
}

TEST_F(Hypotheses, RefusedHypotheses) {
    struct refusal {
        const char* program;
        const char* message;  // in the log
        bool anova;           // a TestANOVA table is printed
    } cases[] = {
        // The same equation twice: L G L' is singular.
        {"model y = x1 x2 x3; test x1 = 0, x1 = 0;", "WARNING: The hypothesis of TEST 1 (line 2) is singular", false},
        // More equations than the model has columns.
        {"model y = x1; test x1 = 0, x1 = 1, x1 = 2, x1 = 3, x1 = 4;", "WARNING: The hypothesis of TEST 1 (line 2) is singular", false},
        // Inestimable on the aliased model (xa = x1 + x2 is left out).
        {"model y = x1 x2 xa; test xa = 0;", "ERROR: Equation 1 of TEST 1 (line 2) names no parameter", false},
        {"model y = x1 x2 xa; test x1 = 0, xa + xa = 0;", "ERROR: Equation 2 of TEST 1 (line 2) names no parameter", false},
        // Constants only.
        {"model y = x1 x2; test 2 = 3;", "ERROR: Equation 1 of TEST 1 (line 2) names no parameter", false},
        {"model y = x1 x2; test x3 = 0;", "variable x3 of TEST 1 (line 2) is not a regressor", false},
        {"model y = x1 x2; test y = 0;", "variable y of TEST 1 (line 2) is not a regressor", false},
    };
    for (const refusal& c : cases) {
        run(std::string("proc lfx data=h.hyp; ") + c.program + " run; quit;");
        EXPECT_NE(log().find(c.message), std::string::npos) << c.program << "\n" << log();
        EXPECT_EQ(!named("TestANOVA").empty(), c.anova) << c.program;
    }
    // Estimable on the aliased model: with xa = x1 + x2 left out, x1 + xa
    // is the function x1 of the fit without xa.  A variable written twice
    // is summed in the check too: x1 + x1 + 2 xa is 2 (x1 + xa), while its
    // last x1 coefficient alone would make it inestimable.
    run("proc lfx data=h.hyp; model y = x1 x2 xa; test x1 + xa = 0; test x1 + x1 + 2*xa = 0; run; quit;");
    const std::vector<const node*> tests = levels("Test");
    ASSERT_EQ(tests.size(), 2u) << log();
    expect_f_test(tests[0], e["aliased_estimable"], "x1 + xa = 0");
    expect_f_test(tests[1], e["aliased_estimable"], "x1 + x1 + 2*xa = 0");
}

TEST_F(Hypotheses, PerfectFit) {
    run("proc lfx data=h.hyp; model yperf = x1 x2; test x1 = 0; test x1 = 2; run; quit;");
    const std::vector<const node*> tests = levels("Test");
    ASSERT_EQ(tests.size(), 2u) << log();
    const node* a = child(tests[0], "TestANOVA");
    EXPECT_EQ(special(cell(a, 0, "FValue")), ".I");
    EXPECT_EQ(number(cell(a, 0, "ProbF")), 0);
    // A hypothesis that holds exactly: no F.
    const node* b = child(tests[1], "TestANOVA");
    EXPECT_EQ(special(cell(b, 0, "FValue")), ".");
    EXPECT_EQ(special(cell(b, 0, "ProbF")), ".");
}

TEST_F(Hypotheses, HeteroscedasticityConsistentTests) {
    const json sm = oracle("hcc_statsmodels.json");
    for (int k = 0; k <= 3; ++k) {
        run("proc lfx data=h.hyp; model y w = x1 x2 x3 / acov hccmethod=" + std::to_string(k) +
            "; test x1 = 0, x2 - x3 = 1; run; quit;");
        const std::string where = "HC" + std::to_string(k);
        const std::vector<const node*> groups = levels("Test");
        ASSERT_EQ(groups.size(), 2u) << where << "\n" << log();
        EXPECT_EQ(groups[1]->name, "ACovTest1");
        const node* table = of_dependent("ACovTestANOVA", "y");
        ASSERT_NE(table, nullptr) << where;
        const json& r = e["hcc_" + std::to_string(k)];
        near(cell(table, 0, "ChiSq"), r["ChiSq"], 1e-8, where + " ChiSq");
        near(cell(table, 0, "ProbChiSq"), r["ProbChiSq"], 1e-8, where + " ProbChiSq");
        near(cell(table, 0, "ChiSq"), sm[where]["ChiSq"], 1e-8, where + " ChiSq (statsmodels)");
        near(cell(table, 0, "ProbChiSq"), sm[where]["ProbChiSq"], 1e-8, where + " ProbChiSq (statsmodels)");
        near(cell(table, 0, "DF"), 2, 0, where + " DF");
        EXPECT_EQ(cell(table, 0, "HCCMethod")->text, where);
        ASSERT_EQ(table->dynamics.count("_printFootnote"), 1u);
        // The method's note follows the table for the methods that correct
        // the squared residuals, not for HC0.
        const std::vector<std::string> notes =
            lfxhost::output::table_footnotes(*table, lfxhost::output::find_template(table->template_name));
        if (k == 0) {
            EXPECT_TRUE(notes.empty()) << where;
        } else {
            ASSERT_EQ(notes.size(), 1u) << where;
            EXPECT_EQ(notes[0], "Heteroscedasticity-consistent standard errors use the " + where + " method.");
        }
        if (k == 0) {
            // Each dependent has its own covariance.
            const node* w = of_dependent("ACovTestANOVA", "w");
            near(cell(w, 0, "ChiSq"), e["hcc_0_w"]["ChiSq"], 1e-8, "w ChiSq");
            near(cell(w, 0, "ProbChiSq"), e["hcc_0_w"]["ProbChiSq"], 1e-8, "w ProbChiSq");
        }
    }
}

// RESTRICT x1 = x2, x3 + x4 = 1 and RESTRICT x1 + x2 = 1 on two dependents.
TEST_F(Hypotheses, RestrictedFitOfTwoDependents) {
    run("proc lfx data=h.hyp; model y w = x1 x2 x3 x4 / clb;\n"
        "restrict x1 = x2, x3 + x4 = 1; restrict x1 + x2 = 1;\n"
        "run;\n"
        "model y w = x1 x2 x3 x4; test x1 = x2, x3 + x4 = 1, x1 + x2 = 1; run; quit;");
    const char* names[] = {"Intercept", "x1", "x2", "x3", "x4"};
    for (const char* dependent : {"y", "w"}) {
        const json& x = e["restrict"][dependent];
        const std::string where = dependent;
        const node* estimates = of_dependent("ParameterEstimates", dependent);
        const node* anova = of_dependent("ANOVA", dependent);
        ASSERT_NE(estimates, nullptr) << log();
        ASSERT_NE(anova, nullptr);
        ASSERT_EQ(estimates->rows.size(), 8u) << where;
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(cell(estimates, i, "Variable")->text, names[i]);
            near(cell(estimates, i, "Estimate"), x["Estimate"][i], 1e-9, where + " estimate " + names[i]);
            const double se = x["StdErr"][i].get<double>();
            if (se < 1e-6)
                EXPECT_LE(number(cell(estimates, i, "StdErr")), 1e-6) << where << " " << names[i];
            else
                near(cell(estimates, i, "StdErr"), se, 1e-9, where + " stderr " + names[i]);
        }
        near(cell(estimates, 0, "Estimate"), x["lm_intercept"], 1e-9, where + " reparametrised intercept");
        near(cell(estimates, 3, "Estimate"), x["lm_x3"], 1e-9, where + " reparametrised x3");
        for (size_t r = 0; r < 3; ++r) {
            const size_t i = 5 + r;
            const std::string w = where + " RESTRICT " + std::to_string(r + 1);
            EXPECT_EQ(cell(estimates, i, "Variable")->text, "RESTRICT") << w;
            near(cell(estimates, i, "Estimate"), x["Lambda"][r], 1e-8, w + " estimate");
            near(cell(estimates, i, "StdErr"), x["LambdaStdErr"][r], 1e-8, w + " stderr");
            near(cell(estimates, i, "Probt"), x["LambdaProb"][r], ptol, w + " p");
            near(cell(estimates, i, "LowerCL"), x["LambdaLower"][r], 1e-8, w + " lower");
            near(cell(estimates, i, "UpperCL"), x["LambdaUpper"][r], 1e-8, w + " upper");
        }
        // Error DF n - p + q and the SSE of the restricted fit.
        const size_t error = error_row(anova);
        ASSERT_LT(error, anova->rows.size());
        near(cell(anova, error, "DF"), x["EDF"], 0, where + " error DF");
        near(cell(anova, error, "DF"), x["lm_edf"], 0, where + " error DF (lm)");
        near(cell(anova, error, "SS"), x["SSE"], 1e-9, where + " SSE");
        near(cell(anova, error, "SS"), x["lm_sse"], 1e-9, where + " SSE (lm)");
    }
    // The same equations tested on the unrestricted model.
    const std::vector<const node*> tests = levels("Test");
    ASSERT_EQ(tests.size(), 1u);
    const node* anova = child(tests[0], "TestANOVA");
    near(cell(anova, 0, "FValue"), e["restrict"]["y"]["TestF"], 1e-9, "TEST y");
    near(cell(anova, 0, "FValue"), e["restrict"]["y"]["TestF_anova"], 1e-9, "TEST y (anova)");
    near(cell(anova, 2, "FValue"), e["restrict"]["w"]["TestF"], 1e-9, "TEST w");
}

// A second model with fewer restrictions than the first: the arrays keep
// room for three rows, the fit uses one.
TEST_F(Hypotheses, SecondModelWithFewerRestrictions) {
    run("proc lfx data=h.hyp; model y = x1 x2 x3 x4; restrict x1 = x2, x3 + x4 = 1; restrict x1 + x2 = 1; run;\n"
        "model y = x1 x2 x3 x4; restrict x1 = x2; run;\n"
        "model y = x1 x2 x3 x4; run; quit;");
    const std::vector<const node*> estimates = named("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 3u) << log();
    const json& x = e["restrict_second"];
    ASSERT_EQ(estimates[1]->rows.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        near(cell(estimates[1], i, "Estimate"), x["Estimate"][i], 1e-9, "estimate " + std::to_string(i));
        if (x["StdErr"][i].get<double>() > 1e-6)
            near(cell(estimates[1], i, "StdErr"), x["StdErr"][i], 1e-9, "stderr " + std::to_string(i));
    }
    EXPECT_EQ(estimates[2]->rows.size(), 5u);
}

// The restrictions a selection method ignores are taken out of the step's
// statements; the RUN groups after them still run all their statements.
TEST_F(Hypotheses, RunGroupsAfterRestrictionsIgnoredBySelection) {
    run("proc lfx data=h.hyp; model y = x1 x2 x3 x4 / selection=forward; restrict x1 = x2; run;\n"
        "model y = x1 x2 x3 x4; restrict x1 = x2; run;\n"
        "model y = x1 x2 x3 x4; run; quit;");
    const std::vector<const node*> estimates = named("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 2u) << log();
    const json& x = e["restrict_second"];
    ASSERT_EQ(estimates[0]->rows.size(), 6u) << log();
    for (size_t i = 0; i < 5; ++i)
        near(cell(estimates[0], i, "Estimate"), x["Estimate"][i], 1e-9, "estimate " + std::to_string(i));
    EXPECT_EQ(estimates[1]->rows.size(), 5u);
}

TEST_F(Hypotheses, RestrictionMessages) {
    struct message_case {
        const char* program;
        std::vector<const char*> messages;  // in this order
        int return_code;
    } cases[] = {
        {"model y = x1 x2; restrict y = 1;", {"variable y of the RESTRICT statement on line 2 is not a regressor"}, 8},
        {"model y = x1 x2; restrict x3 = 1;", {"variable x3 of the RESTRICT statement on line 2 is not a regressor"}, 8},
        {"model y = x1 x2 / noint; restrict intercept = 0;",
         {"ERROR: A restriction on the intercept needs a model with an intercept"}, 8},
        {"model y = x1 x2 / seqb ss1; restrict x1 = x2;",
         {"NOTE: Sequential parameter estimates are not available", "NOTE: Type I sums of squares are not available"},
         0},
        {"model y = x1 x2 / scorr1 pcorr1; restrict x1 = x2;",
         {"NOTE: Type I squared partial correlations are not available",
          "NOTE: Type I squared semipartial correlations are not available"},
         0},
        {"model y = x1 x2 / selection=forward; restrict x1 = x2;",
         {"NOTE: Linear restrictions are ignored by the selection methods"}, 0},
    };
    for (const message_case& c : cases) {
        const auto outcomes = run(std::string("proc lfx data=h.hyp; ") + c.program + " run; quit;");
        const std::string text = log();
        size_t at = 0;
        for (const char* m : c.messages) {
            const size_t found = text.find(m, at);
            EXPECT_NE(found, std::string::npos) << c.program << ": " << m << "\n" << text;
            if (found != std::string::npos) at = found;
        }
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].return_code, c.return_code) << c.program << "\n" << text;
    }
}

// Each TEST statement keeps its own equations across BY groups: in group 1
// x2 is not selected, so TEST x2 = 0 compiles nothing there; in group 2 it
// must test x2, not take the equations of TEST x1 = 0.
TEST_F(Hypotheses, ByGroupsKeepEachStatementsEquations) {
    run("proc lfx data=h.byg; by g; model y = x1 x2 / selection=forward slentry=0.05;\n"
        "test x2 = 0; test x1 = 0; run; quit;");
    const json& x = e["by_groups"];
    ASSERT_GT(x["g1"]["x2_entry_p"].get<double>(), 0.05);
    const std::vector<const node*> tests = levels("Test");
    ASSERT_EQ(tests.size(), 3u) << log();
    EXPECT_EQ(tests[0]->name, "Test2");
    near(cell(child(tests[0], "TestANOVA"), 0, "FValue"), x["g1"]["F_x1"], 1e-9, "group 1 x1");
    EXPECT_EQ(tests[1]->name, "Test1");
    near(cell(child(tests[1], "TestANOVA"), 0, "FValue"), x["g2"]["F_x2"], 1e-9, "group 2 x2");
    EXPECT_EQ(tests[2]->name, "Test2");
    near(cell(child(tests[2], "TestANOVA"), 0, "FValue"), x["g2"]["F_x1"], 1e-9, "group 2 x1");
    EXPECT_NE(log().find("variable x2 of TEST 1 (line 3) is not a regressor"), std::string::npos) << log();
}

// Later BY groups count the equations the first group compiled: every
// group is fitted under its restriction.
TEST_F(Hypotheses, RestrictionsInEveryByGroup) {
    run("proc lfx data=h.byg; by g; model y = x1 x2; restrict x1 = x2; run; quit;");
    const std::vector<const node*> estimates = named("ParameterEstimates");
    const std::vector<const node*> anovas = named("ANOVA");
    ASSERT_EQ(estimates.size(), 2u) << log();
    ASSERT_EQ(anovas.size(), 2u);
    for (size_t g = 0; g < 2; ++g) {
        const json& x = e["restrict_by_groups"][g == 0 ? "g1" : "g2"];
        const std::string where = "group " + std::to_string(g + 1);
        ASSERT_EQ(estimates[g]->rows.size(), 4u) << where;
        near(cell(estimates[g], 0, "Estimate"), x["Intercept"], 1e-9, where + " intercept");
        near(cell(estimates[g], 1, "Estimate"), x["x"], 1e-9, where + " x1");
        near(cell(estimates[g], 2, "Estimate"), x["x"], 1e-9, where + " x2");
        const size_t error = error_row(anovas[g]);
        near(cell(anovas[g], error, "DF"), x["EDF"], 0, where + " error DF");
        near(cell(anovas[g], error, "SS"), x["SSE"], 1e-9, where + " SSE");
    }
}

// RESTRICT intercept = 0: the fit through the origin, one error degree of
// freedom more than the unrestricted fit.
TEST_F(Hypotheses, RestrictionOnTheIntercept) {
    run("libname r '" LFX_ORACLE_DIR "/report/data';\n"
        "proc lfx data=r.stackloss; model y = x1 x2 x3; restrict intercept = 0; run; quit;");
    const json& x = e["restrict_intercept"];
    const std::vector<const node*> estimates = named("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u) << log();
    EXPECT_LE(std::fabs(number(cell(estimates[0], 0, "Estimate"))), 1e-9);
    const char* names[] = {"x1", "x2", "x3"};
    for (size_t i = 0; i < 3; ++i) near(cell(estimates[0], i + 1, "Estimate"), x["Estimate"][i], 1e-9, names[i]);
    const node* anova = named("ANOVA").at(0);
    const size_t error = error_row(anova);
    near(cell(anova, error, "DF"), x["EDF"], 0, "error DF");
    near(cell(anova, error, "SS"), x["SSE"], 1e-9, "SSE");
}

// ---- R's mtcars (tests/oracle/hypotheses/public_oracle.R): a WEIGHT, a
// FREQ variable, missing values in a regressor, a dependent and the weight,
// BY groups and NOINT.

struct PublicData : Hypotheses {
    json p = oracle("public.json");
};

// The [L G L' | L b - c] rows of a PRINT matrix against the oracle's rows.
void expect_matrix(const node* m, const json& rows, const std::string& where) {
    ASSERT_NE(m, nullptr) << where;
    ASSERT_EQ(m->rows.size(), rows.size()) << where;
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows[i].size(); ++j)
            near(matrix_cell(m, i, j), rows[i][j], 1e-9,
                 where + "[" + std::to_string(i) + "][" + std::to_string(j) + "]");
}

// Each dependent's two rows of a TestANOVA table.
void expect_dependent_rows(const node* anova, size_t m, const json& x, const std::string& where) {
    ASSERT_NE(anova, nullptr) << where;
    ASSERT_GE(anova->rows.size(), 2 * m + 2) << where;
    near(cell(anova, 2 * m, "FValue"), x["F"], 1e-9, where + " F");
    near(cell(anova, 2 * m, "ProbF"), x["ProbF"], ptol, where + " ProbF");
    near(cell(anova, 2 * m, "DF"), x["NumDF"], 0, where + " numerator DF");
    near(cell(anova, 2 * m + 1, "DF"), x["DenDF"], 0, where + " denominator DF");
    near(cell(anova, 2 * m, "MS"), x["MS"], 1e-9, where + " MS");
    near(cell(anova, 2 * m + 1, "MS"), x["MSE"], 1e-9, where + " MSE");
}

TEST_F(PublicData, WeightedTestsOfTwoDependents) {
    run("proc lfx data=h.mt; model mpg qsec = disp hp wt drat; weight w;\n"
        "test hp = 0; test disp = hp = 0; lab: test wt + 2*drat = 1, hp - disp = 0 / print; run; quit;");
    const std::vector<const node*> tests = levels("Test");
    ASSERT_EQ(tests.size(), 3u) << log();
    const char* dependents[] = {"mpg", "qsec"};
    for (size_t t = 0; t < 3; ++t)
        for (size_t m = 0; m < 2; ++m)
            expect_dependent_rows(child(tests[t], "TestANOVA"), m, p["weighted"][dependents[m]][t],
                                  tests[t]->name + " " + dependents[m]);
    // Two dependents: L b - c has a column for each.
    expect_matrix(child(tests[2], "TestCov"), p["weighted_print"]["TestCov"], "TestCov");
    expect_matrix(child(tests[2], "InvTestCov"), p["weighted_print"]["InvTestCov"], "InvTestCov");
}

TEST_F(PublicData, HeteroscedasticityConsistentTestsWithWeightAndFrequency) {
    std::string program = "proc lfx data=h.mt; weight w; freq f;\n";
    for (int k = 0; k <= 3; ++k)
        program += "model mpg qsec = disp hp wt drat / acov hccmethod=" + std::to_string(k) +
                   "; test hp = 0, wt + 2*drat = 1" + (k == 3 ? " / print" : "") + "; run;\n";
    run(program + "quit;");
    const json sm = oracle("hcc_statsmodels.json");
    const std::vector<const node*> anovas = named("TestANOVA");
    const std::vector<const node*> acov = named("ACovTestANOVA");
    ASSERT_EQ(anovas.size(), 4u) << log();
    ASSERT_EQ(acov.size(), 8u) << log();
    const char* dependents[] = {"mpg", "qsec"};
    for (size_t k = 0; k < 4; ++k)
        for (size_t m = 0; m < 2; ++m) {
            const json& x = p["weighted_freq"][dependents[m]];
            const std::string method = "HC" + std::to_string(k);
            const std::string where = method + " " + dependents[m];
            // FREQ counts observations: the error DF is the sum of the
            // frequencies less the parameters.
            expect_dependent_rows(anovas[k], m, x["F"], where);
            const node* table = acov[2 * k + m];
            near(cell(table, 0, "ChiSq"), x[method]["ChiSq"], 1e-8, where + " ChiSq");
            near(cell(table, 0, "ProbChiSq"), x[method]["ProbChiSq"], 1e-8, where + " ProbChiSq");
            const json& y = sm[std::string("mt_") + dependents[m] + "_" + method];
            near(cell(table, 0, "ChiSq"), y["ChiSq"], 1e-8, where + " ChiSq (statsmodels)");
            near(cell(table, 0, "ProbChiSq"), y["ProbChiSq"], 1e-8, where + " ProbChiSq (statsmodels)");
            EXPECT_EQ(cell(table, 0, "HCCMethod")->text, method);
        }
    for (const char* dependent : dependents) {
        const json& x = p["weighted_freq"][dependent]["HC3"];
        expect_matrix(of_dependent("TestCov", dependent), x["TestCov"], std::string(dependent) + " HC TestCov");
        expect_matrix(of_dependent("InvTestCov", dependent), x["InvTestCov"],
                      std::string(dependent) + " HC InvTestCov");
    }
}

TEST_F(PublicData, TestsInByGroupsWithoutIntercept) {
    run("proc lfx data=h.mt; by am; model mpg = hp wt / noint; test hp = 0, wt = 3; run; quit;");
    const std::vector<const node*> anovas = named("TestANOVA");
    ASSERT_EQ(anovas.size(), 2u) << log();
    expect_dependent_rows(anovas[0], 0, p["by_noint"]["am0"], "am 0");
    expect_dependent_rows(anovas[1], 0, p["by_noint"]["am1"], "am 1");
}

// The estimates, standard errors and RESTRICT rows of one restricted fit,
// its error DF and SSE.
void expect_restricted_fit(const node* estimates, const node* anova, const json& x, size_t regressors,
                           size_t restrictions, const std::string& where) {
    ASSERT_NE(estimates, nullptr) << where;
    ASSERT_EQ(estimates->rows.size(), regressors + restrictions) << where;
    for (size_t i = 0; i < regressors; ++i) {
        const std::string w = where + " row " + std::to_string(i);
        near(cell(estimates, i, "Estimate"), x["Estimate"][i], 1e-9, w + " estimate");
        // A coefficient the restrictions fix has no variance: R's rounding
        // leaves about 1e-7 there.
        if (x["StdErr"][i].get<double>() > 1e-6)
            near(cell(estimates, i, "StdErr"), x["StdErr"][i], 1e-8, w + " stderr");
        else
            EXPECT_LE(number(cell(estimates, i, "StdErr")), 1e-6) << w;
    }
    for (size_t r = 0; r < restrictions; ++r) {
        const size_t i = regressors + r;
        const std::string w = where + " RESTRICT " + std::to_string(r + 1);
        EXPECT_EQ(cell(estimates, i, "Variable")->text, "RESTRICT") << w;
        near(cell(estimates, i, "DF"), -1, 0, w + " DF");
        near(cell(estimates, i, "Estimate"), x["Lambda"][r], 1e-8, w + " estimate");
        near(cell(estimates, i, "StdErr"), x["LambdaStdErr"][r], 1e-8, w + " stderr");
        near(cell(estimates, i, "Probt"), x["LambdaProb"][r], ptol, w + " p");
        near(cell(estimates, i, "LowerCL"), x["LambdaLower"][r], 1e-8, w + " lower");
        near(cell(estimates, i, "UpperCL"), x["LambdaUpper"][r], 1e-8, w + " upper");
    }
    ASSERT_NE(anova, nullptr) << where;
    const size_t error = error_row(anova);
    ASSERT_LT(error, anova->rows.size()) << where;
    near(cell(anova, error, "DF"), x["EDF"], 0, where + " error DF");
    near(cell(anova, error, "SS"), x["SSE"], 1e-9, where + " SSE");
}

TEST_F(PublicData, WeightedRestrictedFitOfTwoDependents) {
    run("proc lfx data=h.mt; model mpg qsec = disp hp wt drat / clb; weight w;\n"
        "restrict hp = disp, wt + drat = -2; restrict intercept = 30; test wt = 0; run; quit;");
    const std::vector<const node*> anovas = named("TestANOVA");
    ASSERT_EQ(anovas.size(), 1u) << log();
    const char* dependents[] = {"mpg", "qsec"};
    for (size_t m = 0; m < 2; ++m) {
        const json& x = p["restrict_weighted"][dependents[m]];
        const std::string where = dependents[m];
        const node* estimates = of_dependent("ParameterEstimates", dependents[m]);
        expect_restricted_fit(estimates, of_dependent("ANOVA", dependents[m]), x, 5, 3, where);
        // The reparametrised lm: slopes of disp + hp and of wt - drat.
        near(cell(estimates, 1, "Estimate"), x["lm_estimate"][0], 1e-9, where + " lm disp");
        near(cell(estimates, 3, "Estimate"), x["lm_estimate"][1], 1e-9, where + " lm wt");
        // TEST on the restricted fit: its F is that of adding wt = 0 to the
        // restrictions, against the restricted error mean square.
        near(cell(anovas[0], 2 * m, "FValue"), x["TestF"], 1e-8, where + " TEST F");
        near(cell(anovas[0], 2 * m, "FValue"), x["TestF_nested"], 1e-8, where + " TEST F (nested)");
        near(cell(anovas[0], 2 * m, "ProbF"), x["TestProbF"], ptol, where + " TEST ProbF");
        near(cell(anovas[0], 2 * m + 1, "DF"), x["EDF"], 0, where + " TEST denominator DF");
    }
}

TEST_F(PublicData, RestrictionsWithFrequencyWithoutInterceptInByGroups) {
    run("proc lfx data=h.mt; by am; model mpg = hp wt drat / noint clb; freq f;\n"
        "restrict wt + drat = 5, hp = 0.01; run; quit;");
    const std::vector<const node*> estimates = named("ParameterEstimates");
    const std::vector<const node*> anovas = named("ANOVA");
    ASSERT_EQ(estimates.size(), 2u) << log();
    ASSERT_EQ(anovas.size(), 2u);
    for (size_t g = 0; g < 2; ++g) {
        const json& x = p["restrict_noint_by"][g == 0 ? "am0" : "am1"];
        const std::string where = "am " + std::to_string(g);
        expect_restricted_fit(estimates[g], anovas[g], x, 3, 2, where);
        near(cell(estimates[g], 1, "Estimate"), x["lm_estimate"], 1e-9, where + " lm wt");
    }
}

// Heteroscedasticity-consistent test on a restricted fit: the covariance
// of the restricted estimates.
TEST_F(PublicData, HeteroscedasticityConsistentTestOfRestrictedFit) {
    run("proc lfx data=h.mt; model mpg = disp hp wt drat / acov; restrict hp = disp; test wt = 0; run; quit;");
    const json& x = p["restrict_hcc"];
    const node* estimates = of_dependent("ParameterEstimates", "mpg");
    ASSERT_NE(estimates, nullptr) << log();
    for (size_t i = 0; i < 5; ++i)
        near(cell(estimates, i, "HCStdErr"), x["HCStdErr"][i], 1e-8, "HCStdErr " + std::to_string(i));
    const std::vector<const node*> acov = named("ACovTestANOVA");
    ASSERT_EQ(acov.size(), 1u) << log();
    near(cell(acov[0], 0, "ChiSq"), x["ChiSq"], 1e-8, "ChiSq");
    near(cell(acov[0], 0, "ProbChiSq"), x["ProbChiSq"], 1e-8, "ProbChiSq");
}

// RESTRICT in a later RUN group after REWEIGHT, in a step whose first model
// had more restrictions: the REWEIGHT copy of the crossproducts holds only
// the data block, and the restriction rows must not be written past it.
TEST_F(PublicData, RestrictionAfterReweightInALaterRunGroup) {
    run("proc lfx data=h.mt; model mpg = disp hp wt drat; restrict hp = disp, wt + drat = -2; restrict disp = 0.01;\n"
        "run; model mpg = disp hp wt drat; run; reweight obs. = 3; run; restrict hp = disp; run; print; run; quit;");
    const json& x = p["restrict_after_reweight"];
    const std::vector<const node*> estimates = named("ParameterEstimates");
    const std::vector<const node*> anovas = named("ANOVA");
    ASSERT_GE(estimates.size(), 3u) << log();
    const node* last = estimates.back();
    ASSERT_EQ(last->rows.size(), 6u) << log();
    for (size_t i = 0; i < 5; ++i)
        near(cell(last, i, "Estimate"), x["Estimate"][i], 1e-9, "estimate " + std::to_string(i));
    const size_t error = error_row(anovas.back());
    near(cell(anovas.back(), error, "DF"), x["EDF"], 0, "error DF");
    near(cell(anovas.back(), error, "SS"), x["SSE"], 1e-9, "SSE");

    // The other order: the refit after REWEIGHT keeps the restriction rows.
    run("proc lfx data=h.mt; model mpg = disp hp wt drat; restrict hp = disp; run;\n"
        "reweight obs. = 3; run; print; run; quit;");
    const node* refit = named("ParameterEstimates").back();
    ASSERT_EQ(refit->rows.size(), 6u) << log();
    for (size_t i = 0; i < 5; ++i)
        near(cell(refit, i, "Estimate"), x["Estimate"][i], 1e-9, "after REWEIGHT, estimate " + std::to_string(i));
    const node* anova = named("ANOVA").back();
    near(cell(anova, error_row(anova), "SS"), x["SSE"], 1e-9, "after REWEIGHT, SSE");
}

}  // namespace
