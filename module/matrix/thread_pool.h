// The procedure's thread pool: a wrapper over the host's thread-pool
// extension "qvbamz", loaded through the kernel for each use.  zpudi loads it
// and creates a pool whose threads all run one worker; zpud_enqueue queues a
// work item; zpudlwt waits until every queued item has been processed;
// zpud_destroy shuts the pool down and releases the extension.  Only the
// procedure's thread calls these; workers never call host routines.
#pragma once

#include "contract/thread_pool_records.h"

namespace lfx {

// Calls routine `offset` of a host object's table with the object first.
template <class R, class... A>
inline R call_host_object(void* object, int offset, A... args) {
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<R (*)(void*, A...)>(table[offset / 8])(object, args...);
}

int zpudi(zpud_pool* pool, int threads, int flags, zpud_worker worker);
int zpud_enqueue(zpud_pool* pool, void* item);
void zpudlwt(zpud_pool* pool);
void zpud_destroy(zpud_pool* pool);

}  // namespace lfx
