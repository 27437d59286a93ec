// Thin wrappers over a host memory pool's allocate and free routines.  The
// flag values are the host's and are passed through unchanged.
#pragma once

#include <cstdint>

#include "contract/host_context.h"

namespace lfx {

inline void* pool_alloc_flags(memory_pool* pool, int64_t size, int64_t flags) {
    return pool->allocate(pool, size, flags);
}
inline void* pool_alloc(memory_pool* pool, int64_t size) { return pool_alloc_flags(pool, size, 0x2000); }
inline void* pool_alloc_2002(memory_pool* pool, int64_t size) { return pool_alloc_flags(pool, size, 0x2002); }
inline void* pool_alloc_2004(memory_pool* pool, int64_t size) { return pool_alloc_flags(pool, size, 0x2004); }
inline void* pool_alloc_2006(memory_pool* pool, int64_t size) { return pool_alloc_flags(pool, size, 0x2006); }

inline int32_t pool_free_flags(memory_pool* pool, void* block, int64_t size, int64_t flags) {
    pool->free(pool, block, size, flags);
    return 0;
}
inline int32_t pool_free(memory_pool* pool, void* block) { return pool_free_flags(pool, block, 0, 4); }
inline int32_t pool_free_unsized(memory_pool* pool, void* block) { return pool_free_flags(pool, block, -1, 4); }

}  // namespace lfx
