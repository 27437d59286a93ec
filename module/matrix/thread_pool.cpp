/*
 * Loads a host extension, creates a thread pool from it, and queues, waits on and closes that
 * pool, all through numbered slots of the host objects' routine tables. The caller's record
 * carries the extension handle and then the pool handle from zpudi to the later calls, so zpudi
 * must have returned 0 before anything is queued or waited for. Creation can report failure by a
 * return code, while a failed enqueue or wait ends the step.
 */
#include "matrix/thread_pool.h"

#include <stdexcept>

#include "frame/host_binding.h"

namespace lfx {

namespace {

[[noreturn]] void pool_failure(const char* text) {
    print_text_message("%s", text);
    end_step(1012, 0);
    // end_step does not return; should a host return anyway, the step
    // must still not go on.
    throw std::runtime_error(text);
}

}  // namespace

int zpudi(zpud_pool* pool, int threads, int flags, zpud_worker worker) {
    static const char16_t name[] = u"qvbamz";
    pool->extension = call_host_object<void*>(globals::kernel, host_slot::kernel_load_extension,
                                              static_cast<const char16_t*>(name), int64_t{6}, static_cast<void*>(nullptr));
    // Bit 0 of flags picks the outcome: clear returns a code, set ends the step. pool->pool has
    // not been written yet when 1 is returned.
    if (pool->extension == nullptr) {
        if ((flags & 1) == 0) return 1;
        pool_failure("qvExtensionLoad failed in zpudi");
    }
    zpud_create_request request{};
    request.threads = threads;
    request.max_threads = threads;
    request.one = 1;
    request.worker = worker;
    request.mode = 0xA0000000u;
    pool->pool = call_host_object<void*>(pool->extension, host_slot::extension_create_pool, &request, int64_t{0},
                                         int64_t{0});
    // The extension stays loaded when 2 is returned, and zpud_destroy then releases it alone
    // because the pool handle is null.
    if (pool->pool == nullptr) {
        if ((flags & 1) == 0) return 2;
        pool_failure("tpdlCreate failed in zpudi");
    }
    return 0;
}

int zpud_enqueue(zpud_pool* pool, void* item) {
    const int64_t rc =
        call_host_object<int64_t>(pool->pool, host_slot::pool_enqueue, item, int64_t{0}, int64_t{0}, int64_t{0});
    if (rc != 0) pool_failure("puddleEnque failed");
    return 0;
}

void zpudlwt(zpud_pool* pool) {
    // The wait record lives on this thread's stack: a wait block, an event
    // record whose second word leads to the signal block, and the signal
    // block, all cleared.
    int64_t wait_block[4] = {};
    // These blocks point to one another, so they must stay in place until the event is released
    // below.
    int64_t event_record[4] = {};
    int64_t signal_block[3] = {};
    event_record[1] = reinterpret_cast<int64_t>(signal_block);
    void* wait_list = wait_block;
    init_wait_descriptor(signal_block, wait_block);
    void* event = call_host_object<void*>(globals::kernel, host_slot::kernel_create_event,
                                          static_cast<void*>(event_record), int64_t{0}, int64_t{0});
    if (event == nullptr) pool_failure("zpudlwt failed");
    // The event is released before pool_failure, which does not come back to do it.
    if (call_host_object<int64_t>(pool->pool, host_slot::pool_attach_event, event) != 0) {
        call_host_object<void>(event, host_slot::event_release);
        pool_failure("zpudlwt failed");
    }
    wait_event(0, 1, 1, &wait_list);
    call_host_object<void>(event, host_slot::event_release);
    call_host_object<void>(pool->pool, host_slot::pool_after_wait);
}

// The pool goes before the extension that created it. Each handle is tested on its own, so a
// half-finished zpudi can be undone too.
void zpud_destroy(zpud_pool* pool) {
    if (pool->pool != nullptr) {
        call_host_object<void>(pool->pool, host_slot::pool_shutdown, int64_t{0}, int64_t{0}, int64_t{0});
        call_host_object<void>(pool->pool, host_slot::pool_destroy);
    }
    if (pool->extension != nullptr) call_host_object<void>(pool->extension, host_slot::extension_release);
}

}  // namespace lfx
