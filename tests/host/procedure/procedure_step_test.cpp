// The procedure step run in-process with the module's static library: the
// RUN-group and BY-group loop, the set-up's failures and the release of the
// step's handles.  The data pass and the dispatcher are watched through
// their test hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "data/data_service.h"
#include "frame/entry.h"
#include "frame/host_binding.h"
#include "frame/procedure_state.h"
#include "kernel/session.h"
#include "memory/pool.h"
#include "output/output_system.h"
#include "parser/global_statements.h"
#include "parser/program.h"
#include "services/services.h"

namespace {

std::vector<std::string> dispatched;  // keyword of the first statement of each call
std::vector<int32_t> read_results;    // what the data pass returns, group by group
size_t reads = 0;

int32_t watch_dispatcher(lfx::statement_node* first) {
    dispatched.push_back(first == nullptr ? "(none)" : std::string(first->keyword, 8));
    return 0;
}

int32_t scripted_read(int32_t) {
    const size_t k = reads++;
    return k < read_results.size() ? read_results[k] : 0;
}

struct fixture : ::testing::Test {
    std::string dir;
    lfxhost::session session;
    std::unique_ptr<lfxhost::data_service> data;
    std::unique_ptr<lfxhost::output::output_system> output;

    void SetUp() override {
        char pattern[] = "/tmp/lfx-procedure-XXXXXX";
        dir = mkdtemp(pattern);
        std::ofstream(dir + "/groups.csv") << "g,x,y\n1,1,2\n1,2,4\n2,1,1\n2,2,3\n3,1,5\n3,2,6\n";
        session.log().open("/dev/null", nullptr);
        session.log().keep_copy(true);
        data = std::make_unique<lfxhost::data_service>(dir + "/work");
        data->install(session);
        lfxhost::output::settings settings;
        settings.keep_listing = true;
        output = std::make_unique<lfxhost::output::output_system>(session, settings);
        dispatched.clear();
        read_results.clear();
        reads = 0;
        lfx::set_dispatcher_for_testing(&watch_dispatcher);
        lfx::set_data_pass_for_testing(&scripted_read);
    }
    void TearDown() override {
        lfx::set_dispatcher_for_testing(nullptr);
        lfx::set_data_pass_for_testing(nullptr);
        lfx::globals::host_context = nullptr;
        if (std::system(("rm -rf " + dir).c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }

    // Runs the program's steps with the module's procedure.
    std::vector<lfxhost::step_outcome> run(const std::string& text) {
        lfxhost::program p;
        std::string error;
        EXPECT_TRUE(lfxhost::read_program("libname t '" + dir + "';\n" + text, p, error)) << error;
        std::vector<lfxhost::step_outcome> outcomes;
        for (const lfxhost::program_item& item : p.items) {
            if (item.what != lfxhost::program_item::kind::step) {
                lfxhost::run_global_statement(session, item.statement);
                continue;
            }
            outcomes.push_back(session.run_in_step(item, [&] {
                mcn_main(session.context(), &session);
                lfx::procedure_main(nullptr);
            }));
        }
        return outcomes;
    }
    std::string log() { return session.log().copy(); }
};

TEST_F(fixture, LaterRunGroupsRunOnlyTheirNewStatements) {
    const auto outcomes = run("proc lfx data=t.groups; model y = x; run; model y = x / noint; print; run; quit;");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].return_code, 0);
    // The first RUN group walks from the statement after PROC, the second
    // from its own first statement; the end of the step has nothing new.
    ASSERT_EQ(dispatched.size(), 3u);
    EXPECT_EQ(dispatched[0], "MODEL   ");
    EXPECT_EQ(dispatched[1], "MODEL   ");
    EXPECT_EQ(dispatched[2], "(none)");
    EXPECT_EQ(reads, 1u);
}

TEST_F(fixture, OneRunGroupUnderRsquareStepwiseAndBy) {
    for (const char* text : {"proc rsquare data=t.groups; model y = x; run; model y = x; run;",
                             "proc stepwise data=t.groups; model y = x; run; model y = x; run;",
                             "proc lfx data=t.groups; by g; model y = x; run; model y = x; run;"}) {
        dispatched.clear();
        reads = 0;
        const auto outcomes = run(text);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].return_code, 0) << text;
        // With BY: one dispatch per group of the first RUN group, then the end.
        const size_t groups = std::string(text).find("by g") != std::string::npos ? 3 : 1;
        EXPECT_EQ(dispatched.size(), groups) << text;
    }
    EXPECT_NE(log().find("Statements cannot be added interactively when BY groups are processed"), std::string::npos);
}

TEST_F(fixture, ReadResultsDecideTheGroupLoop) {
    struct case_ {
        const char* text;
        std::vector<int32_t> reads;
        size_t dispatches;
        size_t read_calls;
    };
    const case_ cases[] = {
        // A group with nothing usable is skipped under BY...
        {"proc lfx data=t.groups; by g; model y = x; run;", {0, 2, 0}, 2, 3},
        // ...and stops the loop without BY.
        {"proc lfx data=t.groups; model y = x; run;", {2}, 0, 1},
        // A failing read stops the loop.
        {"proc lfx data=t.groups; by g; model y = x; run;", {0, 1, 0}, 1, 2},
    };
    for (const case_& c : cases) {
        dispatched.clear();
        read_results = c.reads;
        reads = 0;
        run(c.text);
        EXPECT_EQ(dispatched.size(), c.dispatches) << c.text;
        EXPECT_EQ(reads, c.read_calls) << c.text;
    }
}

TEST_F(fixture, SetUpFailuresEndTheStepWithAnErrorCode) {
    auto outcomes = run("proc lfx data=t.groups; model y = x; freq; run;");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(outcomes[0].return_code, 0);
    EXPECT_NE(log().find("The FREQ statement names no variable."), std::string::npos);
    EXPECT_TRUE(dispatched.empty());

    // The step's records cannot be made: an error code, never 0.
    lfxhost::allocation_state::fail_allocation_at(1);
    outcomes = run("proc lfx data=t.groups; model y = x; run;");
    lfxhost::allocation_state::fail_allocation_at(0);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(outcomes[0].return_code, 0);
}

}  // namespace
