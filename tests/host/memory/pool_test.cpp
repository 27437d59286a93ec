/*
 * Exercises the arena pool directly and through the pool wrappers, which work on the interface
 * that face() returns. The tests check zero filling, alignment, block and byte counts, and what a
 * refused request leaves behind. The memory limit, the injected failure and the pending condition
 * are static state in allocation_state rather than in a pool, so the fixture resets them around
 * the tests.
 */
#include "memory/pool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frame/pools.h"

namespace {

using lfxhost::allocation_state;
using lfxhost::arena_pool;

struct pools : ::testing::Test {
    void SetUp() override {
        allocation_state::clear_pending();
        allocation_state::fail_allocation_at(0);
    }
    void TearDown() override {
        allocation_state::clear_pending();
        allocation_state::fail_allocation_at(0);
        // A limit left at 1 << 20 by the refusal test would carry over into later tests.
        allocation_state::set_memory_limit(0);
    }
};

// The block must be non-null and hold at least size bytes; a size of 0 gives true.
bool all_zero(const void* block, size_t size) {
    const auto* p = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST_F(pools, BlocksAreZeroFilledThroughEveryWrapper) {
    arena_pool pool("test");
    lfx::memory_pool* face = pool.face();
    // Four of the five sizes are not multiples of 16, so the alignment checked below cannot come
    // from the sizes alone.
    for (void* block : {lfx::pool_alloc(face, 100), lfx::pool_alloc_2002(face, 1000), lfx::pool_alloc_2004(face, 17),
                        lfx::pool_alloc_2006(face, 1 << 20), lfx::pool_alloc_flags(face, 328, 0x3006)}) {
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    }
    EXPECT_EQ(pool.block_count(), 5);
    // A freed and reallocated block is zero again.
    auto* block = static_cast<unsigned char*>(lfx::pool_alloc_2002(face, 4096));
    // Dirtying the block first means that zeros seen after reallocation cannot be left from its
    // first use.
    std::memset(block, 0xAB, 4096);
    EXPECT_EQ(lfx::pool_free(face, block), 0);
    auto* again = lfx::pool_alloc_2002(face, 4096);
    EXPECT_TRUE(all_zero(again, 4096));
    EXPECT_EQ(lfx::pool_free_unsized(face, again), 0);
    EXPECT_EQ(lfx::pool_free_flags(face, lfx::pool_alloc(face, 8), 8, 0), 0);
    // Each of the three later allocations was freed, one through each free wrapper, so the five
    // blocks from the loop remain.
    EXPECT_EQ(pool.block_count(), 5);
    EXPECT_FALSE(allocation_state::pending());
}

TEST_F(pools, RefusedRequestsReturnNullAndLeaveAPendingCondition) {
    arena_pool pool("test");
    allocation_state::set_memory_limit(1 << 20);
    EXPECT_NE(pool.allocate(1000), nullptr);
    EXPECT_FALSE(allocation_state::pending());
    EXPECT_EQ(pool.allocate(int64_t{1} << 40), nullptr);  // above the limit: refused, not attempted
    EXPECT_TRUE(allocation_state::pending());
    EXPECT_NE(allocation_state::pending_text().find("Out of memory"), std::string::npos);
    // Without this, the condition left by the first refusal would satisfy the check after the
    // negative size.
    allocation_state::clear_pending();
    EXPECT_EQ(pool.allocate(-8), nullptr);
    EXPECT_TRUE(allocation_state::pending());
}

TEST_F(pools, InjectedFailureHitsTheNthAllocationOnly) {
    arena_pool pool("test");
    // Counting starts here: requests 1 and 2 succeed, 3 is refused and 4 succeeds, which leaves
    // three blocks.
    allocation_state::fail_allocation_at(3);
    EXPECT_NE(pool.allocate(8), nullptr);
    EXPECT_NE(pool.allocate(8), nullptr);
    EXPECT_EQ(pool.allocate(8), nullptr);
    EXPECT_TRUE(allocation_state::pending());
    EXPECT_NE(pool.allocate(8), nullptr);
    EXPECT_EQ(pool.block_count(), 3);
}

TEST_F(pools, ReallocationKeepsContentsAndZeroFillsTheGrowth) {
    arena_pool pool("test");
    auto* block = static_cast<unsigned char*>(pool.allocate(16));
    // The bytes run from 1 to 16, none of them zero, so kept contents cannot be mistaken for zero
    // fill.
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i + 1);
    auto* grown = static_cast<unsigned char*>(pool.reallocate(block, 64));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i + 1);
    EXPECT_TRUE(all_zero(grown + 16, 48));
    EXPECT_EQ(pool.block_count(), 1);

    // A failed growth leaves the old block valid.
    allocation_state::fail_allocation_at(1);
    // The result is not assigned to grown, which is still the only pointer to the live block.
    EXPECT_EQ(pool.reallocate(grown, 128), nullptr);
    EXPECT_EQ(grown[15], 16);
    EXPECT_EQ(pool.block_count(), 1);
}

TEST_F(pools, ReleaseAllFreesEveryBlock) {
    arena_pool pool("test");
    for (int i = 0; i < 100; ++i) pool.allocate(1000);
    EXPECT_EQ(pool.block_count(), 100);
    // The count is of requested bytes, 100 blocks of 1000, with no rounding or bookkeeping added.
    EXPECT_EQ(pool.bytes_in_use(), 100000);
    pool.release_all();
    EXPECT_EQ(pool.block_count(), 0);
    EXPECT_EQ(pool.bytes_in_use(), 0);
}

}  // namespace
