// The picture of a dense layer of markers when memory runs out while a
// marker's shape is first drawn.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "memory/out_of_memory.h"
#include "output/graphs/marker_raster.h"

namespace {

using lfxhost::output::graphs::marker_raster;

// Rings and discs of radius r centred at every eighth of a pixel: each of
// the shape's stamps is laid down.
std::string picture(double r) {
    marker_raster p(0, 0, 60, 60, 1);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            p.ring(6 + 6 * i + i / 8.0, 6 + 6 * j + j / 8.0, r);
            p.disc(9 + 6 * i + j / 8.0, 9 + 6 * j + i / 8.0, r / 2);
        }
    return p.png("#102030");
}

// The same picture drawn on a thread of its own, whose shapes are drawn
// afresh.
std::string fresh_picture(double r) {
    std::string drawn;
    std::thread([&] { drawn = picture(r); }).join();
    return drawn;
}

// Every request made while a picture of new shapes is drawn is refused in
// turn: the refusal reaches the caller, and the next picture of the same
// shapes on that thread is whole (a shape kept half drawn would be laid
// down without its cover: nothing, or a read through null).  In a child
// process, so that a crash fails the test rather than the whole run.
TEST(MarkerRaster, AShapeIsKeptOnlyWhenDrawnWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            long long refused = 1;
            for (;; ++refused) {
                // A radius of its own for each refusal: no shape drawn
                // before is found in the thread's cache.
                const double r = 3 + static_cast<double>(refused) / 1024;
                const std::string expected = fresh_picture(r);
                bool thrown = false;
                lfxhost::count_allocations_from(1);
                lfxhost::fail_large_allocation_at(refused);
                try {
                    (void)picture(r);
                } catch (const std::bad_alloc&) {
                    thrown = true;
                }
                const bool reached = !lfxhost::large_allocation_failure_armed();
                lfxhost::fail_large_allocation_at(0);
                lfxhost::count_allocations_from(lfxhost::large_allocation);
                if (!reached) break;
                if (!thrown) {
                    std::fprintf(stderr, "refused request %lld: no failure reached the caller\n", refused);
                    std::exit(1);
                }
                if (picture(r) != expected) {
                    std::fprintf(stderr, "refused request %lld: the next picture differs\n", refused);
                    std::exit(1);
                }
            }
            // The shapes' own requests were among those refused.
            std::exit(refused > 130 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
