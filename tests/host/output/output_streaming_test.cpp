// Output that streams: with `stream` set (as lfx runs), each BY group's
// output is written to the listing, HTML and JSON files as soon as the
// group is done, and freed, so that the graphs' data alive at once are one
// group's, however many groups the step has: two with THREADS, where one
// group is written on the writer thread while the next is made.  The files are the same
// document as when the whole tree is kept and written at the end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "data/data_service.h"
#include "output/output_system.h"
#include "output/output_tree.h"
#include "program_runner.h"

namespace {

struct streamed_run {
    int64_t peak_bytes = 0;  // the most graph data alive at once
    size_t strings = 0;      // the most string objects held at once
    std::string html;
    nlohmann::json json;
    std::string listing;
};

// Runs a BY step of `groups` groups of 60 rows with the default graphs.
streamed_run run_by_step(int groups, bool stream) {
    std::string pattern = "/tmp/lfx-stream-XXXXXX";
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    std::filesystem::create_directories(dir / "work");
    {
        std::ofstream csv(dir / "work" / "d.csv");
        csv << "g,x,y\n";
        for (int g = 1; g <= groups; ++g)
            for (int i = 0; i < 60; ++i) csv << g << ',' << i << ',' << (2 * i + (i * 7919 % 13) - 6) << '\n';
    }
    streamed_run r;
    {
        lfxhost::session session;
        session.log().open("/dev/null", nullptr);
        lfxhost::data_service data((dir / "work").string());
        data.install(session);
        lfxhost::output::settings s;
        s.keep_listing = true;
        s.stream = stream;
        s.html_path = (dir / "r.html").string();
        s.json_path = (dir / "r.json").string();
        s.graph_data = true;
        lfxhost::output::output_system output(session, s);
        lfxhost::output::compact_rows::reset_peak();
        lfxhost::output::string_objects_peak(true);
        const auto outcomes =
            lfxtest::run_program_in_process(session, "proc lfx data=d; by g; model y = x; run; quit;");
        EXPECT_EQ(outcomes.size(), 1u);
        if (!outcomes.empty()) {
            EXPECT_EQ(outcomes[0].return_code, 0);
        }
        r.peak_bytes = lfxhost::output::compact_rows::peak_bytes();
        r.strings = lfxhost::output::string_objects_peak(false);
        std::string error;
        EXPECT_TRUE(output.finish(&error)) << error;
        r.listing = output.listing();
        lfx::globals::host_context = nullptr;
    }
    std::stringstream html, json;
    html << std::ifstream(dir / "r.html").rdbuf();
    json << std::ifstream(dir / "r.json").rdbuf();
    r.html = html.str();
    r.json = nlohmann::json::parse(json.str(), nullptr, false);
    EXPECT_FALSE(std::filesystem::exists(dir / "r.html.part"));
    std::filesystem::remove_all(dir);
    return r;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(OutputStreaming, EachGroupsOutputIsFreedWhenTheGroupIsDone) {
    const streamed_run one = run_by_step(1, true), two = run_by_step(2, true), eight = run_by_step(8, true),
                       sixteen = run_by_step(16, true);
    // Kept whole, the step holds every group's data at the end.
    const streamed_run kept = run_by_step(8, false);
    ASSERT_GT(one.peak_bytes, 0);
    // A few groups' graph data at most (the group written on the writer
    // thread and the one being made), as many with sixteen groups as with
    // eight.
    EXPECT_LE(eight.peak_bytes, 4 * one.peak_bytes);
    EXPECT_LE(sixteen.peak_bytes, eight.peak_bytes + eight.peak_bytes / 8);
    EXPECT_GT(kept.peak_bytes, 3 * two.peak_bytes);
    // The labels and messages every group makes again are held once.
    EXPECT_GT(two.strings, 0u);
    EXPECT_LE(eight.strings, two.strings + 6 * 2);

    // Every destination has every group's output, as when kept whole.
    EXPECT_EQ(count(eight.html, "<svg"), count(kept.html, "<svg"));
    EXPECT_EQ(count(eight.html, "g=8"), count(kept.html, "g=8"));
    EXPECT_GT(count(eight.html, "g=8"), 0u);
    EXPECT_EQ(eight.html, kept.html);
    EXPECT_EQ(eight.listing, kept.listing);
    ASSERT_TRUE(eight.json.is_object());
    ASSERT_TRUE(kept.json.is_object());
    EXPECT_EQ(eight.json, kept.json);
}

}  // namespace
