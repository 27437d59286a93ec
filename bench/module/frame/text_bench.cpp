// Blank-padded field operations, run for every variable name and keyword
// the procedure handles.
#include <benchmark/benchmark.h>

#include <string>

#include "frame/text.h"

namespace {

void trimmed_length_of_padded_names(benchmark::State& state) {
    const std::string field = "Intercept" + std::string(static_cast<size_t>(state.range(0)) - 9, ' ');
    for (auto _ : state) {
        benchmark::DoNotOptimize(lfx::trimmed_length(field.data(), static_cast<int64_t>(field.size())));
    }
}
BENCHMARK(trimmed_length_of_padded_names)->Arg(32)->Arg(256);

}  // namespace
