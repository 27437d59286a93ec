// The formats the host applies to a variable: what a format name gives the
// descriptor's width and decimals words, and the text of a value in its
// field, for the formats it knows and the fallbacks of those it does not.
#include "data/variable_formats.h"

#include <gtest/gtest.h>

#include <string>

#include "contract/missing.h"

namespace {

using lfxhost::format_kind;
using lfxhost::variable_format;

TEST(VariableFormats, NamesGiveWidthAndDecimals) {
    const struct {
        const char* name;
        bool numeric;
        int32_t length;
        format_kind kind;
        int32_t width, decimals;
    } cases[] = {
        {"8.2", true, 8, format_kind::fixed, 8, 2},
        {"5.", true, 8, format_kind::fixed, 5, 0},
        {"f6.1", true, 8, format_kind::fixed, 6, 1},
        {"BEST10.", true, 8, format_kind::best, 10, lfxhost::as_many_decimals},
        {"comma12.2", true, 8, format_kind::comma, 12, 2},
        {"DOLLAR9.", true, 8, format_kind::dollar, 9, 0},
        {"DATE9.", true, 8, format_kind::best, 9, lfxhost::as_many_decimals},
        {"nonsense", true, 8, format_kind::best, 12, lfxhost::as_many_decimals},
        {"", true, 8, format_kind::best, 12, lfxhost::as_many_decimals},
        {"$10.", false, 4, format_kind::text, 10, 0},
        {"", false, 6, format_kind::text, 6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const variable_format f = lfxhost::parse_variable_format(c.name, c.numeric, c.length);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.decimals, c.decimals);
        const variable_format back = lfxhost::format_of_number(lfxhost::format_number_of(f));
        EXPECT_EQ(back.kind, f.kind);
        EXPECT_EQ(back.width, f.width);
        EXPECT_EQ(back.decimals, f.decimals);
    }
}

TEST(VariableFormats, ValuesInTheirFields) {
    const struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"8.2", 89, "   89.00"},
        {"8.2", -0.004, "    0.00"},
        {"8.2", 123456.789, "123456.8"},  // too wide for 2 decimals: as many as fit
        {"4.1", 123456, " 1E5"},
        {"5.", 2.6, "    3"},
        {"COMMA10.2", 14579.5, " 14,579.50"},
        {"DOLLAR10.2", -1234.5, "-$1,234.50"},
        // The minus sign is not a digit: no comma after it at 3 and 6 digits.
        {"COMMA10.1", -123.5, "    -123.5"},
        {"COMMA10.1", -123456.5, "-123,456.5"},
        {"DOLLAR12.2", -123.5, "    -$123.50"},
        {"DOLLAR13.2", -123456.5, " -$123,456.50"},
        // Too wide with its commas: without them, then without the $.
        {"DOLLAR13.2", 1000000, "$1,000,000.00"},
        {"DOLLAR12.2", 1000000, " $1000000.00"},
        {"DOLLAR11.2", -1000000, "-1000000.00"},
        {"COMMA8.2", 14579.5, "14579.50"},
        {"COMMA6.2", 14579.5, " 14580"},
        {"BEST12.", 88.5, "        88.5"},
        {"BEST6.", 1.0 / 3, "0.3333"},
        {"BEST6.", 1e-10, " 1E-10"},
        {"2.", 123456, "**"},
        {"8.2", lfx::missing_dot(), "       ."},
        {"8.2", lfx::missing_value('A'), "       A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.value));
        const variable_format f = lfxhost::parse_variable_format(c.format, true, 8);
        EXPECT_EQ(lfxhost::format_numeric_value(c.value, f), c.text);
    }
}

}  // namespace
