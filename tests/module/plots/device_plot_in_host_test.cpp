// The device-graphics PLOT statement run in the in-process host, with the
// host's drawing routines wrapped so that the test sees what each graph
// drew in graph units: markers, poly-lines, lines and texts.  Expected
// values come from R (tests/oracle/device_plots/device_plots_oracle.R):
// the fitted line passes through the estimates, the equation and the
// statistics box carry them, band curves equal R's limits and are drawn in
// x order, normal quantiles are qnorm((i - 0.375) / (n + 0.25)), the Cp
// lines follow C(p) = p and C(p) = 2p + 1 - pfull, ridge traces follow
// MASS::lm.ridge; every line stays inside the plot area.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "contract/graphics_records.h"
#include "contract/host_routines.h"
#include "frame/host_binding.h"
#include "graphics/graphics_service.h"
#include "graphics/svg_canvas.h"
#include "output/output_tree.h"
#include "plots/device_plot.h"
#include "program_runner.h"

namespace {

using lfxtest::program_host;

struct text_drawn {
    std::string text;
    double x, y;
    std::string font;  // upper case, trailing blanks removed
};

struct graph_drawn {
    std::vector<std::array<double, 4>> lines;         // gfx_draw_line
    std::vector<std::vector<double>> markers;         // x, y pairs per call
    std::vector<std::vector<double>> polylines;       // x, y pairs per call (NaN breaks)
    std::vector<text_drawn> texts;
    // The plot area from the axis lines: the vertical axis is drawn first,
    // the horizontal one from the same origin to the right.
    double x0() const { return lines.at(0)[0]; }
    double y0() const { return lines.at(0)[1]; }
    double x1() const {
        for (const auto& l : lines)
            if (l[0] == x0() && l[1] == y0() && l[3] == y0() && l[2] > x0()) return l[2];
        ADD_FAILURE() << "no horizontal axis";
        return 0;
    }
    double y1() const { return lines.at(0)[3]; }
    const text_drawn* find(const std::string& prefix) const {
        for (const auto& t : texts)
            if (t.text.rfind(prefix, 0) == 0) return &t;
        return nullptr;
    }
    // The text drawn next after the first that starts with `prefix`.
    std::string after(const std::string& prefix) const {
        for (size_t k = 0; k + 1 < texts.size(); ++k)
            if (texts[k].text.rfind(prefix, 0) == 0) return texts[k + 1].text;
        return "";
    }
};

std::vector<graph_drawn> graphs;

template <lfx::routine_id Id>
using routine = typename lfx::routine_info<Id>::type;

routine<lfx::routine_id::gfx_draw_line>* host_line;
routine<lfx::routine_id::gfx_draw_marker>* host_marker;
routine<lfx::routine_id::gfx_draw_symbol>* host_polyline;
routine<lfx::routine_id::gfx_apply_attributes>* host_text;
routine<lfx::routine_id::gfx_segment_end>* host_end;

int32_t record_line(int64_t z, double x1, double y1, double x2, double y2, int64_t pattern, int64_t color) {
    graphs.back().lines.push_back({x1, y1, x2, y2});
    return host_line(z, x1, y1, x2, y2, pattern, color);
}
int32_t record_marker(int64_t z, void* p, int64_t color, int32_t* result) {
    const auto* r = static_cast<const lfx::gfx_marker_request*>(p);
    graphs.back().markers.emplace_back(r->points, r->points + 2 * r->count);
    return host_marker(z, p, color, result);
}
int32_t record_polyline(int64_t z, void* p, int64_t color, int32_t* result) {
    const auto* r = static_cast<const lfx::gfx_line_request*>(p);
    graphs.back().polylines.emplace_back(r->points, r->points + 2 * r->count);
    return host_polyline(z, p, color, result);
}
int32_t record_text(int64_t z, void* p) {
    const auto* item = static_cast<const lfx::gfx_text_item*>(p);
    std::string text(item->text != nullptr ? item->text : "", item->text != nullptr ? static_cast<size_t>(item->length) : 0);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string font(item->font, sizeof item->font);
    while (!font.empty() && (font.back() == ' ' || font.back() == '\0')) font.pop_back();
    for (char& c : font) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    graphs.back().texts.push_back({text, item->x, item->y, font});
    return host_text(z, p);
}
int32_t record_end(const char* name, void* description) {
    const int32_t rc = host_end(name, description);
    graphs.emplace_back();
    return rc;
}

// Binds the recorder in place of the host's routine, kept in `host`
// (once: a second program in the same host finds the recorder bound).
template <lfx::routine_id Id>
void wrap(lfxhost::session& s, routine<Id>* recorder, routine<Id>*& host) {
    using info = lfx::routine_info<Id>;
    auto* bound = reinterpret_cast<routine<Id>*>(s.routines().tables()[info::table][info::slot]);
    if (bound == recorder) return;
    host = bound;
    s.routines().bind<Id>(recorder);
}

// Runs a program with the drawing routines wrapped; returns its log.
std::string run(program_host& h, const std::string& program) {
    graphs.assign(1, {});
    lfxhost::graphics::clear_filed_graphs();
    const size_t earlier = h.session.log().copy().size();
    wrap<lfx::routine_id::gfx_draw_line>(h.session, &record_line, host_line);
    wrap<lfx::routine_id::gfx_draw_marker>(h.session, &record_marker, host_marker);
    wrap<lfx::routine_id::gfx_draw_symbol>(h.session, &record_polyline, host_polyline);
    wrap<lfx::routine_id::gfx_apply_attributes>(h.session, &record_text, host_text);
    wrap<lfx::routine_id::gfx_segment_end>(h.session, &record_end, host_end);
    lfxtest::run_program_in_process(h.session, "libname p '" LFX_ORACLE_DIR "/../e2e/data';\n" + program);
    graphs.pop_back();  // the one opened after the last segment
    // Every graph filed is well-formed SVG that renders (xmllint and
    // rsvg-convert come from scripts/setup: a missing one is a failure).
    for (const auto& filed : lfxhost::graphics::filed_graphs()) {
        const std::string png = h.dir + "/check.png";
        EXPECT_EQ(std::system(("xmllint --noout '" + filed.path + "'").c_str()), 0) << filed.path;
        EXPECT_EQ(std::system(("rsvg-convert -o '" + png + "' '" + filed.path + "'").c_str()), 0) << filed.path;
    }
    return h.session.log().copy().substr(earlier);  // this program's lines
}

// R's values: one line a quantity, its name and its values.
std::map<std::string, std::vector<double>> oracle(const char* file = "device_plots.txt") {
    std::map<std::string, std::vector<double>> out;
    std::ifstream in(std::string(LFX_ORACLE_DIR "/device_plots/") + file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        double v;
        while (fields >> v) out[name].push_back(v);
    }
    return out;
}

// The affine map from data values to graph units: a + b v.
struct affine {
    double a = 0, b = 0;
    double to_data(double g) const { return (g - a) / b; }
};
affine fit_map(const std::vector<double>& data, const std::vector<double>& g) {
    const auto lo = std::min_element(data.begin(), data.end()) - data.begin();
    const auto hi = std::max_element(data.begin(), data.end()) - data.begin();
    affine m;
    m.b = (g[hi] - g[lo]) / (data[hi] - data[lo]);
    m.a = g[lo] - m.b * data[lo];
    return m;
}

std::vector<double> coordinate(const std::vector<double>& xy, int k) {
    std::vector<double> out;
    for (size_t i = k; i < xy.size(); i += 2) out.push_back(xy[i]);
    return out;
}

// Every finite point of every poly-line and marker of g lies in its plot
// area.
void expect_inside(const graph_drawn& g) {
    const double e = 1e-6;
    for (const auto* set : {&g.polylines, &g.markers})
        for (const auto& xy : *set)
            for (size_t i = 0; i + 1 < xy.size(); i += 2) {
                if (std::isnan(xy[i])) continue;
                EXPECT_GE(xy[i], g.x0() - e);
                EXPECT_LE(xy[i], g.x1() + e);
                EXPECT_GE(xy[i + 1], g.y0() - e);
                EXPECT_LE(xy[i + 1], g.y1() + e);
            }
}

double number(const std::string& text) { return std::stod(text); }

TEST(device_plot, FittedLineEquationAndBoxMatchTheFit) {
    program_host h("dplot-fit");
    const auto r = oracle();
    const std::string log =
        run(h, "proc lfx data=p.plot_points; model y = x; plot y*x / aic sbc sse; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const graph_drawn& g = graphs[0];
    ASSERT_EQ(g.markers.size(), 1u);
    const std::vector<double>& x = r.at("x");
    const std::vector<double>& y = r.at("y");
    const std::vector<double> gx = coordinate(g.markers[0], 0), gy = coordinate(g.markers[0], 1);
    ASSERT_EQ(gx.size(), x.size());
    const affine mx = fit_map(x, gx), my = fit_map(y, gy);
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(mx.to_data(gx[i]), x[i], 1e-9);
        EXPECT_NEAR(my.to_data(gy[i]), y[i], 1e-9);
    }
    // The fitted line: cut at the plot area, on y = b0 + b1 x.
    ASSERT_EQ(g.polylines.size(), 1u);
    const std::vector<double>& line = g.polylines[0];
    ASSERT_EQ(line.size(), 4u);
    for (size_t i = 0; i < line.size(); i += 2)
        EXPECT_NEAR(my.to_data(line[i + 1]), r.at("intercept")[0] + r.at("slope")[0] * mx.to_data(line[i]), 1e-9);
    expect_inside(g);
    // The line reaches the area's edges.
    EXPECT_TRUE(std::fabs(line[0] - g.x0()) < 1e-6 || std::fabs(line[1] - g.y0()) < 1e-6);
    EXPECT_TRUE(std::fabs(line[2] - g.x1()) < 1e-6 || std::fabs(line[3] - g.y1()) < 1e-6);
    // The equation "y = b0 +b1*x", drawn in pieces around the "*".
    const text_drawn* equation = g.find("y = ");
    ASSERT_NE(equation, nullptr);
    std::istringstream terms(equation->text.substr(4));
    double b0 = 0, b1 = 0;
    terms >> b0 >> b1;
    EXPECT_NEAR(b0, r.at("intercept")[0], 5e-5);
    EXPECT_NEAR(b1, r.at("slope")[0], 5e-4);
    EXPECT_EQ(g.after("y = "), "x");
    EXPECT_GT(equation->y, g.y1());
    // The statistics box.
    EXPECT_EQ(number(g.after("N")), r.at("n")[0]);
    EXPECT_NEAR(number(g.after("Rsq")), r.at("rsquare")[0], 5e-5);
    EXPECT_NEAR(number(g.after("AdjRsq")), r.at("adjrsq")[0], 5e-5);
    EXPECT_NEAR(number(g.after("RMSE")), r.at("rmse")[0], 5e-5);
    EXPECT_NEAR(number(g.after("AIC")), r.at("aic")[0], 5e-3);
    EXPECT_NEAR(number(g.after("SBC")), r.at("sbc")[0], 5e-3);
    EXPECT_NEAR(number(g.after("SSE")), r.at("sse")[0], 5e-4);
    EXPECT_GT(g.find("N")->x, g.x1());
}

TEST(device_plot, NormalQuantilesOfTheResiduals) {
    program_host h("dplot-nqq");
    const auto r = oracle();
    const std::string log = run(h, "proc lfx data=p.plot_points; model y = x; plot r.*nqq.; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const graph_drawn& g = graphs[0];
    ASSERT_EQ(g.markers.size(), 1u);
    const std::vector<double> gx = coordinate(g.markers[0], 0), gy = coordinate(g.markers[0], 1);
    const std::vector<double>& q = r.at("nqq");
    const std::vector<double>& res = r.at("residual");
    ASSERT_EQ(gx.size(), q.size());
    const affine mx = fit_map(q, gx), my = fit_map(res, gy);
    for (size_t i = 0; i < q.size(); ++i) {
        EXPECT_NEAR(mx.to_data(gx[i]), q[i], 1e-9) << i;
        EXPECT_NEAR(my.to_data(gy[i]), res[i], 1e-9) << i;
    }
    // The zero line of the residuals, inside the area.
    ASSERT_EQ(g.polylines.size(), 1u);
    EXPECT_NEAR(my.to_data(g.polylines[0][1]), 0, 1e-9);
    EXPECT_NEAR(my.to_data(g.polylines[0][3]), 0, 1e-9);
    expect_inside(g);
    EXPECT_NE(g.find("Normal Quantile"), nullptr);

    // The scores alone, in the step: quantiles and, for NPP., r / n with the
    // normal distribution function.
    std::vector<double> data = res, scores(res.size());
    lfxhost::program_item step;
    step.procedure = "LFX";
    h.session.run_in_step(step, [&] {
        mcn_main(h.session.context(), &h.session);
        lfx::normal_scores(data.data(), scores.data(), static_cast<int32_t>(data.size()), false);
    });
    for (size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(scores[i], q[i], 1e-12) << i;
}

TEST(device_plot, NormalProbabilitiesOfTheResiduals) {
    program_host h("dplot-npp");
    const auto r = oracle();
    std::string log = run(h, "proc lfx data=p.plot_points; model y = x; plot r.*npp.; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const graph_drawn& g = graphs[0];
    ASSERT_EQ(g.markers.size(), 1u);
    EXPECT_EQ(g.polylines.size(), 0u);  // no zero line on a probability plot
    const std::vector<double> gx = coordinate(g.markers[0], 0), gy = coordinate(g.markers[0], 1);
    const std::vector<double>& p = r.at("npp");
    const std::vector<double>& rank = r.at("npp_rank");
    ASSERT_EQ(gx.size(), p.size());
    const affine mx = fit_map(p, gx), my = fit_map(rank, gy);
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_NEAR(mx.to_data(gx[i]), p[i], 1e-9) << i;
        EXPECT_NEAR(my.to_data(gy[i]), rank[i], 1e-9) << i;
    }
    EXPECT_NE(g.find("Cumulative Distribution of Residual"), nullptr);  // from the label

    // A constant quantity: the message and no graph, for either score.
    {
        std::ofstream csv(h.dir + "/flat.csv");
        csv << "x,y,c\n";
        for (int i = 1; i <= 6; ++i) csv << i << "," << 2 * i + (i % 2) << ",7\n";
    }
    log = run(h, "libname s '" + h.dir + "';\nproc lfx data=s.flat; var c; model y = x; plot c*nqq. c*npp.; run;");
    EXPECT_EQ(graphs.size(), 0u) << log;
    EXPECT_NE(log.find("The values of c are all equal; no normal quantile plot is drawn."), std::string::npos) << log;
    EXPECT_NE(log.find("The values of c are all equal; no normal probability plot is drawn."), std::string::npos) << log;
}

TEST(device_plot, AxisListsThatAreRefused) {
    program_host h("dplot-axis-lists");
    const struct {
        const char* option;
        const char* message;  // empty: the list is taken
    } cases[] = {
        {"haxis=5", "The HAXIS= list needs at least two values."},
        {"haxis=3 2 1", "The HAXIS= values must be finite, increasing and evenly spaced."},
        {"vaxis=0 10 25", "The VAXIS= values must be finite, increasing and evenly spaced."},
        {"vaxis=0 to 30 by 10", ""},
    };
    for (const auto& c : cases) {
        const std::string log =
            run(h, std::string("proc lfx data=p.plot_points; model y = x; plot y*x / ") + c.option + "; run;");
        ASSERT_EQ(graphs.size(), 1u) << c.option << "\n" << log;
        if (*c.message != 0) {
            EXPECT_NE(log.find(c.message), std::string::npos) << c.option << "\n" << log;
            EXPECT_NE(log.find("The axis is scaled automatically instead."), std::string::npos) << c.option;
        } else {
            EXPECT_EQ(log.find("scaled automatically"), std::string::npos) << c.option << "\n" << log;
            for (const char* tick : {"0", "10", "20", "30"}) EXPECT_NE(graphs[0].find(tick), nullptr) << tick;
        }
    }
}

TEST(device_plot, NormalScoreLegendTexts) {
    program_host h("dplot-legend");
    // The legend names a request "y*x" with the quantities' legend texts
    // (a graph of one series has no legend).
    const std::string log = run(h,
                                "proc lfx data=p.plot_points; model y = x; plot r.*nqq. / legend=legend1;"
                                " plot r.*npp. student.*npp. / overlay; run;");
    const auto& filed = lfxhost::graphics::filed_graphs();
    ASSERT_EQ(filed.size(), 2u) << log;
    EXPECT_NE(filed[0].inline_svg.find(">RESIDUAL*NQQ<"), std::string::npos) << filed[0].inline_svg;
    for (const char* label : {">RESIDUAL*NPP<", ">STUDENT*NPP<"})
        EXPECT_NE(filed[1].inline_svg.find(label), std::string::npos) << label << filed[1].inline_svg;
}

TEST(device_plot, AnnotateDrawsItsRowsAndReadsNoFiles) {
    program_host h("dplot-annotate");
    {
        std::ofstream secret(h.dir + "/secret.txt");
        secret << "TOPSECRET\n";
        std::ofstream csv(h.dir + "/anno.csv");
        const std::string path = h.dir + "/secret.txt";
        csv << "function,x,y,xsys,ysys,text,imgpath,style\n"
            << "label,5,10,2,2,\"<b>&\"\"q\"\"</b>\",,\n"
            << "move,1,2,2,2,,,\n"
            << "draw,12,24,2,2,,,\n"
            << "image,1,1,2,2," << path << "," << path << ",\n"
            << "symbol,3,6,2,2,,," << path << "\n";
    }
    const auto count_lines = [](const std::string& svg) {
        size_t n = 0;
        for (size_t at = svg.find("<line"); at != std::string::npos; at = svg.find("<line", at + 1)) ++n;
        return n;
    };
    const std::string program = "libname s '" + h.dir + "';\nproc lfx data=p.plot_points; model y = x; plot y*x";
    std::string log = run(h, program + "; run;");
    ASSERT_EQ(lfxhost::graphics::filed_graphs().size(), 1u) << log;
    const size_t plain_lines = count_lines(lfxhost::graphics::filed_graphs()[0].inline_svg);
    log = run(h, program + " / annotate=s.anno; run;");
    const auto& filed = lfxhost::graphics::filed_graphs();
    ASSERT_EQ(filed.size(), 1u) << log;
    const std::string& svg = filed[0].inline_svg;
    // The label's markup is escaped; the DRAW and SYMBOL rows add lines.
    EXPECT_NE(svg.find("&lt;b&gt;&amp;&quot;q&quot;&lt;/b&gt;"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    EXPECT_GT(count_lines(svg), plain_lines);
    // No value names a file that is read or an image that is placed.
    EXPECT_EQ(svg.find("TOPSECRET"), std::string::npos);
    EXPECT_EQ(svg.find("<image"), std::string::npos);
    EXPECT_EQ(svg.find("secret.txt"), std::string::npos);
}

TEST(device_plot, NoDestinationIsNotedAndTheStepGoesOn) {
    program_host h("dplot-nodest");
    h.output->set_graph_destinations({});
    const std::string log = run(h,
                                "proc lfx data=p.plot_points outest=work.est; model y = x; plot y*x;"
                                " plot r.*p.; run;");
    EXPECT_EQ(graphs.size(), 0u);
    const std::string note = "No output destination is open for graphs; the plot is not drawn.";
    const size_t first = log.find(note);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(note, first + 1), std::string::npos) << log;  // the second PLOT ran too
    EXPECT_NE(log.find("return code 0"), std::string::npos) << log;
    EXPECT_NE(log.find("WORK.EST has 1 observation"), std::string::npos) << log;
}

TEST(device_plot, PresetTicksAndPointsOutsideTheAxis) {
    program_host h("dplot-ticks");
    std::string log = run(h, "proc lfx data=p.plot_points; model y = x; plot y*x / haxis=0 to 100 by 25; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    for (const char* tick : {"0", "25", "50", "75", "100"}) {
        const auto& t = graphs[0].texts;
        EXPECT_TRUE(std::any_of(t.begin(), t.end(), [&](const text_drawn& d) { return d.text == tick; })) << tick;
    }
    expect_inside(graphs[0]);
    // An axis shorter than the data: the points past it get no marker and
    // the line stops at the area.
    log = run(h, "proc lfx data=p.plot_points; model y = x; plot y*x / haxis=0 to 10 by 2; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    EXPECT_EQ(graphs[0].markers[0].size(), 2u * 10);
    expect_inside(graphs[0]);
}

TEST(device_plot, ConfidenceAndPredictionBands) {
    program_host h("dplot-bands");
    const auto r = oracle();
    // The observations out of x order: the curves are sorted before drawing.
    const std::vector<double>& x = r.at("x");
    const std::vector<double>& y = r.at("y");
    const int order[] = {6, 2, 11, 0, 9, 4, 1, 7, 10, 3, 8, 5};
    {
        std::ofstream csv(h.dir + "/shuffled.csv");
        csv << "x,y\n";
        for (int k : order) csv << x[k] << "," << y[k] << "\n";
    }
    std::string log = run(h, "libname s '" + h.dir + "';\nproc lfx data=s.shuffled; model y = x; plot y*x / conf pred; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const graph_drawn& g = graphs[0];
    ASSERT_EQ(g.markers.size(), 6u);  // the data, then the curves' points
    ASSERT_EQ(g.polylines.size(), 5u);
    // Every series of a band graph is drawn sorted by x, the data too.
    const affine mx = fit_map(x, coordinate(g.markers[0], 0)), my = fit_map(y, coordinate(g.markers[0], 1));
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(my.to_data(coordinate(g.markers[0], 1)[i]), y[i], 1e-9);
    const char* names[] = {"", "lclm", "uclm", "lcl", "ucl"};
    for (int k = 0; k < 5; ++k) {
        const std::vector<double> px = coordinate(g.polylines[k], 0), py = coordinate(g.polylines[k], 1);
        ASSERT_EQ(px.size(), 12u) << k;
        for (size_t i = 0; i < px.size(); ++i) {
            EXPECT_NEAR(mx.to_data(px[i]), x[i], 1e-9) << k;  // in x order
            const double want = k == 0 ? r.at("intercept")[0] + r.at("slope")[0] * x[i] : r.at(names[k])[i];
            EXPECT_NEAR(my.to_data(py[i]), want, 1e-8) << names[k] << " " << i;
        }
    }
    expect_inside(g);
    EXPECT_EQ(log.find("the bands of at least one plot request are not drawn"), std::string::npos);

    // Two regressors: the bands are dropped with the note, the plain plot
    // is drawn without a fitted line.
    log = run(h, "proc lfx data=p.plot_points; model y = x x2; plot y*x / conf; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    EXPECT_EQ(graphs[0].markers.size(), 1u);
    EXPECT_EQ(graphs[0].polylines.size(), 0u);
    EXPECT_NE(log.find("the bands of at least one plot request are not drawn"), std::string::npos) << log;
}

TEST(device_plot, OverlayDrawsOneGraph) {
    program_host h("dplot-overlay");
    const auto r = oracle();
    const std::string log = run(h, "proc lfx data=p.plot_points; model y = x; plot y*x p.*x / overlay; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const graph_drawn& g = graphs[0];
    ASSERT_EQ(g.markers.size(), 2u);
    EXPECT_EQ(g.polylines.size(), 0u);
    const std::vector<double>& x = r.at("x");
    const affine mx = fit_map(x, coordinate(g.markers[0], 0)), my = fit_map(r.at("y"), coordinate(g.markers[0], 1));
    const std::vector<double> px = coordinate(g.markers[1], 0), py = coordinate(g.markers[1], 1);
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(mx.to_data(px[i]), x[i], 1e-9);
        EXPECT_NEAR(my.to_data(py[i]), r.at("intercept")[0] + r.at("slope")[0] * x[i], 1e-9);
    }
    EXPECT_EQ(lfxhost::graphics::filed_graphs().size(), 1u);
    EXPECT_EQ(log.find("drawn in the listing"), std::string::npos) << log;
}

TEST(device_plot, CpPlotWithMallowsAndHockingLines) {
    program_host h("dplot-cp");
    const auto r = oracle();
    const std::string log = run(h,
                                "proc lfx data=p.stackloss; model y = x1 x2 x3 / selection=rsquare;"
                                " plot cp.*np. / chocking=red; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const graph_drawn& g = graphs[0];
    ASSERT_GE(g.markers.size(), 1u);
    const std::vector<double> gx = coordinate(g.markers[0], 0), gy = coordinate(g.markers[0], 1);
    ASSERT_EQ(gx.size(), 7u);
    // The points are the models' (p, C(p)): as sets, they are R's.
    std::vector<double> np = r.at("stackloss_np"), cp = r.at("stackloss_cp");
    std::vector<double> sgx = gx, sgy = gy;
    std::sort(np.begin(), np.end()), std::sort(cp.begin(), cp.end());
    std::sort(sgx.begin(), sgx.end()), std::sort(sgy.begin(), sgy.end());
    const affine mx = fit_map(np, sgx), my = fit_map(cp, sgy);
    for (size_t i = 0; i < cp.size(); ++i) {
        EXPECT_NEAR(mx.to_data(sgx[i]), np[i], 1e-9);
        EXPECT_NEAR(my.to_data(sgy[i]), cp[i], 1e-7);
    }
    // C(p) = p and the Hocking line C(p) = 2p + 1 - pfull (pfull 4), both
    // cut at the plot area.
    ASSERT_EQ(g.polylines.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const std::vector<double>& line = g.polylines[k];
        ASSERT_GE(line.size(), 4u);
        for (size_t i = 0; i < line.size(); i += 2) {
            const double p = mx.to_data(line[i]);
            EXPECT_NEAR(my.to_data(line[i + 1]), k == 0 ? p : 2 * p + 1 - 4, 1e-7) << k;
        }
    }
    expect_inside(g);
    EXPECT_EQ(log.find("drawn in the listing"), std::string::npos) << log;
}

TEST(device_plot, RidgeTraceFollowsTheRidgeEstimates) {
    program_host h("dplot-ridge");
    const auto r = oracle();
    const std::vector<double>& k = r.at("ridge_k");
    // With the ridge graphs of the statistical graphics asked for too, the
    // ridge records also hold the inflation factors and the standardized
    // estimates: the trace reads the same estimates from them.
    for (const char* graphs_option : {"", " plots(only)=ridge"}) {
        const std::string log = run(h, "libname o '" LFX_ORACLE_DIR "/outest/data';\n"
                                       "proc lfx data=o.fit outest=work.est ridge=0.2 0 0.05 0.02 0.1" +
                                           std::string(graphs_option) +
                                           "; model y y2 = x1 x2 x3; plot / ridgeplot; run;");
        ASSERT_EQ(graphs.size(), 2u) << graphs_option << "\n" << log;
        for (int d = 0; d < 2; ++d) {
            const graph_drawn& g = graphs[d];
            const std::string dep = d == 0 ? "y" : "y2";
            // One joined series per regressor, in the order of the constants.
            ASSERT_EQ(g.polylines.size(), 3u) << dep;
            std::vector<double> all_estimates, all_gy;
            for (int v = 0; v < 3; ++v) {
                const std::vector<double>& want = r.at("ridge_" + dep + "_x" + std::to_string(v + 1));
                const std::vector<double> gy = coordinate(g.polylines[v], 1);
                ASSERT_EQ(gy.size(), k.size()) << dep << v;
                all_estimates.insert(all_estimates.end(), want.begin(), want.end());
                all_gy.insert(all_gy.end(), gy.begin(), gy.end());
            }
            const affine mx = fit_map(k, coordinate(g.polylines[0], 0));
            const affine my = fit_map(all_estimates, all_gy);
            for (int v = 0; v < 3; ++v) {
                const std::vector<double>& want = r.at("ridge_" + dep + "_x" + std::to_string(v + 1));
                const std::vector<double> gx = coordinate(g.polylines[v], 0), gy = coordinate(g.polylines[v], 1);
                for (size_t i = 0; i < k.size(); ++i) {
                    EXPECT_NEAR(mx.to_data(gx[i]), k[i], 1e-9) << dep << " x" << v + 1;
                    EXPECT_NEAR(my.to_data(gy[i]), want[i], 1e-8) << dep << " x" << v + 1 << " k=" << k[i];
                }
            }
            expect_inside(g);
            // The legend names the regressors; the axes are labelled.
            for (const char* text : {"x1", "x2", "x3", "Ridge Constant", "Estimate"})
                EXPECT_NE(g.find(text), nullptr) << dep << " " << text;
            EXPECT_NE(g.find(dep + " = "), nullptr) << dep;
        }
    }
}

TEST(device_plot, LongEquationIsShortenedInsideTheGraph) {
    program_host h("dplot-long-equation");
    // Seventy regressors with 32-character names: an equation of some
    // three thousand characters, built in a buffer that grows term by term,
    // two terms a line at most.
    const int k = 70;
    std::string names;
    {
        std::ofstream csv(h.dir + "/wide.csv");
        csv << "y";
        for (int j = 0; j < k; ++j) {
            char name[40];
            std::snprintf(name, sizeof name, "regressor_with_a_long_name_%05d", j);
            csv << "," << name;
            names += std::string(" ") + name;
        }
        csv << "\n";
        for (int i = 0; i < 100; ++i) {
            double y = 0;
            std::ostringstream row;
            for (int j = 0; j < k; ++j) {
                const double x = std::sin(0.7 * (i + 1) * (j + 1) + j);
                row << "," << x;
                y += (j % 3 - 1) * x;
            }
            csv << y + 0.1 * std::cos(3.1 * i) << row.str() << "\n";
        }
    }
    const std::string log =
        run(h, "libname s '" + h.dir + "';\nproc lfx data=s.wide; model y =" + names + "; plot y*r.; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const graph_drawn& g = graphs[0];
    const text_drawn* first = g.find("y = ");
    ASSERT_NE(first, nullptr) << log;
    bool dots = false;
    for (const auto& t : g.texts)
        if (t.y > g.y1()) dots = dots || t.text.find("...") != std::string::npos;
    EXPECT_TRUE(dots);
    EXPECT_NE(log.find("The model equation does not fit in the graph and is shortened."), std::string::npos) << log;
}

TEST(device_plot, StatisticsAndEquationFonts) {
    program_host h("dplot-fonts");
    const std::string log =
        run(h, "proc lfx data=p.plot_points; model y = x; plot y*x / statfont=courier modelfont=times; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const graph_drawn& g = graphs[0];
    for (const char* entry : {"N", "Rsq", "AdjRsq", "RMSE"}) {
        const text_drawn* t = g.find(entry);
        ASSERT_NE(t, nullptr) << entry;
        EXPECT_EQ(t->font, "COURIER") << entry;
    }
    ASSERT_NE(g.find("y = "), nullptr);
    EXPECT_EQ(g.find("y = ")->font, "TIMES");
}

TEST(device_plot, EquationLinesLabelAndHeights) {
    program_host h("dplot-equation");
    const std::string model = "model y = x1 x2 x3;";
    // A label beside an equation that fits on one line.
    std::string log = run(h, "proc lfx data=p.stackloss; " + model + " plot y*x1 / modelht=4 modellab='Fit:'; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const text_drawn* label = graphs[0].find("Fit:");
    const text_drawn* first = graphs[0].find("y = ");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_DOUBLE_EQ(label->y, first->y);
    EXPECT_GT(first->x, label->x);
    // Taller text: the equation breaks into lines at blanks, continuation
    // lines indented past "y = ".
    log = run(h, "proc lfx data=p.stackloss; " + model + " plot y*x1 / modelht=8 nostat; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const graph_drawn& g = graphs[0];
    std::vector<const text_drawn*> starts;  // the first piece of each line
    for (const auto& t : g.texts)
        if (t.y > g.y1() && (starts.empty() || starts.back()->y != t.y)) starts.push_back(&t);
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[0]->text.rfind("y = ", 0), 0u);
    EXPECT_GT(starts[1]->x, starts[0]->x);
    EXPECT_LT(starts[1]->y, starts[0]->y);
    EXPECT_EQ(log.find("shortened"), std::string::npos);

    // MODELHT= too small: no equation, and its note.
    log = run(h, "proc lfx data=p.stackloss; " + model + " plot y*x1 / modelht=0.05; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    EXPECT_EQ(graphs[0].find("y = "), nullptr);
    EXPECT_NE(log.find("MODELHT=0.05 leaves no room for the model equation"), std::string::npos) << log;

    // A height that leaves room for one line only: the line ends in "...".
    log = run(h, "proc lfx data=p.stackloss; " + model + " plot y*x1 / modelht=20 nostat; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    bool dots = false;
    for (const auto& t : graphs[0].texts) dots = dots || t.text.find("...") != std::string::npos;
    EXPECT_TRUE(dots);
    EXPECT_NE(log.find("The model equation does not fit in the graph and is shortened."), std::string::npos) << log;
}

// Two dependents whose selections keep different regressors: each graph
// draws its own dependent's fit (equation and statistics box), inside a
// level of its own under "Plots".
TEST(device_plot, EachDependentDrawsItsOwnFit) {
    program_host h("dplot-dependents");
    const auto r = oracle("dependents.txt");
    const std::string log = run(h, "libname s '" LFX_ORACLE_DIR "/selection/data';\n"
                                   "proc lfx data=s.swiss; model Fertility Infant = Education Agriculture Catholic "
                                   "Examination / selection=forward slentry=0.05; plot r.*p.; run;");
    ASSERT_EQ(graphs.size(), 2u) << log;
    for (int d = 0; d < 2; ++d) {
        const std::string dep = d == 0 ? "Fertility" : "Infant";
        const graph_drawn& g = graphs[d];
        std::string equation;
        for (const auto& t : g.texts)
            if (t.y > g.y1()) equation += t.text + " ";
        ASSERT_EQ(equation.rfind(dep + " = ", 0), 0u) << equation;
        std::istringstream terms(equation.substr(dep.size() + 3));
        double b0 = 0;
        terms >> b0;
        EXPECT_NEAR(b0, r.at(dep + "_Intercept")[0], 5e-3 * std::fabs(b0)) << equation;
        for (const char* v : {"Education", "Agriculture", "Catholic", "Examination"}) {
            const bool selected = r.count(dep + "_" + v) != 0;
            EXPECT_EQ(equation.find(v) != std::string::npos, selected) << dep << " " << v << ": " << equation;
            if (!selected) continue;
            // The estimate drawn before the name.
            const std::string before = equation.substr(0, equation.find(v));
            const double b = std::stod(before.substr(before.find_last_of("+-", before.size() - 2)));
            EXPECT_NEAR(b, r.at(dep + "_" + v)[0], 5e-4 * std::fabs(b)) << equation;
        }
        EXPECT_NEAR(number(g.after("Rsq")), r.at(dep + "_rsq")[0], 5e-5) << dep;
        EXPECT_NEAR(number(g.after("RMSE")), r.at(dep + "_rmse")[0], 5e-4) << dep;
    }
    // Plots > Fertility > graph, Plots > Infant > graph.
    const lfxhost::output::node* plots = nullptr;
    auto walk = [&](auto&& self, const lfxhost::output::node& n) -> void {
        if (n.name == "Plots") plots = &n;
        for (const auto& child : n.children) self(self, *child);
    };
    for (const auto& n : h.output->tree().steps.back().nodes) walk(walk, *n);
    ASSERT_NE(plots, nullptr);
    ASSERT_EQ(plots->children.size(), 2u);
    for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(plots->children[d]->name, d == 0 ? "Fertility" : "Infant");
        ASSERT_EQ(plots->children[d]->children.size(), 1u);
        EXPECT_EQ(plots->children[d]->children[0]->type, lfxhost::output::node_type::graph);
    }
}

// A two-level GOUT= files the graphs in that library's catalogue.
TEST(device_plot, GoutNamesTheLibraryAndCatalogue) {
    program_host h("dplot-gout");
    const std::string library = h.dir + "/graphs";
    std::filesystem::create_directories(library);
    const std::string log = run(h, "libname g '" + library +
                                       "';\nproc lfx data=p.plot_points gout=g.third; model y = x; plot y*x; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    EXPECT_TRUE(std::filesystem::exists(library + "/THIRD/LFX.svg")) << log;
    EXPECT_FALSE(std::filesystem::exists(h.dir + "/work/GSEG/LFX.svg")) << log;
}

// A GOUT= library that is not assigned is an error said once in the step,
// however many graphs meet it.
TEST(device_plot, UnassignedGoutLibraryIsReportedOnce) {
    program_host h("dplot-gout-unassigned");
    const std::string log =
        run(h, "proc lfx data=p.plot_points gout=nolib.cat; model y = x; plot y*x; plot y*x / name='second'; run;");
    const std::string error = "ERROR: The library NOLIB of the graph catalogue NOLIB.CAT is not assigned.";
    size_t count = 0;
    for (size_t at = log.find(error); at != std::string::npos; at = log.find(error, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << log;
}

namespace passes {
int64_t reads = 0, fills = 0;
routine<lfx::routine_id::xcread>* host_read;
routine<lfx::routine_id::accessor_fill>* host_fill;
int32_t count_read(void* file, void* buffer, int64_t length) {
    ++reads;
    return host_read(file, buffer, length);
}
int32_t count_fill(void* accessor, int64_t zero) {
    ++fills;
    return host_fill(accessor, zero);
}
}  // namespace passes

// The passes of a plot of many points read the statistics file in blocks,
// not entry by entry, and a plot of statistics alone leaves the input data
// set unread: 3,000 observations take a handful of utility-file reads and
// no record of the input beyond those the fit reads.
TEST(device_plot, ManyPointsAreReadInBlocks) {
    program_host h("dplot-blocks");
    {
        std::ofstream out(h.dir + "/many.csv");
        out << "x,y\n";
        for (int i = 0; i < 3000; ++i) out << i % 97 << "," << (i * 37) % 101 << "\n";
    }
    wrap<lfx::routine_id::xcread>(h.session, &passes::count_read, passes::host_read);
    wrap<lfx::routine_id::accessor_fill>(h.session, &passes::count_fill, passes::host_fill);
    auto counted = [&](const std::string& plot) {
        passes::reads = passes::fills = 0;
        const std::string log =
            run(h, "libname m '" + h.dir + "';\nproc lfx data=m.many; model y = x; output out=o r=r; " + plot + " run;");
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        return std::pair<int64_t, int64_t>{passes::reads, passes::fills};
    };
    const auto without = counted("");
    const auto with = counted("plot r.*p.;");
    ASSERT_EQ(graphs.size(), 1u);
    EXPECT_EQ(graphs[0].markers.empty(), false);
    EXPECT_LT(with.first - without.first, 100) << "utility-file reads of the plot";
    EXPECT_EQ(with.second, without.second) << "input records read for the plot";
    // A plot of a variable reads the input once more, record by record.
    const auto variable = counted("plot y*x;");
    EXPECT_LT(variable.first - without.first, 100);
    EXPECT_LE(variable.second - without.second, 2 * 3000 + 10);
}

}  // namespace

// The text elements of an SVG picture with their boxes in pixels, measured
// with the face their font-family names first (as the renderer draws them).
struct svg_text {
    std::string text, family, fill;
    double left, top, right, bottom;
};

std::string attribute(const std::string& element, const std::string& name) {
    const size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 3;
    return element.substr(from, element.find('"', from) - from);
}

std::vector<svg_text> svg_texts(const std::string& svg) {
    std::vector<svg_text> out;
    for (size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
        const size_t close = svg.find('>', at), end = svg.find("</text>", at);
        const std::string element = svg.substr(at, close - at);
        std::string text = svg.substr(close + 1, end - close - 1);
        for (auto [entity, c] : {std::pair<const char*, const char*>{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}})
            for (size_t k = text.find(entity); k != std::string::npos; k = text.find(entity, k)) text.replace(k, std::strlen(entity), c);
        svg_text t;
        t.text = text;
        t.fill = attribute(element, "fill");
        const std::string families = attribute(element, "font-family");
        t.family = families.substr(0, families.find(','));
        t.family.erase(std::remove(t.family.begin(), t.family.end(), '\''), t.family.end());
        const double x = std::stod(attribute(element, "x")), y = std::stod(attribute(element, "y"));
        const double size = std::stod(attribute(element, "font-size"));
        const auto& face = lfxhost::graphics::face_of(t.family == "DejaVu Serif" ? "TIMES" : t.family == "DejaVu Sans Mono" ? "COURIER" : "");
        // Graph units of width at the height whose font size this is.
        std::string shown = text;
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        const double w = lfxhost::graphics::text_width(shown, size / 4.8, face) * 6.4;
        const std::string anchor = attribute(element, "text-anchor");
        const double start = anchor == "middle" ? x - w / 2 : anchor == "end" ? x - w : x;
        // Ascent and descent of the DejaVu faces: 0.93 and 0.24 of the size.
        if (attribute(element, "transform").rfind("rotate(-90", 0) == 0) {
            t.left = x - 0.93 * size, t.right = x + 0.24 * size;
            t.top = y - (start - x) - w, t.bottom = y - (start - x);
        } else {
            t.left = start, t.right = start + w, t.top = y - 0.93 * size, t.bottom = y + 0.24 * size;
        }
        out.push_back(t);
    }
    return out;
}

bool overlap(const svg_text& a, const svg_text& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A variable's format shows the tick values of its axis.
TEST(device_plot, TickValuesTakeTheVariablesFormat) {
    program_host h("dplot-format");
    {
        std::ofstream csv(h.dir + "/winds.csv");
        csv << "Wind,Ozone\n";
        const double wind[] = {2.3, 4.6, 7.4, 9.7, 11.5, 13.8, 16.1, 18.4, 20.1};
        for (int i = 0; i < 9; ++i) csv << wind[i] << "," << 100 - 3.1 * wind[i] + (i % 3) * 4 << "\n";
        std::ofstream(h.dir + "/winds.csv-metadata.json")
            << R"({"variables": [{"name": "Wind", "type": "numeric", "length": 8, "format": "8.2"},)"
               R"( {"name": "Ozone", "type": "numeric", "length": 8}]})";
    }
    const std::string log =
        run(h, "libname s '" + h.dir + "';\nproc lfx data=s.winds; model Ozone = Wind; plot Ozone*Wind; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const graph_drawn& g = graphs[0];
    int below = 0, left = 0;
    for (const auto& t : g.texts) {
        if (t.text.empty() || t.text.find_first_not_of("-.0123456789") != std::string::npos) continue;
        if (t.y < g.y0() && t.x > g.x0()) {  // a tick value of Wind: two decimals
            ++below;
            ASSERT_NE(t.text.find('.'), std::string::npos) << t.text;
            EXPECT_EQ(t.text.size() - t.text.find('.'), 3u) << t.text;
        } else if (t.x < g.x0()) {  // Ozone has no format: no decimals needed
            ++left;
            EXPECT_EQ(t.text.find('.'), std::string::npos) << t.text;
        }
    }
    EXPECT_GE(below, 3);
    EXPECT_GE(left, 3);
}

// The fonts of STATFONT= and MODELFONT= are named in the picture, the text
// colour of CTEXT= paints the legend too, and every text stays in the
// picture.
TEST(device_plot, FontsAndTextColourReachThePicture) {
    program_host h("dplot-svg-fonts");
    const std::string log = run(h, "proc lfx data=p.plot_points; model y = x; "
                                   "plot y*x / conf statfont=courier modelfont=times ctext=red; run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    ASSERT_EQ(lfxhost::graphics::filed_graphs().size(), 1u);
    const std::vector<svg_text> texts = svg_texts(lfxhost::graphics::filed_graphs()[0].inline_svg);
    auto find = [&](const std::string& prefix) -> const svg_text* {
        for (const auto& t : texts)
            if (t.text.rfind(prefix, 0) == 0) return &t;
        return nullptr;
    };
    for (const char* stat : {"N ", "Rsq", "RMSE"}) {
        ASSERT_NE(find(stat), nullptr) << stat;
        EXPECT_EQ(find(stat)->family, "DejaVu Sans Mono") << stat;
    }
    ASSERT_NE(find("y = "), nullptr);
    EXPECT_EQ(find("y = ")->family, "DejaVu Serif");
    ASSERT_NE(find("Plot:"), nullptr);
    EXPECT_EQ(find("Plot:")->family, "DejaVu Sans");
    // CTEXT=red everywhere: axis values, labels, equation, box and legend.
    for (const auto& t : texts) {
        EXPECT_EQ(t.fill, "#cc0000") << t.text;
        EXPECT_GE(t.left, 0) << t.text;
        EXPECT_LE(t.right, 640) << t.text;
        EXPECT_GE(t.top, 0) << t.text;
        EXPECT_LE(t.bottom, 480) << t.text;
    }
}

// Long names and six series: the legend wraps onto rows under the x axis's
// label, keeps every entry, and no text leaves the picture or covers
// another.
TEST(device_plot, LegendWrapsBelowTheAxisLabelWithEveryEntry) {
    program_host h("dplot-legend");
    {
        std::ofstream csv(h.dir + "/trees.csv");
        csv << "Circumference_at_breast_height,Timber_volume_cubic_ft\n";
        for (int i = 0; i < 12; ++i) csv << 8 + 1.1 * i << "," << 10 + 3.3 * i + (i % 4) * 1.7 << "\n";
    }
    const std::string log =
        run(h, "libname s '" + h.dir + "';\nproc lfx data=s.trees; model Timber_volume_cubic_ft = "
               "Circumference_at_breast_height; plot Timber_volume_cubic_ft*Circumference_at_breast_height / conf pred; "
               "run;");
    ASSERT_EQ(graphs.size(), 1u) << log;
    const std::vector<svg_text> texts = svg_texts(lfxhost::graphics::filed_graphs().at(0).inline_svg);
    const svg_text* label = nullptr;
    std::vector<const svg_text*> legend;
    for (const auto& t : texts) {
        if (t.text == "Circumference_at_breast_height" && t.top > 240) label = &t;
        if (t.text == "Plot:" || t.text.find("*Circumference_at_breast_height") != std::string::npos) legend.push_back(&t);
    }
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(legend.size(), 7u);  // the title and six entries
    std::set<double> rows;
    for (const svg_text* t : legend) {
        EXPECT_GT(t->top, label->bottom) << t->text << " under the axis label";
        rows.insert(t->bottom);
    }
    EXPECT_GE(rows.size(), 2u);
    for (size_t i = 0; i < texts.size(); ++i) {
        const svg_text& t = texts[i];
        EXPECT_GE(t.left, 0) << t.text;
        EXPECT_LE(t.right, 640) << t.text;
        EXPECT_GE(t.top, 0) << t.text;
        EXPECT_LE(t.bottom, 480) << t.text;
        for (size_t j = i + 1; j < texts.size(); ++j)
            if (t.text.find('*') != std::string::npos || texts[j].text.find('*') != std::string::npos) {
                EXPECT_FALSE(overlap(t, texts[j])) << t.text << " / " << texts[j].text;
            }
    }
}
