// Selection on near-exact and exact fits, against exact rational arithmetic
// (tests/oracle/selection/near_exact_oracle.py and
// tests/oracle/subsets/wampler1_oracle.py):
// - from sums alone (a TYPE=SSCP data set) the stepwise family's tests and
//   the all-subsets statistics that rest on an error sum of squares below
//   the sums' precision are missing, with no p-value, while the other steps
//   and subsets keep the rows' values; the OUTEST= rows of ADJRSQ and CP
//   come in the listing's order;
// - from the rows, each subset's error sum of squares is its own (Wampler1:
//   an exact quintic whose smaller subsets fit nearly, not exactly), and
//   the OUTEST= intercepts at large means are those of the fit, and a
//   selection that removes every regressor ends with nothing explained.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "contract/missing.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

using json = nlohmann::json;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

json oracle(const std::string& file) {
    std::ifstream in(std::string(LFX_ORACLE_DIR) + "/" + file);
    return json::parse(in);
}

struct SelectionExact : ::testing::Test, lfxtest::program_host {
    SelectionExact() : program_host("selection-exact") {}

    std::string listing_before;

    void run(const std::string& program) {
        listing_before = output->listing();
        lfxtest::run_program_in_process(session, "libname sel '" + std::string(LFX_ORACLE_DIR "/selection/data") +
                                                     "';\nlibname sub '" + std::string(LFX_ORACLE_DIR "/subsets/data") +
                                                     "';\n" + program);
    }
    // The tables named `name` of the last step, in order.
    std::vector<const node*> tables(const std::string& name) const {
        std::vector<const node*> found;
        const auto& steps = output->tree().steps;
        if (steps.empty()) return found;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.type == node_type::level)
                for (const auto& c : n.children) self(self, *c);
            else if (n.name == name)
                found.push_back(&n);
        };
        for (const auto& n : steps.back().nodes) walk(walk, *n);
        return found;
    }
    // The listing the last run added.
    std::string listing() const { return output->listing().substr(listing_before.size()); }

    // The rows of a WORK member, as text fields by variable name.
    std::vector<std::vector<std::pair<std::string, std::string>>> member(const std::string& name) const {
        std::ifstream in(dir + "/work/" + name + ".csv");
        EXPECT_TRUE(in.good()) << "no WORK." << name;
        std::vector<std::vector<std::pair<std::string, std::string>>> rows;
        std::string line;
        std::getline(in, line);
        std::vector<std::string> header;
        std::istringstream h(line);
        for (std::string f; std::getline(h, f, ',');) header.push_back(f);
        while (std::getline(in, line)) {
            std::vector<std::pair<std::string, std::string>> row;
            std::istringstream r(line);
            size_t j = 0;
            for (std::string f; std::getline(r, f, ',') && j < header.size(); ++j) row.emplace_back(header[j], f);
            for (; j < header.size(); ++j) row.emplace_back(header[j], "");
            rows.push_back(row);
        }
        return rows;
    }
};

const value* cell(const node& t, size_t row, const std::string& column) {
    for (size_t j = 0; j < t.columns.size(); ++j)
        if (t.columns[j].name == column && row < t.rows.size() && j < t.rows[row].size()) return &t.rows[row][j];
    return nullptr;
}

double number(const value* v) {
    if (v == nullptr) return std::nan("");
    return v->t == value::type::integer ? static_cast<double>(v->integer) : v->number;
}

// The ordinary missing value "." (not a number, not ".I", not the blank).
bool is_dot(const value* v) {
    return v != nullptr && v->t == value::type::number && std::bit_cast<uint64_t>(v->number) == lfx::missing_dot_bits;
}

void expect_relative(double expected, double got, double tolerance, const std::string& where) {
    EXPECT_LE(std::fabs(got - expected), tolerance * std::fabs(expected))
        << where << ": expected " << expected << ", got " << got;
}

// The row of a table whose column `key` holds `text` (trailing blanks
// ignored); npos when none.
size_t row_named(const node& t, const std::string& key, const std::string& text) {
    for (size_t i = 0; i < t.rows.size(); ++i) {
        const value* v = cell(t, i, key);
        if (v == nullptr) continue;
        std::string s = v->text;
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (s == text) return i;
    }
    return std::string::npos;
}

std::set<std::string> words(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

std::set<std::string> vars_of(const json& subset) {
    std::set<std::string> out;
    for (const auto& v : subset["vars"]) out.insert(v.get<std::string>());
    return out;
}

const char* sums = "proc lfx data=sel.near_exact outsscp=work.s noprint; model y y2 y3 = x1 x2 x3; run; quit;\n";

// FORWARD, BACKWARD and STEPWISE with DETAILS from sums: the steps of
// ordinary fits keep their tests, the steps whose tests rest on the
// near-exact error sum of squares show "." and no p-value, and the
// selection ends saying the sums cannot tell, not that the fit is exact.
TEST_F(SelectionExact, StepTestsOnAnErrorTheSumsCannotTellAreMissing) {
    const json want = oracle("selection/near_exact.json");
    const json& forward = want["forward_y"];
    const double sst = want["dependents"]["y"]["total_ss"].get<double>();

    run(std::string(sums) +
        "proc lfx data=work.s; model y = x1 x2 x3 / selection=forward slentry=0.99 details; run; quit;\n");
    auto entries = tables("EntryStatistics");
    ASSERT_EQ(entries.size(), 3u);
    for (size_t k = 0; k < 2; ++k) {
        const size_t i = row_named(*entries[k], "Variable", forward[k]["entered"].get<std::string>());
        ASSERT_NE(i, std::string::npos);
        expect_relative(forward[k]["F"].get<double>(), number(cell(*entries[k], i, "FValue")), 1e-9,
                        "entry F of step " + std::to_string(k + 1));
    }
    const size_t x3 = row_named(*entries[2], "Variable", "x3");
    ASSERT_NE(x3, std::string::npos);
    for (const char* column : {"FValue", "ProbF", "ModelRSquare"})
        EXPECT_TRUE(is_dot(cell(*entries[2], x3, column))) << "entry of x3 " << column;
    auto summary = tables("SelectionSummary");
    ASSERT_EQ(summary.size(), 1u);
    ASSERT_EQ(summary[0]->rows.size(), 3u);
    expect_relative(forward[1]["F"].get<double>(), number(cell(*summary[0], 1, "FValue")), 1e-9, "summary F 2");
    for (const char* column : {"FValue", "ProbF", "ModelRsquare", "Cp"})
        EXPECT_TRUE(is_dot(cell(*summary[0], 2, column))) << "summary step 3 " << column;
    // The partial R-square of x3 rests on the error sums of squares of the
    // ordinary model before it only.
    expect_relative(forward[1]["SSE"].get<double>() / sst, number(cell(*summary[0], 2, "PartialRSquare")), 1e-9,
                    "partial R-square of x3");

    for (const char* method : {"backward", "stepwise start=3"}) {
        SCOPED_TRACE(method);
        run(std::string(sums) + "proc lfx data=work.s; model y = x1 x2 x3 / selection=" + method +
            " details; run; quit;\n");
        auto removals = tables("RemovalStatistics");
        ASSERT_FALSE(removals.empty());
        ASSERT_EQ(removals.back()->rows.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            for (const char* column : {"FValue", "ProbF"}) {
                EXPECT_TRUE(is_dot(cell(*removals.back(), i, column)));
            }
        const std::string text = listing();
        EXPECT_EQ(text.find("fits the dependent variable exactly"), std::string::npos) << text;
        EXPECT_NE(text.find("below the precision of the sums of squares"), std::string::npos) << text;
    }

    // The same with { } groups, whose tests are those of the effects.
    run(std::string(sums) +
        "proc lfx data=work.s; model y = {x1 x2} {x3} / selection=forward slentry=0.99 details; run;\n"
        "model y = {x1 x2} {x3} / selection=backward details; run; quit;\n");
    entries = tables("EntryStatistics");
    ASSERT_EQ(entries.size(), 2u);
    double sse12 = 0;
    for (const json& subset : want["dependents"]["y"]["subsets"])
        if (vars_of(subset) == std::set<std::string>{"x1", "x2"}) sse12 = subset["SSE"].get<double>();
    expect_relative((sst - sse12) / 2 / (sse12 / 21), number(cell(*entries[0], 0, "FValue")), 1e-9, "group entry F");
    for (const char* column : {"FValue", "ProbF", "ModelRsquare"})
        EXPECT_TRUE(is_dot(cell(*entries[1], 0, column))) << "entry of the group of x3 " << column;
    summary = tables("SelectionSummary");
    ASSERT_EQ(summary.size(), 1u);
    ASSERT_EQ(summary[0]->rows.size(), 2u);
    for (const char* column : {"FValue", "ProbF", "ModelRsquare"})
        EXPECT_TRUE(is_dot(cell(*summary[0], 1, column))) << "group summary step 2 " << column;
    // Every model holding x3 is the near-exact one: no group test there.
    for (const node* estimates : tables("SelParmEst")) {
        if (row_named(*estimates, "Variable", "x3") == std::string::npos) continue;
        for (size_t i = 0; i < estimates->rows.size(); ++i)
            if (cell(*estimates, i, "Variable")->text.rfind("Group", 0) == 0) {
                EXPECT_TRUE(is_dot(cell(*estimates, i, "FValue"))) << cell(*estimates, i, "Variable")->text;
            }
    }
    auto removals = tables("RemovalStatistics");
    ASSERT_EQ(removals.size(), 1u);
    for (size_t i = 0; i < removals[0]->rows.size(); ++i)
        for (const char* column : {"FValue", "ProbF"}) EXPECT_TRUE(is_dot(cell(*removals[0], i, column)));

    // The rows give the near-exact entry its F.
    run("proc lfx data=sel.near_exact; model y = x1 x2 x3 / selection=forward slentry=0.99 details; run; quit;\n");
    entries = tables("EntryStatistics");
    ASSERT_EQ(entries.size(), 3u);
    expect_relative(forward[2]["F"].get<double>(), number(cell(*entries[2], 0, "FValue")), 1e-9, "entry F of x3");
}

// RSQUARE, ADJRSQ and CP from sums: the subset whose error sum of squares
// the sums cannot tell shows ".", R-square included; the others keep the
// rows' values; the OUTEST= rows come in the listing's order, best first.
// Cp and BIC rest on the error variance of the model of every regressor:
// "." beside one the sums cannot tell (y3, below half their digits; y, at
// their rounding), and SELECTION=CP then has nothing to rank by.
TEST_F(SelectionExact, SubsetsFromSumsListAndOutestAgree) {
    const json all = oracle("selection/near_exact.json")["dependents"];
    for (const char* dependent : {"y", "y3"})
        for (const char* criterion : {"rsquare", "adjrsq", "cp"}) {
            SCOPED_TRACE(std::string(dependent) + " " + criterion);
            const json& want = all[dependent]["subsets"];
            const size_t log_from = session.log().copy().size();
            run(std::string(sums) + "proc lfx data=work.s outest=work.est; model " + dependent +
                " = x1 x2 x3 / selection=" + criterion + " sse mse adjrsq cp bic; run; quit;\n");
            auto t = tables("SubsetSelSummary");
            if (std::string(criterion) == "cp") {
                EXPECT_TRUE(t.empty());
                EXPECT_NE(session.log().copy().find("Cp cannot be computed", log_from), std::string::npos);
                continue;
            }
            ASSERT_EQ(t.size(), 1u);
            ASSERT_EQ(t[0]->rows.size(), want.size());
            const auto est = member("est");
            ASSERT_EQ(est.size(), want.size());
            for (size_t i = 0; i < t[0]->rows.size(); ++i) {
                const std::set<std::string> vars = words(cell(*t[0], i, "VarsInModel")->text);
                const json* expected = nullptr;
                for (const json& subset : want)
                    if (vars_of(subset) == vars) expected = &subset;
                ASSERT_NE(expected, nullptr);
                const bool unknown = (*expected)["relative_sse"].get<double>() < 1e-9;
                for (const char* column : {"RSquare", "SSE", "MSE", "Adjrsq"}) {
                    const value* v = cell(*t[0], i, column);
                    if (unknown) {
                        EXPECT_TRUE(is_dot(v)) << "row " << i << " " << column;
                    } else if (std::string(column) == "SSE") {
                        expect_relative((*expected)["SSE"].get<double>(), number(v), 1e-9, "SSE");
                    } else if (std::string(column) == "RSquare") {
                        expect_relative((*expected)["RSquare"].get<double>(), number(v), 1e-9, "R-square");
                    }
                }
                for (const char* column : {"Cp", "BIC"}) EXPECT_TRUE(is_dot(cell(*t[0], i, column))) << column;
                // The OUTEST= row of the same place holds the same model.
                std::set<std::string> in_row;
                std::string rsq;
                for (const auto& [name, text] : est[i]) {
                    if ((name == "x1" || name == "x2" || name == "x3") && !text.empty()) in_row.insert(name);
                    if (name == "_RSQ_") rsq = text;
                }
                EXPECT_EQ(in_row, vars) << "OUTEST= row " << i;
                if (unknown) {
                    EXPECT_TRUE(rsq.empty() || rsq == ".") << rsq;
                }
            }
            if (std::string(criterion) == "adjrsq") {
                EXPECT_EQ(words(cell(*t[0], 0, "VarsInModel")->text).size(), 3u);
            }
        }

    // The steps' C(p) rests on the same error variance.
    run(std::string(sums) + "proc lfx data=work.s; model y3 = x1 x2 x3 / selection=forward; run; quit;\n");
    auto summary = tables("SelectionSummary");
    ASSERT_EQ(summary.size(), 1u);
    ASSERT_EQ(summary[0]->rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(is_dot(cell(*summary[0], i, "Cp"))) << "step " << i + 1;
}

// Wampler1: y is an exact quintic in x, so the full model fits exactly;
// every smaller subset has an error sum of squares of its own, some below
// 1e-9 of the total, which the search on the precise sums keeps.
TEST_F(SelectionExact, EachSubsetOfAnExactFitHasItsOwnErrorSumOfSquares) {
    const json want = oracle("subsets/wampler1.json")["subsets"];
    run("proc lfx data=sub.wampler1; model y = x x2-x5 / selection=rsquare sse best=10; run;\n"
        "model y = x x2-x5 / selection=rsquare sse start=3 stop=3 best=3; run; quit;\n");
    auto t = tables("SubsetSelSummary");
    ASSERT_EQ(t.size(), 2u);
    ASSERT_EQ(t[0]->rows.size(), want.size());
    for (const node* table : t)
        for (size_t i = 0; i < table->rows.size(); ++i) {
            const std::set<std::string> vars = words(cell(*table, i, "VarsInModel")->text);
            const json* expected = nullptr;
            for (const json& s : want)
                if (vars_of(s) == vars) expected = &s;
            ASSERT_NE(expected, nullptr);
            const double e = (*expected)["SSE"].get<double>();
            const double got = number(cell(*table, i, "SSE"));
            if (e == 0) {
                EXPECT_EQ(got, 0.0) << cell(*table, i, "VarsInModel")->text;
            } else {
                expect_relative(e, got, 1e-9, "SSE of " + cell(*table, i, "VarsInModel")->text);
            }
        }
    // The three best of size 3 are x3 x4 x5, x2 x4 x5 and x x4 x5.
    ASSERT_EQ(t[1]->rows.size(), 3u);
    EXPECT_EQ(words(cell(*t[1], 0, "VarsInModel")->text), (std::set<std::string>{"x3", "x4", "x5"}));
    EXPECT_EQ(words(cell(*t[1], 1, "VarsInModel")->text), (std::set<std::string>{"x2", "x4", "x5"}));
}

// The all-subsets OUTEST= rows of a near-exact fit at means of 1e7 from the
// rows: the intercepts are the fit's (swept from the precise sums), on the
// threaded and the NOTHREADS read.
TEST_F(SelectionExact, SubsetInterceptsAtLargeMeansAreTheFits) {
    const json want = oracle("selection/near_exact.json")["big"]["subsets"];
    for (const char* threads : {"threads", "nothreads"}) {
        SCOPED_TRACE(threads);
        run(std::string("options ") + threads +
            ";\nproc lfx data=sel.near_exact_big outest=work.est; model y = x1 x2 x3 / selection=rsquare; run; "
            "quit;\n");
        const auto est = member("est");
        ASSERT_EQ(est.size(), want.size());
        for (const auto& row : est) {
            std::set<std::string> vars;
            double intercept = std::nan("");
            for (const auto& [name, text] : row) {
                if ((name == "x1" || name == "x2" || name == "x3") && !text.empty()) vars.insert(name);
                if (name == "Intercept") intercept = std::strtod(text.c_str(), nullptr);
            }
            const json* expected = nullptr;
            for (const json& s : want)
                if (vars_of(s) == vars) expected = &s;
            ASSERT_NE(expected, nullptr);
            // The mean of y less the slopes times the means of 1e7 would
            // cancel in doubles to 1e-9 of the full model's intercept
            // (about 2.5); swept from the precise sums it is exact.
            const double e = (*expected)["Intercept"].get<double>();
            EXPECT_LE(std::fabs(intercept - e), 1e-12 * std::max(1.0, std::fabs(e)))
                << "intercept of " << vars.size() << " variables: " << intercept << " for " << e;
            for (const auto& [name, text] : row)
                if (vars.count(name) != 0)
                    expect_relative((*expected)["estimates"][name].get<double>(), std::strtod(text.c_str(), nullptr),
                                    1e-9, "slope " + name);
        }
    }
}

// Sums at means of 1e7 with a spread of 1e-2 (a TYPE=SSCP data set): the
// sums about the means are their rounding, every regressor fails the
// all-subsets tolerance, and no error sum of squares can be told: FORWARD
// takes no step.  Every OUTEST= row, the selection's included, says so with
// a missing _RMSE_, as the fit report does, not an exact fit's 0.
TEST_F(SelectionExact, OutestRowsOfSumsThatTellNothingAreMissing) {
    std::ofstream csv(dir + "/work/tiny.csv");
    csv << "x1,x2,y\n";
    char line[96];
    for (int i = 0; i < 20; ++i) {
        const double x1 = 1e7 + 0.0005 * i, x2 = 0.0001 * ((7 * i) % 11);
        std::snprintf(line, sizeof line, "%.4f,%.4f,%.4f\n", x1, x2, 3 * x1 + 2 * x2);
        csv << line;
    }
    csv.close();
    run("proc lfx data=tiny outsscp=work.s noprint; model y = x1 x2; run; quit;\n"
        "proc lfx data=work.s outest=work.est; model y = x1 x2 / selection=rsquare; run;\n"
        "model y = x1 x2 / selection=forward details; run; model y = x1 x2; run; quit;\n");
    const auto est = member("est");
    ASSERT_EQ(est.size(), 2u);
    for (const auto& row : est)
        for (const auto& [name, text] : row)
            if (name == "_RMSE_") {
                EXPECT_TRUE(text.empty() || text == ".") << "_RMSE_ " << text;
            }
    EXPECT_TRUE(tables("SelParmEst").empty());
}

// A selection that removes every regressor of a near-exact fit (the rows,
// so swept on the precise sums) ends at the intercept alone: it explains
// nothing, its model sum of squares and R-square are 0, not the rounding
// of the sweeps in and out.
TEST_F(SelectionExact, RemovingTheLastRegressorLeavesNothingExplained) {
    for (const char* method : {"backward", "stepwise start=3 slentry=1e-301"}) {
        SCOPED_TRACE(method);
        run(std::string("proc lfx data=sel.near_exact; model y = x1 x2 x3 / selection=") + method +
            " slstay=1e-300; run; quit;\n");
        auto anova = tables("ANOVA");
        ASSERT_FALSE(anova.empty());
        const node& last = *anova.back();
        ASSERT_EQ(number(cell(last, 0, "DF")), 0.0);
        EXPECT_EQ(number(cell(last, 0, "SS")), 0.0);
        auto summary = tables("SelectionSummary");
        ASSERT_EQ(summary.size(), 1u);
        ASSERT_EQ(summary[0]->rows.size(), 3u);
        EXPECT_EQ(number(cell(*summary[0], 2, "ModelRsquare")), 0.0);
    }
}

}  // namespace
