// The checks of the eligibility test that need the DBMS: the column types
// of the table and the published functions.
#pragma once

#include <cstdint>

#include "indb/indb_state.h"

namespace lfx {

struct zqvmh_record;

namespace udf_flag {
inline constexpr uint32_t reasons = 0x100000;   // failures and missing functions are reasons
inline constexpr uint32_t warnings = 0x200000;  // the missing-function lines are warnings
inline constexpr uint32_t notes = 0x400000;     // ... or notes (else errors)
inline constexpr uint32_t trace = 0x800000;     // a note for every function found
}  // namespace udf_flag

// -1 when the first query failed, 0 when every function of the list is
// published, else the number the first query did not find.
int32_t zsql_check_udfs(zsqluse_record* z, const char* list, uint32_t flags);

// The column types of the data set's table through the open session:
// every obstacle is a reason.  The session may be closed and opened again.
void zsql_check_column_types(zsqluse_record* z, zqvmh_record* session, bool tracing);

// The type name of a two-character type code, null when the code is not
// known; *accepted and *tolerated say how the computation treats it.
const char* dbms_type_name(const char code[2], bool* accepted, bool* tolerated);

}  // namespace lfx
