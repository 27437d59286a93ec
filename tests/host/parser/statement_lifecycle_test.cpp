// The statement lifecycle as a procedure sees it: the module hands its
// grammar and handler record to drive_statement_parser, which appends every
// RUN group's statements to the step's list and calls the RUN-group handler
// at each RUN and the end-of-step handler at the end; a handler result that
// ends the step skips the rest of the step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_catalog.h"
#include "contract/entry.h"
#include "statements/grammars.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "contract/statement_records.h"
#include "kernel/session.h"
#include "parser/statement_driver.h"
#include "parser/statement_parser.h"

namespace {

// What the probe handlers saw at each call: the keywords from the first
// statement to the tail, and which handler ran.
std::vector<std::string> calls;
// The handlers take no arguments, so what they need travels in these variables. run_probe points
// this one at a context in the step pool before it starts the driver.
lfx::statement_context* probe_context = nullptr;
// Compared with the number of entries in calls, not of RUN groups: a group with a BY statement
// adds two entries. 0 means the handler never asks for the end of the step.
int end_after_run_groups = 0;

std::string keywords_to_tail() {
    std::string out;
    for (lfx::statement_node* n = probe_context->first_statement; n != nullptr; n = n->next) {
        // A keyword is a field of 8 characters padded with blanks, so it is copied by length and
        // then trimmed.
        std::string k(n->keyword, 8);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        out += (out.empty() ? "" : " ") + k;
        // The tail statement is itself included, and nothing linked after it is looked at.
        if (n == probe_context->tail_statement) break;
    }
    return out;
}

int32_t probe_run_group() {
    calls.push_back("run: " + keywords_to_tail());
    if (const lfxhost::by_description* by = lfxhost::active_by_statement()) {
        std::string text = "by:";
        for (size_t i = 0; i < by->variables.size(); ++i)
            text += (by->descending[i] ? " descending " : " ") + std::to_string(by->variables[i]);
        calls.push_back(text + (by->notsorted ? " notsorted" : ""));
    }
    // 2 ends the step, 0 lets it go on. With a limit of 1 the first RUN already ends it.
    return static_cast<int>(calls.size()) >= end_after_run_groups && end_after_run_groups > 0 ? 2 : 0;
}

int32_t probe_end_of_step() {
    calls.push_back("end: " + keywords_to_tail());
    return 2;
}

struct lifecycle_result {
    std::vector<std::string> calls;
    int step_rc = 0;
    std::string log;
};

lifecycle_result run_probe(const std::string& text, int end_after) {
    calls.clear();
    end_after_run_groups = end_after;
    lfxhost::program p;
    std::string error;
    EXPECT_TRUE(lfxhost::read_program(text, p, error)) << error;
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    session.log().keep_copy(true);
    lfxtest::fake_catalog catalog;
    catalog.add("WORK", "A", {"y", "x1", "x2"});
    session.set_data_catalog(&catalog);
    lifecycle_result r;
    // The order inside the step matters: mcn_main binds the module to this session first, because
    // the pool allocation after it goes through lfx::context().
    session.run_in_step(p.items.at(0), [&] {
        mcn_main(session.context(), &session);
        probe_context = static_cast<lfx::statement_context*>(
            lfx::pool_alloc_flags(lfx::context()->step_pool, sizeof(lfx::statement_context), 0x3006));
        lfx::handler_record handlers{};
        handlers.run_group = &probe_run_group;
        handlers.end_of_step = &probe_end_of_step;
        lfx::drive_statement_parser(lfx::build_lfx_grammar(), probe_context, 0, &handlers, 0, 0);
        // Read before end_step, while the context in the step pool is still there to read.
        r.step_rc = probe_context->step_rc;
        lfx::end_step(0, 0);
    });
    // The session is a local of this function, so the module's global pointer is cleared before it
    // goes out of scope.
    lfx::globals::host_context = nullptr;
    r.calls = calls;
    r.log = session.log().copy();
    return r;
}

TEST(StatementLifecycle, RunGroupsAppendToTheStepsList) {
    // The list grows across RUN groups and is not restarted, so the second call sees the first
    // group's MODEL again. PRINT comes after the last RUN and therefore appears in the end call
    // alone.
    const auto r = run_probe("proc lfx data=a; model y = x1; run; test x1; model y = x2; run; print; quit;", 0);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"run: PROC MODEL", "run: PROC MODEL TEST MODEL",
                                                 "end: PROC MODEL TEST MODEL PRINT"}));
    EXPECT_EQ(r.step_rc, 0);
}

TEST(StatementLifecycle, TheByStatementReachesTheServiceThatRunsGroups) {
    const auto r = run_probe("proc lfx data=a; by descending x2 y notsorted; model y = x1; run;", 0);
    // Variables are numbered from 1 in catalogue order, y x1 x2, so x2 is 3 and y is 1. DESCENDING
    // applies to the name after it and not to y.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"run: PROC BY MODEL", "by: descending 3 1 notsorted",
                                                 "end: PROC BY MODEL"}));
    // The BY description does not outlive its step.
    EXPECT_EQ(lfxhost::active_by_statement(), nullptr);
}

TEST(StatementLifecycle, AHandlerThatEndsTheStepSkipsTheRest) {
    const auto r = run_probe("proc lfx data=a; model y = x1; run; model y = x2; run; print; quit;", 1);
    // The limit of 1 is met by the first entry, so neither the second RUN group nor the
    // end-of-step handler is called.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"run: PROC MODEL"}));
}

TEST(StatementLifecycle, ARejectedStatementSetsTheReturnCodeAndIsLeftOut) {
    const auto r = run_probe("proc lfx data=a; model y = x9; model y = x1; run;", 0);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"run: PROC MODEL", "end: PROC MODEL"}));
    EXPECT_EQ(r.step_rc, 1);
    // The step is written on one line: "proc lfx data=a;" fills 16 columns, MODEL starts at 18 and
    // x9 at 28. The MODEL after it is still handed over.
    EXPECT_NE(r.log.find("ERROR: line 1 column 28: variable x9 is not in data set WORK.A."), std::string::npos) << r.log;
}

TEST(StatementLifecycle, WithoutItsProcStatementTheStepRunsNothing) {
    const auto r = run_probe("proc lfx data=a nosuch; model y = x1; run;", 0);
    // A rejected PROC statement is more serious than another rejected statement: the valid MODEL
    // and the RUN after it reach no handler.
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.step_rc, 1);
    EXPECT_NE(r.log.find("nosuch is not a valid option of the PROC statement."), std::string::npos) << r.log;
}

}  // namespace
