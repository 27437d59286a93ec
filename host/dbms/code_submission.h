// Code-submission sessions: the in-database code hands the host short
// generated programs (a pass-through query to the database, a title and a
// print step) and gets back their return code.  The host runs only the
// program shapes that code generates (code_submission.cpp lists them); any
// other text is refused with a nonzero return code before anything runs.
#pragma once

#include <functional>
#include <string>

namespace lfxhost {

class routine_tables;

// Binds the session routines (open, begin, text, end, execute, result,
// options, close) and member_open.
void bind_code_submission(routine_tables& tables);

// A log line of a submitted program: kind 'n' for a note, 'w' for a
// warning, ' ' for plain text; the text carries its level prefix (%3z ...)
// and never a password.  A statement that fails is a warning, not an
// error: the in-database code that submits these programs has another way
// to its answer (or the program was a diagnostic listing), so the failure
// never fails the step.
using submission_log = std::function<void(char kind, const std::string& line)>;

// Runs a program of the recognised shapes: 0 when every statement ran; 2
// when the text is not one of the shapes (nothing ran); 8 when a statement
// failed (the ones before it ran).
int run_submitted_program(const std::string& text, const submission_log& log);

}  // namespace lfxhost
