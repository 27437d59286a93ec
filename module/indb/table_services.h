// The table-services client: one session record per connection to the
// DBMS through the host extension "qvlipe" (contract/table_services.h).
#pragma once

#include <cstdint>

#include "contract/kernel_messages.h"
#include "contract/table_services.h"

namespace lfx {

struct zsqluse_record;

// Diagnostics of a session.
struct zqvmhm_record {
    uint8_t report_errors;
    uint8_t report_warnings;
    uint8_t keep_in_journal;  // keep the diagnostics of failed calls in the journal, unsent
    uint8_t errors_are_warnings;  // failed calls are reported as warnings (the step goes on)
    const char16_t* routine;  // the routine checked last
    kernel_journal* journal;  // null at the first check: the kernel's global journal
    kernel_named_pool* pool;  // null at the first check: a new pool "zqvmhm"
    char16_t* buffer;         // 1000 units from pool
    int64_t capacity;
    char16_t state_code[6];
    int32_t diagnostic_count;
};

struct zqvmh_record {
    const char16_t* label;           // appended to failure messages; null: the defaults
    const char16_t* connection_string;
    int32_t connection_length;       // units; negative: NUL-terminated
    uint32_t encoding;
    uint8_t connect_attribute;
    uint8_t nul_terminate;
    uint8_t report_errors;
    uint8_t errors_are_warnings;  // its failed calls are warnings, not errors
    uint8_t trace_notes;
    uint8_t detail_notes;
    uint8_t debug;
    kernel_object* kernel;
    kernel_journal* journal;
    kernel_named_pool* pool;
    int32_t last_status;
    void* extension;
    qvmh_handle* environment;
    qvmh_handle* connection;
    qvmh_handle* statement;
    int32_t column_count;
    int64_t row_count;
    uint8_t connected;
    uint8_t transaction_capable;
    char16_t* schema_name;
    int64_t schema_name_length;
    char16_t* database_name;
    int64_t database_name_length;
    char16_t* driver_name;
    int64_t driver_name_length;
    int64_t max_statement_length;
    int32_t described_column;
    char16_t work_buffer[1000];
    int32_t work_units;
    int32_t work_bytes;
    int32_t name_length;
    int32_t name_bytes;
    int32_t data_type;
    int64_t column_size;
    int32_t decimal_digits;
    int32_t nullable;
    zqvmhm_record messages;
    const char16_t* pool_label;      // the label's copy in the session pool: it ends with the pool
};

int32_t zqvmhi(zqvmh_record* s);
int32_t zqvmhq(zqvmh_record* s, const char16_t* query, int64_t length);
int32_t zqvmhac(zqvmh_record* s, int32_t column, char** data, int16_t* length, int64_t* indicator);
int32_t zqvmhbc(zqvmh_record* s, int32_t column, char* data, int32_t length, int64_t* indicator);
int32_t zqvmhbi32(zqvmh_record* s, int32_t column, int32_t* data, int64_t* indicator);
int32_t zqvmhf(zqvmh_record* s);
int32_t zqvmhe(zqvmh_record* s);
int32_t zqvmhm(zqvmhm_record* m, const char16_t* routine, uint32_t status, int32_t handle_kind, qvmh_handle* handle);
void zqvmhm_printf(zqvmhm_record* m, int32_t is_error, uint32_t message_id, ...);
void zqvmhme(zqvmhm_record* m);
int32_t zqvmh_from_zsqluse(zqvmh_record* s, zsqluse_record* z);

// Kernel messages of the client.
namespace qvmh_message {
inline constexpr uint32_t status_text = 0x82ffc9ccu;        // (status text)
inline constexpr uint32_t no_diagnostics = 0x82ffc9cdu;     // (routine)
inline constexpr uint32_t diagnostic_unreadable = 0x82ffc9ceu;  // (record, routine)
inline constexpr uint32_t no_buffer = 0x82ffc9d0u;  // (bytes)
inline constexpr uint32_t diagnostic = 0x82ffc9cfu;  // (length, length, text, state, record, count, routine)
inline constexpr uint32_t pool_failed = 0x83bfc00cu;        // (label)
inline constexpr uint32_t extension_failed = 0x83bfc00bu;   // (name, label)
inline constexpr uint32_t journal_failed = 0x83bfc014u;     // (label)
inline constexpr uint32_t environment_failed = 0x83bfc1aeu;  // (label)
inline constexpr uint32_t connection_failed = 0x83bfc1afu;   // (label)
inline constexpr uint32_t statement_failed = 0x83bfc1b0u;    // (label)
inline constexpr uint32_t not_connected = 0x83bfc1b8u;       // (label)
inline constexpr uint32_t query_failed = 0x83bfc1bbu;        // (length, length, length, query)
inline constexpr uint32_t query_done = 0x83bfc1bcu;          // (label)
inline constexpr uint32_t no_bind_memory = 0x83bfc1c2u;      // (size, label)
inline constexpr uint32_t no_connection_string = 0x83bfc1c7u;  // (length, length, libref)
inline constexpr uint32_t session_label = 0x83bfc1c8u;       // (display name)
inline constexpr uint32_t attribute_on = 0x83bfc1a4u;        // detail: connection attribute 1
inline constexpr uint32_t attribute_off = 0x83bfc1a5u;       // detail: connection attribute 0
inline constexpr uint32_t transaction_capable = 0x83bfc1a6u;      // detail: (driver name)
inline constexpr uint32_t not_transaction_capable = 0x83bfc1a7u;  // detail: (driver name)
inline constexpr uint32_t max_statement_length = 0x83bfc1a8u;     // detail: (length)
inline constexpr uint32_t query_text = 0x83bfc1bau;          // detail: (length, length, query, length)
inline constexpr uint32_t database_name_memory = 0x83bfc1b2u;  // (label)
inline constexpr uint32_t driver_name_memory = 0x83bfc1b3u;    // (label)
inline constexpr uint32_t schema_name_memory = 0x83bfc1b1u;    // (label)
}  // namespace qvmh_message

}  // namespace lfx
