// Runs a program's steps in-process with the module's own procedure, as lfx
// does with the loaded library: global statements go to the session, each
// step runs inside a host step.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/entry.h"
#include "kernel/session.h"
#include "parser/global_statements.h"
#include "parser/program.h"

namespace lfxtest {

inline std::vector<lfxhost::step_outcome> run_program_in_process(lfxhost::session& session, const std::string& text) {
    lfxhost::program p;
    std::string error;
    EXPECT_TRUE(lfxhost::read_program(text, p, error)) << error;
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

}  // namespace lfxtest
