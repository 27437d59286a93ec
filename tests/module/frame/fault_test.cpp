/*
 * Checks that a floating-point fault carries its kind and place in an exception, and that a relay
 * moves one from worker threads to the thread that waits for them.
 */
#include "frame/fault.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Fault, CarriesKindAndPlace) {
    try {
        lfx::raise_floating_point_fault(lfx::fault_kind::divide_by_zero, "the dot product");
        FAIL() << "no fault raised";
    } catch (const std::exception& e) {  // the host catches it as a std::exception
        EXPECT_STREQ(e.what(), "Floating-point division by zero in the dot product.");
        // The pointer form of dynamic_cast gives null on another type, so the assertion can stop
        // the test before kind() is called.
        const auto* fault = dynamic_cast<const lfx::floating_point_fault*>(&e);
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault->kind(), lfx::fault_kind::divide_by_zero);
    }
}

TEST(Fault, RelayBringsTheFirstWorkerFaultToTheWaitingThread) {
    lfx::fault_relay relay;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&relay, i] {
            // Workers 1 and 3 raise; run must hold their exceptions back, since one leaving a
            // thread's function ends the process.
            relay.run([i] {
                if (i % 2 == 1) lfx::raise_floating_point_fault(lfx::fault_kind::overflow, "a block");
            });
        });
    for (auto& w : workers) w.join();
    EXPECT_TRUE(relay.has_fault());
    EXPECT_THROW(relay.rethrow_if_any(), lfx::floating_point_fault);
    // Once rethrown, the relay is clear for the next use.
    EXPECT_FALSE(relay.has_fault());
    EXPECT_NO_THROW(relay.rethrow_if_any());
}

}  // namespace
