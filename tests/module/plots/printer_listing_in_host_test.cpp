// Printer plots as the listing shows them: each request position in a grid
// of its own (the CONF and PRED limits in theirs), plots in narrow page
// cells, and no page of titles alone before a plot.  The cells are checked
// against the layout rules: the vertical axis's tick labels are the nice
// values around the data of its own request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "output/output_system.h"
#include "output/output_tree.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;

struct PrinterListing : ::testing::Test, lfxtest::program_host {
    PrinterListing() : program_host("printer-listing") {}
    std::vector<lfxhost::step_outcome> run(const std::string& program) {
        return lfxtest::run_program_in_process(session, "libname p '" LFX_ORACLE_DIR "/../e2e/data';\n" + program);
    }
    std::string log() { return session.log().copy(); }
    // The printer plots of the last step: the lines of each PrintPlot block.
    std::vector<std::vector<std::string>> plots(const std::string& name = "PrintPlot") const {
        std::vector<std::vector<std::string>> found;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.name == name) found.push_back(n.lines);
            for (const auto& child : n.children) self(self, *child);
        };
        for (const auto& n : output->tree().steps.back().nodes) walk(walk, *n);
        return found;
    }
};

// The values of the tick labels of a plot's vertical axis: the number just
// left of a "+" that starts the axis column.
std::vector<double> vertical_ticks(const std::vector<std::string>& plot) {
    std::vector<double> ticks;
    for (const std::string& line : plot) {
        const size_t plus = line.find(" +");
        if (plus == std::string::npos || line.find('|') != std::string::npos) continue;
        const size_t start = line.find_last_of(' ', plus - 1);
        const std::string text = line.substr(start == std::string::npos ? 0 : start + 1, plus - start - 1);
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0') ticks.push_back(v);
    }
    return ticks;
}

// CONF adds its requests P.*x, LCLM.*x and UCLM.*x, each a grid of its own:
// the residual axis of R.*P. spans the residuals only.
TEST_F(PrinterListing, LimitsDrawInGridsOfTheirOwn) {
    run("options linesize=80 pagesize=40;\n"
        "proc lfx data=p.plot_points lineprinter; model y = x; plot r.*p. / conf; run;");
    const auto found = plots();
    ASSERT_EQ(found.size(), 4u) << log();
    const std::vector<double> ticks = vertical_ticks(found[0]);
    ASSERT_GE(ticks.size(), 3u);
    // The residuals lie in -0.341 .. 0.257 (R: "residual" of
    // tests/oracle/device_plots/device_plots.txt).
    EXPECT_LE(*std::max_element(ticks.begin(), ticks.end()), 0.5);
    EXPECT_GE(*std::min_element(ticks.begin(), ticks.end()), -0.5);
    // Only the limits' grids hold their symbol.
    for (const std::string& line : found[0]) EXPECT_EQ(line.find(" - "), std::string::npos) << line;
}

// The model report fills its page: the plot starts the next page, with no
// page of titles alone before it.
TEST_F(PrinterListing, NoPageOfTitlesAlone) {
    run("options linesize=80 pagesize=28;\n"
        "proc lfx data=p.tiny lineprinter; model y = x1; plot y*x1; run;");
    ASSERT_EQ(plots().size(), 1u) << log();
    std::istringstream listing(output->listing());
    std::string page;
    std::vector<std::string> pages;
    while (std::getline(listing, page, '\f')) pages.push_back(page);
    ASSERT_GE(pages.size(), 2u);
    for (size_t k = 0; k < pages.size(); ++k) {
        // The head ends at the first blank line; a body line follows it.
        std::istringstream lines(pages[k]);
        std::string line;
        bool in_head = true, body = false;
        while (std::getline(lines, line)) {
            const bool blank = line.find_first_not_of(' ') == std::string::npos;
            if (in_head && blank) in_head = false;
            else if (!in_head && !blank) body = true;
        }
        EXPECT_TRUE(body) << "page " << k + 1 << ":\n" << pages[k];
    }
}

// HPLOTS= down to the narrowest page cells (21 columns of 132 and 20 of 64
// after the one-column gaps) still draws every plot, and the statements
// after it run, also where the y name is wider than the cell.
TEST_F(PrinterListing, NarrowCellsDrawTheirPlots) {
    for (const char* options : {"linesize=132 pagesize=60 /* hplots=6 */", "linesize=64 pagesize=60 /* hplots=3 */"}) {
        SCOPED_TRACE(options);
        const std::string across = std::string(options).find("hplots=6") != std::string::npos ? "6" : "3";
        const auto outcomes = run(std::string("options ") + options +
                                  ";\nproc lfx data=p.tiny lineprinter; model y = x1; plot y*x1 / hplots=" + across +
                                  "; plot y*x1 / hplots=1; output out=o p=pp; run;");
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].return_code, 0) << log();
        EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
        EXPECT_TRUE(std::filesystem::exists(dir + "/work/o.csv")) << log();
        EXPECT_EQ(plots().size(), 1u);  // the HPLOTS=1 plot
        const auto rows = plots("PlotRow");
        ASSERT_EQ(rows.size(), 1u) << log();
        // Five observations at five cells of the narrow grid, which ends
        // within its cell: at most a sixth (a third) of the line.
        int symbols = 0;
        size_t widest = 0;
        for (const std::string& line : rows[0]) {
            symbols += static_cast<int>(std::count(line.begin(), line.end(), '1'));
            if (line.find('|') != std::string::npos) widest = std::max(widest, line.find_last_of('|') + 1);
        }
        EXPECT_GE(symbols, 5);
        EXPECT_GE(widest, 18u);
        EXPECT_LE(widest, across == "6" ? 132u / 6 : 64u / 3);
    }
    // A long y name: the grid draws into the columns that remain (a name
    // wider than the cell cut at its left edge), the step goes on to write
    // its OUTPUT data set, and the horizontal tick labels, too wide for the
    // ticks' spacing, go downward under their ticks, cut to the lines below
    // the axis: no tick is left without its value.
    const std::string data = dir + "/narrow";
    std::filesystem::create_directories(data);
    for (const char* name : {"a_name_wider_than_the_cell", "twelve_chars"})
        for (const char* options : {"linesize=64 pagesize=60", "linesize=132 pagesize=60"}) {
            SCOPED_TRACE(std::string(name) + " " + options);
            std::ofstream(data + "/long.csv") << name << ",x\n1,0.1\n2,0.2\n4,0.3\n";
            const std::string across = std::string(options).find("132") != std::string::npos ? "6" : "3";
            const auto outcomes = run(std::string("options ") + options + ";\nlibname n '" + data +
                                      "';\nproc lfx data=n.long lineprinter; model " + name + " = x; plot " + name +
                                      "*x / hplots=" + across + "; output out=o2 p=pp; run;");
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].return_code, 0) << log();
            EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
            EXPECT_TRUE(std::filesystem::exists(dir + "/work/o2.csv")) << log();
            const auto rows = plots("PlotRow");
            ASSERT_EQ(rows.size(), 1u) << log();
            const std::vector<std::string>& plot = rows[0];
            std::string text;
            for (const std::string& line : plot) text += line + "\n";
            int symbols = 0;
            for (const std::string& line : plot) {
                symbols += static_cast<int>(std::count(line.begin(), line.end(), '1'));
                EXPECT_LE(line.size(), across == "6" ? 132u / 6 : 64u / 3) << text;
            }
            EXPECT_GE(symbols, 1) << text;
            EXPECT_NE(text.find(std::string(name).substr(0, 7)), std::string::npos) << text;
            // The horizontal axis: the last line with a tick mark and no frame
            // side; a character of the tick's value under each tick.
            size_t axis = plot.size();
            for (size_t k = 0; k < plot.size(); ++k)
                if (plot[k].find('+') != std::string::npos && plot[k].find('|') == std::string::npos &&
                    plot[k].find('-') != std::string::npos)
                    axis = k;
            ASSERT_LT(axis + 1, plot.size()) << text;
            int ticks = 0;
            for (size_t c = plot[axis].find('+'); c != std::string::npos; c = plot[axis].find('+', c + 1)) {
                ++ticks;
                ASSERT_LT(c, plot[axis + 1].size()) << text;
                EXPECT_NE(std::string("-0123456789.").find(plot[axis + 1][c]), std::string::npos)
                    << "tick at " << c << "\n"
                    << text;
            }
            EXPECT_GE(ticks, 2) << text;
        }
}

// Tick labels show the decimals of the variable's format (a plot of one
// to a page, and the partial regression plots); without a format they are
// automatic.
TEST_F(PrinterListing, TickLabelsTakeTheFormatsDecimals) {
    const std::string data = dir + "/formats";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/trees.csv") << "girth,volume\n8.3,10.3\n8.6,10.3\n10.5,16.4\n11.0,18.2\n12.9,22.2\n"
                                          "14.2,31.7\n16.3,42.6\n17.5,55.7\n18.0,51.5\n20.6,77.0\n";
    struct format_case {
        const char* x_format;
        const char* y_format;
        int x_decimals, y_decimals;
    };
    const format_case cases[] = {
        {"8.2", "8.1", 2, 1}, {"8.1", "9.3", 1, 3}, {"6.", "6.", 0, 0}, {"BEST12.", "", -1, -1}};
    // The decimals a label shows: -1 none (a whole number).
    auto decimals_of = [](const std::string& label) {
        const size_t point = label.find('.');
        return point == std::string::npos ? 0 : static_cast<int>(label.size() - point - 1);
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.x_format);
        std::string meta = "{\"variables\": [{\"name\": \"girth\", \"type\": \"numeric\", \"format\": \"" +
                           std::string(c.x_format) + "\"}, {\"name\": \"volume\", \"type\": \"numeric\"";
        if (*c.y_format != '\0') meta += ", \"format\": \"" + std::string(c.y_format) + "\"";
        std::ofstream(data + "/trees.csv-metadata.json") << meta << "}]}";
        const std::string head = "options linesize=80 pagesize=40;\nlibname n '" + data + "';\n";
        run(head + "proc lfx data=n.trees lineprinter; model volume = girth; plot volume*girth; run;");
        std::vector<std::vector<std::string>> checked = plots();
        ASSERT_EQ(checked.size(), 1u) << log();
        run(head + "proc lfx data=n.trees plots=none; model volume = girth / partial; run;");
        const auto partial = plots("PartialPlot");
        ASSERT_EQ(partial.size(), 2u) << log();
        checked.push_back(partial[1]);  // girth's
        for (size_t p = 0; p < checked.size(); ++p) {
            const std::vector<std::string>& plot = checked[p];
            std::string text;
            for (const std::string& line : plot) text += line + "\n";
            SCOPED_TRACE(text);
            // The horizontal tick labels: the line below the last axis line.
            size_t axis = 0;
            for (size_t k = 0; k < plot.size(); ++k)
                if (plot[k].find("-+-") != std::string::npos && plot[k].find('|') == std::string::npos) axis = k;
            ASSERT_GT(axis, 0u);
            std::istringstream labels(plot[axis + 1]);
            std::string label;
            int count = 0;
            std::set<int> shown;
            while (labels >> label) {
                ++count;
                shown.insert(decimals_of(label));
            }
            ASSERT_GE(count, 3);
            if (c.x_decimals >= 0) {
                EXPECT_EQ(shown, std::set<int>{c.x_decimals});
            }
            // The vertical tick labels of the plot of volume (the partial
            // plot's y is volume as well).
            std::set<int> vertical;
            for (const std::string& line : plot) {
                const size_t plus = line.find(" +");
                if (plus == std::string::npos || line.find('|') != std::string::npos) continue;
                const size_t start = line.find_last_of(' ', plus - 1);
                const std::string value = line.substr(start == std::string::npos ? 0 : start + 1, plus - start - 1);
                if (!value.empty() && value.find_first_not_of("-0123456789.") == std::string::npos)
                    vertical.insert(decimals_of(value));
            }
            ASSERT_FALSE(vertical.empty());
            if (c.y_decimals >= 0) {
                EXPECT_EQ(vertical, std::set<int>{c.y_decimals});
            }
        }
    }
}

// HPLOTS= and VPLOTS= too large for the page are lowered once, with one
// note each: the second dependent's plots use the lowered counts without a
// note that would name the lowered count as too large.
TEST_F(PrinterListing, LoweredPlotsPerPageAreToldOnce) {
    const auto outcomes = run("options linesize=100 pagesize=60;\nproc lfx data=p.mtcars lineprinter; "
                              "model mpg qsec = wt; plot mpg*wt qsec*wt r.*p. / vplots=9 hplots=9; run;");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].return_code, 0) << log();
    const std::string text = log();
    for (const char* option : {"HPLOTS=", "VPLOTS="}) {
        size_t count = 0;
        for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << option << "\n" << text;
    }
}

// Tick labels come from the host's number formatter: steps of 0.00001 read
// as such (not "1e-05"), and labels with a point share their decimals.
TEST_F(PrinterListing, TickLabelsFromTheHostFormatter) {
    const std::string data = dir + "/ticks";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/small.csv") << "y,x\n0.1,0\n0.15,0.00001\n0.12,0.00002\n0.2,0.00003\n0.18,0.00004\n";
    run("options linesize=80 pagesize=40;\nlibname n '" + data +
        "';\nproc lfx data=n.small lineprinter; model y = x; plot y*x; run;");
    const auto found = plots();
    ASSERT_EQ(found.size(), 1u) << log();
    std::string text;
    for (const std::string& line : found[0]) text += line + "\n";
    EXPECT_EQ(text.find("e-0"), std::string::npos) << text;
    EXPECT_NE(text.find("0.00001"), std::string::npos) << text;
    // The vertical labels all show two decimals.
    const std::vector<double> ticks = vertical_ticks(found[0]);
    ASSERT_GE(ticks.size(), 2u) << text;
    for (const std::string& line : found[0]) {
        const size_t plus = line.find(" +");
        if (plus == std::string::npos || line.find('|') != std::string::npos || line.find('.') == std::string::npos)
            continue;
        EXPECT_EQ(plus - line.find('.'), 3u) << line;
    }
}

}  // namespace
