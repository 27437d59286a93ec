// The database's crossproducts aggregate, one row at a time as the server's
// executor calls its step function (outside the server: server_stand_ins.c),
// beside a plain step that adds each used row's products to the triangle at
// once.  Rows per second; rows of 11 values (a model of 10 regressors) and
// of 3 and 50, weights and frequencies of 1 (no WEIGHT or FREQ) or varying.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sscp_bench.h"

namespace {

constexpr int kRows = 4096;

struct rows {
    std::vector<double> x, w, f;
};

const rows& data(int p) {
    static std::vector<rows> made(64);
    rows& r = made[static_cast<size_t>(p)];
    if (r.x.empty()) {
        std::mt19937_64 rng(7);
        std::normal_distribution<double> normal(100.0, 15.0);
        r.x.resize(static_cast<size_t>(kRows) * p);
        for (double& v : r.x) v = normal(rng);
        std::uniform_int_distribution<int> small(1, 4);
        for (int i = 0; i < kRows; ++i) {
            r.w.push_back(0.5 * small(rng));
            r.f.push_back(small(rng));
        }
    }
    return r;
}

void BM_sscp_step(benchmark::State& state) {
    const int p = static_cast<int>(state.range(0));
    const bool weighted = state.range(1) != 0;
    const rows& r = data(p);
    for (auto _ : state) {
        sscp_bench_call* call = sscp_bench_begin(p);
        for (int i = 0; i < kRows; ++i)
            sscp_bench_row(call, weighted ? r.w[static_cast<size_t>(i)] : 1.0,
                           weighted ? r.f[static_cast<size_t>(i)] : 1.0, &r.x[static_cast<size_t>(i) * p]);
        benchmark::DoNotOptimize(sscp_bench_end(call));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_sscp_step)->ArgsProduct({{3, 11, 50}, {0, 1}});

// The plain step: the same record rules, each used row's deviations from
// the first used row and their products added to the sums and the
// triangle at once.
void BM_plain_step(benchmark::State& state) {
    const int p = static_cast<int>(state.range(0));
    const bool weighted = state.range(1) != 0;
    const rows& r = data(p);
    const size_t tri = static_cast<size_t>(p) * (p + 1) / 2;
    std::vector<double> sums(static_cast<size_t>(p)), cross(tri), centre(static_cast<size_t>(p)),
        d(static_cast<size_t>(p));
    for (auto _ : state) {
        double counts[6] = {};
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(cross.begin(), cross.end(), 0.0);
        for (int i = 0; i < kRows; ++i) {
            const double* x = &r.x[static_cast<size_t>(i) * p];
            const double w = weighted ? r.w[static_cast<size_t>(i)] : 1.0;
            const double f = weighted ? r.f[static_cast<size_t>(i)] : 1.0;
            counts[0] += 1;
            bool ok = std::isfinite(w) && std::isfinite(f);
            const double fv = f >= 1 ? std::floor(f) : 0;
            if (std::isfinite(f)) counts[2] += fv;
            for (int k = 0; k < p && ok; ++k) ok = std::isfinite(x[k]);
            if (!ok) {
                counts[5] += 1;
                continue;
            }
            const double u = w > 0 ? w * fv : 0;
            if (u <= 0) continue;
            if (counts[1] == 0) std::memcpy(centre.data(), x, sizeof(double) * static_cast<size_t>(p));
            counts[1] += 1;
            counts[3] += fv;
            counts[4] += u;
            double* c = cross.data();
            for (int k = 0; k < p; ++k) {
                d[static_cast<size_t>(k)] = x[k] - centre[static_cast<size_t>(k)];
                const double ud = u * d[static_cast<size_t>(k)];
                sums[static_cast<size_t>(k)] += ud;
                for (int j = 0; j <= k; ++j) c[j] += ud * d[static_cast<size_t>(j)];
                c += k + 1;
            }
        }
        benchmark::DoNotOptimize(counts);
        benchmark::DoNotOptimize(cross.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_plain_step)->ArgsProduct({{3, 11, 50}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
