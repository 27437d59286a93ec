// The all-subsets search on generated problems: 20 to 35 candidates, BEST=
// 1, 5 and 10, by R-square, on the three generators of subsets_data.h.
// bench/module/selection/subsets_vs_regsubsets.R compares the same search
// with leaps::regsubsets on the same data.
#include <benchmark/benchmark.h>

#include "selection/subsets.h"
#include "subsets_data.h"

namespace {

void search(benchmark::State& state) {
    const auto g = static_cast<lfx::bench::generator>(state.range(0));
    const int K = static_cast<int>(state.range(1));
    const int best = static_cast<int>(state.range(2));
    const lfx::bench::subset_problem p = lfx::bench::make_subset_problem(g, K, 10 * K, 20261214u + K);
    std::vector<int32_t> candidates;
    for (int j = 1; j <= K + 1; ++j) candidates.push_back(j);
    lfx::subset_search_context c;
    lfx::subset_search_create(&c, p.working.data(), K + 2, candidates.data(), K, best, 1, p.n, 1, 0, 0.0, 0, K,
                              1.110223024625157e-7, p.diagonal.data());
    for (auto _ : state) {
        const int32_t rc = lfx::subset_search(&c);
        benchmark::DoNotOptimize(rc);
    }
    state.counters["pivots"] = c.pivot_count;
    state.counters["nodes"] = c.step_count;
    state.SetLabel(lfx::bench::generator_name(g));
}

void arguments(benchmark::internal::Benchmark* b) {
    for (int g = 0; g < 3; ++g)
        for (int K : {20, 25, 30})
            for (int best : {1, 5, 10}) b->Args({g, K, best});
}

BENCHMARK(search)->Apply(arguments)->Unit(benchmark::kMillisecond);

}  // namespace
