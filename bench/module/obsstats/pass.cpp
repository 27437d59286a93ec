// The observation statistics pass through a whole step in-process, on a CSV
// of 100000 rows and 20 regressors: the fit alone (baseline) and the fit
// followed by the OUTPUT statement with all sixteen statistics (the pass
// over the data, the statistics file and the OUT= rows).  The difference of
// the two is the pass's cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "contract/entry.h"
#include "data/data_service.h"
#include "frame/entry_points.h"
#include "frame/host_binding.h"
#include "kernel/session.h"
#include "output/output_system.h"
#include "parser/global_statements.h"
#include "parser/program.h"

namespace {

constexpr int rows = 100000;
constexpr int regressors = 20;

struct bench_host {
    std::string dir;
    lfxhost::session session;
    std::unique_ptr<lfxhost::data_service> data;
    std::unique_ptr<lfxhost::output::output_system> output;

    bench_host() {
        char pattern[] = "/tmp/lfx-obsbench-XXXXXX";
        dir = mkdtemp(pattern);
        session.log().open("/dev/null", nullptr);
        data = std::make_unique<lfxhost::data_service>(dir + "/work");
        data->install(session);
        lfxhost::output::settings settings;
        settings.keep_listing = false;
        output = std::make_unique<lfxhost::output::output_system>(session, settings);
        std::ofstream out(dir + "/d.csv");
        for (int j = 1; j <= regressors; ++j) out << "x" << j << ",";
        out << "y\n";
        std::mt19937_64 g(3);
        std::normal_distribution<double> n;
        char cell[32];
        for (int i = 0; i < rows; ++i) {
            double y = 0;
            for (int j = 1; j <= regressors; ++j) {
                const double x = n(g);
                y += x * j / regressors;
                std::snprintf(cell, sizeof cell, "%.10g,", x);
                out << cell;
            }
            std::snprintf(cell, sizeof cell, "%.10g\n", y + n(g));
            out << cell;
        }
    }
    ~bench_host() {
        lfx::globals::host_context = nullptr;
        output.reset();
        data.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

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

bench_host& host() {
    static bench_host h;
    return h;
}

std::string model() {
    std::string m = "model y =";
    for (int j = 1; j <= regressors; ++j) m += " x" + std::to_string(j);
    return m + ";";
}

void fit_only(benchmark::State& state) {
    const std::string program = "proc lfx data=b.d noprint; " + model() + " run; quit;";
    host();  // the data, made once outside the timing
    for (auto _ : state) host().run(program);
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate);
}

void fit_and_sixteen_statistics(benchmark::State& state) {
    const std::string program =
        "proc lfx data=b.d noprint; " + model() +
        " output out=b.o p=p stdp=sp lclm=l1 uclm=u1 lcl=l2 ucl=u2 r=r stdr=sr student=st cookd=c h=h press=pr "
        "rstudent=rs dffits=df covratio=cr stdi=si; run; quit;";
    host();
    for (auto _ : state) host().run(program);
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(fit_only)->Unit(benchmark::kMillisecond);
BENCHMARK(fit_and_sixteen_statistics)->Unit(benchmark::kMillisecond);
