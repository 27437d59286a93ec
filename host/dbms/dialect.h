// The few statements of the in-database code's SQL dialect that
// PostgreSQL writes differently, translated on a token stream that knows
// quotes and comments.  Everything else goes to the server unchanged, so
// another statement of that dialect is the server's honest SQL error.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace lfxhost {

// The text PostgreSQL runs for sql:
//   select top N ...                       -> select ... limit N
//   create volatile table X as (Q) with no data
//                                          -> create temporary table X as Q with no data
//   help table NAME                        -> the catalogue query that gives the
//                                             column description in its order
//   help user NAME, help database NAME     -> the role; the tables of a schema
// and anywhere in it, a table's options "{option NAME=value ...}" (outside
// quotes and comments) are left out: they govern the reading of a data set,
// not what the server computes.
std::string translate_dialect(std::string_view sql);

// The text with every call of a function of schema_of (lower-case names)
// written without a schema, "name(" outside quotes and comments, a word in
// any case, qualified with the schema given for it: "schema".name(.
std::string qualify_functions(std::string_view sql, const std::map<std::string, std::string>& schema_of);

// Whether sql (as translated) is "create temporary table X as Q with no
// data" (Q in parentheses or not): the table's name as written (one word or
// quoted identifier) and the query Q.
bool temporary_table_without_data(std::string_view sql, std::string& table, std::string& query);

// A name as a PostgreSQL identifier in double quotes, quotes doubled.
std::string quote_identifier(std::string_view name);

// Whether a text can stand as one condition in "WHERE (text)": "" when it
// can, else what is wrong.  Quotes must close; outside them no semicolon
// (a second statement), no comment (which would hide the closing
// parenthesis) and no parenthesis closed that it did not open; no
// backslash or dollar sign anywhere (escape strings and dollar quoting
// would quote differently from what is checked here).
std::string check_sql_condition(std::string_view text);

}  // namespace lfxhost
