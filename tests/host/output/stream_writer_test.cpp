// The streamed output's writer thread: jobs run in the order given, one
// at a time, while the caller goes on; a job's failure reaches the caller;
// the drawing threads share a batch and its failure.
#include "output/stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(StreamWriter, JobsRunInOrderWhileTheCallerGoesOn) {
    lfxhost::output::stream_writer writer(3);
    std::vector<int> order;
    std::atomic<bool> release{false};
    // The first job waits for the caller: submit returned before it ran.
    writer.submit([&] {
        while (!release) std::this_thread::yield();
        order.push_back(1);
    });
    release = true;
    for (int k = 2; k <= 20; ++k) writer.submit([&order, k] { order.push_back(k); });
    writer.drain();
    ASSERT_EQ(order.size(), 20u);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(order[static_cast<size_t>(k)], k + 1);
}

TEST(StreamWriter, AFailedJobIsThrownToTheCallerAndLaterJobsAreDropped) {
    lfxhost::output::stream_writer writer(1);
    bool later = false;
    writer.submit([] { throw std::runtime_error("disk on fire"); });
    EXPECT_THROW(
        {
            writer.submit([&] { later = true; });
            writer.drain();
        },
        std::runtime_error);
    writer.drain();  // thrown once
    EXPECT_FALSE(later);
}

TEST(StreamWriter, ADrawingBatchCoversEveryPictureOnSeveralThreads) {
    lfxhost::output::stream_writer writer(4);
    for (const size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{200}}) {
        std::vector<std::atomic<int>> done(n);
        std::vector<std::thread::id> who(n);
        // Of more than one picture, the thread of the first begun draws it
        // only once another thread has drawn one: the batch is shared
        // however the threads are scheduled (a minute is a safety net, not
        // a measure).
        std::mutex m;
        std::condition_variable other_drew;
        bool first_taken = false, other = false;
        std::thread::id first;
        writer.submit([&] {
            writer.for_each(n, [&](size_t k) {
                const std::thread::id me = std::this_thread::get_id();
                {
                    std::unique_lock<std::mutex> lock(m);
                    if (n > 1 && !first_taken) {
                        first_taken = true;
                        first = me;
                        other_drew.wait_for(lock, std::chrono::minutes(1), [&] { return other; });
                    } else if (me != first && !other) {
                        other = true;
                        other_drew.notify_all();
                    }
                }
                ++done[k];
                who[k] = me;
            });
        });
        writer.drain();
        for (size_t k = 0; k < n; ++k) EXPECT_EQ(done[k], 1) << "picture " << k << " of " << n;
        if (n == 200) {
            std::vector<std::thread::id> threads(who);
            std::sort(threads.begin(), threads.end());
            EXPECT_GT(std::unique(threads.begin(), threads.end()) - threads.begin(), 1);
        }
    }
    // A picture that cannot be drawn fails the job, and the batch stops.
    std::atomic<int> drawn{0};
    writer.submit([&] {
        writer.for_each(1000, [&](size_t k) {
            if (k == 3) throw std::bad_alloc();
            ++drawn;
        });
    });
    EXPECT_THROW(writer.drain(), std::bad_alloc);
    EXPECT_LT(drawn, 1000);
}

}  // namespace
