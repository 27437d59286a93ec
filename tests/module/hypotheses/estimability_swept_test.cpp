// The estimability check reproduces an aliased column's coefficient from
// the swept columns only: the row of an aliased column holds no alias
// coefficient for another aliased column, so whatever stands there (here 7)
// must not count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hypotheses/equations.h"
#include "matrix/packed.h"

namespace {

TEST(HypothesisEstimability, SumsOnlySweptColumns) {
    // Columns: 0 intercept, 1 x1, 2 x2 (swept), 3 x3 = x1 + x2 and 4 x4 = x1
    // (both aliased), 5 a dependent.
    constexpr int32_t g = 5;
    std::vector<double> S(static_cast<size_t>(lfx::packed_size(g + 1)));
    const std::string flags = "111000";
    const std::vector<int32_t> in_model = {1, 1, 1, 1, 1, 1};
    S[lfx::packed_index(3, 1)] = 1;  // x3 = x1 + x2
    S[lfx::packed_index(3, 2)] = 1;
    S[lfx::packed_index(4, 1)] = 1;  // x4 = x1
    S[lfx::packed_index(4, 3)] = 7;  // not an alias coefficient: x3 is not swept
    const struct {
        const char* text;
        std::vector<int32_t> codes;
        std::vector<double> values;
        std::vector<int32_t> failed;
    } cases[] = {
        // x1 + x3 + x4: x3 from x1 and x2 (1 = 1), x4 from x1 (1 = 1).
        {"x1 + x3 + x4 = 0", {1, 3, 4, -5}, {1, 1, 1, 0}, {}},
        {"x4 = 0", {4, -5}, {1, 0}, {1}},
        {"x1 + x2 + x3 + x4 = 0 (x3 needs 1 + 1)", {1, 2, 3, 4, -5}, {1, 1, 1, 1, 0}, {1}},
        {"x2 = 0, x1 + x4 = 0", {2, -5, 1, 4, -5}, {1, 0, 1, 1, 0}, {}},
    };
    double row[g];
    for (const auto& c : cases) {
        int32_t failed[2] = {};
        const lfx::compiled_equations e{c.codes.data(), c.values.data(), static_cast<int32_t>(c.codes.size())};
        const int32_t count =
            lfx::check_hypothesis_estimability(S.data(), flags.data(), in_model.data(), g, e, row, failed);
        EXPECT_EQ(std::vector<int32_t>(failed, failed + count), c.failed) << c.text;
    }
}

}  // namespace
