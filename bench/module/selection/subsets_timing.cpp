// lfx_subsets_timing GENERATOR K BEST N DATA.csv
// Generates the problem (subsets_data.h), writes its data to DATA.csv with
// every digit, runs the all-subsets search by R-square on one thread, and
// prints:
//   seconds S          the fastest of the runs (at least 3, or 1 s)
//   pivots P           pivots of one search
//   rss SIZE RANK RSS  every (size, rank) of the lists
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "selection/subsets.h"
#include "subsets_data.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s independent|ar1|noise K BEST N DATA.csv\n", argv[0]);
        return 2;
    }
    using lfx::bench::generator;
    const generator g = std::strcmp(argv[1], "ar1") == 0     ? generator::ar1
                        : std::strcmp(argv[1], "noise") == 0 ? generator::noise
                                                             : generator::independent;
    const int K = std::atoi(argv[2]);
    const int best = std::atoi(argv[3]);
    const int n = std::atoi(argv[4]);
    const lfx::bench::subset_problem p = lfx::bench::make_subset_problem(g, K, n, 20261214u + K);
    if (FILE* out = std::fopen(argv[5], "w")) {
        for (int j = 0; j < K; ++j) std::fprintf(out, "x%d,", j + 1);
        std::fprintf(out, "y\n");
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= K; ++j)
                std::fprintf(out, "%.17g%c", p.data[static_cast<size_t>(i) * (K + 1) + j], j == K ? '\n' : ',');
        std::fclose(out);
    }
    std::vector<int32_t> candidates;
    for (int j = 1; j <= K + 1; ++j) candidates.push_back(j);
    lfx::subset_search_context c;
    if (lfx::subset_search_create(&c, p.working.data(), K + 2, candidates.data(), K, best, 1, n, 1, 0, 0.0, 0, K,
                                  1.110223024625157e-7, p.diagonal.data()) != 0)
        return 1;
    double fastest = 1e300, spent = 0;
    for (int run = 0; run < 3 || (spent < 1.0 && run < 100); ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t rc = lfx::subset_search(&c);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0) return 1;
        fastest = t < fastest ? t : fastest;
        spent += t;
    }
    std::printf("seconds %.9g\npivots %.0f\n", fastest, c.pivot_count);
    const double total = p.working[lfx::bench::packed_at(K + 1, K + 1)];
    for (int s = 1; s <= K; ++s)
        for (int r = 0; r < best; ++r) {
            const size_t e = static_cast<size_t>((s - 1) * best + r);
            if (c.list_values[e] == __builtin_inf()) continue;
            std::printf("rss %d %d %.17g\n", s, r + 1, c.list_residuals[e] * total);
        }
    return 0;
}
