// Every step, and every BY group, starts with its headings: in the listing
// a new page with its titles (the "Model:" and "Dependent Variable:" lines,
// the BY line), in the HTML report its titles, even when they say what the
// step or group before said.  Output that streams (as lfx writes it) and
// output rendered at the end alike.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/data_service.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct rendered {
    std::string listing, html;
};

rendered run(const std::string& program, bool stream) {
    std::string pattern = "/tmp/lfx-headings-XXXXXX";
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    std::filesystem::create_directories(dir / "work");
    // Two data sets whose BY groups meet at g=2.
    std::ofstream(dir / "a.csv") << "g,x,z,y\n1,1,3,2\n1,2,1,3\n1,3,4,5\n1,4,2,4\n2,1,5,1\n2,2,2,3\n2,3,3,2\n2,4,1,5\n";
    std::ofstream(dir / "b.csv") << "g,x,z,y\n2,1,5,1\n2,2,2,3\n2,3,3,2\n2,4,1,5\n3,1,1,1\n3,2,2,2\n3,3,3,4\n3,4,4,3\n";
    rendered r;
    {
        lfxhost::session session;
        session.log().open("/dev/null", nullptr);
        lfxhost::data_service data((dir / "work").string());
        data.install(session);
        lfxhost::output::settings s;
        s.keep_listing = true;
        s.stream = stream;
        s.html_path = (dir / "r.html").string();
        lfxhost::output::output_system output(session, s);
        lfxtest::run_program_in_process(session, "libname d '" + dir.string() + "';\noptions pagesize=200;\n" + program);
        std::string error;
        EXPECT_TRUE(output.finish(&error)) << error;
        r.listing = output.listing();
        lfx::globals::host_context = nullptr;
    }
    std::stringstream html;
    html << std::ifstream(dir / "r.html").rdbuf();
    r.html = html.str();
    std::filesystem::remove_all(dir);
    return r;
}

TEST(StepHeadings, EachStepAndByGroupStartsWithItsHeadings) {
    for (const bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "streamed" : "rendered at the end");
        // Two steps of the same titles: two pages, each with its head.
        const rendered same = run("proc lfx data=d.a; model y = x; run; quit;\n"
                                  "proc lfx data=d.a; model y = z; run; quit;",
                                  stream);
        EXPECT_EQ(count(same.listing, "\f"), 1u) << same.listing;
        EXPECT_EQ(count(same.listing, "Model: MODEL1"), 2u) << same.listing;
        EXPECT_EQ(count(same.listing, "Dependent Variable: y"), 2u) << same.listing;
        // BY groups: the last group of one step and the first of the next
        // both show g=2.
        const rendered by = run("proc lfx data=d.a; by g; model y = x; run; quit;\n"
                                "proc lfx data=d.b; by g; model y = x; run; quit;",
                                stream);
        EXPECT_EQ(count(by.listing, "\f"), 3u) << by.listing;
        for (const char* group : {"g=1", "g=2", "g=3"})
            EXPECT_EQ(count(by.listing, group), group[2] == '2' ? 2u : 1u) << group << "\n" << by.listing;
        for (const char* group : {"<p>g=1</p>", "<p>g=2</p>", "<p>g=3</p>"})
            EXPECT_EQ(count(by.html, group), group[5] == '2' ? 2u : 1u) << group << "\n" << by.html;
    }
}

}  // namespace
