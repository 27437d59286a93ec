// Generated regression problems for the all-subsets benchmarks: n
// observations of K candidates and a dependent, and their working matrix
// (order K + 2: the intercept, the candidates, the dependent; corrected
// crossproducts, as the search receives them after the intercept sweep).
//   independent: N(0, 1) candidates, five of them with true effects;
//   ar1:         AR(1) candidates with rho = 0.9, the same five effects;
//   noise:       N(0, 1) candidates and a dependent unrelated to them.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace lfx::bench {

enum class generator { independent, ar1, noise };

inline const char* generator_name(generator g) {
    return g == generator::independent ? "independent" : g == generator::ar1 ? "ar1" : "noise";
}

struct subset_problem {
    int K = 0, n = 0;
    std::vector<double> data;  // n rows of K + 1 values, the dependent last
    std::vector<double> working, diagonal;
};

inline int64_t packed_at(int i, int j) { return i >= j ? int64_t{i} * (i + 1) / 2 + j : int64_t{j} * (j + 1) / 2 + i; }

inline subset_problem make_subset_problem(generator g, int K, int n, uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    subset_problem p;
    p.K = K;
    p.n = n;
    p.data.resize(static_cast<size_t>(n) * (K + 1));
    for (int i = 0; i < n; ++i) {
        double* row = &p.data[static_cast<size_t>(i) * (K + 1)];
        double previous = z(engine);
        for (int j = 0; j < K; ++j) {
            if (g == generator::ar1) {
                previous = 0.9 * previous + std::sqrt(1 - 0.81) * z(engine);
                row[j] = previous;
            } else {
                row[j] = z(engine);
            }
        }
        double y = z(engine);
        if (g != generator::noise)
            for (int e = 0; e < 5 && e < K; ++e) y += 0.4 * (e + 1) * row[(e * 7) % K] / 5.0;
        row[K] = y;
    }
    const int m = K + 2;
    p.working.assign(static_cast<size_t>(m) * (m + 1) / 2, 0.0);
    p.diagonal.assign(static_cast<size_t>(m), 0.0);
    std::vector<double> mean(static_cast<size_t>(K + 1), 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= K; ++j) mean[j] += p.data[static_cast<size_t>(i) * (K + 1) + j];
    for (double& v : mean) v /= n;
    for (int i = 0; i < n; ++i) {
        const double* row = &p.data[static_cast<size_t>(i) * (K + 1)];
        for (int a = 0; a <= K; ++a) {
            const double da = row[a] - mean[a];
            for (int b = 0; b <= a; ++b) p.working[packed_at(a + 1, b + 1)] += da * (row[b] - mean[b]);
            p.diagonal[a + 1] += row[a] * row[a];
        }
    }
    p.working[0] = -1.0 / n;
    return p;
}

}  // namespace lfx::bench
