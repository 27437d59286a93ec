// The private memory pool of one exact-distribution call.  By default the
// pool is made and destroyed through the host's pool routines; a caller (a
// test) may supply its own source of pools.
#pragma once

#include "contract/host_context.h"

namespace lfx {

struct exact_pool_source {
    memory_pool* (*create)(void* data);
    void (*destroy)(memory_pool* pool, void* data);
    void* data;
};

// A new private pool, or null.
memory_pool* exact_pool_create(const exact_pool_source* source);
// Destroys the pool and everything allocated from it; null is ignored.
void exact_pool_destroy(const exact_pool_source* source, memory_pool* pool);
// count zero-filled doubles from the pool, or null.
double* exact_pool_doubles(memory_pool* pool, long count);
void exact_pool_free(memory_pool* pool, double* block);

}  // namespace lfx
