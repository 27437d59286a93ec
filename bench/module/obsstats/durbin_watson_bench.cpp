// Exact Durbin-Watson p-values from rows in memory: one regressor and an
// intercept, independent errors, n from 1e3 to 1e6.  Reports the number of
// frequency terms summed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "obsstats/durbin_watson.h"

namespace {

void BM_DurbinWatsonPValue(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<double> rows(static_cast<size_t>(n) * 3);
    uint64_t seed = 12345;
    auto uniform = [&seed]() {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    double e = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / n + uniform();
        e = uniform() - 0.5;  // independent errors: D near 2, the integration runs
        rows[3 * i] = 1;
        rows[3 * i + 1] = x;
        rows[3 * i + 2] = 1 + 2 * x + e;
    }
    int32_t terms = 0;
    double p = 0;
    for (auto _ : state) {
        lfx::obs::durbin_watson_job job;
        job.want_statistics = 1;
        job.want_pvalues = 1;
        job.trailing_count = 1;
        job.max_order = 1;
        job.design_count = 2;
        job.row_count = n;
        job.row_stride = 3;
        job.rows = rows.data();
        benchmark::DoNotOptimize(lfx::obs::durbin_watson_pvalues(&job));
        terms = job.terms_used;
        p = job.pvalue;
    }
    state.counters["terms"] = terms;
    state.counters["p"] = p;
}
BENCHMARK(BM_DurbinWatsonPValue)->Arg(50)->Arg(200)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
