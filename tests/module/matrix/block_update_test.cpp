// The blocked crossproducts update against one rank-one update per row:
// the same bits for every block length and every instruction-set build
// the processor has, zeros and weights included.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/block_update.h"
#include "frame/fault.h"
#include "matrix/packed.h"

namespace {

// Builds the expected triangle by adding weighted, centred rows one at a time, then requires the
// blocked routines to reach exactly equal values from the same start. Rounding depends on the
// order of additions, so a blocked version that regroups them can fail here. A second test checks
// that an overflowing product ends in an exception.
TEST(BlockedUpdate, SameBitsAsOneRankOneUpdatePerRow) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> g(3.0, 100.0);
    for (int n : {1, 2, 7, 9, 33, 70}) {
        for (int count : {1, 3, 8, 13, 40}) {
            std::vector<double> x(static_cast<size_t>(count * n)), c(static_cast<size_t>(n)), w(static_cast<size_t>(count));
            for (double& v : x) v = rng() % 5 == 0 ? 0.0 : g(rng);
            for (double& v : c) v = g(rng);
            // A zero centre keeps the zeros of column 0 at zero after centring; in the other
            // columns they become nonzero.
            c[0] = 0;
            for (double& v : w) v = rng() % 3 == 0 ? 1.0 : 0.25 + static_cast<double>(rng() % 100);
            std::vector<double> base(static_cast<size_t>(lfx::packed_size(n)));
            for (double& v : base) v = g(rng);
            std::vector<double> expected = base, y(static_cast<size_t>(n));
            for (int r = 0; r < count; ++r)
                lfx::packed_centred_update(&x[static_cast<size_t>(r * n)], c.data(), n, w[static_cast<size_t>(r)],
                                           expected.data(), y.data());
            // The loop stops at the level the processor reports, so no build runs with
            // instructions it lacks.
            for (int level = 0; level <= lfx::common::cpu_vector_level(); ++level) {
                std::vector<double> got = base, rows(static_cast<size_t>(count * n));
                lfx::common::block_centred_update(x.data(), c.data(), w.data(), count, n, got.data(), rows.data(), level);
                EXPECT_EQ(got, expected) << "n " << n << " rows " << count << " level " << level;
            }
            // The same data goes through the entry point that takes no level.
            std::vector<double> got = base, rows(static_cast<size_t>(count * n));
            lfx::packed_centred_block(x.data(), c.data(), w.data(), count, n, got.data(), rows.data());
            EXPECT_EQ(got, expected) << "n " << n << " rows " << count;
        }
    }
}

TEST(BlockedUpdate, OverflowRaisesTheFault) {
    // The first row's weighted square is 1e200 * 1e200 * 1e200, far above the largest double,
    // about 1.8e308.
    const double y[] = {1, 1e200, 1, 1};
    const double w[] = {1e200, 1};
    std::vector<double> S(3, 0);
    EXPECT_THROW(lfx::packed_rows_update(y, w, 2, 2, S.data()), lfx::floating_point_fault);
}

}  // namespace
