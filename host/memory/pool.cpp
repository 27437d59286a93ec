/*
 * Hands out zeroed memory blocks, each behind a hidden header that links it into its pool's list,
 * so that a pool can free whatever is still live when it is emptied or destroyed. Calls through
 * the function pointers in face_ are turned back into calls on the pool object. A failed
 * allocation returns null and leaves a message in a pending condition shared by all pools, which
 * stays until it is cleared. state_mutex guards that condition and the limits; each pool's own
 * mutex_ guards its list and totals.
 */
#include "memory/pool.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace lfxhost {

namespace {

constexpr int64_t guard_value = 0x6c66782d706f6f6cLL;  // marks a live block

// Dividing before multiplying keeps the intermediate value small: 4194304 pages of 4096 bytes (16
// GB) give 3145728 pages, or 12 GB. When the system does not tell its memory, the limit is 16 GB.
int64_t default_memory_limit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return int64_t{1} << 34;
    // Three quarters of physical memory: leave room for the host itself.
    return static_cast<int64_t>(pages) / 4 * 3 * page_size;
}

std::mutex state_mutex;
int64_t limit_bytes = default_memory_limit();
int64_t failure_countdown = 0;
int64_t allocation_count = 0;
int64_t counted_from = 0;
std::string pending_condition;
std::atomic<bool> condition_pending{false};
std::atomic<int64_t> blocks_of_all_pools{0};

void* face_allocate(lfx::memory_pool* pool, int64_t size, int64_t /*flags*/) {
    return arena_pool::from(pool)->allocate(size);
}

// The caller's size is not used; the header holds the size that the pool's totals were raised by.
int64_t face_free(lfx::memory_pool* pool, void* block, int64_t /*size*/, int64_t /*flags*/) {
    arena_pool::from(pool)->release(block);
    return 0;
}

}  // namespace

void allocation_state::set_memory_limit(int64_t bytes) {
    std::lock_guard<std::mutex> lock(state_mutex);
    limit_bytes = bytes > 0 ? bytes : default_memory_limit();
}

int64_t allocation_state::memory_limit() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return limit_bytes;
}

void allocation_state::fail_allocation_at(int64_t n) {
    std::lock_guard<std::mutex> lock(state_mutex);
    failure_countdown = n > 0 ? n : 0;
}

bool allocation_state::failure_armed() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return failure_countdown > 0;
}

int64_t allocation_state::allocations_counted() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return allocation_count;
}

void allocation_state::count_allocations_from(int64_t bytes) {
    std::lock_guard<std::mutex> lock(state_mutex);
    counted_from = bytes > 0 ? bytes : 0;
}

// Requests below counted_from neither count nor fail. Armed with 2, the first counted request
// takes the countdown to 1 and passes, and the second takes it to 0 and fails; after that nothing
// fails until it is armed again, though counting goes on.
bool allocation_state::inject_failure(int64_t size) {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (size < counted_from) return false;
    ++allocation_count;
    if (failure_countdown == 0) return false;
    return --failure_countdown == 0;
}

bool allocation_state::pending() { return condition_pending.load(); }

std::string allocation_state::pending_text() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return pending_condition;
}

void allocation_state::clear_pending() {
    std::lock_guard<std::mutex> lock(state_mutex);
    pending_condition.clear();
    condition_pending = false;
}

void allocation_state::raise_pending(const std::string& text) {
    std::lock_guard<std::mutex> lock(state_mutex);
    // The first message is kept until clear_pending; later failures do not overwrite it.
    if (!condition_pending) pending_condition = text;
    condition_pending = true;
}

arena_pool::arena_pool(std::string name) : name_(std::move(name)) {
    face_.allocate = &face_allocate;
    face_.free = &face_free;
}

arena_pool::~arena_pool() { release_all(); }

int64_t arena_pool::live_blocks() { return blocks_of_all_pools.load(); }

arena_pool* arena_pool::from(lfx::memory_pool* pool) {
    // face_ is the first member of a class without virtual functions, so the
    // pool object and its face share one address.
    return reinterpret_cast<arena_pool*>(pool);
}

// Reads the bytes just before block, so even a pointer from elsewhere must have a header's worth
// of readable memory in front of it.
arena_pool::block_header* arena_pool::header_of(void* block) const {
    auto* header = reinterpret_cast<block_header*>(static_cast<char*>(block) - sizeof(block_header));
    return header->guard == guard_value ? header : nullptr;
}

// Neither link nor unlink locks: the caller must hold mutex_, as the list and the pool's totals
// change together.
void arena_pool::link(block_header* header) {
    header->previous = nullptr;
    header->next = first_;
    if (first_ != nullptr) first_->previous = header;
    first_ = header;
    ++block_count_;
    ++blocks_of_all_pools;
    bytes_in_use_ += header->size;
}

void arena_pool::unlink(block_header* header) {
    if (header->previous != nullptr) header->previous->next = header->next;
    else first_ = header->next;
    if (header->next != nullptr) header->next->previous = header->previous;
    --block_count_;
    --blocks_of_all_pools;
    bytes_in_use_ -= header->size;
}

void* arena_pool::allocate(int64_t size) {
    const int64_t limit = allocation_state::memory_limit();
    // The limit applies to each request by itself; bytes already in use are not added. Taking the
    // header's size from the limit, rather than adding it to size, avoids overflow for a huge
    // size.
    if (size < 0 || size > limit - static_cast<int64_t>(sizeof(block_header))) {
        allocation_state::raise_pending("Out of memory: a request for " + std::to_string(size) +
                                        " bytes exceeds the memory available (" + std::to_string(limit) +
                                        " bytes).");
        return nullptr;
    }
    // Comes after the limit check, so a request refused there is not counted towards an injected
    // failure.
    if (allocation_state::inject_failure(size)) {
        allocation_state::raise_pending("Out of memory: a request for " + std::to_string(size) +
                                        " bytes could not be met.");
        return nullptr;
    }
    void* raw = std::calloc(1, sizeof(block_header) + static_cast<size_t>(size));
    if (raw == nullptr) {
        allocation_state::raise_pending("Out of memory: a request for " + std::to_string(size) +
                                        " bytes could not be met.");
        return nullptr;
    }
    auto* header = static_cast<block_header*>(raw);
    header->size = size;
    header->guard = guard_value;
    std::lock_guard<std::mutex> lock(mutex_);
    link(header);
    // The caller's memory begins right after the header; header_of steps back by the same
    // distance.
    return header + 1;
}

void arena_pool::release(void* block) {
    if (block == nullptr) return;
    block_header* header = header_of(block);
    if (header == nullptr) return;  // not a block of a host pool: leave it alone
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unlink(header);
    }
    header->guard = 0;
    std::free(header);
}

// Always moves to a new block, so both must fit in memory for a moment. Growing 100 bytes to 160
// copies 100 and leaves the other 60 zero; shrinking to 40 copies 40. A block without the guard
// value gives null and raises no condition.
void* arena_pool::reallocate(void* block, int64_t new_size) {
    if (block == nullptr) return allocate(new_size);
    block_header* header = header_of(block);
    if (header == nullptr) return nullptr;
    const int64_t old_size = header->size;
    void* grown = allocate(new_size);
    if (grown == nullptr) return nullptr;  // the old block stays valid
    std::memcpy(grown, block, static_cast<size_t>(old_size < new_size ? old_size : new_size));
    release(block);
    return grown;
}

// Frees the blocks directly instead of through release, which would lock mutex_ a second time and
// hang. The shared count drops by block_count_ in one step, so that must happen before
// block_count_ is reset. The pool can be used again afterwards, but every pointer it gave out is
// dead.
void arena_pool::release_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (first_ != nullptr) {
        block_header* header = first_;
        first_ = header->next;
        header->guard = 0;
        std::free(header);
    }
    blocks_of_all_pools -= block_count_;
    block_count_ = 0;
    bytes_in_use_ = 0;
}

}  // namespace lfxhost
