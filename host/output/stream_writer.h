// The thread that writes a streamed step's finished output (draws its
// pictures and appends them with the tables to the HTML and JSON files)
// while the procedure goes on with the next BY group, and the drawing
// threads it shares the pictures with.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/worker_thread.h"

namespace lfxhost::output {

class stream_writer {
public:
    // `drawing_threads` threads besides the writer draw with it.
    explicit stream_writer(size_t drawing_threads);
    ~stream_writer();
    stream_writer(const stream_writer&) = delete;
    stream_writer& operator=(const stream_writer&) = delete;

    // Hands a job to the writer, which runs jobs in the order given.  Waits
    // until the writer is done with the job before, so that what is alive at
    // once is the output being written and the output being made.  A job that
    // failed (it threw) is rethrown here or by drain(); later jobs are then
    // dropped.
    void submit(std::function<void()> job);
    // Waits until every job has run; rethrows a failure.
    void drain();
    // From within a job: runs work(k) for k from 0 to n - 1 on the drawing
    // threads and the writer; the first exception is rethrown.
    void for_each(size_t n, const std::function<void(size_t)>& work);

private:
    void write_loop();
    void draw_loop();
    // Draws the batch's next picture with the lock let go meanwhile.
    void draw_next(std::unique_lock<std::mutex>& hold, const std::function<void(size_t)>& work);

    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> queued_;
    bool has_queued_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    // The batch of pictures on the drawing threads.
    const std::function<void(size_t)>* batch_ = nullptr;
    size_t batch_size_ = 0;
    size_t batch_next_ = 0;
    size_t batch_running_ = 0;
    uint64_t batch_number_ = 0;
    std::exception_ptr batch_failure_;
    std::condition_variable batch_changed_;
    std::thread writer_;
    std::vector<worker_thread> drawers_;
};

}  // namespace lfxhost::output
