// Calls from the module to the host.  Every host routine the module uses has
// one stub, generated from the single routine list in host_routines.def: the
// stub marks the routine's table as used in the host context and calls the
// routine found at its fixed table and slot, passing the arguments through.
// The host builds its routine tables from the same list, so a routine's
// table, slot and type are written once.
#pragma once

#include <cstdint>

#include "contract/catalogue_ids.h"
#include "contract/host_context.h"
#include "contract/host_routines.h"

namespace lfx {


// Process-wide values kept by mcn_main.
namespace globals {
extern ::lfx::host_context* host_context;
extern void* host_data_word;
extern kernel_object* kernel;
}  // namespace globals

namespace detail {

template <int Table, int Slot>
inline void* bound_address() {
    ::lfx::host_context* context = globals::host_context;
    context->table_used_flags[Table] = 1;
    return context->routine_tables[Table][Slot];
}

template <int Table, int Slot, class F>
struct bound_routine;

template <int Table, int Slot, class R, class... P>
struct bound_routine<Table, Slot, R(P...)> {
    static R call(P... args) {
        return reinterpret_cast<R (*)(P...)>(bound_address<Table, Slot>())(args...);
    }
    R operator()(P... args) const { return call(args...); }
};

// Routines with a variable argument list: the fixed arguments keep their
// types, the rest are passed as the caller gives them.
template <int Table, int Slot, class R, class... P>
struct bound_routine<Table, Slot, R(P..., ...)> {
    template <class... V>
    static R call(P... args, V... more) {
        return reinterpret_cast<R (*)(P..., ...)>(bound_address<Table, Slot>())(args..., more...);
    }
    template <class... V>
    R operator()(P... args, V... more) const {
        return call<V...>(args..., more...);
    }
};

template <routine_id Id>
using routine_stub = bound_routine<routine_info<Id>::table, routine_info<Id>::slot, typename routine_info<Id>::type>;

// Routines that cite a catalogue message take it as a named message
// (lfx::msg::..., contract/catalogue_ids.h) where the host routine takes its
// table and number, so that citing a message the catalogue lacks does not
// compile.  `call` keeps the host routine's own arguments.
template <routine_id Id>
struct message_first_stub : routine_stub<Id> {
    template <class... V>
    auto operator()(catalogue_message message, V... more) const {
        return routine_stub<Id>{}(int64_t{message.table()}, int64_t{message.number()}, more...);
    }
};
// format_catalog_message(buffer, size, message, arguments...)
struct format_catalog_message_stub : routine_stub<routine_id::format_catalog_message> {
    template <class... V>
    int32_t operator()(char* buffer, int64_t size, catalogue_message message, V... more) const {
        return routine_stub<routine_id::format_catalog_message>{}(buffer, size, int64_t{message.table()},
                                                                  int64_t{message.number()}, more...);
    }
};

template <routine_id Id>
struct stub_of {
    using type = routine_stub<Id>;
};
template <>
struct stub_of<routine_id::print_catalog_message> {
    using type = message_first_stub<routine_id::print_catalog_message>;
};
template <>
struct stub_of<routine_id::get_catalog_text> {
    using type = message_first_stub<routine_id::get_catalog_text>;
};
template <>
struct stub_of<routine_id::make_message_string> {
    using type = message_first_stub<routine_id::make_message_string>;
};
template <>
struct stub_of<routine_id::make_message_string_args> {
    using type = message_first_stub<routine_id::make_message_string_args>;
};
template <>
struct stub_of<routine_id::format_catalog_message> {
    using type = format_catalog_message_stub;
};

}  // namespace detail

// The stubs: host routine `name` is called as lfx::name(arguments...).
#define LFX_HOST_TABLE(index, name, count)
#define LFX_HOST_ROUTINE(table, slot, routine_name, function_type) \
    inline constexpr detail::stub_of<routine_id::routine_name>::type routine_name{};
#include "contract/host_routines.def"
#undef LFX_HOST_TABLE
#undef LFX_HOST_ROUTINE

// The address of a stub, for the few that are handed to the host as
// callbacks or stand in the module descriptor.
template <routine_id Id>
inline void* stub_address() {
    using info = routine_info<Id>;
    return reinterpret_cast<void*>(&detail::bound_routine<info::table, info::slot, typename info::type>::call);
}

// Convenience accessors of the host context.
inline ::lfx::host_context* context() { return globals::host_context; }
inline procedure_slot* current_procedure_slot() {
    return globals::host_context->host_task->step_record->slot;
}

}  // namespace lfx
