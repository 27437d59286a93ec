// The HTML report opens in a headless browser without console errors.
// scripts/setup installs Chromium; a missing browser is a failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fstream>

#include "output/render.h"

namespace {

TEST(HtmlReport, OpensInHeadlessChromium) {
    const char* browser = nullptr;
    for (const char* b : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(b, X_OK) == 0) browser = b;
    ASSERT_NE(browser, nullptr) << "Chromium is not installed (scripts/setup installs it)";

    lfxhost::output::document doc;
    auto& step = doc.steps.emplace_back();
    step.procedure = "LFX";
    auto table = std::make_unique<lfxhost::output::node>();
    table->type = lfxhost::output::node_type::table;
    table->name = "T";
    table->label = "</table><script>console.error('injected')</script>";
    table->columns = {{"x", "x", lfxhost::output::column_kind::number, "", 0, -1}};
    table->rows = {{lfxhost::output::value::of_number(1.5)}};
    step.nodes.push_back(std::move(table));
    auto graph = std::make_unique<lfxhost::output::node>();
    graph->type = lfxhost::output::node_type::graph;
    graph->template_name = "Vesk.LFX.Graphics.Fit";
    graph->columns = {{"x", "", lfxhost::output::column_kind::number, "", 0, -1},
                      {"y", "", lfxhost::output::column_kind::number, "", 0, -1}};
    graph->rows = {{lfxhost::output::value::of_number(1), lfxhost::output::value::of_number(2)}};
    step.nodes.push_back(std::move(graph));

    char path[] = "/tmp/lfx_report_XXXXXX.html";
    const int fd = mkstemps(path, 5);
    ASSERT_GE(fd, 0);
    const std::string html = lfxhost::output::render_html(doc);
    ASSERT_EQ(write(fd, html.data(), html.size()), static_cast<ssize_t>(html.size()));
    close(fd);
    const std::string command =
        std::string(browser) +
        " --headless --no-sandbox --disable-gpu --enable-logging=stderr --v=0 --dump-dom file://" + path + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) output.append(buffer.data(), n);
    const int status = pclose(p);
    unlink(path);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("CONSOLE"), std::string::npos) << output;
    EXPECT_NE(output.find("&lt;script&gt;"), std::string::npos);  // the label stays text
    EXPECT_NE(output.find("<svg"), std::string::npos);
}

}  // namespace
