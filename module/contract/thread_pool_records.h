// The records of the thread-pool extension "qvbamz" that both the module
// and the host read: the pool pair, the worker type, the create request and
// the slots of the extension's objects.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

// The pool as its user keeps it (at the head of a larger record).
struct zpud_pool {
    void* extension;  // the loaded extension object
    void* pool;       // the pool object the extension created
};
static_assert(sizeof(zpud_pool) == 16);

// A pool thread calls worker(context, item) for each queued item; the
// context carries nothing the users read, the result is not used.
using zpud_worker = int64_t (*)(void* context, void* item);

// The pool-creation request handed to the extension (104 bytes).
struct zpud_create_request {
    int64_t threads;      // 0
    int64_t max_threads;  // 8: the same count
    int64_t one;          // 16: 1
    zpud_worker worker;   // 24
    unsigned char reserved_20[0x30 - 0x20];
    uint32_t mode;  // 48: 0xA0000000
    unsigned char reserved_34[104 - 0x34];
};
static_assert(offsetof(zpud_create_request, worker) == 24);
static_assert(offsetof(zpud_create_request, mode) == 48);
static_assert(sizeof(zpud_create_request) == 104);

// Byte offsets of the routines in the host objects' tables.  Every host
// object begins with a pointer to its routine table; the object is always
// the first argument.
namespace host_slot {
inline constexpr int kernel_create_event = 0x10;      // (kernel, event record, 0, 0) -> event or null
inline constexpr int kernel_load_extension = 0x48;    // (kernel, UTF-16 name, length, journal) -> extension or null
inline constexpr int extension_release = 0x10;        // (extension)
inline constexpr int extension_create_pool = 0x48;    // (extension, request, 0, 0) -> pool or null
inline constexpr int pool_destroy = 0x10;             // (pool)
inline constexpr int pool_enqueue = 0x18;             // (pool, item, 0, 0, 0) -> 0 on success
inline constexpr int pool_shutdown = 0x20;            // (pool, 0, 0, 0)
inline constexpr int pool_after_wait = 0x28;          // (pool)
inline constexpr int pool_attach_event = 0x38;        // (pool, event) -> 0 on success
inline constexpr int event_release = 0x10;            // (event)
}  // namespace host_slot

}  // namespace lfx
