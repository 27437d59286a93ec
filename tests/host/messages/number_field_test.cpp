// Numbers in fixed-width fields: fixed decimals when asked, otherwise the
// form that shows the value best in the width (the tick labels of printer
// plots read these).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "messages/number_field.h"

namespace {

TEST(number_field, TheBestFormForTheWidth) {
    struct example {
        double value;
        int width, decimals;
        const char* text;
    };
    const double missing = std::numeric_limits<double>::quiet_NaN();
    const example examples[] = {
        {1e-5, 12, 99, "0.00001"},          // not "1e-05"
        {-1e-5, 12, 99, "-0.00001"},
        {1e-5, 6, 99, "1E-5"},              // fixed would need 7 characters
        {-1e-5, 6, 99, "-1E-5"},
        {0.15, 12, 99, "0.15"},
        {-2.5, 12, 99, "-2.5"},
        {0, 12, 99, "0"},
        {25, 12, 99, "25"},
        {1.0 / 3, 8, 99, "0.333333"},
        {9.9999999, 4, 99, "10"},           // rounding carries into a new digit
        {1.2345678912e-7, 12, 99, "1.2345679E-7"},  // E is closer than 0.0000001235
        {123456789012345.0, 12, 99, "1.2345679E14"},
        {2.5, 12, 2, "2.50"},
        {-0.001, 12, 2, "0.00"},
        {12345.678, 4, 2, "1E4"},           // fixed decimals that do not fit
        {missing, 12, 99, "."},
    };
    for (const example& e : examples) EXPECT_EQ(lfxhost::number_text(e.value, e.width, e.decimals), e.text) << e.value;
}

}  // namespace
