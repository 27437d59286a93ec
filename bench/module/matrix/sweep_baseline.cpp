// The sweep of every pivot of an SPD matrix on 1, 2, 4 and 8 threads, beside
// LAPACK's inverse of the same matrix (dpotrf + dpotri, OpenBLAS's LAPACK
// kept to one thread) in the same run.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <random>
#include <string>
#include <vector>

#include "contract/entry.h"
#include "frame/host_binding.h"
#include "kernel/session.h"
#include "matrix/packed.h"
#include "matrix/sweep.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace {

std::vector<double> spd(int n) {
    std::mt19937_64 rng(n);
    std::normal_distribution<double> g;
    std::vector<double> P(lfx::packed_size(n));
    for (double& v : P) v = g(rng);
    for (int i = 0; i < n; ++i) P[lfx::packed_index(i, i)] = 2.0 * n + std::abs(P[lfx::packed_index(i, i)]);
    return P;
}

// force 1: every pivot on the threads, whatever the order (the order from
// which that pays sets sweep_threaded_order).
void sweep_all_pivots(benchmark::State& state, char force) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const std::vector<double> A = spd(n);
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    lfxhost::program_item step;
    step.procedure = "LFX";
    session.run_in_step(step, [&] {
        mcn_main(session.context(), &session);
        lfx::sweep_context ctx{};
        // As the procedure sets it up: one thread below the order where
        // threads may pay, above it the timed choice between both ways.
        lfx::sweep_setup(threads, n, 0, force, &ctx);
        std::vector<double> S;
        std::string status;
        // The model's pivots in one run, as the procedure's fit sweeps them.
        std::vector<int32_t> pivots(n);
        for (int k = 0; k < n; ++k) pivots[k] = k;
        const std::vector<double> tols(n, 0.0);
        for (auto _ : state) {
            state.PauseTiming();
            S = A;
            status.assign(n, '0');
            state.ResumeTiming();
            lfx::sweep_run(S.data(), pivots.data(), n, status.data(), tols.data(), nullptr, &ctx);
            benchmark::DoNotOptimize(S.data());
        }
        lfx::sweep_free(&ctx);
    });
    lfx::globals::host_context = nullptr;
}

void BM_sweep_all_pivots(benchmark::State& state) { sweep_all_pivots(state, 0); }
void BM_sweep_threaded(benchmark::State& state) { sweep_all_pivots(state, 1); }

void BM_lapack_inverse(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    openblas_set_num_threads(1);
    const std::vector<double> P = spd(n);
    std::vector<double> D0(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) D0[static_cast<size_t>(j) * n + i] = P[lfx::packed_index(i, j)];
    std::vector<double> D;
    for (auto _ : state) {
        state.PauseTiming();
        D = D0;
        state.ResumeTiming();
        int info = 0;
        dpotrf_("L", &n, D.data(), &n, &info);
        dpotri_("L", &n, D.data(), &n, &info);
        benchmark::DoNotOptimize(D.data());
    }
}

}  // namespace

BENCHMARK(BM_lapack_inverse)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sweep_all_pivots)
    ->ArgsProduct({{50, 100, 250, 500, 1000, 2000}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_sweep_threaded)
    ->ArgsProduct({{50, 100, 150, 200, 250, 300, 400, 500, 1000}, {2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
