// The diagnostic switches of the debug option text: case, the "-" prefix,
// prefixes of longer words, "*", values and the last occurrence.
#include <gtest/gtest.h>

#include "indb/indb.h"

namespace {

struct switch_case {
    const char* text;
    const char* keyword;
    int32_t answer;
};

TEST(debug_switches, TableOfCases) {
    const switch_case cases[] = {
        {"ZSQLUSE1", "-zsqluse1", 1},               // case ignored, "-" dropped
        {"zsqluse1", "-  zsqluse1", 1},             // and the blanks after it
        {"zsqluse1=3", "-zsqluse1", 3},
        {"zsqluse1=0", "-zsqluse1", 0},             // a value of 0 is the answer
        {"zsqluse12", "-zsqluse1", 0},              // the word goes on with a digit
        {"zsqluse1.x", "-zsqluse1", 1},
        {"zsqluse1_x", "-zsqluse1", 0},             // nor with "_"
        {"zsql*", "zsqlopt_all", 1},                // "*" matches the rest of the keyword
        {"zsql*", "-zsql_connect", 1},
        {"zsql*=2", "-zsql_connect", 2},
        {"zqvmhm", "-zqvmh", 0},                    // the next character is a letter
        {"zqvmhm", "-zqvmhm", 1},
        {"zqvmh_pad=8 zqvmh_pad=16", "zqvmh_pad", 16},  // the last occurrence decides
        {"zqvmh_pad=16 zqvmh_pad", "zqvmh_pad", 1},
        {"  sqlnotes=6   zsqlnote", "-sqlnotes", 6},
        {"zsql", "-zsqluse1", 0},                   // a word shorter than the keyword
        {"", "-zsqluse1", 0},
        {"zsqluse1=-2", "-zsqluse1", -2},
        {"zsqluse1=abc", "-zsqluse1", 1},           // no number after "=": present
    };
    for (const switch_case& c : cases)
        EXPECT_EQ(lfx::debug_switch_answer(c.text, c.keyword), c.answer) << c.text << " / " << c.keyword;
}

}  // namespace
