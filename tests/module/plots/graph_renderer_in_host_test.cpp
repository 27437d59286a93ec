// The graph renderer drawing through the host's graphics routines: one plot
// laid out, rendered and filed as an SVG entry of WORK.GSEG, which must be
// well-formed XML and render with rsvg-convert at the graph's size; hostile
// entry names and descriptions; names made unique; no destination.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/host_binding.h"
#include "frame/pxo.h"
#include "graphics/graphics_service.h"
#include "plots/graph_context.h"
#include "program_runner.h"

namespace {

using lfxtest::program_host;

bool have_tool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// xmllint and rsvg-convert are installed by scripts/setup: a missing one
// is a failure.
bool require_tool(const char* tool) {
    // A missing tool adds a non-fatal failure and returns false, so the caller skips only the
    // check that needs the tool and goes on with the rest of the test.
    if (have_tool(tool)) return true;
    ADD_FAILURE() << tool << " is missing (scripts/setup installs it)";
    return false;
}

// Zeroes the whole variable first, because the static ones in draw are filled again on each call.
// The texts are copied without a terminator, so the length fields alone say where they end, and
// both texts must fit their arrays.
void set_name(lfx::plot_variable& v, const char* name, const char* label) {
    std::memset(&v, 0, sizeof v);
    v.name_length = static_cast<int16_t>(std::strlen(name));
    std::memcpy(v.name, name, std::strlen(name));
    v.label_length = static_cast<int16_t>(std::strlen(label));
    std::memcpy(v.label, label, std::strlen(label));
    v.type = 1;
}

// A null name or description leaves the context's own field untouched, which is how the first test
// gets the default entry name and "Plot of y vs x".
struct plot_request {
    const char* name = nullptr;         // NAME=
    const char* description = nullptr;  // DESCRIPTION=
    bool with_line = true;
};

// Draws y against x with a fitted line; returns graph_render's result.
int32_t draw(lfx::graph_context** context, const plot_request& request) {
    void* root = nullptr;
    lfx::create_output_root(&root, 0, 0, nullptr);
    // The third cell is an output: create_object leaves the new manager's address in it, and it is
    // read back below as cells[2]. Reordering the cells means changing that index too.
    lfx::pxo_attribute cells[] = {lfx::cell_text(lfx::pxo_key::name_space, "pxo", 3),
                                  lfx::cell_text(lfx::pxo_key::kind, "manager", 7),
                                  lfx::cell_new_handle(lfx::pxo_key::new_handle),
                                  lfx::cell_integer(lfx::pxo_key::default_table, 212),
                                  lfx::cell_flag(lfx::pxo_key::manager, true)};
    lfx::pxo_send(root, lfx::pxo_op::create_object, cells);
    void* manager = cells[2].value.address;
    const int32_t series = request.with_line ? 2 : 1;
    int32_t rc = lfx::graph_open(context, root, manager, series, 0x6001);
    if (rc != 0) return rc;
    lfx::graph_context* c = *context;
    // The data and variables are static because the series keep their addresses and the context
    // outlives this call; the tests close it only after draw has returned.
    static double x[] = {1, 2, 3, 4, 5, 6}, y[] = {2.1, 3.9, 6.2, 7.8, 10.1, 12.2};
    static double lx[] = {0, 7}, ly[] = {0.05, 14.1};
    static lfx::plot_variable xv, yv;
    set_name(xv, "x", "");
    set_name(yv, "y", "Response <y>");
    // Index 0 picks the first graph destination. With an empty destination list graph_begin
    // returns -10, and draw passes that on before any series is filled.
    c->destination_index = 0;
    rc = lfx::graph_begin(context);
    if (rc != 0) return rc;
    // The ranges are set by hand and cover the six points only. The line's ends, (0, 0.05) and (7,
    // 14.1), lie outside them.
    c->haxis->spec->data_min = 1, c->haxis->spec->data_max = 6, c->haxis->spec->intervals = 8;
    c->vaxis->spec->data_min = 2.1, c->vaxis->spec->data_max = 12.2, c->vaxis->spec->intervals = 6;
    for (int32_t k = 0; k < series; ++k) {
        // Series 0 holds the six points and series 1, present only with with_line, the two ends of
        // the line. Both share the same variables, so the labels come from xv and yv.
        lfx::graph_series& g = c->series[k];
        g.x_variable = &xv, g.y_variable = &yv;
        g.x_values = k == 0 ? x : lx, g.y_values = k == 0 ? y : ly;
        g.count = g.y_count = k == 0 ? 6 : 2;
        g.x_preset = g.y_preset = 1;
        // The symbol name is a blank-padded field of eight characters, hence the four blanks after
        // NONE and the fixed copy length.
        if (k == 1) g.interpolation = 'J', g.line_pattern = 2, std::memcpy(g.symbol_name, "NONE    ", 8);
    }
    if (c->legend != nullptr) {
        c->legend->title->length = 4;
        std::memcpy(c->legend->title->text, "Plot", 4);
    }
    if (request.name != nullptr) {
        c->name_length = static_cast<int16_t>(std::strlen(request.name));
        std::memcpy(c->name_text, request.name, std::strlen(request.name));
    }
    if (request.description != nullptr) std::memcpy(c->description, request.description, std::strlen(request.description));
    // Layout must succeed before rendering. Once rendering has been tried, graph_finish runs
    // whatever the outcome, and the caller gets the result of graph_render.
    rc = lfx::graph_layout(context);
    if (rc != 0) return rc;
    rc = lfx::graph_render(context);
    lfx::graph_finish(context);
    return rc;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Width and height of a PNG from its header.
bool png_size(const std::string& path, uint32_t& w, uint32_t& h) {
    // A PNG starts with 8 signature bytes, then the 4-byte length and 4-byte type of its first
    // chunk, so the width is at byte 16 and the height at byte 20, high byte first. A width of 640
    // is stored as 0, 0, 2, 128, that is 2 * 256 + 128. A file shorter than 24 bytes gives false.
    std::ifstream in(path, std::ios::binary);
    unsigned char b[24] = {};
    if (!in.read(reinterpret_cast<char*>(b), 24)) return false;
    w = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
    h = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
    return true;
}

TEST(graph_renderer, PlotFiledAsWellFormedSvgThatRenders) {
    program_host h("dgraph-render");
    // The list of filed graphs is reached through free functions, not through this host, so it is
    // emptied before the sizes and indexes below are checked.
    lfxhost::graphics::clear_filed_graphs();
    lfxhost::program_item step;
    step.procedure = "LFX";
    // Starts as a failure, so a step body that never runs cannot pass the check on rc.
    int32_t rc = -1;
    h.session.run_in_step(step, [&] {
        mcn_main(h.session.context(), &h.session);
        lfx::graph_context* c = nullptr;
        rc = draw(&c, {});
        // Closing sets the caller's pointer to null, and closing that null pointer again reports
        // -11.
        EXPECT_EQ(lfx::graph_close(&c), 0);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(lfx::graph_close(&c), -11);
    });
    // Checked out here because a fatal assertion inside the lambda would leave only the lambda,
    // not the test.
    ASSERT_EQ(rc, 0) << h.session.log().copy();
    const auto& filed = lfxhost::graphics::filed_graphs();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].entry, "DADAVIZU");
    EXPECT_EQ(filed[0].full_name, "WORK.GSEG.DADAVIZU");
    EXPECT_EQ(filed[0].description, "Plot of y vs x");
    const std::string path = h.dir + "/work/GSEG/DADAVIZU.svg";
    EXPECT_EQ(filed[0].path, path);
    const std::string svg = read_file(path);
    EXPECT_NE(svg.find("Response &lt;y&gt;"), std::string::npos);  // the axis label, escaped
    EXPECT_NE(svg.find("<polyline"), std::string::npos);          // the joined line
    if (require_tool("xmllint")) {
        EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
    }
    if (require_tool("rsvg-convert")) {
        const std::string png = h.dir + "/plot.png";
        ASSERT_EQ(std::system(("rsvg-convert -o " + png + " " + path).c_str()), 0);
        uint32_t w = 0, ht = 0;
        ASSERT_TRUE(png_size(png, w, ht));
        EXPECT_EQ(w, 640u);
        EXPECT_EQ(ht, 480u);
    }
    // The output tree holds the graph with its picture for the HTML report.
    bool found = false;
    for (const auto& n : h.output->tree().steps.back().nodes)
        if (n->type == lfxhost::output::node_type::graph && n->name == "DADAVIZU") found = !n->svg.empty();
    EXPECT_TRUE(found);
}

TEST(graph_renderer, HostileNamesBecomeSafeAndRepeatedNamesUnique) {
    program_host h("dgraph-names");
    lfxhost::graphics::clear_filed_graphs();
    lfxhost::program_item step;
    step.procedure = "LFX";
    h.session.run_in_step(step, [&] {
        mcn_main(h.session.context(), &h.session);
        lfx::graph_context* c = nullptr;
        // Once the punctuation and blanks are dropped, evil and b remain, which in upper case give
        // the entry EVILB.
        const char* hostile = "../\"evil\" <b>&'";
        EXPECT_EQ(draw(&c, {hostile, "<script>alert(\"x\")</script> & ../etc", false}), 0);
        // The same name is asked for twice in one catalog: the first graph keeps FIT and the
        // second gets the suffix 1.
        EXPECT_EQ(draw(&c, {"fit", nullptr, true}), 0);
        EXPECT_EQ(draw(&c, {"fit", nullptr, true}), 0);
        lfx::graph_close(&c);
    });
    const auto& filed = lfxhost::graphics::filed_graphs();
    ASSERT_EQ(filed.size(), 3u) << h.session.log().copy();
    EXPECT_EQ(filed[0].entry, "EVILB");  // letters, digits and underscores only
    EXPECT_EQ(filed[1].entry, "FIT");
    EXPECT_EQ(filed[2].entry, "FIT1");
    const std::string svg = read_file(h.dir + "/work/GSEG/EVILB.svg");
    // The description is written into the SVG as text, so its markup must appear only in escaped
    // form; the dots and slash in it stay as they are.
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_NE(svg.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; ../etc"), std::string::npos);
    if (require_tool("xmllint")) {
        EXPECT_EQ(std::system(("xmllint --noout " + h.dir + "/work/GSEG/EVILB.svg").c_str()), 0);
    }
}

TEST(graph_renderer, NoDestinationIsReported) {
    program_host h("dgraph-nodest");
    h.output->set_graph_destinations({});
    lfxhost::program_item step;
    step.procedure = "LFX";
    // Starts at 0 so that the -10 below can only come from draw. The context was opened before
    // graph_begin failed, so it is still closed.
    int32_t rc = 0;
    h.session.run_in_step(step, [&] {
        mcn_main(h.session.context(), &h.session);
        lfx::graph_context* c = nullptr;
        rc = draw(&c, {});
        lfx::graph_close(&c);
    });
    EXPECT_EQ(rc, -10);  // graph_begin: destination 0 of none
}

}  // namespace
