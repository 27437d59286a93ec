// Host routines of the catalogue and the log.
#include "messages/message_routines.h"
#include "messages/number_field.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/utf8_text.h"
#include "kernel/session.h"
#include "messages/catalogue.h"
#include "messages/shown_text.h"
#include "output/format.h"

namespace lfxhost {

namespace {

// One conversion of a printf format, done by the C library on its own.
template <typename T>
void append_one(std::string& out, const char* spec, T value) {
    char small[128];
    const int n = std::snprintf(small, sizeof small, spec, value);
    if (n <= 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::snprintf(buffer.data(), buffer.size(), spec, value);
    out.append(buffer.data(), static_cast<size_t>(n));
}

// A non-finite number shows as the missing value it stands for, padded to
// the conversion's width.
void append_missing(std::string& out, bool left, int width, double value) {
    const std::string special = std::isnan(value) ? output::special_missing_name(value) : std::string();
    const char* text = special.empty() ? "." : special.c_str();
    const size_t length = std::strlen(text);
    const size_t pad = static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    if (!left) out.append(pad, ' ');
    out.append(text, length);
    if (left) out.append(pad, ' ');
}

}  // namespace

// printf's formatting, except that a floating conversion of a NaN or an
// infinity prints the missing value, never "nan" or "inf".
std::string vformat(const char* format, va_list args) {
    std::string out;
    if (format == nullptr) return out;
    va_list ap;
    va_copy(ap, args);
    const char* p = format;
    while (*p != '\0') {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            out.append(p);
            break;
        }
        out.append(p, static_cast<size_t>(percent - p));
        if (percent[1] == '%') {
            out.push_back('%');
            p = percent + 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion: the stars are read
        // from the arguments and written into the one-conversion format.
        char spec[96];
        size_t k = 0;
        auto put = [&](char c) {
            if (k + 1 < sizeof spec) spec[k++] = c;
        };
        auto put_number = [&](int v) {
            char digits[16];
            const int n = std::snprintf(digits, sizeof digits, "%d", v);
            for (int i = 0; i < n; ++i) put(digits[i]);
        };
        put('%');
        const char* q = percent + 1;
        bool left = false;
        while (*q != '\0' && std::strchr("-+ #0'", *q) != nullptr) {
            left = left || *q == '-';
            put(*q++);
        }
        int width = 0;
        if (*q == '*') {
            width = va_arg(ap, int);
            put_number(width);
            if (width < 0) {
                left = true;
                width = -width;
            }
            ++q;
        } else {
            while (std::isdigit(static_cast<unsigned char>(*q))) {
                width = width * 10 + (*q - '0');
                put(*q++);
            }
        }
        int precision = -1;
        if (*q == '.') {
            put(*q++);
            precision = 0;
            if (*q == '*') {
                precision = va_arg(ap, int);
                put_number(precision);
                ++q;
            } else {
                while (std::isdigit(static_cast<unsigned char>(*q))) {
                    precision = precision * 10 + (*q - '0');
                    put(*q++);
                }
            }
        }
        int longs = 0;
        bool long_double = false, size_like = false;
        while (*q != '\0' && std::strchr("hlLqjzt", *q) != nullptr) {
            if (*q == 'l') ++longs;
            if (*q == 'L') long_double = true;
            if (*q == 'q' || *q == 'j') longs = 2;
            if (*q == 'z' || *q == 't') size_like = true;
            put(*q++);
        }
        const char conversion = *q;
        if (conversion == '\0') {
            out.append(percent);
            break;
        }
        put(conversion);
        spec[k] = '\0';
        p = q + 1;
        switch (conversion) {
            case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
                if (longs >= 2)
                    append_one(out, spec, va_arg(ap, long long));
                else if (longs == 1 || size_like)
                    append_one(out, spec, va_arg(ap, long));
                else
                    append_one(out, spec, va_arg(ap, int));
                break;
            case 'c':
                append_one(out, spec, va_arg(ap, int));
                break;
            case 's': {
                // A text from outside shows its control characters by their
                // codes (a line feed still ends a line); the text shown
                // (UTF-8) is cut by the precision between characters and
                // padded to the width in listing columns.
                // The argument is read no further than the precision: a
                // field of fixed width need not end in a NUL.
                const char* arg = va_arg(ap, const char*);
                int64_t raw = 0;
                if (arg != nullptr)
                    while ((precision < 0 || raw < precision) && arg[raw] != '\0') ++raw;
                const std::string shown = arg == nullptr
                                              ? std::string("(null)")
                                              : shown_text(std::string_view(arg, static_cast<size_t>(raw)), 0, "\n");
                const char* text = shown.c_str();
                int64_t n = 0;
                while ((precision < 0 || n < precision) && text[n] != '\0') ++n;
                if (precision >= 0) n = lfx::common::utf8_whole_length(text, n);
                const int64_t columns = lfx::common::utf8_columns(text, n);
                const size_t pad = width > columns ? static_cast<size_t>(width - columns) : 0;
                if (!left) out.append(pad, ' ');
                out.append(text, static_cast<size_t>(n));
                if (left) out.append(pad, ' ');
                break;
            }
            case 'p':
                append_one(out, spec, va_arg(ap, void*));
                break;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                if (long_double) {
                    const long double v = va_arg(ap, long double);
                    if (std::isfinite(v))
                        append_one(out, spec, v);
                    else
                        append_missing(out, left, width, static_cast<double>(v));
                } else {
                    const double v = va_arg(ap, double);
                    if (std::isfinite(v))
                        append_one(out, spec, v);
                    else
                        append_missing(out, left, width, v);
                }
                break;
            case 'n':
                (void)va_arg(ap, void*);  // never written through
                break;
            default:
                out.append(spec);
                break;
        }
    }
    va_end(ap);
    return out;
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
    std::string text = format_catalogue_message(static_cast<int>(table), static_cast<int>(number), args, &level);
    va_end(args);
    // A message that places itself in the program by line and column names
    // the program file first, as the parser's errors do.
    if (text.size() > 5 && text.compare(0, 5, "line ") == 0 && std::isdigit(static_cast<unsigned char>(text[5])))
        text = session::active().in_program_file(text);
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

// The two writers of journal texts: a formatted text in the log, its level
// from a leading %1z, %2z or %3z, or else from the level word a journal
// keeps in front of a note, warning or error ("ERROR: ...").
int32_t write_journal_text(const char* format, va_list args) {
    if (format == nullptr) return 1;
    log_level level = take_level_prefix(format);
    std::string text = vformat(format, args);
    if (level == log_level::text) {
        static const struct {
            const char* word;
            log_level level;
        } words[] = {{"ERROR: ", log_level::error}, {"WARNING: ", log_level::warning}, {"NOTE: ", log_level::note}};
        for (const auto& w : words)
            if (text.compare(0, std::strlen(w.word), w.word) == 0) {
                level = w.level;
                text.erase(0, std::strlen(w.word));
                break;
            }
    }
    write_lines(level, text);
    return 0;
}

int32_t host_journal_write_text(void*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t rc = write_journal_text(format, args);
    va_end(args);
    return rc;
}

int32_t host_set_message_state(int64_t, int64_t) { return 0; }

int32_t host_print_log_text(const char* text) {
    if (text == nullptr) return 1;
    write_lines(log_level::text, text);
    return 0;
}

// The status of a failure whose cause the host has just logged (0: none).
int32_t logged_failure = 0;

int32_t host_report_host_rc(void*, int64_t status) {
    const auto bits = static_cast<uint32_t>(status);
    const bool explained = logged_failure != 0 && static_cast<uint32_t>(logged_failure) == bits;
    logged_failure = 0;
    if (explained) return 0;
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

void host_failure_logged(int32_t status) { logged_failure = status; }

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
    tables.bind<routine_id::journal_write_text>(&host_journal_write_text);
    tables.bind<routine_id::journal_write_text_alt>(&host_journal_write_text);  // the same routine
    tables.bind<routine_id::set_message_state>(&host_set_message_state);
    tables.bind<routine_id::print_log_line>(&host_print_prefixed);
}

}  // namespace lfxhost
