// Every table and matrix the procedure prints reads as a reader expects: each
// column it shows has a heading text (its template's, its own label or, for
// a matrix, the name the procedure gave it, never a made-up "Col1"), every
// matrix names its rows, and counts and degrees of freedom print as
// integers.  The programs below reach every family of tables: the fitted
// model, the data pass, selection (steps, candidates, summaries, all
// subsets), observation statistics, HC tests, TEST, MTEST, RESTRICT and
// REWEIGHT.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "output/format.h"
#include "program_runner.h"

namespace lfxhost::output {
namespace {

struct PrintedHeadings : ::testing::Test, lfxtest::program_host {
    PrintedHeadings() : program_host("headings") {}

    void run(const std::string& program) {
        lfxtest::run_program_in_process(session, "libname e '" LFX_ORACLE_DIR "/../e2e/data';\n" + program);
    }
};

bool count_column(const std::string& name) {
    static const std::set<std::string> names = {"DF",   "NumDF",    "DenDF",      "Observation",
                                                "Step", "NumberIn", "NumInModel", "ModelIndex"};
    return names.count(name) != 0;
}

void check(const node& n, const std::string& where, std::set<std::string>& templates) {
    if (n.hidden) return;
    for (const auto& child : n.children) check(*child, where, templates);
    if (n.type != node_type::table && n.type != node_type::matrix) return;
    templates.insert(n.template_name);
    const table_template* t = find_template(n.template_name);
    const node view = table_view(n, t);
    const std::string table = where + " " + n.template_name + " (" + n.name + ")";
    if (n.type == node_type::matrix) {
        EXPECT_TRUE(!view.columns.empty() && view.columns[0].name == "Row") << table << ": rows without names";
    }
    for (size_t j = 0; j < view.columns.size(); ++j) {
        const column& c = view.columns[j];
        // ID and MODELDATA columns are headed by their variables' names.
        const bool variable = c.format == "IDNumVariable" || c.format == "IDCharVariable" || c.format == "Variable";
        const bool from_template = variable || (t != nullptr && t->headers.count(c.name) != 0);
        if (n.type == node_type::matrix) {
            const bool made_up = c.name.rfind("Col", 0) == 0 && c.name.size() > 3 &&
                                 std::isdigit(static_cast<unsigned char>(c.name[3])) != 0;
            EXPECT_FALSE(made_up) << table << ": column " << c.name << " has no name";
        } else if (!spanned_column(c, t)) {
            EXPECT_TRUE(from_template || !c.label.empty())
                << table << ": column " << c.name << " has no heading text in its template";
        }
        if (count_column(c.name)) {
            const std::vector<std::string> cells = format_column(view, j, t);
            for (size_t i = 0; i < cells.size(); ++i) {
                const value& v = view.rows[i][j];
                const bool whole = v.t == value::type::integer ||
                                   (v.t == value::type::number && std::isfinite(v.number) && v.number == std::floor(v.number));
                if (whole) {
                    EXPECT_EQ(cells[i].find('.'), std::string::npos) << table << ": " << c.name << " " << cells[i];
                }
            }
        }
    }
}

TEST_F(PrintedHeadings, EveryPrintedColumnHasAHeading) {
    const char* programs[] = {
        // The fitted model with its optional columns, the data pass's tables.
        "proc lfx data=e.stackloss simple corr usscp;"
        "  model y = x1 x2 x3 / ss1 ss2 stb tol vif clb covb corrb collin i xpx seqb spec dw;"
        "run; quit;",
        // Selection: candidate tables, steps, summaries; all subsets.
        "proc lfx data=e.mtcars;"
        "  model mpg = cyl disp hp wt / selection=stepwise details slentry=0.3;"
        "  model mpg = cyl disp hp wt / selection=backward details;"
        "  model mpg = {cyl disp} {hp wt} / selection=forward details slentry=0.5;"
        "  model mpg = cyl disp hp wt / selection=rsquare adjrsq cp aic best=2;"
        "run; quit;",
        // Observation statistics with an ID, HC tests.
        "proc lfx data=e.mtcars;"
        "  id car;"
        "  model mpg = wt hp / p r clm cli influence acov hccmethod=2;"
        "  test wt = 0, hp = 0 / print;"
        "run; quit;",
        // TEST, MTEST with all their matrices, RESTRICT.
        "proc lfx data=e.mtest;"
        "  model y1 y2 y3 = x1 x2 x3;"
        "  test x1 = x2 = 0 / print;"
        "  mtest x1, x2 / print details canprint mstat=exact;"
        "  mtest y1 - y2, y2 - y3, x1 / print details;"
        "run;"
        "  model y1 = x1 x2 x3;"
        "  restrict x1 = x2, x3 = 1;"
        "run; quit;",
        // REWEIGHT and the refit's tables.
        "proc lfx data=e.mtcars;"
        "  weight carb;"
        "  model mpg = wt hp / p;"
        "run;"
        "  reweight obs. = 5;"
        "  print;"
        "run; quit;",
    };
    std::set<std::string> templates;
    for (const char* program : programs) {
        run(program);
        const auto& steps = output->tree().steps;
        ASSERT_FALSE(steps.empty());
        for (const auto& n : steps.back().nodes) check(*n, program, templates);
    }
    // The families the programs must have reached.
    for (const char* name :
         {"Vesk.LFX.SelectionSummary", "Vesk.LFX.SelParmEst", "Vesk.LFX.EntryStatistics", "Vesk.LFX.RemovalStatistics",
          "Vesk.LFX.SubsetSelSummary", "Vesk.Lfx.OutputStatistics", "Vesk.Lfx.TestCov", "Vesk.LFX.InvTestCov",
          "Vesk.LFX.ErrorSSCP", "Vesk.LFX.HypothesisSSCP", "Vesk.LFX.ErrorPlusHypothesis", "Vesk.LFX.Eigenvectors",
          "Vesk.LFX.Eigenvalues", "Vesk.LFX.MTransform", "Vesk.LFX.MTestCov", "Vesk.LFX.MultStat", "Vesk.LFX.Canon",
          "Vesk.LFX.ParameterEstimates", "Vesk.LFX.SimpleStatistics", "Vesk.LFX.ACovTestANOVA"})
        EXPECT_EQ(templates.count(name), 1u) << name << " not reached";
}

// The CORR matrix is headed by what it holds: correlations about the means
// with an intercept, uncorrected ones about zero without one.
TEST_F(PrintedHeadings, CorrelationMatrixTitleSaysWhetherItIsUncorrected) {
    const std::pair<const char*, const char*> cases[] = {
        {"proc lfx data=e.stackloss corr; model y = x1 x2; run; quit;", "Correlation"},
        {"proc lfx data=e.stackloss corr; model y = x1 x2 / noint; run; quit;", "Uncorrected Correlation"},
    };
    for (const auto& [program, title] : cases) {
        run(program);
        const auto& steps = output->tree().steps;
        ASSERT_FALSE(steps.empty());
        std::vector<const node*> found;
        std::vector<const node*> todo;
        for (const auto& n : steps.back().nodes) todo.push_back(n.get());
        while (!todo.empty()) {
            const node* n = todo.back();
            todo.pop_back();
            if (n->template_name == "Vesk.LFX.Corr") found.push_back(n);
            for (const auto& c : n->children) todo.push_back(c.get());
        }
        ASSERT_EQ(found.size(), 1u) << program;
        EXPECT_EQ(table_title(*found[0], find_template("Vesk.LFX.Corr")), title) << program;
    }
}

}  // namespace
}  // namespace lfxhost::output
