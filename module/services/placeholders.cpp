#include <cstring>

#include "frame/host_binding.h"
#include "services/services.h"

namespace lfx {

namespace {
data_pass_function data_pass_override = nullptr;
dispatcher_function dispatcher_override = nullptr;
}  // namespace

void set_dispatcher_for_testing(dispatcher_function f) { dispatcher_override = f; }

void set_data_pass_for_testing(data_pass_function f) { data_pass_override = f; }

int32_t read_data_pass(int32_t print_enabled) {
    if (data_pass_override != nullptr) return data_pass_override(print_enabled);
    return run_data_pass();
}

int32_t finish_crossproducts() { return finish_overlay_pass(); }

// Special data sets are not read yet: the group is skipped with a message.
int32_t read_special_data_set(procedure_state*, double*, double*, double* count) {
    *count = 0;
    print_log_line("%1zA special (TYPE=SSCP, CORR, COV, UCORR or UCOV) input data set cannot be read yet.");
    return 1;
}

int32_t run_statements(statement_node* first) {
    if (dispatcher_override != nullptr) return dispatcher_override(first);
    return 0;
}

void scalable_timing_table() {}

int32_t close_graphics_output() {
    procedure_state* state = current_state();
    if (state != nullptr && state->graphics != nullptr) state->graphics->graph_context = nullptr;
    return 0;
}

// No input is eligible for in-database processing in this system yet.
int32_t zsqluse1(zsqluse_record* record, int64_t) {
    if (record == nullptr) return 0;
    record->test_ran = 1;
    record->eligible = 0;
    return 0;
}

void zsqluse_done(zsqluse_record*) {}

void zsqluse_fallback(zsqluse_record* record) {
    if (record != nullptr) record->eligible = 0;
}

int64_t string_length(const char* text) { return text == nullptr ? 0 : static_cast<int64_t>(std::strlen(text)); }

}  // namespace lfx
