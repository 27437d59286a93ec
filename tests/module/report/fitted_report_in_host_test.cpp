// The fitted-model report against independent values: every case of the
// report oracle (tests/oracle/report, computed with R) is run in-process and
// every value present in its fixture is compared with the output tree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/data_service.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/text.h"
#include "kernel/kernel_routines.h"
#include "kernel/session.h"
#include "matrix/packed.h"
#include "model_harness.h"
#include "output/format.h"
#include "output/output_system.h"
#include "program_runner.h"
#include "frame/subsystems.h"

namespace {

using json = nlohmann::ordered_json;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

// The F and t tail probabilities are computed to a relative accuracy of
// about 1.05e-8 (the distribution routines' working accuracy), so p-value
// columns are compared at that accuracy rather than at the fixture's 1e-9.
constexpr double pvalue_tolerance = 1.053671212772351e-8;

bool is_pvalue_column(const std::string& name) { return name.rfind("Prob", 0) == 0 || name == "SeqProbFI"; }

json read_json(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    return json::parse(in);
}

struct ReportProgram : ::testing::Test, lfxtest::program_host {
    ReportProgram() : program_host("report") {}

    void TearDown() override {
        lfx::set_dispatcher_for_testing(nullptr);
    }

    void run(const std::string& program) {
        const std::string library = std::string(LFX_ORACLE_DIR "/report/data");
        lfxtest::run_program_in_process(session, "libname rpt '" + library + "';\n" + program);
    }

    // The objects of the last step inside the "Dependent" level of `dependent`.
    std::vector<const node*> dependent_objects(const std::string& dependent) const {
        std::vector<const node*> found;
        const auto& steps = output->tree().steps;
        if (steps.empty()) return found;
        auto walk = [&](auto&& self, const node& n, bool inside) -> void {
            const bool here =
                inside || (n.type == node_type::level && n.level_type == "Dependent" && n.name == dependent);
            if (n.type == node_type::level) {
                for (const auto& child : n.children) self(self, *child, here);
            } else if (inside) {
                found.push_back(&n);
            }
        };
        for (const auto& n : steps.back().nodes) walk(walk, *n, false);
        return found;
    }
};

const node* find_named(const std::vector<const node*>& objects, const std::string& name) {
    for (const node* n : objects)
        if (n->name == name) return n;
    return nullptr;
}

const value* cell(const node& n, size_t row, const std::string& column) {
    if (row >= n.rows.size()) return nullptr;
    for (size_t j = 0; j < n.columns.size() && j < n.rows[row].size(); ++j)
        if (n.columns[j].name == column) return &n.rows[row][j];
    return nullptr;
}

// Checks one value of the output against its fixture entry: a number, null
// for the ordinary missing value, or ".I", ".M", ".B".
void expect_value(const json& expected, const value* got, double tolerance, const std::string& where) {
    ASSERT_NE(got, nullptr) << where << ": no such cell";
    if (got->t == value::type::text) {
        ADD_FAILURE() << where << ": text " << got->text;
        return;
    }
    const double x = got->t == value::type::integer ? static_cast<double>(got->integer) : got->number;
    if (expected.is_null()) {
        EXPECT_EQ(std::bit_cast<uint64_t>(x), 0xFFFFD10000000000ULL) << where << ": expected \".\", got " << x;
    } else if (expected.is_string()) {
        EXPECT_EQ(lfxhost::output::special_missing_name(x), expected.get<std::string>()) << where;
    } else {
        const double e = expected.get<double>();
        ASSERT_TRUE(std::isfinite(x)) << where << ": expected " << e << ", got a missing value";
        if (std::fabs(e) < 1e-3 && std::fabs(x - e) <= 1e-12) return;
        EXPECT_LE(std::fabs(x - e), tolerance * std::fabs(e)) << where << ": expected " << e << ", got " << x;
    }
}

std::string anova_source(const std::string& key, const json& dependent) {
    if (key == "model") return "Model";
    if (key == "error") return "Error";
    if (key == "lack_of_fit") return "Lack of Fit";
    if (key == "pure_error") return "Pure Error";
    return dependent["ANOVA"].value("total_label", "corrected") == "uncorrected" ? "Uncorrected Total"
                                                                                 : "Corrected Total";
}

size_t anova_row(const node& anova, const std::string& source) {
    for (size_t i = 0; i < anova.rows.size(); ++i)
        if (const value* v = cell(anova, i, "Source"); v != nullptr && v->text == source) return i;
    return anova.rows.size();
}

void check_anova(const node& anova, const json& dependent, double tolerance) {
    for (const auto& [key, row] : dependent["ANOVA"].items()) {
        if (key == "total_label") continue;
        const std::string source = anova_source(key, dependent);
        const size_t i = anova_row(anova, source);
        ASSERT_LT(i, anova.rows.size()) << "ANOVA has no row " << source;
        for (const auto& [column, expected] : row.items())
            expect_value(expected, cell(anova, i, column),
                         is_pvalue_column(column) ? std::max(tolerance, pvalue_tolerance) : tolerance,
                         "ANOVA " + source + " " + column);
    }
}

void check_fit_statistics(const node& fit, const json& expected, double tolerance) {
    const std::map<std::string, std::string> labels = {{"RootMSE", "Root MSE"},
                                                       {"DependentMean", "Dependent Mean"},
                                                       {"CoeffVar", "Coeff Var"},
                                                       {"RSquare", "R-Square"},
                                                       {"AdjRSq", "Adj R-Sq"}};
    for (const auto& [key, e] : expected.items()) {
        const value* got = nullptr;
        for (size_t i = 0; i < fit.rows.size() && got == nullptr; ++i)
            for (const char* pair : {"", "2"}) {
                const value* label = cell(fit, i, std::string("Label") + pair);
                if (label != nullptr && label->text == labels.at(key)) got = cell(fit, i, std::string("Value") + pair);
            }
        expect_value(e, got, tolerance, "FitStatistics " + key);
    }
}

void check_estimates(const node& table, const json& expected, double tolerance) {
    ASSERT_EQ(table.rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string variable = expected[i]["Variable"].get<std::string>();
        const value* name = cell(table, i, "Variable");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text, variable);
        for (const auto& [column, e] : expected[i].items()) {
            if (column == "Variable") continue;
            expect_value(e, cell(table, i, column),
                         is_pvalue_column(column) ? std::max(tolerance, pvalue_tolerance) : tolerance,
                         "ParameterEstimates " + variable + " " + column);
        }
    }
}

// A matrix: its column names, then full square rows or lower-triangle rows.
// With `exact_zeros` a 0 of the fixture must be exactly 0.
void check_matrix(const node& matrix, const json& expected, double tolerance, const std::string& name,
                  bool exact_zeros) {
    std::vector<std::string> names;
    for (const auto& c : matrix.columns)
        if (c.name != "Row" && c.name != "Label") names.push_back(c.name);
    EXPECT_EQ(names, expected["names"].get<std::vector<std::string>>()) << name;
    const json& rows = expected["values"];
    ASSERT_EQ(matrix.rows.size(), rows.size()) << name;
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t k = 0; k < rows[i].size(); ++k) {
            const std::string where = name + "[" + std::to_string(i) + "][" + std::to_string(k) + "]";
            const value* got = cell(matrix, i, names.at(k));
            if (exact_zeros && rows[i][k].is_number() && rows[i][k].get<double>() == 0) {
                ASSERT_NE(got, nullptr) << where;
                EXPECT_EQ(got->t == value::type::integer ? static_cast<double>(got->integer) : got->number, 0.0)
                    << where;
            } else {
                expect_value(rows[i][k], got, tolerance, where);
            }
        }
}

TEST_F(ReportProgram, EveryOracleCaseMatchesItsIndependentValues) {
    json cases = read_json(std::string(LFX_ORACLE_DIR "/report/cases.json"))["cases"];
    ASSERT_FALSE(cases.empty());
    const json more = read_json(std::string(LFX_ORACLE_DIR "/report/cases_lackfit_collin.json"));
    ASSERT_FALSE(more["cases"].empty());
    for (const json& c : more["cases"]) cases.push_back(c);
    // Variables whose mean is large beside their spread.
    const json large = read_json(std::string(LFX_ORACLE_DIR "/report/cases_large_means.json"));
    ASSERT_FALSE(large["cases"].empty());
    for (const json& c : large["cases"]) cases.push_back(c);
    // The same without an intercept, from exact rational arithmetic.
    const json noint = read_json(std::string(LFX_ORACLE_DIR "/report/cases_noint_large_means.json"));
    ASSERT_FALSE(noint["cases"].empty());
    for (const json& c : noint["cases"]) cases.push_back(c);
    // A column left out of a three-term dependence; a perfect fit's
    // sequential tests.
    const json singular = read_json(std::string(LFX_ORACLE_DIR "/report/cases_singular_perfect.json"));
    ASSERT_FALSE(singular["cases"].empty());
    for (const json& c : singular["cases"]) cases.push_back(c);
    for (const json& c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        run(c["program"].get<std::string>());
        const double tolerance = c.value("tolerance", 1e-9);
        for (const auto& [dependent, tables] : c["dependents"].items()) {
            SCOPED_TRACE(dependent);
            const std::vector<const node*> objects = dependent_objects(dependent);
            ASSERT_FALSE(objects.empty()) << "no report for " << dependent;
            for (const auto& [table, expected] : tables.items()) {
                if (table == "nobs") {
                    const node* nobs = find_named(objects, "NObs");
                    ASSERT_NE(nobs, nullptr);
                    expect_value(expected["read"], cell(*nobs, 0, "N"), 0, "NObs read");
                    expect_value(expected["used"], cell(*nobs, 1, "N"), 0, "NObs used");
                    continue;
                }
                const node* n = find_named(objects, table);
                ASSERT_NE(n, nullptr) << "no table " << table;
                if (table == "ANOVA") {
                    check_anova(*n, tables, tolerance);
                } else if (table == "FitStatistics") {
                    check_fit_statistics(*n, expected, tolerance);
                } else if (table == "ParameterEstimates") {
                    check_estimates(*n, expected, tolerance);
                } else if (table == "DependenceEquations") {
                    // One line per left-out column: "left = c * name + ...",
                    // the intercept named too ("x4 = 3 * Intercept - ...").
                    ASSERT_EQ(n->lines.size(), expected.size());
                    for (size_t i = 0; i < expected.size(); ++i) {
                        std::string line = expected[i]["left"].get<std::string>() + " =";
                        bool first = true;
                        for (const auto& [term, coefficient] : expected[i]["terms"].items()) {
                            char buffer[64];
                            const double x = coefficient.get<double>();
                            std::snprintf(buffer, sizeof buffer, "%.8g", std::fabs(x));
                            line += first ? (x < 0 ? " -" : " ") : (x < 0 ? " - " : " + ");
                            line += std::string(buffer) + " * " + term;
                            first = false;
                        }
                        EXPECT_EQ(n->lines[i], line);
                    }
                } else if (table == "CollinDiag" || table == "CollinDiagNoInt") {
                    const json& rows = expected["rows"];
                    ASSERT_EQ(n->rows.size(), rows.size()) << table;
                    for (size_t k = 0; k < rows.size(); ++k) {
                        const std::string at = table + " row " + std::to_string(k + 1);
                        for (const char* column : {"Number", "Eigenvalue", "ConditionIndex"})
                            expect_value(rows[k][column], cell(*n, k, column), tolerance, at + " " + column);
                        for (const auto& [name, proportion] : rows[k]["proportions"].items())
                            expect_value(proportion, cell(*n, k, name), tolerance, at + " " + name);
                    }
                } else {
                    check_matrix(*n, expected, tolerance, table, c.value("exact_zeros", false));
                }
            }
        }
    }
}

// LACKFIT: when the pure error cannot be computed (the key-tree extension
// refused) the table keeps its three rows, with nothing shown as if real;
// otherwise (stackloss y on x1, whose x1 values repeat) the lack-of-fit and
// pure-error rows match R's comparison of the line with the cell-means fit.
TEST_F(ReportProgram, LackOfFitRowsAppearOnlyWithAPureErrorRecord) {
    const std::string program = "proc lfx data=rpt.stackloss; model y = x1 / lackfit; run; quit;";
    lfxhost::refuse_extension(u"qvrosk", true);
    run(program);
    lfxhost::refuse_extension(u"qvrosk", false);
    const node* anova = find_named(dependent_objects("y"), "ANOVA");
    ASSERT_NE(anova, nullptr);
    ASSERT_EQ(anova->rows.size(), 3u);
    EXPECT_EQ(cell(*anova, 2, "Source")->text, "Corrected Total");

    const json expected = read_json(std::string(LFX_ORACLE_DIR "/report/lackfit.json"));
    run(program);
    anova = find_named(dependent_objects("y"), "ANOVA");
    ASSERT_NE(anova, nullptr);
    ASSERT_EQ(anova->rows.size(), 5u);
    const size_t lof = anova_row(*anova, "Lack of Fit");
    const size_t pe = anova_row(*anova, "Pure Error");
    ASSERT_EQ(lof, 2u);
    ASSERT_EQ(pe, 3u);
    for (const auto& [column, e] : expected["lack_of_fit"].items())
        expect_value(e, cell(*anova, lof, column), is_pvalue_column(column) ? pvalue_tolerance : 1e-9,
                     "Lack of Fit " + column);
    expect_value(expected["pure_error"]["SS"], cell(*anova, pe, "SS"), 1e-12, "Pure Error SS");
    expect_value(expected["pure_error"]["DF"], cell(*anova, pe, "DF"), 0, "Pure Error DF");
    for (const auto& [column, e] : expected["error"].items())
        expect_value(e, cell(*anova, 1, column), 1e-9, "Error " + column);
}

// RESTRICT x1 = x2, built the way the restriction statement leaves it: one
// row appended to the crossproducts with 1 and -1 in the columns of x1 and
// x2 and 0 on the right-hand side.
int32_t restrict_x1_equals_x2(int32_t* rows, lfx::statement_node*) {
    model_test::restrict_x1_equals_x2(rows);
    return 0;
}

// The restricted estimates match the reparametrised fit, and the RESTRICT row
// holds the Lagrange multiplier with the F test of the restriction.
TEST_F(ReportProgram, RestrictionRowHoldsTheLagrangeMultiplier) {
    lfx::set_restrict_handler_for_testing(&restrict_x1_equals_x2);
    run("proc lfx data=rpt.stackloss; model y = x1 x2 x3 / clb; restrict x1 = x2; run; quit;");
    lfx::set_restrict_handler_for_testing(nullptr);
    const json expected = read_json(std::string(LFX_ORACLE_DIR "/report/restrict.json"));
    const std::vector<const node*> objects = dependent_objects("y");
    const node* anova = find_named(objects, "ANOVA");
    const node* estimates = find_named(objects, "ParameterEstimates");
    ASSERT_NE(anova, nullptr);
    ASSERT_NE(estimates, nullptr);
    check_anova(*anova, expected, 1e-9);
    check_estimates(*estimates, expected["ParameterEstimates"], 1e-9);
    const value* warning = cell(*estimates, 4, "BetaWarning");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->integer, 1);
    bool note = false, footnote = false;
    for (const node* n : objects)
        for (const std::string& line : n->lines) {
            note = note || line.find("Restrictions have been applied") != std::string::npos;
            footnote = footnote || line.find("Lagrange multipliers") != std::string::npos;
        }
    EXPECT_TRUE(note);
    EXPECT_TRUE(footnote);
}

// RESTRICT intercept = 0: the restriction row has 1 in the intercept's
// column, and the restriction statement marks that it involves the
// intercept.  The report is then one about zero: note 485, an uncorrected
// total with n DF and the unswept sum of squares, model DF one larger.
int32_t restrict_intercept_to_zero(int32_t* rows, lfx::statement_node*) {
    if (*rows == 0) {
        *rows = 1;
        return 0;
    }
    lfx::procedure_state* s = lfx::current_state();
    double* copy = model_test::append_restriction_rows(s, *rows);
    copy[lfx::packed_index(s->nvars + 1, 0)] = 1;
    s->restrict_intercept = 1;
    return 0;
}

TEST_F(ReportProgram, RestrictionOnTheInterceptReportsAboutZero) {
    lfx::set_restrict_handler_for_testing(&restrict_intercept_to_zero);
    run("proc lfx data=rpt.stackloss; model y = x1 x2 x3 / clb i; restrict intercept = 0; run; quit;");
    lfx::set_restrict_handler_for_testing(nullptr);
    const json expected = read_json(std::string(LFX_ORACLE_DIR "/report/restrict_intercept.json"));
    const std::vector<const node*> objects = dependent_objects("y");
    const node* anova = find_named(objects, "ANOVA");
    const node* fit = find_named(objects, "FitStatistics");
    const node* estimates = find_named(objects, "ParameterEstimates");
    const node* inverse = find_named(objects, "InvXPX");
    ASSERT_TRUE(anova != nullptr && fit != nullptr && estimates != nullptr && inverse != nullptr);
    check_anova(*anova, expected, 1e-9);
    check_fit_statistics(*fit, expected["FitStatistics"], 1e-9);
    check_estimates(*estimates, expected["ParameterEstimates"], 1e-9);
    // The RESTRICT row follows the dependent, blank-labelled, with the
    // multiplier (the sign flipped from the swept matrix) under y.
    const size_t last = inverse->rows.size() - 1;
    ASSERT_NE(cell(*inverse, last, "Row"), nullptr);
    EXPECT_EQ(cell(*inverse, last, "Row")->text, "RESTRICT");
    EXPECT_EQ(cell(*inverse, last - 1, "Row")->text, "y");
    expect_value(expected["InvXPX_restrict_y"], cell(*inverse, last, "y"), 1e-9, "InvXPX RESTRICT y");
    bool note = false;
    for (const node* n : objects)
        for (const std::string& line : n->lines) note = note || line.find("uncorrected total") != std::string::npos;
    EXPECT_TRUE(note);
}

// Heteroscedasticity-consistent columns: the HC3 matrices that the
// observation-statistics pass would leave (one block of W(W+1)/2 per
// dependent, packed over the swept columns) are put in place, then each
// dependent is reported again.  x2 = 2 x1 is not swept, so its row has no
// HC statistics and the next swept column takes the next diagonal element.
json hc_fixture;

int32_t report_with_hc_matrices() {
    lfx::procedure_state* s = lfx::current_state();
    const int32_t n = s->nvars + 1, w = n - s->ndep;
    const int64_t block = int64_t{w} * (w + 1) / 2;
    auto* matrices = static_cast<double*>(lfx::pool_alloc_2006(lfx::context()->step_pool, 8 * block * s->ndep));
    for (int32_t c = w; c < n; ++c) {
        const std::string name(s->column_names[c], static_cast<size_t>(lfx::trimmed_length(s->column_names[c], s->name_width)));
        const std::vector<double> packed = hc_fixture[name]["hcc"].get<std::vector<double>>();
        std::copy(packed.begin(), packed.end(), matrices + (c - w) * block);
    }
    const lfx::model_option_bytes saved = s->model_options;
    s->obsstats.hcc_matrices = matrices;
    s->obsstats.hcc_method = 3;
    s->model_options.white = 1;
    int32_t rc = 0;
    for (int32_t c = w; c < n && rc == 0; ++c) {
        s->current_dependent = c;
        rc = lfx::report_fitted_model();
    }
    s->model_options = saved;
    s->obsstats.hcc_matrices = nullptr;
    return rc;
}

TEST_F(ReportProgram, HeteroscedasticityConsistentColumnsMatchSandwich) {
    hc_fixture = read_json(std::string(LFX_ORACLE_DIR "/report/hc.json"));
    lfx::set_test_handler_for_testing(&report_with_hc_matrices);
    run("proc lfx data=rpt.collinear; model y x3 = x1 x2 / clb; test x1 = 0; run; quit;");
    lfx::set_test_handler_for_testing(nullptr);
    EXPECT_EQ(session.log().copy().find("ERROR"), std::string::npos) << session.log().copy();
    for (const char* dependent : {"y", "x3"}) {
        SCOPED_TRACE(dependent);
        const node* estimates = nullptr;
        bool footnote = false;
        for (const node* n : dependent_objects(dependent)) {
            if (n->name == "ParameterEstimates") estimates = n;
            for (const std::string& line : n->lines) footnote = footnote || line.find("HC3") != std::string::npos;
        }
        ASSERT_NE(estimates, nullptr);
        check_estimates(*estimates, hc_fixture[dependent]["ParameterEstimates"], 1e-9);
        for (size_t row = 0; row < estimates->rows.size(); ++row) {
            const value* method = cell(*estimates, row, "HCCMethod");
            ASSERT_NE(method, nullptr);
            EXPECT_EQ(method->text, "HC3");
        }
        EXPECT_TRUE(footnote);
    }
}

}  // namespace
