// A host session whose log is kept in memory, and a body run inside one of
// its steps with the procedure module's entry made, as the module runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "contract/entry.h"
#include "frame/host_binding.h"
#include "kernel/session.h"

namespace lfxtest {

class step_fixture : public ::testing::Test {
protected:
    step_fixture() {
        session.log().open("/dev/null", nullptr);
        session.log().keep_copy(true);
    }
    ~step_fixture() override { lfx::globals::host_context = nullptr; }
    void run(const std::function<void()>& body) {
        lfxhost::program_item step;
        step.procedure = "LFX";
        session.run_in_step(step, [&] {
            mcn_main(session.context(), &session);
            body();
        });
    }
    const std::string& log() { return session.log().copy(); }
    lfxhost::session session;
};

}  // namespace lfxtest
