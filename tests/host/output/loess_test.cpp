// The loess smooth of the residual plots against R's loess(degree = 1,
// span = 0.75, family = "gaussian", surface = "direct") fitted values
// (tests/oracle/graphs/loess_oracle.R writes loess.json): residuals of fits
// to R's data sets with tied x values, with weights, and generated series.
#include "output/graphs/loess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/graphs/graph_template.h"
#include "output/output_tree.h"

namespace {

std::vector<double> numbers(const nlohmann::json& a) {
    std::vector<double> v;
    if (a.is_null()) return v;
    for (const auto& x : a) v.push_back(x.get<double>());
    return v;
}

nlohmann::json cases() {
    std::ifstream in(std::string(LFX_ORACLE_DIR) + "/graphs/loess.json");
    EXPECT_TRUE(in.good());
    return nlohmann::json::parse(in);
}

TEST(Loess, FittedValuesMatchR) {
    const auto doc = cases();
    ASSERT_EQ(doc["cases"].size(), 7u);
    for (const auto& c : doc["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto fitted = lfxhost::output::graphs::loess_fitted(numbers(c["x"]), numbers(c["y"]), numbers(c["w"]));
        const auto want = numbers(c["fitted"]);
        ASSERT_EQ(fitted.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(fitted[i], want[i], 1e-6) << i;
    }
}

// Above its vertex count the drawn line takes the smooth at that many
// points spread evenly over the sorted x: R's fitted values there.
TEST(Loess, LongScattersAreDrawnThroughFewerPoints) {
    const auto doc = cases();
    for (const auto& c : doc["cases"]) {
        if (c["name"] != "sine_200") continue;
        const auto x = numbers(c["x"]), y = numbers(c["y"]), want = numbers(c["fitted"]);
        const auto curve = lfxhost::output::graphs::loess_curve(x, y, {}, 50);
        ASSERT_EQ(curve.size(), 50u);
        std::vector<double> sorted = x;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(curve.front().first, sorted.front());
        EXPECT_EQ(curve.back().first, sorted.back());
        for (const auto& [at, v] : curve) {
            const size_t i = static_cast<size_t>(std::find(x.begin(), x.end(), at) - x.begin());
            ASSERT_LT(i, x.size());
            EXPECT_NEAR(v, want[i], 1e-6) << at;
        }
        return;
    }
    FAIL() << "no case sine_200";
}

// The numbers after `key="` in the elements of the SVG that contain `mark`.
std::vector<double> attribute(const std::string& svg, const std::string& element, const std::string& key) {
    std::vector<double> v;
    for (size_t at = svg.find("<" + element); at != std::string::npos; at = svg.find("<" + element, at + 1)) {
        const size_t end = svg.find('>', at);
        const size_t k = svg.find(" " + key + "=\"", at);
        if (k != std::string::npos && k < end) v.push_back(std::strtod(svg.c_str() + k + key.size() + 3, nullptr));
    }
    return v;
}

// The vertices of the path stroked in the smooth's colour.
std::vector<std::pair<double, double>> smooth_path(const std::string& svg) {
    std::vector<std::pair<double, double>> v;
    const size_t stroke = svg.find("stroke=\"#c0392b\" stroke-width=\"1.5\"");
    if (stroke == std::string::npos) return v;
    const size_t d = svg.rfind(" d=\"", stroke);
    const char* p = svg.c_str() + d + 4;
    while (*p == 'M' || *p == 'L' || *p == ' ') {
        if (*p == ' ') {
            ++p;
            continue;
        }
        char* end = nullptr;
        const double x = std::strtod(p + 1, &end);
        const double y = std::strtod(end, &end);
        v.emplace_back(x, y);
        p = end;
    }
    return v;
}

// A residual plot asked for with its smooth draws the loess line of the
// residuals (weighted by the "_WEIGHT" column when the graph names it) with
// its legend; without "_SMOOTH" there is none.
TEST(Loess, ResidualPlotDrawsTheSmooth) {
    using namespace lfxhost::output;
    const auto doc = cases();
    const nlohmann::json* weighted = nullptr;
    for (const auto& c : doc["cases"])
        if (c["name"] == "mtcars_weighted") weighted = &c;
    ASSERT_NE(weighted, nullptr);
    const auto x = numbers((*weighted)["x"]), y = numbers((*weighted)["y"]), w = numbers((*weighted)["w"]);
    node g;
    g.type = node_type::graph;
    g.template_name = "Vesk.LFX.Graphics.ResidualPlot";
    for (const char* c : {"_INDEPVAR1", "Residual", "_WEIGHT"})
        g.columns.push_back({c, c, column_kind::number, "", 0, -1});
    for (size_t i = 0; i < x.size(); ++i)
        g.rows.push_back({value::of_number(x[i]), value::of_number(y[i]), value::of_number(w[i])});
    g.dynamics["_XVAR"] = value::of_text("_INDEPVAR1");
    std::string svg = graphs::render_graph_svg(g);
    EXPECT_TRUE(smooth_path(svg).empty());
    g.dynamics["_SMOOTH"] = value::of_text("Residual");
    g.dynamics["_LOESSLABEL"] = value::of_text("Loess");
    g.dynamics["_WEIGHT"] = value::of_text("_WEIGHT");
    svg = graphs::render_graph_svg(g);
    EXPECT_NE(svg.find(">Loess</text>"), std::string::npos);
    // The data's picture coordinates from the scatter's circles, then the
    // path's vertices against the smooth at the sorted x.
    const auto cx = attribute(svg, "circle", "cx"), cy = attribute(svg, "circle", "cy");
    ASSERT_EQ(cx.size(), x.size());
    size_t a = 0, b = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] < x[a]) a = i;
        if (x[i] > x[b]) b = i;
    }
    size_t c = 0, e = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        if (y[i] < y[c]) c = i;
        if (y[i] > y[e]) e = i;
    }
    const double xs = (cx[b] - cx[a]) / (x[b] - x[a]), ys = (cy[e] - cy[c]) / (y[e] - y[c]);
    const auto check = [&](const std::vector<double>& fitted, const std::vector<std::pair<double, double>>& path) {
        std::vector<std::pair<double, double>> want;
        for (size_t i = 0; i < x.size(); ++i) want.emplace_back(x[i], fitted[i]);
        std::stable_sort(want.begin(), want.end(), [](auto& p, auto& q) { return p.first < q.first; });
        ASSERT_EQ(path.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(path[i].first, cx[a] + xs * (want[i].first - x[a]), 0.02) << i;
            EXPECT_NEAR(path[i].second, cy[c] + ys * (want[i].second - y[c]), 0.02) << i;
        }
    };
    const auto weighted_path = smooth_path(svg);
    check(numbers((*weighted)["fitted"]), weighted_path);
    // A prediction graph's "_WEIGHT" is a switch: on, the "_WEIGHT" column
    // weighs; off, the smooth is unweighted.
    g.dynamics["_WEIGHT"] = value::of_number(1);
    EXPECT_EQ(smooth_path(graphs::render_graph_svg(g)), weighted_path);
    g.dynamics["_WEIGHT"] = value::of_number(0);
    check(lfxhost::output::graphs::loess_fitted(x, y, {}), smooth_path(graphs::render_graph_svg(g)));
}

}  // namespace
