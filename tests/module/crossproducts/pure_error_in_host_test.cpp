// The lack-of-fit pure error through whole programs: a TEST statement's
// handler computes it for each dependent inside the step.  Expected values
// come from R (tests/oracle/pure_error/pure_error_oracle.R).
#include <cstring>

#include "kernel/kernel_routines.h"
#include "memory/pool.h"
#include "model_harness.h"

namespace {

struct pure_error_seen {
    int32_t rc;
    int valid;
    bool has_block;
    double ss;
    int64_t df;
};
std::vector<pure_error_seen> seen;

bool drop_regressors = false;

// Every dependent of the model in turn, as the report asks for them.
int32_t compute_for_each_dependent() {
    lfx::procedure_state* s = lfx::current_state();
    const int32_t n = s->nvars + 1, g = n - s->ndep;
    const int32_t saved = s->current_dependent;
    if (drop_regressors) std::fill(s->in_model + 1, s->in_model + g, 0);
    for (int32_t c = g; c < n; ++c) {
        s->current_dependent = c;
        pure_error_seen r{lfx::compute_pure_error(), s->pure_error_valid, s->pure_error != nullptr, 0, 0};
        if (r.has_block) {
            r.ss = s->pure_error[c - g].ss;
            r.df = s->pure_error[c - g].df;
        }
        seen.push_back(r);
    }
    s->current_dependent = saved;
    return 0;
}

struct PureError : model_test::ModelProgram {
    void SetUp() override {
        ModelProgram::SetUp();
        seen.clear();
        drop_regressors = false;
        lfx::set_test_handler_for_testing(&compute_for_each_dependent);
    }
    void TearDown() override {
        lfx::set_test_handler_for_testing(nullptr);
        lfxhost::refuse_extension(u"qvrosk", false);
        ModelProgram::TearDown();
    }
    std::vector<pure_error_seen> pure_errors(const std::string& options, const std::string& statements) {
        seen.clear();
        lfxtest::run_program_in_process(session, options + "libname l '" LFX_ORACLE_DIR "/pure_error/data';\n" +
                                                     "proc lfx data=l.replicated; " + statements +
                                                     " test x1 = 0; run; quit;");
        return seen;
    }
};

std::map<std::string, double> expected() {
    return model_test::read_expected(std::string(LFX_ORACLE_DIR "/pure_error/data/lackfit_expected.csv"));
}

TEST_F(PureError, MatchesTheCellMeansResidualOfR) {
    const auto e = expected();
    struct scenario {
        std::string statements;
        std::vector<std::string> keys;  // per dependent
    };
    const scenario table[] = {
        {"model y y2 = x1 x2 / lackfit;", {"plain.y", "plain.y2"}},
        {"model y = x1 / lackfit;", {"x1only.y"}},
        {"weight w; model y y2 = x1 x2 / lackfit;", {"weight.y", "weight.y2"}},
        {"freq f; model y y2 = x1 x2 / lackfit;", {"freq.y", "freq.y2"}},
        {"model y = u / lackfit;", {"distinct"}},
        {"weight w; model y = u / lackfit;", {"distinct_weighted"}},
        // a large mean must not swamp the within-group spread
        {"weight w; model yfar = x1 x2 / lackfit;", {"far.y"}},
        // one pass per BY group, in group order
        {"by x2; model y = x1 / lackfit;", {"by0.y", "by1.y"}},
        // every regressor taken out of the model: an empty key
        {"weight w; model y = x1 x2 / lackfit;", {"intercept_only"}},
    };
    for (const scenario& s : table) {
        SCOPED_TRACE(s.statements);
        drop_regressors = s.keys[0] == "intercept_only";
        const auto got = pure_errors("", s.statements);
        ASSERT_EQ(got.size(), s.keys.size()) << log();
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].rc, 0);
            EXPECT_EQ(got[k].valid, 1);
            const double ss = e.at(s.keys[k] + ".ss");
            // About a mean of a million each deviation carries the mean's
            // rounding (1e-10), so that case is held to 1e-10 relative.
            const double tolerance = s.keys[k] == "far.y" ? 1e-10 : 1e-11;
            if (ss == 0)
                EXPECT_EQ(got[k].ss, 0.0) << s.keys[k];
            else
                EXPECT_NEAR(got[k].ss, ss, tolerance * std::max(1.0, ss)) << s.keys[k];
            EXPECT_EQ(got[k].df, static_cast<int64_t>(e.at(s.keys[k] + ".df"))) << s.keys[k];
        }
    }
}

TEST_F(PureError, SameBitsWithThreadsOnOrOffAndAcrossRuns) {
    const std::string model = "weight w; freq f; model y y2 = x1 x2 / lackfit;";
    const auto reference = pure_errors("options nothreads;\n", model);
    ASSERT_EQ(reference.size(), 2u) << log();
    for (const std::string options : {"options threads cpucount=4;\n", "options nothreads;\n", "options threads;\n"}) {
        const auto again = pure_errors(options, model);
        ASSERT_EQ(again.size(), 2u) << options;
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(std::memcmp(&again[k].ss, &reference[k].ss, sizeof(double)), 0) << options;
            EXPECT_EQ(again[k].df, reference[k].df) << options;
        }
    }
}

// The first dependent's pass succeeds; the extension then goes away before
// the second's.
int32_t lose_extension_between_dependents() {
    lfx::procedure_state* s = lfx::current_state();
    const int32_t g = s->nvars + 1 - s->ndep;
    for (int32_t c = g; c < g + 2; ++c) {
        s->current_dependent = c;
        if (c > g) lfxhost::refuse_extension(u"qvrosk", true);
        seen.push_back(pure_error_seen{lfx::compute_pure_error(), s->pure_error_valid, s->pure_error != nullptr, 0, 0});
    }
    return 0;
}

TEST_F(PureError, AFailedPassLeavesNoResultToBeRead) {
    lfx::set_test_handler_for_testing(&lose_extension_between_dependents);
    const auto got = pure_errors("", "model y y2 = x1 x2 / lackfit;");
    ASSERT_EQ(got.size(), 2u) << log();
    EXPECT_EQ(got[0].rc, 0);
    EXPECT_EQ(got[0].valid, 1);
    EXPECT_EQ(got[1].rc, 1);
    EXPECT_EQ(got[1].valid, 0);
    EXPECT_FALSE(got[1].has_block);
}

// Fails the first, second, ... allocation of a pass until one completes:
// every failed pass leaves no result, and the passes need no more
// allocations than the groups do (a node and a key each), however many
// observations share a group.
int32_t failing_allocations() {
    for (int64_t n = 1; n <= 200; ++n) {
        lfxhost::allocation_state::fail_allocation_at(n);
        const int32_t rc = lfx::compute_pure_error();
        lfx::procedure_state* s = lfx::current_state();
        seen.push_back(pure_error_seen{rc, s->pure_error_valid, s->pure_error != nullptr, 0, 0});
        if (rc == 0) break;
    }
    lfxhost::allocation_state::fail_allocation_at(0);
    lfxhost::allocation_state::clear_pending();
    return 0;
}

TEST_F(PureError, AllocationFailuresLeaveNoResultAndMemoryFollowsTheGroups) {
    lfx::set_test_handler_for_testing(&failing_allocations);
    // 22 records, 36 observations by frequency, 8 regressor settings.
    const auto got = pure_errors("", "freq f; model y = x1 x2 / lackfit;");
    ASSERT_FALSE(got.empty()) << log();
    EXPECT_EQ(got.back().rc, 0);
    for (size_t k = 0; k + 1 < got.size(); ++k) {
        EXPECT_NE(got[k].rc, 0);
        EXPECT_EQ(got[k].valid, 0);
        EXPECT_FALSE(got[k].has_block);
    }
    const size_t allocations = got.size() - 1;
    EXPECT_GE(allocations, 2u * 8u);
    EXPECT_LE(allocations, 2u * 8u + 4u);
}

}  // namespace
