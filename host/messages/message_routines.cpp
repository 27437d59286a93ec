// Host routines of the catalogue and the log.
#include "messages/message_routines.h"
#include "messages/number_field.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/session.h"
#include "messages/catalogue.h"

namespace lfxhost {

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(n));
}

namespace {

using lfx::routine_id;

// A leading %1z, %2z or %3z selects an error, warning or note line.
log_level take_level_prefix(const char*& format) {
    if (format[0] != '\0' && format[1] != '\0' && format[0] == '%' && format[2] == 'z' && format[1] >= '1' &&
        format[1] <= '3') {
        const char c = format[1];
        format += 3;
        return c == '1' ? log_level::error : c == '2' ? log_level::warning : log_level::note;
    }
    return log_level::text;
}

void write_lines(log_level level, const std::string& text) {
    session_log& log = session::active().log();
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (end == text.size() && line.empty() && !first) break;
        if (first && level != log_level::text)
            log.write(level, line);
        else
            log.line(line);
        first = false;
        start = end + 1;
    }
}

int32_t host_print_catalog_message(int64_t table, int64_t number, ...) {
    va_list args;
    va_start(args, number);
    log_level level;
    const std::string text = format_catalogue_message(static_cast<int>(table), static_cast<int>(number), args, &level);
    va_end(args);
    write_lines(level, text);
    return 0;
}

int32_t host_format_catalog_message(char* buffer, int64_t size, int64_t table, int64_t number, ...) {
    va_list args;
    va_start(args, number);
    const std::string text = format_catalogue_message(static_cast<int>(table), static_cast<int>(number), args, nullptr);
    va_end(args);
    if (buffer == nullptr || size <= 0) return -1;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
}

// A printf-style text into a fixed buffer, cut to fit and terminated; its
// length.
int32_t host_format_text(char* buffer, int64_t size, const char* format, ...) {
    if (buffer == nullptr || size <= 0 || format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t host_get_catalog_text(int64_t table, int64_t number, const char** text, int32_t* length) {
    const catalogue_message* m = message_catalogue::builtin().find(static_cast<int>(table), static_cast<int>(number));
    if (m == nullptr) {
        if (text != nullptr) *text = "";
        if (length != nullptr) *length = 0;
        return 1;
    }
    if (text != nullptr) *text = m->text.c_str();
    if (length != nullptr) *length = static_cast<int32_t>(m->text.size());
    return 0;
}

// A bare level prefix printed on its own ("%1z") gives its level to the next
// text written to the log.
log_level pending_level = log_level::text;
bool level_pending = false;

int32_t print_with_prefix(const char* format, va_list args) {
    if (format == nullptr) return 1;
    const log_level level = take_level_prefix(format);
    if (format[0] == '\0' && level != log_level::text) {
        pending_level = level;
        level_pending = true;
        return 0;
    }
    write_lines(level, vformat(format, args));
    return 0;
}

// print_log_line, print_formatted and print_text_message: a formatted text
// in the log, its level chosen by a leading %1z, %2z or %3z.
int32_t host_print_prefixed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t rc = print_with_prefix(format, args);
    va_end(args);
    return rc;
}

int32_t host_write_log_text(void*, const char* text, int64_t length, int64_t) {
    if (text == nullptr || length < 0) return 1;
    std::string line(text, static_cast<size_t>(length));
    const char* start = line.c_str();
    log_level level = take_level_prefix(start);
    if (level == log_level::text && level_pending) level = pending_level;
    level_pending = false;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    write_lines(level, std::string(start, line.c_str() + line.size()));
    return 0;
}

int32_t host_set_message_state(int64_t, int64_t) { return 0; }

int32_t host_print_log_text(const char* text) {
    if (text == nullptr) return 1;
    write_lines(log_level::text, text);
    return 0;
}

int32_t host_report_host_rc(void*, int64_t status) {
    const auto bits = static_cast<uint32_t>(status);
    char text[160];
    if ((bits & 0x3FF800u) == 0x1F800u && (bits & 0x7FFu) == 0x35u) {
        std::snprintf(text, sizeof text,
                      "The output system could not complete a request (status 0x%08X); the output may be incomplete.",
                      bits);
        session::active().log().write(log_level::warning, text);
    } else {
        std::snprintf(text, sizeof text, "A host request failed with status 0x%08X.", bits);
        session::active().log().write(log_level::error, text);
    }
    return 0;
}

// A number right-aligned in a blank-filled field of width characters.
int32_t host_format_number(double value, int64_t width, int64_t decimals, char* field) {
    if (field == nullptr || width <= 0) return 0;
    const int w = static_cast<int>(std::min<int64_t>(width, 64));
    const std::string text = number_text(value, w, static_cast<int>(std::clamp<int64_t>(decimals, -1, 99)));
    std::memset(field, ' ', static_cast<size_t>(width));
    std::memcpy(field + (w - static_cast<int>(text.size())), text.data(), text.size());
    return 0;
}

}  // namespace

void bind_message_routines(routine_tables& tables) {
    tables.bind<routine_id::format_number>(&host_format_number);
    tables.bind<routine_id::print_catalog_message>(&host_print_catalog_message);
    tables.bind<routine_id::format_catalog_message>(&host_format_catalog_message);
    tables.bind<routine_id::get_catalog_text>(&host_get_catalog_text);
    tables.bind<routine_id::format_text>(&host_format_text);
    tables.bind<routine_id::print_formatted>(&host_print_prefixed);
    tables.bind<routine_id::print_text_message>(&host_print_prefixed);
    tables.bind<routine_id::print_log_text>(&host_print_log_text);
    tables.bind<routine_id::report_host_rc>(&host_report_host_rc);
    tables.bind<routine_id::write_log_text>(&host_write_log_text);
    tables.bind<routine_id::set_message_state>(&host_set_message_state);
    tables.bind<routine_id::print_log_line>(&host_print_prefixed);
}

}  // namespace lfxhost
