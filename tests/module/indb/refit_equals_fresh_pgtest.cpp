// A model reached by a refit prints what the same model fitted fresh
// prints, with the crossproducts computed in the database: RESTRICT (also
// of the intercept), DELETE, ADD of a VAR column and a second MODEL
// statement in a later RUN group, each with TEST after it, on a near-exact
// member (tests/oracle/near_exact_table/data/cents.csv) and one whose
// regressors have means 1e8 (tests/oracle/revisions/data/large_means.csv).
// Each table of the fresh step is compared, by name, with the last as many
// of that name in the refit step, to 1e-9.  (Read from the member itself the
// same pairs are tests/e2e/refit_equals_fresh.py.)
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "csv_rows.h"
#include "output/output_tree.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;
using lfxhost::output::node_type;

struct member_case {
    const char* table;  // the member's name, its file under LFX_ORACLE_DIR
    const char* file;
    const char* y;
    const char* a;
    const char* b;
    const char* c;
};

const member_case members[] = {
    {"cents", "/near_exact_table/data/cents.csv", "total", "a", "b", "c"},
    {"large_means", "/revisions/data/large_means.csv", "y", "x1", "x2", "x3"},
};

struct kind_case {
    const char* name;
    const char* refit;  // {y} {a} {b} {c} {o} are replaced
    const char* fresh;
};

// Both texts of a pair must end at the same model with its regressors in the same order, since
// rows are compared by position. ADD puts its column last, so the fresh model of that pair is {a}
// {c} {b}. The closing run is left out here and appended by the test.
const kind_case kinds[] = {
    {"restrict", "model {y} = {a} {b} {c} / {o};\nrun;\nrestrict {a} = {c};\ntest {a} = {b};\n",
     "model {y} = {a} {b} {c} / {o};\nrestrict {a} = {c};\ntest {a} = {b};\n"},
    {"restrict_intercept", "model {y} = {a} {b} {c} / {o};\nrun;\nrestrict intercept + {b} = 5;\ntest {a} = {b};\n",
     "model {y} = {a} {b} {c} / {o};\nrestrict intercept + {b} = 5;\ntest {a} = {b};\n"},
    {"delete", "model {y} = {a} {b} {c} / {o};\nrun;\ndelete {c};\ntest {a} = {b};\n",
     "model {y} = {a} {b} / {o};\ntest {a} = {b};\n"},
    {"add", "var {b};\nmodel {y} = {a} {c} / {o};\nrun;\nadd {b};\ntest {a} = {b};\n",
     "model {y} = {a} {c} {b} / {o};\ntest {a} = {b};\n"},
    {"second_model", "var {b} {c};\nmodel {y} = {a} / {o};\nrun;\nmodel {y} = {a} {b} {c} / {o};\ntest {a} = {b};\n",
     "model {y} = {a} {b} {c} / {o};\ntest {a} = {b};\n"},
};

// Known faults, reported without failing the test (none).
const std::set<std::string> expected_to_fail = {};

// For the cents member, "model {y} = {a} {b} / {o};" with the options "ss1 ss2" becomes "model
// total = a b / ss1 ss2;".
std::string fill(std::string text, const member_case& m, const std::string& options) {
    const std::pair<const char*, std::string> keys[] = {
        {"{y}", m.y}, {"{a}", m.a}, {"{b}", m.b}, {"{c}", m.c}, {"{o}", options}};
    for (const auto& [key, value] : keys)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, std::string(key).size(), value);
    return text;
}

std::string table_sql(const member_case& m) {
    // The header row gives the column names. The cells are put into the statement unquoted, so the
    // file must hold plain numbers; an empty cell would make the SQL invalid.
    const lfxtest::csv_rows rows = lfxtest::read_csv_rows(std::string(LFX_ORACLE_DIR) + m.file);
    std::string sql = "drop table if exists " + std::string(m.table) + ";\ncreate table " + m.table + " (";
    for (size_t j = 0; j < rows[0].size(); ++j) sql += (j > 0 ? ", " : "") + rows[0][j] + " float8";
    sql += ");\ninsert into " + std::string(m.table) + " values ";
    for (size_t i = 1; i < rows.size(); ++i) {
        sql += i > 1 ? ", (" : "(";
        for (size_t j = 0; j < rows[i].size(); ++j) sql += (j > 0 ? ", " : "") + rows[i][j];
        sql += ")";
    }
    return sql + ";\n";
}

struct RefitEqualsFreshInDatabase : ::testing::Test, lfxtest::program_host {
    RefitEqualsFreshInDatabase() : program_host("refit-fresh-indb") {}

    // The tables and matrices of the last step, in output order.
    std::vector<const node*> objects() const {
        // The pointers refer to nodes owned by the output tree. The test keeps those of the refit
        // while the fresh program runs, so the nodes of an earlier step must outlive a later one.
        std::vector<const node*> out;
        // Held in a std::function because the lambda calls itself. A node is taken before its
        // children, which keeps the output order the comparison by name depends on.
        std::function<void(const node&)> visit = [&](const node& n) {
            if (n.type == node_type::table || n.type == node_type::matrix) out.push_back(&n);
            for (const auto& c : n.children) visit(*c);
        };
        for (const auto& n : output->tree().steps.back().nodes) visit(*n);
        return out;
    }
};

bool same_value(const lfxhost::output::value& a, const lfxhost::output::value& b) {
    using type = lfxhost::output::value::type;
    const auto number = [](const lfxhost::output::value& v) {
        return v.t == type::integer ? static_cast<double>(v.integer) : v.number;
    };
    // Integer and floating cells are compared as doubles, so a value printed as an integer in one
    // step and as a number in the other can still agree.
    if ((a.t == type::number || a.t == type::integer) && (b.t == type::number || b.t == type::integer)) {
        const double x = number(a), y = number(b);
        // NaN is unequal even to itself, so two NaN cells are declared the same here, and a NaN
        // against a number is a difference.
        if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
        // The tolerance is relative for large values and absolute below 1: at 1e8 a gap of 0.1
        // passes, while near 0 the limit stays at 1e-9, so rounding noise around zero is not
        // reported.
        return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
    }
    // Cells that are not both numeric must agree in type and in text.
    return a.t == b.t && a.text == b.text;
}

// What differs between the refit's tables and the fresh ones.
std::vector<std::string> differences(const std::vector<const node*>& refit, const std::vector<const node*>& fresh) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const node* f : fresh) {
        // A name that occurs several times is handled completely at its first occurrence, as the
        // loops below gather all tables of that name. The walk follows the fresh step, so a table
        // name found only in the refit is not reported.
        if (!seen.insert(f->name).second) continue;
        std::vector<const node*> want, have;
        for (const node* n : fresh)
            if (n->name == f->name) want.push_back(n);
        for (const node* n : refit)
            if (n->name == f->name) have.push_back(n);
        // Besides reporting missing tables, this guards the unsigned subtraction below, which
        // would wrap around if the refit had fewer tables than the fresh step.
        if (have.size() < want.size()) {
            out.push_back(f->name + ": " + std::to_string(have.size()) + " in the refit");
            continue;
        }
        for (size_t k = 0; k < want.size(); ++k) {
            const node& w = *want[k];
            // Aligns the two lists at their ends, because the refit step also holds the tables of
            // its first model. With four tables of a name in the refit and two in the fresh step,
            // the refit's third and fourth are compared with the fresh first and second.
            const node& h = *have[have.size() - want.size() + k];
            const size_t rows = lfxhost::output::row_count(w);
            // Checked before the cells, so the row index of the fresh table is also valid in the
            // refit's.
            if (lfxhost::output::row_count(h) != rows) {
                out.push_back(w.name + ": rows differ");
                continue;
            }
            for (size_t j = 0; j < w.columns.size(); ++j) {
                // Columns are looked up by name, so another column order is no difference. A
                // column found only in the refit's table goes unnoticed.
                size_t hj = 0;
                while (hj < h.columns.size() && h.columns[hj].name != w.columns[j].name) ++hj;
                if (hj == h.columns.size()) {
                    out.push_back(w.name + ": no column " + w.columns[j].name + " in the refit");
                    continue;
                }
                for (size_t i = 0; i < rows; ++i) {
                    const auto a = lfxhost::output::cell_value(h, i, hj);
                    const auto b = lfxhost::output::cell_value(w, i, j);
                    if (same_value(a, b)) continue;
                    std::ostringstream line;
                    // With 17 significant digits two different doubles print differently, so a
                    // reported gap is visible in the message.
                    line.precision(17);
                    line << w.name << " row " << i + 1 << " " << w.columns[j].name << ": " << a.number << " '" << a.text
                         << "' refit, " << b.number << " '" << b.text << "' fresh";
                    out.push_back(line.str());
                }
            }
        }
    }
    return out;
}

TEST_F(RefitEqualsFreshInDatabase, EveryRefitPrintsWhatTheFreshFitPrints) {
    LFX_REQUIRE_PG_SERVER(pg);
    std::string sql;
    for (const auto& m : members) sql += table_sql(m);
    ASSERT_EQ(pg->exec(sql), "");
    const std::string libname = "libname pg postgres user=" + pg->user() + " password='" + pg->password() + "' host='" +
                                pg->socket_dir() + "' port=" + std::to_string(pg->port()) +
                                " database=postgres schema=public;\n";
    // Asks for many statistics, among them collinearity diagnostics and the inverse crossproducts,
    // so that a refit that updates only part of its state shows up in some table.
    const std::string options = "ss1 ss2 clb stb tol vif covb corrb i collin collinoint";
    for (const auto& m : members) {
        for (const auto& k : kinds) {
            const std::string where = std::string(k.name) + "/" + m.table;
            std::vector<const node*> steps[2];
            // Index 0 is the refit and index 1 the fresh fit, the order in which differences()
            // takes them. Each program ends with quit, so objects() finds it as the last step.
            for (int fresh = 0; fresh < 2; ++fresh) {
                const std::string text = libname + "proc lfx data=pg." + m.table + ";\n" +
                                         fill(fresh ? k.fresh : k.refit, m, options) + "run;\nquit;\n";
                const size_t before = session.log().copy().size();
                const auto outcomes = lfxtest::run_program_in_process(session, text);
                const std::string log = session.log().copy().substr(before);
                ASSERT_FALSE(outcomes.empty()) << where;
                EXPECT_EQ(outcomes.back().return_code, 0) << where << "\n" << log;
                // Required of both programs: if one had read the rows itself, the comparison would
                // no longer be between two fits from crossproducts of the database.
                EXPECT_NE(log.find("were computed in the database"), std::string::npos) << where << "\n" << log;
                steps[fresh] = objects();
            }
            const auto found = differences(steps[0], steps[1]);
            std::string first;
            // At most eight differences are listed to keep the message readable; the full number
            // is printed beside them.
            for (size_t i = 0; i < found.size() && i < 8; ++i) first += "\n  " + found[i];
            // Entries are written as kind/table, for example delete/cents. While the set is empty,
            // every pair goes on to the check below.
            if (expected_to_fail.count(where) != 0) {
                std::printf("%s (mended elsewhere): %zu differences%s\n", where.c_str(), found.size(), first.c_str());
                continue;
            }
            EXPECT_TRUE(found.empty()) << where << ": " << found.size() << " differences" << first;
        }
    }
}

}  // namespace
