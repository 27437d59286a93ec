// The double-double crossproducts of a near-exact fit's second pass from
// rows in memory (4096 rows, p regressors plus the intercept, one thread),
// in the three forms the rows allow: deviations and weights whose products
// are exact (centre 0, weights 1), weights whose products are not (weights
// in 0.5 .. 2.5), and deviations that are not exact doubles (centres at
// 0.1).  Beside the textbook double-double sums of the same rows.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "crossproducts/precise_crossproducts.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"

namespace {

constexpr int64_t rows = 4096;

struct data {
    std::vector<double> x, ones, weights, zero, tenth;
    explicit data(int32_t n) {
        x.assign(static_cast<size_t>(rows * n), 1.0);
        std::mt19937_64 g(7);
        std::normal_distribution<double> d;
        std::uniform_real_distribution<double> u(0.5, 2.5);
        for (int64_t i = 0; i < rows; ++i)
            for (int32_t j = 1; j < n; ++j) x[static_cast<size_t>(i * n + j)] = d(g);
        ones.assign(rows, 1.0);
        for (int64_t i = 0; i < rows; ++i) weights.push_back(u(g));
        zero.assign(static_cast<size_t>(n), 0.0);
        tenth.assign(static_cast<size_t>(n), 0.1);
    }
};

void precise(benchmark::State& state, int form) {
    const auto n = static_cast<int32_t>(state.range(0) + 1);
    const data d(n);
    std::vector<lfx::dd::value> sums(static_cast<size_t>(lfx::packed_size(n)));
    const double* weights = form == 1 ? d.weights.data() : d.ones.data();
    const double* centre = form == 2 ? d.tenth.data() : d.zero.data();
    for (auto _ : state) {
        lfx::detail::precise_rows_sums(d.x.data(), weights, rows, n, centre, sums.data());
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["ns/product"] = benchmark::Counter(
        static_cast<double>(rows) * static_cast<double>(lfx::packed_size(n)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void plain_products(benchmark::State& state) { precise(state, 0); }
void weighted_products(benchmark::State& state) { precise(state, 1); }
void inexact_deviations(benchmark::State& state) { precise(state, 2); }

// The textbook double-double sums of the same rows (plain weights, centre
// 0), for scale: each product exact as two doubles, added to its element
// by the double-double sum.
void textbook_double_double(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0) + 1);
    const data d(n);
    std::vector<lfx::dd::value> sums(static_cast<size_t>(lfx::packed_size(n)));
    for (auto _ : state) {
        for (lfx::dd::value& v : sums) v = lfx::dd::value{0, 0};
        for (int64_t i = 0; i < rows; ++i) {
            const double* x = d.x.data() + i * n;
            for (int32_t r = 0; r < n; ++r) {
                lfx::dd::value* row = sums.data() + lfx::packed_index(r, 0);
                for (int32_t c = 0; c <= r; ++c) row[c] = row[c] + lfx::dd::two_prod(x[r], x[c]);
            }
        }
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["ns/product"] = benchmark::Counter(
        static_cast<double>(rows) * static_cast<double>(lfx::packed_size(n)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(plain_products)->Arg(50)->Arg(300);
BENCHMARK(weighted_products)->Arg(50)->Arg(300);
BENCHMARK(inexact_deviations)->Arg(50)->Arg(300);
BENCHMARK(textbook_double_double)->Arg(50)->Arg(300);
