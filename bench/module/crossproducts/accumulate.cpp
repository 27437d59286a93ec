// The accumulation of weighted crossproducts into a packed matrix from rows
// in memory (n = 1e6 rows, p regressors plus the intercept), one private
// matrix per thread added at the end: the plain rank-one update (kernel),
// the data pass's update about a centre (centred: each row shifted by the
// first row before the update), beside OpenBLAS dsyrk computing the same
// crossproducts with as many threads.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "matrix/packed.h"

extern "C" void openblas_set_num_threads(int);

namespace {

constexpr int64_t rows = 1000000;

const std::vector<double>& data(int p) {
    static std::vector<double> x;
    static int made = -1;
    if (made != p) {
        const int64_t n = p + 1;
        x.assign(static_cast<size_t>(rows * n), 1.0);
        std::mt19937_64 g(7);
        std::normal_distribution<double> d;
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t j = 1; j < n; ++j) x[static_cast<size_t>(i * n + j)] = d(g);
        made = p;
    }
    return x;
}

// Runs body(t) for t < threads, each on a thread of its own; one thread is
// the calling one, so that the benchmark's CPU time is the work's.
template <class Body>
void on_threads(int threads, Body&& body) {
    if (threads == 1) {
        body(0);
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&body, t] { body(t); });
    for (std::thread& th : pool) th.join();
}

void kernel(benchmark::State& state) {
    const int p = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int n = p + 1;
    const std::vector<double>& x = data(p);
    const int64_t size = lfx::packed_size(n);
    std::vector<std::vector<double>> acc(static_cast<size_t>(threads), std::vector<double>(static_cast<size_t>(size)));
    for (auto _ : state) {
        on_threads(threads, [&](int t) {
            double* S = acc[static_cast<size_t>(t)].data();
            std::fill(S, S + size, 0.0);
            const int64_t lo = rows * t / threads, hi = rows * (t + 1) / threads;
            for (int64_t i = lo; i < hi; ++i) lfx::packed_rank1_update(&x[static_cast<size_t>(i * n)], n, 1.0, S);
        });
        for (int t = 1; t < threads; ++t)
            for (int64_t k = 0; k < size; ++k) acc[0][static_cast<size_t>(k)] += acc[static_cast<size_t>(t)][static_cast<size_t>(k)];
        benchmark::DoNotOptimize(acc[0].data());
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void centred(benchmark::State& state) {
    const int p = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int n = p + 1;
    const std::vector<double>& x = data(p);
    const int64_t size = lfx::packed_size(n);
    std::vector<double> centre(x.begin(), x.begin() + n);
    centre[0] = 0;
    std::vector<std::vector<double>> acc(static_cast<size_t>(threads), std::vector<double>(static_cast<size_t>(size)));
    // Each thread's shifted row with a cache line of padding either side.
    std::vector<std::vector<double>> shifted(static_cast<size_t>(threads), std::vector<double>(static_cast<size_t>(n) + 16));
    for (auto _ : state) {
        on_threads(threads, [&](int t) {
            double* S = acc[static_cast<size_t>(t)].data();
            double* y = shifted[static_cast<size_t>(t)].data() + 8;
            std::fill(S, S + size, 0.0);
            const int64_t lo = rows * t / threads, hi = rows * (t + 1) / threads;
            for (int64_t i = lo; i < hi; ++i)
                lfx::packed_centred_update(&x[static_cast<size_t>(i * n)], centre.data(), n, 1.0, S, y);
        });
        for (int t = 1; t < threads; ++t)
            for (int64_t k = 0; k < size; ++k) acc[0][static_cast<size_t>(k)] += acc[static_cast<size_t>(t)][static_cast<size_t>(k)];
        benchmark::DoNotOptimize(acc[0].data());
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

// The data pass's update as the paths now run it: rows about the centre
// gathered eight at a time, shifted and added in one block update (the same
// sums as the centred rank-one updates, bit for bit).
void blocked(benchmark::State& state) {
    const int p = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int n = p + 1;
    const std::vector<double>& x = data(p);
    const int64_t size = lfx::packed_size(n);
    std::vector<double> centre(x.begin(), x.begin() + n);
    centre[0] = 0;
    const std::vector<double> ones(8, 1.0);
    std::vector<std::vector<double>> acc(static_cast<size_t>(threads), std::vector<double>(static_cast<size_t>(size)));
    std::vector<std::vector<double>> shifted(static_cast<size_t>(threads), std::vector<double>(8 * static_cast<size_t>(n) + 16));
    for (auto _ : state) {
        on_threads(threads, [&](int t) {
            double* S = acc[static_cast<size_t>(t)].data();
            double* y = shifted[static_cast<size_t>(t)].data() + 8;
            std::fill(S, S + size, 0.0);
            const int64_t lo = rows * t / threads, hi = rows * (t + 1) / threads;
            for (int64_t i = lo; i < hi; i += 8)
                lfx::packed_centred_block(&x[static_cast<size_t>(i * n)], centre.data(), ones.data(),
                                          std::min<int64_t>(8, hi - i), n, S, y);
        });
        for (int t = 1; t < threads; ++t)
            for (int64_t k = 0; k < size; ++k) acc[0][static_cast<size_t>(k)] += acc[static_cast<size_t>(t)][static_cast<size_t>(k)];
        benchmark::DoNotOptimize(acc[0].data());
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void dsyrk(benchmark::State& state) {
    const int p = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int n = p + 1;
    const std::vector<double>& x = data(p);
    std::vector<double> C(static_cast<size_t>(n) * n);
    openblas_set_num_threads(threads);
    for (auto _ : state) {
        // Row-major rows are the columns of an n x rows column-major matrix.
        cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n, static_cast<int>(rows), 1.0, x.data(), n, 0.0, C.data(), n);
        benchmark::DoNotOptimize(C.data());
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void arguments(benchmark::internal::Benchmark* b) {
    for (int p : {10, 50, 100, 200})
        for (int t : {1, 2, 4, 8}) b->Args({p, t});
    b->ArgNames({"p", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}

}  // namespace

BENCHMARK(kernel)->Apply(arguments);
BENCHMARK(centred)->Apply(arguments);
BENCHMARK(blocked)->Apply(arguments);
BENCHMARK(dsyrk)->Apply(arguments);
