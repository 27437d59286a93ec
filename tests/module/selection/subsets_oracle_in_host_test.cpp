// All-subsets selection run through the host against R
// (tests/oracle/subsets, produced by subsets_oracle.R): every model of 12
// candidates fitted with lm, and leaps::regsubsets at 20 and 30 candidates
// with weights, forced variables, START= and STOP=, and SIGMA=.  The table
// "SubsetSelSummary" holds the same models in the same order, with their
// criteria, statistics and estimates to 1e-10.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "output/output_system.h"
#include "program_runner.h"

namespace {

using json = nlohmann::ordered_json;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

// Used as a relative bound for expected values above 1 in size and as an absolute one below: 2500
// may be off by 2.5e-7, 0.01 by 1e-10.
constexpr double tolerance = 1e-10;

// Each case goes through run, which returns the table to compare. check_outest instead reads the
// file that the same run left in WORK, so it has to come after run.
struct SubsetOracle : ::testing::Test, lfxtest::program_host {
    SubsetOracle() : program_host("subsets") {}

    const node* run(const std::string& program) {
        lfxtest::run_program_in_process(
            session, "libname sub '" + std::string(LFX_ORACLE_DIR "/subsets/data") + "';\n" + program);
        const auto& steps = output->tree().steps;
        if (steps.empty()) return nullptr;
        const node* found = nullptr;
        // Only levels are descended into; other nodes are tested by name. The walk does not stop
        // at a match, but the null test keeps the first one.
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.type == node_type::level) {
                for (const auto& child : n.children) self(self, *child);
            } else if (n.name == "SubsetSelSummary" && found == nullptr) {
                found = &n;
            }
        };
        for (const auto& n : steps.back().nodes) walk(walk, *n);
        return found;
    }
    void check_outest(const json& rows);
};

// The row is not checked here: it must be below n.rows.size(), which the callers ensure. Null
// means that the table has no such column.
const value* cell(const node& n, size_t row, const std::string& column) {
    for (size_t j = 0; j < n.columns.size() && j < n.rows[row].size(); ++j)
        if (n.columns[j].name == column) return &n.rows[row][j];
    return nullptr;
}

// An absent cell becomes NaN, so it fails both a finiteness test and a tolerance comparison
// instead of passing as 0.
double number(const value* v) {
    if (v == nullptr) return std::nan("");
    return v->t == value::type::integer ? static_cast<double>(v->integer) : v->number;
}

void expect_close(double expected, const value* got, const std::string& where) {
    ASSERT_NE(got, nullptr) << where << ": no such column";
    const double x = number(got);
    // A missing value makes the difference NaN, and no comparison with NaN holds, so it cannot
    // pass as close.
    EXPECT_LE(std::fabs(x - expected), tolerance * std::max(1.0, std::fabs(expected)))
        << where << ": expected " << expected << ", got " << x;
}

// The variables of a row: the names in VarsInModel, or with the B option
// the regressor columns holding an estimate; plus the forced ones, which
// the table names once in its title.
std::set<std::string> variables(const node& t, size_t row, int include) {
    std::set<std::string> names;
    // The presence of this column decides how the row is read; its text is split at white space.
    if (const value* v = cell(t, row, "VarsInModel")) {
        std::istringstream in(v->text);
        for (std::string w; in >> w;) names.insert(w);
    } else {
        for (size_t j = 0; j < t.columns.size(); ++j) {
            // A regressor outside the model has no finite estimate in its column. The test on the
            // name keeps statistics and the intercept out, so candidates must be named with a
            // lower-case x and at least one more character.
            const std::string& c = t.columns[j].name;
            if (c.size() > 1 && c[0] == 'x' && std::isfinite(number(&t.rows[row][j]))) names.insert(c);
        }
    }
    // Forced variables are taken to be the first ones: include = 2 adds x1 and x2. A name already
    // in the set is not doubled.
    for (int k = 1; k <= include; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "x%d", k);
        names.insert(name);
    }
    return names;
}

// A set, so the order in which the two sides list their variables does not matter.
std::set<std::string> expected_variables(const json& row) {
    std::set<std::string> names;
    for (const auto& v : row["vars"]) names.insert(v.get<std::string>());
    return names;
}

// The OUTEST= data set est.csv of WORK: each row against its expected row;
// null expects the missing value ".".
void SubsetOracle::check_outest(const json& rows) {
    std::ifstream in(dir + "/work/est.csv");
    ASSERT_TRUE(in.good()) << "no WORK.EST";
    std::string line;
    // Columns are found through the header, so an expected row may name just some of them, in any
    // order.
    std::getline(in, line);
    std::vector<std::string> header;
    {
        std::istringstream h(line);
        for (std::string f; std::getline(h, f, ',');) header.push_back(f);
    }
    size_t i = 0;
    // The count i outlives the loop: the ASSERT inside catches extra rows, and the comparison
    // after the loop catches missing ones.
    for (; std::getline(in, line); ++i) {
        ASSERT_LT(i, rows.size()) << "more OUTEST= rows than expected";
        std::vector<std::string> fields;
        std::istringstream r(line);
        for (std::string f; std::getline(r, f, ',');) fields.push_back(f);
        // Splitting "1,2," with getline yields two fields, as the empty last one is lost. Padding
        // to the header's length keeps every column position valid.
        fields.resize(header.size());
        const json& want = rows[i];
        for (const auto& [key, expected] : want.items()) {
            const auto at = std::find(header.begin(), header.end(), key);
            ASSERT_NE(at, header.end()) << "no OUTEST= variable " << key;
            std::string got = fields[static_cast<size_t>(at - header.begin())];
            const std::string where = "OUTEST= row " + std::to_string(i + 1) + " " + key;
            if (expected.is_string()) {
                // Text is compared without its enclosing quotes and trailing blanks, so "x1  " in
                // quotes matches x1.
                if (got.size() >= 2 && got.front() == '"') got = got.substr(1, got.size() - 2);
                while (!got.empty() && got.back() == ' ') got.pop_back();
                EXPECT_EQ(got, expected.get<std::string>()) << where;
            } else if (expected.is_null()) {
                EXPECT_TRUE(got.empty() || got == ".") << where << ": " << got;
            } else {
                const double e = expected.get<double>();
                const double x = std::strtod(got.c_str(), nullptr);
                EXPECT_LE(std::fabs(x - e), tolerance * std::max(1.0, std::fabs(e))) << where << ": " << got;
            }
        }
    }
    EXPECT_EQ(i, rows.size());
}

TEST_F(SubsetOracle, TablesMatchR) {
    std::ifstream in(std::string(LFX_ORACLE_DIR "/subsets") + "/cases.json");
    const json cases = json::parse(in)["cases"];
    // An empty case list would otherwise let the test pass without comparing anything.
    ASSERT_FALSE(cases.empty());
    for (const json& c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const node* t = run(c["program"].get<std::string>());
        ASSERT_NE(t, nullptr) << "no SubsetSelSummary table";
        // Cases that force no variables may leave the field out.
        const int include = c.value("include", 0);
        // Even these cases must have printed a SubsetSelSummary table, since the check above comes
        // first.
        if (c["kind"] == "outest") {
            check_outest(c["rows"]);
            continue;
        }
        const json& rows = c["rows"];
        if (c["kind"] == "rows") {
            // In this kind the expected rows cover the whole table, so row i is compared with row
            // i and the order of the models is tested as well.
            ASSERT_EQ(t->rows.size(), rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                const json& r = rows[i];
                const std::string where = "row " + std::to_string(i + 1);
                EXPECT_EQ(variables(*t, i, include), expected_variables(r)) << where;
                for (const auto& [key, expected] : r.items()) {
                    // Every other key is the name of a numeric column in the table.
                    if (key == "vars" || key == "estimates") continue;
                    expect_close(expected.get<double>(), cell(*t, i, key), where + " " + key);
                }
                // R writes the intercept as "(Intercept)", while the table's column is
                // "Intercept"; other names are the same on both sides.
                if (r.contains("estimates"))
                    for (const auto& [key, expected] : r["estimates"].items())
                        expect_close(expected.get<double>(), cell(*t, i, key == "(Intercept)" ? "Intercept" : key),
                                     where + " estimate " + key);
            }
            continue;
        }
        // Every (size, rank) of regsubsets is the rank-th row of its size.
        size_t compared = 0;
        for (const json& r : rows) {
            const int size = r["NumInModel"].get<int>();
            const int rank = r["rank"].get<int>();
            int seen = 0;
            size_t i = 0;
            // The rank is counted only on rows of the wanted size, because && skips the increment
            // for the rest. With sizes 1, 2, 2, 3, size 2 rank 2 stops at i = 2. If there is no
            // such row, i ends at the row count and the ASSERT below fails.
            for (; i < t->rows.size(); ++i)
                if (static_cast<int>(number(cell(*t, i, "NumInModel"))) == size && ++seen == rank) break;
            ASSERT_LT(i, t->rows.size()) << "no row of size " << size << " rank " << rank;
            const std::string where = "size " + std::to_string(size) + " rank " + std::to_string(rank);
            expect_close(r["SSE"].get<double>(), cell(*t, i, "SSE"), where + " SSE");
            EXPECT_EQ(variables(*t, i, include), expected_variables(r)) << where;
            ++compared;
        }
        // No extra rows in the sizes regsubsets lists.
        size_t listed = 0;
        // Sizes the reference does not list are left out of the count. If it lists two models of
        // size 3 and the table holds three, listed exceeds compared and the test fails.
        std::set<int> sizes;
        for (const json& r : rows) sizes.insert(r["NumInModel"].get<int>());
        for (size_t i = 0; i < t->rows.size(); ++i)
            if (sizes.count(static_cast<int>(number(cell(*t, i, "NumInModel"))))) ++listed;
        EXPECT_EQ(listed, compared);
    }
}

}  // namespace
