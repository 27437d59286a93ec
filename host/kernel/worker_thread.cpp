/*
 * Starts and joins pthreads whose stack size is capped. start passes a heap-allocated body to the
 * new thread as a raw pointer; thread_main takes it back into a unique_ptr, runs it and deletes it
 * there. running_ records whether id_ names a thread still to be joined, and moves, join and the
 * destructor all go by it.
 */
#include "kernel/worker_thread.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>

namespace lfxhost {

namespace {

constexpr size_t worker_stack_cap = size_t{1} << 20;

std::atomic<bool> thread_starts_fail{false};

}  // namespace

// Worked out once, on the first call, and then kept. A default of 8 MB gives 1 MB, one of 512 KB
// stays as it is, and one that cannot be read leaves stack at 0 and gives the cap. The system's
// minimum is applied last, because pthread_attr_setstacksize refuses less.
size_t worker_stack_bytes() {
    static const size_t bytes = [] {
        size_t stack = 0;
        pthread_attr_t attributes;
        if (::pthread_getattr_default_np(&attributes) == 0) {
            ::pthread_attr_getstacksize(&attributes, &stack);
            ::pthread_attr_destroy(&attributes);
        }
        size_t least = 16384;
        if (const long m = ::sysconf(_SC_THREAD_STACK_MIN); m > 0) least = static_cast<size_t>(m);
        return std::max(stack > 0 ? std::min(stack, worker_stack_cap) : worker_stack_cap, least);
    }();
    return bytes;
}

void fail_worker_thread_starts() { thread_starts_fail.store(true); }

void* worker_thread::thread_main(void* b) {
    const std::unique_ptr<body> owned(static_cast<body*>(b));
    try {
        owned->run();
    } catch (...) {
        std::terminate();  // as std::thread does with what its function throws
    }
    return nullptr;
}

void worker_thread::start(std::unique_ptr<body> b) {
    if (thread_starts_fail.load()) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error == 0) {
        error = ::pthread_attr_setstacksize(&attributes, worker_stack_bytes());
        if (error == 0) error = ::pthread_create(&id_, &attributes, &worker_thread::thread_main, b.get());
        ::pthread_attr_destroy(&attributes);
    }
    if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
    // Ownership passes only after pthread_create has succeeded; on every throw above, b still
    // frees the body.
    b.release();  // the thread owns it now
    running_ = true;
}

worker_thread& worker_thread::operator=(worker_thread&& other) noexcept {
    if (running_) std::terminate();
    id_ = other.id_;
    running_ = std::exchange(other.running_, false);
    return *this;
}

worker_thread::~worker_thread() {
    if (running_) std::terminate();
}

void worker_thread::join() {
    if (!running_) throw std::system_error(EINVAL, std::generic_category(), "join");
    const int error = ::pthread_join(id_, nullptr);
    if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_join");
    running_ = false;
}

}  // namespace lfxhost
