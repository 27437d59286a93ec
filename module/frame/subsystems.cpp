// The data-pass entry, which tests can replace to drive the BY-group loop.
#include <cstring>

#include "frame/host_binding.h"
#include "frame/subsystems.h"

namespace lfx {

namespace {
data_pass_function data_pass_override = nullptr;
}  // namespace

void set_data_pass_for_testing(data_pass_function f) { data_pass_override = f; }

int32_t read_data_pass(int32_t print_enabled) {
    if (data_pass_override != nullptr) return data_pass_override(print_enabled);
    return run_data_pass();
}

int32_t finish_crossproducts() { return finish_overlay_pass(); }

}  // namespace lfx
