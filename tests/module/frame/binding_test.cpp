#include "frame/host_binding.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A minimal set of routine tables filled by hand, standing where the host's
// tables stand.
struct fake_host {
    // Both vectors get their full size here and are not resized later, so the data pointers stored
    // in the context stay valid.
    fake_host() : tables(lfx::routine_table_count, nullptr), flags(lfx::routine_table_count, 0) {
        context.routine_tables = tables.data();
        context.table_used_flags = flags.data();
        saved = lfx::globals::host_context;
        lfx::globals::host_context = &context;
    }
    ~fake_host() { lfx::globals::host_context = saved; }

    template <lfx::routine_id Id>
    void put(typename lfx::routine_info<Id>::type* routine) {
        using info = lfx::routine_info<Id>;
        auto& table = storage[info::table];
        // The table grows just far enough to hold the slot, and new slots are null. Growing may
        // move the buffer, so put stores the table's address again after each change.
        if (table.size() <= static_cast<size_t>(info::slot)) table.resize(static_cast<size_t>(info::slot) + 1);
        table[static_cast<size_t>(info::slot)] = reinterpret_cast<void*>(routine);
        tables[static_cast<size_t>(info::table)] = table.data();
    }

    std::vector<void**> tables;
    std::vector<uint8_t> flags;
    std::vector<void*> storage[lfx::routine_table_count];
    lfx::host_context context{};
    lfx::host_context* saved;
};

struct sweep_call {
    double* matrix;
    int64_t pivot, order;
    char* status;
    double* work;
    double tolerance;
} last_sweep;

int32_t record_sweep(double* matrix, int64_t pivot, int64_t order, char* status, double* work, double tolerance) {
    last_sweep = {matrix, pivot, order, status, work, tolerance};
    return 7;
}

std::string last_line;
int32_t record_line(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    // At most 255 characters and the terminator are written; longer text is cut.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    last_line = buffer;
    return 0;
}

double clock_value() { return 12.5; }

TEST(Binding, StubsPassArgumentsAndResultsThrough) {
    fake_host host;
    host.put<lfx::routine_id::sweep_pivot>(&record_sweep);
    host.put<lfx::routine_id::print_log_line>(&record_line);
    host.put<lfx::routine_id::current_time>(&clock_value);

    double matrix[3] = {1, 2, 3};
    double work[2] = {};
    char status[] = "00";
    // The 7 comes from record_sweep, so this also proves that the stub hands back the routine's
    // result.
    EXPECT_EQ(lfx::sweep_pivot(matrix, 1, 2, status, work, 1.110223024625157e-09), 7);
    EXPECT_EQ(last_sweep.matrix, matrix);
    EXPECT_EQ(last_sweep.pivot, 1);
    EXPECT_EQ(last_sweep.order, 2);
    EXPECT_EQ(last_sweep.status, status);
    EXPECT_EQ(last_sweep.work, work);
    EXPECT_EQ(last_sweep.tolerance, 1.110223024625157e-09);  // the sixth argument, a double

    // Variable argument lists, doubles among them.
    lfx::print_log_line("ERROR: %s rc = %i, %.3f", "xcopen", 5, 0.25);
    EXPECT_EQ(last_line, "ERROR: xcopen rc = 5, 0.250");
    EXPECT_EQ(lfx::current_time(), 12.5);
}

TEST(Binding, FirstCallSetsTheTablesUsedFlagAndItStaysSet) {
    fake_host host;
    host.put<lfx::routine_id::current_time>(&clock_value);
    host.put<lfx::routine_id::print_log_line>(&record_line);
    const int clock_table = lfx::routine_info<lfx::routine_id::current_time>::table;
    const int general_table = lfx::routine_info<lfx::routine_id::print_log_line>::table;
    EXPECT_EQ(host.flags[clock_table], 0);
    lfx::current_time();
    EXPECT_EQ(host.flags[clock_table], 1);
    lfx::current_time();
    EXPECT_EQ(host.flags[clock_table], 1);
    EXPECT_EQ(host.flags[general_table], 0);
    lfx::print_log_line("x");
    EXPECT_EQ(host.flags[general_table], 1);
    int set = 0;
    // Flags are 0 or 1, so a sum of 2 means that no table beyond the clock's and the general one
    // was marked.
    for (uint8_t f : host.flags) set += f;
    EXPECT_EQ(set, 2);
}

TEST(Binding, TheListNamesTwentyTablesAndEveryRoutineOnce) {
    EXPECT_EQ(std::size(lfx::routine_tables_bound), 20u);
    int total = 0;
    for (const auto& t : lfx::routine_tables_bound) total += t.routine_count;
    EXPECT_EQ(total, lfx::host_routine_count);
    EXPECT_EQ(lfx::host_routine_count, 208);
}

}  // namespace
