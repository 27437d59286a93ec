// Threads with a stack of the host's choosing, for the workers that the
// host starts by the dozen: the thread pools' threads, the read-ahead and
// summing threads of the data passes and the threads that draw graphs.
//
// std::thread gives every thread the process's default stack, which is the
// limit on stack size (ulimit -s: 8 MB on most systems).  These workers run
// loops over rows, blocks and pixels, not recursions, and use a few tens of
// kilobytes of it; at 8 MB each, 20 of them reserved 160 MB of address space
// for a run of any size.  A worker_thread asks for worker_stack_bytes():
// 1 MB, or the default when that is smaller.
//
// worker_thread is used as std::thread is: a thread that cannot be started
// throws std::system_error (EAGAIN where the system has no thread or no
// room for its stack to give), and one that is joinable when destroyed or
// assigned to ends the process.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace lfxhost {

// The stack a worker_thread asks for.
size_t worker_stack_bytes();

// A test hook: after this, no worker_thread can be started (each throws
// std::system_error with EAGAIN, as where the system has no thread to
// give), so that the paths without threads can be run.
void fail_worker_thread_starts();

class worker_thread {
public:
    worker_thread() noexcept = default;

    template <typename F, typename... Args,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, worker_thread>>>
    explicit worker_thread(F&& f, Args&&... args) {
        // As std::thread: the callable and its arguments are copied (or
        // moved) into the thread, which calls it with them.
        auto call = [f = std::decay_t<F>(std::forward<F>(f)),
                     ... args = std::decay_t<Args>(std::forward<Args>(args))]() mutable {
            std::invoke(std::move(f), std::move(args)...);
        };
        start(std::make_unique<body_of<decltype(call)>>(std::move(call)));
    }

    worker_thread(worker_thread&& other) noexcept : id_(other.id_), running_(std::exchange(other.running_, false)) {}
    worker_thread& operator=(worker_thread&& other) noexcept;
    worker_thread(const worker_thread&) = delete;
    worker_thread& operator=(const worker_thread&) = delete;
    ~worker_thread();

    bool joinable() const noexcept { return running_; }
    void join();

private:
    struct body {
        virtual ~body() = default;
        virtual void run() = 0;
    };
    template <typename C>
    struct body_of final : body {
        explicit body_of(C&& c) : call(std::move(c)) {}
        void run() override { call(); }
        C call;
    };
    static void* thread_main(void* body);
    void start(std::unique_ptr<body> b);

    pthread_t id_{};
    bool running_ = false;
};

}  // namespace lfxhost
