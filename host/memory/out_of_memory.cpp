/*
 * Replaces the global operator new and delete with malloc, posix_memalign and free, so that a
 * refused request throws an exception carrying its size. Each request is first compared with the
 * counting threshold; those at or above it go through the failure-injection counters, which can
 * refuse them before the system is asked. The exception formats its message into its own fixed
 * array, so that reporting a failure needs no further string memory. The counters are atomics
 * shared by all threads.
 */
#include "memory/out_of_memory.h"

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace lfxhost {

// snprintf cuts the text to fit size. From 1 MB up the size is also given in MB: 3145728 bytes
// reads as 3145728 bytes (3.0 MB), while 65536 bytes is given in bytes alone.
void describe_out_of_memory(size_t bytes, char* text, size_t size) {
    // No allocation here: the free store has just refused one.
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mb >= 1.0)
        std::snprintf(text, size, "Out of memory: a request for %zu bytes (%.1f MB) could not be met.", bytes, mb);
    else
        std::snprintf(text, size, "Out of memory: a request for %zu bytes could not be met.", bytes);
}

namespace {
// A countdown of 0 means that no failure is armed. These atomics are initialised with constants,
// so they are ready before any static constructor that allocates.
std::atomic<long long> large_countdown{0};
std::atomic<long long> large_counted{0};
std::atomic<bool> large_counting_suspended{false};
std::atomic<size_t> counted_from{large_allocation};
}  // namespace

// The floor of 1 still counts every request, since the allocators turn a size of 0 into 1 before
// they compare.
void count_allocations_from(size_t bytes) { counted_from.store(std::max<size_t>(bytes, 1)); }
bool counted_size(size_t bytes) { return bytes >= counted_from.load(std::memory_order_relaxed); }

void suspend_large_allocation_counting(bool suspended) { large_counting_suspended.store(suspended); }

// Arming replaces a countdown still running, but leaves large_counted alone: a caller that wants
// the count of one run takes the difference between two readings.
void fail_large_allocation_at(long long n) { large_countdown.store(n > 0 ? n : 0); }
bool large_allocation_failure_armed() { return large_countdown.load() > 0; }
long long large_allocations_counted() { return large_counted.load(); }

// Counts a large request; true when it is the one to fail.
bool large_allocation_fails() {
    if (large_counting_suspended.load(std::memory_order_relaxed)) return false;
    large_counted.fetch_add(1, std::memory_order_relaxed);
    if (large_countdown.load(std::memory_order_relaxed) <= 0) return false;
    // fetch_sub returns the value before the subtraction: armed with 3, two requests pass and the
    // third sees 1 and fails. Threads racing past the test above may take the countdown below 0,
    // which reads as off.
    return large_countdown.fetch_sub(1) == 1;
}

// For an out_of_memory the pointer leads into e itself, so it must not be used after e is gone.
const char* out_of_memory_text(const std::bad_alloc& e) {
    if (const auto* o = dynamic_cast<const out_of_memory*>(&e)) return o->what();
    return "Out of memory: a request for memory could not be met.";
}

out_of_memory::out_of_memory(size_t bytes) : bytes_(bytes) { describe_out_of_memory(bytes, text_, sizeof text_); }

out_of_memory::out_of_memory(size_t bytes, const char* output) : bytes_(bytes) {
    // No allocation here either.
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    // A size of 0 stands for unknown here: out_of_memory_writing passes it for a plain
    // std::bad_alloc.
    if (bytes == 0)
        std::snprintf(text_, sizeof text_, "Out of memory while %s was written: a request for memory could not be met.",
                      output);
    else if (mb >= 1.0)
        std::snprintf(text_, sizeof text_,
                      "Out of memory while %s was written: a request for %zu bytes (%.1f MB) could not be met.", output,
                      bytes, mb);
    else
        std::snprintf(text_, sizeof text_, "Out of memory while %s was written: a request for %zu bytes could not be met.",
                      output, bytes);
}

std::exception_ptr out_of_memory_writing(const std::bad_alloc& e, const char* output) {
    const auto* o = dynamic_cast<const out_of_memory*>(&e);
    return std::make_exception_ptr(out_of_memory(o != nullptr ? o->bytes() : 0, output));
}

}  // namespace lfxhost

// The process's free store: as the standard library's, but a request that
// cannot be met throws lfxhost::out_of_memory with its size.
namespace {

void* allocate(std::size_t size) {
    // malloc(0) may return null, which the loop below would take for a refusal; new has to return
    // a real pointer even for 0 bytes.
    if (size == 0) size = 1;
    if (lfxhost::counted_size(size) && lfxhost::large_allocation_fails()) throw lfxhost::out_of_memory(size);
    // The usual new-handler protocol: the handler is expected to free memory, install another
    // handler, throw or end the process. One that merely returns makes the loop try again, and
    // with no handler installed the request fails at once.
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw lfxhost::out_of_memory(size);
        handler();
    }
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    // posix_memalign wants an alignment that is a multiple of the pointer size, so a smaller one
    // is raised: with 8-byte pointers, 4 becomes 8.
    const size_t a = std::max(static_cast<size_t>(alignment), sizeof(void*));
    if (size == 0) size = 1;
    if (lfxhost::counted_size(size) && lfxhost::large_allocation_fails()) throw lfxhost::out_of_memory(size);
    for (;;) {
        void* p = nullptr;
        if (::posix_memalign(&p, a, size) == 0) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw lfxhost::out_of_memory(size);
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
// Blocks from malloc and from posix_memalign both go back through free, so every form of delete
// can do the same and ignore the size and alignment it is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
// The nothrow forms go through the same free store, so that every block
// this file hands out is returned by the deletes above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // allocate reports failure by throwing, and so may a new-handler; in a noexcept function
    // either would end the process unless caught and turned into null.
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocate_aligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocate_aligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
