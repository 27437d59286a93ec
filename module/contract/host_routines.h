// The host routines the module binds, as one list that both sides expand
// (host_routines.def): an identifier per routine, its function type, table
// and slot, and the tables bound.  The module's stubs and the host's tables
// are generated from it, so a routine's table, slot and type are written
// once.
#pragma once

#include "contract/host_context.h"

namespace lfx {

struct statement_context;
struct grammar_descriptor;
struct handler_record;

// One identifier per bound host routine, in list order.
enum class routine_id : int {
#define LFX_HOST_TABLE(index, name, count)
#define LFX_HOST_ROUTINE(table, slot, name, type) name,
#include "contract/host_routines.def"
#undef LFX_HOST_TABLE
#undef LFX_HOST_ROUTINE
    count_
};
inline constexpr int host_routine_count = static_cast<int>(routine_id::count_);

// Static facts of each routine: its function type, table, slot and name.
template <routine_id Id>
struct routine_info;
#define LFX_HOST_TABLE(index, name, count)
#define LFX_HOST_ROUTINE(table_index, slot_index, routine_name, function_type) \
    template <>                                                                \
    struct routine_info<routine_id::routine_name> {                            \
        using type = function_type;                                            \
        static constexpr int table = table_index;                              \
        static constexpr int slot = slot_index;                                \
        static constexpr const char* name = #routine_name;                     \
    };
#include "contract/host_routines.def"
#undef LFX_HOST_TABLE
#undef LFX_HOST_ROUTINE

// The twenty tables: index, name and the number of routines bound from each.
struct routine_table_info {
    int index;
    const char* name;
    int routine_count;
};
inline constexpr routine_table_info routine_tables_bound[] = {
#define LFX_HOST_TABLE(index, name, count) {index, #name, count},
#define LFX_HOST_ROUTINE(table, slot, name, type)
#include "contract/host_routines.def"
#undef LFX_HOST_TABLE
#undef LFX_HOST_ROUTINE
};

}  // namespace lfx
