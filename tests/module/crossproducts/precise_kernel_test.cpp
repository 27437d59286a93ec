// The double-double crossproducts of the near-exact pass, summed from rows
// in memory in each form their products take: every element agrees with
// the sum of the exact products in 113-bit arithmetic to within 2^-100 of
// the sum of their absolute values, and every build of the kernel (vector
// instructions or none) gives the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "crossproducts/precise_crossproducts.h"
#include "matrix/double_double.h"
#include "matrix/packed.h"
#include "matrix/vector_level.h"

namespace {

using lfx::dd::value;

struct rows_case {
    const char* name;
    double centre;        // of every column
    bool unit_weights;
    double scale;         // of the values about their mean
    double mean;
};

TEST(PreciseKernel, EveryFormAgreesWithExactSumsAndEveryBuild) {
    const rows_case cases[] = {
        // Deviations and weighted deviations exact: the plain products.
        {"plain", 0.0, true, 1.0, 0.0},
        // Weights whose products with a deviation are not exact doubles.
        {"weighted", 0.0, false, 1.0, 0.0},
        // Deviations that are not exact doubles (a centre of 0.1).
        {"inexact", 0.1, false, 1.0, 0.0},
        // A narrow range far from 0 about its middle, as the pass centres
        // it (every deviation exact).
        {"large mean", 1e7 + 0.5, true, 1.0, 1e7},
    };
    for (const int n : {2, 9, 23, 52}) {
        for (const rows_case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + " n=" + std::to_string(n));
            std::mt19937_64 g(static_cast<uint64_t>(n) * 31 + 7);
            std::normal_distribution<double> d;
            std::uniform_real_distribution<double> u(0.05, 3.0), v(0.0, 1.0);
            // 1100 rows: two full blocks and a short one, a short last tile.
            const int64_t count = 1100;
            std::vector<double> x(static_cast<size_t>(count * n), 1.0), w(static_cast<size_t>(count));
            for (int64_t i = 0; i < count; ++i) {
                for (int j = 1; j < n; ++j)
                    x[static_cast<size_t>(i * n + j)] = k.mean != 0 ? k.mean + v(g) : k.scale * d(g);
                w[static_cast<size_t>(i)] = k.unit_weights ? 1.0 : u(g);
            }
            std::vector<double> centre(static_cast<size_t>(n), k.centre);
            centre[0] = 0;
            // The exact products about the centre, summed in 113 bits.
            const int64_t elements = lfx::packed_size(n);
            std::vector<__float128> exact(static_cast<size_t>(elements), 0), size(static_cast<size_t>(elements), 0);
            for (int64_t i = 0; i < count; ++i) {
                std::vector<__float128> dev(static_cast<size_t>(n));
                dev[0] = 1;
                for (int j = 1; j < n; ++j)
                    dev[static_cast<size_t>(j)] =
                        static_cast<__float128>(x[static_cast<size_t>(i * n + j)]) - centre[static_cast<size_t>(j)];
                for (int r = 0; r < n; ++r)
                    for (int c = 0; c <= r; ++c) {
                        const __float128 p = static_cast<__float128>(w[static_cast<size_t>(i)]) *
                                             dev[static_cast<size_t>(r)] * dev[static_cast<size_t>(c)];
                        exact[static_cast<size_t>(lfx::packed_index(r, c))] += p;
                        size[static_cast<size_t>(lfx::packed_index(r, c))] += p < 0 ? -p : p;
                    }
            }
            std::vector<value> best(static_cast<size_t>(elements));
            lfx::detail::precise_rows_sums(x.data(), w.data(), count, n, centre.data(), best.data());
            for (int64_t e = 0; e < elements; ++e) {
                const __float128 got = static_cast<__float128>(best[static_cast<size_t>(e)].hi) +
                                       best[static_cast<size_t>(e)].lo;
                const __float128 error = got - exact[static_cast<size_t>(e)];
                EXPECT_LE(static_cast<double>(error < 0 ? -error : error),
                          std::ldexp(static_cast<double>(size[static_cast<size_t>(e)]), -100))
                    << "element " << e;
            }
            for (int level = 0; level < lfx::fma_vector_level(); ++level) {
                std::vector<value> other(static_cast<size_t>(elements));
                lfx::detail::precise_rows_sums(x.data(), w.data(), count, n, centre.data(), other.data(), level);
                for (int64_t e = 0; e < elements; ++e) {
                    ASSERT_EQ(other[static_cast<size_t>(e)].hi, best[static_cast<size_t>(e)].hi) << level << " " << e;
                    ASSERT_EQ(other[static_cast<size_t>(e)].lo, best[static_cast<size_t>(e)].lo) << level << " " << e;
                }
            }
        }
    }
}

}  // namespace
