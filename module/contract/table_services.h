// The table-services interface of the host extension "qvlipe": handles of
// three kinds with two tables of entries each, the statuses, the entry
// numbers and the attribute and information numbers both sides use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

namespace qvmh_status {
inline constexpr uint32_t success = 0;
inline constexpr uint32_t success_with_info = 0x80fff801u;
inline constexpr uint32_t invalid_handle = 0x80fff803u;
inline constexpr uint32_t no_data = 0x80fff804u;
inline constexpr uint32_t no_routine = 0x80fff8b7u;
inline constexpr uint32_t error = 0x80fff805u;  // the call failed: its diagnostic records say why
}  // namespace qvmh_status

// An entry: the routine and the context it receives as its first argument.
struct qvmh_entry {
    void* routine;
    void* context;
};
static_assert(sizeof(qvmh_entry) == 16);

struct qvmh_handle {
    unsigned char reserved_00[24];
    uint32_t kind;  // 24: 1 or 31 environment, 2 or 32 connection, 3 or 33 statement
    uint32_t reserved_1c;
    const qvmh_entry* primary;   // 32
    const qvmh_entry* fallback;  // 40
};
static_assert(offsetof(qvmh_handle, kind) == 24);
static_assert(offsetof(qvmh_handle, primary) == 32);
static_assert(offsetof(qvmh_handle, fallback) == 40);

namespace qvmh_kind {
inline constexpr uint32_t environment = 1;
inline constexpr uint32_t connection = 2;
inline constexpr uint32_t statement = 3;
}  // namespace qvmh_kind

// Entry numbers.  Every routine returns a 32-bit status; integer arguments
// are 64-bit.
namespace qvmh_env {
inline constexpr int alloc_connect = 0;   // (ctx, void** connection, 0)
inline constexpr int get_diag_field = 5;  // (ctx, 0, 2, int32_t* count, -6, int32_t* length)
inline constexpr int get_diag_rec = 6;    // (ctx, record, char16_t state[6], int32_t* native, char16_t* text,
                                          //  capacity in units, int32_t* text length in units)
inline constexpr int free_env = 7;        // (ctx)
}  // namespace qvmh_env
namespace qvmh_conn {
inline constexpr int alloc_stmt = 0;          // (ctx, void** statement, 0)
inline constexpr int get_info = 1;            // (ctx, type, buffer, length or -5 / -9, int32_t* bytes)
inline constexpr int set_connect_attr = 4;    // (ctx, attribute, value, -5)
inline constexpr int driver_connect = 6;      // (ctx, 0, const char16_t*, units, char16_t* out, 1024,
                                              //  int32_t* out units, 0)
inline constexpr int get_diag_field = 7;
inline constexpr int get_diag_rec = 8;
inline constexpr int end_tran = 9;            // (ctx, 0)
inline constexpr int disconnect = 10;         // (ctx)
inline constexpr int free_connect = 11;       // (ctx)
}  // namespace qvmh_conn
namespace qvmh_stmt {
inline constexpr int set_stmt_attr = 2;       // (ctx, attribute, value, -5)
inline constexpr int describe_col = 5;        // (ctx, column, char16_t* name, capacity, int32_t* name units,
                                              //  int32_t* type, int64_t* size, int32_t* digits, int32_t* nullable)
inline constexpr int exec_direct = 8;         // (ctx, const char16_t* query, units)
inline constexpr int row_count = 11;          // (ctx, int64_t* count)
inline constexpr int num_result_cols = 12;    // (ctx, int32_t* count)
inline constexpr int bind_col = 14;           // (ctx, column, type, buffer, bytes, int64_t* indicator)
inline constexpr int fetch = 15;              // (ctx)
inline constexpr int get_diag_field = 20;
inline constexpr int get_diag_rec = 21;
inline constexpr int close_cursor = 32;       // (ctx, 0)
inline constexpr int free_stmt = 34;          // (ctx)
inline constexpr int entry_count = 35;
}  // namespace qvmh_stmt

// The extension object's routine table (byte offsets).
namespace qvmh_extension_slot {
inline constexpr int release = 0x10;    // (extension)
inline constexpr int alloc_env = 0x48;  // (extension, void** environment, 0) -> status
}  // namespace qvmh_extension_slot

namespace qvmh_bind_type {
inline constexpr int64_t character = 1;
inline constexpr int64_t int32 = 10;
}  // namespace qvmh_bind_type
// The indicator of a NULL value, and the indicator argument of a caller
// that keeps none.
inline constexpr int64_t qvmh_null_data = -1;
inline constexpr int64_t qvmh_no_indicator = 0x7fffffffffffffff;

namespace qvmh_attr {
inline constexpr int64_t connect_dbms = 20020;    // connection: 1 for a DBMS connection
inline constexpr int64_t encoding = 20012;        // statement: the session encoding number
inline constexpr int64_t nul_terminate = 20023;   // statement: character buffers end with a NUL
}  // namespace qvmh_attr

namespace qvmh_info {
inline constexpr int64_t database_name = 16;
inline constexpr int64_t schema_name = 47;
inline constexpr int64_t driver_name = 6;
inline constexpr int64_t txn_capable = 46;
inline constexpr int64_t max_statement_length = 105;
inline constexpr int64_t driver_version = 7;
inline constexpr int64_t server_name = 13;
inline constexpr int64_t dbms_name = 17;
inline constexpr int64_t dbms_version = 18;
inline constexpr int64_t max_driver_connections = 0;
inline constexpr int64_t max_column_name_length = 30;
inline constexpr int64_t max_schema_name_length = 32;
inline constexpr int64_t max_procedure_name_length = 33;
inline constexpr int64_t max_table_name_length = 35;
inline constexpr int64_t max_columns_in_group_by = 97;
inline constexpr int64_t max_columns_in_order_by = 99;
inline constexpr int64_t max_columns_in_select = 100;
inline constexpr int64_t max_columns_in_table = 101;
inline constexpr int64_t max_row_size = 104;
inline constexpr int64_t max_user_name_length = 107;
inline constexpr int64_t max_char_literal_length = 108;
inline constexpr int64_t max_identifier_length = 10005;
inline constexpr int64_t qor_formats = 20012;
inline constexpr int64_t u32_result = -5;
inline constexpr int64_t u64_result = -9;
}  // namespace qvmh_info

// Described column sizes never exceed this; wider columns are cut.
inline constexpr int64_t qvmh_max_column_size = 32767;

}  // namespace lfx
