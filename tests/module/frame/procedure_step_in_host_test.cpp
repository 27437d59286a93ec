// The procedure step run in-process with the module's static library: the
// RUN-group and BY-group loop, the set-up's failures and the release of the
// step's handles.  The data pass and the dispatcher are watched through
// their test hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "program_runner.h"
#include "data/data_service.h"
#include "contract/entry.h"
#include "frame/host_binding.h"
#include "frame/procedure_state.h"
#include "kernel/procedure_support.h"
#include "kernel/session.h"
#include "memory/pool.h"
#include "output/output_system.h"
#include "parser/global_statements.h"
#include "parser/program.h"
#include "frame/subsystems.h"
#include "siblings/sscp_overlay.h"

namespace {

std::vector<std::string> dispatched;  // keyword of the first statement of each call
std::vector<int32_t> read_results;    // what the data pass returns, group by group
size_t reads = 0;

std::function<int32_t()> on_dispatch;  // runs inside the dispatcher when set

int32_t watch_dispatcher(lfx::statement_node* first) {
    dispatched.push_back(first == nullptr ? "(none)" : std::string(first->keyword, 8));
    return on_dispatch ? on_dispatch() : 0;
}

// Counts the releases of the step's accessor and output definitions.
void* original_accessor_free = nullptr;
void* original_member_free = nullptr;
int accessor_frees = 0;
int member_frees = 0;
int32_t counting_accessor_free(void* accessor, int64_t flag) {
    ++accessor_frees;
    return reinterpret_cast<int32_t (*)(void*, int64_t)>(original_accessor_free)(accessor, flag);
}
int32_t counting_member_free(void* member, int64_t flag) {
    ++member_frees;
    return reinterpret_cast<int32_t (*)(void*, int64_t)>(original_member_free)(member, flag);
}

// An overlay that leaves no read routine: raw input then goes through the
// watched data pass.
int32_t overlay_without_reader(void*, void*) { return 0; }

int32_t scripted_read(int32_t) {
    const size_t k = reads++;
    return k < read_results.size() ? read_results[k] : 0;
}

struct ProcedureStep : ::testing::Test, lfxtest::program_host {
    ProcedureStep() : program_host("procedure") {}

    void SetUp() override {
        std::ofstream(dir + "/groups.csv") << "g,x,y\n1,1,2\n1,2,4\n2,1,1\n2,2,3\n3,1,5\n3,2,6\n";
        dispatched.clear();
        read_results.clear();
        reads = 0;
        lfx::set_dispatcher_for_testing(&watch_dispatcher);
        lfx::set_data_pass_for_testing(&scripted_read);
        lfxhost::register_image("QORZLFX", &overlay_without_reader);
        on_dispatch = nullptr;
        void** data_set_table = session.context()->routine_tables[203];
        original_accessor_free = data_set_table[23];
        original_member_free = data_set_table[25];
        data_set_table[23] = reinterpret_cast<void*>(&counting_accessor_free);
        data_set_table[25] = reinterpret_cast<void*>(&counting_member_free);
        accessor_frees = member_frees = 0;
    }
    void TearDown() override {
        lfx::set_dispatcher_for_testing(nullptr);
        on_dispatch = nullptr;
        lfx::set_data_pass_for_testing(nullptr);
        lfxhost::register_sscp_overlay();
    }

    // Runs the program's steps with the module's procedure.
    std::vector<lfxhost::step_outcome> run(const std::string& text) {
        return lfxtest::run_program_in_process(session, "libname t '" + dir + "';\n" + text);
    }
    std::string log() { return session.log().copy(); }
};

TEST_F(ProcedureStep, LaterRunGroupsRunOnlyTheirNewStatements) {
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

TEST_F(ProcedureStep, OneRunGroupUnderRsquareStepwiseAndBy) {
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

TEST_F(ProcedureStep, OutputOfEachByGroupCarriesItsByLine) {
    // Whatever a group prints is headed by its BY line.
    on_dispatch = [] {
        lfx::perf_settings_table();
        return 0;
    };
    run("proc lfx data=t.groups; by g; model y = x; run;");
    const std::string& listing = output->listing();
    const size_t first = listing.find("g=1"), second = listing.find("g=2"), third = listing.find("g=3");
    EXPECT_NE(first, std::string::npos) << listing;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos);
}

TEST_F(ProcedureStep, ReadResultsDecideTheGroupLoop) {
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

TEST_F(ProcedureStep, SetUpFailuresEndTheStepWithAnErrorCode) {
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

TEST_F(ProcedureStep, HandlesAreReleasedOnceHoweverTheStepEnds) {
    struct case_ {
        const char* name;
        const char* text;
        std::function<int32_t()> dispatch;
    };
    const case_ cases[] = {
        {"normal end", "proc lfx data=t.groups outest=t.e outsscp=t.s; model y = x; run; quit;", nullptr},
        {"a statement fails", "proc lfx data=t.groups outest=t.e outsscp=t.s; model y = x; run; model y = x; run;",
         [] { return 1; }},
        {"the step ends inside a statement", "proc lfx data=t.groups outest=t.e outsscp=t.s; model y = x; run;",
         []() -> int32_t {
             lfx::end_step(3, 0);
             return 0;
         }},
    };
    for (const case_& c : cases) {
        on_dispatch = c.dispatch;
        accessor_frees = member_frees = 0;
        const auto outcomes = run(c.text);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(accessor_frees, 1) << c.name;
        EXPECT_EQ(member_frees, 2) << c.name;  // OUTEST= and OUTSSCP=
    }
}

// The set-up's fields as the first statement of the first group sees them.
TEST_F(ProcedureStep, SetUpFieldsReachTheStatements) {
    std::ofstream(dir + "/ids.csv") << "a,b,c,y,x1,x2\n1,abc,2,3,4,5\n";
    struct seen {
        std::vector<int32_t> read_list;
        int32_t name_width = 0, label_width = 0, id_total = 0;
        std::vector<int32_t> id_lengths;
        double alpha = 0;
        uint8_t has_intercept = 0, any_intercept = 0;
    } got;
    on_dispatch = [&] {
        lfx::procedure_state* state = lfx::current_state();
        got.read_list.assign(state->analysis_variables, state->analysis_variables + state->nvars + 1);
        got.name_width = state->name_width;
        got.label_width = state->label_width;
        got.id_total = state->id_total_length;
        got.id_lengths.assign(state->id_lengths, state->id_lengths + state->id_count);
        got.alpha = state->proc_alpha;
        got.has_intercept = state->has_intercept;
        got.any_intercept = state->any_intercept;
        return 0;
    };
    // Two MODEL statements sharing variables, then a VAR statement: each
    // variable once, at its first appearance.
    run("proc lfx data=t.ids alpha=0.1; model y = x2 x1; model x1 = a x2 / noint; var c a; id a b c; run;");
    EXPECT_EQ(got.read_list, (std::vector<int32_t>{0, 6, 5, 4, 1, 3}));
    EXPECT_EQ(got.name_width, 9);
    EXPECT_EQ(got.label_width, 0);
    // ID values: numeric, character of length 3, numeric: 8, 3 and 8 bytes,
    // the second number aligned from 11 to 16.
    EXPECT_EQ(got.id_lengths, (std::vector<int32_t>{8, 3, 8}));
    EXPECT_EQ(got.id_total, 24);
    EXPECT_DOUBLE_EQ(got.alpha, 0.1);
    EXPECT_EQ(got.has_intercept, 1);  // the VAR statement sets it
    EXPECT_EQ(got.any_intercept, 1);
}

TEST_F(ProcedureStep, GraphicsDescriptorAndPlotRequests) {
    std::string library, catalog;
    int capacity = 0;
    std::vector<int> plots;
    bool descriptor = false;
    on_dispatch = [&] {
        lfx::procedure_state* state = lfx::current_state();
        descriptor = state->graphics != nullptr;
        if (descriptor) {
            library.assign(state->graphics->gout_library, 8);
            catalog.assign(state->graphics->gout_catalog.text,
                           static_cast<size_t>(state->graphics->gout_catalog.length));
            capacity = state->graphics->gout_catalog.capacity;
        }
        plots.assign(state->plots.plots_flags, state->plots.plots_flags + lfx::plots_flag_count);
        return 0;
    };
    run("proc lfx data=t.groups gout=mylib.mycatalog plots(only)=qq; model y = x; run;");
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(library, "MYLIB   ");
    EXPECT_EQ(catalog, "MYCATALOG");
    // Only the Q-Q plot: no default panels, no other single plot.
    for (int k : {0, 3, 39, 48, 96, 7, 8, 10, 12, 14, 15, 17}) EXPECT_EQ(plots[static_cast<size_t>(k)], 0) << k;
    EXPECT_EQ(plots[6], 1);

    run("proc lfx data=t.groups plots=diagnostics(unpack) plots=predictions; model y = x; run;");
    EXPECT_EQ(catalog, "GSEG");
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(plots[3], 0);  // unpacked, not ALL
    EXPECT_EQ(plots[4], 1);
    for (int k : {6, 7, 8, 10, 12, 14, 15, 17}) EXPECT_EQ(plots[static_cast<size_t>(k)], 1) << k;
    EXPECT_NE(log().find("The predictions plot needs X= and is not drawn."), std::string::npos);

    run("proc lfx data=t.groups lineprinter; model y = x; run;");
    EXPECT_FALSE(descriptor);
}

TEST_F(ProcedureStep, CrossproductsLargerThanTheHostHandsOutAreRefused) {
    // 23170 read-list entries: three packed triangles of 2147488280 bytes
    // each, above the largest block; the set-up refuses them.
    std::string header = "v1", row = "1";
    for (int k = 2; k <= 23169; ++k) {
        header += ",v" + std::to_string(k);
        row += ",1";
    }
    std::ofstream(dir + "/wide.csv") << header << "\n" << row << "\n";
    const auto outcomes = run("proc lfx data=t.wide; var v1-v23169; run;");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(outcomes[0].return_code, 0);
    EXPECT_NE(log().find("would need more than 2147483647 bytes"), std::string::npos) << log();
    EXPECT_TRUE(dispatched.empty());
}

}  // namespace
