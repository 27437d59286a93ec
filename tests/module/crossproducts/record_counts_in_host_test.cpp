// The observation counts of the data pass on every read path: a record with
// a missing value counts as missing only, whatever its weight or frequency;
// the note on records with a non-positive weight or frequency counts the
// others that were not used (tests/oracle/model/interactive_oracle.R).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model_harness.h"
#include "output/output_system.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;
using lfxhost::output::node_type;

struct RecordCounts : ::testing::Test, lfxtest::program_host {
    RecordCounts() : program_host("record_counts") {}

    // Searches the tree of the latest step depth-first, parents before children, and returns the
    // first node so named, or null. Level nodes are passed over even when their name matches, but
    // their children are still visited. At least one step must have run, since back() on an empty
    // list is undefined.
    const node* first(const std::string& name) const {
        const node* found = nullptr;
        // A std::function rather than auto, because the lambda calls itself. The walk goes on
        // after a match; the null test keeps the first.
        std::function<void(const node&)> visit = [&](const node& n) {
            if (found == nullptr && n.type != node_type::level && n.name == name) found = &n;
            for (const auto& c : n.children) visit(*c);
        };
        for (const auto& n : output->tree().steps.back().nodes) visit(*n);
        return found;
    }
};

// Looks a cell up by column name, so column order does not matter. The node must not be null and
// the row must exist; a row shorter than the column list is tolerated.
double cell(const node* n, size_t row, const std::string& column) {
    for (size_t j = 0; j < n->columns.size() && j < n->rows[row].size(); ++j) {
        if (n->columns[j].name != column) continue;
        const auto& v = n->rows[row][j];
        return v.t == lfxhost::output::value::type::integer ? static_cast<double>(v.integer) : v.number;
    }
    // NaN equals nothing and is near nothing, so an absent column fails the caller's expectation
    // instead of passing as a zero.
    return std::nan("");
}

TEST_F(RecordCounts, MissingRecordsAreNotCountedAsNonPositiveOnAnyReadPath) {
    const auto e = model_test::read_expected(LFX_ORACLE_DIR "/model/data/interactive_expected.csv");
    const std::string step = "proc lfx data=m.interactive; weight w; freq f; model ymiss = x1 x2;";
    // The same step text each time: only the options and the PERFORMANCE statement differ, so one
    // set of expected values serves all three.
    const struct {
        const char* path;
        std::string program;
    } paths[] = {
        {"record loop", "options nothreads; " + step + " run; quit;"},
        {"bulk reader", "options threads cpucount=4; " + step + " run; quit;"},
        {"thread-pool blocks",
         "options threads cpucount=4; " + step + " performance fanout fanblocksize=1; run; quit;"},
    };
    const std::string note = std::to_string(static_cast<int>(e.at("nonpositive"))) +
                             " observations have a non-positive weight or frequency and are not used.";
    for (const auto& p : paths) {
        // The session's log grows over the loop. Cutting it at its earlier length stops a note
        // from one path satisfying the check for the next.
        const size_t before = session.log().copy().size();
        lfxtest::run_program_in_process(session, "libname m '" LFX_ORACLE_DIR "/model/data';\n" + p.program);
        const std::string log = session.log().copy().substr(before);
        EXPECT_NE(log.find(note), std::string::npos) << p.path << "\n" << log;
        const node* nobs = first("NObs");
        ASSERT_NE(nobs, nullptr) << p.path;
        ASSERT_EQ(nobs->rows.size(), 5u) << p.path;
        const char* const keys[] = {"read", "used", "missing", "freq_read", "freq_used"};
        // The keys follow the row order of the NObs table, so row 0 is compared with "read" and
        // row 4 with "freq_used".
        for (size_t r = 0; r < 5; ++r) EXPECT_EQ(cell(nobs, r, "N"), e.at(keys[r])) << p.path << " " << keys[r];
        const node* fit = first("FitStatistics");
        ASSERT_NE(fit, nullptr) << p.path;
        EXPECT_NEAR(cell(fit, 0, "Value"), e.at("counts.rmse"), 1e-9) << p.path;
        const node* pe = first("ParameterEstimates");
        ASSERT_NE(pe, nullptr) << p.path;
        // Row 0 is the intercept, so x1 is in row 1.
        EXPECT_NEAR(cell(pe, 1, "Estimate"), e.at("counts.x1"), 1e-9) << p.path;
    }
}

}  // namespace
