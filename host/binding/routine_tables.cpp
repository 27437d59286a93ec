/*
 * Expands the routine list into one entry per routine, holding its table, slot, name and a default
 * that throws. The constructor puts that default in every listed slot, and later bindings
 * overwrite slots through the same set. Lookups by id index the entries directly, so the list's
 * order must match the numbering of routine_id.
 */
#include "binding/routine_tables.h"

#include <algorithm>

namespace lfxhost {

namespace {

// The record types named in the routine list.
using lfx::grammar_descriptor;
using lfx::handler_record;
using lfx::memory_pool;
using lfx::statement_context;

struct routine_entry {
    int table;
    int slot;
    const char* name;
    void* unbound;
};

const routine_entry entries[] = {
#define LFX_HOST_TABLE(index, name, count)
#define LFX_HOST_ROUTINE(table, slot, name, type)                                  \
    {table, slot, #name,                                                           \
     reinterpret_cast<void*>(&detail::unbound_routine<lfx::routine_id::name, type>::call)},
#include "contract/host_routines.def"
#undef LFX_HOST_TABLE
#undef LFX_HOST_ROUTINE
};
// Catches a count mismatch only; a different order would still compile and report the wrong
// routine's name.
static_assert(sizeof(entries) / sizeof(entries[0]) == lfx::host_routine_count);

}  // namespace

void report_unbound_routine(lfx::routine_id id) {
    const routine_entry& e = entries[static_cast<size_t>(id)];
    throw host_internal_error("Internal error: the host routine " + std::string(e.name) + " (table " +
                              std::to_string(e.table) + ", slot " + std::to_string(e.slot) +
                              ") is not available in this host.");
}

routine_tables::routine_tables()
    : storage_(lfx::routine_table_count),
      table_pointers_(lfx::routine_table_count, nullptr),
      used_flags_(lfx::routine_table_count, 0),
      bound_(lfx::host_routine_count, false) {
    // Goes through set rather than bind, so bound_ stays false for these defaults.
    for (const routine_entry& e : entries) set(e.table, e.slot, e.unbound);
}

void routine_tables::set(int table, int slot, void* routine) {
    std::vector<void*>& t = storage_.at(static_cast<size_t>(table));
    // Slots may come in any order; a skipped one stays null until it is set.
    if (t.size() <= static_cast<size_t>(slot)) t.resize(static_cast<size_t>(slot) + 1, nullptr);
    t[static_cast<size_t>(slot)] = routine;
    // Growing the vector can move its array, so the published pointer is refreshed on every call.
    table_pointers_[static_cast<size_t>(table)] = t.data();
}

const char* routine_tables::name(lfx::routine_id id) { return entries[static_cast<size_t>(id)].name; }
int routine_tables::table_of(lfx::routine_id id) { return entries[static_cast<size_t>(id)].table; }
int routine_tables::slot_of(lfx::routine_id id) { return entries[static_cast<size_t>(id)].slot; }

}  // namespace lfxhost
