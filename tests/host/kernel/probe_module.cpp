// A test module: the real entry records with a probe procedure whose
// behaviour is chosen by the procedure name.  It exercises the step runner:
// ending the step from deep inside, faults on the module's thread and on a
// worker thread, calls of routines the host does not provide, and the
// step's pools.
#include <cstring>
#include <string>
#include <thread>

#include "contract/entry.h"
#include "frame/entry_points.h"
#include "frame/fault.h"
#include "frame/host_binding.h"
#include "frame/pools.h"

namespace lfx {

namespace {

int frames_unwound = 0;

struct frame_guard {
    ~frame_guard() { ++frames_unwound; }
};

[[noreturn]] void descend(int depth, void (*at_bottom)()) {
    frame_guard guard;
    if (depth == 0) {
        at_bottom();
        end_step(99, 0);  // not reached: at_bottom does not return
    }
    descend(depth - 1, at_bottom);
}

void on_terminate() { print_log_line("NOTE: probe termination callback ran; %d frames unwound.", frames_unwound); }

bool named(const char* field, const char* name) {
    return compare_name(field, name, static_cast<int64_t>(std::strlen(name))) == 0;
}

}  // namespace

void procedure_main(void*) {
    frames_unwound = 0;
    register_termination_callback(reinterpret_cast<void*>(&on_terminate));
    auto* statement = static_cast<char*>(step_statement(current_step()));
    const char* name = *reinterpret_cast<char**>(statement) + 0x30;

    if (named(name, "PROBEDEEP")) descend(40, [] { end_step(37, 0); });
    if (named(name, "PROBEFAULT"))
        descend(10, [] { raise_floating_point_fault(fault_kind::overflow, "the probe's exponential"); });
    if (named(name, "PROBEWORKER")) {
        fault_relay relay;
        std::thread worker([&relay] {
            relay.run([] { raise_floating_point_fault(fault_kind::invalid_operation, "a worker's kernel"); });
        });
        worker.join();
        relay.rethrow_if_any();
        end_step(0, 0);
    }
    if (named(name, "PROBEUNBOUND")) {
        void* file = nullptr;
        xcopen(&file, nullptr);
        end_step(0, 0);
    }
    if (named(name, "PROBEPOOLS")) {
        // Blocks come back zero-filled; a request beyond the memory limit
        // fails and leaves a pending condition, which is then reported.
        memory_pool* pool = context()->procedure_pool;
        auto* block = static_cast<unsigned char*>(pool_alloc_2002(pool, 4096));
        int nonzero = 0;
        for (int i = 0; i < 4096; ++i) nonzero += block[i] != 0;
        void* huge = pool_alloc_flags(context()->step_pool, int64_t{1} << 62, 0x3006);
        print_log_line("NOTE: probe pools: %d nonzero bytes, huge block %s, condition %d.", nonzero,
                       huge == nullptr ? "refused" : "granted", pending_host_condition());
        if (pending_host_condition() > 0) {
            report_host_condition(0);
            end_step(1, 0);
        }
        end_step(0, 0);
    }
    if (named(name, "PROBEFLOAT")) {
        // Overflow, division by zero and an invalid operation give IEEE
        // results: the module runs with every floating-point trap masked.
        volatile double big = 1e308, zero = 0.0;
        const double overflow = big * 10.0;
        const double quotient = 1.0 / zero;
        const double invalid = zero / zero;
        // (The log shows a non-finite number as a missing value, so the
        // results are named rather than printed.)
        auto name_of = [](double v) { return v != v ? "nan" : v > 1e308 ? "inf" : "finite"; };
        print_log_line("NOTE: probe floating point: %s %s %s.", name_of(overflow), name_of(quotient), name_of(invalid));
        end_step(0, 0);
    }
    print_log_line("NOTE: probe step ran.");
    // Returning without end_step ends the step as well.
}

}  // namespace lfx
