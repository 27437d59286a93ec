// Time per exact p-value of Wilks' lambda, the Hotelling-Lawley trace and
// Roy's largest root at s = 2, 5 and 10 (p = s variables, q = s + 1
// hypothesis and nu = 40 error degrees of freedom), each at the statistic
// whose p-value is 0.05, beside one incomplete beta call (the s = 1 case) as
// the baseline.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "distributions/beta.h"
#include "distributions/exact.h"

namespace {

using namespace lfx;

// Remembers each block handed out, since heap_free releases nothing and heap_destroy needs the
// list to return the memory.
struct heap_pool : memory_pool {
    std::vector<void*> blocks;
};
// Blocks come zeroed from calloc. The downcast holds only for pools made by heap_create.
void* heap_allocate(memory_pool* p, int64_t size, int64_t) {
    void* b = std::calloc(1, static_cast<size_t>(size));
    static_cast<heap_pool*>(p)->blocks.push_back(b);
    return b;
}
// Does nothing and returns 0: a block stays valid until heap_destroy, so a pool's memory only
// grows while it lives.
int64_t heap_free(memory_pool*, void*, int64_t, int64_t) { return 0; }
memory_pool* heap_create(void*) {
    auto* p = new heap_pool;
    p->allocate = heap_allocate;
    p->free = heap_free;
    return p;
}
// Deletes through the derived type so that the block list is destroyed along with the pool.
void heap_destroy(memory_pool* p, void*) {
    auto* h = static_cast<heap_pool*>(p);
    for (void* b : h->blocks) std::free(b);
    delete h;
}
const exact_pool_source heap_source{heap_create, heap_destroy, nullptr};

constexpr int nu = 40;

double wilks_cdf(double lambda, int s) {
    wilks_job j{};
    j.flags = 1, j.lambda = lambda, j.p = s, j.q = s + 1, j.nu = nu, j.pool_source = &heap_source;
    wilks_lambda_exact_cdf(&j, 0);
    return j.probability;
}
double hl_cdf(double u, int s) {
    hl_job j{};
    // u is scaled by nu / (s + 1) to give the statistic: at s = 2 the factor is 40 / 3, so u = 3
    // becomes 40.
    j.flags = 1, j.statistic = u * nu / (s + 1), j.p = s, j.m = s + 1, j.n = nu, j.pool_source = &heap_source;
    hotelling_lawley_exact_cdf(&j, 0);
    return j.probability;
}
double roy_cdf(double theta, int s) {
    roy_job j{};
    // With q = s + 1, m = (|q - p| - 1) / 2 is 0. Dividing by 2.0 keeps the half in n: s = 2 gives
    // 18.5.
    j.flags = 1, j.theta = theta, j.s = s, j.m = 0, j.n = (nu - s - 1) / 2.0, j.pool_source = &heap_source;
    roy_root_exact_cdf(&j, 0);
    return j.probability;
}

// The point where an increasing distribution function reaches target.
template <class F>
double solve(F cdf, double lo, double hi, double target) {
    // Fifty halvings shrink the bracket by 2^50, so a width of 1 ends near 1e-15. The target must
    // be reached between lo and hi, or the result settles at an end.
    for (int i = 0; i < 50; ++i) {
        double mid = (lo + hi) / 2;
        (cdf(mid) < target ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

void baseline_incomplete_beta(benchmark::State& state) {
    double cdf, density;
    for (auto _ : state) {
        incomplete_beta(0.3, 20, 1.5, &cdf, &density);
        benchmark::DoNotOptimize(cdf);
    }
}
BENCHMARK(baseline_incomplete_beta);

void wilks_exact_pvalue(benchmark::State& state) {
    int s = static_cast<int>(state.range(0));
    // Small lambda speaks against the hypothesis, so the p-value is the lower tail and the target
    // is 0.05 itself. The search runs before the timed loop.
    double lambda = solve([s](double l) { return wilks_cdf(l, s); }, 1e-6, 1, 0.05);
    for (auto _ : state) benchmark::DoNotOptimize(wilks_cdf(lambda, s));
}
BENCHMARK(wilks_exact_pvalue)->Arg(2)->Arg(5)->Arg(10);

void hotelling_lawley_exact_pvalue(benchmark::State& state) {
    int s = static_cast<int>(state.range(0));
    // Large values reject here, so an upper tail of 0.05 means solving for 0.95.
    double u = solve([s](double v) { return hl_cdf(v, s); }, 1e-6, 50, 0.95);
    for (auto _ : state) benchmark::DoNotOptimize(hl_cdf(u, s));
}
BENCHMARK(hotelling_lawley_exact_pvalue)->Arg(2)->Arg(5)->Arg(10);

void roy_exact_pvalue(benchmark::State& state) {
    int s = static_cast<int>(state.range(0));
    // The root lies between 0 and 1, and the bracket stops short of both ends.
    double theta = solve([s](double t) { return roy_cdf(t, s); }, 1e-6, 0.999, 0.95);
    for (auto _ : state) benchmark::DoNotOptimize(roy_cdf(theta, s));
}
BENCHMARK(roy_exact_pvalue)->Arg(2)->Arg(5)->Arg(10);

}  // namespace
