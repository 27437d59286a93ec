// The column types of the input table and the formats of its variables.
// The types come from HELP TABLE, run by submitted host code on an empty
// copy of the table and read back from WORK._SQLTYP_, or, when anything on
// that way fails, from the catalogue view DBC.Columns (the schema and
// table names go in as quoted literals).  Each column is classified by its
// two-character type code; unsupported or unrecognized types, and names
// that are blank, NULL or occur twice, are reasons against in-database
// processing.  Then every listed variable's format is tried in the
// database through the published function QOR_PUT, and the row length and
// formatted width are bounded.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret_mask.h"
#include "contract/data_records.h"
#include "contract/dbms_records.h"
#include "contract/missing.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_checks.h"
#include "indb/sql_text.h"
#include "indb/table_services.h"

namespace lfx {

namespace {

// One row of the type table. accepted tells whether a variable of this type may take part in
// in-database processing; tolerated tells whether a format that fails for it may be passed over
// outside strict mode. The two are independent: DATE is accepted but not tolerated, so a failed
// format on a DATE column is a reason against the database.
struct type_entry {
    char code[3];
    const char* name;
    bool accepted;
    bool tolerated;
};

// Codes are two characters, padded with a blank where the type has a single letter, so "I "
// (INTEGER) stays distinct from "I1" and "I2". CLOB is tolerated without being accepted; within
// this check that matters only when a column without a type lets the format check run despite an
// unsupported type.
constexpr type_entry types[] = {
    {"AT", "TIME", true, false},
    {"BF", "BYTE", false, false},
    {"BO", "BLOB", false, false},
    {"BV", "VARBYTE", false, false},
    {"CF", "CHAR", true, true},
    {"CO", "CLOB", false, true},
    {"CV", "VARCHAR", true, true},
    {"D ", "DECIMAL", true, true},
    {"DA", "DATE", true, false},
    {"DH", "INTERVAL DAY TO HOUR", false, false},
    {"DM", "INTERVAL DAY TO MINUTE", false, false},
    {"DS", "INTERVAL DAY TO SECOND", false, false},
    {"DY", "INTERVAL DAY", false, false},
    {"F ", "FLOAT", true, true},
    {"GF", "GRAPHIC", false, false},
    {"GV", "VARGRAPHIC", false, false},
    {"HM", "INTERVAL HOUR TO MINUTE", false, false},
    {"HR", "INTERVAL HOUR", false, false},
    {"HS", "INTERVAL HOUR TO SECOND", false, false},
    {"I ", "INTEGER", true, true},
    {"I1", "BYTEINT", true, true},
    {"I2", "SMALLINT", true, true},
    {"MI", "INTERVAL MINUTE", false, false},
    {"MO", "INTERVAL MONTH", false, false},
    {"MS", "INTERVAL MINUTE TO SECOND", false, false},
    {"SC", "INTERVAL SECOND", false, false},
    {"SZ", "TIMESTAMP WITH TIME ZONE", false, false},
    {"TS", "TIMESTAMP", true, false},
    {"TZ", "TIME WITH TIME ZONE", false, false},
    {"UT", "UDT", false, false},
    {"YM", "INTERVAL YEAR TO MONTH", false, false},
    {"YR", "INTERVAL YEAR", false, false},
};

namespace why {
// These codes go to zsqlwhy, and the list behind a code gives its arguments in the order the calls
// pass them. A text is preceded by its length where one is listed, so a changed call must keep
// both the order and the int32_t width of the lengths.
inline constexpr uint32_t character_too_long = 0x83BFC08Du;  // (name length, name, length, 256)
inline constexpr uint32_t format_too_wide = 0x83BFC08Eu;     // (name length, name, width, 256)
inline constexpr uint32_t format_failed = 0x83BFC08Fu;       // (name length, name, type name)
inline constexpr uint32_t row_too_long = 0x83BFC090u;        // (row length, 2048)
inline constexpr uint32_t width_too_large = 0x83BFC091u;     // (width total, 2048)
inline constexpr uint32_t strict_no_udf = 0x83BFC092u;
inline constexpr uint32_t strict_failed = 0x83BFC093u;
inline constexpr uint32_t types_query_failed = 0x83BFC098u;
inline constexpr uint32_t udf_lookup_failed = 0x83BFC099u;
inline constexpr uint32_t types_query_no_memory = 0x83BFC09Bu;
inline constexpr uint32_t format_check_no_memory = 0x83BFC09Cu;
}  // namespace why

namespace kernel {
// These codes go to emit_kernel_message, apart from drain_failed, which is printed as a status
// number. "format x2" stands for three arguments at the call: the length twice, then the text.
inline constexpr uint32_t utf16_shown = 0x83BFC0FBu;       // (display name, length, length, text)
inline constexpr uint32_t specific_name = 0x83BFC0FEu;     // (length, length, name)
inline constexpr uint32_t no_udf_found = 0x83BFC0FFu;      // (level)
inline constexpr uint32_t format_query = 0x83BFC100u;      // (name length, name, format x2, query x2)
inline constexpr uint32_t no_udf_for = 0x83BFC101u;        // (level, name length, name, format x2)
inline constexpr uint32_t query_failed = 0x83BFC102u;      // (level, name length, name, format x2)
inline constexpr uint32_t format_unknown = 0x83BFC103u;    // (level, format x2)
inline constexpr uint32_t format_syntax = 0x83BFC104u;     // (level, format x2)
inline constexpr uint32_t udf_general = 0x83BFC105u;       // (level, format x2)
inline constexpr uint32_t tolerated_failures = 0x83BFC106u;
inline constexpr uint32_t strict_failures = 0x83BFC107u;    // (level)
inline constexpr uint32_t variable_failed = 0x83BFC108u;   // (name length, name, type name)
inline constexpr uint32_t journal_shown = 0x83BFC109u;     // (length, length, text)
inline constexpr uint32_t drain_failed = 0x803FC002u;
}  // namespace kernel

// Both bounds are inclusive, as the tests use greater-than: a character variable of width 256
// passes and one of 257 is refused, and a row of exactly 2048 still passes.
inline constexpr int32_t max_character_length = 256;
inline constexpr int32_t max_row_length = 2048;

// A statement the server ended at the connection's QUERY_TIMEOUT= (its
// SQLSTATE in the session's diagnostics): every later query of the table
// would wait as long, so the check stops and the rows are read locally.
bool timed_out(const char* diagnostics, int64_t length) {
    // The length is tested first, so an empty or failed drain counts as no time-out and a negative
    // length never becomes a huge size_t.
    return length > 0 && std::string_view(diagnostics, static_cast<size_t>(length)).find("SQLSTATE 57014") !=
                             std::string_view::npos;
}

// The journal's lines with the level word of the run's message (ERROR,
// WARNING or NOTE, which DBMUST decides) replaced by the severity the
// server sent with the record, as its SQLSTATE class tells it in
// PostgreSQL: 00 a NOTICE, 01 a WARNING, 57P01 to 57P03 (the server ends
// the session) FATAL, any other an ERROR.  A line without a SQLSTATE is
// the run's own and stays as it is.
std::string with_server_severity(const std::string& drained) {
    std::string out;
    size_t at = 0;
    while (at < drained.size()) {
        size_t end = drained.find('\n', at);
        if (end == std::string::npos) end = drained.size();
        std::string line = drained.substr(at, end - at);
        // The last occurrence is taken, so a message that quotes such a text earlier in the line
        // does not mislead the search. The marker has 10 characters and the state 5, hence the 15
        // that must fit in the line.
        const size_t state = line.rfind("(SQLSTATE ");
        if (state != std::string::npos && line.size() >= state + 15) {
            const std::string code = line.substr(state + 10, 5);
            // At most one level word is removed, and only from the very start of the line. For
            // example "ERROR: x (SQLSTATE 01000)" loses its first word here, gets the class 01
            // below, and comes out as "WARNING: x (SQLSTATE 01000)".
            for (const char* word : {"ERROR: ", "WARNING: ", "NOTE: "})
                if (line.rfind(word, 0) == 0) {
                    line.erase(0, std::strlen(word));
                    break;
                }
            const char* severity = code.rfind("00", 0) == 0   ? "NOTICE"
                                   : code.rfind("01", 0) == 0 ? "WARNING"
                                   : code == "57P01" || code == "57P02" || code == "57P03" ? "FATAL"
                                                                                           : "ERROR";
            line = std::string(severity) + ": " + line;
        }
        out += line;
        // The line break is written back only where the input had one, so a text without a final
        // line break does not gain one and the number of lines is unchanged.
        if (end < drained.size()) out += '\n';
        at = end + 1;
    }
    return out;
}

void record_time_out(zsqluse_record* z) {
    zsqlwhy_text(&z->reasons, u"The database did not finish checking the formats within the time allowed "
                              u"(QUERY_TIMEOUT=): the table could not be read in time.");
}

// Shorthand for a literal piece of SQL text. The length is taken with strlen, so the text must be
// terminated; pieces that carry their own length go to sql_text_add directly.
void add(sql_text_list* list, const char* text, int32_t flags = 0) {
    sql_text_add(list, text, static_cast<int32_t>(std::strlen(text)), flags);
}

// One row of the column description, from either way.
struct column_row {
    // Both ways fill this row in the same form, so the scan need not know which of them ran except
    // for the wording of its messages. The known flags separate a true 0 from a value that the
    // source did not give.
    std::string name;
    bool name_null = false;  // NULL (catalogue) or blank (HELP TABLE)
    char type[3] = {' ', ' ', 0};
    bool type_null = false;
    int32_t length = 0, total = 0, fraction = 0;
    bool length_known = false, total_known = false, fraction_known = false;
};

// The scan over the rows, shared by both ways.
struct column_scan {
    zsqluse_record* z;
    bool tracing;
    int32_t variables;
    // The three vectors are indexed by variable number, which starts at 1, so they have one slot
    // more than there are variables and slot 0 stays unused. The caller must size them before the
    // first row is taken.
    std::vector<uint8_t> marked;
    std::vector<const char*> type_name;
    std::vector<uint8_t> tolerated;
    // unsupported and doubtful end the check after the scan. typeless outweighs both, because a
    // scan cut short by a column without a type says too little about the table to decide on.
    bool unsupported = false, doubtful = false, typeless = false;
    bool help_way = true;

    // Puts the vectors and the three flags back to their starting state without changing the
    // sizes. It is needed when HELP TABLE breaks off after some rows: the catalogue way reads the
    // same columns again, and marks left behind would make each of those columns look like a
    // duplicate.
    void reset() {
        std::fill(marked.begin(), marked.end(), 0);
        std::fill(tolerated.begin(), tolerated.end(), 0);
        std::fill(type_name.begin(), type_name.end(), "??? NULL DBMS data type ???");
        unsupported = doubtful = typeless = false;
    }

    // False when the scan ends here (a column without a type).
    bool take(int32_t row, column_row& r) {
        // A column without a name gets a placeholder, so that the messages further down have
        // something to show. The scan goes on, since the rows after it can still yield reasons of
        // their own.
        if (r.name_null) {
            if (help_way) {
                zsqlwhy_text(&z->reasons, u"The name of column %i is blank in HELP TABLE.", row);
                r.name = "??? Blank Column Name ???";
            } else {
                zsqlwhy_text(&z->reasons, u"The name of column %i is NULL in DBC.Columns.", row);
                r.name = "??? NULL Column Name ???";
            }
            doubtful = true;
        }
        // Length and pointer are taken after the placeholder may have replaced the name; taken
        // earlier, the pointer could refer to storage that the assignment gave up.
        const int32_t n = static_cast<int32_t>(r.name.size());
        const char* name = r.name.c_str();
        if (r.type_null) {
            if (z->notes) {
                if (help_way) {
                    print_log_line("%3zThe variable %.*s has a blank data type in HELP TABLE.", n, name);
                    print_log_line("%3zThe procedure cannot check for unsupported DBMS types and implicit conversion "
                                   "problems in %s because of one or more columns with a blank or NULL DBMS data "
                                   "type.",
                                   z->display_name);
                } else {
                    print_log_line("%3zThe variable %.*s has a NULL data type in DBC.Columns.", n, name);
                    print_log_line("%3zNULL column data types in DBC.Columns usually indicate that the object in "
                                   "question is a DBMS view rather than a table. If the data set %s is not a DBMS "
                                   "view, something may be wrong.",
                                   z->display_name);
                    print_log_line("%3zThe procedure cannot check for unsupported DBMS types and implicit conversion "
                                   "problems in %s because of one or more columns with a NULL DBMS data type.",
                                   z->display_name);
                }
            }
            // Ending the scan here leaves the later columns at their defaults: not tolerated, and
            // with the type name for a NULL type. The format check may still run for them, and
            // outside strict mode a failing format then becomes a reason.
            typeless = true;
            return false;
        }
        if (zsql_debug_switch("-zsqluse1") != 0) {
            print_log_line("\ncolumn=%i", row);
            print_log_line("name chars=%i", n);
            print_log_line("name=%.*s", n, name);
            print_log_line("type chars=%i", 2);
            print_log_line("type=%.2s", r.type);
            print_log_line("length=%i", r.length);
            print_log_line("total digits=%i", r.total);
            print_log_line("fract digits=%i", r.fraction);
        }
        int32_t number = 0;
        find_variable(z->data_set, name, n, &number, 0);
        // A column that the data set does not hold is passed over before its type is looked at. A
        // BLOB column that was dropped therefore is no reason against the database, and two
        // dropped columns of the same name do not count as duplicates.
        if (number <= 0 || number > variables) {
            if (tracing) print_log_line("%3zThe variable %.*s has been dropped.", n, name);
            return true;
        }
        // Two columns that differ only in case can lead to the same variable number, so the second
        // one finds the mark set by the first. The scan continues, and the later column's type
        // replaces the earlier one in the vectors.
        if (marked[static_cast<size_t>(number)]) {
            print_log_line("%2zThe variable name %.*s occurs more than once in the data set %s, possibly because of "
                           "case-sensitive DBMS names.",
                           n, name, z->display_name);
            doubtful = true;
        }
        bool accepted = false, tolerated_type = false;
        const char* type = dbms_type_name(r.type, &accepted, &tolerated_type);
        if (tracing) {
            const char* shown = type != nullptr ? type : "?";
            // The most detailed form that the row allows is shown. A DECIMAL with 10 digits, 2 of
            // them fractional, appears as "D =DECIMAL(10,2)"; with a fraction of 0 it is "D
            // =DECIMAL(10)"; a type without digit counts falls back to its length, such as
            // "CV=VARCHAR(20)".
            if (r.fraction_known && r.fraction > 0)
                print_log_line("%3zThe variable %.*s has a DBMS data type of %.2s=%s(%i,%i).", n, name, r.type, shown,
                               r.total, r.fraction);
            else if (r.total_known)
                print_log_line("%3zThe variable %.*s has a DBMS data type of %.2s=%s(%i).", n, name, r.type, shown,
                               r.total);
            else if (r.length_known)
                print_log_line("%3zThe variable %.*s has a DBMS data type of %.2s=%s(%i).", n, name, r.type, shown,
                               r.length);
            else
                print_log_line("%3zThe variable %.*s has a DBMS data type of %.2s=%s.", n, name, r.type, shown);
        }
        marked[static_cast<size_t>(number)] = 1;
        // The vector keeps bare pointers. That holds because the names are string literals, from
        // the type table or written here, and outlive the scan; a pointer into the row would not.
        type_name[static_cast<size_t>(number)] = type != nullptr ? type : "??? Unrecognized DBMS data type ???";
        tolerated[static_cast<size_t>(number)] = tolerated_type ? 1 : 0;
        if (type == nullptr) {
            // Recording the type as unsupported does not stop the scan, so one run collects the
            // reasons for all unsuitable columns it reaches instead of the first alone.
            unsupported = true;
            zsqlwhy_text(&z->reasons, u"The variable %.*s has an unrecognized DBMS data type of %.2s.", n, name, r.type);
        } else if (!accepted) {
            unsupported = true;
            zsqlwhy_text(&z->reasons, u"The variable %.*s has an unsupported DBMS data type of %.2s=%s.", n, name,
                         r.type, type);
        }
        return true;
    }
};

std::string trimmed(const char* text, size_t length) {
    // Handles both kinds of buffer used here: one filled with blanks to its full size and one
    // ended by a terminator. strnlen keeps the read within length when there is no terminator, and
    // a buffer of blanks gives an empty string.
    std::string out(text, strnlen(text, length));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The HELP TABLE way: 1 when the rows were read (the scan ran), 0 when the
// catalogue way is to be taken, -1 when the test is to end at once.
int32_t help_table_way(zsqluse_record* z, column_scan& scan) {
    // The statements build on one another: connect, create an empty volatile copy of the table,
    // commit, then store what HELP TABLE says about the copy as WORK._SQLTYP_. Using a copy means
    // that the column types are those of the select on the data set, whatever kind of object it
    // names.
    sql_text_list* list = sql_text_create("HELP TABLE using PROC SQL", -1);
    add(list, "proc sql; ", 0x20000);
    add(list, "connect to teradata( ", 0x20000);
    // The options go into the connect clause as they are. Without any, an empty piece of length 0
    // is added, so the parentheses are still well formed.
    sql_text_add(list, z->connection_options != nullptr ? z->connection_options : "",
                 z->connection_options != nullptr ? z->connection_options_length : 0, 0);
    add(list, "); ", 0x15000);
    add(list, "execute ( ", 0x20000);
    add(list, "create volatile table _QOR_TEMP_ as ( ", 0x20000);
    add(list, "select top 1 * from ");
    sql_text_add_dataset(list, z);
    add(list, ") with no data ", 0x14000);
    add(list, ") by teradata; ", 0x14000);
    add(list, "execute( commit work; ) by teradata;", 0x10000);
    add(list, "create table work._SQLTYP_ as select * from connection to teradata (", 0x20000);
    add(list, "help table _QOR_TEMP_ ");
    add(list, ");", 0x14000);
    add(list, "execute( commit work; ) by teradata;", 0x10000);
    add(list, "quit;", 0x14000);
    char* text = nullptr;
    uint32_t length = 0;
    const int32_t print = zsql_debug_switch("-zsqluse1") != 0 && z->all_notes ? sql_flag::print_list : 0;
    if (sql_text_join(&list, context()->procedure_pool, &text, &length, print) != 0 || text == nullptr) {
        // The builder reported the shortage; the data set is not declared
        // eligible without its checks.
        zsqlwhy_text(&z->reasons, u"Not enough memory to determine DBMS data types of the variables.");
        return -1;
    }
    // A failure (a login without the TEMP privilege) is no reason against
    // the database: the catalogue query answers instead.  Its messages are
    // notes, under DBMUST too.
    int32_t rc;
    {
        // The object's lifetime is the scope of the setting: it is destroyed at the end of this
        // block, so failures reported after the submission keep their usual level.
        const submission_failures_as_notes notes(true);
        rc = zsql_submit(text, static_cast<int32_t>(length), 0);
    }
    if (rc != 0) {
        // The statements contain the connection options, so the text passes through the masking
        // before it reaches the log. The masked copy may differ in length, which is why its own
        // size is printed and not that of the original.
        const std::string shown = common::mask_secrets(std::string_view(text, length));
        print_log_line("%3zHELP DATA with PROC SQL failed. The QOR statements were:\n%.*s",
                       static_cast<int32_t>(shown.size()), shown.c_str());
    }
    // The text is overwritten whether or not the submission worked, and before the pool gets the
    // storage back; afterwards another user of the pool could receive it with the connection
    // options still in it.
    common::wipe_secret(text, length);
    context()->procedure_pool->free(context()->procedure_pool, text, length + 1, 0);
    if (rc != 0) return 0;

    member_name_record name{};
    // The name fields take exactly 8 bytes padded with blanks, without a terminator. "_SQLTYP_"
    // fills its field completely, which is also why member_length is 8.
    std::memcpy(name.library, "WORK    ", 8);
    name.task = context()->host_task->host_task_data;
    std::memcpy(name.member, "_SQLTYP_", 8);
    name.member_length = 8;
    std::memcpy(name.member_type, "DATA    ", 8);
    void* member = nullptr;
    int32_t status = member_open(&member, &name, 0);
    if (status != 0 || member == nullptr) {
        report_host_rc(nullptr, status);
        // The value 0 sends the caller to the catalogue. Not being able to open the result is
        // treated like a failed submission and records no reason.
        return 0;
    }
    int32_t columns = 0;
    member_variable_count(member, &columns);
    if (scan.tracing) print_log_line("%3zHELP TABLE output from PROC SQL has %li columns", static_cast<long>(columns));
    char type[2], column_name[32];
    double numbers[3];
    void* accessor = nullptr;
    // Common exit for failures once the table is open: reports the status, frees the accessor if
    // there is one, closes the member and gives 0 for the catalogue way. accessor is captured by
    // reference, so the lambda sees the value set after its definition.
    auto fail = [&](int32_t s) {
        report_host_rc(nullptr, s);
        if (accessor != nullptr) accessor_free(accessor, 0);
        member_close(member, 0);
        return 0;
    };
    if ((status = member_reset(member)) != 0) return fail(status);
    // A call that reports success but gives no accessor is turned into status -1, so that fail has
    // a nonzero status to report.
    if ((status = xvgeti(member, 5, &accessor)) != 0 || accessor == nullptr) return fail(status != 0 ? status : -1);
    // The buffers are tied to columns of the HELP TABLE output by position: 2 is the type, 1 the
    // name, and 7, 8 and 9 are length, total digits and fractional digits. The five bindings match
    // the 5 passed to xvgeti, and the order in numbers is the one the loop over k relies on.
    if ((status = xvgetd(accessor, 2, 0, type, 2, 0, 0, 0)) != 0 ||
        (status = xvgetd(accessor, 1, 0, column_name, 32, 0, 0, 0)) != 0 ||
        (status = xvgetd(accessor, 7, 0, &numbers[0], 8, 0, 0, 0)) != 0 ||
        (status = xvgetd(accessor, 8, 0, &numbers[1], 8, 0, 0, 0)) != 0 ||
        (status = xvgetd(accessor, 9, 0, &numbers[2], 8, 0, 0, 0)) != 0 ||
        (status = accessor_end_binding(accessor)) != 0 || (status = member_reset(member)) != 0)
        return fail(status);
    stream_cursor cursor{};
    cursor.stream = static_cast<data_set_object*>(member);
    scan.help_way = true;
    for (int32_t row = 0;; ++row) {
        status = stream_next(&cursor);
        if (status < 0) {
            // What this way marked is cleared before the catalogue way runs.
            scan.reset();
            return fail(status);
        }
        if (cursor.stream->current_record == nullptr) break;
        // The buffers are cleared for each row, because the same storage serves all rows and what
        // an earlier row left must not pass for part of this one.
        std::memset(type, ' ', sizeof type);
        std::memset(column_name, ' ', sizeof column_name);
        for (double& v : numbers) v = 0;
        if ((status = accessor_fill(accessor, 0)) != 0) {
            scan.reset();
            return fail(status);
        }
        column_row r;
        r.name = trimmed(column_name, sizeof column_name);
        r.name_null = r.name.empty();
        std::memcpy(r.type, type, 2);
        // Only two blanks mean that there is no type. One blank is normal, since single-letter
        // codes such as "F " are padded with it.
        r.type_null = type[0] == ' ' && type[1] == ' ';
        int32_t* out[3] = {&r.length, &r.total, &r.fraction};
        bool* known[3] = {&r.length_known, &r.total_known, &r.fraction_known};
        for (int k = 0; k < 3; ++k) {
            // A missing number must not be converted to an integer as it stands; it becomes 0 and
            // its known flag stays false, which keeps that 0 out of the type shown in the trace.
            const bool missing = is_missing(numbers[k]);
            *out[k] = missing ? 0 : static_cast<int32_t>(numbers[k]);
            *known[k] = !missing;
        }
        // A column without a type ends the loop early but is still a completed scan: the function
        // returns 1 and the catalogue is not asked.
        if (!scan.take(row, r)) break;
    }
    accessor_free(accessor, 0);
    member_close(member, 0);
    return 1;
}

// The catalogue way: false when it recorded a reason and the Part ends.
bool catalogue_way(zsqluse_record* z, zqvmh_record* s, column_scan& scan) {
    sql_text_list* list = sql_text_create("Check DBMS types", -1);
    add(list, " select ", 0x120000);
    // The order of these names is the order of the result columns, and the bindings after the
    // query refer to them by number from 1 to 5. A change here needs the same change there.
    const char* columns[] = {"ColumnType", "ColumnName", "ColumnLength", "DecimalTotalDigits",
                             "DecimalFractionalDigits"};
    for (int k = 0; k < 5; ++k) {
        if (k > 0) add(list, ", ");
        add(list, columns[k], sql_flag::identifier | sql_flag::trim_both);
    }
    add(list, " from DBC.Columns where DatabaseName=");
    // Without a schema the literal "public" is used, and the 6 below is its length; the two must
    // be changed together.
    const char* schema = z->schema != nullptr && z->schema_length > 0 ? z->schema : "public";
    sql_text_add(list, schema, z->schema != nullptr && z->schema_length > 0 ? z->schema_length : 6,
                 sql_flag::literal | sql_flag::trim_both);
    add(list, " and TableName=");
    sql_text_add(list, z->member, z->member_length, sql_flag::literal | sql_flag::trim_both);
    // The ordering makes the row counter follow the position of the column in the table, which is
    // the number that the messages about unnamed columns show.
    add(list, " order by ColumnId");
    char* text = nullptr;
    uint32_t length = 0;
    if (sql_text_join(&list, context()->procedure_pool, &text, &length, z->all_notes ? sql_flag::print_list : 0) != 0 ||
        text == nullptr) {
        report_host_condition(0);
        zsqlwhy(&z->reasons, why::types_query_no_memory);
        return false;
    }
    char16_t* wide = nullptr;
    int64_t units = 0;
    const int32_t rc = transcode_to_utf16(text, static_cast<int32_t>(length), s->pool, &wide, &units);
    // Return codes up to 4 still deliver a usable text, so only higher ones or an absent result
    // count as failure. 1016 is told apart as shortage of memory and gets its own reason.
    if (rc > 4 || wide == nullptr) {
        emit_kernel_message(kernel::utf16_shown, z->display_name, static_cast<int32_t>(length),
                            static_cast<int32_t>(length), text);
        context()->procedure_pool->free(context()->procedure_pool, text, length + 1, 0);
        if (rc == 1016) report_host_condition(0);
        zsqlwhy(&z->reasons, rc == 1016 ? why::types_query_no_memory : why::types_query_failed);
        return false;
    }
    context()->procedure_pool->free(context()->procedure_pool, text, length + 1, 0);
    if (zqvmhq(s, wide, units) != 0) {
        zsqlwhy_text(&z->reasons, u"SQL failed to determine DBMS data types of the variables.");
        return false;
    }
    char type[3] = {};
    char* name = nullptr;
    int16_t name_size = 0;
    int32_t column_length = 0, total_digits = 0, fraction_digits = 0;
    int64_t type_ind = 0, name_ind = 0, length_ind = 0, total_ind = 0, fraction_ind = 0;
    // The bindings are made once, after the query has been run and before the first fetch. Every
    // fetch then refills the same variables, so a value must be copied into the row before the
    // next one.
    if (zqvmhbc(s, 1, type, 2, &type_ind) != 0 || zqvmhac(s, 2, &name, &name_size, &name_ind) != 0 ||
        zqvmhbi32(s, 3, &column_length, &length_ind) != 0 || zqvmhbi32(s, 4, &total_digits, &total_ind) != 0 ||
        zqvmhbi32(s, 5, &fraction_digits, &fraction_ind) != 0) {
        zsqlwhy(&z->reasons, why::types_query_failed);
        return false;
    }
    // Selects the catalogue wording in the scan's messages. It has to be set before the first row,
    // as the flag starts out true for the HELP TABLE way.
    scan.help_way = false;
    for (int32_t row = 0; zqvmhf(s) == 0; ++row) {
        column_row r;
        r.name_null = name_ind == qvmh_null_data;
        // The size is a signed 16-bit number, and a negative one converted to size_t would become
        // enormous; the lower bound of 0 turns it into an empty name instead. A NULL name is left
        // empty, and the scan supplies the placeholder.
        if (!r.name_null && name != nullptr) r.name = trimmed(name, static_cast<size_t>(std::max<int16_t>(name_size, 0)));
        r.type_null = type_ind == qvmh_null_data;
        std::memcpy(r.type, type, 2);
        r.length_known = length_ind != qvmh_null_data;
        r.total_known = total_ind != qvmh_null_data;
        r.fraction_known = fraction_ind != qvmh_null_data;
        r.length = r.length_known ? column_length : 0;
        r.total = r.total_known ? total_digits : 0;
        r.fraction = r.fraction_known ? fraction_digits : 0;
        if (!scan.take(row, r)) break;
    }
    return true;
}

// Every format that needs the database in one query: when the server
// applies them all, no variable needs a query of its own (a query costs a
// round trip and a plan).  A variable is marked in checked when the query
// succeeded with its format in it.  When the server refuses the query,
// nothing is marked, what it said is dropped, and each variable's own
// query then finds the format at fault and says why.
// False when the query timed out (its reason recorded).
bool check_formats_at_once(zsqluse_record* z, zqvmh_record* s, const int32_t* numbers, int32_t count,
                           std::vector<uint8_t>& checked) {
    memory_pool* query_pool = z->pool != nullptr ? z->pool : context()->procedure_pool;
    sql_text_list* list = sql_text_create("QOR_PUT calls for SQL", -1);
    add(list, "select top 1 ");
    // Holds positions in the variable list, not variable numbers, because checked is indexed by
    // position and the caller looks it up the same way.
    std::vector<int32_t> members;
    for (int32_t k = 0; k < count; ++k) {
        // The list may hold negative numbers; the sign is dropped because the descriptor and the
        // vectors are addressed by the positive number. An entry of 0 is passed over.
        const int32_t number = numbers[k] < 0 ? -numbers[k] : numbers[k];
        if (number == 0) continue;
        void* descriptor = nullptr;
        if (get_variable_descriptor(z->list_data_set, number, &descriptor) < 0 || descriptor == nullptr) continue;
        const auto* d = static_cast<const variable_descriptor*>(descriptor);
        const variable_format f = format_of_variable(descriptor);
        const bool character = d->type == variable_character;
        // The variables that the check passes or refuses without a query.
        if (character && f.width >= d->width && (f.name == "$" || f.name == "$CHAR")) continue;
        // These conditions must agree with those in format_check. A variable left in by mistake
        // would cost a needless call, and an oversized one could make the server refuse the query
        // for all the others.
        if ((character && d->width > max_character_length) || f.width > max_character_length) continue;
        char* expression = nullptr;
        uint32_t length = 0;
        // With 0 as the last argument the result is an expression that fits into the select list;
        // format_check passes 1 and gets a complete query.
        const int32_t put = zsqlput(z, z->data_set, number, &expression, &length, 0);
        if (put == 0 && expression != nullptr) {
            if (!members.empty()) add(list, ", ");
            sql_text_add(list, expression, static_cast<int32_t>(length), 0);
            members.push_back(k);
        }
        if (expression != nullptr) query_pool->free(query_pool, expression, length + 1, 0);
        // On shortage of memory the collecting stops, but the expressions gathered so far are
        // still used. The variables left out stay unmarked and are tried by their own queries.
        if (put == 1016) break;
    }
    add(list, " from ");
    sql_text_add_dataset(list, z);
    char* text = nullptr;
    uint32_t length = 0;
    // Not being able to build the joint query is no failure of the check: nothing is marked, and
    // true lets the caller go on with single queries.
    if (sql_text_join(&list, context()->procedure_pool, &text, &length, 0) != 0 || text == nullptr) return true;
    bool answered = true;
    // One variable's query is the one below.
    if (members.size() >= 2) {
        char16_t* wide = nullptr;
        int64_t units = 0;
        const int32_t rc = transcode_to_utf16(text, static_cast<int32_t>(length), s->pool, &wide, &units);
        if (rc <= 4 && wide != nullptr) {
            if (zqvmhq(s, wide, units) == 0) {
                // A select list is evaluated as a whole, so success of the statement vouches for
                // the format of every member in it.
                for (int32_t k : members) checked[static_cast<size_t>(k)] = 1;
            } else {
                char drained[1000];
                // Goes in as the size of the buffer and comes back as the number of characters
                // written, which is why timed_out gets it as the length.
                int64_t drained_length = sizeof drained;
                if (qvjnltobuf(s->messages.journal, drained, &drained_length, nullptr, nullptr, 0) == 0 &&
                    timed_out(drained, drained_length)) {
                    record_time_out(z);
                    answered = false;
                }
            }
        }
    }
    context()->procedure_pool->free(context()->procedure_pool, text, length + 1, 0);
    return answered;
}

// The format check of every listed variable.
void format_check(zsqluse_record* z, zqvmh_record* s, column_scan& scan) {
    const int32_t flags = static_cast<int32_t>(z->flags);
    // The level for failures that count: 1 when falling back from the database would end the step,
    // otherwise 3. Strict mode uses it for all variables, and without strict mode the tolerated
    // ones get 3.
    const int32_t error_level = fallback_stops_step(z) ? 1 : 3;
    s->label = u" for determining whether QOR_PUT is accessible";
    // The function is looked for in the current database and in SYSLIB. distinct keeps a function
    // listed more than once under the same specific name from being counted twice.
    const std::u16string lookup =
        u"select distinct specificname from dbc.functions where (upper(functionname)='QOR_PUT') and "
        u"(upper(databasename)=upper(DATABASE) or upper(databasename)='SYSLIB');";
    char* specific = nullptr;
    int16_t specific_size = 0;
    if (zqvmhq(s, lookup.c_str(), static_cast<int64_t>(lookup.size())) != 0 ||
        zqvmhac(s, 1, &specific, &specific_size, nullptr) != 0) {
        zsqlwhy(&z->reasons, why::udf_lookup_failed);
        return;
    }
    // The number matters only as zero or not zero: zero makes the formats that need the database
    // fail without a query, and also decides which reason strict mode records at the end.
    int32_t found = 0;
    while (zqvmhf(s) == 0) {
        ++found;
        if (scan.tracing && specific != nullptr) {
            // The buffer is as large as the column may be: the name ends at
            // its terminator.
            int32_t used = static_cast<int32_t>(strnlen(specific, static_cast<size_t>(std::max<int16_t>(specific_size, 0))));
            while (used > 0 && specific[used - 1] == ' ') --used;
            emit_kernel_message(kernel::specific_name, used, used, specific);
        }
        // More than 100 names add nothing to the answer, so the fetch loop stops there, on the
        // 101st row, and the count is set back to 100.
        if (found > 100) {
            if (scan.tracing) print_log_line("%3zEnough specific names for QOR_PUT already.");
            found = 100;
            break;
        }
    }
    if (found == 0 && z->listing) emit_kernel_message(kernel::no_udf_found, z->strict_formats ? 2 : 3);
    s->label = u" for validating formats using QOR_PUT";
    // From here the server's messages are kept in the journal, from which the drains read them.
    // Without that there would be no text in which to find a time-out or the cause of a refusal.
    s->messages.keep_in_journal = 1;
    bool show_journal = z->listing != 0;
    bool too_wide = false, strict_failure = false, tolerated_failure = false;
    int64_t row_length = 0, width_total = 0;
    char* journal_text = nullptr;
    int32_t count = 0, list_flag = 0;
    void* list = nullptr;
    if (member_get_list(z->list_data_set, &count, &list, &list_flag, 0, 0, 0, 70) != 0 || list == nullptr) count = 0;
    const auto* numbers = static_cast<const int32_t*>(list);
    memory_pool* query_pool = z->pool != nullptr ? z->pool : context()->procedure_pool;
    // Tracing shows each variable's own query, so it runs them all.
    std::vector<uint8_t> checked(static_cast<size_t>(std::max(count, 0)), 0);
    // Without the function no query could succeed, and with one variable there is nothing to
    // combine. A time-out in the joint query sets count to 0, so the loop below does not start any
    // query that would wait as long again.
    if (found > 0 && !scan.tracing && count > 1 && !check_formats_at_once(z, s, numbers, count, checked)) count = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t number = numbers[k] < 0 ? -numbers[k] : numbers[k];
        if (number == 0) continue;
        void* descriptor = nullptr;
        if (get_variable_descriptor(z->list_data_set, number, &descriptor) < 0 || descriptor == nullptr) continue;
        auto* d = static_cast<variable_descriptor*>(descriptor);
        // A variable number beyond those of the scanned data set has no slot in the vectors; the
        // comparison guards the access and makes such a variable untolerated.
        const bool tolerated =
            number <= scan.variables && scan.tolerated[static_cast<size_t>(number)] != 0;
        const char* type_name = number <= scan.variables ? scan.type_name[static_cast<size_t>(number)] : "?";
        // An error only where the fallback ends the step; otherwise a note,
        // as the reason it leads to is.
        const int32_t level = z->strict_formats || !tolerated ? error_level : 3;
        const variable_format f = format_of_variable(descriptor);
        if (!(flags & zsql_flag::no_row_totals)) {
            // The totals are taken before any of the exits below, so variables that pass without a
            // query or are too wide count too. A numeric variable of length 8 with a format width
            // of 12 adds 8 to the row and 24 to the width, which means that formats may be 1024
            // wide in total.
            row_length += d->length;
            width_total += 2 * int64_t{f.width};
        }
        char* query = nullptr;
        uint32_t query_length = 0;
        const int32_t put = zsqlput(z, z->data_set, number, &query, &query_length, 1);
        if (put == 1016) {
            zsqlwhy(&z->reasons, why::format_check_no_memory);
            return;
        }
        // Name and format text are read from z after the call to zsqlput, which puts them there
        // for this variable; read before it, they would still belong to the variable handled last.
        const int32_t n = z->column_name_length;
        const char* name = z->column_name;
        const int32_t fl = z->format_reference_length;
        const char* ft = z->format_reference;
        // Gives the query text back to the pool that zsqlput took it from. The pointer is cleared,
        // so a second call does nothing.
        auto release = [&] {
            if (query != nullptr) query_pool->free(query_pool, query, query_length + 1, 0);
            query = nullptr;
        };
        bool failed = put > 4;
        if (!failed) {
            const bool character = d->type == variable_character;
            // A plain character format at least as wide as the variable cannot shorten the value,
            // so the database need not be asked. A variable of width 10 with $CHAR10 passes here,
            // while with $CHAR5 it goes on to the query, as the format cuts the value.
            if (character && f.width >= d->width && (f.name == "$" || f.name == "$CHAR")) {
                d->flag_word |= 0x2000;
                release();
                continue;
            }
            bool wide = false;
            // Both tests run, so a variable that is too long and has too wide a format gets both
            // reasons. Neither counts as a failed format: the variable is skipped, and the strict
            // and tolerated handling below does not apply to it.
            if (character && d->width > max_character_length) {
                zsqlwhy(&z->reasons, why::character_too_long, n, name, d->width, max_character_length);
                wide = true;
            }
            if (f.width > max_character_length) {
                zsqlwhy(&z->reasons, why::format_too_wide, n, name, f.width, max_character_length);
                wide = true;
            }
            if (wide) {
                too_wide = true;
                release();
                continue;
            }
            if (found == 0) {
                emit_kernel_message(kernel::no_udf_for, level, n, name, fl, fl, ft);
                failed = true;
            }
        }
        if (!failed && checked[static_cast<size_t>(k)] == 0) {
            if (scan.tracing)
                emit_kernel_message(kernel::format_query, n, name, fl, fl, ft, static_cast<int32_t>(query_length),
                                    static_cast<int32_t>(query_length), query);
            char16_t* wide = nullptr;
            int64_t units = 0;
            const int32_t rc = transcode_to_utf16(query, static_cast<int32_t>(query_length), s->pool, &wide, &units);
            if (rc == 1016) {
                release();
                zsqlwhy(&z->reasons, why::format_check_no_memory);
                return;
            }
            if (rc > 4 || wide == nullptr) {
                failed = true;
            } else if (zqvmhq(s, wide, units) != 0) {
                failed = true;
                emit_kernel_message(kernel::query_failed, level, n, name, fl, fl, ft);
                // The buffer is allocated at the first refusal and used again for later ones, so a
                // run in which all formats work never needs it.
                if (journal_text == nullptr) {
                    journal_text = static_cast<char*>(s->pool->allocate(s->pool, 1000, 0));
                    if (journal_text == nullptr) {
                        release();
                        report_host_condition(0);
                        zsqlwhy(&z->reasons, why::format_check_no_memory);
                        if (scan.tracing) print_log_line("%*zStatus 0x%08X.", error_level, kernel::drain_failed);
                        return;
                    }
                }
                // Set anew for each drain, as the call replaces it with the length it wrote. The
                // limit is one less than the 1000 bytes allocated.
                int64_t drained_length = 999;
                if (qvjnltobuf(s->messages.journal, journal_text, &drained_length, nullptr, nullptr, 0) != 0) {
                    print_log_line("%*zqvjnltobuf failed in zsqluse", error_level);
                    // Treated as a strict failure even outside strict mode: without the server's
                    // words the cause cannot be judged, so the loop ends and the final step
                    // records a reason against the database.
                    strict_failure = true;
                    release();
                    break;
                }
                const std::string drained(journal_text, static_cast<size_t>(drained_length));
                // This test comes before the others, since a time-out says nothing about the
                // format. The loop ends with the time-out as the recorded reason, and the variable
                // is not reported as having a bad format.
                if (timed_out(drained.data(), static_cast<int64_t>(drained.size()))) {
                    release();
                    record_time_out(z);
                    break;
                }
                // In PostgreSQL 22023 is the state for an invalid parameter value, here a format
                // the function does not know. The texts tested next point to a format that broke
                // the syntax of the call; what remains is unexpected, so the server's own words
                // are shown.
                if (drained.find("SQLSTATE 22023") != std::string::npos) {
                    emit_kernel_message(kernel::format_unknown, level, fl, fl, ft);
                } else if (drained.find("does not match a Defined Type") != std::string::npos ||
                           drained.find("expected something between '(' and") != std::string::npos ||
                           drained.find("between the word 'qor_put' and '('") != std::string::npos) {
                    emit_kernel_message(kernel::format_syntax, level, fl, fl, ft);
                } else {
                    // The switch is not taken back, so after the first unexplained failure the
                    // journal is also shown for the variables that fail later.
                    show_journal = true;
                    if (drained.find("General error in UDF") != std::string::npos)
                        emit_kernel_message(kernel::udf_general, level, fl, fl, ft);
                }
                if (show_journal) {
                    // The server's words in one line, quoted in the note: a
                    // line of them would read as the run's own message.
                    // Each record carries the severity the server gave it,
                    // not the level of the run's message about it.
                    std::string quoted;
                    // The severity must be put in while the line breaks are still there, as it is
                    // decided line by line. Then breaks become blanks and runs of blanks shrink to
                    // one: "ERROR: a", a break and "  b" end up as "ERROR: a b".
                    for (char c : with_server_severity(drained)) {
                        if (c == '\n' || c == '\r') c = ' ';
                        if (c != ' ' || (!quoted.empty() && quoted.back() != ' ')) quoted += c;
                    }
                    while (!quoted.empty() && quoted.back() == ' ') quoted.pop_back();
                    emit_kernel_message(kernel::journal_shown, static_cast<int32_t>(quoted.size()),
                                        static_cast<int32_t>(quoted.size()), quoted.c_str());
                }
            }
        }
        if (failed) {
            // Strict mode comes first, so there even a tolerated type counts as a failure. It
            // records no reason per variable; one reason for the whole check follows after the
            // loop.
            if (z->strict_formats) {
                strict_failure = true;
                z->notes = 1;
            } else if (tolerated) {
                // Sets the same bit as for a plain character format that passed without a query,
                // so the variable stays eligible although its format failed.
                d->flag_word |= 0x2000;
                tolerated_failure = true;
            } else {
                if (z->listing) emit_kernel_message(kernel::variable_failed, n, name, type_name);
                zsqlwhy(&z->reasons, why::format_failed, n, name, type_name);
            }
        }
        release();
    }
    s->messages.keep_in_journal = 0;
    if (!(flags & zsql_flag::no_row_totals)) {
        if (row_length > max_row_length) {
            zsqlwhy(&z->reasons, why::row_too_long, static_cast<int32_t>(row_length), max_row_length);
            too_wide = true;
        }
        if (width_total > max_row_length) {
            zsqlwhy(&z->reasons, why::width_too_large, static_cast<int32_t>(width_total), max_row_length);
            too_wide = true;
        }
    }
    if (strict_failure) {
        // When something was also too wide, the message is left out because those reasons already
        // rule out the database; the strict reason itself is recorded in any case. The number of
        // functions found tells a failing function from an absent one.
        if (z->strict_formats && !too_wide) emit_kernel_message(kernel::strict_failures, error_level);
        zsqlwhy(&z->reasons, found > 0 ? why::strict_failed : why::strict_no_udf);
    } else if (tolerated_failure && !too_wide) {
        emit_kernel_message(kernel::tolerated_failures);
    }
}

}  // namespace

// Compares exactly two characters, so the code needs no terminator but must be padded with a
// blank. Both flags are written on every path: an unknown code gives a null pointer with both
// false, and callers must test the pointer before printing the name.
const char* dbms_type_name(const char code[2], bool* accepted, bool* tolerated) {
    for (const type_entry& t : types) {
        if (t.code[0] == code[0] && t.code[1] == code[1]) {
            *accepted = t.accepted;
            *tolerated = t.tolerated;
            return t.name;
        }
    }
    *accepted = *tolerated = false;
    return nullptr;
}

void zsql_check_column_types(zsqluse_record* z, zqvmh_record* s, bool tracing) {
    column_scan scan{z, tracing, 0, {}, {}, {}};
    // The count starts at 0 and negative results are raised to 0, so the vectors have at least
    // slot 0 and a failed count makes the scan treat all columns as dropped.
    member_variable_count(z->data_set, &scan.variables);
    scan.variables = std::max(scan.variables, 0);
    const size_t slots = static_cast<size_t>(scan.variables) + 1;
    scan.marked.assign(slots, 0);
    scan.tolerated.assign(slots, 0);
    scan.type_name.assign(slots, "??? NULL DBMS data type ???");
    const int32_t help = help_table_way(z, scan);
    // The reason was recorded where the statements could not be built, so nothing more is tried,
    // not even the catalogue.
    if (help < 0) return;
    bool catalogue = false;
    if (help == 0) {
        catalogue = true;
        if (!catalogue_way(z, s, scan)) return;
    }
    // With complete types, an unsupported type or a doubtful name settles the matter and saves the
    // queries for the formats. If a column had no type, the format check still runs, since trying
    // the formats is then the remaining way to learn whether the table suits.
    if (!scan.typeless && (scan.unsupported || scan.doubtful)) return;
    if (catalogue) {
        // A fresh session for the format check.
        zqvmhe(s);
        // Needed only after the catalogue way, which used this session for its query and left its
        // bindings on it; HELP TABLE went through submitted code and did not touch s. If the new
        // session cannot be started, the reason is recorded and no format is tried.
        if (zqvmhi(s) != 0) {
            zsqlwhy_text(&z->reasons, u"Failed to reconnect to the DBMS via QVMH.");
            return;
        }
    }
    // The list numbers index the vectors filled for z->data_set, so they fit only when the list
    // belongs to that same data set. With another data set or an empty list the formats are not
    // tried and the row totals are not tested.
    if (z->list_count > 0 && z->list_data_set == z->data_set) format_check(z, s, scan);
}

}  // namespace lfx
