// Host routines that read the system options set by OPTIONS statements:
// by name ("DEBUG", "FORMCHAR", "THREADS", "CPUCOUNT") or by the option
// numbers the module uses (4163 DEBUG, 4291 MSGLEVEL, 4516 SQL_IP_TRACE,
// 4549 SQLGENERATION; 4207 STRICTFORMATS as a number).  An option this host does not have gives a non-zero
// status (or null), and the caller keeps its default.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "kernel/session.h"
#include "parser/statement_driver.h"

namespace lfxhost {

namespace {

using lfx::routine_id;

const std::string* option_text(const std::string& name, int64_t number) {
    system_options& o = session::active().options();
    if (name == "DEBUG" || number == 4163) return &o.debug_text;
    if (name == "FORMCHAR") return &o.formchar;
    if (name == "MSGLEVEL" || number == 4291) return &o.msglevel;
    if (name == "SQL_IP_TRACE" || number == 4516) return &o.sql_ip_trace;
    if (name == "SQLGENERATION" || number == 4549) return &o.sqlgeneration;
    return nullptr;
}

std::string option_name(const char* name, int64_t length) {
    if (name == nullptr || length <= 0 || length > 64) return "";
    return upper_case(std::string(name, static_cast<size_t>(length)));
}

// The text of a system option, or null when it is not set.
const char* host_get_option_string(const char* name, int32_t* length) {
    const std::string* text = option_text(name != nullptr ? upper_case(name) : "", 0);
    if (text == nullptr || text->empty()) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    if (length != nullptr) *length = static_cast<int32_t>(text->size());
    return text->c_str();
}

// A system option as text, by name (name, its length) or by number (null
// name).  With a buffer (*text non-null, *length its capacity) the text is
// copied into it; otherwise *text points at the host's copy.  0 on success.
int32_t host_get_system_option_text(const char* name, int64_t name_length_or_number, int64_t, int64_t, int64_t,
                                    char** text, int32_t* length, int64_t, void*) {
    if (text == nullptr || length == nullptr) return 1;
    const std::string* value = name != nullptr ? option_text(option_name(name, name_length_or_number), 0)
                                               : option_text("", name_length_or_number);
    if (value == nullptr) return 1;
    if (*text != nullptr && *length > 0) {
        const size_t n = std::min(value->size(), static_cast<size_t>(*length));
        std::memcpy(*text, value->data(), n);
        *length = static_cast<int32_t>(n);
    } else {
        *text = const_cast<char*>(value->c_str());
        *length = static_cast<int32_t>(value->size());
    }
    return 0;
}

// A system option as a number: THREADS (1 or 0), CPUCOUNT (the processors
// to use), LINESIZE, PAGESIZE, STRICTFORMATS (1 or 0; by name or by its
// number 4207, a null name).  0 on success.
int32_t host_get_system_option_value(const char* name, int64_t name_length_or_number, int64_t, int64_t, int64_t,
                                     double* value, int64_t, void*) {
    if (value == nullptr) return 1;
    const system_options& o = session::active().options();
    if (name == nullptr) {
        if (name_length_or_number != 4207) return 1;
        *value = o.strict_formats ? 1 : 0;
        return 0;
    }
    const std::string n = option_name(name, name_length_or_number);
    if (n == "THREADS") *value = o.threads ? 1 : 0;
    else if (n == "CPUCOUNT")
        *value = static_cast<double>(o.cpu_count());
    else if (n == "LINESIZE") *value = static_cast<double>(o.linesize);
    else if (n == "PAGESIZE") *value = static_cast<double>(o.pagesize);
    else if (n == "STRICTFORMATS") *value = o.strict_formats ? 1 : 0;
    else return 1;
    return 0;
}

}  // namespace

void bind_option_routines(routine_tables& tables) {
    tables.bind<routine_id::get_option_string>(&host_get_option_string);
    tables.bind<routine_id::get_system_option_text>(&host_get_system_option_text);
    tables.bind<routine_id::get_system_option_value>(&host_get_system_option_value);
}

}  // namespace lfxhost
