#include "kernel/thread_pool_extension.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "kernel/kernel_routines.h"
#include "memory/out_of_memory.h"
#include "kernel/session.h"
#include "kernel/worker_thread.h"
#include "contract/thread_pool_records.h"

namespace lfxhost {

namespace {

// Hand-offs between the procedure's thread and the workers happen once per
// pivot of a threaded sweep, tens of microseconds apart: a waiter first
// spins this long on the flag it waits for, then sleeps.
constexpr auto spin_before_sleeping = std::chrono::microseconds(100);

template <class Ready>
bool spin_until(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + spin_before_sleeping;
    for (int i = 1;; ++i) {
        if (ready()) return true;
        __builtin_ia32_pause();
        if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
}

using lfx::host_slot::event_release;
using lfx::host_slot::extension_create_pool;
using lfx::host_slot::extension_release;
using lfx::host_slot::kernel_create_event;
using lfx::host_slot::pool_after_wait;
using lfx::host_slot::pool_attach_event;
using lfx::host_slot::pool_destroy;
using lfx::host_slot::pool_enqueue;
using lfx::host_slot::pool_shutdown;

// An event: signalled once; its waiter finds it through the signal block
// that the event record names (the signal block's second word).
struct host_event {
    void** table;
    std::mutex mutex;
    std::condition_variable signalled_cv;
    std::atomic<bool> signalled{false};
    int64_t* signal_block = nullptr;

    void signal() {
        std::lock_guard<std::mutex> lock(mutex);
        signalled.store(true, std::memory_order_release);
        signalled_cv.notify_all();
    }
    void wait() {
        // The signaller holds the mutex until it has notified: taking it
        // once the flag is seen keeps the event alive until then, so the
        // waiter may release it as soon as this returns.
        spin_until([this] { return signalled.load(std::memory_order_acquire); });
        std::unique_lock<std::mutex> lock(mutex);
        signalled_cv.wait(lock, [this] { return signalled.load(std::memory_order_acquire); });
    }
};

void release_event(host_event* event) {
    if (event == nullptr) return;
    if (event->signal_block != nullptr) event->signal_block[1] = 0;
    delete event;
}

void* event_table[4] = {nullptr, nullptr, reinterpret_cast<void*>(&release_event), nullptr};

// Kernel slot 0x10: (kernel, event record, 0, 0) -> event or null.
void* create_event(void*, int64_t* event_record, int64_t, int64_t) {
    if (event_record == nullptr || event_record[1] == 0) return nullptr;
    auto* event = new host_event;
    event->table = event_table;
    event->signal_block = reinterpret_cast<int64_t*>(event_record[1]);
    event->signal_block[1] = reinterpret_cast<int64_t>(event);
    return event;
}

// init_wait_descriptor(signal block, wait block): the wait block's first
// word leads to the signal block.
int32_t host_init_wait_descriptor(void* signal_block, void* wait_block) {
    if (signal_block == nullptr || wait_block == nullptr) return 1;
    static_cast<int64_t*>(wait_block)[0] = reinterpret_cast<int64_t>(signal_block);
    static_cast<int64_t*>(signal_block)[1] = 0;
    return 0;
}

// wait_event(0, count, mode, wait blocks): returns when the event behind
// each wait block has been signalled.
int32_t host_wait_event(int64_t, int64_t count, int64_t, void** wait_blocks) {
    if (wait_blocks == nullptr || count < 0) return 1;
    for (int64_t i = 0; i < count; ++i) {
        auto* wait_block = static_cast<int64_t*>(wait_blocks[i]);
        if (wait_block == nullptr || wait_block[0] == 0) return 1;
        auto* signal_block = reinterpret_cast<int64_t*>(wait_block[0]);
        auto* event = reinterpret_cast<host_event*>(signal_block[1]);
        if (event == nullptr) return 1;
        event->wait();
    }
    return 0;
}

using worker_routine = int64_t (*)(void* context, void* item);

struct host_pool;

// Every live pool and extension, so that the end of a step can release what
// the step left behind.
struct live_objects {
    std::mutex mutex;
    std::set<host_pool*> pools;
    std::set<void*> extensions;
};

live_objects& live() {
    static live_objects objects;
    return objects;
}


// The queue is a ring written by one thread (the procedure's: only it
// enqueues and waits) and drained by the workers, which claim items by
// counting: published, claimed and finished are running totals, each on a
// cache line of its own, so that a hand-off costs a few atomic operations
// and no lock.  An idle worker spins a while, then sleeps on work_cv; the
// producer takes the lock to wake it only when someone sleeps.
struct host_pool {
    static constexpr uint64_t ring_size = 1024;  // a power of two

    void** table;
    worker_routine worker = nullptr;
    std::vector<worker_thread> threads;
    std::vector<std::atomic<void*>> ring = std::vector<std::atomic<void*>>(ring_size);
    alignas(64) std::atomic<uint64_t> published{0};
    alignas(64) std::atomic<uint64_t> claimed{0};
    alignas(64) std::atomic<uint64_t> finished{0};
    alignas(64) std::atomic<int64_t> sleepers{0};
    std::atomic<bool> waiting{false};  // whether `drained` is set: the last worker takes the lock only then
    std::atomic<bool> stopping{false};
    uint64_t finished_seen = 0;  // the producer's last look at `finished`
    std::mutex mutex;  // guards the sleep, the wake-up and `drained`
    std::condition_variable work_cv;
    host_event* drained = nullptr;  // signalled when every published item has finished
    std::mutex error_mutex;
    std::exception_ptr error;  // the first exception a worker raised

    bool work_waiting() const {
        return claimed.load(std::memory_order_seq_cst) < published.load(std::memory_order_seq_cst);
    }

    void work() {
        for (;;) {
            uint64_t c = claimed.load(std::memory_order_acquire);
            if (c < published.load(std::memory_order_acquire)) {
                // The slot is read before the claim: once item c is claimed,
                // other workers may finish enough items for the producer to
                // reuse its slot.  Until then it cannot, so a successful
                // claim vouches for what was read.
                void* item = ring[c & (ring_size - 1)].load(std::memory_order_relaxed);
                if (!claimed.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) continue;
                try {
                    worker(this, item);
                } catch (...) {
                    std::lock_guard<std::mutex> error_lock(error_mutex);
                    if (!error) error = std::current_exception();
                }
                const uint64_t done = finished.fetch_add(1, std::memory_order_seq_cst) + 1;
                if (done == published.load(std::memory_order_seq_cst) && waiting.load(std::memory_order_seq_cst)) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (drained != nullptr && finished.load() == published.load()) {
                        drained->signal();
                        drained = nullptr;
                        waiting.store(false, std::memory_order_seq_cst);
                    }
                }
                continue;
            }
            if (stopping.load(std::memory_order_acquire)) return;
            if (spin_until([this] { return work_waiting() || stopping.load(std::memory_order_acquire); })) continue;
            std::unique_lock<std::mutex> lock(mutex);
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            work_cv.wait(lock, [this] { return work_waiting() || stopping.load(); });
            sleepers.fetch_sub(1, std::memory_order_seq_cst);
        }
    }
};

int64_t pool_enqueue_item(host_pool* pool, void* item, int64_t, int64_t, int64_t) {
    if (pool->stopping.load(std::memory_order_acquire)) return 1;
    const uint64_t p = pool->published.load(std::memory_order_relaxed);
    // A full ring waits for the workers to finish the oldest item.
    while (p - pool->finished_seen >= host_pool::ring_size) {
        pool->finished_seen = pool->finished.load(std::memory_order_acquire);
        if (p - pool->finished_seen >= host_pool::ring_size) std::this_thread::yield();
    }
    pool->ring[p & (host_pool::ring_size - 1)].store(item, std::memory_order_relaxed);
    pool->published.store(p + 1, std::memory_order_seq_cst);
    if (pool->sleepers.load(std::memory_order_seq_cst) > 0) {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->work_cv.notify_one();
    }
    return 0;
}

// The waiter first watches the counts itself for a while (the items of a
// sweep's pivot finish within microseconds); only then does it hand the
// event to the workers.
int64_t pool_attach(host_pool* pool, host_event* event) {
    if (event == nullptr) return 1;
    const auto drained_now = [pool] {
        return pool->finished.load(std::memory_order_seq_cst) == pool->published.load(std::memory_order_seq_cst);
    };
    if (spin_until(drained_now)) {
        event->signal();
        return 0;
    }
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (pool->drained != nullptr) return 1;
    pool->drained = event;
    pool->waiting.store(true, std::memory_order_seq_cst);
    if (drained_now()) {
        event->signal();
        pool->drained = nullptr;
        pool->waiting.store(false, std::memory_order_seq_cst);
    }
    return 0;
}

// After a wait: a worker's exception (a floating-point fault) goes on from
// here, on the thread that owns the pool.
void pool_wait_done(host_pool* pool) {
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(pool->error_mutex);
        error.swap(pool->error);
    }
    if (error) std::rethrow_exception(error);
}

// Stops the pool once the workers have run every queued item.
void pool_stop(host_pool* pool, int64_t, int64_t, int64_t) {
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping.store(true, std::memory_order_seq_cst);
        pool->work_cv.notify_all();
    }
    for (worker_thread& t : pool->threads)
        if (t.joinable()) t.join();
    pool->threads.clear();
}

void pool_delete(host_pool* pool) {
    {
        std::lock_guard<std::mutex> lock(live().mutex);
        if (live().pools.erase(pool) == 0) return;
    }
    pool_stop(pool, 0, 0, 0);
    delete pool;
}

void* pool_table[8] = {};

struct host_extension {
    void** table;
};

void extension_delete(host_extension* extension) {
    {
        std::lock_guard<std::mutex> lock(live().mutex);
        if (live().extensions.erase(extension) == 0) return;
    }
    delete extension;
}

// Extension slot 0x48: (extension, creation request, 0, 0) -> pool or null.
void* extension_new_pool(host_extension*, const lfx::zpud_create_request* request, int64_t, int64_t) {
    if (request == nullptr || request->worker == nullptr || request->threads < 1 || request->threads > 1024)
        return nullptr;
    auto* pool = new host_pool;
    pool->table = pool_table;
    pool->worker = request->worker;
    {
        std::lock_guard<std::mutex> lock(live().mutex);
        live().pools.insert(pool);
    }
    const int64_t count = request->threads < thread_pool_thread_cap ? request->threads : thread_pool_thread_cap;
    // A thread that cannot be started (the system's limit on threads, or
    // no room left for its stack) leaves the pool with those that did; a
    // pool with none fails, and the log says why before the procedure
    // ends the step.
    pool->threads.reserve(static_cast<size_t>(count));
    int error_number = 0;
    for (int64_t i = 0; i < count; ++i) {
        try {
            pool->threads.emplace_back([pool] { pool->work(); });
        } catch (const std::system_error& e) {
            error_number = e.code().value();
            break;
        }
    }
    if (pool->threads.empty()) {
        pool_delete(pool);
        // A thread's stack is what it asks for first.
        char text[160];
        describe_out_of_memory(worker_stack_bytes(), text, sizeof text);
        session::active().log().write(log_level::error, std::string(text) +
                                                            " No worker thread of the procedure could be started (" +
                                                            std::strerror(error_number != 0 ? error_number : EAGAIN) +
                                                            "): each asks that much for its stack.");
        return nullptr;
    }
    return pool;
}

void* extension_table[10] = {};

void* new_extension() {
    auto* extension = new host_extension;
    extension->table = extension_table;
    std::lock_guard<std::mutex> lock(live().mutex);
    live().extensions.insert(extension);
    return extension;
}

class pool_cleanup final : public step_service {
public:
    void step_begins(const program_item&) override {}
    void step_ends(step_outcome&) override {
        std::vector<host_pool*> pools;
        std::vector<void*> extensions;
        {
            std::lock_guard<std::mutex> lock(live().mutex);
            pools.assign(live().pools.begin(), live().pools.end());
            extensions.assign(live().extensions.begin(), live().extensions.end());
        }
        for (host_pool* pool : pools) pool_delete(pool);
        for (void* extension : extensions) extension_delete(static_cast<host_extension*>(extension));
    }
};

}  // namespace

step_service* thread_pool_step_service() {
    static pool_cleanup service;
    return &service;
}

void bind_thread_pool_extension(routine_tables& tables) {
    pool_table[pool_destroy / 8] = reinterpret_cast<void*>(&pool_delete);
    pool_table[pool_enqueue / 8] = reinterpret_cast<void*>(&pool_enqueue_item);
    pool_table[pool_shutdown / 8] = reinterpret_cast<void*>(&pool_stop);
    pool_table[pool_after_wait / 8] = reinterpret_cast<void*>(&pool_wait_done);
    pool_table[pool_attach_event / 8] = reinterpret_cast<void*>(&pool_attach);
    extension_table[extension_release / 8] = reinterpret_cast<void*>(&extension_delete);
    extension_table[extension_create_pool / 8] = reinterpret_cast<void*>(&extension_new_pool);
    static_assert(event_release == 0x10);
    set_kernel_routine(kernel_create_event, reinterpret_cast<void*>(&create_event));
    register_extension(u"qvbamz", &new_extension);
    tables.bind<lfx::routine_id::init_wait_descriptor>(&host_init_wait_descriptor);
    tables.bind<lfx::routine_id::wait_event>(&host_wait_event);
}

}  // namespace lfxhost
