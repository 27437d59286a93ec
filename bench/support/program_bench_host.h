// A host for benchmarks that run whole steps in-process, as lfx runs them
// with the loaded library: a session whose log goes nowhere, the data
// service with WORK and library B in a temporary directory (removed with
// the object), and the output system keeping no listing.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "contract/entry.h"
#include "data/data_service.h"
#include "frame/entry_points.h"
#include "frame/host_binding.h"
#include "kernel/session.h"
#include "output/output_system.h"
#include "parser/global_statements.h"
#include "parser/program.h"

namespace lfxbench {

struct program_bench_host {
    std::string dir;
    lfxhost::session session;
    std::unique_ptr<lfxhost::data_service> data;
    std::unique_ptr<lfxhost::output::output_system> output;

    explicit program_bench_host(const std::string& name) {
        std::string pattern = "/tmp/lfx-" + name + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        session.log().open("/dev/null", nullptr);
        data = std::make_unique<lfxhost::data_service>(dir + "/work");
        data->install(session);
        lfxhost::output::settings settings;
        settings.keep_listing = false;
        output = std::make_unique<lfxhost::output::output_system>(session, settings);
    }
    ~program_bench_host() {
        lfx::globals::host_context = nullptr;
        output.reset();
        data.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    program_bench_host(const program_bench_host&) = delete;
    program_bench_host& operator=(const program_bench_host&) = delete;

    // Runs the program's statements, library B being `dir`.
    void run(const std::string& text) {
        lfxhost::program p;
        std::string error;
        if (!lfxhost::read_program("libname b '" + dir + "';\n" + text, p, error)) std::abort();
        for (const lfxhost::program_item& item : p.items) {
            if (item.what != lfxhost::program_item::kind::step) {
                lfxhost::run_global_statement(session, item.statement);
                continue;
            }
            session.announce_step(item);
            session.run_in_step(item, [&] {
                mcn_main(session.context(), &session);
                lfx::procedure_main(nullptr);
            });
        }
    }
};

}  // namespace lfxbench
