// The placeholders that remain: what a program can ask for that this
// release does not do yet, with the folder whose placeholder says so.  A
// subsystem that lands deletes its lines here and in
// module/frame/placeholders.def.
#include "frame/placeholders.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Placeholders, TheListOfWhatIsNotBuiltYet) {
    const std::vector<std::pair<std::string, std::string>> remaining = {
    };
    std::vector<std::pair<std::string, std::string>> listed;
    for (const lfx::placeholder_entry& e : lfx::placeholder_entries) listed.emplace_back(e.folder, e.symbol);
    EXPECT_EQ(listed, remaining);
}

// The warnings go through the log's formatted-text path: plain ASCII
// without format directives, in one line the message buffer holds, each
// saying what is not available and what became of it.
TEST(Placeholders, TheirWarningsNameWhatIsNotAvailable) {
    for (const lfx::placeholder_entry& e : lfx::placeholder_entries) {
        const std::string text = e.text;
        EXPECT_LT(text.size(), 250u) << e.symbol;
        for (char c : text) EXPECT_TRUE(c >= ' ' && c <= '~' && c != '%') << e.symbol << ": " << text;
        EXPECT_TRUE(text.find(" is not available in this release; ") != std::string::npos ||
                    text.find(" are not available in this release; ") != std::string::npos)
            << e.symbol << ": " << text;
        EXPECT_EQ(text.back(), '.') << e.symbol;
    }
}

}  // namespace
