// Runs a program's steps in-process with the module's own procedure, as lfx
// does with the loaded library: global statements go to the session, each
// step runs inside a host step.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "contract/entry.h"
#include "data/data_service.h"
#include "frame/entry_points.h"
#include "frame/host_binding.h"
#include "kernel/session.h"
#include "output/output_system.h"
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
        session.announce_step(item);
        outcomes.push_back(session.run_in_step(item, [&] {
            mcn_main(session.context(), &session);
            lfx::procedure_main(nullptr);
        }));
    }
    return outcomes;
}

// What lfx sets up around a program, for tests that run one in-process: a
// session whose log is kept in memory, the data service with WORK in a
// temporary directory `dir` (removed with the object), and the output
// system keeping the listing.
struct program_host {
    std::string dir;
    lfxhost::session session;
    std::unique_ptr<lfxhost::data_service> data;
    std::unique_ptr<lfxhost::output::output_system> output;

    // `graphs`: the statistical graphs' data asked for (graphics on), as
    // with lfx --graphs; off, as for a listing alone.
    explicit program_host(const std::string& name, bool keep_listing = true, bool graphs = true) {
        std::string pattern = "/tmp/lfx-" + name + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make " << pattern;
        dir = pattern;
        session.log().open("/dev/null", nullptr);
        session.log().keep_copy(true);
        data = std::make_unique<lfxhost::data_service>(dir + "/work");
        data->install(session);
        lfxhost::output::settings settings;
        settings.keep_listing = keep_listing;
        settings.graph_data = graphs;  // the tests read the graphs' data
        output = std::make_unique<lfxhost::output::output_system>(session, settings);
    }
    ~program_host() {
        lfx::globals::host_context = nullptr;
        output.reset();
        data.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (ec) ADD_FAILURE() << "cannot remove " << dir << ": " << ec.message();
    }
    program_host(const program_host&) = delete;
    program_host& operator=(const program_host&) = delete;
};

}  // namespace lfxtest
