// Host routines of the step runner: ending the step, termination callbacks,
// pools and pending conditions, the current step's statement records, the
// clock and plain log lines.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/interrupt.h"
#include "kernel/session.h"

namespace lfxhost {

namespace {

using lfx::routine_id;

int32_t host_end_step(int64_t code, int64_t) { session::active().end_step(code); }

int32_t host_register_termination_callback(void* function) {
    session& s = session::active();
    if (function == nullptr || !s.in_step()) return 1;
    s.add_termination_callback(reinterpret_cast<void (*)()>(function));
    return 0;
}

// Checks a _NAME_ value of a special data set: a blank value names no
// variable (1: the row is skipped), one longer than a variable name can be
// is refused (2); anything else is looked up among the variables (0).
int32_t host_check_name_value(int64_t, const char* name, int64_t length) {
    if (name == nullptr || length <= 0) return 1;
    if (length > 32) return 2;
    return 0;
}

int32_t host_pending_host_condition() { return allocation_state::pending() ? 1 : 0; }

int32_t host_report_host_condition(int64_t) {
    if (allocation_state::pending()) {
        session::active().log().write(log_level::error, allocation_state::pending_text());
        allocation_state::clear_pending();
    }
    return 0;
}

lfx::memory_pool* host_pool_create(lfx::memory_pool*, int64_t, int64_t) {
    session& s = session::active();
    if (!s.in_step()) return nullptr;
    return s.create_private_pool();
}

int32_t host_pool_destroy(lfx::memory_pool* pool) {
    if (pool != nullptr) session::active().destroy_private_pool(pool);
    return 0;
}

void* host_pool_realloc(lfx::memory_pool* pool, void* block, int64_t, int64_t new_size, int64_t) {
    if (pool == nullptr) return nullptr;
    return arena_pool::from(pool)->reallocate(block, new_size);
}

lfx::memory_pool* host_get_caller_pool() { return session::active().context()->step_pool; }

int64_t host_get_memory_limit(lfx::memory_pool*) { return allocation_state::memory_limit(); }

void* host_current_step() { return session::active().current_step(); }

void* host_step_statement(void* step) {
    return step != nullptr ? static_cast<step_object*>(step)->statement : nullptr;
}

// 0 when the blank-padded name field holds the text (letters compared
// without regard to case), else 1.
int32_t host_compare_name(const char* field, const char* text, int64_t length) {
    constexpr int64_t width = 32;
    if (field == nullptr || text == nullptr || length < 0 || length > width) return 1;
    for (int64_t i = 0; i < length; ++i)
        if (std::toupper(static_cast<unsigned char>(field[i])) != std::toupper(static_cast<unsigned char>(text[i])))
            return 1;
    for (int64_t i = length; i < width; ++i)
        if (field[i] != ' ') return 1;
    return 0;
}

double host_current_time() { return session::active().seconds_since_start(); }

// 1 when the user interrupted the step, else 0.
int32_t host_poll_interrupt() { return interrupt_pending() ? 1 : 0; }

}  // namespace

void bind_step_routines(routine_tables& tables) {
    tables.bind<routine_id::end_step>(&host_end_step);
    tables.bind<routine_id::register_termination_callback>(&host_register_termination_callback);
    tables.bind<routine_id::pending_host_condition>(&host_pending_host_condition);
    tables.bind<routine_id::check_name_value>(&host_check_name_value);
    tables.bind<routine_id::report_host_condition>(&host_report_host_condition);
    tables.bind<routine_id::pool_create>(&host_pool_create);
    tables.bind<routine_id::pool_destroy>(&host_pool_destroy);
    tables.bind<routine_id::pool_realloc>(&host_pool_realloc);
    tables.bind<routine_id::get_caller_pool>(&host_get_caller_pool);
    tables.bind<routine_id::get_memory_limit>(&host_get_memory_limit);
    tables.bind<routine_id::current_step>(&host_current_step);
    tables.bind<routine_id::step_statement>(&host_step_statement);
    tables.bind<routine_id::compare_name>(&host_compare_name);
    tables.bind<routine_id::current_time>(&host_current_time);
    tables.bind<routine_id::poll_interrupt>(&host_poll_interrupt);
}

}  // namespace lfxhost
