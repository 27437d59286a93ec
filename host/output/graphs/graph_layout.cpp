// The layout engine of the statistical graphs: places a template's cells on
// a grid, chooses each cell's axis ranges and ticks from the data it draws
// (nice steps of 1, 2 and 5 times a power of ten, or powers of ten on a log
// axis), draws its layers and writes one self-contained SVG picture, with
// the graph's title, a legend of the layers that have entries and, where
// the template asks, a box of fit statistics.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "data/variable_formats.h"
#include "kernel/interrupt.h"
#include "output/format.h"
#include "output/graphs/graph_geometry.h"
#include "output/graphs/graph_template.h"
#include "output/graphs/loess.h"
#include "output/graphs/marker_raster.h"
#include "output/render.h"

namespace lfxhost::output::graphs {

namespace {

// Turns a graph node and its template into one SVG text. render_graph_svg finds the template,
// works out the grid and has svg_writer::cell draw the plots; a cell runs compute on each layer
// that is switched on, feeds the results to two axis objects, settles those and only then maps
// data to picture coordinates. Template texts, column names and reference values are resolved
// against the node by context. The writer gathers legend entries while cells are drawn, so the
// legend is written after them. An interrupt leaves as a drawing_stopped exception that nothing
// here catches.
const double nan = std::nan("");

// Colours of the curves of a layer with several groups, taken by group number modulo 10: the
// eleventh group has the first colour again.
const char* const palette[] = {"#2a5db0", "#b02a2a", "#2a8a3e", "#8a2ab0", "#d07a00",
                               "#008a8a", "#6b6b00", "#b02a7a", "#555555", "#3a3ad0"};

// Style: stroke and fill of a layer.
struct style_colours {
    const char* stroke;
    const char* fill;
    // Read for bands and for the band and heat swatches of the legend; other marks are drawn
    // opaque whatever it holds.
    double opacity;
};
// Style numbers outside 1 to 5 fall to the default, blue outlines without fill. Styles 2, 4 and 5
// are the ones with a fill; a layer that draws filled shapes with another style would get the fill
// "none".
style_colours colours(int style) {
    switch (style) {
        case 1:
            return {"#1f3f8f", "none", 1};
        case 2:
            return {"#c0392b", "#c0392b", 1};
        case 3:
            return {"#888888", "none", 1};
        case 4:
            return {"#6f8fd0", "#6f8fd0", 0.45};
        case 5:
            return {"#b8c8e8", "#b8c8e8", 0.45};
        default:
            return {"#2a5db0", "none", 1};
    }
}

// Throws rather than returning a flag, so that it can end the drawing from deep inside compute or
// num. Half-written text is dropped as the writer unwinds.
void stop_drawing_when_interrupted() {
    if (interrupt_grace_over()) throw drawing_stopped{};
}

std::string num(double v) {
    // Every coordinate of a picture is written here: a look every few
    // thousand.
    thread_local unsigned written = 0;
    // The mask lets one call in 4096 through, which keeps the look cheap beside the formatting.
    if ((++written & 4095) == 0) stop_drawing_when_interrupted();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    // Two decimals are always printed, so there is a point to stop at and the zeros of a whole
    // number survive: "100.00" becomes "100." and then "100", "12.50" becomes "12.5".
    std::string s = buffer;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative coordinate prints as "-0.00" and is cut to "-0"; it is written as plain
    // zero.
    return s == "-0" ? "0" : s;
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed: tolower is undefined for the negative values a plain
    // char may hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Text, missing values and infinities all come back as NaN, so the rest of the drawing has one
// test, isnan, for a value it cannot place.
double as_double(const value& v) {
    if (v.t == value::type::integer) return static_cast<double>(v.integer);
    if (v.t == value::type::number) return std::isfinite(v.number) ? v.number : nan;
    return nan;
}

// Text loses its blanks at both ends, which lets padded character values compare equal to names
// and to "0". A number that as_double refuses gives an empty text, not a dot.
std::string as_text(const value& v) {
    if (v.t == value::type::text) {
        std::string t = v.text;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        size_t b = 0;
        while (b < t.size() && t[b] == ' ') ++b;
        return t.substr(b);
    }
    const double d = as_double(v);
    if (std::isnan(d)) return {};
    return graph_number_text(d, 10);
}

// The graph being drawn: its node, dynamics and the slot of a repeated cell.
struct context {
    // A reference, so the node has to outlive the context and any pointer that find returns.
    const node& n;
    // Plots are numbered from 1; the context of the whole graph keeps 0.
    int slot = 0;

    // The exact name is tried first; only when it fails are all names compared without regard to
    // case. Null means that the table did not set the variable.
    const value* find(const std::string& name) const {
        auto it = n.dynamics.find(name);
        if (it != n.dynamics.end()) return &it->second;
        const std::string l = lower(name);
        for (const auto& [k, v] : n.dynamics)
            if (lower(k) == l) return &v;
        return nullptr;
    }
    // Replaces each "%d" by the slot number: in slot 2 "_X%d" becomes "_X2". The search goes on
    // from the place just replaced, and digits cannot form a new "%d", so it ends.
    std::string with_slot(std::string text) const {
        for (size_t at = text.find("%d"); at != std::string::npos; at = text.find("%d", at))
            text.replace(at, 2, std::to_string(slot));
        return text;
    }
    // A text: "$NAME" is the dynamic variable's value.
    std::string text(const std::string& spec) const {
        // The slot goes in before the "$" is looked at, so that a spec can name a different
        // variable for each repeated plot. A variable that is not set gives an empty text.
        const std::string t = with_slot(spec);
        if (t.empty() || t[0] != '$') return t;
        const value* v = find(t.substr(1));
        return v != nullptr ? as_text(*v) : std::string();
    }
    // A layer without a condition is on, while a condition whose variable is absent is off. Blank
    // text, the text "0", a zero and a missing number also switch it off.
    bool on(const std::string& name) const {
        if (name.empty()) return true;
        const value* v = find(name);
        if (v == nullptr) return false;
        if (v->t == value::type::text) return !as_text(*v).empty() && as_text(*v) != "0";
        const double d = as_double(*v);
        return !std::isnan(d) && d != 0;
    }
    // The spec passes through text first, so a column may be named directly or by a dynamic
    // variable. The -1 for no match can be handed on as it is: cell then gives NaN and cell_text
    // an empty text.
    int column(const std::string& spec) const {
        const std::string name = lower(text(spec));
        if (name.empty()) return -1;
        for (size_t j = 0; j < n.columns.size(); ++j)
            if (lower(n.columns[j].name) == name) return static_cast<int>(j);
        return -1;
    }
    std::string column_label(int j) const {
        if (j < 0) return {};
        const output::column& c = n.columns[static_cast<size_t>(j)];
        return c.label.empty() ? c.name : c.label;
    }
    double cell(size_t i, int j) const {
        // Rows and columns out of range read as missing, which spares compute a check on each
        // column it looks up.
        if (j < 0 || i >= row_count(n)) return nan;
        return as_double(cell_value(n, i, static_cast<size_t>(j)));
    }
    // A cell as a label shows it: a column with a variable's format (an ID
    // variable's) in that format, as the tables show it.
    std::string cell_text(size_t i, int j) const {
        if (j < 0 || i >= row_count(n)) return {};
        const value& v = cell_value(n, i, static_cast<size_t>(j));
        const int32_t f = n.columns[static_cast<size_t>(j)].value_format;
        // A missing number in a formatted column falls through to as_text and so becomes an empty
        // text, which the label layers skip.
        if (f != 0) {
            if (v.t == value::type::text) return id_value_text(0, v.text, false, f);
            const double x = as_double(v);
            if (!std::isnan(x)) return id_value_text(x, {}, true, f);
        }
        return as_text(v);
    }

    // Expressions of reference values: numbers, dynamic variables, + - * /,
    // unary minus, parentheses and sqrt().  NaN when a part is missing.
    double evaluate(const std::string& spec) const {
        const std::string e = with_slot(spec);
        size_t at = 0;
        // Declared before they are assigned because the three refer to each other; plain lambdas
        // could not.
        std::function<double()> sum, product, factor;
        auto skip = [&] {
            while (at < e.size() && e[at] == ' ') ++at;
        };
        factor = [&]() -> double {
            skip();
            if (at >= e.size()) return nan;
            if (e[at] == '-') {
                ++at;
                // The minus takes just the next factor, so -2*3 is read as (-2)*3.
                return -factor();
            }
            if (e[at] == '(') {
                ++at;
                const double v = sum();
                skip();
                // A closing parenthesis is stepped over when there is one; at the end of the text
                // the group closes by itself.
                if (at < e.size() && e[at] == ')') ++at;
                return v;
            }
            if (std::isdigit(static_cast<unsigned char>(e[at])) || e[at] == '.') {
                size_t used = 0;
                // stod takes the longest number it can, exponent included, so "1e-3" is one number
                // and not a subtraction; `used` tells how far to move.
                const double v = std::stod(e.substr(at), &used);
                at += used;
                return v;
            }
            size_t end = at;
            while (end < e.size() && (std::isalnum(static_cast<unsigned char>(e[end])) || e[end] == '_')) ++end;
            const std::string name = e.substr(at, end - at);
            at = end;
            if (name == "sqrt") {
                // The argument is one factor, in practice the parenthesised group: sqrt(16)*2 is 4
                // * 2 = 8. A negative or NaN argument gives NaN.
                const double v = factor();
                return v >= 0 ? std::sqrt(v) : nan;
            }
            const value* v = find(name);
            // An unknown name makes its part NaN, and the arithmetic carries that to the whole
            // result.
            return v != nullptr ? as_double(*v) : nan;
        };
        product = [&]() -> double {
            double v = factor();
            for (skip(); at < e.size() && (e[at] == '*' || e[at] == '/'); skip()) {
                const char op = e[at++];
                const double w = factor();
                v = op == '*' ? v * w : v / w;
            }
            return v;
        };
        sum = [&]() -> double {
            double v = product();
            for (skip(); at < e.size() && (e[at] == '+' || e[at] == '-'); skip()) {
                const char op = e[at++];
                const double w = product();
                v = op == '+' ? v + w : v - w;
            }
            return v;
        };
        if (e.empty()) return nan;
        const double v = sum();
        // A division by zero ends as NaN too, so a caller needs only isnan to leave out a line or
        // a limit.
        return std::isfinite(v) ? v : nan;
    }
};

struct point {
    double x, y;
    size_t row;
};

// The points a layer draws, after its own computation.
struct layer_data {
    // Points into the template's layer list, which must stay in place while the cell is drawn.
    // compute fills the members its kind of layer needs; the others keep these defaults, and empty
    // lists draw nothing.
    const layer_spec* spec;
    std::vector<point> points;                   // scatter, series, needle, labels, qq, quantile
    std::vector<std::vector<point>> groups;      // series by group
    std::vector<std::string> group_names;
    std::vector<std::array<double, 3>> bands;    // x, lower, upper
    std::vector<std::array<double, 3>> bins;     // histogram: left, right, percent
    std::vector<point> normal, kernel;           // histogram curves
    std::array<double, 5> box{};                 // whisker low, q1, median, q3, whisker high
    std::vector<double> box_outliers;
    double reference = nan, slope = nan;         // href, vref, line
    int xcol = -1, ycol = -1, labelcol = -1;
    // Runs parallel to `points`: text k belongs to point k, for label layers and for the named
    // outliers of a box.
    std::vector<std::string> texts;              // labels
    double qq_mean = nan, qq_sd = nan;
};

// Missing values are dropped, so a position in the result is not a row number; code that needs the
// row, such as the outlier labels of a box, goes through the rows again.
std::vector<double> column_values(const context& cx, int j) {
    std::vector<double> v;
    for (size_t i = 0; i < row_count(cx.n); ++i) {
        const double y = cx.cell(i, j);
        if (!std::isnan(y)) v.push_back(y);
    }
    return v;
}

// Expects ascending order. For 1, 2, 3, 4 and p = 0.5, h is 1.5 and the result 2 + 0.5 * (3 - 2) =
// 2.5.
double quantile_of(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return nan;
    const double h = (static_cast<double>(sorted.size()) - 1) * p;
    const size_t lo = static_cast<size_t>(std::floor(h));
    const size_t hi = std::min(sorted.size() - 1, lo + 1);
    return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

// The mean and the standard deviation (divisor n - 1; 0 for one value) of
// values.
struct mean_sd {
    double mean = 0, sd = 0;
};
// Divides by the count, so the callers leave before this when they have no values.
mean_sd mean_and_sd(const std::vector<double>& v) {
    const double n = static_cast<double>(v.size());
    mean_sd m;
    double ss = 0;
    for (double y : v) m.mean += y;
    m.mean /= n;
    for (double y : v) ss += (y - m.mean) * (y - m.mean);
    m.sd = n > 1 ? std::sqrt(ss / (n - 1)) : 0;
    return m;
}

// Takes the first round multiple that is not below the raw step, so the axis gets about `target`
// steps or fewer. A span of 10.8 with target 5 gives a raw step of 2.16 and so 2.5. A zero,
// negative or NaN span gives 1.
double nice_step(double span, int target) {
    if (!(span > 0)) return 1;
    const double raw = span / std::max(1, target);
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    return 10 * p;
}

// Reads the table for one layer and returns what is to be drawn, still in data units. A column
// that is not found reads as missing in each row, so the layer comes out empty instead of failing.
layer_data compute(const context& cx, const layer_spec& l) {
    layer_data d;
    d.spec = &l;
    d.xcol = cx.column(l.x);
    d.ycol = cx.column(l.y);
    switch (l.kind) {
        case layer_kind::scatter:
        case layer_kind::needle:
        case layer_kind::labels:
        case layer_kind::heat:
            if (l.kind == layer_kind::labels) {
                d.labelcol = cx.column(l.label);
                // Without a label column there is nothing to write, so the layer stays without
                // points.
                if (d.labelcol < 0) break;
            } else {
                d.points.reserve(row_count(cx.n));
            }
            for (size_t i = 0; i < row_count(cx.n); ++i) {
                const double x = cx.cell(i, d.xcol), y = cx.cell(i, d.ycol);
                if (std::isnan(x) || std::isnan(y)) continue;
                if (l.kind == layer_kind::labels) {
                    const std::string t = cx.cell_text(i, d.labelcol);
                    // Skipped before either list grows, which keeps `texts` and `points` the same
                    // length.
                    if (t.empty() || t == ".") continue;
                    d.texts.push_back(t);
                }
                d.points.push_back({x, y, i});
            }
            break;
        case layer_kind::series: {
            const int g = cx.column(l.label);
            // Groups are told apart by their displayed text and kept in order of first appearance;
            // `index` only finds the position in `groups`. Without a group column every row has
            // the empty key and there is a single group.
            std::map<std::string, size_t> index;
            for (size_t i = 0; i < row_count(cx.n); ++i) {
                const double x = cx.cell(i, d.xcol), y = cx.cell(i, d.ycol);
                if (std::isnan(x) || std::isnan(y)) continue;
                const std::string key = g >= 0 ? cx.cell_text(i, g) : std::string();
                auto it = index.find(key);
                if (it == index.end()) {
                    it = index.emplace(key, d.groups.size()).first;
                    d.groups.emplace_back();
                    d.group_names.push_back(key);
                }
                d.groups[it->second].push_back({x, y, i});
            }
            // The line is drawn in list order, so each group is put in ascending x. The stable
            // sort keeps rows with equal x in table order.
            for (auto& group : d.groups)
                std::stable_sort(group.begin(), group.end(), [](const point& a, const point& b) { return a.x < b.x; });
            break;
        }
        case layer_kind::loess: {
            // Weighted by the column the weight variable names, or by
            // "_WEIGHT" when the variable is a switch that is on.
            int wcol = cx.column(l.y2);
            if (wcol < 0 && !l.y2.empty() && l.y2[0] == '$' && cx.on(l.y2.substr(1))) wcol = cx.column("_WEIGHT");
            std::vector<double> xs, ys, ws;
            for (size_t i = 0; i < row_count(cx.n); ++i) {
                const double x = cx.cell(i, d.xcol), y = cx.cell(i, d.ycol), w = wcol >= 0 ? cx.cell(i, wcol) : 1;
                // Written as a negation so that a missing weight drops the row as a negative one
                // does; a weight of zero stays.
                if (std::isnan(x) || std::isnan(y) || !(w >= 0)) continue;
                xs.push_back(x), ys.push_back(y), ws.push_back(w);
            }
            d.groups.emplace_back();
            // An empty weight list is passed when no weight column was found, although ws then
            // holds a 1 for each row.
            for (const auto& [x, y] : loess_curve(xs, ys, wcol >= 0 ? ws : std::vector<double>(), 2000))
                d.groups.back().push_back({x, y, 0});
            // The drawing code reads a name for each group, so the single curve gets an empty one,
            // which the legend ignores.
            d.group_names.emplace_back();
            break;
        }
        case layer_kind::band: {
            if (!l.unit_weight.empty() && cx.on(l.unit_weight)) {
                // The limits of an observation of weight 1 (the legend says
                // so); each row's own limits carry its weight.
                const double mse = cx.evaluate("_MSE");
                const int pc = cx.column("PredictedValue"), sc = cx.column("StdErrMeanPredict"),
                          uc = cx.column("UpperCLMean");
                // The multiplier of the limits is not in the table and is worked back from the
                // first row with a positive standard error. A prediction of 10 with standard error
                // 2 and upper limit 14 gives (14 - 10) / 2 = 2.
                double t = nan;
                for (size_t i = 0; i < row_count(cx.n) && std::isnan(t) && pc >= 0 && sc >= 0 && uc >= 0; ++i) {
                    const double p = cx.cell(i, pc), se = cx.cell(i, sc), u = cx.cell(i, uc);
                    if (se > 0 && !std::isnan(p) && !std::isnan(u)) t = (u - p) / se;
                }
                // Without an error variance or a multiplier the band is left out; it does not fall
                // back to the limits of the rows.
                if (!(mse >= 0) || std::isnan(t)) break;
                for (size_t i = 0; i < row_count(cx.n); ++i) {
                    const double x = cx.cell(i, d.xcol), p = cx.cell(i, pc), se = cx.cell(i, sc);
                    if (std::isnan(x) || std::isnan(p) || std::isnan(se)) continue;
                    // With multiplier 2, error variance 5 and standard error 2 the half width is 2
                    // * sqrt(5 + 4) = 6, so a prediction of 10 gets the limits 4 and 16.
                    const double half = t * std::sqrt(mse + se * se);
                    d.bands.push_back({x, p - half, p + half});
                }
                std::stable_sort(d.bands.begin(), d.bands.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
                break;
            }
            const int upper = cx.column(l.y2);
            for (size_t i = 0; i < row_count(cx.n); ++i) {
                const double x = cx.cell(i, d.xcol), lo = cx.cell(i, d.ycol), hi = cx.cell(i, upper);
                if (!std::isnan(x) && !std::isnan(lo) && !std::isnan(hi)) d.bands.push_back({x, lo, hi});
            }
            // The outline is traced along the upper limits and back along the lower ones, so rows
            // out of x order would make it cross itself.
            std::stable_sort(d.bands.begin(), d.bands.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
            break;
        }
        case layer_kind::histogram: {
            const std::vector<double> v = column_values(cx, d.ycol);
            if (v.empty()) break;
            const std::vector<double> breaks = histogram_breaks(v);
            const std::vector<double> percent = histogram_percents(v, breaks);
            for (size_t k = 0; k < percent.size(); ++k) d.bins.push_back({breaks[k], breaks[k + 1], percent[k]});
            if (d.bins.empty()) break;
            // The curves in percent of the values per bin width, over the
            // bins and one bin width either side.
            const double w = breaks[1] - breaks[0];
            const auto [mean, sd] = mean_and_sd(v);
            const double h = kernel_bandwidth(v);
            const double a = breaks.front() - w, b = breaks.back() + w;
            for (int k = 0; k <= 120; ++k) {
                // Each step sums the kernel over all values, so with a large table the loop is
                // long enough to need its own look at the interrupt.
                stop_drawing_when_interrupted();
                const double x = a + (b - a) * k / 120;
                // Equal values have sd 0 and get no normal curve. A single value has a NaN
                // bandwidth, which fails the next test as well, so it gets no kernel curve.
                if (sd > 0) d.normal.push_back({x, 100 * w * normal_density(mean, sd, x), 0});
                if (h > 0) d.kernel.push_back({x, 100 * w * kernel_density(v, h, x), 0});
            }
            break;
        }
        case layer_kind::box: {
            std::vector<double> v = column_values(cx, d.ycol);
            if (v.empty()) break;
            std::sort(v.begin(), v.end());
            const double q1 = quantile_of(v, 0.25), q3 = quantile_of(v, 0.75), iqr = q3 - q1;
            // Starting from the quartiles means a whisker can never end inside the box. For 1, 2,
            // 3, 4, 20 the quartiles are 2 and 4, the limits -1 and 7, the whiskers end at 1 and
            // 4, and 20 is an outlier.
            double low = q1, high = q3;
            for (double y : v) {
                if (y >= q1 - 1.5 * iqr) low = std::min(low, y);
                if (y <= q3 + 1.5 * iqr) high = std::max(high, y);
                if (y < q1 - 1.5 * iqr || y > q3 + 1.5 * iqr) d.box_outliers.push_back(y);
            }
            d.box = {low, q1, quantile_of(v, 0.5), q3, high};
            // Outliers named by the label column, where it has a text.
            d.labelcol = cx.column(l.label);
            if (d.labelcol >= 0)
                for (size_t i = 0; i < row_count(cx.n); ++i) {
                    // `v` is sorted and has lost its rows, so the same outlier test is made again
                    // on the rows to pair each value with its label.
                    const double y = cx.cell(i, d.ycol);
                    const std::string t = cx.cell_text(i, d.labelcol);
                    if (!std::isnan(y) && (y < q1 - 1.5 * iqr || y > q3 + 1.5 * iqr) && !t.empty() && t != ".") {
                        d.points.push_back({0.5, y, i});
                        d.texts.push_back(t);
                    }
                }
            break;
        }
        case layer_kind::qq:
        case layer_kind::quantile: {
            std::vector<double> v = column_values(cx, d.ycol);
            if (v.empty()) break;
            std::sort(v.begin(), v.end());
            const double n = static_cast<double>(v.size());
            const auto [mean, sd] = mean_and_sd(v);
            d.qq_mean = mean;
            d.qq_sd = sd;
            // Ascending scores meet ascending values: the i-th smallest value is plotted against
            // the i-th score, which is why `v` had to be sorted.
            const std::vector<double> scores = l.kind == layer_kind::qq ? normal_scores(v.size()) : std::vector<double>();
            for (size_t i = 0; i < v.size(); ++i) {
                const double k = static_cast<double>(i + 1);
                if (l.kind == layer_kind::qq)
                    d.points.push_back({scores[i], v[i], i});
                else {
                    // Centred: a difference within the rounding of the mean
                    // (equal fitted values of a model without regressors)
                    // is none.
                    double y = v[i];
                    if (l.centre) y = std::fabs(y - mean) <= 1e-13 * std::fabs(mean) ? 0 : y - mean;
                    // Four values stand at 0.125, 0.375, 0.625 and 0.875, the middles of four
                    // equal parts.
                    d.points.push_back({(k - 0.5) / n, y, i});
                }
            }
            break;
        }
        case layer_kind::href:
        case layer_kind::vref:
            d.reference = cx.evaluate(l.value);
            break;
        case layer_kind::line:
            // `reference` is the line's height at x = 0 here, not a constant level as for href and
            // vref; both numbers have to be present for the line to be drawn.
            d.reference = cx.evaluate(l.value);
            d.slope = cx.evaluate(l.slope);
            break;
    }
    return d;
}

// Used in a fixed order: set `log`, give every value to take, call settle once, then read fraction
// and the ticks. settle appends to `ticks` and pads the limits, so a second call would do both
// again.
struct axis {
    double lo = 0, hi = 1;
    bool log = false;
    std::vector<double> ticks;
    double step = 1;

    void take(double v) {
        // A log axis has no place for zero or negative values, so they do not count towards its
        // range.
        if (std::isnan(v) || (log && v <= 0)) return;
        if (v != std::floor(v)) integral = false;
        if (!seen) {
            lo = hi = v;
            seen = true;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    bool seen = false;
    bool integral = true;  // every value a whole number: no ticks between them

    void settle(double want_lo, double want_hi, bool symmetric) {
        // Limits wanted by the template can widen the range but not cut it: values from 2 to 8
        // with a wanted low of 5 still start at 2. NaN stands for no wish.
        if (!std::isnan(want_lo) && (!log || want_lo > 0)) lo = seen ? std::min(lo, want_lo) : want_lo, seen = true;
        if (!std::isnan(want_hi) && (!log || want_hi > 0)) hi = seen ? std::max(hi, want_hi) : want_hi, seen = true;
        // An axis that saw nothing still needs a range to draw: 0 to 1, or 1 to 10 on a log axis.
        if (!seen) lo = log ? 1 : 0, hi = log ? 10 : 1;
        if (symmetric) {
            const double m = std::max(std::fabs(lo), std::fabs(hi));
            lo = -m, hi = m;
        }
        if (log) {
            // Log limits move out to whole powers of ten: 3 to 250 becomes 1 to 1000, with ticks
            // at 1, 10, 100 and 1000.
            double a = std::floor(std::log10(lo)), b = std::ceil(std::log10(hi));
            // A single value that is itself a power of ten would leave no width, so a full decade
            // is added above it.
            if (b <= a) b = a + 1;
            lo = std::pow(10.0, a), hi = std::pow(10.0, b);
            for (double e = a; e <= b + 1e-9; ++e) ticks.push_back(std::pow(10.0, e));
            return;
        }
        // Equal limits would make fraction divide by zero. They move apart by a tenth of the
        // value, 50 giving 45 to 55, or by 1 either side of zero.
        if (hi == lo) lo -= hi == 0 ? 1 : std::fabs(lo) * 0.1, hi += hi == 0 ? 1 : std::fabs(hi) * 0.1;
        // Four percent at each end keeps the outermost markers off the frame.
        const double pad = (hi - lo) * 0.04;
        lo -= pad, hi += pad;
        step = nice_step(hi - lo, 5);
        // Whole values from 1 to 3 pad to 0.92 to 3.08 and would get a step of 0.5; raised to 1,
        // it gives the ticks 1, 2 and 3.
        if (integral && step < 1) step = 1;
        // A range too narrow for its magnitude (values a few units in the
        // last place apart) has no step whose ticks fall apart or whose
        // values can be written apart: the axis is widened about its centre,
        // as for a single value.
        const double m = std::max(std::fabs(lo), std::fabs(hi));
        // The negated comparison also catches a NaN step.
        if (!(step >= m * 1e-12) || !std::isfinite(step)) {
            // The halves are added, not the sum halved, because lo + hi could overflow for very
            // large values.
            const double centre = lo / 2 + hi / 2, o = centre == 0 ? 1 : std::fabs(centre);
            lo = centre - o, hi = centre + o;
            step = nice_step(hi - lo, 5);
        }
        // Ticks counted from the first, so that their values do not gather
        // the rounding of repeated sums.
        const double first = std::ceil(lo / step - 1e-9) * step;
        for (int k = 0; k < 1000; ++k) {
            const double t = first + k * step;
            if (t > hi + step * 1e-9) break;
            // A tick that should be zero may come out as a tiny remainder, which would get a label
            // of its own in E notation.
            ticks.push_back(std::fabs(t) < step * 1e-9 ? 0 : t);
        }
    }
    // The limits map to 0 and 1. Values beyond them are not held back but give results outside
    // that range; the clip path of the plot cuts what they draw. On a log axis v must be positive.
    double fraction(double v) const {
        if (log) return (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo));
        return (v - lo) / (hi - lo);
    }
};

// Shared by all drawings. Turning it off stops both the dropping of markers on the same pixel and
// the drawing of dense layers as pictures, so that each marker is written out.
bool merge_markers = true;
// Pixels a picture unit in the pictures of dense marker layers: the
// picture's own (twice as many made files four times as long).
constexpr int raster_scale = 1;
// A layer of this many markers or more is drawn as a picture: its markup
// (about 35 bytes a marker) would be longer.
constexpr size_t raster_from_markers = 400;

// The markers of one layer already drawn, by shape and pixel: a marker
// whose centre rounds to the pixel of an identical one drawn before it
// adds nothing the eye can see, and is left out.
class marker_pixels {
public:
    bool first(int shape, double x, double y) {
        if (!merge_markers) return true;
        // Coordinates that are not finite cannot be rounded to a pixel, so they are passed as new
        // and not recorded.
        if (!std::isfinite(x) || !std::isfinite(y)) return true;
        // Position and shape are packed into one key, 24 bits for each coordinate and the shape
        // above them; the mask keeps a negative coordinate from spilling into the neighbouring
        // bits.
        const auto ix = static_cast<uint64_t>(static_cast<int64_t>(std::lround(x)) & 0xFFFFFF);
        const auto iy = static_cast<uint64_t>(static_cast<int64_t>(std::lround(y)) & 0xFFFFFF);
        // insert reports whether the key was new. Centres (10.4, 20.2) and (9.8, 19.7) both round
        // to (10, 20), so the second marker of the same shape is refused.
        return seen_.insert((static_cast<uint64_t>(shape & 0xFF) << 48) | (ix << 24) | iy).second;
    }

private:
    std::unordered_set<uint64_t> seen_;
};

struct legend_entry {
    std::string text;
    int style;
    layer_kind kind;
    // When empty, the stroke or fill of the style is used.
    std::string colour;
};

// Gathers markup in `out` for whoever calls it to move away. The legend, any_column and the clip
// counter live as long as the writer, so one writer has to serve all cells of a picture.
class svg_writer {
public:
    std::string out;
    std::vector<legend_entry> legend;
    bool any_column = false;  // some layer found a column of the data

    // The text itself is escaped, while `extra` goes into the tag as it stands and so has to be
    // ready markup starting with a blank.
    void text(double x, double y, const std::string& t, int size, const char* anchor = "middle",
              const std::string& extra = "") {
        out += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" + std::to_string(size) +
               "\" text-anchor=\"" + anchor + "\"" + extra + ">" + html_escape(t) + "</text>";
    }

    // Open circles of one colour, each pixel once, in a group that gives
    // them their fill and stroke.
    void circles(const std::vector<std::pair<double, double>>& centres, double r, const std::string& stroke) {
        if (centres.empty()) return;
        // True means that the picture has been written in place of the circles.
        if (as_picture(centres.size(), stroke, [&](marker_raster& picture) {
                for (const auto& [x, y] : centres) picture.ring(x, y, r);
            }))
            return;
        // One set for each call, so a marker is hidden only by its own layer and never by another
        // one in a different colour.
        marker_pixels drawn;
        const std::string radius = num(r);
        out += "<g fill=\"none\" stroke=\"" + stroke + "\">";
        for (const auto& [x, y] : centres)
            if (drawn.first(0, x, y)) out += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + radius + "\"/>";
        out += "</g>";
    }

    // A layer of many markers is one picture of the plot's box in which
    // `draw` draws every marker; false (nothing written) for a layer of few.
    template <typename Draw>
    bool as_picture(size_t markers, const std::string& colour, Draw draw) {
        if (!merge_markers || markers < raster_from_markers) return false;
        // The box is rounded outwards to whole pixels, so that the raster covers all of the plot.
        const int x0 = static_cast<int>(std::floor(plot_box_[0])), y0 = static_cast<int>(std::floor(plot_box_[1]));
        const int x1 = static_cast<int>(std::ceil(plot_box_[2])), y1 = static_cast<int>(std::ceil(plot_box_[3]));
        marker_raster picture(x0, y0, x1 - x0, y1 - y0, raster_scale);
        draw(picture);
        const std::string image = picture.image_element(colour);
        // Without an image the caller goes on and writes ordinary markup.
        if (image.empty()) return false;
        out += image;
        return true;
    }

    void add_legend(const std::string& t, int style, layer_kind kind, const std::string& colour = "") {
        // Entries are recognised by their text alone and the first one wins, so a panel whose
        // cells repeat the same layers lists each of them once.
        if (t.empty()) return;
        for (const legend_entry& e : legend)
            if (e.text == t) return;
        legend.push_back({t, style, kind, colour});
    }

    // One cell in the rectangle (x, y, w, h).
    void cell(const context& cx, const cell_spec& c, double X, double Y, double W, double H, bool small) {
        // All layers are computed before anything is drawn, since the axes depend on every one of
        // them.
        std::vector<layer_data> layers;
        for (const layer_spec& l : c.layers) {
            stop_drawing_when_interrupted();
            if (cx.on(l.when)) layers.push_back(compute(cx, l));
        }
        for (const layer_data& d : layers)
            if (d.xcol >= 0 || d.ycol >= 0) any_column = true;
        axis ax, ay;
        // The kind of axis has to be known before the first take, which drops values that a log
        // axis cannot show.
        ax.log = lower(cx.text(c.xaxis_type)) == "log";
        ay.log = lower(cx.text(c.yaxis_type)) == "log";
        bool box_only = false;
        for (const layer_data& d : layers) {
            switch (d.spec->kind) {
                case layer_kind::scatter:
                case layer_kind::labels:
                case layer_kind::heat:
                case layer_kind::qq:
                case layer_kind::quantile:
                    for (const point& p : d.points) ax.take(p.x), ay.take(p.y);
                    break;
                case layer_kind::needle:
                    // Needles rise from zero, so zero belongs to the range even when all values
                    // lie far from it.
                    for (const point& p : d.points) ax.take(p.x), ay.take(p.y), ay.take(0);
                    break;
                case layer_kind::series:
                case layer_kind::loess:
                    for (const auto& g : d.groups)
                        for (const point& p : g) ax.take(p.x), ay.take(p.y);
                    break;
                case layer_kind::band:
                    for (const auto& b : d.bands) ax.take(b[0]), ay.take(b[1]), ay.take(b[2]);
                    break;
                case layer_kind::histogram:
                    for (const auto& b : d.bins) ax.take(b[0]), ax.take(b[1]), ay.take(0), ay.take(b[2]);
                    // The curves count for the height only. They run one bin width past the bars,
                    // and counting their x would widen the axis beyond the bins.
                    for (const point& p : d.normal) ay.take(p.y);
                    for (const point& p : d.kernel) ay.take(p.y);
                    break;
                case layer_kind::box:
                    box_only = true;
                    // A box has no x values; it is placed on a made-up axis from 0 to 1, whose
                    // ticks and label are left out below.
                    ax.take(0), ax.take(1);
                    for (double v : d.box) ay.take(v);
                    for (double v : d.box_outliers) ay.take(v);
                    break;
                default:
                    break;
            }
        }
        // Reference lines widen the range only a little way past the data.
        for (const layer_data& d : layers) {
            if (d.spec->kind == layer_kind::href && !std::isnan(d.reference)) ay.take(d.reference);
            if (d.spec->kind == layer_kind::vref && !std::isnan(d.reference)) ax.take(d.reference);
        }
        // A line (Cp = p, the identity) is seen over the data's x range.
        const bool has_data = ax.seen;
        // Copied now because settle pads the limits, and the sloped lines are to count only over
        // the range before that.
        const double x_lo = ax.lo, x_hi = ax.hi;
        for (const layer_data& d : layers)
            if (d.spec->kind == layer_kind::line && has_data && !ax.log && !ay.log && !std::isnan(d.reference) &&
                !std::isnan(d.slope))
                ay.take(d.reference + d.slope * x_lo), ay.take(d.reference + d.slope * x_hi);
        // Both axes are settled after the last take, and sx and sy may be used only from here on.
        // Just the y axis has limits from the template.
        ay.settle(cx.evaluate(c.ymin), cx.evaluate(c.ymax), c.symmetric_y);
        ax.settle(nan, nan, false);

        const int font = small ? 10 : 12;
        const double left = X + (small ? 52 : 64), right = X + W - 10, top = Y + (c.title.empty() ? 8 : 24),
                     bottom = Y + H - (small ? 38 : 46);
        // A cell smaller than its margins would give a negative size; the plot keeps at least 10
        // units.
        const double pw = std::max(10.0, right - left), ph = std::max(10.0, bottom - top);
        auto sx = [&](double v) { return left + ax.fraction(v) * pw; };
        // Picture coordinates grow downwards, so larger values are subtracted from the bottom
        // edge.
        auto sy = [&](double v) { return bottom - ay.fraction(v) * ph; };
        // The path data of a line through points.
        auto polyline = [&](const std::vector<point>& points) {
            std::string path;
            // The first point moves the pen and the rest draw lines to it; without points the path
            // stays empty and the callers write no element.
            for (const point& p : points) path += (path.empty() ? "M" : " L") + num(sx(p.x)) + " " + num(sy(p.y));
            return path;
        };
        // The counter is the writer's, so each cell of a picture refers to its own rectangle.
        const std::string clip = "c" + std::to_string(clip_count_++);
        out += "<clipPath id=\"" + clip + "\"><rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(pw) +
               "\" height=\"" + num(ph) + "\"/></clipPath>";
        out += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(pw) + "\" height=\"" + num(ph) +
               "\" fill=\"#ffffff\" stroke=\"#999999\"/>";
        if (!c.title.empty()) text(X + W / 2, Y + 16, cx.text(c.title), font + 1, "middle", " font-weight=\"bold\"");
        // Axes: grid lines, ticks and their values.
        if (!box_only) {
            const std::vector<std::string> labels = axis_tick_texts(ax.ticks, ax.step, ax.log);
            for (size_t i = 0; i < ax.ticks.size(); ++i) {
                const double x = sx(ax.ticks[i]);
                out += "<line x1=\"" + num(x) + "\" y1=\"" + num(bottom) + "\" x2=\"" + num(x) + "\" y2=\"" +
                       num(bottom + 4) + "\" stroke=\"#666666\"/>";
                text(x, bottom + 4 + font, labels[i], font - 1);
            }
        }
        const std::vector<std::string> y_labels = axis_tick_texts(ay.ticks, ay.step, ay.log);
        // Grid lines are written before the layers and so lie beneath them, as SVG paints in
        // document order.
        for (size_t i = 0; i < ay.ticks.size(); ++i) {
            const double y = sy(ay.ticks[i]);
            out += "<line x1=\"" + num(left) + "\" y1=\"" + num(y) + "\" x2=\"" + num(right) + "\" y2=\"" + num(y) +
                   "\" stroke=\"#eeeeee\"/><line x1=\"" + num(left - 4) + "\" y1=\"" + num(y) + "\" x2=\"" + num(left) +
                   "\" y2=\"" + num(y) + "\" stroke=\"#666666\"/>";
            text(left - 6, y + font / 3.0, y_labels[i], font - 1, "end");
        }
        // Where the template gives no axis label, the label of the first computed layer's column
        // is taken; switching that layer off changes the label.
        const int xc = layers.empty() ? -1 : layers.front().xcol;
        const int yc = layers.empty() ? -1 : layers.front().ycol;
        const std::string xl = c.xlabel.empty() ? cx.column_label(xc) : cx.text(c.xlabel);
        const std::string yl = c.ylabel.empty() ? cx.column_label(yc) : cx.text(c.ylabel);
        if (!box_only) text(left + pw / 2, bottom + 2 * font + 10, xl, font);
        const double ylx = X + font + 2, yly = top + ph / 2;
        // Turned about its own anchor point, so that it stays centred beside the plot.
        text(ylx, yly, yl, font, "middle", " transform=\"rotate(-90 " + num(ylx) + " " + num(yly) + ")\"");

        // Everything up to the closing tag after the loop is cut to the frame. Layers are painted
        // in template order, later ones on top.
        out += "<g clip-path=\"url(#" + clip + ")\">";
        // as_picture reads this box for the size and place of its raster, so it must be set before
        // any layer is drawn.
        plot_box_ = {left, top, left + pw, top + ph};
        const double r = small ? 2.2 : 3;
        for (const layer_data& d : layers) {
            const style_colours sc = colours(d.spec->style);
            const std::string legend_text = cx.text(d.spec->legend);
            switch (d.spec->kind) {
                case layer_kind::scatter:
                    if (d.spec->style == 2) {
                        if (as_picture(d.points.size(), sc.fill, [&](marker_raster& picture) {
                                for (const point& p : d.points)
                                    picture.rect(sx(p.x) - r, sy(p.y) - r, sx(p.x) + r, sy(p.y) + r);
                            })) {
                            // The break below skips the entry made after the ordinary markup, so
                            // it is added here too.
                            add_legend(legend_text, d.spec->style, d.spec->kind);
                            break;
                        }
                        // The first argument of `first` tells shapes apart: 0 circles, 1 squares,
                        // 2 needle lines, 3 needle dots.
                        marker_pixels drawn;
                        const std::string side = num(2 * r);
                        out += "<g fill=\"" + std::string(sc.fill) + "\">";
                        for (const point& p : d.points)
                            if (drawn.first(1, sx(p.x), sy(p.y)))
                                out += "<rect x=\"" + num(sx(p.x) - r) + "\" y=\"" + num(sy(p.y) - r) + "\" width=\"" +
                                       side + "\" height=\"" + side + "\"/>";
                        out += "</g>";
                    } else {
                        std::vector<std::pair<double, double>> centres;
                        centres.reserve(d.points.size());
                        for (const point& p : d.points) centres.emplace_back(sx(p.x), sy(p.y));
                        circles(centres, r, sc.stroke);
                    }
                    add_legend(legend_text, d.spec->style, d.spec->kind);
                    break;
                case layer_kind::needle: {
                    if (d.points.empty()) break;
                    if (as_picture(d.points.size(), sc.stroke, [&](marker_raster& picture) {
                            // A needle is a line of width 1 from the base to the point.
                            for (const point& p : d.points)
                                picture.rect(sx(p.x) - 0.5, sy(0), sx(p.x) + 0.5, sy(p.y));
                            // The dots are drawn after all the lines so that they lie on top, as
                            // in the two groups of the markup below.
                            for (const point& p : d.points) picture.disc(sx(p.x), sy(p.y), r * 0.7);
                        }))
                        break;
                    // Lines and dots have a set each, so that both parts of a needle are kept or
                    // dropped by the same rule.
                    marker_pixels lines, dots;
                    const std::string base = num(sy(0)), radius = num(r * 0.7);
                    out += "<g stroke=\"" + std::string(sc.stroke) + "\">";
                    for (const point& p : d.points)
                        if (lines.first(2, sx(p.x), sy(p.y)))
                            out += "<line x1=\"" + num(sx(p.x)) + "\" y1=\"" + base + "\" x2=\"" + num(sx(p.x)) +
                                   "\" y2=\"" + num(sy(p.y)) + "\"/>";
                    out += "</g><g fill=\"" + std::string(sc.stroke) + "\">";
                    for (const point& p : d.points)
                        if (dots.first(3, sx(p.x), sy(p.y)))
                            out += "<circle cx=\"" + num(sx(p.x)) + "\" cy=\"" + num(sy(p.y)) + "\" r=\"" + radius + "\"/>";
                    out += "</g>";
                    break;
                }
                case layer_kind::series:
                case layer_kind::loess: {
                    size_t k = 0;
                    for (const auto& g : d.groups) {
                        // A single curve has the colour of its style; the palette is used only to
                        // tell several groups apart.
                        const std::string colour = d.groups.size() > 1 ? palette[k % 10] : sc.stroke;
                        const std::string path = polyline(g);
                        if (!path.empty())
                            out += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
                                   (d.spec->style == 1 ? "2" : "1.5") + "\"/>";
                        // A lone group is named in the legend only when the layer asks for a
                        // grouping; otherwise the layer's own legend text has to do.
                        if (d.groups.size() > 1 || !d.spec->label.empty())
                            add_legend(d.group_names[k], 0, layer_kind::series, colour);
                        ++k;
                    }
                    add_legend(legend_text, d.spec->style, d.spec->kind);
                    break;
                }
                case layer_kind::band: {
                    if (d.bands.empty()) break;
                    std::string path;
                    // Out along the upper limits from left to right, then back along the lower
                    // ones, and Z closes the area.
                    for (const auto& b : d.bands) path += (path.empty() ? "M" : " L") + num(sx(b[0])) + " " + num(sy(b[2]));
                    for (auto it = d.bands.rbegin(); it != d.bands.rend(); ++it)
                        path += " L" + num(sx((*it)[0])) + " " + num(sy((*it)[1]));
                    out += "<path d=\"" + path + " Z\" fill=\"" + sc.fill + "\" fill-opacity=\"" + num(sc.opacity) +
                           "\" stroke=\"none\"/>";
                    add_legend(legend_text, d.spec->style, d.spec->kind);
                    break;
                }
                case layer_kind::histogram: {
                    for (const auto& b : d.bins)
                        out += "<rect x=\"" + num(sx(b[0])) + "\" y=\"" + num(sy(b[2])) + "\" width=\"" +
                               num(std::max(0.0, sx(b[1]) - sx(b[0]))) + "\" height=\"" +
                               num(std::max(0.0, sy(0) - sy(b[2]))) + "\" fill=\"#b8c8e8\" stroke=\"#5a7ab8\"/>";
                    auto curve = [&](const std::vector<point>& pts, const char* colour, const char* dash) {
                        const std::string path = polyline(pts);
                        if (!path.empty())
                            out += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.5\"" +
                                   dash + "/>";
                    };
                    // The curves are painted after the bars so that these do not cover them.
                    curve(d.normal, "#1f3f8f", "");
                    curve(d.kernel, "#c0392b", " stroke-dasharray=\"6 3\"");
                    add_legend("Normal", 1, layer_kind::series, "#1f3f8f");
                    add_legend("Kernel", 2, layer_kind::series, "#c0392b");
                    break;
                }
                case layer_kind::box: {
                    if (d.box[1] > d.box[3]) break;
                    // Positions on the made-up axis from 0 to 1: the box takes its middle 40
                    // percent.
                    const double x0 = sx(0.3), x1 = sx(0.7), xm = sx(0.5);
                    out += "<rect x=\"" + num(x0) + "\" y=\"" + num(sy(d.box[3])) + "\" width=\"" + num(x1 - x0) +
                           "\" height=\"" + num(std::max(0.0, sy(d.box[1]) - sy(d.box[3]))) +
                           "\" fill=\"#b8c8e8\" stroke=\"#1f3f8f\"/>";
                    out += "<line x1=\"" + num(x0) + "\" y1=\"" + num(sy(d.box[2])) + "\" x2=\"" + num(x1) + "\" y2=\"" +
                           num(sy(d.box[2])) + "\" stroke=\"#1f3f8f\" stroke-width=\"2\"/>";
                    // Index 0 is the lower whisker, which starts at the first quartile, and 4 the
                    // upper one, which starts at the third; each ends in a cap half as wide as the
                    // box.
                    for (int k : {0, 4}) {
                        const int inner = k == 0 ? 1 : 3;
                        out += "<line x1=\"" + num(xm) + "\" y1=\"" + num(sy(d.box[inner])) + "\" x2=\"" + num(xm) +
                               "\" y2=\"" + num(sy(d.box[k])) + "\" stroke=\"#1f3f8f\"/><line x1=\"" + num(sx(0.4)) +
                               "\" y1=\"" + num(sy(d.box[k])) + "\" x2=\"" + num(sx(0.6)) + "\" y2=\"" + num(sy(d.box[k])) +
                               "\" stroke=\"#1f3f8f\"/>";
                    }
                    {
                        std::vector<std::pair<double, double>> centres;
                        for (double v : d.box_outliers) centres.emplace_back(xm, sy(v));
                        circles(centres, r, "#c0392b");
                    }
                    for (size_t k = 0; k < d.points.size(); ++k)
                        text(xm + r + 3, sy(d.points[k].y) + r, d.texts[k], font - 2, "start", " fill=\"#333333\"");
                    break;
                }
                case layer_kind::qq:
                case layer_kind::quantile:
                    // The line mean + sd * score is where normal values would lie: with mean 5 and
                    // sd 2 it passes 3 at score -1 and 7 at score 1. The points are in order, so
                    // the first and the last give its ends. Equal values have sd 0 and get no
                    // line.
                    if (d.spec->kind == layer_kind::qq && !d.points.empty() && d.qq_sd > 0) {
                        const double a = d.points.front().x, b = d.points.back().x;
                        out += "<line x1=\"" + num(sx(a)) + "\" y1=\"" + num(sy(d.qq_mean + d.qq_sd * a)) + "\" x2=\"" +
                               num(sx(b)) + "\" y2=\"" + num(sy(d.qq_mean + d.qq_sd * b)) +
                               "\" stroke=\"#888888\"/>";
                    }
                    {
                        std::vector<std::pair<double, double>> centres;
                        centres.reserve(d.points.size());
                        for (const point& p : d.points) centres.emplace_back(sx(p.x), sy(p.y));
                        circles(centres, r, sc.stroke);
                    }
                    break;
                case layer_kind::href:
                    // On a log axis zero and negative values have no position, so the line is left
                    // out there.
                    if (!std::isnan(d.reference) && (!ay.log || d.reference > 0))
                        out += "<line x1=\"" + num(left) + "\" y1=\"" + num(sy(d.reference)) + "\" x2=\"" + num(right) +
                               "\" y2=\"" + num(sy(d.reference)) + "\" stroke=\"" + sc.stroke +
                               "\" stroke-dasharray=\"4 3\"/>";
                    break;
                case layer_kind::vref:
                    if (!std::isnan(d.reference) && (!ax.log || d.reference > 0))
                        out += "<line x1=\"" + num(sx(d.reference)) + "\" y1=\"" + num(top) + "\" x2=\"" +
                               num(sx(d.reference)) + "\" y2=\"" + num(bottom) + "\" stroke=\"" + sc.stroke +
                               "\" stroke-dasharray=\"4 3\"/>";
                    break;
                case layer_kind::line:
                    if (!std::isnan(d.reference) && !std::isnan(d.slope) && !ax.log && !ay.log) {
                        // Drawn across the padded axis, although its range was counted over the
                        // data alone; the clip path cuts what leaves the frame.
                        const double a = ax.lo, b = ax.hi;
                        out += "<line x1=\"" + num(sx(a)) + "\" y1=\"" + num(sy(d.reference + d.slope * a)) + "\" x2=\"" +
                               num(sx(b)) + "\" y2=\"" + num(sy(d.reference + d.slope * b)) + "\" stroke=\"" + sc.stroke +
                               "\" stroke-dasharray=\"" + (d.spec->style == 5 ? "8 4" : "4 3") + "\"/>";
                        add_legend(legend_text, d.spec->style, d.spec->kind);
                    }
                    break;
                case layer_kind::labels:
                    for (size_t k = 0; k < d.points.size(); ++k) {
                        // Near the right edge a label goes to the left of its point.
                        const bool left_side = sx(d.points[k].x) > right - 30;
                        text(sx(d.points[k].x) + (left_side ? -(r + 2) : r + 2), sy(d.points[k].y) - r, d.texts[k],
                             font - 2, left_side ? "end" : "start", " fill=\"#333333\"");
                    }
                    break;
                case layer_kind::heat: {
                    if (d.points.empty()) break;
                    const int nx = small ? 24 : 40, ny = small ? 18 : 30;
                    std::vector<int> counts(static_cast<size_t>(nx * ny), 0);
                    int most = 0;
                    for (const point& p : d.points) {
                        // A fraction of 1 would give the index 40 in a grid of 40 columns; the
                        // clamp puts it into the last one.
                        const int i = std::clamp(static_cast<int>(ax.fraction(p.x) * nx), 0, nx - 1);
                        const int j = std::clamp(static_cast<int>(ay.fraction(p.y) * ny), 0, ny - 1);
                        most = std::max(most, ++counts[static_cast<size_t>(j * nx + i)]);
                    }
                    for (int j = 0; j < ny; ++j)
                        for (int i = 0; i < nx; ++i) {
                            const int k = counts[static_cast<size_t>(j * nx + i)];
                            if (k == 0) continue;
                            // Counts are shaded on a log scale so that single points stay visible
                            // beside crowded squares. With a maximum of 100 a count of 1 gives log
                            // 2 / log 101 = 0.15, not 0.01. If no square holds more than one
                            // point, t is 1 and all are darkest.
                            const double t = std::log1p(k) / std::log1p(most);
                            const int red = static_cast<int>(230 - 200 * t), green = static_cast<int>(240 - 170 * t),
                                      blue = static_cast<int>(250 - 90 * t);
                            char colour[16];
                            std::snprintf(colour, sizeof colour, "#%02x%02x%02x", red, green, blue);
                            // Row 0 is at the bottom, so the top edge of a square is found from j
                            // + 1. The extra 0.3 makes neighbours overlap and hides the seams
                            // between them.
                            out += "<rect x=\"" + num(left + pw * i / nx) + "\" y=\"" + num(bottom - ph * (j + 1) / ny) +
                                   "\" width=\"" + num(pw / nx + 0.3) + "\" height=\"" + num(ph / ny + 0.3) +
                                   "\" fill=\"" + colour + "\"/>";
                        }
                    // The swatch has the colour of the fullest square: t = 1 gives 30, 70, 160,
                    // which is #1e46a0.
                    add_legend("Frequency (darker: more observations)", 4, layer_kind::heat, "#1e46a0");
                    break;
                }
            }
        }
        out += "</g>";
    }

    void legend_block(double x, double y, double width) {
        double at = x;
        for (const legend_entry& e : legend) {
            const style_colours sc = colours(e.style);
            const std::string colour = e.colour.empty() ? sc.stroke : e.colour;
            if (e.kind == layer_kind::band || e.kind == layer_kind::heat)
                out += "<rect x=\"" + num(at) + "\" y=\"" + num(y - 8) + "\" width=\"16\" height=\"10\" fill=\"" +
                       (e.colour.empty() ? std::string(sc.fill) : e.colour) + "\" fill-opacity=\"" + num(sc.opacity) + "\"/>";
            else if (e.kind == layer_kind::scatter)
                out += e.style == 2 ? "<rect x=\"" + num(at + 5) + "\" y=\"" + num(y - 6) +
                                          "\" width=\"6\" height=\"6\" fill=\"" + colour + "\"/>"
                                    : "<circle cx=\"" + num(at + 8) + "\" cy=\"" + num(y - 3) + "\" r=\"3\" fill=\"none\" stroke=\"" +
                                          colour + "\"/>";
            else
                out += "<line x1=\"" + num(at) + "\" y1=\"" + num(y - 3) + "\" x2=\"" + num(at + 16) + "\" y2=\"" +
                       num(y - 3) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/>";
            text(at + 20, y, e.text, 11, "start");
            // The width of the text is estimated at 6.5 units a byte, as nothing here measures
            // fonts: "Normal" takes 28 + 39 = 67.
            at += 28 + 6.5 * static_cast<double>(e.text.size());
            // The line breaks after an entry that leaves fewer than 60 units for the next; a long
            // entry may still run past the edge.
            if (at > x + width - 60) {
                at = x;
                y += 16;
            }
        }
    }

private:
    int clip_count_ = 0;
    // The plot's box being drawn (left, top, right, bottom).
    std::array<double, 4> plot_box_{};
};

// The fit statistics shown in a box, per the "_SHOW..." switches.
std::vector<std::pair<std::string, std::string>> fit_statistics(const context& cx) {
    std::vector<std::pair<std::string, std::string>> rows;
    // Shown for _SHOWSTATS=1 only.
    const value* mode = cx.find("_SHOWSTATS");
    // Exactly 1 is needed; a text value reads as NaN and so shows no box.
    if (mode == nullptr || as_double(*mode) != 1) return rows;
    // Each row holds the switch, the variable, the label and the decimals, where -1 stands for
    // five significant digits. The order here is the order in the box.
    static const struct {
        const char* show;
        const char* variable;
        const char* label;
        int decimals;
    } items[] = {{"_SHOWNObs", "_NOBS", "Observations", 0},     {"_SHOWTOTFREQ", "_TOTFREQ", "Total Frequency", 0},
                 {"_SHOWNParm", "_NPARM", "Parameters", 0},     {"_SHOWEDF", "_EDF", "Error DF", 0},
                 {"_SHOWMSE", "_MSE", "MSE", -1},               {"_SHOWRSquare", "_RSquare", "R-Square", 4},
                 {"_SHOWAdjRsq", "_Adjrsq", "Adj R-Square", 4}, {"_SHOWSSE", "_SSE", "SSE", -1},
                 {"_SHOWDepMean", "_DEPMEAN", "Dependent Mean", -1}, {"_SHOWCV", "_CV", "Coeff Var", -1},
                 {"_SHOWAIC", "_AIC", "AIC", -1},              {"_SHOWBIC", "_BIC", "BIC", -1},
                 {"_SHOWCP", "_CP", "C(p)", -1},               {"_SHOWGMSEP", "_GMSEP", "GMSEP", -1},
                 {"_SHOWJP", "_JP", "J(p)", -1},               {"_SHOWPC", "_PC", "PC", -1},
                 {"_SHOWSBC", "_SBC", "SBC", -1},              {"_SHOWSP", "_SP", "S(p)", -1}};
    for (const auto& item : items) {
        if (!cx.on(item.show)) continue;
        const value* v = cx.find(item.variable);
        const double d = v != nullptr ? as_double(*v) : nan;
        char buffer[32];
        if (std::isnan(d))
            std::snprintf(buffer, sizeof buffer, ".");
        else if (item.decimals >= 0)
            std::snprintf(buffer, sizeof buffer, "%.*f", item.decimals, d);
        else
            std::snprintf(buffer, sizeof buffer, "%s", graph_number_text(d, 5).c_str());
        rows.emplace_back(item.label, buffer);
    }
    return rows;
}

}  // namespace

// Takes effect for markers drawn after the call and stays set until the next one.
void set_marker_merging(bool on) { merge_markers = on; }

std::string render_graph_svg(const node& n) {
    const graph_template* t = find_graph_template(n.template_name);
    // An empty text tells the caller that no picture was made from this node.
    if (t == nullptr) return {};
    const std::string title = !n.label.empty() ? n.label : n.name;
    context cx{n};
    int width = t->width, height = t->height;
    std::vector<std::pair<std::string, std::string>> stats;
    if (t->stats == "fit") stats = fit_statistics(cx);
    // The box of statistics widens the picture on the right by 170 units instead of taking room
    // from the plots.
    const double side = stats.empty() ? 0 : 170;
    const double W = width + side;
    svg_writer w;
    const double header = 34;

    int rows = t->rows, columns = t->columns;
    int plots = static_cast<int>(t->cells.size());
    const bool repeat = !t->cells.empty() && t->cells.front().repeat;
    if (t->grid_from_variables) {
        // The table may set the grid and the height; a missing value or one below the limit leaves
        // the template's own.
        const double r = cx.evaluate("_NROWS"), c = cx.evaluate("_NCOLS");
        if (!std::isnan(r) && r >= 1) rows = static_cast<int>(r);
        if (!std::isnan(c) && c >= 1) columns = static_cast<int>(c);
        const double h = cx.evaluate("_HEIGHT");
        if (!std::isnan(h) && h >= 200) height = static_cast<int>(h);
    }
    if (repeat) {
        const double k = cx.evaluate("_NPLOTS");
        // The first cell is drawn once for each plot, and no count means no plots.
        plots = std::isnan(k) ? 0 : static_cast<int>(k);
    }
    // With more than two places in the grid the cells use smaller fonts, margins and markers.
    const bool small = rows * columns > 2;
    const double legend_height = 40;
    const double H = height + header + legend_height;
    std::string body;
    {
        const double cw = static_cast<double>(width) / columns, ch = static_cast<double>(height) / rows;
        // Plots that do not fit into the grid are left out.
        for (int k = 0; k < plots && k < rows * columns; ++k) {
            const cell_spec& c = repeat ? t->cells.front() : t->cells[static_cast<size_t>(k)];
            // Each plot has its own context, whose slot is what "%d" in the template turns into.
            context slot_cx{n, k + 1};
            // Places fill row by row: with three columns, k = 4 goes to column 1 of row 1, counted
            // from zero.
            w.cell(slot_cx, c, (k % columns) * cw, header + (k / columns) * ch, cw, ch, small);
        }
        if (plots == 0) w.text(width / 2.0, header + height / 2.0, "No values to plot", 12, "middle", " fill=\"#555555\"");
    }
    // Data that lack every column the cells name fall back to the caller's
    // scatter; a panel of no plots (a model without regressors) says so.
    if (!w.any_column && plots > 0) return {};
    body = std::move(w.out);
    // A string that has been moved from may hold anything, so it is cleared before the writer is
    // used again.
    w.out.clear();
    // Possible only now, because the cells have added their entries while they were drawn.
    w.legend_block(12, header + height + 22, W - 24);
    const std::string legend = std::move(w.out);
    w.out.clear();
    w.text(W / 2, 22, title, 15, "middle", " font-weight=\"bold\"");
    const std::string panel_label = cx.text("$_PanelLabel");
    if (!panel_label.empty()) w.text(W - 8, 22, panel_label, 11, "end", " fill=\"#555555\"");
    // PLOTS(MODELLABEL): the model's label in the top left corner.
    const std::string model_label = cx.text("$_MODELLABEL");
    if (!model_label.empty()) w.text(8, 22, model_label, 11, "start", " fill=\"#555555\"");
    std::string statistics;
    if (!stats.empty()) {
        const double x0 = width + 8, y0 = header + 10;
        // The height follows the number of lines: three statistics take 18 * 3 + 10 = 64 units.
        statistics += "<rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" + num(side - 16) + "\" height=\"" +
                      num(18.0 * static_cast<double>(stats.size()) + 10) + "\" fill=\"#f7f7f7\" stroke=\"#999999\"/>";
        for (size_t k = 0; k < stats.size(); ++k) {
            const double y = y0 + 20 + 18.0 * static_cast<double>(k);
            statistics += "<text x=\"" + num(x0 + 6) + "\" y=\"" + num(y) + "\" font-size=\"11\">" +
                          html_escape(stats[k].first) + "</text><text x=\"" + num(x0 + side - 22) + "\" y=\"" + num(y) +
                          "\" font-size=\"11\" text-anchor=\"end\">" + html_escape(stats[k].second) + "</text>";
        }
    }
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(W) + "\" height=\"" + num(H) +
                      "\" viewBox=\"0 0 " + num(W) + " " + num(H) +
                      "\" role=\"img\" font-family=\"sans-serif\" data-template=\"" + html_escape(n.template_name) +
                      "\"><title>" + html_escape(title) + "</title><rect x=\"0\" y=\"0\" width=\"" + num(W) +
                      "\" height=\"" + num(H) + "\" fill=\"#ffffff\"/>";
    // The headings were made last but are put first, so the order of painting is headings, plots,
    // statistics and legend.
    svg += w.out + body + statistics + legend + "</svg>\n";
    return svg;
}

}  // namespace lfxhost::output::graphs
