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
    // The labels (titles) of the printer plots of the last step.
    std::vector<std::string> plot_labels(const std::string& name = "PrintPlot") const {
        std::vector<std::string> found;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.name == name) found.push_back(n.label);
            for (const auto& child : n.children) self(self, *child);
        };
        for (const auto& n : output->tree().steps.back().nodes) walk(walk, *n);
        return found;
    }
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

// One printer plot read back from its lines: the horizontal axis (the last
// line of the frame, with tick marks and no frame side), the frame's left and right
// columns, the top frame line, the tick labels on both axes and where the
// symbols sit.
struct plot_view {
    std::vector<std::string> lines;
    size_t axis = 0, top = 0, left = 0, right = 0;
    bool ok = false;

    explicit plot_view(std::vector<std::string> text) : lines(std::move(text)) {
        bool found = false;
        for (size_t k = 0; k < lines.size(); ++k)
            if ((lines[k].find("-+") != std::string::npos || lines[k].find("+-") != std::string::npos) &&
                lines[k].find('|') == std::string::npos) {
                // The top frame line is the first such line; the axis the last.
                if (!found) top = k;
                found = true;
                axis = k;
            }
        if (!found || axis == top) return;
        left = lines[axis].find_first_not_of(' ');
        right = lines[axis].find_last_not_of(' ');
        ok = right > left + 1;
    }
    char at(size_t line, size_t column) const {
        return line < lines.size() && column < lines[line].size() ? lines[line][column] : ' ';
    }
    std::string text() const {
        std::string t;
        for (const std::string& line : lines) t += line + "\n";
        return t;
    }
    // The cells (line, column) of the plot area that hold c.
    std::vector<std::pair<size_t, size_t>> cells_of(char c) const {
        std::vector<std::pair<size_t, size_t>> found;
        for (size_t line = top + 1; line < axis; ++line)
            for (size_t column = left + 1; column < right; ++column)
                if (at(line, column) == c) found.emplace_back(line, column);
        return found;
    }
    // A tick label: its value, the column or line of its tick.
    struct label {
        std::string text;
        double value;
        size_t tick;
    };
    // The labels below the horizontal axis, each with the tick mark under
    // which it stands (a label without one has tick 0).
    std::vector<label> horizontal_labels() const {
        std::vector<label> found;
        const std::string& line = axis + 1 < lines.size() ? lines[axis + 1] : std::string();
        for (size_t start = line.find_first_not_of(' '); start != std::string::npos;) {
            size_t end = line.find(' ', start);
            if (end == std::string::npos) end = line.size();
            label l{line.substr(start, end - start), std::strtod(line.c_str() + start, nullptr), 0};
            for (size_t c = start; c < end; ++c)
                if (at(axis, c) == '+' && c > left && c < right) l.tick = c;
            found.push_back(l);
            start = line.find_first_not_of(' ', end);
        }
        return found;
    }
    // The labels left of the vertical axis, each with the line of its tick.
    std::vector<label> vertical_labels() const {
        std::vector<label> found;
        for (size_t line = top + 1; line < axis; ++line) {
            if (at(line, left) != '+' || left < 2) continue;
            const std::string& text = lines[line];
            size_t end = left - 1;  // the blank before the axis
            if (text[end] != ' ') continue;
            size_t start = end;
            while (start > 0 && text[start - 1] != ' ') --start;
            if (start == end) continue;  // an unlabelled tick
            found.push_back({text.substr(start, end - start), std::strtod(text.c_str() + start, nullptr), line});
        }
        return found;
    }
};

// The value at position p of an axis whose data values lo and hi sit at
// positions p_lo and p_hi (columns, or lines counted downward).
double value_at(double p, double p_lo, double p_hi, double lo, double hi) {
    return lo + (p - p_lo) / (p_hi - p_lo) * (hi - lo);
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
            // The horizontal tick labels, too wide for the ticks' spacing and
            // for the line below the axis, stand whole under some of the
            // ticks: each a tick value of x (0.1 .. 0.3) with its decimal
            // point (automatic labels share their decimals, and 0.1 shows
            // one), never the first character of a value.
            const plot_view view(plot);
            ASSERT_TRUE(view.ok) << text;
            int ticks = 0;
            for (size_t c = view.left + 1; c < view.right; ++c) ticks += view.at(view.axis, c) == '+' ? 1 : 0;
            EXPECT_GE(ticks, 2) << text;
            const auto labels = view.horizontal_labels();
            ASSERT_GE(labels.size(), 1u) << text;
            for (const auto& l : labels) {
                EXPECT_NE(l.text.find('.'), std::string::npos) << l.text << "\n" << text;
                EXPECT_NE(l.tick, 0u) << l.text << "\n" << text;
                EXPECT_GE(l.value, 0.0) << text;
                EXPECT_LE(l.value, 0.4) << text;
            }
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


// The symbols c of a plot at the lowest and the highest line (the smallest
// and the largest y when y rises with x): (line, column) of each.
std::pair<std::pair<size_t, size_t>, std::pair<size_t, size_t>> extreme_symbols(const plot_view& view, char c) {
    const auto cells = view.cells_of(c);
    std::pair<size_t, size_t> lowest{0, 0}, highest{view.lines.size(), 0};
    for (const auto& cell : cells) {
        if (cell.first >= lowest.first) lowest = cell;
        if (cell.first <= highest.first) highest = cell;
    }
    return {lowest, highest};
}

// Each tick label of both axes reads as the value its tick has: the value
// at the tick's column (line) on the line through the symbols of the
// smallest point (x_lo, y_lo) and the largest (x_hi, y_hi), within the one
// cell that a symbol's rounding may take; neighbouring labels differ.
void expect_true_labels(const plot_view& view, char symbol, double x_lo, double x_hi, double y_lo, double y_hi,
                        size_t at_least) {
    const std::string text = view.text();
    const auto [lowest, highest] = extreme_symbols(view, symbol);
    ASSERT_GT(lowest.first, highest.first) << text;
    ASSERT_GT(highest.second, lowest.second) << text;
    const double column_value = (x_hi - x_lo) / static_cast<double>(highest.second - lowest.second);
    const double line_value = (y_hi - y_lo) / static_cast<double>(lowest.first - highest.first);
    const auto horizontal = view.horizontal_labels();
    EXPECT_GE(horizontal.size(), at_least) << text;
    for (size_t k = 0; k < horizontal.size(); ++k) {
        const auto& l = horizontal[k];
        ASSERT_NE(l.tick, 0u) << "label " << l.text << " under no tick\n" << text;
        const double expected = value_at(static_cast<double>(l.tick), static_cast<double>(lowest.second),
                                         static_cast<double>(highest.second), x_lo, x_hi);
        EXPECT_NEAR(l.value, expected, column_value) << "label " << l.text << "\n" << text;
        if (k > 0) {
            EXPECT_NE(l.text, horizontal[k - 1].text) << text;
        }
    }
    const auto vertical = view.vertical_labels();
    EXPECT_GE(vertical.size(), at_least) << text;
    for (size_t k = 0; k < vertical.size(); ++k) {
        const auto& l = vertical[k];
        const double expected = value_at(static_cast<double>(l.tick), static_cast<double>(lowest.first),
                                         static_cast<double>(highest.first), y_lo, y_hi);
        EXPECT_NEAR(l.value, expected, line_value) << "label " << l.text << "\n" << text;
        if (k > 0) {
            EXPECT_NE(l.text, vertical[k - 1].text) << text;
        }
    }
}

// A tick label that cannot be shown whole is not cut (its first character
// would read as another number), and ticks whose labels a format would show
// alike take a step it tells apart: in a narrow cell the ticks of
// 0 .. 40,000,000 are labelled whole under some of them; under formats of
// no decimals the ticks of 0 .. 1 are whole numbers.  y rises with x, so
// the lowest symbol is the smallest point and the highest the largest.
TEST_F(PrinterListing, TickLabelsReadAsTheValuesOfTheirTicks) {
    const std::string data = dir + "/labels";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/large.csv") << "y,x\n1,0\n2,10000000\n3,20000000\n4,30000000\n5,40000000\n";
    std::ofstream(data + "/unit.csv") << "y,x\n0,0\n0.25,0.25\n0.5,0.5\n0.75,0.75\n1,1\n";
    std::ofstream(data + "/unit.csv-metadata.json")
        << "{\"variables\": [{\"name\": \"y\", \"type\": \"numeric\", \"format\": \"6.\"}, "
           "{\"name\": \"x\", \"type\": \"numeric\", \"format\": \"6.\"}]}";
    struct label_case {
        const char* options;
        const char* member;
        const char* plot_options;
        const char* block;
        double x_lo, x_hi, y_lo, y_hi;
    };
    const label_case cases[] = {
        {"linesize=64 pagesize=40", "large", " / hplots=3", "PlotRow", 0, 4e7, 1, 5},
        {"linesize=132 pagesize=60", "large", " / hplots=6", "PlotRow", 0, 4e7, 1, 5},
        {"linesize=80 pagesize=40", "unit", "", "PrintPlot", 0, 1, 0, 1},
        {"linesize=64 pagesize=40", "unit", " / hplots=3", "PlotRow", 0, 1, 0, 1},
    };
    for (const label_case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.options + c.plot_options);
        run(std::string("options ") + c.options + ";\nlibname n '" + data + "';\nproc lfx data=n." + c.member +
            " lineprinter; model y = x; plot y*x" + c.plot_options + "; run;");
        const auto found = plots(c.block);
        ASSERT_EQ(found.size(), 1u) << log();
        const plot_view view(found[0]);
        ASSERT_TRUE(view.ok) << view.text();
        EXPECT_EQ(view.cells_of('1').size(), 5u) << view.text();
        expect_true_labels(view, '1', c.x_lo, c.x_hi, c.y_lo, c.y_hi, 2);
    }
}

// COLLECT in a page of four: the next statement draws its first request
// onto the collected y*x grid (the 'b' of each observation meets its 'a':
// "?") and its new request R.*P. into the next cell, a grid of its own.
TEST_F(PrinterListing, CollectedPageTakesNewPlotsInTheNextCell) {
    const auto outcomes = run("options linesize=100 pagesize=50;\nproc lfx data=p.plot_points lineprinter; "
                              "model y = x; plot y*x='a' / collect vplots=2 hplots=2; run; "
                              "plot y*x='b' r.*p.='r'; run;");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].return_code, 0) << log();
    const auto pages = plots("PlotRow");
    ASSERT_EQ(pages.size(), 2u) << log();
    const std::vector<std::string>& page = pages[1];
    std::string text;
    for (const std::string& line : page) text += line + "\n";
    // Two frames side by side: a row of the plot areas crosses four frame
    // sides; the second cell begins after the second.
    size_t split = 0;
    for (const std::string& line : page)
        if (std::count(line.begin(), line.end(), '|') == 4) {
            size_t second = line.find('|', line.find('|') + 1);
            split = second + 1;
            break;
        }
    ASSERT_GT(split, 0u) << text;
    std::vector<std::string> first, second;
    for (const std::string& line : page) {
        first.push_back(line.substr(0, std::min(split, line.size())));
        second.push_back(line.size() > split ? line.substr(split) : std::string());
    }
    auto count = [](const std::vector<std::string>& cell, char c) {
        size_t n = 0;
        for (const std::string& line : cell) n += static_cast<size_t>(std::count(line.begin(), line.end(), c));
        return n;
    };
    // The twelve observations (x = 1 .. 12, each in a column of its own).
    EXPECT_EQ(count(first, '?'), 12u) << text;
    for (char c : {'a', 'b', 'r'}) EXPECT_EQ(count(first, c), 0u) << c << "\n" << text;
    EXPECT_GE(count(second, 'r'), 1u) << text;
    for (char c : {'?', 'a', 'b'}) EXPECT_EQ(count(second, c), 0u) << c << "\n" << text;
    // Each cell's caption names its own x.
    auto caption = [](const std::vector<std::string>& cell) {
        std::string last;
        for (const std::string& line : cell)
            if (line.find_first_not_of(' ') != std::string::npos) last = line;
        const size_t start = last.find_first_not_of(' ');
        return start == std::string::npos ? std::string() : last.substr(start, last.find_last_not_of(' ') + 1 - start);
    };
    EXPECT_EQ(caption(first), "x") << text;
    EXPECT_EQ(caption(second), "PRED") << text;
}

// A PLOT statement without requests after REWEIGHT (or REWEIGHT and
// REFIT) draws on the ranges of the refit: with observation 10 (y = 60)
// out, y = x fits the other nine exactly, their predicted values are
// 1 .. 9, and the plot is the one the request written out draws.
TEST_F(PrinterListing, BarePlotAfterReweightTakesTheRefitsRanges) {
    const std::string data = dir + "/outlier";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/outlier.csv") << "x,y\n1,1\n2,2\n3,3\n4,4\n5,5\n6,6\n7,7\n8,8\n9,9\n10,60\n";
    for (const char* refit : {"", " refit;"}) {
        SCOPED_TRACE(refit);
        run("options linesize=80 pagesize=40;\nlibname n '" + data +
            "';\nproc lfx data=n.outlier lineprinter; model y = x; plot p.*x='p'; run; reweight obs. = 10;" + refit +
            " plot; run; plot p.*x='p'; run;");
        const auto found = plots();
        ASSERT_EQ(found.size(), 3u) << log();
        EXPECT_EQ(found[1], found[2]);
        const plot_view view(found[1]);
        ASSERT_TRUE(view.ok) << view.text();
        // Nine points on nine lines, each label the value of its line.
        std::set<size_t> lines;
        for (const auto& cell : view.cells_of('p')) lines.insert(cell.first);
        EXPECT_EQ(lines.size(), 9u) << view.text();
        expect_true_labels(view, 'p', 1, 9, 1, 9, 2);
    }
}

// A PLOT statement without requests after a new MODEL statement draws the
// earlier requests by their variables: y2*x2 again, where the new model
// has moved the columns (y2 becomes its dependent).
TEST_F(PrinterListing, BarePlotAfterNewModelRedrawsByName) {
    run("options linesize=80 pagesize=40;\nproc lfx data=p.plot_points lineprinter; var y2; model y = x x2; "
        "plot y2*x2; run; model y2 = x x2; plot; run;");
    const auto titles = plot_labels();
    ASSERT_EQ(titles.size(), 2u) << log();  // the plot and the plot redrawn
    EXPECT_EQ(titles[0], "y2*x2");
    EXPECT_EQ(titles[1], "y2*x2");
    const auto found = plots();
    const plot_view view(found[1]);
    ASSERT_TRUE(view.ok) << view.text();
    // y2 runs from 4 (at x2 = 1) to 17 (at x2 = 12).
    expect_true_labels(view, '1', 1, 12, 4, 17, 2);
}

}  // namespace
