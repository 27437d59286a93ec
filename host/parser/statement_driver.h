// The host side of a procedure step's statements: the module hands its
// grammar and handlers to drive_statement_parser, which parses the step's
// statements, appends their nodes to the step's list and calls the module's
// RUN-group handler at each RUN and its end-of-step handler at the end.
#pragma once

#include <cstdio>

#include "binding/routine_tables.h"

namespace lfxhost {

// With a stream, every statement handed over is also written there (the
// lfx --dump-statements listing) and the module's handlers are not called.
void set_statement_dump(std::FILE* out);

struct by_description;

// The BY statement of the step whose statements are being handed over
// (variables with their DESCENDING marks, NOTSORTED), for the service that
// runs the BY groups; null outside drive_statement_parser or without BY.
const by_description* active_by_statement();

// The return code a step gets when one of its statements is rejected.
inline constexpr int16_t syntax_error_return_code = 1;

// Binds drive_statement_parser, the growable-list routines and the
// system-option routines.
void bind_parser_routines(routine_tables& tables);
void bind_option_routines(routine_tables& tables);

}  // namespace lfxhost
