// The HTML report opens in a headless browser without console errors, and
// every graph template draws a well-formed SVG picture that rsvg-convert
// renders and that has a size on the page; no id repeats in the page, and
// the residual picture keeps its blanks.  scripts/setup installs Chromium
// and rsvg-convert; a missing tool is a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/interrupt.h"
#include "output/graphs/graph_template.h"
#include "output/render.h"

namespace {

using lfxhost::output::column_kind;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

std::string run_command(const std::string& command, int* status) {
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return {};
    }
    std::string output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) output.append(buffer.data(), n);
    *status = pclose(p);
    return output;
}

std::string temporary(const std::string& suffix, const std::string& text) {
    std::string path = "/tmp/lfx_report_XXXXXX" + suffix;
    const int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return {};
    const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    return written == static_cast<ssize_t>(text.size()) ? path : std::string();
}

// A graph of every template, over one table that has every column the
// templates draw: 40 observations of a small regression.
std::vector<std::unique_ptr<node>> every_template() {
    const char* numeric[] = {"Observation", "DepVar", "_INDEPVAR1", "PredictedValue", "Residual", "RStudent",
                             "HatDiagonal", "CooksD", "LowerCL", "UpperCL", "LowerCLMean", "UpperCLMean", "DFFITS",
                             "DFFITSOUT", "_DFBETAS1", "_DFBETASOUT1", "_Step", "_NumInModel", "_RSquare",
                             "_BestRSquare", "_Adjrsq", "_BestAdjrsq", "_Cp", "_BestCp", "_AIC", "_BestAIC", "_BIC",
                             "_BestBIC", "_SBC", "_BestSBC", "RidgeValue", "Vif", "ParameterEstimate"};
    node data;
    for (const char* name : numeric) data.columns.push_back({name, name, column_kind::number, "", 0, -1});
    data.columns.push_back({"OutLevLabel", "", column_kind::text, "", 0, -1});
    data.columns.push_back({"ParmName", "", column_kind::text, "", 0, -1});
    for (int i = 0; i < 40; ++i) {
        const double x = i, e = std::sin(i * 1.7) * 2, yhat = 3 + 0.5 * x;
        const double v[] = {double(i + 1), yhat + e, x, yhat, e, e / 1.1, 0.02 + 0.002 * i, 0.01 * (i % 7),
                            yhat - 4, yhat + 4, yhat - 1, yhat + 1, i % 9 == 0 ? std::nan("") : e / 10,
                            i % 9 == 0 ? e / 3 : std::nan(""), e / 12, std::nan(""), double(i % 6 + 1),
                            double(i % 4 + 2), 0.5 + 0.01 * i, i % 4 == 0 ? 0.9 : std::nan(""), 0.4 + 0.01 * i,
                            std::nan(""), 10.0 - i % 6, i % 4 == 0 ? 3.0 : std::nan(""), 50.0 + i, std::nan(""),
                            52.0 + i, std::nan(""), 55.0 + i, std::nan(""), 0.01 * (i % 10 + 1), 1 + 10.0 / (i + 1),
                            std::cos(i * 0.3)};
        lfxhost::output::row r;
        for (double d : v) r.push_back(value::of_number(d));
        r.push_back(value::of_text(i % 9 == 0 ? std::to_string(i + 1) : ""));
        r.push_back(value::of_text(i < 20 ? "x1" : "x2"));
        data.rows.push_back(std::move(r));
    }
    const char* templates[] = {"ResidualHistogram", "ResidualByPredicted", "RStudentByPredicted",
                               "ObservedByPredicted", "CooksD", "RStudentByLeverage", "QQPlot", "RFPlot",
                               "ResidualBoxPlot", "DiagnosticsPanel", "DFFITSPlot", "DFBETASPlot", "DFBETASPanel",
                               "ResidualPlot", "ResidualPanel", "ResidualHeatMap", "ResidualHeatPanel", "Fit",
                               "FitHeatMap", "PredictionPanel", "StepSelectionCriterionPanel",
                               "StepSelectionCriterionPlot", "SelectionCriterionPanel", "SelectionCriterionPlot",
                               "VIFPlot", "RidgePlot", "RidgePanel", "PartialPlot", "PartialPanel"};
    std::vector<std::unique_ptr<node>> graphs;
    for (const char* t : templates) {
        auto g = std::make_unique<node>();
        g->type = node_type::graph;
        g->name = t;
        g->label = std::string(t) + " <for> y";  // escaped in the picture
        g->template_name = std::string("Vesk.LFX.Graphics.") + t;
        g->columns = data.columns;
        g->rows = data.rows;
        auto& d = g->dynamics;
        for (const char* k : {"_XVAR", "_XVAR1"}) d[k] = value::of_text("_INDEPVAR1");
        for (const char* k : {"_YVAR", "_YVAR1"}) d[k] = value::of_text("_DFBETAS1");
        for (const char* k : {"_YVAROUT", "_YVAROUT1"}) d[k] = value::of_text("_DFBETASOUT1");
        if (std::string(t).rfind("Partial", 0) == 0) d["_YVAR"] = d["_YVAR1"] = value::of_text("Residual");
        d["PartialSlope"] = d["PartialSlope1"] = value::of_number(0.1);
        d["_CRITERION"] = value::of_text("_CP");
        d["_BESTCRITERION"] = value::of_text("_BESTCP");
        d["_CPvsP"] = value::of_text("TRUE");
        d["_yHOCKING"] = value::of_number(-4);
        d["_OUTLEVLABEL"] = value::of_text("outLevLabel");
        d["_OUTLABEL"] = value::of_text("outLevLabel");
        d["_NPLOTS"] = value::of_integer(1);
        d["_NROWS"] = value::of_integer(1);
        d["_NCOLS"] = value::of_integer(2);
        d["_SHOWCLI"] = d["_SHOWCLM"] = d["_SHOWSTATS"] = d["_SHOWNObs"] = value::of_integer(1);
        d["_NOBS"] = d["_TOTFREQ"] = value::of_number(40);
        d["_NPARM"] = value::of_number(2);
        d["_RIDGEAXISTYPE"] = value::of_text("LOG");
        d["_VIFAXISTYPE"] = value::of_text("LINEAR");
        graphs.push_back(std::move(g));
    }
    return graphs;
}

TEST(HtmlReport, EveryGraphTemplateDrawsAnSvgThatRenders) {
    ASSERT_EQ(access("/usr/bin/rsvg-convert", X_OK), 0) << "rsvg-convert is not installed (scripts/setup installs it)";
    for (const auto& g : every_template()) {
        ASSERT_NE(lfxhost::output::graphs::find_graph_template(g->template_name), nullptr) << g->template_name;
        const std::string svg = lfxhost::output::graphs::render_graph_svg(*g);
        ASSERT_FALSE(svg.empty()) << g->template_name;
        EXPECT_EQ(svg.find("<for>"), std::string::npos) << g->template_name;
        EXPECT_EQ(svg.find("nan"), std::string::npos) << g->template_name;
        const std::string path = temporary(".svg", svg);
        ASSERT_FALSE(path.empty());
        int status = 0;
        const std::string out = run_command("/usr/bin/rsvg-convert -f png " + path + " 2>&1 > /dev/null", &status);
        unlink(path.c_str());
        EXPECT_EQ(status, 0) << g->template_name << ": " << out;
    }
}

// The ids the markup of each picture of the page defines (id="...") and
// the ids it refers to (url(#...), href="#..."), read in its tags only (the
// text between them is the picture's words).
struct picture_ids {
    std::vector<std::string> defined, referred;
};
std::vector<picture_ids> ids_by_picture(const std::string& html) {
    std::vector<picture_ids> pictures;
    for (size_t start = html.find("<svg"); start != std::string::npos; start = html.find("<svg", start + 1)) {
        const size_t end = html.find("</svg>", start);
        picture_ids p;
        for (size_t open = start; open < end; open = html.find('<', open + 1)) {
            const std::string tag = html.substr(open, html.find('>', open) - open);
            auto value_after = [&](size_t at, char stop) { return tag.substr(at, tag.find(stop, at) - at); };
            for (size_t k = tag.find(" id="); k != std::string::npos; k = tag.find(" id=", k + 1))
                p.defined.push_back(value_after(k + 5, tag[k + 4]));
            for (size_t k = tag.find("url(#"); k != std::string::npos; k = tag.find("url(#", k + 1))
                p.referred.push_back(value_after(k + 5, ')'));
            for (size_t k = tag.find("href=\"#"); k != std::string::npos; k = tag.find("href=\"#", k + 1))
                p.referred.push_back(value_after(k + 7, '"'));
        }
        pictures.push_back(std::move(p));
    }
    return pictures;
}

// Every picture of a graph numbers its ids from the start; in the page, where
// a reference finds the first element of its id in the whole document, no id
// may repeat and each picture's references must find its own elements.
TEST(HtmlReport, NoIdRepeatsInThePage) {
    lfxhost::output::document doc;
    auto& step = doc.steps.emplace_back();
    step.procedure = "LFX";
    for (auto& g : every_template()) step.nodes.push_back(std::move(g));
    // A device graph with ids of its own, and a title that reads like a
    // reference (text, left as it is).
    auto device = std::make_unique<node>();
    device->type = node_type::graph;
    device->svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>url(#c0) id=&quot;c0&quot;</title><defs><clipPath id=\"c0\">"
        "<rect width=\"5\" height=\"5\"/></clipPath><marker id='m'/></defs><g clip-path=\"url(#c0)\">"
        "<use href=\"#m\"/><path marker-end=\"url(#m)\"/></g></svg>";
    step.nodes.push_back(std::move(device));
    const std::string html = lfxhost::output::render_html(doc);
    std::set<std::string> all;
    size_t defined = 0, referred = 0;
    for (const picture_ids& p : ids_by_picture(html)) {
        const std::set<std::string> own(p.defined.begin(), p.defined.end());
        for (const std::string& id : p.defined) {
            EXPECT_TRUE(all.insert(id).second) << "the id " << id << " repeats";
            ++defined;
        }
        for (const std::string& id : p.referred) {
            EXPECT_EQ(own.count(id), 1u) << "the reference to " << id << " finds no element of its own picture";
            ++referred;
        }
    }
    EXPECT_GT(defined, step.nodes.size());
    EXPECT_GT(referred, step.nodes.size());
    // The device graph's title is text: not rewritten.
    EXPECT_NE(html.find("<title>url(#c0) id=&quot;c0&quot;</title>"), std::string::npos);
    EXPECT_NE(html.find("<marker id='g" + std::to_string(step.nodes.size()) + "-m'/>"), std::string::npos);
}

// The residual picture of the observation statistics places its bars with
// blanks: the page keeps them (white-space: pre, in a monospaced font),
// header and cells, as the listing does.
TEST(HtmlReport, TheResidualPictureKeepsItsBlanks) {
    node table;
    table.type = node_type::table;
    table.name = "OutputStatistics";
    table.template_name = "Vesk.Lfx.OutputStatistics";
    table.columns = {{"Observation", "", column_kind::number, "", 0, -1},
                     {"Picture", "", column_kind::text, "", 0, -1}};
    table.rows = {{value::of_number(1), value::of_text("|      |**    |")},
                  {value::of_number(2), value::of_text("|   ***|      |")}};
    lfxhost::output::html_stream page;
    const std::string html = page.begin_document() + page.write(table);
    EXPECT_NE(html.find(".spaced{white-space:pre;"), std::string::npos) << html;
    EXPECT_NE(html.find("<th class=\"spaced\">  -2-1 0 1 2</th>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td class=\"spaced\">|      |**    |</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td class=\"spaced\">|   ***|      |</td>"), std::string::npos) << html;
}

TEST(HtmlReport, OpensInHeadlessChromium) {
    const char* browser = nullptr;
    for (const char* b : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(b, X_OK) == 0) browser = b;
    ASSERT_NE(browser, nullptr) << "Chromium is not installed (scripts/setup installs it)";

    lfxhost::output::document doc;
    auto& step = doc.steps.emplace_back();
    step.procedure = "LFX";
    auto table = std::make_unique<node>();
    table->type = node_type::table;
    table->name = "T";
    table->label = "</table><script>console.error('injected')</script>";
    table->columns = {{"x", "x", column_kind::number, "", 0, -1}};
    table->rows = {{value::of_number(1.5)}};
    step.nodes.push_back(std::move(table));
    auto graph = std::make_unique<node>();
    graph->type = node_type::graph;
    graph->template_name = "Vesk.LFX.Graphics.Fit";
    graph->columns = {{"x", "", column_kind::number, "", 0, -1}, {"y", "", column_kind::number, "", 0, -1}};
    graph->rows = {{value::of_number(1), value::of_number(2)}};
    step.nodes.push_back(std::move(graph));
    auto graphs = every_template();
    const size_t graph_count = graphs.size() + 1;
    for (auto& g : graphs) step.nodes.push_back(std::move(g));

    // The report has no script of its own; the test adds one after it that
    // writes the size of every picture into the page.
    std::string html = lfxhost::output::render_html(doc);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    const std::string probe =
        "<script>window.addEventListener('load',function(){var s=[];document.querySelectorAll('svg').forEach("
        "function(e){var r=e.getBoundingClientRect();s.push(Math.round(r.width)+'x'+Math.round(r.height));});"
        "var p=document.createElement('p');p.id='sizes';p.textContent=s.join(' ');document.body.appendChild(p);"
        "});</script>";
    html.insert(html.rfind("</body>"), probe);
    const std::string path = temporary(".html", html);
    ASSERT_FALSE(path.empty());
    const std::string command = std::string(browser) +
                                " --headless --no-sandbox --disable-gpu --enable-logging=stderr --v=0 "
                                "--virtual-time-budget=5000 --dump-dom file://" +
                                path + " 2>&1";
    int status = 0;
    const std::string output = run_command(command, &status);
    unlink(path.c_str());
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("CONSOLE"), std::string::npos) << output;
    EXPECT_NE(output.find("&lt;script&gt;"), std::string::npos);  // the label stays text
    // The page writes "WxH WxH ..." into <p id="sizes">; parsed by hand, since std::regex
    // trips a false uninitialised-value warning under the sanitizer build.
    const std::string open_tag = "<p id=\"sizes\">";
    const size_t start = output.find(open_tag);
    ASSERT_NE(start, std::string::npos) << output;
    const size_t end = output.find("</p>", start);
    ASSERT_NE(end, std::string::npos) << output;
    const std::string sizes = output.substr(start + open_tag.size(), end - start - open_tag.size());
    size_t pictures = 0;
    std::istringstream words(sizes);
    for (std::string word; words >> word;) {
        const size_t x = word.find('x');
        ASSERT_NE(x, std::string::npos) << sizes;
        ++pictures;
        EXPECT_GT(std::atoi(word.substr(0, x).c_str()), 0) << sizes;
        EXPECT_GT(std::atoi(word.substr(x + 1).c_str()), 0) << sizes;
    }
    EXPECT_EQ(pictures, graph_count) << sizes;
}

}  // namespace

// A picture of a million points is tens of megabytes: once an interrupt's
// grace is over its copy into the page stops (whether it defines ids or
// not), the page says its output was cut short, and no part of the picture
// is left in it.
TEST(HtmlRender, LargePictureLeftOutOnceTheInterruptsGraceIsOver) {
    for (const bool ids : {true, false}) {
        node g;
        g.type = node_type::graph;
        g.name = "Fit";
        std::string svg = ids ? "<svg><defs><clipPath id=\"c0\"></clipPath></defs>\n" : "<svg>\n";
        const std::string mark = ids ? "<circle clip-path=\"url(#c0)\" cx=\"1.5\" cy=\"2.5\" r=\"1\"/>\n"
                                     : "<circle cx=\"1.5\" cy=\"2.5\" r=\"1\"/>\n";
        while (svg.size() < (size_t{32} << 20)) svg += mark;
        svg += "</svg>\n";
        g.svg = std::move(svg);
        lfxhost::output::html_stream whole;
        EXPECT_GT(whole.write(g).size(), size_t{32} << 20) << ids;
        lfxhost::request_interrupt(SIGINT);
        // The grace runs from the first time it is asked about.
        while (!lfxhost::interrupt_grace_over()) usleep(1000);
        lfxhost::output::html_stream html;
        const std::string page = html.write(g);
        lfxhost::take_interrupt();
        EXPECT_LT(page.size(), size_t{1} << 16) << ids;
        EXPECT_NE(page.find("cut-short"), std::string::npos) << ids;
        EXPECT_EQ(page.find("<circle"), std::string::npos) << ids;
    }
}
