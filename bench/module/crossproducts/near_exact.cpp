// A near-exact fit beside an ordinary fit of the same shape, through a whole
// step in-process: the CSV holds the regressors and two dependents, one an
// exact linear function of them up to noise far below the precision of the
// sums (so that the group's rows are summed again in double-double, see
// crossproducts/precise_crossproducts.h), one with ordinary noise.  Both
// fits read the same file; the ratio of their times is the cost of the
// second pass.  Shapes: 1e6 rows x 50 regressors and 1e5 rows x 300
// (arguments rows, regressors; the data are written once per shape,
// outside the timing).  Manual: not part of ctest.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "../../support/program_bench_host.h"

namespace {

struct bench_host : lfxbench::program_bench_host {
    std::map<std::pair<long, long>, std::string> made;

    bench_host() : program_bench_host("nearexact-bench") {}

    // The member of `rows` x `p`: x1..xp standard normal to 8 decimals, yn =
    // sum j/p x_j + noise of 1e-9 (an R-square within 1e-16 of 1), yo the
    // same with noise of 1.
    std::string member(long rows, long p) {
        auto it = made.find({rows, p});
        if (it != made.end()) return it->second;
        char cname[48];
        std::snprintf(cname, sizeof cname, "d%ld_%ld", rows, p);
        const std::string name = cname;
        FILE* out = std::fopen((dir + "/" + name + ".csv").c_str(), "w");
        if (out == nullptr) std::abort();
        for (long j = 1; j <= p; ++j) std::fprintf(out, "x%ld,", j);
        std::fprintf(out, "yn,yo\n");
        std::mt19937_64 g(7);
        std::normal_distribution<double> n;
        for (long i = 0; i < rows; ++i) {
            double y = 0;
            for (long j = 1; j <= p; ++j) {
                const double x = std::round(n(g) * 1e8) / 1e8;
                y += x * static_cast<double>(j) / static_cast<double>(p);
                std::fprintf(out, "%.8f,", x);
            }
            std::fprintf(out, "%.12f,%.12f\n", y + 1e-9 * n(g), y + n(g));
        }
        std::fclose(out);
        made[{rows, p}] = name;
        return name;
    }
};

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bench_host& host() {
    static bench_host h;
    return h;
}

void fit(benchmark::State& state, const char* dependent) {
    const long rows = state.range(0), p = state.range(1);
    const std::string member = host().member(rows, p);
    const std::string program = "proc lfx data=b." + member + " noprint; model " + dependent + " = x1-x" +
                                std::to_string(p) + "; run; quit;";
    // The CPU time of every thread of the process (the fit's threads and the
    // reader's), beside the elapsed time: on a busy machine the threads
    // wait for cores, and the elapsed time says little.
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) host().run(program);
    state.counters["process_cpu_s"] =
        benchmark::Counter((process_cpu_seconds() - cpu0) / static_cast<double>(state.iterations()));
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void ordinary_fit(benchmark::State& state) { fit(state, "yo"); }
void near_exact_fit(benchmark::State& state) { fit(state, "yn"); }

}  // namespace

BENCHMARK(ordinary_fit)->Args({1000000, 50})->Args({100000, 300})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(near_exact_fit)->Args({1000000, 50})->Args({100000, 300})->Unit(benchmark::kMillisecond)->UseRealTime();
