#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace lfxhost {
class routine_tables;
// printf formatting of a format and its arguments into a string ("" when
// it formats to nothing).
std::string vformat(const char* format, va_list args);

// Binds the catalogue and log routines: print_catalog_message,
// format_catalog_message, get_catalog_text, print_formatted,
// print_text_message, print_log_text, print_log_line, write_log_text,
// set_message_state and report_host_rc.
void bind_message_routines(routine_tables& tables);

// A host routine that has logged why it failed (a utility file on a full
// WORK) says so here before it returns `status`: the module's report of
// that status then adds no second, vaguer line.
void host_failure_logged(int32_t status);
}  // namespace lfxhost
