// compact_packed_matrix and map_to_positions inside a running step (they
// take their scratch from the step pool), with allocation failures injected.
#include <cmath>

#include "crossproducts/model_crossproducts.h"
#include "memory/pool.h"
#include "model_harness.h"

namespace {

using model_test::ModelProgram;

// The kept rows and columns picked out element by element.
std::vector<double> picked(const std::vector<double>& full, int n, const std::string& mask) {
    // Walking the rows in order, with j up to i, yields the kept elements in the packed order of
    // the smaller matrix. Mask 1001001 keeps positions 0, 3 and 6, hence six elements: (0,0),
    // (3,0), (3,3), (6,0), (6,3), (6,6). A mask character other than '0' keeps its row, so the '2'
    // in 0012100 counts like a '1'.
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
            if (mask[static_cast<size_t>(i)] != '0' && mask[static_cast<size_t>(j)] != '0')
                out.push_back(full[static_cast<size_t>(lfx::packed_index(i, j))]);
    return out;
}

TEST_F(ModelProgram, CompactAndMapInsideAStep) {
    const int n = 7;
    std::vector<double> full(static_cast<size_t>(lfx::packed_size(n)));
    // Each element gets a different value, so one that lands in the wrong place shows up in the
    // comparison.
    for (size_t k = 0; k < full.size(); ++k) full[k] = static_cast<double>(k) + 0.5;
    const char* masks[] = {"1111111", "0000000", "0111111", "1111100", "0101010", "1001001", "0012100", "2000001"};
    model_test::after_statements = [&] {
        for (const char* mask : masks) {
            std::vector<double> a = full;
            const int kept = lfx::compact_packed_matrix(a.data(), n, mask);
            const std::vector<double> want = picked(full, n, mask);
            const size_t size = static_cast<size_t>(lfx::packed_size(kept));
            // The size must agree before the next line slices a by it. A failed ASSERT leaves only
            // this lambda, not the test body.
            ASSERT_EQ(size, want.size()) << mask;
            EXPECT_EQ(std::vector<double>(a.begin(), a.begin() + static_cast<long>(size)), want) << mask;
            if (std::string(mask) == "1111111") {
                EXPECT_EQ(a, full);
            }
        }
        // A value found in the reference becomes its zero-based position, and one not found
        // becomes its negative: 9 gives 3, 3 gives 2, 4 gives -4.
        int32_t reference[] = {0, 7, 3, 9};
        int32_t values[] = {9, 0, 4, 3};
        EXPECT_EQ(lfx::map_to_positions(values, reference, 4, 4), 1);
        EXPECT_EQ(std::vector<int32_t>(values, values + 4), (std::vector<int32_t>{3, 0, -4, 2}));
        // With a reference count of 0 nothing can match, so 5 becomes -5 and 0 stays 0.
        int32_t none[] = {0, 5};
        EXPECT_EQ(lfx::map_to_positions(none, reference, 2, 0), 1);
        EXPECT_EQ(std::vector<int32_t>(none, none + 2), (std::vector<int32_t>{0, -5}));
    };
    run("proc lfx data=m.collinear; model y = x1; run; quit;");
    model_test::after_statements = nullptr;
    EXPECT_FALSE(model_test::fits.empty());
}

TEST_F(ModelProgram, CompactWithoutScratchEndsTheStepWithAnError) {
    bool done = false;
    model_test::after_statements = [&] {
        if (done) return;
        // Set before the call, which is expected not to return here.
        done = true;
        std::vector<double> a(10, 1.0);
        // Armed only after the vector is built, so that its own allocation is not the one that
        // fails.
        lfxhost::allocation_state::fail_allocation_at(1);
        lfx::compact_packed_matrix(a.data(), 4, "1010");
        ADD_FAILURE() << "the step went on";
    };
    const auto outcomes = run("proc lfx data=m.collinear; model y = x1; run; quit;");
    // The hook never gets past the failing call, so the injection is switched off here, after the
    // run.
    lfxhost::allocation_state::fail_allocation_at(0);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(outcomes[0].return_code, 0);
    EXPECT_EQ(outcomes[0].severity, 2);
}

TEST_F(ModelProgram, GroupFTestWithoutScratchReportsFailure) {
    // The starting values differ from the failure results checked below, so the checks prove that
    // ss, f and ndf were overwritten.
    double ss = 1, f = 1, log_p = 0, p = 1;
    int32_t ndf = 5;
    bool done = false;
    model_test::after_statements = [&] {
        if (done) return;
        done = true;
        lfx::procedure_state* s = lfx::current_state();
        // With one dependent this equals nvars.
        s->current_dependent = s->nvars + 1 - s->ndep;
        lfxhost::allocation_state::fail_allocation_at(1);
        p = lfx::group_f_test(1, &ss, &f, &ndf, &log_p);
        // Unlike the compaction, this call returns, so the injection ends at once and the rest of
        // the step can allocate.
        lfxhost::allocation_state::fail_allocation_at(0);
    };
    run("proc lfx data=m.collinear; model y = {x1 x2} x4; run; quit;");
    EXPECT_EQ(ndf, -1);
    EXPECT_TRUE(std::isnan(p));
    EXPECT_TRUE(std::isnan(ss));
    EXPECT_TRUE(std::isnan(f));
}

}  // namespace
