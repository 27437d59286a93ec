// Listing pages: whatever the line and page size, every page shows some of
// the report below its head (the page number and the title lines), so that
// a report that exactly fills its last page, or a block that does not fit
// the rest of a page, never leaves a page of titles alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

struct ListingPages : ::testing::Test, lfxtest::program_host {
    ListingPages() : program_host("pages") { std::ofstream(dir + "/tiny.csv") << "y,x\n1,1\n3,2\n2,3\n5,4\n4,5\n"; }
};

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t to; (to = text.find(at, from)) != std::string::npos; from = to + 1)
        parts.push_back(text.substr(from, to - from));
    parts.push_back(text.substr(from));
    return parts;
}

// The pages of a listing that hold nothing below their head: the lines up
// to the first blank one (the head's last line is blank).
std::vector<size_t> pages_of_titles_alone(const std::string& listing) {
    std::vector<size_t> bare;
    const std::vector<std::string> pages = split(listing, '\f');
    for (size_t p = 0; p < pages.size(); ++p) {
        const std::vector<std::string> lines = split(pages[p], '\n');
        size_t i = 0;
        while (i < lines.size() && !lines[i].empty()) ++i;
        bool body = false;
        for (; i < lines.size(); ++i) body = body || lines[i].find_first_not_of(' ') != std::string::npos;
        if (!body && !pages[p].empty()) bare.push_back(p + 1);
    }
    return bare;
}

TEST_F(ListingPages, NoPageHoldsTitlesAlone) {
    const std::string programs[] = {
        // A short report that exactly fills a page of 30 lines at 64 columns.
        "proc lfx data=t.tiny; model y = x; run; quit;",
        // Many tables of different heights, some wider than the line.
        "proc lfx data=e.mtcars; model mpg = cyl disp hp wt / selection=stepwise details slentry=0.3 ss1 stb;"
        " run; quit;",
        "proc lfx data=e.stackloss; model y = x1 x2 x3 / clb collin i p r; run; quit;",
    };
    for (const int line_size : {64, 80, 132})
        for (int page_size = 15; page_size <= 70; ++page_size) {
            for (const std::string& program : programs) {
                const size_t before = output->listing().size();
                lfxtest::run_program_in_process(session, "libname e '" LFX_ORACLE_DIR "/../e2e/data'; libname t '" +
                                                             dir + "';\noptions linesize=" + std::to_string(line_size) +
                                                             " pagesize=" + std::to_string(page_size) + ";\n" +
                                                             program);
                const std::string listing = output->listing().substr(before);
                ASSERT_FALSE(listing.empty()) << program;
                const std::vector<size_t> bare = pages_of_titles_alone(listing);
                EXPECT_TRUE(bare.empty()) << "linesize=" << line_size << " pagesize=" << page_size << " " << program
                                          << ": page " << bare.front() << " holds titles alone";
            }
        }
}

}  // namespace
