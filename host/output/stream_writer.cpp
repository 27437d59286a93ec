/*
 * Passes output jobs to a writer thread and lets a running job spread its pictures over further
 * threads. submit() fills a one-job slot that write_loop() empties; for_each(), called inside the
 * job, publishes a batch whose indices the writer and the drawers take through draw_next(). One
 * mutex guards this state, with changed_ signalling the job slot and batch_changed_ the batch.
 * Exceptions are kept under that mutex and rethrown to whoever waits for the result.
 */
#include "output/stream_writer.h"

#include <cstdint>
#include <utility>

#include "kernel/interrupt.h"

namespace lfxhost::output {

stream_writer::stream_writer(size_t drawing_threads) {
    // Started in the body, when every member has its initial value, because the loop reads them at
    // once. If this thread cannot start, the constructor throws.
    writer_ = std::thread([this] { write_loop(); });
    try {
        for (size_t t = 0; t < drawing_threads; ++t) drawers_.emplace_back([this] { draw_loop(); });
    } catch (...) {
        // Fewer threads: the writer draws what they do not.
    }
}

stream_writer::~stream_writer() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return !has_queued_ && !busy_; });
        stopping_ = true;
    }
    changed_.notify_all();
    batch_changed_.notify_all();
    writer_.join();
    for (worker_thread& t : drawers_) t.join();
}

void stream_writer::submit(std::function<void()> job) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return !has_queued_ && !busy_; });
    // The exchange clears the failure, so it is thrown once; the job passed in this call is then
    // not queued.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    queued_ = std::move(job);
    has_queued_ = true;
    changed_.notify_all();
}

void stream_writer::drain() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return !has_queued_ && !busy_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void stream_writer::write_loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return has_queued_ || stopping_; });
        if (!has_queued_) return;
        std::function<void()> job = std::move(queued_);
        queued_ = nullptr;
        has_queued_ = false;
        // Set under the same hold that clears has_queued_, so submit() and drain() cannot see both
        // false while the job is still to run.
        busy_ = true;
        const bool skip = failure_ != nullptr;
        changed_.notify_all();
        hold.unlock();
        std::exception_ptr failed;
        if (!skip) {
            try {
                job();
            } catch (...) {
                failed = std::current_exception();
            }
        }
        job = nullptr;  // what the job held goes before the next is taken
        hold.lock();
        if (failed && !failure_) failure_ = failed;
        busy_ = false;
        changed_.notify_all();
    }
}

void stream_writer::for_each(size_t n, const std::function<void(size_t)>& work) {
    std::unique_lock<std::mutex> hold(lock_);
    batch_ = &work;
    batch_size_ = n;
    batch_next_ = 0;
    batch_running_ = 0;
    batch_failure_ = nullptr;
    ++batch_number_;
    batch_changed_.notify_all();
    // The writer takes pictures too, then waits for those still drawing.
    while (batch_next_ < batch_size_) draw_next(hold, work);
    // batch_ only points to the caller's function, so this call must not return while a drawer is
    // still inside it.
    batch_changed_.wait(hold, [&] { return batch_running_ == 0; });
    batch_ = nullptr;
    if (batch_failure_) std::rethrow_exception(std::exchange(batch_failure_, nullptr));
}

void stream_writer::draw_next(std::unique_lock<std::mutex>& hold, const std::function<void(size_t)>& work) {
    // An interrupt stops the batch: no picture more is begun, and the run
    // ends without the ones not drawn.
    if (interrupt_pending()) {
        batch_next_ = batch_size_;
        return;
    }
    const size_t k = batch_next_++;
    ++batch_running_;
    hold.unlock();
    std::exception_ptr failed;
    try {
        work(k);
    } catch (...) {
        failed = std::current_exception();
    }
    hold.lock();
    --batch_running_;
    if (failed) {
        // The first failure stops the batch: no picture more is begun.
        if (!batch_failure_) batch_failure_ = failed;
        // With n = 5 and a failure at k = 1 while 2 is being drawn, batch_next_ becomes 5: picture
        // 2 is finished, 3 and 4 are not begun.
        batch_next_ = batch_size_;
    }
}

void stream_writer::draw_loop() {
    std::unique_lock<std::mutex> hold(lock_);
    uint64_t seen = 0;
    for (;;) {
        batch_changed_.wait(hold, [&] { return stopping_ || (batch_ != nullptr && batch_number_ != seen && batch_next_ < batch_size_); });
        if (stopping_) return;
        seen = batch_number_;
        const std::function<void(size_t)>* work = batch_;
        while (batch_ == work && batch_next_ < batch_size_) {
            draw_next(hold, *work);
            // The writer may be asleep in for_each() waiting for this zero, also when an interrupt
            // ended the batch.
            if (batch_running_ == 0) batch_changed_.notify_all();
        }
    }
}

}  // namespace lfxhost::output
