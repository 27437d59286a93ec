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

#include "../../support/program_bench_host.h"

namespace {

constexpr int rows = 100000;
constexpr int regressors = 20;

struct bench_host : lfxbench::program_bench_host {
    bench_host() : program_bench_host("obsbench") {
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
