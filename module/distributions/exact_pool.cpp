/*
 * Sends the making and destroying of a call's pool to the caller's source when one is given and to
 * the host's pool routines otherwise, so a pool must be destroyed with the same source that
 * created it.
 */
#include "distributions/exact_pool.h"

#include "frame/host_binding.h"
#include "frame/pools.h"

namespace lfx {

memory_pool* exact_pool_create(const exact_pool_source* source) {
    if (source != nullptr) return source->create(source->data);
    return pool_create(nullptr, 0, 0);
}

void exact_pool_destroy(const exact_pool_source* source, memory_pool* pool) {
    if (pool == nullptr) return;
    if (source != nullptr) source->destroy(pool, source->data);
    else pool_destroy(pool);
}

double* exact_pool_doubles(memory_pool* pool, long count) {
    // The count is widened before the multiplication, so the byte size cannot overflow a 32-bit
    // long.
    return static_cast<double*>(pool_alloc_2002(pool, static_cast<int64_t>(count) * 8));
}

void exact_pool_free(memory_pool* pool, double* block) {
    if (block != nullptr) pool_free(pool, block);
}

}  // namespace lfx
