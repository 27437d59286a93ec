// The host's routine tables, laid out as the module's stubs expect them:
// table t is an array of routine pointers indexed by slot, built from the
// same routine list as the stubs.  Every slot starts with a routine that
// reports, by name, that the host does not provide it yet; the host's
// subsystems then bind their implementations, type-checked against the list.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "contract/host_routines.h"

namespace lfxhost {

// Thrown by a host routine that cannot go on (an internal error of the
// host); the step runner ends the step with an error.
class host_internal_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void report_unbound_routine(lfx::routine_id id);

namespace detail {

template <lfx::routine_id Id, class F>
struct unbound_routine;

template <lfx::routine_id Id, class R, class... P>
struct unbound_routine<Id, R(P...)> {
    static R call(P...) { report_unbound_routine(Id); }
};

template <lfx::routine_id Id, class R, class... P>
struct unbound_routine<Id, R(P..., ...)> {
    static R call(P..., ...) { report_unbound_routine(Id); }
};

}  // namespace detail

class routine_tables {
public:
    routine_tables();

    void*** tables() { return table_pointers_.data(); }
    uint8_t* used_flags() { return used_flags_.data(); }

    // Binds the host's implementation of routine Id.
    template <lfx::routine_id Id>
    void bind(typename lfx::routine_info<Id>::type* implementation) {
        using info = lfx::routine_info<Id>;
        set(info::table, info::slot, reinterpret_cast<void*>(implementation));
        bound_[static_cast<size_t>(Id)] = true;
    }
    bool is_bound(lfx::routine_id id) const { return bound_[static_cast<size_t>(id)]; }

    static const char* name(lfx::routine_id id);
    static int table_of(lfx::routine_id id);
    static int slot_of(lfx::routine_id id);

private:
    void set(int table, int slot, void* routine);

    std::vector<std::vector<void*>> storage_;
    std::vector<void**> table_pointers_;
    std::vector<uint8_t> used_flags_;
    std::vector<bool> bound_;
};

}  // namespace lfxhost
