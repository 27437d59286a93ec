// TEST and MTEST on restricted, perfect and aliased fits, equations with runs
// of signs, MTEST under SINGULAR= and with variables outside the model,
// against base R's nested-model F tests and summary(manova)
// (tests/oracle/hypotheses/restricted_oracle.R).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "messages/catalogue.h"
#include "output/format.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

using json = nlohmann::json;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

constexpr double ptol = 1.1e-8;

struct RestrictedTests : ::testing::Test, lfxtest::program_host {
    RestrictedTests() : program_host("restricted_tests") {}
    json e = [] {
        std::ifstream in(LFX_ORACLE_DIR "/hypotheses/restricted.json");
        EXPECT_TRUE(in.good());
        return json::parse(in);
    }();
    size_t log_start = 0;

    void run(const std::string& program) {
        log_start = session.log().copy().size();
        lfxtest::run_program_in_process(session, "libname h '" LFX_ORACLE_DIR "/hypotheses/data';\n"
                                                 "libname r '" LFX_ORACLE_DIR "/report/data';\n" +
                                                     program);
    }
    std::string log() { return session.log().copy().substr(log_start); }

    // The objects of the last step named `name` (levels of type `name` when
    // `levels`), in output order.
    std::vector<const node*> named(const std::string& name, bool levels = false) const {
        std::vector<const node*> found;
        const auto& steps = output->tree().steps;
        if (steps.empty()) return found;
        auto visit = [&](auto&& self, const node& n) -> void {
            const bool level = n.type == node_type::level;
            if (levels ? level && n.level_type == name : !level && n.name == name) found.push_back(&n);
            for (const auto& c : n.children) self(self, *c);
        };
        for (const auto& n : steps.back().nodes) visit(visit, *n);
        return found;
    }
};

// How often the text of catalogue message 212/number, up to its first
// argument, stands in `log`.
size_t occurrences(const std::string& log, int number) {
    const lfxhost::catalogue_message* m = lfxhost::message_catalogue::builtin().find(212, number);
    if (m == nullptr) return 0;
    const std::string text = m->text.substr(0, m->text.find('%'));
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

const value* cell(const node* n, size_t row, const std::string& column) {
    if (n == nullptr || row >= n->rows.size()) return nullptr;
    for (size_t j = 0; j < n->columns.size() && j < n->rows[row].size(); ++j)
        if (n->columns[j].name == column) return &n->rows[row][j];
    return nullptr;
}
double number(const value* v) {
    if (v == nullptr) return std::nan("");
    return v->t == value::type::integer ? static_cast<double>(v->integer) : v->number;
}
void near(const value* got, const json& expected, double tolerance, const std::string& where) {
    ASSERT_NE(got, nullptr) << where;
    const double x = number(got), y = expected.get<double>();
    ASSERT_TRUE(std::isfinite(x)) << where << ": expected " << y << ", got a missing value";
    EXPECT_LE(std::fabs(x - y), tolerance * std::max(1.0, std::fabs(y))) << where << ": " << x;
}
std::string special(const value* v) {
    if (v == nullptr) return "none";
    if (std::bit_cast<uint64_t>(v->number) == 0xFFFFD10000000000ULL) return ".";
    return lfxhost::output::special_missing_name(v->number);
}

void expect_f(const node* anova, const json& f, const std::string& where) {
    ASSERT_NE(anova, nullptr) << where;
    near(cell(anova, 0, "FValue"), f["F"], 1e-9, where + " F");
    near(cell(anova, 0, "ProbF"), f["ProbF"], ptol, where + " ProbF");
    near(cell(anova, 0, "DF"), f["NumDF"], 0, where + " numerator DF");
    near(cell(anova, 1, "DF"), f["DenDF"], 0, where + " denominator DF");
}

// Wilks (row 0), Pillai (row 1) and Roy (row 3) of a MultStat table.
void expect_multivariate(const node* table, const json& x, const std::string& where) {
    ASSERT_NE(table, nullptr) << where;
    const std::pair<size_t, const char*> rows[] = {{0, "Wilks"}, {1, "Pillai"}, {3, "Roy"}};
    for (const auto& [row, name] : rows) {
        const std::string w = where + " " + name;
        near(cell(table, row, "Value"), x[name]["Value"], 1e-9, w + " value");
        near(cell(table, row, "FValue"), x[name]["F"], 1e-9, w + " F");
        near(cell(table, row, "NumDF"), x[name]["NumDF"], 1e-12, w + " numerator DF");
        near(cell(table, row, "DenDF"), x[name]["DenDF"], 1e-12, w + " denominator DF");
        near(cell(table, row, "ProbF"), x[name]["ProbF"], ptol, w + " ProbF");
    }
}

// A parameter the restrictions fix has a restricted variance that is
// rounding: a test of it is singular, whatever that rounding is, while the
// parameters they leave free are tested as on the reparametrised fit.
TEST_F(RestrictedTests, ParametersTheRestrictionsFixAreNotTested) {
    run("proc lfx data=r.stackloss; model y = x1 x2 x3;\n"
        "restrict x1 = x2, x3 = 0; restrict x1 + x2 = 2;\n"
        "test x1 = 0 / print; test x2 = 3; test x3 = 0; test intercept = -60; run;\n"
        "model y = x1 x2 x3; restrict x1 = x2;\n"
        "test x1 = 0; test x1 + x2 = 1; test x1 = 0, x3 = -0.1; test x1 = x2; test x1 - x2 = 0, x3 = 0; run; quit;");
    EXPECT_EQ(occurrences(log(), 26), 5u) << log();
    const std::vector<const node*> tables = named("TestANOVA");
    ASSERT_EQ(tables.size(), 4u) << log();
    expect_f(tables[0], e["stack_fixed"]["intercept"], "intercept = -60");
    expect_f(tables[1], e["stack_tied"]["x1"], "x1 = 0 under x1 = x2");
    expect_f(tables[2], e["stack_tied"]["x1_x2_one"], "x1 + x2 = 1 under x1 = x2");
    expect_f(tables[3], e["stack_tied"]["two"], "x1 = 0, x3 = -0.1 under x1 = x2");
    // Under PRINT the matrices of the refused test are still shown.
    EXPECT_EQ(named("InvTestCov").size(), 1u);
}

// MTEST on a restricted fit of two dependents: the common slope is tested,
// the difference the restriction fixes is singular.
TEST_F(RestrictedTests, MultivariateTestsOfARestrictedFit) {
    run("proc lfx data=h.hyp; model y w = x1 x2 x3; restrict x1 = x2; mtest x1; mtest x1 - x2; run; quit;");
    EXPECT_EQ(occurrences(log(), 638), 1u) << log();
    const std::vector<const node*> tables = named("MultStat");
    ASSERT_EQ(tables.size(), 1u) << log();
    expect_multivariate(tables[0], e["mtest_restricted"], "x1 under x1 = x2");
}

// A run of signs multiplies: - - is +, + - is -, "--" is two minus signs.
TEST_F(RestrictedTests, RunsOfSigns) {
    run("proc lfx data=h.hyp; model y w = x1 x2 x3; mtest x1 - - x2; run; quit;");
    const std::vector<const node*> multivariate = named("MultStat");
    ASSERT_EQ(multivariate.size(), 1u) << log();
    expect_multivariate(multivariate[0], e["mtest_signs"], "mtest x1 - - x2");
    run("proc lfx data=h.hyp; model y = x1 x2 x3;\n"
        "test x1 - - x2 = 0; test x1 + - x2 = 0; test - x1 = x2; test x1--x2 = 1; test + x1 - + x2 = 0; run;\n"
        "model y = x1 x2 x3; restrict x1 - - x2 = 1; run; quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    const std::vector<const node*> tables = named("TestANOVA");
    ASSERT_EQ(tables.size(), 5u) << log();
    expect_f(tables[0], e["signs"]["plus"], "x1 - - x2 = 0");
    expect_f(tables[1], e["signs"]["minus"], "x1 + - x2 = 0");
    expect_f(tables[2], e["signs"]["plus"], "- x1 = x2");
    expect_f(tables[3], e["signs"]["constant"], "x1--x2 = 1");
    expect_f(tables[4], e["signs"]["minus"], "+ x1 - + x2 = 0");
    const std::vector<const node*> estimates = named("ParameterEstimates");
    ASSERT_GE(estimates.size(), 2u);
    const json& r = e["restrict_signs"];
    const char* names[] = {"intercept", "x1", "x2", "x3"};
    for (size_t i = 0; i < 4; ++i) near(cell(estimates[1], i, "Estimate"), r[names[i]], 1e-9, names[i]);
}

// A perfect fit: the residual sum of squares is the rounding of the sweep,
// which the fit's report shows as 0; the test takes it as 0 too.
TEST_F(RestrictedTests, PerfectFitTakesTheReportsZero) {
    run("proc lfx data=r.perfect; model y = x1 x2; test x1 = 100; test x1 = 2; run; quit;");
    const std::vector<const node*> tables = named("TestANOVA");
    ASSERT_EQ(tables.size(), 2u) << log();
    EXPECT_EQ(special(cell(tables[0], 0, "FValue")), ".I");
    EXPECT_EQ(number(cell(tables[0], 0, "ProbF")), 0);
    EXPECT_GT(number(cell(tables[0], 0, "MS")), 0);
    // A hypothesis that holds: no F, and its sum of squares is 0.
    EXPECT_EQ(special(cell(tables[1], 0, "FValue")), ".");
    EXPECT_EQ(special(cell(tables[1], 0, "ProbF")), ".");
    EXPECT_EQ(number(cell(tables[1], 0, "MS")), 0);
    for (const node* t : tables) EXPECT_EQ(number(cell(t, 1, "MS")), 0);
}

// SINGULAR= is the tolerance of MTEST's pivots: a second equation that the
// first nearly reproduces is singular under SINGULAR=1e-4 and tested under
// the default.
TEST_F(RestrictedTests, MultivariateTestHonoursSingular) {
    run("proc lfx data=h.hyp; model y w = x1 x2 x3 / singular=1e-4; mtest x1, x1 + 0.001*x2; run; quit;");
    EXPECT_EQ(occurrences(log(), 638), 1u) << log();
    EXPECT_TRUE(named("MultStat").empty());
    run("proc lfx data=h.hyp; model y w = x1 x2 x3; mtest x1, x1 + 0.001*x2; run; quit;");
    EXPECT_EQ(occurrences(log(), 638), 0u) << log();
    const std::vector<const node*> tables = named("MultStat");
    ASSERT_EQ(tables.size(), 1u) << log();
    expect_multivariate(tables[0], e["mtest_near"], "x1, x1 + 0.001 x2");
}

// A variable outside the model draws one message of its own, whatever its
// number in the data set (mt.csv: qsec 2, disp 3, hp 4, wt 5, drat 6, the
// numbers of the equation marks when negated).
TEST_F(RestrictedTests, MultivariateTestOfAVariableOutsideTheModel) {
    run("proc lfx data=h.mt; model mpg = hp; mtest qsec; mtest disp; mtest hp, drat; mtest wt; run; quit;");
    const std::string text = log();
    size_t refused = 0;
    for (size_t at = text.find("is not a regressor of the model"); at != std::string::npos;
         at = text.find("is not a regressor of the model", at + 1))
        ++refused;
    EXPECT_EQ(refused, 4u) << log();
    EXPECT_EQ(occurrences(log(), 25), 0u) << log();
    EXPECT_TRUE(named("MultStat").empty());
    // An equation made of constants names no parameter.
    run("proc lfx data=h.mt; model mpg = hp wt; mtest hp, 2 = 3; run; quit;");
    EXPECT_EQ(occurrences(log(), 25), 1u) << log();
    EXPECT_TRUE(named("MultStat").empty());
}

}  // namespace
