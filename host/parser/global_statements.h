// Global statements of a program: OPTIONS, LIBNAME and %LET, run where
// they stand (between steps or inside one).
#pragma once

#include <string>

#include "parser/program.h"

namespace lfxhost {

class session;

// Whether the keyword names a global statement.
bool is_global_statement(const std::string& keyword);

// Runs one global statement; errors and warnings go to the session's log.
// Returns false after an error.
bool run_global_statement(session& s, const program_statement& statement);

// The statement's text with macro variables replaced (a warning for each
// undefined name); false, after an error, when that text would be longer
// than most_macro_text characters.
bool resolve_macro_variables(session& s, const program_statement& statement, std::string& text);
// The same into a statement that keeps, when anything was replaced, the
// text as written and the origin of each character (see tokenize).
bool resolve_macro_variables(session& s, const program_statement& statement, program_statement& resolved);

}  // namespace lfxhost
