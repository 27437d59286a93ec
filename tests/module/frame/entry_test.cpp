/*
 * Checks that each main entry call stores its host's pointers in the module's globals and returns
 * the same image information, and that the static descriptor tables point at the right routines.
 */
#include "contract/entry.h"
#include "frame/entry_points.h"

#include <gtest/gtest.h>

#include "frame/host_binding.h"

namespace {

TEST(Entry, MainEntryReplacesTheGlobalsEachCall) {
    lfx::host_context first{};
    lfx::host_context second{};
    int kernel_a = 0, kernel_b = 0;
    // The kernel pointers are just two distinct addresses to compare, with no kernel object behind
    // them.
    first.kernel = reinterpret_cast<lfx::kernel_object*>(&kernel_a);
    second.kernel = reinterpret_cast<lfx::kernel_object*>(&kernel_b);
    int word_a = 0, word_b = 0;

    const lfx::image_information* a = mcn_main(&first, &word_a);
    EXPECT_EQ(lfx::globals::host_context, &first);
    EXPECT_EQ(lfx::globals::host_data_word, &word_a);
    EXPECT_EQ(lfx::globals::kernel, first.kernel);

    const lfx::image_information* b = mcn_main(&second, &word_b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(lfx::globals::host_context, &second);
    EXPECT_EQ(lfx::globals::host_data_word, &word_b);
    EXPECT_EQ(lfx::globals::kernel, second.kernel);
    // Both contexts live on this test's stack, so the global must not keep pointing at one after
    // the test returns.
    lfx::globals::host_context = nullptr;
}

TEST(Entry, DescriptorPointsAtTheNameRoutineStubAndTheProcedure) {
    EXPECT_EQ(lfx::descriptor.name_routine, lfx::stub_address<lfx::routine_id::name_routine_0x2>());
    EXPECT_EQ(lfx::descriptor.procedure_main, &lfx::procedure_main);
    EXPECT_EQ(lfx::image.information.procedure_table, lfx::image.procedure_table);
    EXPECT_EQ(lfx::dll_entry(nullptr, 0, nullptr), 1);
    EXPECT_EQ(lfx::dll_entry(nullptr, 3, nullptr), 1);
}

}  // namespace
