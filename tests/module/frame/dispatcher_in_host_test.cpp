// The statement dispatcher run in-process with the module's static library:
// the order of statements, the MODEL statement's checks, the model output
// levels and the CrossProducts table.  The data pass is replaced by one that
// fills the crossproducts of a small fixture in read-list order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "program_runner.h"
#include "data/data_service.h"
#include "contract/entry.h"
#include "frame/host_binding.h"
#include "statements/model.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "kernel/session.h"
#include "output/output_system.h"
#include "parser/global_statements.h"
#include "parser/program.h"
#include "frame/subsystems.h"

namespace {

// The fixture's observations; the expected X'X comes from
// tests/oracle/crossproducts/xpx.py (numpy).
const double x1_values[] = {1, 2, 3, 4, 5};
const double x2_values[] = {2, 1, 5, 3, 4};
const double y_values[] = {3, 4, 9, 8, 10};
const double g_values[] = {1, 1, 1, 2, 2};

// Reads exactly width characters, because the names are blank-padded fields and need not end in a
// null. An all-blank field gives an empty string.
std::string trimmed(const char* text, int width) {
    std::string s(text, static_cast<size_t>(width));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool in_database = false;  // the fixture's crossproducts "come from the database"

// Fills the crossproducts matrix (and its model copy) of the read list.
int32_t fixture_pass(int32_t) {
    lfx::procedure_state* s = lfx::current_state();
    // Index 0 stands for the intercept, hence one more column than there are variables. Its entry
    // in columns stays null and is never read, since the sum below uses 1.0 for that index.
    const int n = s->nvars + 1;
    std::vector<const double*> columns(static_cast<size_t>(n), nullptr);
    for (int j = 1; j < n; ++j) {
        const std::string name = trimmed(s->variable_names[j], s->name_width);
        // The data comes from the arrays above and not from the CSV file, chosen by exact
        // lower-case name. A name other than x1, x2 or y gets the values of g, so a new fixture
        // variable needs its own case here.
        columns[static_cast<size_t>(j)] = name == "x1"   ? x1_values
                                          : name == "x2" ? x2_values
                                          : name == "y"  ? y_values
                                                         : g_values;
    }
    // The matrix is filled in read-list order, so the column names are a plain copy of the
    // variable names and the index maps each position to itself.
    for (int j = 0; j < n; ++j) {
        std::memcpy(s->column_names[j], s->variable_names[j], static_cast<size_t>(s->name_width));
        s->name_index[j] = j;
    }
    // The matrix is a packed lower triangle: row i starts at i(i+1)/2, so row 2, column 1 is
    // element 4. With x1 and x2 in those places its value is 2 + 2 + 15 + 12 + 20 = 51. All five
    // observations are summed on every call, whichever BY group is being processed.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = 0;
            for (int k = 0; k < 5; ++k)
                sum += (i == 0 ? 1.0 : columns[static_cast<size_t>(i)][k]) *
                       (j == 0 ? 1.0 : columns[static_cast<size_t>(j)][k]);
            s->sscp[i * (i + 1) / 2 + j] = s->sscp_copy[i * (i + 1) / 2 + j] = sum;
        }
    s->sum_freqs_used = s->column_means[0] = 5;  // the pass leaves the frequency sum in both
    s->nobs_read_total = 5;
    if (in_database) s->indb.in_database = 1;
    return 0;
}

struct Dispatcher : ::testing::Test, lfxtest::program_host {
    Dispatcher() : program_host("dispatcher") {}

    void SetUp() override {
        // These rows repeat the value arrays at the top of the file. Keep the two in step: the
        // step sees this file, while the crossproducts are computed from the arrays.
        std::ofstream(dir + "/d.csv") << "g,x1,x2,y\n1,1,2,3\n1,2,1,4\n1,3,5,9\n2,4,3,8\n2,5,4,10\n";
        lfx::set_data_pass_for_testing(&fixture_pass);
    }
    void TearDown() override {
        // The replacement is global to the module, so it is cleared here and does not reach tests
        // outside this fixture.
        lfx::set_data_pass_for_testing(nullptr);
    }

    std::vector<lfxhost::step_outcome> run(const std::string& text) {
        return lfxtest::run_program_in_process(session, "libname t '" + dir + "';\n" + text);
    }
    std::string log() { return session.log().copy(); }

    // The top-level nodes of the last step.
    const std::vector<std::unique_ptr<lfxhost::output::node>>& nodes() { return output->tree().steps.back().nodes; }
};

// Walks the tree depth first and lists a parent before its children, in output order. Names are
// joined with a slash, and repeated names stay as separate entries, so a test can see how often a
// table was produced.
void collect(const std::vector<std::unique_ptr<lfxhost::output::node>>& list, const std::string& path,
             std::vector<std::string>& out) {
    for (const auto& n : list) {
        const std::string here = path.empty() ? n->name : path + "/" + n->name;
        out.push_back(here);
        collect(n->children, here, out);
    }
}

TEST_F(Dispatcher, StatementsBeforeTheFirstModel) {
    run("proc lfx data=t.d; test x1 = 0; model y = x1 / xpx; run; quit;");
    // The TEST comes before any MODEL, which is an error. The valid MODEL with XPX after it must
    // then produce nothing either.
    EXPECT_NE(log().find("A MODEL statement must come before this statement."), std::string::npos);
    // The rest of the group is skipped: no model was reported.
    std::vector<std::string> paths;
    collect(nodes(), "", paths);
    EXPECT_TRUE(paths.empty());
}

std::vector<std::string> crossproducts_paths(const std::vector<std::unique_ptr<lfxhost::output::node>>& list) {
    std::vector<std::string> paths, kept;
    collect(list, "", paths);
    // Keeps the top-level nodes and the CrossProducts tables. Other tables under a model are
    // dropped, so the expected lists need not change with them.
    for (const std::string& p : paths)
        if (p.find('/') == std::string::npos || p.find("CrossProducts") != std::string::npos) kept.push_back(p);
    return kept;
}

TEST_F(Dispatcher, CrossProductsUnderTheModelLevelAndAgainAtPrint) {
    run("proc lfx data=t.d; model y = x1 x2 / xpx; run; print xpx; run; quit;");
    // The first table comes from the XPX option of the MODEL statement, the second from PRINT XPX.
    // Both belong under the one MODEL1 level, so PRINT must not open a new one.
    ASSERT_EQ(crossproducts_paths(nodes()),
              (std::vector<std::string>{"MODEL1", "MODEL1/CrossProducts", "MODEL1/CrossProducts"}));
    const auto& level = *nodes()[0];
    EXPECT_EQ(level.level_type, "Model");
    const auto& m = *level.children[0];
    EXPECT_EQ(m.template_name, "Vesk.LFX.CrossProducts");
    // Row name column, then Intercept x1 x2 y.
    const double expected[4][4] = {{5, 15, 15, 34}, {15, 55, 51, 120}, {15, 51, 55, 119}, {34, 120, 119, 270}};
    ASSERT_EQ(m.rows.size(), 4u);
    // Cell 0 of a row holds its name, so matrix column j is found in cell j + 1. The full square
    // is compared although the pass fills only the lower triangle. In the last row, for example,
    // 34 is 3 + 4 + 9 + 8 + 10, the sum of y.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.rows[i][0].text, i == 0 ? "Intercept" : i == 1 ? "x1" : i == 2 ? "x2" : "y");
        for (size_t j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(m.rows[i][j + 1].number, expected[i][j]) << i << "," << j;
    }
}

TEST_F(Dispatcher, LevelsOfUnlabelledAndLabelledModels) {
    // The labelled model counts in the numbering although it shows its label, so the third model
    // is MODEL3 and not MODEL2.
    run("proc lfx data=t.d; model y = x1 / xpx; fit: model y = x2 / xpx; model y = x1 x2 / xpx; run; quit;");
    std::vector<std::string> names;
    for (const auto& n : nodes()) names.push_back(n->name);
    EXPECT_EQ(names, (std::vector<std::string>{"MODEL1", "fit", "MODEL3"}));
}

TEST_F(Dispatcher, ModelRejections) {
    struct {
        const char* program;
        const char* message;
    } cases[] = {
        {"model y = x1 x1;", "A variable appears more than once among the regressors and dependents"},
        {"model y = y x1;", "A variable appears more than once among the regressors and dependents"},
        {"model y = x1 {} x2 / xpx;", "An empty group of regressors in the MODEL statement was ignored."},
        {"model y = x1 / selection=forward slentry=1;", "SLENTRY= must lie between 0 and 1 for forward selection"},
        {"model y = x1 / alpha=1;", "ALPHA= above 0.9999 was lowered to 0.9999."},
        {"model y = x1 / selection=forward; restrict x1 = 1;", "Linear restrictions are ignored by the selection"},
    };
    for (const auto& c : cases) {
        // The search starts where the log ended before this case. The first two cases expect the
        // same message, so without the offset the second could pass on the text left by the first.
        const size_t before = log().size();
        run(std::string("proc lfx data=t.d; ") + c.program + " run; quit;");
        EXPECT_NE(log().find(c.message, before), std::string::npos) << c.program << "\n" << log().substr(before);
    }
    // The model with an empty group still runs with the other regressors.
    run("proc lfx data=t.d; model y = x1 {} x2 / xpx; run; quit;");
    // The program is run again because nodes() shows just the last step, and the loop ended with
    // another case. The four rows are the intercept, x1, x2 and y, so the empty braces cost
    // neither of their neighbours.
    ASSERT_FALSE(nodes().empty());
    ASSERT_FALSE(nodes()[0]->children.empty());
    EXPECT_EQ(nodes()[0]->children[0]->rows.size(), 4u);
}

// The parameter estimates tables of the last step, in output order.
std::vector<const lfxhost::output::node*> estimates_tables(
    const std::vector<std::unique_ptr<lfxhost::output::node>>& list) {
    // The pointers refer to nodes owned by the output tree and are good only as long as that tree
    // is. The recursion finds the tables at whatever depth the levels place them.
    std::vector<const lfxhost::output::node*> found;
    for (const auto& n : list) {
        if (n->name == "ParameterEstimates") found.push_back(n.get());
        const auto below = estimates_tables(n->children);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

TEST_F(Dispatcher, NegativeSingularIsRefusedForTheDefault) {
    // A negative tolerance would leave every regressor out of the model.
    run("proc lfx data=t.d singular=-1; model y = x1 x2; model y = x1 / singular=-0.5; run; quit;");
    const std::string text = log();
    const std::string warning = "SINGULAR= must not be negative; the default tolerance is used.";
    const size_t first = text.find(warning);
    ASSERT_NE(first, std::string::npos) << text;
    // SINGULAR= is given once on the PROC statement and once on a MODEL statement, and each must
    // draw its own warning. Searching from first + 1 finds the second one.
    EXPECT_NE(text.find(warning, first + 1), std::string::npos) << text;
    const auto tables = estimates_tables(nodes());
    ASSERT_EQ(tables.size(), 2u);
    for (const auto* t : tables) {
        // The DF column is looked up by name, and the assertion stops the test before a missing
        // column could be used as an index. A DF of 1 in each row shows that no regressor was left
        // out as singular.
        size_t df = 0;
        while (df < t->columns.size() && t->columns[df].name != "DF") ++df;
        ASSERT_LT(df, t->columns.size());
        for (const auto& row : t->rows) EXPECT_EQ(row[df].number, 1.0) << row[0].text;
    }
}

std::vector<std::string> restrict_calls;
std::function<void()> capture;  // runs inside the RESTRICT handler when set
bool count_restrict_rows = false;
// Stands in for the RESTRICT handler, which is called in two phases told apart by *rows. With
// *rows at 0 it reports how many rows the statement needs, here one. Otherwise *rows is the total
// over the statements gathered, and the rows are to be built. The calls are logged in order for
// the tests to compare.
int32_t counting_restrict(int32_t* rows, lfx::statement_node* node) {
    // Runs in both phases, so a capture that stores values keeps those of the last call.
    if (capture) capture();
    if (*rows == 0) {
        *rows = 1;
        restrict_calls.push_back("count line " + std::to_string(node->line));
    } else {
        restrict_calls.push_back("build " + std::to_string(*rows));
        // The handler proper grows the matrices by rows holding the
        // restrictions; here the rows are left zero (never swept).
        if (count_restrict_rows) {
            lfx::procedure_state* s = lfx::current_state();
            // A packed triangle of order h holds h(h+1)/2 doubles of 8 bytes, which is 4h(h+1)
            // bytes. With three variables and one restriction, n is 4 and h is 5: 120 bytes are
            // allocated and the first 80 copied. Where a row starts does not depend on the order,
            // so the old triangle is simply the front of the larger one.
            const int64_t n = s->nvars + 1, h = n + *rows;
            auto grow = [&](double*& m) {
                auto* bigger = static_cast<double*>(lfx::pool_alloc_2006(lfx::context()->step_pool, 4 * h * (h + 1)));
                std::memcpy(bigger, m, static_cast<size_t>(4 * n * (n + 1)));
                m = bigger;
            };
            grow(s->swept);
            grow(s->sscp_copy);
            // There is one flag for each matrix row, so this array has to grow along with the
            // matrices.
            auto* flags = static_cast<char*>(lfx::pool_alloc_2006(lfx::context()->step_pool, h));
            std::memcpy(flags, s->swept_flags, static_cast<size_t>(n));
            s->swept_flags = flags;
            s->restrict_rows = *rows;
        }
    }
    return 0;
}

TEST_F(Dispatcher, RestrictionsGatheredOnceAndReportedAtPrint) {
    restrict_calls.clear();
    lfx::set_restrict_handler_for_testing(&counting_restrict);
    run("proc lfx data=t.d;\nmodel y = x1 x2 / xpx;\nrestrict x1 = 0;\nrestrict x2 = 1;\nprint;\nrun; quit;");
    lfx::set_restrict_handler_for_testing(nullptr);
    // Each RESTRICT is compiled once, then the rows of both are built once.
    EXPECT_EQ(restrict_calls, (std::vector<std::string>{"count line 4", "count line 5", "build 2"}));
    // One report, produced at PRINT.
    EXPECT_EQ(crossproducts_paths(nodes()), (std::vector<std::string>{"MODEL1", "MODEL1/CrossProducts"}));
}

TEST_F(Dispatcher, RestrictAfterASelectionMethodIsDropped) {
    restrict_calls.clear();
    lfx::set_restrict_handler_for_testing(&counting_restrict);
    run("proc lfx data=t.d; model y = x1 x2 / selection=forward; restrict x1 = 0; run; quit;");
    lfx::set_restrict_handler_for_testing(nullptr);
    EXPECT_NE(log().find("Linear restrictions are ignored by the selection methods."), std::string::npos);
    // The statement must be dropped before its handler is reached, so not even the counting call
    // may appear.
    EXPECT_TRUE(restrict_calls.empty());
}

TEST_F(Dispatcher, AlphaAndConfidencePercent) {
    // Alpha is held between 0.0001 and 0.9999. The percent is a whole number: 0.015 gives 98.5,
    // shown as 99, while 0.001 gives 99.9 and still shows 99, not 100. At 0.9999 it is 0.
    struct {
        const char* option;
        double alpha;
        int percent;
    } cases[] = {{"", 0.05, 95},           {"/ alpha=0.001", 0.001, 99},    {"/ alpha=0.1", 0.1, 90},
                 {"/ alpha=1", 0.9999, 0}, {"/ alpha=0.00001", 0.0001, 99}, {"/ alpha=0.015", 0.015, 99}};
    lfx::set_restrict_handler_for_testing(&counting_restrict);
    for (const auto& c : cases) {
        // Neither value can be a valid result, so the checks fail if the handler never runs. The
        // RESTRICT statement in the program is there only to call it while the step's state
        // exists.
        double alpha = -1;
        int percent = -1;
        capture = [&] {
            alpha = lfx::current_state()->alpha;
            percent = lfx::current_state()->confidence_percent;
        };
        run(std::string("proc lfx data=t.d; model y = x1 ") + c.option + "; restrict x1 = 0; run; quit;");
        // The lambda refers to locals of this loop pass, so it must be removed before they go out
        // of scope.
        capture = nullptr;
        EXPECT_DOUBLE_EQ(alpha, c.alpha) << c.option;
        EXPECT_EQ(percent, c.percent) << c.option;
    }
    lfx::set_restrict_handler_for_testing(nullptr);
}

TEST_F(Dispatcher, ItemStoreReceivesTheModelOnce) {
    run("proc lfx data=t.d; model y = x1 x2; model y = x1; store out=work.fits; run; quit;");
    std::ifstream in(dir + "/work/fits.itemstore.json");
    ASSERT_TRUE(in.good()) << log();
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first model of the group only: intercept and both regressors, one
    // coefficient each; the second model draws the note.
    const std::string effects = "\"effects\": [\"INTERCEPT\", \"x1\", \"x2\"], \"coefficients\": [";
    const size_t at = text.find(effects);
    ASSERT_NE(at, std::string::npos) << text;
    // Takes the text between the opening bracket and the next closing one. Two commas in it mean
    // three coefficients, one each for the intercept, x1 and x2.
    const std::string values =
        text.substr(at + effects.size(), text.find(']', at + effects.size()) - at - effects.size());
    EXPECT_EQ(std::count(values.begin(), values.end(), ','), 2) << text;
    EXPECT_NE(log().find("already stored"), std::string::npos);
}

TEST_F(Dispatcher, RefitOpensALevelWithTheRefitNumber) {
    // A label of the full 32 characters leaves no room for the refit suffix, so the level name
    // keeps 30 of them and adds ".1". The number counts the refits of one model, so the second
    // model starts again at 1.
    const std::string label32(32, 'L');
    run("proc lfx data=t.d; model y = x1 x2 / xpx; run; delete x2; run; print xpx; run; " + label32 +
        ": model y = x1 / xpx; run; add x2; run; print xpx; run; quit;");
    std::vector<std::string> names;
    for (const auto& n : nodes()) names.push_back(n->name);
    EXPECT_EQ(names, (std::vector<std::string>{"MODEL1", "MODEL1.1", label32, std::string(30, 'L') + ".1"}));
    EXPECT_NE(log().find("The model MODEL1 was refitted after regressors were deleted (refit 1)."), std::string::npos)
        << log();
}

// A MODEL statement that the checks reject leaves the model before it whole;
// the statements the parser cannot produce are built here and handed to the
// MODEL statement from inside the step.
TEST_F(Dispatcher, RejectedModelLeavesThePreviousModel) {
    struct rejected {
        std::vector<int32_t> dependents, effects;
        const char* message;
    };
    // Static, so that the lambda can use it without capturing it. It keeps its contents between
    // runs of the test and is therefore cleared first.
    static std::vector<std::string> failures;
    failures.clear();
    capture = [] {
        lfx::procedure_state* s = lfx::current_state();
        const rejected cases[] = {
            {{}, {1}, "names no dependent variable"},
            {{3}, {-1, 1, -1, 2, -2, -2}, "braces that group regressors"},
            {{3}, {-2, 1}, "braces that group regressors"},
            {{3}, {-1, 1}, "braces that group regressors"},
            {{3}, {1, 99}, "is not in the input data set"},
            {{3}, {1, 1}, "appears more than once"},
        };
        for (const rejected& c : cases) {
            lfx::statement_node node{};
            // The keyword field is 32 characters, padded with blanks and copied without a
            // terminator.
            std::memcpy(node.keyword, "MODEL                           ", 32);
            lfx::statement_cell cells[21] = {};
            node.cells = cells;
            node.cell_count = 21;
            // The cells take writable pointers, while the lists in cases are const, so each pass
            // works on copies. They live until the pass ends, longer than the call that reads
            // them.
            std::vector<int32_t> deps = c.dependents, effects = c.effects;
            cells[1].flag = lfx::list_marker;
            cells[1].count = static_cast<int32_t>(deps.size());
            cells[1].pointer = deps.data();
            cells[2].flag = lfx::list_marker;
            cells[2].count = static_cast<int32_t>(effects.size());
            cells[2].pointer = effects.data();
            const auto before_in_model = s->in_model;
            const int32_t before_ndep = s->ndep, before_nreg = s->nregressors, before_count = s->model_statement_count;
            const std::string before_label(s->model_label, 32);
            lfx::statement_node* current = s->current_statement;
            // The MODEL routine takes no argument and reads its statement from the state. The real
            // statement is put back straight after the call, because the step is still in the
            // middle of it and node is local to this pass.
            s->current_statement = &node;
            const int32_t rc = lfx::process_model_statement();
            s->current_statement = current;
            if (rc != 2) failures.push_back(std::string(c.message) + ": rc " + std::to_string(rc));
            // A rejected statement must leave all of these as they were. The last comparison
            // matters for lifetime too: a state that kept &node would point to a variable that is
            // gone after this pass.
            if (s->in_model != before_in_model || s->ndep != before_ndep || s->nregressors != before_nreg ||
                s->model_statement_count != before_count || std::string(s->model_label, 32) != before_label ||
                s->model_statement == &node)
                failures.push_back(std::string(c.message) + ": the previous model changed");
        }
    };
    restrict_calls.clear();
    lfx::set_restrict_handler_for_testing(&counting_restrict);
    run("proc lfx data=t.d; model y = x1 x2 / xpx; restrict x1 = 0; print xpx; run; quit;");
    lfx::set_restrict_handler_for_testing(nullptr);
    capture = nullptr;
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    for (const char* message : {"names no dependent variable", "braces that group regressors",
                                "is not in the analysis", "appears more than once"})
        EXPECT_NE(log().find(message), std::string::npos) << message;
    // The report that follows is still the first model's.
    const auto paths = crossproducts_paths(nodes());
    ASSERT_FALSE(paths.empty());
    // Four rows, for the intercept, x1, x2 and y, show that the report still uses both regressors
    // of the first model.
    EXPECT_EQ(nodes()[0]->children[0]->rows.size(), 4u);
}

TEST_F(Dispatcher, EachByGroupHasItsOwnModelLevels) {
    run("proc lfx data=t.d; by g; model y = x1 / xpx; model y = x2 / xpx; run; quit;");
    std::vector<std::string> paths;
    collect(nodes(), "", paths);
    std::vector<std::string> levels;
    for (const std::string& p : paths)
        if (p.find("CrossProducts") == std::string::npos && p.find("Fit") == std::string::npos &&
            p.find("Obswise") == std::string::npos)
            levels.push_back(p);
    // Numbering starts again at MODEL1 in each BY group. Paths of the known tables are filtered
    // out above, so a table with another name would show up here and fail the comparison.
    EXPECT_EQ(levels, (std::vector<std::string>{"MODEL1", "MODEL2", "MODEL1", "MODEL2"}));
}

struct selection_call {
    int method;
    double slentry, slstay;
};
std::vector<selection_call> selections;
// Replaces the selection itself: it notes the method and limits in force at each call and returns
// 0, so the step goes on to the next method.
int32_t recording_selection() {
    const lfx::procedure_state* s = lfx::current_state();
    selections.push_back({s->selection_method, s->selection.slentry, s->selection.slstay});
    return 0;
}

TEST_F(Dispatcher, StepwiseRunsEachMethodWithItsDefaults) {
    lfx::set_selection_for_testing(&recording_selection);
    selections.clear();
    run("proc stepwise data=t.d; model y = x1 x2 / forward backward; run;");
    // Copied because the second run records into the same vector, which is cleared first.
    const std::vector<selection_call> both = selections;
    selections.clear();
    run("proc stepwise data=t.d; model y = x1 x2 / sle=0.3; run;");
    // Removed before the assertions. A failing ASSERT leaves the function at once and would
    // otherwise leave the replacement in place for later tests.
    lfx::set_selection_for_testing(nullptr);
    ASSERT_EQ(both.size(), 2u);
    // The methods run in the order written. Method 1 is FORWARD, with a default SLENTRY of 0.5,
    // and method 2 is BACKWARD, with a default SLSTAY of 0.1.
    EXPECT_EQ(both[0].method, 1);
    EXPECT_EQ(both[0].slentry, 0.5);
    EXPECT_EQ(both[1].method, 2);
    EXPECT_EQ(both[1].slstay, 0.1);
    // No method given: STEPWISE, with SLENTRY= as given and SLSTAY 0.15.
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0].method, 3);
    EXPECT_EQ(selections[0].slentry, 0.3);
    EXPECT_EQ(selections[0].slstay, 0.15);
}

// The printing options as the TEST statement after PRINT sees them.
std::vector<lfx::model_option_bytes> seen_options;
std::vector<uint8_t> seen_modeldata;
int32_t recording_test() {
    // Stores a copy, since the next PRINT statement changes the options in the state.
    seen_options.push_back(lfx::current_state()->model_options);
    seen_modeldata.push_back(lfx::current_state()->print_modeldata);
    return 0;
}

TEST_F(Dispatcher, PrintReplacesThePrintingOptions) {
    lfx::set_test_handler_for_testing(&recording_test);
    seen_options.clear();
    // Each TEST directly follows a PRINT and so records the options which that PRINT left. Three
    // pairs give the three entries checked below, in program order.
    run("proc lfx data=t.d; model y = x1 / p cli dw; print p; test x1 = 0; print all; test x1 = 0;"
        " print partialdata; test x1 = 0; run; quit;");
    lfx::set_test_handler_for_testing(nullptr);
    ASSERT_EQ(seen_options.size(), 3u);
    // PRINT P: P stays, CLI and DW go.
    EXPECT_EQ(seen_options[0].p, 1);
    EXPECT_EQ(seen_options[0].cli, 0);
    EXPECT_EQ(seen_options[0].dw, 0);
    // PRINT ALL: the ALL options on, DW as the statement gives it (off).
    EXPECT_EQ(seen_options[1].xpx, 1);
    EXPECT_EQ(seen_options[1].cli, 1);
    // The MODEL statement asks for DW, yet it is off here: ALL does not include it, and the first
    // PRINT had already replaced the model's options.
    EXPECT_EQ(seen_options[1].dw, 0);
    // PRINT PARTIALDATA: only PARTIALDATA.
    EXPECT_EQ(seen_options[2].partialdata, 1);
    EXPECT_EQ(seen_options[2].partial, 0);
    EXPECT_EQ(seen_options[2].p, 0);
    EXPECT_EQ(seen_options[2].xpx, 0);
}

TEST_F(Dispatcher, PrintDropsSequentialOptionsWithRestrictions) {
    lfx::set_test_handler_for_testing(&recording_test);
    lfx::set_restrict_handler_for_testing(&counting_restrict);
    seen_options.clear();
    // Makes the replacement handler really enlarge the matrices and set restrict_rows, so that
    // PRINT finds a model with a restriction in force. Without it the handler only logs its calls.
    count_restrict_rows = true;
    run("proc lfx data=t.d; model y = x1 x2; restrict x1 = 0; print ss1 seqb; test x1 = 0; run; quit;");
    count_restrict_rows = false;
    lfx::set_test_handler_for_testing(nullptr);
    lfx::set_restrict_handler_for_testing(nullptr);
    ASSERT_EQ(seen_options.size(), 1u);
    EXPECT_EQ(seen_options[0].ss1, 0);
    EXPECT_EQ(seen_options[0].seqb, 0);
    EXPECT_NE(log().find("Type I sums of squares are not available with linear restrictions"), std::string::npos);
    EXPECT_NE(log().find("Sequential parameter estimates are not available with linear restrictions"),
              std::string::npos);
}

TEST_F(Dispatcher, InDatabaseNotesOncePerStep) {
    in_database = true;
    run("proc lfx data=t.d; model y = x1 / p cli; output out=work.o p=p; output out=work.o2 r=r; print modeldata;"
        " run; quit;");
    in_database = false;
    const std::string text = log();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        // Moving on by one character after each match counts every occurrence, so a note repeated
        // for the second OUTPUT statement would give 2.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("OUTPUT statements are ignored"), 1u) << text;
    EXPECT_EQ(count("The MODEL option P is ignored"), 1u);
    EXPECT_EQ(count("The MODEL option CLI is ignored"), 1u);
    EXPECT_EQ(count("The PRINT option MODELDATA is ignored"), 1u);
    // R= is requested in an OUTPUT statement but not as a MODEL option, so it must not draw a note
    // of the MODEL kind.
    EXPECT_EQ(count("The MODEL option R is ignored"), 0u);
}

TEST_F(Dispatcher, LevelNamesAfterARefit) {
    char name[33];
    const std::string label30(30, 'a'), label32(32, 'b');
    // The return value is the length of the name without its terminator. Thirty characters and
    // ".1" fill the limit of 32 exactly, and the buffer has one more place for the null.
    EXPECT_EQ(lfx::model_level_name(label30.c_str(), 30, 1, name), 32);
    EXPECT_EQ(std::string(name), label30 + ".1");
    EXPECT_EQ(lfx::model_level_name(label32.c_str(), 32, 1, name), 32);
    EXPECT_EQ(std::string(name), std::string(30, 'b') + ".1");
    // Trailing blanks of the label are not counted, and refit number 0 adds no suffix. With refit
    // 12 the same label gives 6 + 3 = 9 characters.
    EXPECT_EQ(lfx::model_level_name("MODEL1  ", 8, 0, name), 6);
    EXPECT_EQ(std::string(name), "MODEL1");
    EXPECT_EQ(lfx::model_level_name("MODEL1  ", 8, 12, name), 9);
    EXPECT_EQ(std::string(name), "MODEL1.12");
}

TEST(ModelLabels, DefaultLabelsAndSubsetCaps) {
    // The label is compared by its first 8 characters, as it is a blank-padded field. MODEL999
    // fills them exactly; 1000 would need a ninth, so the number is replaced by asterisks.
    char label[32];
    lfx::make_model_label(label, 1);
    EXPECT_EQ(std::string(label, 8), "MODEL1  ");
    lfx::make_model_label(label, 999);
    EXPECT_EQ(std::string(label, 8), "MODEL999");
    lfx::make_model_label(label, 1000);
    EXPECT_EQ(std::string(label, 8), "MODEL***");
    // C(n, n/2) and 2^n - 1 for small n; they saturate for large n.
    const int64_t binomial[] = {6, 10, 20, 35, 70, 126, 252};
    for (int n = 4; n <= 10; ++n) {
        // The table starts at n = 4, hence the index n - 4. For n = 5 the values are C(5,2) = 10
        // and 2^5 - 1 = 31.
        EXPECT_EQ(lfx::largest_binomial(n), binomial[n - 4]) << n;
        EXPECT_EQ(lfx::all_subset_count(n), (int64_t{1} << n) - 1) << n;
    }
    EXPECT_EQ(lfx::largest_binomial(200), INT32_MAX);
    // Shifting a 64-bit 1 by 64 places is undefined, so the cap has to be applied before any such
    // shift. Callers get INT32_MAX for counts too large to hold.
    EXPECT_EQ(lfx::all_subset_count(64), INT32_MAX);
    EXPECT_EQ(lfx::all_subset_count(100), INT32_MAX);
}

}  // namespace
