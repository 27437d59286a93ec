// The p-value of every F and t test in the reports, and the t quantile of
// the confidence limits, beside the library's erfc as a baseline of one
// special-function call.
#include <benchmark/benchmark.h>

#include <cmath>

#include "distributions/central.h"
#include "distributions/noncentral.h"

namespace {

void baseline_library_erfc(benchmark::State& state) {
    double x = 0.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::erfc(x));
        x = x < 5 ? x + 0.01 : 0.5;
    }
}
BENCHMARK(baseline_library_erfc);

void f_test_pvalue(benchmark::State& state) {
    const double df2 = static_cast<double>(state.range(0));
    double f = 0.5, log_p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lfx::prob_f_upper(f, 3, df2, &log_p));
        f = f < 20 ? f * 1.1 : 0.5;
    }
}
BENCHMARK(f_test_pvalue)->Arg(20)->Arg(1000)->Arg(100000);

void t_quantile_for_limits(benchmark::State& state) {
    double df = 5, t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lfx::t_quantile(0.975, df, &t));
        df = df < 1000 ? df + 1 : 5;
    }
}
BENCHMARK(t_quantile_for_limits);

void noncentral_f_integral(benchmark::State& state) {
    for (auto _ : state) {
        lfx::noncentral_f_request r{};
        r.x = 4;
        r.df1 = 8;
        r.df2 = 30;
        r.noncentrality = 800;
        r.flags = 1;
        benchmark::DoNotOptimize(lfx::noncentral_f_cdf(&r));
    }
}
BENCHMARK(noncentral_f_integral);

}  // namespace
