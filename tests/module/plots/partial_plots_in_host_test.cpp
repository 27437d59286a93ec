// Partial regression plots: the plotted coordinates of every regressor and
// the intercept against R's residuals (tests/oracle/plots/plots_oracle.R),
// the PARTIALDATA table alone with its column names, and the graph data
// with graphics on.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/output_system.h"
#include "program_runner.h"

namespace {

using json = nlohmann::json;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

struct PartialPlots : ::testing::Test, lfxtest::program_host {
    PartialPlots() : program_host("partial") {}
    // Puts the libname statement in front of each program, so the tests can name their data as
    // p.points or p.cars.
    void run(const std::string& program) {
        const std::string library = std::string(LFX_ORACLE_DIR "/plots/data");
        lfxtest::run_program_in_process(session, "libname p '" + library + "';\n" + program);
    }
    std::string log() { return session.log().copy(); }
    // The nodes of the last step named `name`, graphs and preformatted text
    // included.
    std::vector<const node*> objects(const std::string& name) const {
        // Walks the last step depth first, a parent before its children, so the result is in
        // output order and the tests can index it. Reading only the last step keeps graphs of an
        // earlier run in the same test out of the counts. With no steps the result is empty.
        std::vector<const node*> found;
        const auto& steps = output->tree().steps;
        if (steps.empty()) return found;
        // A lambda has no name for itself inside its own body, so it is handed to itself as the
        // first argument.
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.name == name) found.push_back(&n);
            for (const auto& child : n.children) self(self, *child);
        };
        for (const auto& n : steps.back().nodes) walk(walk, *n);
        return found;
    }
};

std::vector<std::string> column_names(const node& n) {
    std::vector<std::string> names;
    for (const auto& c : n.columns) names.push_back(c.name);
    return names;
}

// Integer cells are widened to double so that every column compares alike. An unknown column
// records a failure and returns 0, so the caller's loop goes on.
double number(const node& n, size_t row, const std::string& column) {
    for (size_t j = 0; j < n.columns.size(); ++j)
        if (n.columns[j].name == column) {
            const value v = lfxhost::output::cell_value(n, row, j);
            return v.t == value::type::integer ? static_cast<double>(v.integer) : v.number;
        }
    ADD_FAILURE() << "no column " << column;
    return 0;
}

json oracle() {
    std::ifstream in(LFX_ORACLE_DIR "/plots/cases.json");
    // Not a fatal assertion, since those cannot be used in a function that returns a value. If the
    // file cannot be opened, the parse below throws and ends the test.
    EXPECT_TRUE(in.good());
    return json::parse(in);
}

void expect_coordinates(const node& table, const std::string& x_column, const std::string& y_column,
                        const json& expected, const std::string& what) {
    // The row count is checked first because the loop indexes the expected arrays by table row. A
    // mismatch leaves only this helper, and the calling test continues.
    ASSERT_EQ(lfxhost::output::row_count(table), expected["u"].size()) << what;
    for (size_t i = 0; i < lfxhost::output::row_count(table); ++i) {
        const double u = expected["u"][i].get<double>(), v = expected["v"][i].get<double>();
        // The tolerance is absolute near zero and relative for large values: 1e-9 for u = 0, about
        // 1e-6 for u = 1000.
        EXPECT_NEAR(number(table, i, x_column), u, 1e-9 * (1 + std::fabs(u))) << what << " x, row " << i + 1;
        EXPECT_NEAR(number(table, i, y_column), v, 1e-9 * (1 + std::fabs(v))) << what << " y, row " << i + 1;
    }
}

// The printer form: one plot per parameter, and the data table's
// coordinates are R's.
TEST_F(PartialPlots, CoordinatesOfEveryParameterMatchR) {
    const json o = oracle()["partial"];
    // With plots=none the PARTIAL option gives printer plots instead of a graph, which is why
    // three PartialPlot objects are expected below and not one panel.
    run("proc lfx data=p.points plots=none; model y = x x2 / partial partialdata; run; quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    const std::vector<const node*> tables = objects("PartialPlotData");
    ASSERT_EQ(tables.size(), 1u) << log();
    // After Observation each parameter has two columns, the horizontal coordinate part_x and then
    // the vertical part_y_x, with the dependent's name in the middle. The intercept comes first.
    const std::vector<std::string> names = {"Observation", "part_Intercept", "part_y_Intercept", "part_x",
                                            "part_y_x",    "part_x2",        "part_y_x2"};
    EXPECT_EQ(column_names(*tables[0]), names);
    expect_coordinates(*tables[0], "part_Intercept", "part_y_Intercept", o["Intercept"], "Intercept");
    expect_coordinates(*tables[0], "part_x", "part_y_x", o["x"], "x");
    expect_coordinates(*tables[0], "part_x2", "part_y_x2", o["x2"], "x2");
    const std::vector<const node*> plots = objects("PartialPlot");
    ASSERT_EQ(plots.size(), 3u);
    EXPECT_EQ(plots[0]->label, "y*Intercept");
    EXPECT_EQ(plots[2]->label, "y*x2");
    EXPECT_TRUE(plots[1]->page_start);
}

// Weighted fits on other data: two dependents, a missing dependent value and
// a weight of 0 (neither gives a row), and a model without an intercept,
// against R's weighted residuals.
TEST_F(PartialPlots, WeightedCoordinatesOfTwoDependentsAndNoInterceptMatchR) {
    const json o = oracle()["partial_weighted"];
    run("proc lfx data=p.cars plots=none; weight w; model mpg qsec = wt hp / partial partialdata; run;"
        " model mpg = wt hp / noint partialdata; run; quit;");
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    const std::vector<const node*> tables = objects("PartialPlotData");
    // The first model has two dependents and gives a table for each, the second model gives one
    // more: 2 + 1 = 3, in the order of fits.
    ASSERT_EQ(tables.size(), 3u) << log();
    const struct {
        const char* dependent;
        const char* oracle;
        std::vector<std::string> parameters;
    } fits[] = {{"mpg", "mpg", {"Intercept", "wt", "hp"}},
                {"qsec", "qsec", {"Intercept", "wt", "hp"}},
                {"mpg", "mpg_noint", {"wt", "hp"}}};
    for (size_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(fits[t].oracle);
        // Builds the expected header from the fit. For mpg_noint it is Observation, part_wt,
        // part_mpg_wt, part_hp, part_mpg_hp, with no intercept pair.
        std::vector<std::string> names = {"Observation"};
        for (const std::string& p : fits[t].parameters) {
            names.push_back("part_" + p);
            names.push_back("part_" + std::string(fits[t].dependent) + "_" + p);
        }
        EXPECT_EQ(column_names(*tables[t]), names);
        for (const std::string& p : fits[t].parameters)
            expect_coordinates(*tables[t], "part_" + p, "part_" + std::string(fits[t].dependent) + "_" + p,
                               o[fits[t].oracle][p], p);
    }
    // Two dependents times three parameters make 6. The second model asks for PARTIALDATA without
    // PARTIAL and so adds none.
    EXPECT_EQ(objects("PartialPlot").size(), 6u);  // the printer plots of the first model
}

// PARTIALDATA alone: the data table only, no plots and no graphs.
TEST_F(PartialPlots, PartialDataAloneGivesOnlyTheTable) {
    // PLOTS= is left out on purpose here: even with graphics not turned off, PARTIALDATA must not
    // bring up a graph.
    run("proc lfx data=p.points; model y = x x2 / partialdata; run; quit;");
    EXPECT_EQ(log().find("WARNING"), std::string::npos) << log();
    ASSERT_EQ(objects("PartialPlotData").size(), 1u) << log();
    EXPECT_TRUE(objects("PartialPlot").empty());
    EXPECT_TRUE(objects("PartialPlots").empty());
    EXPECT_TRUE(objects("PartialData").empty());
}

// With graphics the coordinates are the data of the panel graph.
TEST_F(PartialPlots, WithGraphicsThePanelCarriesTheCoordinates) {
    const json o = oracle()["partial"];
    run("proc lfx data=p.points; model y = x x2 / partial; run; quit;");
    const std::vector<const node*> graphs = objects("PartialPlot");
    ASSERT_EQ(graphs.size(), 1u) << log();
    const node& g = *graphs[0];
    EXPECT_EQ(g.type, node_type::graph);
    EXPECT_EQ(g.template_name, "Vesk.Lfx.Graphics.PartialPanel");
    // The graph numbers its column pairs by parameter instead of naming them. The intercept is 1,
    // so regressor x is found in x_2 and y_2.
    const std::vector<std::string> names = {"Observation", "x_1", "y_1", "x_2", "y_2", "x_3", "y_3"};
    EXPECT_EQ(column_names(g), names);
    expect_coordinates(g, "x_2", "y_2", o["x"], "x");
    // Asserted before the lookup because at() throws on a missing key.
    ASSERT_TRUE(g.dynamics.count("_NPLOTS"));
    EXPECT_EQ(g.dynamics.at("_NPLOTS").number, 3);
}

// MODELLABEL labels the unpacked graphs as it labels the panels.
TEST_F(PartialPlots, ModelLabelOnPanelsAndUnpackedGraphs) {
    for (const char* plots : {"modellabel", "unpack modellabel"}) {
        SCOPED_TRACE(plots);
        run(std::string("proc lfx data=p.points plots(only ") + plots + ")=partial; model y = x x2 / partial; run; quit;");
        const std::vector<const node*> graphs = objects("PartialPlot");
        // Packed, the three parameters share one panel graph; with UNPACK each has its own, so 3
        // graphs are expected.
        ASSERT_EQ(graphs.size(), std::string(plots) == "modellabel" ? 1u : 3u) << log();
        for (const node* g : graphs) {
            ASSERT_TRUE(g->dynamics.count("_MODELLABEL")) << g->template_name;
            // The model statement carries no label of its own, so the text is the default MODEL1.
            EXPECT_EQ(g->dynamics.at("_MODELLABEL").text, "MODEL1") << g->template_name;
        }
    }
}

}  // namespace
