// One BY group whose sums overflow is refused on every read path, naming
// the variable and the group, and the other groups are fitted: the record
// loop, the thread-pool blocks (FANOUT, with and without WEIGHT, and by
// default with 100 variables or more in the read list), the bulk reader (which reads no BY groups: the
// data are refused as a whole) and the rebuild after REWEIGHT, whose
// weights make one group's sums overflow.  The member and R's fits of the
// other groups: tests/oracle/overflow_groups/overflow_groups_oracle.R.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "read_path_cases.h"

namespace {

namespace rp = lfxtest::read_paths;

struct read_path {
    const char* name;
    const char* options;      // global statements before the step
    const char* statements;   // BY, VAR, MODEL and REWEIGHT
    const char* performance;  // the PERFORMANCE statement's options
    const char* blocks;       // what the settings show for the thread-pool blocks (null: the bulk reader)
    const char* fit;          // the regressor fitted in groups 1 and 3 (null: nothing is fitted)
    const char* key;          // the oracle's name for those fits
    const char* error;        // the refusal
};

const char* const group_refused =
    "ERROR: The sums of squares and crossproducts of x overflow the range of numbers in the BY group g=2; this BY "
    "group is not analysed.";
const char* const refit_refused =
    "ERROR: The sums of squares and crossproducts of z overflow the range of numbers with the weights of REWEIGHT in "
    "the BY group g=2; the model cannot be refitted in this BY group and is not reported.";
const char* const reweight = "by g; model y = z; reweight obs. <= 2 / weight=1e5;";

const read_path paths[] = {
    {"the record loop", "options nothreads;", "by g; model y = x;", "", "No", "x", "x", group_refused},
    {"FANOUT", "options threads cpucount=4;", "by g; model y = x;", "fanout fanblocksize=1", "Yes", "x", "x",
     group_refused},
    {"FANOUT with WEIGHT", "options threads cpucount=4;", "by g; weight v1; model y = x;", "fanout fanblocksize=1",
     "Yes", "x", "xw", group_refused},
    {"the record loop with WEIGHT", "options nothreads;", "by g; weight v1; model y = x;", "", "No", "x", "xw",
     group_refused},
    {"100 variables", "options threads cpucount=4;", "by g; var v1-v100; model y = x;", "", "Yes", "x", "x",
     group_refused},
    {"the bulk reader", "options threads cpucount=4;", "model y = x;", "", nullptr, nullptr, nullptr,
     "ERROR: The sums of squares and crossproducts of x overflow the range of numbers; the data are not analysed."},
    {"REWEIGHT", "options nothreads;", reweight, "", "No", "z", "z", refit_refused},
    {"REWEIGHT after FANOUT", "options threads cpucount=4;", reweight, "fanout fanblocksize=1", "Yes", "z", "z",
     refit_refused},
};

struct OverflowGroups : ::testing::Test, lfxtest::program_host {
    OverflowGroups() : program_host("overflow-groups") {}
};

TEST_F(OverflowGroups, TheGroupIsRefusedOnEveryPathAndTheOthersAreFitted) {
    const auto expected = model_test::read_expected(LFX_ORACLE_DIR "/overflow_groups/data/expected.csv");
    for (const read_path& p : paths) {
        SCOPED_TRACE(p.name);
        const size_t from = session.log().copy().size();
        const auto outcomes = lfxtest::run_program_in_process(
            session, std::string(p.options) + "\nlibname o '" LFX_ORACLE_DIR "/overflow_groups/data';\n" +
                         "proc lfx data=o.groups plots=none; " + p.statements + " performance details " +
                         p.performance + "; run; quit;\n");
        const std::string log = session.log().copy().substr(from);
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(outcomes.back().severity, 2) << log;
        EXPECT_NE(log.find(p.error), std::string::npos) << log;
        EXPECT_EQ(log.find("Floating-point"), std::string::npos) << log;
        const auto tables = rp::tables_of(output->tree().steps.back().nodes);
        // The path is the one named.
        const auto settings = tables.find("PerfSettings");
        ASSERT_NE(settings, tables.end()) << log;
        const auto* blocks = rp::row_labelled(settings->second[0], "Label", "Thread-Pool Blocks");
        const auto* bulk = rp::row_labelled(settings->second[0], "Label", "Bulk Reader");
        ASSERT_NE(bulk, nullptr);
        EXPECT_EQ((*bulk)[1].text, p.blocks == nullptr ? "On" : "Off");
        if (p.blocks != nullptr) {
            ASSERT_NE(blocks, nullptr);
            EXPECT_EQ((*blocks)[1].text, p.blocks);
        }
        const auto estimates = tables.find("ParameterEstimates");
        if (p.fit == nullptr) {
            EXPECT_EQ(estimates, tables.end());
            continue;
        }
        // Groups 1 and 3, in order, as R fits them.
        ASSERT_NE(estimates, tables.end()) << log;
        ASSERT_EQ(estimates->second.size(), 2u) << log;
        const auto anova = tables.at("ANOVA");
        ASSERT_EQ(anova.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            const std::string key = std::string("g") + (k == 0 ? "1." : "3.") + p.key;
            const rp::node* pe = estimates->second[k];
            ASSERT_EQ(pe->rows.size(), 2u);
            for (size_t r = 0; r < 2; ++r) {
                const std::string v = r == 0 ? "(Intercept)" : p.fit;
                EXPECT_TRUE(rp::near(rp::cell(pe, r, "Estimate"), expected.at(key + ".coef." + v), 1e-9)) << key << v;
                EXPECT_TRUE(rp::near(rp::cell(pe, r, "StdErr"), expected.at(key + ".se." + v), 1e-9)) << key << v;
            }
            EXPECT_EQ(rp::cell(anova[k], 1, "DF"), expected.at(key + ".df")) << key;
            EXPECT_TRUE(rp::near(rp::cell(anova[k], 1, "SS"), expected.at(key + ".sse"), 1e-9)) << key;
        }
    }
}

}  // namespace
