// Breaking the model equation of a device plot into lines.  Every character
// is one unit wide and a "*" half a unit (it is drawn as a half gap); the
// line height is 1 and the available height holds exactly `available`
// lines.  The expected lines follow the rule by hand: the longest start
// ending before a blank that fits, continuation lines indented by the
// width of "name = " while the indent is on, a first line narrower than the
// indent turning the indent off (and with one line available keeping the
// longer candidate), and "..." moved left until the last line fits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plots/device_plot.h"

namespace {

double unit_width(const char* text, int64_t length, void*) {
    double w = 0;
    for (int64_t k = 0; k < length; ++k) w += text[k] == '*' ? 0.5 : 1;
    return w;
}

struct break_case {
    const char* name;
    const char* text;
    double width;   // Wa
    double indent;  // I
    int available;  // lines that fit
    std::vector<std::string> lines;
    bool indent_after;
    bool shortened;
};

TEST(equation_break, TableOfCases) {
    const break_case cases[] = {
        {"fits on one line", "y = 1 +2*x", 10, 4, 3, {"y = 1 +2*x"}, true, false},
        {"continuation indented", "y = 10.5 +2.25*x1 -3.5*x2", 18, 4, 3, {"y = 10.5 +2.25*x1", "-3.5*x2"}, true, false},
        // "yyyyyyyy =" is narrower than the indent (11): the indent goes off,
        // and the rest fits at the margin.
        {"indent turned off", "yyyyyyyy = 1234 +5*x", 12, 11, 3, {"yyyyyyyy =", "1234 +5*x"}, false, false},
        // One line: the candidate narrower than the indent is not taken; the
        // longer one is, and shortened.
        {"one line keeps the longer start", "yyyyyyyy = 123456 +5*x", 14, 11, 1, {"yyyyyyyy = ..."}, false, true},
        {"no room for the rest", "y = 1 +2*a +3*b +4*c +5*d", 10, 4, 2, {"y = 1 +2*a", "+3*..."}, true, true},
        {"a term wider than the line", "y = 123456789012", 8, 4, 2, {"y =", "12345..."}, false, true},
    };
    for (const break_case& c : cases) {
        std::string text = c.text;
        const int64_t length = static_cast<int64_t>(text.size());
        text.append(3, '#');  // the room for the dots
        int64_t starts[8], lengths[8];
        lfx::equation_layout layout{};
        layout.available_width = c.width;
        layout.indent = c.indent;
        layout.height = c.available, layout.line_height = 1, layout.kept = 0, layout.top = 0;
        layout.indent_on = c.available >= 2;
        layout.lines_available = c.available;
        layout.capacity = 8;
        layout.starts = starts, layout.lengths = lengths;
        lfx::break_equation(text.data(), length, &unit_width, nullptr, layout);
        std::vector<std::string> lines;
        for (int32_t k = 0; k < layout.lines; ++k) lines.push_back(text.substr(starts[k], lengths[k]));
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(layout.indent_on, c.indent_after) << c.name;
        EXPECT_EQ(layout.shortened, c.shortened) << c.name;
        EXPECT_DOUBLE_EQ(layout.top, static_cast<double>(layout.lines)) << c.name;
        for (int32_t k = 0; k < layout.lines; ++k)
            EXPECT_LE(unit_width(lines[k].data(), lengths[k], nullptr) + (k > 0 && layout.indent_on ? c.indent : 0),
                      c.width)
                << c.name << " line " << k;
    }
}

}  // namespace
