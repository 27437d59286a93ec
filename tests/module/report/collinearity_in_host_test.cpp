// Collinearity diagnostics written from inside a step: a TEST statement's
// handler calls the table writer on the fitted model, and the tables in the
// output tree are compared with a Belsley-Kuh-Welsch computation from R's
// svd (tests/oracle/collinearity/collin_oracle.R).
#include "report/collinearity.h"

#include <cmath>
#include <cstring>

#include "frame/pools.h"
#include "model_harness.h"

namespace {

using lfxhost::output::node;
using lfxhost::output::node_type;

// The handler is a plain function that takes no arguments, so a test steers it through these
// globals and reads its results back from codes. They must be set before run_model, because the
// handler runs during that call.
bool want_collin = true, want_collinoint = true, drop_regressors = false;
std::vector<int32_t> codes;

// Runs inside the step, where the fitted model is current. It returns 0 whatever the table writer
// returned; the writer's own return codes go to codes for the test to judge once the program has
// ended.
int32_t write_tables() {
    lfx::procedure_state* s = lfx::current_state();
    // One column for the intercept plus nvars variables; restriction rows, when there are any,
    // enlarge the matrix further. With nvars = 7 and no restriction, j0 and j are both 8; two
    // restriction rows make j 10. Both work areas are sized by j, while in_model is handled over
    // j0 entries only.
    const int32_t j0 = s->nvars + 1;
    const int32_t j = j0 + (s->restrict_rows > 0 ? s->restrict_rows : 0);
    lfx::memory_pool* pool = lfx::context()->step_pool;
    auto* copy = static_cast<double*>(lfx::pool_alloc_2006(pool, 8 * lfx::packed_size(j)));
    auto* selection = static_cast<char*>(lfx::pool_alloc_2006(pool, j));
    // in_model belongs to the procedure, so it is saved here and put back before the handler
    // returns; otherwise the rest of the step would see a model without regressors. The fill
    // starts at 1 and leaves the intercept's entry as the MODEL statement set it.
    std::vector<int32_t> saved(s->in_model, s->in_model + j0);
    if (drop_regressors) std::fill(s->in_model + 1, s->in_model + j0, 0);
    // Both calls get the same two work areas, which are freed only after the second call.
    if (want_collin) codes.push_back(lfx::report_collinearity(s, false, copy, selection));
    if (want_collinoint) codes.push_back(lfx::report_collinearity(s, true, copy, selection));
    std::copy(saved.begin(), saved.end(), s->in_model);
    lfx::pool_free(pool, copy);
    lfx::pool_free(pool, selection);
    return 0;
}

// Tables and texts of the step in output order, levels flattened.
void flatten(const std::vector<std::unique_ptr<node>>& nodes, std::vector<const node*>& out) {
    // Levels are replaced by their children, depth first, so a table and the note written after it
    // become neighbours, which note_follows depends on. The pointers still belong to the output
    // tree.
    for (const auto& n : nodes) {
        if (n->type == node_type::level)
            flatten(n->children, out);
        else
            out.push_back(n.get());
    }
}

struct expected_value {
    // Counted from 1, as in the oracle file; readers subtract 1 to index the table's rows.
    int row;
    std::string column;
    double value;
};

std::map<std::string, std::vector<expected_value>> expected() {
    std::map<std::string, std::vector<expected_value>> v;
    std::ifstream in(std::string(LFX_ORACLE_DIR "/collinearity/data/collin_expected.csv"));
    std::string line;
    // Skips the header line. If the file cannot be opened the map stays empty, and the test's
    // e.at(key) then throws instead of passing with nothing compared.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::stringstream cells(line);
        std::string c, row, column, value;
        std::getline(cells, c, ',');
        std::getline(cells, row, ',');
        std::getline(cells, column, ',');
        std::getline(cells, value, ',');
        v[c].push_back({std::stoi(row), column, std::strtod(value.c_str(), nullptr)});
    }
    return v;
}

// Reads a cell as a double whether it is stored as an integer or a number. A row past the end
// throws from at(); an unknown column records a failure and returns a NaN, which no comparison in
// the caller accepts.
double cell(const node& table, size_t row, const std::string& column) {
    for (size_t j = 0; j < table.columns.size(); ++j)
        if (table.columns[j].name == column) {
            const auto& v = table.rows.at(row).at(j);
            return v.t == lfxhost::output::value::type::integer ? static_cast<double>(v.integer) : v.number;
        }
    ADD_FAILURE() << "no column " << column << " in " << table.name;
    return std::nan("");
}

struct Collinearity : model_test::ModelProgram {
    std::vector<const node*> objects;
    void SetUp() override {
        ModelProgram::SetUp();
        // The globals outlive a test, so they are reset here; a test that switched a table off
        // would otherwise affect the next one.
        want_collin = want_collinoint = true;
        drop_regressors = false;
        codes.clear();
        lfx::set_test_handler_for_testing(&write_tables);
    }
    void TearDown() override {
        lfx::set_test_handler_for_testing(nullptr);
        ModelProgram::TearDown();
    }
    void run_model(const std::string& data, const std::string& model) {
        // The TEST statement is there only to get the handler called; write_tables makes no use of
        // its hypothesis.
        lfxtest::run_program_in_process(session, "libname m '" LFX_ORACLE_DIR "/model/data';\nlibname c '" LFX_ORACLE_DIR
                                                 "/collinearity/data';\nproc lfx data=" +
                                                     data + "; " + model + " test x1 = 0; run; quit;");
        // Cleared before the check below, so that a run which produced no step cannot leave the
        // previous run's tables to be found.
        objects.clear();
        ASSERT_FALSE(output->tree().steps.empty());
        flatten(output->tree().steps.back().nodes, objects);
    }
    const node* table(const std::string& name) const {
        for (const node* n : objects)
            if (n->name == name) return n;
        return nullptr;
    }
    // Looks only at the object directly after the first one of this name. The bound i + 1 < size
    // also covers an empty list and a table that comes last: both give false.
    bool note_follows(const std::string& name) const {
        for (size_t i = 0; i + 1 < objects.size(); ++i)
            if (objects[i]->name == name) {
                const node* next = objects[i + 1];
                return next->type == node_type::text && !next->lines.empty() &&
                       next->lines[0].find("1E-12") != std::string::npos;
            }
        return false;
    }
};

TEST_F(Collinearity, MatchesTheBelsleyKuhWelschComputationOfR) {
    const auto e = expected();
    struct scenario {
        std::string data, model, key, table;
        double tolerance;
        bool floored;
    };
    const scenario table_of_cases[] = {
        {"m.Longley", "model Y = x1 x2 x3 x4 x5 x6;", "longley.collin", "CollinDiag", 1e-6, false},
        {"m.Longley", "model Y = x1 x2 x3 x4 x5 x6;", "longley.collinoint", "CollinDiagNoInt", 1e-6, false},
        {"m.collinear", "model y = x1 x2 x3 x4;", "collinear.collin", "CollinDiag", 1e-6, true},
        {"c.constant", "model y = x1 x2 c x3;", "constant.collin", "CollinDiag", 1e-6, true},
        {"c.constant", "model y = x1 x2 c x3;", "constant.collinoint", "CollinDiagNoInt", 1e-9, true},
    };
    for (const scenario& s : table_of_cases) {
        SCOPED_TRACE(s.key);
        run_model(s.data, s.model);
        const node* t = table(s.table);
        ASSERT_NE(t, nullptr) << log();
        const auto& values = e.at(s.key);
        for (const expected_value& v : values) {
            const double got = cell(*t, static_cast<size_t>(v.row - 1), v.column);
            // Eigenvalues and condition indexes range over many magnitudes, so they are compared
            // relatively; proportions lie between 0 and 1 and are compared absolutely. At
            // tolerance 1e-6, an expected index of 40000 may be off by 0.04, a proportion by
            // 0.000001. The lower limit of 1e-12 on the scale keeps the allowance above zero when
            // the expected value is 0.
            const double scale = v.column == "Eigenvalue" || v.column == "ConditionIndex" ? std::fabs(v.value) : 1.0;
            EXPECT_NEAR(got, v.value, s.tolerance * std::max(scale, 1e-12)) << "row " << v.row << " " << v.column;
        }
        for (size_t r = 0; r < t->rows.size(); ++r) EXPECT_EQ(cell(*t, r, "Number"), double(r + 1));
        EXPECT_EQ(note_follows(s.table), s.floored);
        if (s.floored) {
            // Exact equality: a floored eigenvalue is the constant itself, not a computed value
            // near it, and it stands in the last row.
            EXPECT_EQ(cell(*t, t->rows.size() - 1, "Eigenvalue"), 1e-12);
        }
    }
    // codes is cleared only in SetUp, so it covers the runs of all scenarios, with two entries for
    // each run of the handler.
    for (int32_t rc : codes) EXPECT_EQ(rc, 0);
}

TEST_F(Collinearity, TablesWithoutAnInterceptAndTheirLook) {
    // Without an intercept the adjusted table repeats the plain one under
    // its own name and title.
    run_model("m.Longley", "model Y = x1 x4 / noint;");
    const node* plain = table("CollinDiag");
    const node* adjusted = table("CollinDiagNoInt");
    ASSERT_NE(plain, nullptr) << log();
    ASSERT_NE(adjusted, nullptr);
    ASSERT_EQ(plain->rows.size(), 2u);
    ASSERT_EQ(adjusted->rows.size(), 2u);
    // Compared without a tolerance: with no intercept to adjust for, both tables must hold the
    // very same numbers.
    for (size_t r = 0; r < 2; ++r)
        for (const char* c : {"Eigenvalue", "ConditionIndex", "x1", "x4"})
            EXPECT_EQ(cell(*plain, r, c), cell(*adjusted, r, c)) << c;
    EXPECT_EQ(plain->label, "Collinearity Diagnostics");
    EXPECT_EQ(adjusted->dynamics.at("head").text, "Collinearity Diagnostics (intercept adjusted)");
    EXPECT_EQ(adjusted->columns[3].label, "Proportion of Variation x1");
    const std::string listing = output->listing();
    EXPECT_NE(listing.find("Collinearity Diagnostics (intercept adjusted)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Condition Index"), std::string::npos);
    EXPECT_NE(listing.find("- Proportion of Variation -"), std::string::npos);

    // One regressor: one row of ones.
    want_collinoint = false;
    // This run refills objects, so table() now finds only its output. A single regressor scaled to
    // unit length has the 1 by 1 crossproduct matrix 1, hence eigenvalue 1, condition index 1 and
    // the whole proportion on x1.
    run_model("m.Longley", "model Y = x1 / noint;");
    const node* one = table("CollinDiag");
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->rows.size(), 1u);
    EXPECT_DOUBLE_EQ(cell(*one, 0, "Eigenvalue"), 1.0);
    EXPECT_DOUBLE_EQ(cell(*one, 0, "ConditionIndex"), 1.0);
    EXPECT_DOUBLE_EQ(cell(*one, 0, "x1"), 1.0);
}

TEST_F(Collinearity, NoRegressorInTheModelGivesANoteInsteadOfATable) {
    // The model is fitted with x1 and x2 as usual; the handler then clears their in_model entries
    // just for the call. One table is asked for, so one code is expected, and it is 0: having
    // nothing to analyse is not an error.
    drop_regressors = true;
    want_collin = false;
    run_model("m.Longley", "model Y = x1 x2 / noint;");
    EXPECT_EQ(table("CollinDiagNoInt"), nullptr);
    EXPECT_NE(log().find("collinearity diagnostics are not computed"), std::string::npos) << log();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 0);
}

}  // namespace
