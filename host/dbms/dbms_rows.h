// The database side of a POSTGRES library (dbms_rows.cpp): connections,
// table names and the rows of a member.
#pragma once

#include <string>
#include <vector>

#include "dbms/connection_pool.h"
#include "dbms/dbms_library.h"

struct pg_conn;

namespace lfxhost {

// The step's connection for the library (connection_pool.h), given back
// with dbms_release; null with the error, which never shows the password.
pg_conn* dbms_connect(const dbms_library& lib, std::string& error);
// The connection that holds the step's snapshot of the library's database
// (dbms_keep_snapshot) when one was kept (state held; null when its
// transaction has ended since: lost), else the step's connection as
// dbms_connect gives it (none).
pg_conn* dbms_connect_in_snapshot(const dbms_library& lib, dbms_snapshot& state, std::string& error);
// Starts opening that connection ahead (dbms_open_ahead); nothing when the
// connection string cannot be read.
void dbms_connect_ahead(const dbms_library& lib);
// The table of a member: the name as written when it exists, else its
// upper-case form, else its lower-case form; "" when none exists.  In the
// library's schema, or in the schema given.
std::string dbms_table_name(pg_conn* connection, const dbms_library& lib, const std::string& member,
                            const std::string& schema = {});
// A scalar query: the server has the crossproducts aggregate
// (compat_sscp.sql) and the login may run it.  The member's look-up asks
// it for the bridge (dbms_note_sscp_usable), which asks it itself on a
// connection that no look-up told.
extern const char* const dbms_sscp_usable_query;
// "schema"."table", both quoted: the library's schema, or the one given.
std::string dbms_table_reference(const dbms_library& lib, const std::string& table, const std::string& schema = {});
// A numeric column as float8, q its quoted name: a decimal (numeric)
// column's values beyond the range of doubles become NULL, as a number
// read from text beyond that range is missing, and those too small for the
// smallest double 0, instead of the error the plain cast raises.
std::string dbms_float8(const std::string& q, bool decimal);
// The condition that a decimal column's value is not a finite double: NaN,
// an infinity or a number beyond the range of doubles.
std::string dbms_not_finite_decimal(const std::string& q);
// The end of the note on a variable's values that are not finite numbers
// (read as missing), after "The variable X of the data set L.M has N".
std::string dbms_not_finite_words(bool one);
// The note on a table's text values longer than their variable's length in
// bytes, which are cut to it (two BY values that differ only past the
// length become one group): the longest, in bytes.
std::string dbms_cut_text_note(const std::string& data_set, const std::string& variable, int64_t length,
                               int64_t longest);
// A character BY value as the host compares it: the text's bytes as the
// client receives them (UTF-8) cut to the variable's length between characters (when
// positive), trailing blanks ignored, NULL as blank; a bytea, which orders
// and groups byte by byte.
std::string dbms_by_text_key(const std::string& q, int32_t length);
// The length of the character variable a text column of the given declared
// length becomes.
int32_t dbms_character_length(int32_t declared);
// A BY variable the rows are to be ordered by.
struct dbms_order {
    std::string name;
    bool descending = false;
};
// Copies the member's rows into directory as a CSV member with its
// metadata, in the order of the BY variables when given (missing values
// first, text in byte order, as the host compares them); "" on success
// (path set), else the error.  Without rows, only the header and the
// metadata are written: what opening the member needs, before anything
// reads its rows.  With settings, the table is looked for in their schema,
// the rows are those of their DBCONDITION=, FIRSTOBS= and OBS=, and their
// view flag is set from the server's catalogue.
std::string fetch_dbms_member(const dbms_library& lib, const std::string& member, const std::string& directory,
                              std::string& path, const std::vector<dbms_order>& order = {}, bool rows = true,
                              dbms_member_settings* settings = nullptr);

}  // namespace lfxhost
