// The module's message emitters writing through the kernel's message
// services to the log.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "contract/entry.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "kernel/session.h"
#include "step_fixture.h"

namespace {

class emitters : public lfxtest::step_fixture {};

TEST_F(emitters, WideTextsWithLevelsAndLongTexts) {
    std::u16string long_format(150, u'x');
    // The %3z prefix comes out as the NOTE level and %2z as WARNING, neither appearing as text.
    // The 42 after 150 filler characters shows that the end survives.
    long_format = u"%3z" + long_format + u" %d";
    // Starting at -1 means a 0 checked below must come from the call inside the step.
    int32_t empty = -1, plain = -1, substituted = -1, longer = -1;
    run([&] {
        empty = lfx::emit_wide_text(u"");
        plain = lfx::emit_wide_text(u"%2zThe value %d is odd.", 3);
        longer = lfx::emit_wide_text(long_format.c_str(), 42);
        // 0xD800 is a high surrogate and must be followed by a low one; u'b' is not one, so the
        // log shows a?b.
        const char16_t lone[] = {u'a', 0xD800, u'b', 0};
        substituted = lfx::emit_wide_text(lone);
    });
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(longer, 0);
    EXPECT_EQ(substituted, 0);  // the kernel already replaced the lone surrogate while formatting
    EXPECT_NE(log().find("WARNING: The value 3 is odd."), std::string::npos);
    EXPECT_NE(log().find("NOTE: " + std::string(150, 'x') + " 42"), std::string::npos);  // nothing cut
    EXPECT_NE(log().find("a?b"), std::string::npos);
}

TEST_F(emitters, KernelMessagesMemoryShortageAndBanner) {
    int32_t none = -1;
    uint64_t capped = 0, floored = 1, free_memory = 0;
    run([&] {
        none = lfx::emit_kernel_message(0);
        lfx::emit_kernel_message(0x12345678u);
        // The second text lands right before the closing period, so it brings its own leading
        // blank.
        lfx::emit_memory_shortage(lfx::kernel_message::work_area_not_created, " for the key tree");
        lfx::zqvj(nullptr, u"%3zvariance divisor %d", 7);
        lfx::query_host_quantity(&free_memory, 0, 0, 0);
        // The fourth argument caps the answer at 1000; the 0 passed above still gives a positive
        // amount.
        lfx::query_host_quantity(&capped, 0, 0, 1000);
        // A third argument of UINT64_MAX brings the answer down to 0 without wrapping round;
        // starting at 1 proves the write.
        lfx::query_host_quantity(&floored, 0, UINT64_MAX, 0);
    });
    EXPECT_EQ(none, 0);
    EXPECT_NE(log().find("Kernel message 0x12345678."), std::string::npos);
    EXPECT_NE(log().find("ERROR: A work area could not be created for the key tree."), std::string::npos);
    EXPECT_NE(log().find("NOTE: At least "), std::string::npos);
    EXPECT_NE(log().find("ERROR: A bug in QOR was encountered."), std::string::npos);
    EXPECT_NE(log().find("NOTE: variance divisor 7"), std::string::npos);
    EXPECT_GT(free_memory, 0u);
    EXPECT_EQ(capped, 1000u);
    EXPECT_EQ(floored, 0u);
}

}  // namespace
