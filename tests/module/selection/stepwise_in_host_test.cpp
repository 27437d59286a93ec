// FORWARD, BACKWARD, STEPWISE, MAXR and MINR against independent values:
// every case of the selection oracle (tests/oracle/selection, computed with
// R's add1/drop1, anova and an exchange search over lm refits) is run
// in-process, and its selection summary, the model of every reported step
// with its R-square and condition-number bounds, and the DETAILS candidate
// tables are compared with the output tree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/format.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

using json = nlohmann::ordered_json;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

// Relative bounds: the allowed error grows with the expected value, so an expected 50 may be off
// by 5e-8. P-values get ten times as much room.
constexpr double tolerance = 1e-9;
constexpr double pvalue_tolerance = 1e-8;

// All cases run in one session, inside one TEST_F, so the output of earlier cases can still be in
// the tree; lookups therefore start from the last step only.
struct SelectionProgram : ::testing::Test, lfxtest::program_host {
    SelectionProgram() : program_host("selection") {}

    // The libname is issued again for every case, and the case's own statements are pasted between
    // the PROC statement and RUN. The path goes inside single quotes, so it must not contain one.
    void run(const std::string& data, const std::string& statements) {
        const std::string library = std::string(LFX_ORACLE_DIR "/selection/data");
        lfxtest::run_program_in_process(session, "libname sel '" + library + "';\nproc lfx data=sel." + data + ";\n" +
                                                     statements + "\nrun;\nquit;\n");
    }

    // The first level of the last step whose type is `type`.
    const node* find_level(const std::string& type) const {
        const auto& steps = output->tree().steps;
        if (steps.empty()) return nullptr;
        const node* found = nullptr;
        // The lambda takes itself as an argument because it has no name to recurse by. The walk is
        // depth first, and the test on found makes the remaining siblings return at once, so the
        // first match in output order wins.
        auto walk = [&](auto&& self, const node& n) -> void {
            if (found != nullptr) return;
            if (n.type == node_type::level && n.level_type == type) {
                found = &n;
                return;
            }
            for (const auto& c : n.children) self(self, *c);
        };
        for (const auto& n : steps.back().nodes) walk(walk, *n);
        return found;
    }
};

// Looks at direct children only. A null result is a normal answer here: the test uses it to check
// that a table was not produced.
const node* child_named(const node& level, const std::string& name) {
    for (const auto& c : level.children)
        if (c->name == name) return c.get();
    return nullptr;
}

// Gives null for a row past the end, an unknown column, or a row with fewer cells than there are
// columns, so callers can report a missing cell instead of reading out of range.
const value* cell(const node& n, size_t row, const std::string& column) {
    if (row >= n.rows.size()) return nullptr;
    for (size_t j = 0; j < n.columns.size() && j < n.rows[row].size(); ++j)
        if (n.columns[j].name == column) return &n.rows[row][j];
    return nullptr;
}

// The text in where does more than label failures: if it contains "Prob", the looser p-value
// bounds apply. Callers must therefore keep the column name in it.
void expect_number(const json& expected, const value* got, const std::string& where) {
    ASSERT_NE(got, nullptr) << where << ": no such cell";
    const double x = got->t == value::type::integer ? static_cast<double>(got->integer) : got->number;
    if (expected.is_null()) {
        // The bits are compared because a missing value is a NaN, which is unequal even to itself.
        EXPECT_EQ(std::bit_cast<uint64_t>(x), 0xFFFFD10000000000ULL) << where;
        return;
    }
    const double e = expected.get<double>();
    const bool pvalue = where.find("Prob") != std::string::npos;
    const double tol = pvalue ? pvalue_tolerance : tolerance;
    ASSERT_TRUE(std::isfinite(x)) << where << ": expected " << e << ", got a missing value";
    // A purely relative bound would demand an exact match at an expected 0. Below 1e-3 an absolute
    // error of 1e-12 is enough, which is where the relative bound stands at 1e-3 itself; p-values
    // get only 1e-15.
    if (std::fabs(e) < 1e-3 && std::fabs(x - e) <= (pvalue ? 1e-15 : 1e-12)) return;
    EXPECT_LE(std::fabs(x - e), tol * std::fabs(e)) << where << ": expected " << e << ", got " << x;
}

// The expected rows decide which columns are compared, so extra columns in the table are ignored.
// A numeric column named by key is skipped; text columns are compared regardless.
void expect_rows(const node& table, const json& rows, const std::string& key, const std::string& where) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(table.rows.size(), rows.size()) << where;
    for (size_t i = 0; i < rows.size(); ++i)
        for (const auto& [column, e] : rows[i].items()) {
            const std::string at = where + " row " + std::to_string(i) + " " + column;
            if (e.is_string()) {
                const value* v = cell(table, i, column);
                ASSERT_NE(v, nullptr) << at;
                EXPECT_EQ(v->text, e.get<std::string>()) << at;
            } else if (column != key) {
                expect_number(e, cell(table, i, column), at);
            }
        }
}

// The Step levels of the dependent, in order.
std::vector<const node*> step_levels(const node& dependent) {
    std::vector<const node*> steps;
    for (const auto& c : dependent.children)
        if (c->type == node_type::level && c->level_type == "Step") steps.push_back(c.get());
    return steps;
}

TEST_F(SelectionProgram, EveryOracleCaseMatchesItsIndependentValues) {
    std::ifstream in(LFX_ORACLE_DIR "/selection/cases.json");
    ASSERT_TRUE(in.good());
    const json cases = json::parse(in)["cases"];
    // Guards against a truncated case file, since a loop over few or no cases would pass
    // unnoticed.
    ASSERT_GE(cases.size(), 20u);
    for (const json& c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        run(c["data"].get<std::string>(), c["program"].get<std::string>());
        const node* dependent = find_level("Dependent");
        ASSERT_NE(dependent, nullptr);
        if (c.contains("summary")) {
            const node* summary = child_named(*dependent, "SelectionSummary");
            // An empty expected summary means the table must be absent, not present with no rows.
            if (c["summary"].empty()) {
                EXPECT_EQ(summary, nullptr);
            } else {
                ASSERT_NE(summary, nullptr);
                expect_rows(*summary, c["summary"], "", "SelectionSummary");
            }
        }
        const std::vector<const node*> levels = step_levels(*dependent);
        // Models of the reported steps (MAXR and MINR record every model;
        // the other methods every step and BACKWARD's starting model).
        if (c.contains("steps") && !c["steps"].empty()) {
            std::vector<const node*> reported;
            // Levels without estimates are dropped here, so k below counts reported models, while
            // the DETAILS check further down counts all Step levels.
            for (const node* l : levels)
                if (child_named(*l, "SelParmEst") != nullptr) reported.push_back(l);
            ASSERT_EQ(reported.size(), c["steps"].size());
            for (size_t k = 0; k < reported.size(); ++k) {
                const json& m = c["steps"][k];
                const std::string where = reported[k]->name;
                const node* estimates = child_named(*reported[k], "SelParmEst");
                std::vector<std::string> names;
                // Names are gathered in table order and compared as a vector, so the order of the
                // variables matters too.
                for (size_t i = 0; i < estimates->rows.size(); ++i)
                    if (const value* v = cell(*estimates, i, "Variable"); v != nullptr && v->text != "Intercept")
                        names.push_back(v->text);
                EXPECT_EQ(names, m["variables"].get<std::vector<std::string>>()) << where;
                const node* anova = child_named(*reported[k], "ANOVA");
                ASSERT_NE(anova, nullptr) << where;
                // R-square is derived from the first and third sums of squares of the ANOVA table:
                // 30 over 40 gives 0.75. Wrapping it in a value lets expect_number apply the usual
                // bounds.
                value r2 = value::of_number(cell(*anova, 0, "SS")->number / cell(*anova, 2, "SS")->number);
                expect_number(m["ModelRSquare"], &r2, where + " R-square");
                if (m.contains("bounds")) {
                    const node* bounds = child_named(*reported[k], "ConditionBounds");
                    ASSERT_NE(bounds, nullptr) << where;
                    expect_number(m["bounds"][0], cell(*bounds, 0, "Lower"), where + " Lower");
                    expect_number(m["bounds"][1], cell(*bounds, 0, "Upper"), where + " Upper");
                }
            }
        }
        // DETAILS: the candidate tables before each step, in the level of
        // the step they precede.
        if (c.contains("details")) {
            const json& tables = c["details"];
            // Tables and levels are paired by position, so the counts must agree before any index
            // is used.
            ASSERT_EQ(levels.size(), tables.size());
            for (size_t k = 0; k < levels.size(); ++k) {
                const std::string where = levels[k]->name;
                for (const char* kind : {"entry", "removal"}) {
                    const node* table =
                        child_named(*levels[k], std::string(kind) == "entry" ? "EntryStatistics" : "RemovalStatistics");
                    // A kind left out of the expected values is itself a check: that table must
                    // not appear in this step.
                    if (!tables[k].contains(kind)) {
                        EXPECT_EQ(table, nullptr) << where << " " << kind;
                        continue;
                    }
                    ASSERT_NE(table, nullptr) << where << " " << kind;
                    expect_rows(*table, tables[k][kind], "", where + " " + kind);
                }
            }
        }
    }
}

}  // namespace
