// Generated host code run in a code-submission session ("ZSQL"), and the
// diagnostic listings of the DBMS user, database, table and published
// functions built from it.  Names from the record go into the code only as
// quoted identifiers; the connection options are the library's own (or
// the macro variable "indconn"), never printed unmasked.
#include <cstring>
#include <string>

#include "common/secret_mask.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_checks.h"
#include "indb/sql_text.h"

namespace lfx {

namespace {

// Assembles host programs as text and runs them in a submission session. zsql_show_dbms_info reads
// the debug switches and connection options, then has submit_listing wrap a query in a
// pass-through frame, join it and give it to zsql_submit, which opens, runs and closes a session
// for each program. When notes are not wanted, zsql_submit installs zsql_submit_log_filter, whose
// treatment of error and warning lines depends on a per-thread flag set by
// submission_failures_as_notes. Text that carries the connection options is wiped after use.
void add(sql_text_list* list, const char* text, int32_t flags = 0) {
    sql_text_add(list, text, static_cast<int32_t>(std::strlen(text)), flags);
}

// Common exit for each failing session step. The session is null when opening itself gave none, so
// only an existing one is closed; the caller sees 1012 whatever the host status was, and the
// status itself is reported here.
int32_t submission_failed(void* session, int32_t status) {
    report_host_rc(nullptr, status);
    if (session != nullptr) close_submit_session(session);
    return 1012;
}

// Query A over dbc.functions: every column, its aliases, the character
// type spelled out.
void add_udf_query(sql_text_list* list) {
    // Ends after the from clause with a blank, so the caller can append its own where clause and
    // udf_order directly.
    add(list,
        "select \"DatabaseName\" as \"Database\", \"FunctionName\" as \"Function\", \"SpecificName\", "
        "\"FunctionType\" as \"FuncType\", case \"CharacterType\" when 1 then 'Latin' when 2 then 'Unicode' "
        "when 3 then 'KanjiSJIS' when 4 then 'Graphic' when 5 then 'Kanji1' when 0 then 'Other' "
        "else 'Unknown' end as \"CharType\", \"ExecProtectionMode\" as \"Protect\", \"RoutineKind\", "
        "\"ParameterStyle\" as \"ParamStyle\", \"NumParameters\" as \"NumberParams\", "
        "\"MaxOutParameters\" as \"MaxOutParams\", \"NullCall\" from dbc.functions ");
}

// The leading blank separates this from the where clause it follows.
const char* const udf_order = " order by \"Database\", \"Function\", \"SpecificName\"";
// Ends the query and closes the parenthesis that submit_listing opened. A query that appends this
// must be submitted with own_closing true, or the frame would be closed twice.
const char* const closing = "; ); *** end explicit pass-through; execute( commit work; ) by teradata; quit;";

// Query B: the arguments of the formatting functions.
void add_argument_query(sql_text_list* list) {
    // Complete up to its order by, so only the closing text has to follow. The row number restarts
    // for each database and function and follows the field id, which gives each parameter its
    // position. One-letter type codes are compared with a trailing blank, as in 'D ', to fill two
    // characters.
    add(list,
        "select d.DatabaseNameI as \"Database\", t.TVMNameI as \"Function\", f.FieldName as \"Parameter\", "
        "row_number() over(partition by \"Database\", \"Function\" order by f.\"FieldId\") as \"ParmNo\", "
        "case f.FieldType when 'AT' then 'TIME' when 'BF' then 'BYTE' when 'BO' then 'BLOB' "
        "when 'BV' then 'VARBYTE' when 'CF' then 'CHAR' when 'CO' then 'CLOB' when 'CV' then 'VARCHAR' "
        "when 'D ' then 'DECIMAL' when 'DA' then 'DATE' when 'DH' then 'INTERVAL DAY TO HOUR' "
        "when 'DM' then 'INTERVAL DAY TO MINUTE' when 'DS' then 'INTERVAL DAY TO SECOND' "
        "when 'DY' then 'INTERVAL DAY' when 'F ' then 'FLOAT' when 'GF' then 'GRAPHIC' "
        "when 'GV' then 'VARGRAPHIC' when 'HM' then 'INTERVAL HOUR TO MINUTE' when 'HR' then 'INTERVAL HOUR' "
        "when 'HS' then 'INTERVAL HOUR TO SECOND' when 'I1' then 'BYTEINT' when 'I2' then 'SMALLINT' "
        "when 'I ' then 'INTEGER' when 'MI' then 'INTERVAL MINUTE' when 'MO' then 'INTERVAL MONTH' "
        "when 'MS' then 'INTERVAL MINUTE TO SECOND' when 'SC' then 'INTERVAL SECOND' "
        "when 'SZ' then 'TIMESTAMP WITH TIME ZONE' when 'TS' then 'TIMESTAMP' "
        "when 'TZ' then 'TIME WITH TIME ZONE' when 'YM' then 'INTERVAL YEAR TO MONTH' "
        "when 'YR' then 'INTERVAL YEAR' when 'UT' then 'UDT Type' end as \"DataType\", MaxLength, "
        "case CharType when 1 then 'Latin' when 2 then 'Unicode' when 3 then 'KanjiSJIS' when 4 then 'Graphic' "
        "when 5 then 'Kanji1' when 0 then 'Other' else 'Unknown' end as \"CharType\", "
        "case CollationFlag when 'A' then 'ASCII' when 'E' then 'EBCDIC' when 'H' then 'Host' "
        "when 'M' then 'Multinational' when 'J' then 'JIS_Col' when 'D' then 'Default (Client)' "
        "else 'Unknown' end as \"Collation\", "
        "case SPParameterType when 'I' then 'In' when 'O' then 'Out' when 'B' then 'In/Out' "
        "when 'R' then 'Result' when 'S' then 'Self as Result' else 'In?' end as \"In-Out\" "
        "from DBC.Dbase d, DBC.UdfInfo u, DBC.TVM t, DBC.TVFields f "
        "where d.DatabaseId = t.DatabaseId and t.TVMId = u.FunctionId and t.TVMId = f.TableId "
        "and upper(\"Database\") in (DATABASE, 'SYSLIB') and \"Function\" like '%QOR_PUT%' "
        "order by \"Database\", \"Function\", f.FieldId");
}

// One listing: the pass-through frame around a DBMS query, a title and a
// print step.  False when the text could not be joined (the listings end).
struct listing {
    // All four texts go into the program unquoted, so they must be fixed host code. The name in
    // table must be the one that print reads back from work.
    const char* list_name;
    const char* table;
    const char* title;
    const char* print;
};

// The query callback writes only what stands between the parentheses of the connection; argument
// is handed to it untouched. True means that the program was joined and submitted, not that it
// succeeded: the return value of zsql_submit is not looked at, so one failing listing does not
// stop the next.
bool submit_listing(const listing& l, const char* options, int32_t options_length,
                    void (*query)(sql_text_list*, const void*), const void* argument, bool own_closing) {
    // The result needs no test here: the add calls ignore a null list, and sql_text_join then
    // reports it and returns 1016, which makes this function return false.
    sql_text_list* list = sql_text_create(l.list_name, -1);
    add(list, "proc sql; connect to teradata( ");
    sql_text_add(list, options, options_length, 0);
    add(list, " ); create table work.");
    add(list, l.table);
    add(list, " as select * from connection to teradata (");
    query(list, argument);
    // Without own_closing the frame ends the query here; otherwise the query has already written
    // the closing text.
    if (!own_closing) add(list, "); execute( commit work; ) by teradata; quit;");
    add(list, l.title);
    add(list, l.print);
    char* text = nullptr;
    uint32_t length = 0;
    if (sql_text_join(&list, context()->procedure_pool, &text, &length, 0) != 0 || text == nullptr) return false;
    zsql_submit(text, static_cast<int32_t>(length), 1);
    // The text contains the connection options, so it is wiped before its block goes back to the
    // pool. The block is one byte longer than length because of the NUL.
    common::wipe_secret(text, length);
    context()->procedure_pool->free(context()->procedure_pool, text, length + 1, 0);
    return true;
}

}  // namespace

// Returns 1 for null or empty code, 1012 when a session step fails, and otherwise the result the
// session reports. A negative length means the code is NUL-terminated.
int32_t zsql_submit(const char* code, int32_t length, int32_t show_notes) {
    if (code == nullptr) return 1;
    const int64_t n = length < 0 ? static_cast<int64_t>(std::strlen(code)) : length;
    if (n == 0) return 1;
    host_context* c = context();
    // While a parser context exists, the owner is the first pointer stored in it; otherwise it is
    // that of the host task.
    void* owner = c->parser_context != nullptr ? *static_cast<void**>(c->parser_context) : c->host_task->owner;
    void* session = nullptr;
    int32_t status = open_submit_session(owner, c->host_task->host_task_data, "ZSQL", 4, 1024, &session);
    if (status != 0) return submission_failed(session, status);
    if ((status = submit_begin(session, 0, 0, 0)) != 0) return submission_failed(session, status);
    int64_t word = 0;
    if ((status = submit_text(session, code, n, &word)) != 0) return submission_failed(session, status);
    int32_t end_status = 0;
    if ((status = submit_run(session, &end_status)) != 0) return submission_failed(session, status);
    int64_t saved = 0;
    // The status word is saved before the filter goes in, because the same word is what puts the
    // option back after the reset.
    if (show_notes == 0) {
        if ((status = submit_status(session, &saved)) != 0) return submission_failed(session, status);
        int64_t record[12] = {};
        void* handle = nullptr;
        if ((status = create_callback(reinterpret_cast<void*>(&zsql_submit_log_filter), &handle, session,
                                       globals::host_data_word)) != 0)
            return submission_failed(session, status);
        // The callback handle goes into the second 64-bit slot of the record; copying its bytes
        // avoids storing a pointer through an integer type.
        std::memcpy(&record[1], &handle, sizeof handle);
        if ((status = submit_set_option(session, 2, record)) != 0) return submission_failed(session, status);
    }
    status = submit_reset(session, 0);
    // The saved option is put back even when the reset failed, and the reset's status is kept as
    // the one to report; the status of the restore counts only when the reset succeeded.
    if (show_notes == 0) {
        const int32_t restored = submit_set_option(session, 542, &saved);
        if (status == 0) status = restored;
    }
    if (status != 0) return submission_failed(session, status);
    int32_t result = 0;
    if ((status = submit_result(session, &result)) != 0) return submission_failed(session, status);
    close_submit_session(session);
    return result;
}

namespace {
// One flag for each thread, so a scope opened on one thread does not change how another thread's
// lines are written.
thread_local bool failures_as_notes = false;
}  // namespace

// Keeps the previous value, so scopes can nest: an inner scope with false inside an outer one with
// true gives true back when it ends. Scopes must therefore end in reverse order, as local objects
// do.
submission_failures_as_notes::submission_failures_as_notes(bool on) : saved_(failures_as_notes) {
    failures_as_notes = on;
}

submission_failures_as_notes::~submission_failures_as_notes() { failures_as_notes = saved_; }

// Lines of kind 'n' are dropped and reported as handled with 0; the others go to the log of the
// task, which is read from the second pointer of the context.
int32_t zsql_submit_log_filter(void* context, char kind, const char* line, int32_t length) {
    if (kind == 'n') return 0;
    void* task = context != nullptr ? static_cast<void**>(context)[1] : nullptr;
    // A line's level is its leading "%1z" (error) or "%2z" (warning).
    if (failures_as_notes && line != nullptr && length >= 3 && line[0] == '%' && (line[1] == '1' || line[1] == '2') &&
        line[2] == 'z') {
        // The line is const, so the change is made on a copy. Only the level digit differs, "%1z"
        // or "%2z" becoming "%3z", and the length stays the same.
        std::string note(line, static_cast<size_t>(length));
        note[1] = '3';
        return write_log_text(task, note.c_str(), length, length);
    }
    return write_log_text(task, line, length, length);
}

// Runs one listing for each debug switch that is on and has the data it needs, in a fixed order,
// and stops at the first whose text cannot be joined.
void zsql_show_dbms_info(zsqluse_record* z) {
    if (z == nullptr) return;
    const int32_t put = zsql_debug_switch("qor_put");
    const bool user = zsql_debug_switch("sql_user") != 0;
    const bool database = zsql_debug_switch("sql_database") != 0;
    const bool table = zsql_debug_switch("sql_table") != 0;
    // A value above 1 for qor_put asks for the arguments as well: 1 gives only the function
    // listing, 2 gives both.
    const bool put_args = zsql_debug_switch("qor_put_args") != 0 || put > 1;
    const bool udf = z->required_functions != nullptr && zsql_debug_switch("qor_udf") != 0;
    const bool all = zsql_debug_switch("qor_all") != 0;
    // Leaves before the macro variable is copied, so nothing is allocated when no listing was
    // asked for.
    if (!user && !database && !table && put == 0 && !put_args && !udf && !all) return;
    char* macro = nullptr;
    int32_t macro_length = 0;
    const int32_t copied = copy_macro_variable("indconn", &macro, &macro_length);
    // Only a memory shortage ends the work here. Any other failure, or an empty variable, falls
    // back to the options of the record below, and to empty options when the record has none.
    if (copied == 1016) return;
    const char* options = macro;
    int32_t options_length = macro_length;
    if (copied != 0 || macro == nullptr || macro_length <= 0) {
        options = z->connection_options != nullptr ? z->connection_options : "";
        options_length = z->connection_options != nullptr ? z->connection_options_length : 0;
    }
    struct named {
        const char* prefix;
        const char* text;
        int32_t length;
    };
    // Captures nothing, so it converts to the plain function pointer that submit_listing takes;
    // the prefix and name travel through the argument pointer instead. The named object is a local
    // of the caller's block, which works because the query is called before submit_listing
    // returns.
    auto help = [](sql_text_list* list, const void* a) {
        const auto* n = static_cast<const named*>(a);
        add(list, n->prefix);
        sql_text_add(list, n->text, n->length, sql_flag::identifier);
    };
    bool ok = true;
    if (ok && user && z->user != nullptr) {
        const named n{"help user ", z->user, z->user_length};
        ok = submit_listing({"zsql user information", "_sql_user_", "title 'Information for SQL USER'; ",
                             "proc print data=work._sql_user_ noobs; format _character_; run;"},
                            options, options_length, help, &n, false);
    }
    if (ok && database && z->database != nullptr) {
        const named n{"help database ", z->database, z->database_length};
        ok = submit_listing({"zsql database information", "_sql_database_", "title 'Information for SQL DATABASE'; ",
                             "proc print data=work._sql_database_ noobs; format _character_; run;"},
                            options, options_length, help, &n, false);
    }
    if (ok && table) {
        const named n{"help table ", z->member, z->member_length};
        ok = submit_listing({"zsql data information", "_sql_table_", "title 'Information for SQL Table'; ",
                             "proc print data=work._sql_table_ noobs; format _character_; run;"},
                            options, options_length, help, &n, false);
    }
    // From here the queries need no quoted name. This one and the next append the closing text
    // themselves and so pass true for own_closing.
    if (ok && put != 0) {
        ok = submit_listing(
            {"zsql data information", "_qor_put_", "title 'Information for QOR_PUT UDFs'; ",
             " proc print data=work._qor_put_ noobs;     format _character_;     id Function SpecificName;     "
             "by Database notsorted;  run; "},
            options, options_length,
            [](sql_text_list* list, const void*) {
                add_udf_query(list);
                add(list, "where upper(\"Database\") in (DATABASE, 'SYSLIB') and \"Function\" like '%QOR_PUT%'");
                add(list, udf_order);
                add(list, closing);
            },
            nullptr, true);
    }
    if (ok && put_args) {
        ok = submit_listing(
            {"zsql data information", "_qor_put_args_", " title 'Information for QOR_PUT Arguments'; ",
             " proc print noobs data=work._qor_put_args_;    format _character_;    id Function Parameter;    "
             "by Database notsorted;  run; "},
            options, options_length,
            [](sql_text_list* list, const void*) {
                add_argument_query(list);
                add(list, closing);
            },
            nullptr, true);
    }
    if (ok && udf) {
        ok = submit_listing(
            {"zsql udf information", "_qor_udf_", "title 'Information for QOR UDFs'; ",
             " proc print noobs data=work._qor_udf_;     format _character_;     id Function SpecificName;     "
             "by Database notsorted;  run; "},
            options, options_length,
            [](sql_text_list* list, const void* a) {
                add_udf_query(list);
                add(list, "where upper(\"Database\") in (DATABASE, 'SYSLIB') and \"Function\" in (");
                // The function list goes in as it stands between the parentheses of in (...), so
                // it must already be written as SQL list items.
                add(list, static_cast<const char*>(a));
                add(list, ")");
                add(list, udf_order);
                // Ends only the query; own_closing is false here, so submit_listing adds the
                // parenthesis and the commit.
                add(list, ";");
            },
            z->required_functions, false);
    }
    if (ok && all) {
        // A fixed program: the host resolves &indconn when the code runs.
        sql_text_list* list = sql_text_create("zsql all udf information", -1);
        // The program holds the name &indconn and not its value, so unlike in submit_listing the
        // joined text is freed without being wiped.
        add(list, "proc sql; connect to teradata( &indconn ); create table work._qor_all_ as select * from "
                  "connection to teradata (");
        add_udf_query(list);
        add(list, "where \"Function\" like '%QOR_%'");
        add(list, udf_order);
        add(list, closing);
        add(list, "title 'Information for All QOR UDFs'; proc print data=work._qor_all_; format _character_; "
                  "id Function SpecificName; by Database notsorted; run;");
        char* text = nullptr;
        uint32_t length = 0;
        if (sql_text_join(&list, context()->procedure_pool, &text, &length, 0) == 0 && text != nullptr) {
            zsql_submit(text, static_cast<int32_t>(length), 1);
            context()->procedure_pool->free(context()->procedure_pool, text, length + 1, 0);
        }
    }
    // Must come last, since options may point into this copy until the final listing is built. An
    // empty variable also gives a block, of one byte, so the test is on the pointer and not on the
    // length.
    if (macro != nullptr) {
        common::wipe_secret(macro, static_cast<size_t>(macro_length));
        context()->step_pool->free(context()->step_pool, macro, macro_length + 1, 0);
    }
}

}  // namespace lfx
