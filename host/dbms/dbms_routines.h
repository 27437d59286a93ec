// The host routines of DBMS libraries and of what the in-database code
// reads besides: library information, session encoding and locale, macro
// variables, and the national-language transcoders.
#pragma once

namespace lfxhost {

class session;

void bind_dbms_routines(session& s);

}  // namespace lfxhost
