// Records that the host hands the module and that the module reads by fixed
// byte offsets: the host context, the memory-pool object, the current task
// with its procedure slot.  The host builds these records; the module never
// writes the host context.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

struct kernel_object;  // the host kernel; its routines are reached through its record

// A host memory pool: a record that carries its two routines.  Sizes and
// flags are 64-bit.  Blocks come back zero-filled for the flag values the
// module uses.  allocate returns null when the request cannot be met and
// leaves a pending host condition.
struct memory_pool {
    void* (*allocate)(memory_pool* pool, int64_t size, int64_t flags);
    int64_t (*free)(memory_pool* pool, void* block, int64_t size, int64_t flags);
};
static_assert(offsetof(memory_pool, allocate) == 0x00);
static_assert(offsetof(memory_pool, free) == 0x08);

// The step's procedure slot: where the module hangs its two per-step records.
struct procedure_slot {
    unsigned char reserved_00[0x20];
    void* procedure_state;  // 0x20
    unsigned char reserved_28[0xA0 - 0x28];
    void* statement_context;  // 0xA0
    unsigned char reserved_a8[0x08];
};
static_assert(offsetof(procedure_slot, procedure_state) == 0x20);
static_assert(offsetof(procedure_slot, statement_context) == 0xA0);

// The record between the task and its procedure slot.
struct task_step_record {
    unsigned char reserved_00[0x50];
    procedure_slot* slot;  // 0x50
};
static_assert(offsetof(task_step_record, slot) == 0x50);

// The current task.
struct host_task_record {
    void* owner;  // 0x00: first word (the parser's owner task, or 1 for itself)
    unsigned char reserved_08[0x48 - 0x08];
    task_step_record* step_record;  // 0x48
    unsigned char reserved_50[0x110 - 0x50];
    void* host_task_data;  // 0x110: first argument of several task routines
};
static_assert(offsetof(host_task_record, step_record) == 0x48);
static_assert(offsetof(host_task_record, host_task_data) == 0x110);

// The session locale record: non-null multibyte marker at 0x18 in a
// multi-byte session.
struct session_locale_record {
    unsigned char reserved_00[0x18];
    void* multibyte;  // 0x18
};
static_assert(offsetof(session_locale_record, multibyte) == 0x18);

// The host context handed to mcn_main.
struct host_context {
    void*** routine_tables;     // 0x000: element t is routine table t
    uint8_t* table_used_flags;  // 0x008: byte t set to 1 when table t is used
    unsigned char reserved_010[0x10];
    host_task_record* host_task;  // 0x020: the current task
    memory_pool* step_pool;   // 0x028
    const uint8_t* upcase_table;  // 0x030: 256 bytes, also the collating sequence
    unsigned char reserved_038[0x08];
    const uint8_t* char_class_table;  // 0x040: 256 bytes of class bits
    unsigned char reserved_048[0x68 - 0x48];
    session_locale_record* session_locale;  // 0x068
    unsigned char reserved_070[0x98 - 0x70];
    memory_pool* procedure_pool;  // 0x098
    unsigned char reserved_0a0[0x108 - 0xA0];
    void* nls_context;  // 0x108
    unsigned char reserved_110[0x1C0 - 0x110];
    void* parser_context;  // 0x1C0
    unsigned char reserved_1c8[0x290 - 0x1C8];
    kernel_object* kernel;  // 0x290
    unsigned char reserved_298[0x08];
};
static_assert(offsetof(host_context, routine_tables) == 0x000);
static_assert(offsetof(host_context, table_used_flags) == 0x008);
static_assert(offsetof(host_context, host_task) == 0x020);
static_assert(offsetof(host_context, step_pool) == 0x028);
static_assert(offsetof(host_context, upcase_table) == 0x030);
static_assert(offsetof(host_context, char_class_table) == 0x040);
static_assert(offsetof(host_context, session_locale) == 0x068);
static_assert(offsetof(host_context, procedure_pool) == 0x098);
static_assert(offsetof(host_context, nls_context) == 0x108);
static_assert(offsetof(host_context, parser_context) == 0x1C0);
static_assert(offsetof(host_context, kernel) == 0x290);

// The per-routine table count: the highest table index the module binds.
inline constexpr int routine_table_count = 327;

}  // namespace lfx
