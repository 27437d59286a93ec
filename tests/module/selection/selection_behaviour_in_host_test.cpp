// How the stepwise-family selection behaves at its edges: ties, the
// STEPWISE cycle guard, MAXSTEP=, a collinear column that comes back after a
// removal, a dependent in tiny units, a full model without error degrees of
// freedom, an empty selection, MAXR with { } groups, two dependents and
// NOPRINT.  The numbers of the ordinary paths are checked against R in
// stepwise_in_host_test.cpp; these tests check the structure and the notes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "output/format.h"
#include "output/render.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

struct SelectionBehaviour : ::testing::Test, lfxtest::program_host {
    SelectionBehaviour() : program_host("selection-edges") {}

    void write(const std::string& name, const std::string& csv) {
        std::ofstream(dir + "/work/" + name + ".csv") << csv;
    }
    std::vector<lfxhost::step_outcome> run(const std::string& program) {
        return lfxtest::run_program_in_process(session, program);
    }
    // The levels of type `type` in the last step, in order.
    std::vector<const node*> levels(const std::string& type) const {
        std::vector<const node*> found;
        const auto& steps = output->tree().steps;
        if (steps.empty()) return found;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.type == node_type::level && n.level_type == type) found.push_back(&n);
            // The diagnostic graphs have dependent levels of their own.
            if (n.name == "ObswiseStats") return;
            for (const auto& c : n.children) self(self, *c);
        };
        for (const auto& n : steps.back().nodes) walk(walk, *n);
        return found;
    }
};

const node* child_named(const node& level, const std::string& name) {
    for (const auto& c : level.children)
        if (c->name == name) return c.get();
    return nullptr;
}

std::string text_of(const node& table, size_t row, const std::string& column) {
    for (size_t j = 0; j < table.columns.size(); ++j)
        if (table.columns[j].name == column && row < table.rows.size()) return table.rows[row][j].text;
    return "<none>";
}

double number_of(const node& table, size_t row, const std::string& column) {
    for (size_t j = 0; j < table.columns.size(); ++j)
        if (table.columns[j].name == column && row < table.rows.size()) {
            const value& v = table.rows[row][j];
            return v.t == value::type::integer ? static_cast<double>(v.integer) : v.number;
        }
    return std::nan("");
}

// Every text line written directly in the dependent's level.
std::vector<std::string> notes(const node& dependent) {
    std::vector<std::string> lines;
    for (const auto& c : dependent.children)
        if (c->type == node_type::text)
            for (const std::string& l : c->lines) lines.push_back(l);
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& l : lines)
        if (l.rfind(start, 0) == 0) return true;
    return false;
}

const std::string mtcars = "libname sel '" LFX_ORACLE_DIR "/selection/data';\n";
const std::string mt_regressors = "cyl disp hp drat wt qsec vs am gear carb";

// x1 and x2 have the same sum of squares with y: the rows come in pairs
// that swap them.
const char* tie_data =
    "y,x1,x2,x3\n3,1,2,0.5\n3,2,1,0.5\n4,3,5,-1\n4,5,3,-1\n1,0,4,2\n1,4,0,2\n6,7,8,0\n6,8,7,0\n";

TEST_F(SelectionBehaviour, EqualScoresGoToTheLowerColumn) {
    write("tie", tie_data);
    for (const char* method : {"forward", "stepwise"}) {
        run(std::string("proc lfx data=tie; model y = x1 x2 x3 / selection=") + method + " slentry=0.99;\nrun;\nquit;\n");
        const auto deps = levels("Dependent");
        ASSERT_EQ(deps.size(), 1u) << method;
        const node* summary = child_named(*deps[0], "SelectionSummary");
        ASSERT_NE(summary, nullptr) << method;
        EXPECT_EQ(text_of(*summary, 0, "VarEntered"), "x1") << method;
    }
}

TEST_F(SelectionBehaviour, StepLimitsAndTheNotesThatEndASelection) {
    // STEPWISE that would take back the column it just removed stops (533).
    run(mtcars + "proc lfx data=sel.mtcars; model mpg = " + mt_regressors +
        " / selection=stepwise slentry=0.3 slstay=0.05;\nrun;\nquit;\n");
    auto deps = levels("Dependent");
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_TRUE(has_line(notes(*deps[0]), "The last variable removed would be entered again at once"));
    // MAXSTEP=2 under FORWARD: two steps and note 620.
    run(mtcars + "proc lfx data=sel.mtcars; model mpg = " + mt_regressors + " / selection=forward maxstep=2;\nrun;\nquit;\n");
    deps = levels("Dependent");
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_EQ(child_named(*deps[0], "SelectionSummary")->rows.size(), 2u);
    EXPECT_TRUE(has_line(notes(*deps[0]), "The selection stopped because the maximum number of steps"));
    // STEPWISE and BACKWARD have notes of their own for MAXSTEP=.
    run(mtcars + "proc lfx data=sel.mtcars; model mpg = " + mt_regressors + " / selection=stepwise maxstep=1;\nrun;\nquit;\n");
    EXPECT_TRUE(has_line(notes(*levels("Dependent").at(0)), "The stepwise selection stopped because the maximum"));
    run(mtcars + "proc lfx data=sel.mtcars; model mpg = " + mt_regressors + " / selection=backward maxstep=1;\nrun;\nquit;\n");
    EXPECT_TRUE(has_line(notes(*levels("Dependent").at(0)), "The backward elimination stopped because the maximum"));
    // FORWARD with every effect forced in has nothing to do (246).
    run(mtcars + "proc lfx data=sel.mtcars; model mpg = cyl wt / selection=forward include=2;\nrun;\nquit;\n");
    deps = levels("Dependent");
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_TRUE(has_line(notes(*deps[0]), "No effect can enter or leave the model"));
    EXPECT_EQ(child_named(*deps[0], "SelectionSummary"), nullptr);
    // Every candidate entered (566).
    run(mtcars + "proc lfx data=sel.mtcars; model mpg = cyl wt / selection=forward;\nrun;\nquit;\n");
    EXPECT_TRUE(has_line(notes(*levels("Dependent").at(0)), "All variables have been entered into the model."));
}

// x3 = x1 + x2 is left out of the full starting model of BACKWARD; once x1
// has gone it is swept in again as a step of its own, and the summary then
// shows an entered column.
TEST_F(SelectionBehaviour, ACollinearColumnComesBackAfterARemoval) {
    std::string csv = "y,x1,x2,x3,x4\n";
    const double x1[] = {0.3, -1.2, 0.8, 1.9, -0.4, 0.1, -2.0, 1.1, 0.6, -0.9, 1.4, -0.2};
    const double e[] = {0.05, -0.1, 0.02, 0.07, -0.03, 0.01, -0.06, 0.04, -0.02, 0.08, -0.05, 0.03};
    for (int i = 0; i < 12; ++i) {
        const double x2 = i % 4 + 0.5 * (i % 3), x4 = (i * 7) % 5 - 2.0;
        const double y = 2 * x2 - 3 * x4 + e[i];
        csv += std::to_string(y) + "," + std::to_string(x1[i]) + "," + std::to_string(x2) + "," +
               std::to_string(x1[i] + x2) + "," + std::to_string(x4) + "\n";
    }
    write("collinear", csv);
    run("proc lfx data=collinear; model y = x1 x2 x3 x4 / selection=backward slstay=0.05;\nrun;\nquit;\n");
    const auto deps = levels("Dependent");
    ASSERT_EQ(deps.size(), 1u);
    const node* summary = child_named(*deps[0], "SelectionSummary");
    ASSERT_NE(summary, nullptr);
    ASSERT_GE(summary->rows.size(), 2u);
    EXPECT_EQ(text_of(*summary, 0, "VarRemoved"), "x1");
    EXPECT_EQ(text_of(*summary, 1, "VarEntered"), "x3");
    EXPECT_EQ(text_of(*summary, 1, "VarRemoved"), "");
}

// A dependent in units of 1e-6 selects as it does in its own units: the
// exact-fit note is judged against the dependent's total sum of squares.
TEST_F(SelectionBehaviour, RescalingTheDependentChangesNothing) {
    std::ifstream in(LFX_ORACLE_DIR "/selection/data/swiss.csv");
    std::string header, line, scaled;
    std::getline(in, header);
    scaled = header + "\n";
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", std::stod(line.substr(0, comma)) * 1e-6);
        scaled += buffer + line.substr(comma) + "\n";
    }
    write("tiny", scaled);
    const std::string model = "model Fertility = Agriculture Examination Education Catholic Infant / selection=forward;";
    run("libname sel '" LFX_ORACLE_DIR "/selection/data';\nproc lfx data=sel.swiss; " + model + "\nrun;\nquit;\n");
    const node* plain = child_named(*levels("Dependent").at(0), "SelectionSummary");
    ASSERT_NE(plain, nullptr);
    const std::vector<std::string> plain_notes = notes(*levels("Dependent").at(0));
    const auto plain_rows = plain->rows.size();
    std::vector<double> plain_r2;
    for (size_t i = 0; i < plain_rows; ++i) plain_r2.push_back(number_of(*plain, i, "ModelRsquare"));
    run("proc lfx data=tiny; " + model + "\nrun;\nquit;\n");
    const node* small = child_named(*levels("Dependent").at(0), "SelectionSummary");
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(small->rows.size(), plain_rows);
    for (size_t i = 0; i < plain_rows; ++i) EXPECT_NEAR(number_of(*small, i, "ModelRsquare"), plain_r2[i], 1e-9);
    EXPECT_EQ(notes(*levels("Dependent").at(0)), plain_notes);
    EXPECT_FALSE(has_line(plain_notes, "The model fits the dependent variable exactly"));

    // MAXR and MINR make the same exchanges in either unit: the models of
    // every step, in order.
    auto models = [&] {
        std::vector<std::string> found;
        for (const node* step : levels("Step"))
            if (const node* estimates = child_named(*step, "SelParmEst"); estimates != nullptr) {
                std::string names;
                for (size_t i = 0; i < estimates->rows.size(); ++i) names += text_of(*estimates, i, "Variable") + " ";
                found.push_back(names);
            }
        return found;
    };
    for (const char* method : {"maxr", "minr"}) {
        const std::string exchange =
            std::string("model Fertility = Agriculture Examination Education Catholic Infant / selection=") + method +
            " start=2 stop=4;";
        run("libname sel '" LFX_ORACLE_DIR "/selection/data';\nproc lfx data=sel.swiss; " + exchange +
            "\nrun;\nquit;\n");
        const auto own_units = models();
        run("proc lfx data=tiny; " + exchange + "\nrun;\nquit;\n");
        EXPECT_GT(own_units.size(), 3u) << method;
        EXPECT_EQ(models(), own_units) << method;
    }
}

// An exact fit ends with its own note, in any units.
TEST_F(SelectionBehaviour, AnExactFitEndsWithItsNote) {
    for (const char* scale : {"1", "1e-6"}) {
        std::string csv = "y,x1,x2\n";
        for (int i = 0; i < 8; ++i) {
            char row[96];
            std::snprintf(row, sizeof row, "%.17g,%d,%d\n", (2.0 * i + 3.0) * std::stod(scale), i, (i * 5) % 7);
            csv += row;
        }
        write("exact", csv);
        run("proc lfx data=exact; model y = x1 x2 / selection=forward;\nrun;\nquit;\n");
        const auto deps = levels("Dependent");
        ASSERT_EQ(deps.size(), 1u) << scale;
        EXPECT_TRUE(has_line(notes(*deps[0]), "The model fits the dependent variable exactly")) << scale;
        const node* summary = child_named(*deps[0], "SelectionSummary");
        ASSERT_NE(summary, nullptr) << scale;
        EXPECT_EQ(summary->rows.size(), 1u) << scale;
    }
}

// After an exact fit reached with data whose sums carry rounding, the
// candidate tables agree with the step report: removing a column of the
// fit has an infinite F, entering another one explains nothing; in any
// units.
TEST_F(SelectionBehaviour, CandidateTablesAfterAnExactFit) {
    for (const double scale : {1.0, 1e-6}) {
        SCOPED_TRACE(scale);
        std::string csv = "y,x1,x2,x3\n";
        for (int i = 1; i <= 12; ++i) {
            const double x1 = 3 * std::sin(1.3 * i), x2 = std::cos(0.7 * i * i), x3 = 2 * std::cos(1.7 * i) + 0.1 * i;
            char row[160];
            std::snprintf(row, sizeof row, "%.17g,%.17g,%.17g,%.17g\n", (1 + 2 * x1 - x3) * scale, x1, x2,
                          x3);
            csv += row;
        }
        write("exactdetails", csv);
        run("proc lfx data=exactdetails; model y = x1 x2 x3 / selection=stepwise slentry=0.5 slstay=0.5 details;\n"
            "run;\nquit;\n");
        const node* removal = nullptr;
        const node* entry = nullptr;
        for (const node* step : levels("Step"))
            if (const node* r = child_named(*step, "RemovalStatistics"); r != nullptr && r->rows.size() == 2) {
                removal = r;
                entry = child_named(*step, "EntryStatistics");
            }
        ASSERT_NE(removal, nullptr);
        ASSERT_NE(entry, nullptr);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(lfxhost::output::special_missing_name(number_of(*removal, i, "FValue")), ".I") << i;
            EXPECT_EQ(number_of(*removal, i, "ProbF"), 0.0) << i;
        }
        ASSERT_EQ(entry->rows.size(), 1u);
        EXPECT_EQ(text_of(*entry, 0, "Variable"), "x2");
        EXPECT_EQ(std::bit_cast<uint64_t>(number_of(*entry, 0, "FValue")), 0xFFFFD10000000000ULL);
        EXPECT_EQ(std::bit_cast<uint64_t>(number_of(*entry, 0, "ProbF")), 0xFFFFD10000000000ULL);
        EXPECT_NEAR(number_of(*entry, 0, "ModelRSquare"), 1.0, 1e-12);
    }
}

// The model that the selection leaves is the one the later reports fit.
TEST_F(SelectionBehaviour, LaterReportsSeeTheSelectedModel) {
    run(mtcars + "proc lfx data=sel.mtcars; model mpg = " + mt_regressors +
        " / selection=forward slentry=0.05;\nrun;\nprint anova;\nrun;\nquit;\n");
    const auto fits = levels("Dependent");
    size_t checked = 0;
    for (const node* d : fits)
        if (const node* estimates = child_named(*d, "ParameterEstimates"); estimates != nullptr) {
            std::vector<std::string> names;
            for (size_t i = 0; i < estimates->rows.size(); ++i) names.push_back(text_of(*estimates, i, "Variable"));
            EXPECT_EQ(names, (std::vector<std::string>{"Intercept", "cyl", "wt"}));
            ++checked;
        }
    EXPECT_GE(checked, 1u);
}

// Five observations and four regressors: the full model has no error
// degrees of freedom, so Cp has no error variance to use.
TEST_F(SelectionBehaviour, CpIsMissingWithoutAFullModelErrorVariance) {
    write("small", "y,a,b,c,d\n1,1,0,3,2\n3,2,1,1,0\n2,4,1,2,5\n5,3,0,0,1\n4,6,2,4,3\n");
    run("proc lfx data=small; model y = a b c d / selection=forward slentry=0.99;\nrun;\nquit;\n");
    const node* summary = child_named(*levels("Dependent").at(0), "SelectionSummary");
    ASSERT_NE(summary, nullptr);
    ASSERT_GE(summary->rows.size(), 1u);
    for (size_t i = 0; i < summary->rows.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(number_of(*summary, i, "Cp")), 0xFFFFD10000000000ULL) << i;
}

// A candidate whose entry would leave no error degrees of freedom fits
// the data exactly, but there is no F test of it: its F and p-value are
// missing, not infinite and 0.
TEST_F(SelectionBehaviour, NoEntryTestWithoutErrorDegreesOfFreedom) {
    write("small", "y,a,b,c,d\n1,1,0,3,2\n3,2,1,1,0\n2,4,1,2,5\n5,3,0,0,1\n4,6,2,4,3\n");
    run("proc lfx data=small; model y = a b c d / selection=forward slentry=0.99 details;\nrun;\nquit;\n");
    size_t checked = 0;
    for (const node* step : levels("Step"))
        if (const node* entry = child_named(*step, "EntryStatistics"); entry != nullptr)
            for (size_t i = 0; i < entry->rows.size(); ++i) {
                if (number_of(*entry, i, "DenDF") > 0) continue;
                EXPECT_EQ(std::bit_cast<uint64_t>(number_of(*entry, i, "FValue")), 0xFFFFD10000000000ULL) << i;
                EXPECT_EQ(std::bit_cast<uint64_t>(number_of(*entry, i, "ProbF")), 0xFFFFD10000000000ULL) << i;
                ++checked;
            }
    EXPECT_GE(checked, 1u);
}

// DETAILS=STEPS and DETAILS=SUMMARY report the steps without candidate
// tables; DETAILS shows them.
TEST_F(SelectionBehaviour, OnlyDetailsAndDetailsAllShowCandidateTables) {
    const struct {
        const char* option;
        bool tables;
    } cases[] = {{"", false}, {" details=steps", false}, {" details=summary", false}, {" details", true},
                 {" details=all", true}};
    for (const auto& c : cases) {
        run(mtcars + "proc lfx data=sel.mtcars; model mpg = " + mt_regressors + " / selection=stepwise" + c.option +
            ";\nrun;\nquit;\n");
        const auto steps = levels("Step");
        ASSERT_FALSE(steps.empty()) << c.option;
        bool any = false;
        for (const node* s : steps)
            if (child_named(*s, "EntryStatistics") != nullptr || child_named(*s, "RemovalStatistics") != nullptr)
                any = true;
        EXPECT_EQ(any, c.tables) << c.option;
        EXPECT_NE(child_named(*levels("Dependent").at(0), "SelectionSummary"), nullptr) << c.option;
    }
}

// MAXR and MINR exchange single regressors: with { } groups the statement
// fails with its message under either procedure name, rather than taking
// the groups' regressors one at a time.
TEST_F(SelectionBehaviour, MaxrRefusesGroupsAndSaysSo) {
    const char* programs[] = {
        "proc stepwise data=sel.mtcars; model mpg = {cyl disp} hp / maxr;\nrun;\n",
        "proc stepwise data=sel.mtcars; model mpg = {cyl disp} hp / minr;\nrun;\n",
        "proc lfx data=sel.mtcars; model mpg = {cyl disp} hp / selection=maxr;\nrun;\n",
        "proc lfx data=sel.mtcars; model mpg = {cyl disp} {hp wt} / selection=minr;\nrun;\n",
    };
    for (const char* program : programs) {
        const size_t from = session.log().copy().size();
        const auto outcomes = run(mtcars + program);
        const std::string log = session.log().copy().substr(from);
        ASSERT_EQ(outcomes.size(), 1u) << program;
        EXPECT_EQ(outcomes[0].return_code, 8) << program << log;
        EXPECT_NE(log.find("MAXR and MINR select single regressors"), std::string::npos) << program << log;
        EXPECT_EQ(log.find("treated one at a time"), std::string::npos) << program << log;
        // No step of a selection was reported.
        EXPECT_TRUE(levels("Step").empty()) << program;
    }
}

// With two dependents the second starts from the same starting model and
// selects on its own; NOPRINT selects without printing.
TEST_F(SelectionBehaviour, TwoDependentsAndNoprint) {
    run(mtcars + "proc lfx data=sel.mtcars; model mpg qsec = cyl disp hp wt / selection=forward include=1;\nrun;\nquit;\n");
    const auto deps = levels("Dependent");
    ASSERT_GE(deps.size(), 2u);
    EXPECT_EQ(deps[0]->name, "mpg");
    EXPECT_EQ(deps[1]->name, "qsec");
    for (const node* d : {deps[0], deps[1]}) {
        // The starting model (cyl, forced in) is reported first in each.
        ASSERT_FALSE(d->children.empty());
        bool start = false;
        for (const auto& c : d->children)
            if (c->type == node_type::level && c->name == "Step0") start = true;
        EXPECT_TRUE(start) << d->name;
    }
    run(mtcars + "proc lfx data=sel.mtcars noprint; model mpg = " + mt_regressors + " / selection=stepwise;\nrun;\nquit;\n");
    EXPECT_TRUE(levels("Step").empty());
}

// The effects INCLUDE= forces into every model are marked in the step's
// parameter estimates, with the footnote saying what the mark means, in the
// listing and the HTML report alike; the JSON document keeps the ForcedIn
// column and writes the footnote switch as a number.
TEST_F(SelectionBehaviour, ForcedInEffectsAreMarked) {
    const struct {
        const char* model;
        std::vector<std::string> forced;  // the Variable texts of the forced rows
    } cases[] = {
        {"model mpg = cyl disp hp wt / selection=backward;", {}},
        {"model mpg = cyl disp hp wt / selection=forward include=2 slentry=0.5;", {"cyl", "disp"}},
        {"model mpg = {cyl disp} {hp wt} / selection=forward include=1 slentry=0.5;", {"GROUP1"}},
    };
    const std::string footnote = "* Forced into every model by INCLUDE=.";
    for (const auto& c : cases) {
        const size_t listed = output->listing().size();
        run(mtcars + "proc lfx data=sel.mtcars; " + c.model + "\nrun;\nquit;\n");
        const std::string listing = output->listing().substr(listed);
        std::vector<const node*> tables;
        for (const node* step : levels("Step"))
            if (const node* t = child_named(*step, "SelParmEst")) tables.push_back(t);
        ASSERT_FALSE(tables.empty()) << c.model;
        for (const node* t : tables) {
            const auto* templ = lfxhost::output::find_template(t->template_name);
            const node view = lfxhost::output::table_view(*t, templ);
            size_t marked = 0;
            for (size_t i = 0; i < view.rows.size(); ++i) {
                const std::string v = text_of(view, i, "Variable");
                const bool forced = number_of(*t, i, "ForcedIn") == 1;
                EXPECT_EQ(v.size() > 2 && v.compare(v.size() - 2, 2, " *") == 0, forced) << c.model << " " << v;
                if (forced) {
                    ASSERT_LT(marked, c.forced.size()) << c.model << " " << v;
                    EXPECT_NE(v.find(c.forced[marked]), std::string::npos) << c.model << " " << v;
                    ++marked;
                }
            }
            EXPECT_EQ(marked, c.forced.size()) << c.model;
            const auto notes = lfxhost::output::table_footnotes(*t, templ);
            EXPECT_EQ(notes, c.forced.empty() ? std::vector<std::string>{} : std::vector<std::string>{footnote})
                << c.model;
            // The switch is a number, not a control character.
            ASSERT_EQ(t->dynamics.count("printFoot"), 1u);
            EXPECT_EQ(t->dynamics.at("printFoot").t, value::type::integer) << c.model;
        }
        EXPECT_EQ(listing.find(footnote) != std::string::npos, !c.forced.empty()) << c.model;
        const std::string html = lfxhost::output::render_html(output->tree());
        EXPECT_EQ(html.find(footnote) != std::string::npos, !c.forced.empty()) << c.model;
        const std::string json = lfxhost::output::render_json(output->tree());
        EXPECT_EQ(json.find("\\u0001"), std::string::npos) << c.model;
    }
}

}  // namespace
