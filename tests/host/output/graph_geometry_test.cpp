// The residual histogram's bins, its normal and kernel density curves and
// the Q-Q plot's normal scores, against R (tests/oracle/graphs/
// geometry_oracle.R: hist with Sturges' bins, dnorm, the Gaussian kernel
// with bw.nrd0, qnorm(ppoints(n, a = 3/8))) on residuals of fits to R's data
// sets and on values lying on the bin edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "output/graphs/graph_geometry.h"
#include "output/graphs/graph_template.h"
#include "output/render.h"

namespace {

using namespace lfxhost::output::graphs;

std::vector<double> numbers(const nlohmann::json& a) {
    std::vector<double> v;
    for (const auto& x : a) v.push_back(x.is_null() ? std::nan("") : x.get<double>());
    return v;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol,
                     const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << what << " [" << i << "]";
            continue;
        }
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << what << " [" << i << "]";
    }
}

TEST(GraphGeometry, HistogramDensitiesAndNormalScoresAgreeWithR) {
    std::ifstream in(LFX_ORACLE_DIR "/graphs/geometry.json");
    ASSERT_TRUE(in) << "tests/oracle/graphs/geometry.json";
    const nlohmann::json cases = nlohmann::json::parse(in);
    ASSERT_GE(cases.size(), 10u);
    for (const auto& [name, c] : cases.items()) {
        SCOPED_TRACE(name);
        const std::vector<double> v = numbers(c["values"]);
        const std::vector<double> breaks = histogram_breaks(v);
        expect_near_all(breaks, numbers(c["breaks"]), 1e-12, "breaks");
        expect_near_all(histogram_percents(v, breaks), numbers(c["percent"]), 1e-12, "percent");
        const double h = kernel_bandwidth(v);
        const double want_h = numbers(c["bandwidth"])[0];
        if (std::isnan(want_h))
            EXPECT_TRUE(std::isnan(h));
        else
            EXPECT_NEAR(h, want_h, 1e-12 * want_h);
        const double mean = numbers(c["mean"])[0], sd = numbers(c["sd"])[0];
        std::vector<double> normal, kernel;
        for (double x : numbers(c["at"])) {
            normal.push_back(normal_density(mean, sd, x));
            kernel.push_back(kernel_density(v, h, x));
        }
        expect_near_all(normal, numbers(c["normal"]), 1e-12, "normal");
        expect_near_all(kernel, numbers(c["kernel"]), 1e-12, "kernel");
        expect_near_all(normal_scores(v.size()), numbers(c["qq_x"]), 1e-12, "normal scores");
    }
}

}  // namespace

namespace {

using lfxhost::output::column_kind;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

// The texts of a picture's <text> elements.
std::vector<std::string> texts_of(const std::string& svg) {
    std::vector<std::string> t;
    for (size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
        const size_t open = svg.find('>', at), close = svg.find("</text>", at);
        if (open != std::string::npos && close != std::string::npos) t.push_back(svg.substr(open + 1, close - open - 1));
    }
    return t;
}

bool has(const std::vector<std::string>& t, const std::string& s) { return std::find(t.begin(), t.end(), s) != t.end(); }

// A residual plot of n rows: row i at (x(i), residual(i)).
template <class X, class R>
node residual_plot_of(int n, X x, R residual) {
    node g;
    g.type = node_type::graph;
    g.template_name = "Vesk.LFX.Graphics.ResidualPlot";
    for (const char* c : {"_INDEPVAR1", "Residual"}) g.columns.push_back({c, c, column_kind::number, "", 0, -1});
    for (int i = 0; i < n; ++i) g.rows.push_back({value::of_number(x(i)), value::of_number(residual(i))});
    g.dynamics["_XVAR"] = value::of_text("_INDEPVAR1");
    return g;
}

// Axis ticks: a count axis (numbers of parameters 3 and 4) has whole-number
// ticks only, a step of 0.25 is written with two decimals (not "0.2" for
// 0.25), and the Cp = p line is within the picture's range.
TEST(GraphGeometry, TickLabelsShowTheirValues) {
    node g;
    g.type = node_type::graph;
    g.template_name = "Vesk.LFX.Graphics.SelectionCriterionPlot";
    for (const char* c : {"_NumInModel", "_Cp", "_BestCp"}) g.columns.push_back({c, c, column_kind::number, "", 0, -1});
    g.rows = {{value::of_number(3), value::of_number(4.9), value::of_number(std::nan(""))},
              {value::of_number(3), value::of_number(std::nan("")), value::of_number(4.28)},
              {value::of_number(4), value::of_number(std::nan("")), value::of_number(3.98)}};
    g.dynamics["_CRITERION"] = value::of_text("_CP");
    g.dynamics["_BESTCRITERION"] = value::of_text("_BESTCP");
    g.dynamics["_CPvsP"] = value::of_text("TRUE");
    g.dynamics["_yHOCKING"] = value::of_number(-4);
    const std::vector<std::string> t = texts_of(render_graph_svg(g));
    EXPECT_TRUE(has(t, "3") && has(t, "4"));
    for (const char* wrong : {"3.2", "3.5", "3.8", "3.25"}) EXPECT_FALSE(has(t, wrong)) << wrong;
    EXPECT_TRUE(has(t, "2")) << "the Hocking line Cp = 2p - 4 reaches 2 at p = 3";

    node r;
    r.type = node_type::graph;
    r.template_name = "Vesk.LFX.Graphics.RidgePlot";
    for (const char* c : {"RidgeValue", "ParameterEstimate"}) r.columns.push_back({c, c, column_kind::number, "", 0, -1});
    r.columns.push_back({"ParmName", "", column_kind::text, "", 0, -1});
    r.rows = {{value::of_number(0), value::of_number(0.05), value::of_text("x")},
              {value::of_number(0.1), value::of_number(1.0), value::of_text("x")}};
    r.dynamics["_RIDGEAXISTYPE"] = value::of_text("LINEAR");
    const std::vector<std::string> u = texts_of(render_graph_svg(r));
    EXPECT_TRUE(has(u, "0.25") && has(u, "0.75"));
    EXPECT_FALSE(has(u, "0.2") && has(u, "0.8"));
}

// Residuals against a regressor of large mean: the tick values are written
// with the digits that tell them apart (1000005, 1000010, ...); values a
// unit in the last place apart give an axis widened about their centre,
// finite and quick, instead of a step no sum can take.
TEST(GraphGeometry, TicksOfLargeValuesStayApart) {
    auto residual_plot = [](double base, double spacing) {
        return residual_plot_of(
            20, [=](int i) { return base + spacing * (i % 2 == 0 ? i : i % 3); },
            [](int i) { return std::sin(i * 1.3); });
    };
    const std::vector<std::string> t = texts_of(render_graph_svg(residual_plot(1e6 + 1, 1)));
    for (const char* tick : {"1000005", "1000010", "1000015"}) EXPECT_TRUE(has(t, tick)) << tick;
    EXPECT_FALSE(has(t, "1e+06"));

    const std::vector<std::string> u = texts_of(render_graph_svg(residual_plot(1e17, 16)));
    // In the listing's E notation, as every graph writes its numbers.
    EXPECT_TRUE(has(u, "1E17") && has(u, "2E17"));
    EXPECT_LT(u.size(), 40u);
}

// Each axis writes its ticks in one notation: residuals of an exact fit
// (rounding noise about zero) read "-5E-32", "0", "5E-32", never
// "0.00000000" for the zero; values up to 1.5E-4 read "0", "5E-5", "1E-4"
// (not "0.0001" beside "5E-5"), and values up to 1.5E6 "5E5", "1E6" (not
// "500000" beside "1E6").
TEST(GraphGeometry, TicksOfAnAxisShareOneNotation) {
    auto residual_plot = [](double x_scale, double residual_scale) {
        return residual_plot_of(
            16, [=](int i) { return x_scale * i / 10; }, [=](int i) { return residual_scale * std::sin(i * 1.3); });
    };
    const std::vector<std::string> exact = texts_of(render_graph_svg(residual_plot(1, 5e-32)));
    EXPECT_TRUE(has(exact, "0") && has(exact, "5E-32") && has(exact, "-5E-32"));
    for (const std::string& s : exact) EXPECT_EQ(s.find("0.0000"), std::string::npos) << s;

    const std::vector<std::string> small = texts_of(render_graph_svg(residual_plot(1e-4, 1)));
    EXPECT_TRUE(has(small, "0") && has(small, "5E-5") && has(small, "1E-4"));
    for (const char* wrong : {"0.0001", "0.00010", "0.00000"}) EXPECT_FALSE(has(small, wrong)) << wrong;

    const std::vector<std::string> large = texts_of(render_graph_svg(residual_plot(1e6, 1)));
    EXPECT_TRUE(has(large, "0") && has(large, "5E5") && has(large, "1E6"));
    EXPECT_FALSE(has(large, "500000"));
}

// A weighted fit: the prediction band is the one its legend names, for an
// observation of weight 1 (PredictedValue -+ t sqrt(_MSE + StdErrMeanPredict^2),
// t from the limits of the mean), not the rows' own limits, which carry each
// observation's weight (here made far wider, so the axis would reach 1000).
TEST(GraphGeometry, WeightedFitDrawsPredictionLimitsForWeightOne) {
    node g;
    g.type = node_type::graph;
    g.template_name = "Vesk.LFX.Graphics.Fit";
    for (const char* c : {"_INDEPVAR1", "DepVar", "PredictedValue", "StdErrMeanPredict", "LowerCLMean", "UpperCLMean",
                          "LowerCL", "UpperCL"})
        g.columns.push_back({c, c, column_kind::number, "", 0, -1});
    for (int i = 0; i < 6; ++i) {
        const double p = 10 + i, se = 0.5, t = 2.5;
        g.rows.push_back({value::of_number(i), value::of_number(p + (i % 2 ? 1 : -1)), value::of_number(p),
                          value::of_number(se), value::of_number(p - t * se), value::of_number(p + t * se),
                          value::of_number(p - 990), value::of_number(p + 990)});
    }
    g.dynamics["_XVAR"] = value::of_text("_INDEPVAR1");
    g.dynamics["_SHOWCLI"] = g.dynamics["_SHOWCLM"] = value::of_integer(1);
    g.dynamics["_MSE"] = value::of_number(0.75);  // half-width 2.5 sqrt(0.75 + 0.25) = 2.5
    g.dynamics["_WEIGHT"] = value::of_integer(0);
    EXPECT_TRUE(has(texts_of(render_graph_svg(g)), "1000"));
    g.dynamics["_WEIGHT"] = value::of_integer(1);
    const std::vector<std::string> t = texts_of(render_graph_svg(g));
    EXPECT_FALSE(has(t, "1000") || has(t, "500"));
    // The band reaches 10 - 2.5 = 7.5 and 15 + 2.5 = 17.5: the axis shows them.
    EXPECT_TRUE(has(t, "7.5") && has(t, "17.5"));
}

// The residual panel of a model without regressors has no plots: its
// picture says so, rather than falling back to a scatter of the first
// columns under the panel's title.
TEST(GraphGeometry, PanelOfNoPlotsSaysSo) {
    node g;
    g.type = node_type::graph;
    g.label = "Residual by Regressors for y";
    g.template_name = "Vesk.LFX.Graphics.ResidualPanel";
    for (const char* c : {"Observation", "DepVar", "Residual"}) g.columns.push_back({c, c, column_kind::number, "", 0, -1});
    for (int i = 0; i < 5; ++i) g.rows.push_back({value::of_number(i + 1), value::of_number(i * i), value::of_number(i - 2)});
    g.dynamics["_NPLOTS"] = value::of_integer(0);
    g.dynamics["_NROWS"] = g.dynamics["_NCOLS"] = value::of_integer(1);
    const std::string svg = render_graph_svg(g);
    ASSERT_FALSE(svg.empty());
    EXPECT_TRUE(has(texts_of(svg), "No values to plot"));
}

// The residual-fit spread of a model without regressors: every fitted value
// is the mean, so the centred fit is 0, not the rounding of the mean
// (ticks of 8e-16).
TEST(GraphGeometry, CentredFitOfEqualValuesIsZero) {
    node g;
    g.type = node_type::graph;
    g.template_name = "Vesk.LFX.Graphics.RFPlot";
    for (const char* c : {"PredictedValue", "Residual"}) g.columns.push_back({c, c, column_kind::number, "", 0, -1});
    for (int i = 0; i < 20; ++i) g.rows.push_back({value::of_number(5.571395), value::of_number(std::sin(i * 0.7))});
    const std::vector<std::string> t = texts_of(render_graph_svg(g));
    EXPECT_TRUE(has(t, "0"));
    for (const std::string& s : t) EXPECT_TRUE(s.find("E-1") == std::string::npos && s.find("e-1") == std::string::npos) << s;
}

// PLOTS(MODELLABEL) hands the graphs the model's label, which the picture
// shows; without it nothing is added.
TEST(GraphGeometry, ModelLabelIsShownWhenAskedFor) {
    node g;
    g.type = node_type::graph;
    g.template_name = "Vesk.LFX.Graphics.ResidualByPredicted";
    for (const char* c : {"PredictedValue", "Residual"}) g.columns.push_back({c, c, column_kind::number, "", 0, -1});
    for (int i = 0; i < 5; ++i) g.rows.push_back({value::of_number(i), value::of_number(std::cos(i))});
    g.dynamics["_MODELLABEL"] = value::of_text("");
    EXPECT_FALSE(has(texts_of(render_graph_svg(g)), "Growth &lt;1&gt;"));
    g.dynamics["_MODELLABEL"] = value::of_text("Growth <1>");
    EXPECT_TRUE(has(texts_of(render_graph_svg(g)), "Growth &lt;1&gt;"));
}

}  // namespace

namespace {

// The residual box plot names its outliers (beyond 1.5 IQR of the
// quartiles) by the label column when the graph asks for labels; an
// observation inside the whiskers keeps its label off the picture.
TEST(GraphGeometry, BoxPlotNamesItsOutliers) {
    node g;
    g.type = node_type::graph;
    g.template_name = "Vesk.LFX.Graphics.ResidualBoxPlot";
    g.columns.push_back({"Residual", "Residual", column_kind::number, "", 0, -1});
    g.columns.push_back({"OutLevLabel", "", column_kind::text, "", 0, -1});
    for (int i = 0; i < 12; ++i)
        g.rows.push_back({value::of_number(i == 11 ? 40.0 : i - 5.0),
                          value::of_text(i == 11 ? "far" : i == 0 ? "near" : "")});
    std::vector<std::string> t = texts_of(render_graph_svg(g));
    EXPECT_FALSE(has(t, "far"));  // no labels asked for
    g.dynamics["_OUTLEVLABEL"] = value::of_text("outLevLabel");
    t = texts_of(render_graph_svg(g));
    EXPECT_TRUE(has(t, "far"));
    EXPECT_FALSE(has(t, "near"));
}

}  // namespace
