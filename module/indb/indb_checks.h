// The checks of the eligibility test that need the DBMS: the column types
// of the table and the published functions.
#pragma once

#include <cstdint>
#include <string>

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

// The format a variable is written with: its own, else the host's default
// (BEST12. for numbers, $w. for characters of length w).
struct variable_format {
    std::string name;  // upper case, "$" kept, "" for the plain w.d format
    int32_t width = 0;
    int32_t decimals = 0;
};
variable_format format_of_variable(const void* descriptor);

// The statement that formats variable_number of member in the database with
// its own format (flag 1: the whole select statement); fills column_name,
// format_name and format_reference of the record.  0 with the text in *out
// (from z->pool, else the procedure pool), 1012 when the variable cannot be
// described, 1016 when the text cannot be joined, 9999 for bad arguments.
int32_t zsqlput(zsqluse_record* z, void* member, int64_t variable_number, char** out, uint32_t* out_length,
                uint32_t flags);

// Runs generated host code in a code-submission session: the code's
// return code; 1 for an empty text; 1012 when the submission itself fails.
// show_notes 0 keeps the code's notes out of the log.
int32_t zsql_submit(const char* code, int32_t length, int32_t show_notes);
// Host callback for the log lines of submitted code: notes (kind 'n') are
// dropped, other lines written unchanged, or as notes while a
// submission_failures_as_notes is in force.
int32_t zsql_submit_log_filter(void* context, char kind, const char* line, int32_t length);
// While it lives (and `on`), the warnings and errors of submitted code
// whose notes are kept out of the log are written as notes: what fails
// there is a reason to read the rows locally, not a fault of the step.
class submission_failures_as_notes {
public:
    explicit submission_failures_as_notes(bool on);
    ~submission_failures_as_notes();
    submission_failures_as_notes(const submission_failures_as_notes&) = delete;
    submission_failures_as_notes& operator=(const submission_failures_as_notes&) = delete;

private:
    bool saved_;
};
// The diagnostic listings of the DBMS user, database, table and published
// functions that the switches ask for.
void zsql_show_dbms_info(zsqluse_record* z);

}  // namespace lfx
