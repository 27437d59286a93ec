// The VARDEF= divisors: N, DF (n - p), WDF (w - p, 0 when w - p is
// negligible against p), WEIGHT and WGT (w); never negative.
#include <gtest/gtest.h>

#include <cmath>

#include "crossproducts/model_crossproducts.h"

namespace {

TEST(VardefDivisor, EachDivisor) {
    struct row {
        const char* vardef;
        double n, p, w, want;
    };
    const row rows[] = {
        {"N       ", 10, 1, 25, 10}, {"DF      ", 10, 1, 25, 9},     {"DF      ", 0, 1, 0, 0},
        {"WDF     ", 10, 1, 25, 24}, {"WDF     ", 10, 1, 1, 0},      {"WDF     ", 10, 1e16, 1e16 + 2, 0},
        {"WEIGHT  ", 10, 1, 25, 25}, {"WGT     ", 10, 1, 25, 25},    {"", 7, 1, 3, 7},
    };
    for (const row& r : rows) EXPECT_EQ(lfx::vardef_divisor(r.vardef, r.n, r.p, r.w), r.want) << r.vardef << r.w;
    EXPECT_TRUE(std::isnan(lfx::vardef_divisor("DF      ", std::nan(""), 1, 0)));
}

}  // namespace
