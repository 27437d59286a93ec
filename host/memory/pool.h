// Host memory pools.  Each pool hands out zero-filled blocks, tracks every
// block it gave out and releases them all when the pool is destroyed.  A
// request that cannot be met (negative size, above the memory limit, the
// system refuses, or an injected failure) returns null and leaves a pending
// condition that the module asks for after a series of allocations.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "contract/host_context.h"

namespace lfxhost {

// Process-wide allocation state: the pending condition, the memory limit and
// the failure injection used by tests.
struct allocation_state {
    static void set_memory_limit(int64_t bytes);
    static int64_t memory_limit();
    // The n-th allocation from now on fails (n >= 1); 0 turns injection off.
    static void fail_allocation_at(int64_t n);
    // True while an injected failure is set and has not happened yet.
    static bool failure_armed();
    // Allocation requests counted since the process started (the failure
    // injection's count: fault sweeps learn from it how far to go).
    static int64_t allocations_counted();
    static bool pending();
    static std::string pending_text();
    static void clear_pending();
    static void raise_pending(const std::string& text);
    // Only requests of at least `bytes` bytes are counted (and may fail);
    // every request unless set.
    static void count_allocations_from(int64_t bytes);
    // Counts one allocation attempt of `size` bytes; true when it is to fail.
    static bool inject_failure(int64_t size);
};

class arena_pool {
public:
    explicit arena_pool(std::string name);
    ~arena_pool();
    arena_pool(const arena_pool&) = delete;
    arena_pool& operator=(const arena_pool&) = delete;

    lfx::memory_pool* face() { return &face_; }
    static arena_pool* from(lfx::memory_pool* pool);

    void* allocate(int64_t size);
    void release(void* block);
    void* reallocate(void* block, int64_t new_size);
    void release_all();

    const std::string& name() const { return name_; }
    int64_t block_count() const { return block_count_; }
    int64_t bytes_in_use() const { return bytes_in_use_; }
    // Blocks held by every pool of the process: after a step has ended, its
    // pools are gone and none of their blocks may be left.
    static int64_t live_blocks();

private:
    struct block_header {
        block_header* previous;
        block_header* next;
        int64_t size;
        int64_t guard;
    };
    static_assert(sizeof(block_header) % 16 == 0);

    block_header* header_of(void* block) const;
    void link(block_header* header);
    void unlink(block_header* header);

    lfx::memory_pool face_;  // must stay the first member: the module sees this
    std::string name_;
    std::mutex mutex_;
    block_header* first_ = nullptr;
    int64_t block_count_ = 0;
    int64_t bytes_in_use_ = 0;
};

}  // namespace lfxhost
