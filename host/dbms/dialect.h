// The few statements of the in-database code's SQL dialect that
// PostgreSQL writes differently, translated on a token stream that knows
// quotes and comments.  Everything else goes to the server unchanged, so
// another statement of that dialect is the server's honest SQL error.
#pragma once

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
std::string translate_dialect(std::string_view sql);

// A name as a PostgreSQL identifier in double quotes, quotes doubled.
std::string quote_identifier(std::string_view name);

}  // namespace lfxhost
