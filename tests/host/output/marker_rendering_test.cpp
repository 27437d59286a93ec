// The marker rule of the SVG writers: a marker whose centre falls on the
// pixel of an identical marker drawn before it is drawn once.  Pictures of
// dense data drawn with and without the rule are rendered by rsvg-convert
// (scripts/setup installs it) and compared pixel by pixel: they may differ
// only in the antialiased edges of markers drawn over one another, never by
// a marker that is missing or out of place.  Layers of thousands of markers
// are drawn as PNG pictures of the plot: rendered, they match the markers
// drawn one by one to within the shading of their edges.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "graphics/svg_canvas.h"
#include "output/graphs/graph_template.h"
#include "output/output_tree.h"

namespace {

using lfxhost::output::column_kind;
using lfxhost::output::node;
using lfxhost::output::node_type;
using lfxhost::output::value;

struct picture {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
    int channel(long x, long y, int c) const {
        return rgba[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4 + static_cast<size_t>(c)];
    }
    int darkness(long x, long y) const {
        if (x < 0 || y < 0 || x >= static_cast<long>(width) || y >= static_cast<long>(height)) return 0;
        const unsigned char* p = &rgba[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4];
        return 255 - std::min({p[0], p[1], p[2]});
    }
};

// The SVG rendered to a PNG by rsvg-convert and read back.
picture render(const std::string& svg, const std::string& name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lfx-markers-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / (name + ".svg")).string(), out = (dir / (name + ".png")).string();
    std::ofstream(in) << svg;
    picture p;
    const std::string command = "rsvg-convert -b white -o '" + out + "' '" + in + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "rsvg-convert failed (scripts/setup installs librsvg2-bin): " << command;
        return p;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, out.c_str()) == 0) {
        ADD_FAILURE() << "cannot read " << out;
        return p;
    }
    image.format = PNG_FORMAT_RGBA;
    p.width = image.width;
    p.height = image.height;
    p.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr) == 0) ADD_FAILURE() << "cannot decode " << out;
    std::filesystem::remove_all(dir);
    return p;
}

// Every visible difference between the pictures lies on ink both share
// within a pixel: an edge drawn more or fewer times, not a marker lost,
// added or moved.
void expect_same_picture(const picture& all, const picture& merged, const std::string& what) {
    ASSERT_EQ(all.width, merged.width) << what;
    ASSERT_EQ(all.height, merged.height) << what;
    auto inked_near = [](const picture& p, long x, long y) {
        for (long dy = -1; dy <= 1; ++dy)
            for (long dx = -1; dx <= 1; ++dx)
                if (p.darkness(x + dx, y + dy) >= 64) return true;
        return false;
    };
    long strays = 0, inked = 0;
    for (long y = 0; y < static_cast<long>(all.height); ++y)
        for (long x = 0; x < static_cast<long>(all.width); ++x) {
            const int a = all.darkness(x, y), b = merged.darkness(x, y);
            if (a >= 64) ++inked;
            if (std::abs(a - b) <= 48) continue;
            if (!inked_near(all, x, y) || !inked_near(merged, x, y)) ++strays;
        }
    EXPECT_GT(inked, 1000) << what << ": the picture draws its points";
    EXPECT_EQ(strays, 0) << what << ": pixels that differ away from the ink both pictures share";
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// 5,000 observations on a coarse grid of values, as data of few distinct
// values (or many points on one small panel) give.
node dense_graph(const std::string& template_name) {
    node g;
    g.type = node_type::graph;
    g.template_name = template_name;
    for (const char* c : {"Observation", "PredictedValue", "Residual", "CooksD"})
        g.columns.push_back({c, c, column_kind::number, "", 0, -1});
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    for (int i = 0; i < 5000; ++i) {
        const double p = std::round(normal(random) * 10) / 10, r = std::round(normal(random) * 10) / 10;
        g.rows.push_back({value::of_number(i + 1), value::of_number(p), value::of_number(r),
                          value::of_number(std::round(std::fabs(r) * 20) / 4000)});
    }
    g.dynamics["_TOTFREQ"] = value::of_number(5000);
    return g;
}

TEST(MarkerRendering, StatisticalGraphsLookTheSameWithEachPixelDrawnOnce) {
    // The panel has scatter plots, the Q-Q plot and the needles of Cook's D.
    for (const char* t : {"Vesk.LFX.Graphics.ResidualByPredicted", "Vesk.LFX.Graphics.DiagnosticsPanel"}) {
        const node g = dense_graph(t);
        lfxhost::output::graphs::set_marker_merging(false);
        const std::string all = lfxhost::output::graphs::render_graph_svg(g);
        lfxhost::output::graphs::set_marker_merging(true);
        const std::string merged = lfxhost::output::graphs::render_graph_svg(g);
        ASSERT_FALSE(all.empty()) << t;
        EXPECT_LT(merged.size() * 2, all.size()) << t << ": " << merged.size() << " bytes of " << all.size();
        EXPECT_LT(count(merged, "<circle") * 2, count(all, "<circle")) << t;
        expect_same_picture(render(all, "all"), render(merged, "merged"), t);
    }
}

// 5,000 observations of continuous values: few of them share a pixel.
node continuous_graph(const std::string& template_name) {
    node g = dense_graph(template_name);
    std::mt19937 random(5);
    std::normal_distribution<double> normal;
    for (auto& row : g.rows) {
        const double p = normal(random), r = normal(random);
        row[1] = value::of_number(p);
        row[2] = value::of_number(r);
        row[3] = value::of_number(std::fabs(r * p) / 4000);
    }
    return g;
}

TEST(MarkerRendering, DenseLayersBecomePicturesThatLookTheSame) {
    // A layer of thousands of markers is written as one PNG picture of the
    // plot: the panel is tens of kilobytes, and rendered it shows what the
    // markers one by one show, every pixel within the shading of an edge.
    for (const char* t : {"Vesk.LFX.Graphics.DiagnosticsPanel", "Vesk.LFX.Graphics.ResidualByPredicted"}) {
        const node g = continuous_graph(t);
        lfxhost::output::graphs::set_marker_merging(false);
        const std::string all = lfxhost::output::graphs::render_graph_svg(g);
        lfxhost::output::graphs::set_marker_merging(true);
        const std::string drawn = lfxhost::output::graphs::render_graph_svg(g);
        ASSERT_FALSE(all.empty()) << t;
        EXPECT_GT(count(all, "<circle"), 4000u) << t;
        EXPECT_GE(count(drawn, "<image "), 1u) << t;
        EXPECT_LT(count(drawn, "<circle"), 100u) << t;
        EXPECT_LT(drawn.size(), 100000u) << t << ": " << drawn.size() << " bytes (all markers: " << all.size() << ")";
        const picture a = render(all, "all"), b = render(drawn, "drawn");
        ASSERT_EQ(a.width, b.width) << t;
        ASSERT_EQ(a.height, b.height) << t;
        long inked = 0, difference = 0;
        int worst = 0;
        for (long y = 0; y < static_cast<long>(a.height); ++y)
            for (long x = 0; x < static_cast<long>(a.width); ++x) {
                int d = 0;
                for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a.channel(x, y, c) - b.channel(x, y, c)));
                if (a.darkness(x, y) >= 64) ++inked;
                if (a.darkness(x, y) > 0 || b.darkness(x, y) > 0) difference += d;
                worst = std::max(worst, d);
            }
        // A marker missing, moved by a pixel or of another colour differs by
        // more than 150 on its ring; the shading of an edge by far less, and
        // on average by a few levels.
        EXPECT_GT(inked, 10000) << t;
        // (A stroke a tenth of a pixel wider than the renderer's gives 81
        // and 17.)
        EXPECT_LE(worst, 72) << t;
        EXPECT_LT(static_cast<double>(difference) / static_cast<double>(inked), 10.0) << t;
        expect_same_picture(a, b, t);
    }
}

TEST(MarkerRendering, DeviceMarkersLookTheSameWithEachPixelDrawnOnce) {
    std::mt19937 random(11);
    std::normal_distribution<double> normal;
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 5000; ++i) points.emplace_back(50 + 8 * normal(random), 50 + 8 * normal(random));
    for (int symbol : {1, 3, 7, 8}) {
        auto draw = [&](bool merge) {
            lfxhost::graphics::set_marker_merging(merge);
            lfxhost::graphics::svg_canvas c;
            c.line(10, 10, 90, 10, 1, "#000000");
            for (const auto& [x, y] : points) c.marker(x, y, symbol, 1.6, "#0033cc");
            c.line(10, 10, 10, 90, 1, "#000000");
            for (size_t i = 0; i < 200; ++i) c.marker(points[i].first, points[i].second, 7, 1.6, "#cc0000");
            return c.document("t", "d", true);
        };
        const std::string all = draw(false), merged = draw(true);
        lfxhost::graphics::set_marker_merging(true);
        EXPECT_LT(merged.size() * 3, all.size() * 2) << "symbol " << symbol << ": " << merged.size() << " of " << all.size();
        expect_same_picture(render(all, "all"), render(merged, "merged"), "symbol " + std::to_string(symbol));
    }
}

}  // namespace
