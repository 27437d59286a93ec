/*
 * Formats UTF-16 texts and numbered kernel messages and writes them to the log. The emitting
 * functions share one routine, which formats on the stack, formats again into a pool block when
 * the text is longer, converts to UTF-8 and hands the result to the host; if conversion fails, the
 * UTF-16 text goes directly through the kernel. The internal-error printer skips the conversion
 * and the procedure pool and relies on the kernel's services alone. No state is kept between
 * calls, but the process-wide kernel pointer must be set, otherwise the emitters return 1012.
 */
#include "frame/messages.h"

#include <cstdarg>
#include <cstring>

#include "common/utf16.h"
#include "frame/host_binding.h"
#include "frame/text.h"

namespace lfx {

namespace {

constexpr int64_t stack_units = 100;

kernel_message_services* services() {
    return globals::kernel != nullptr ? kernel_view(globals::kernel)->message_services : nullptr;
}

// Converts UTF-16 to the session encoding (UTF-8) into a block of the
// procedure pool: 0 on success, 4 when an unpaired surrogate was replaced,
// 1016 when memory runs out.
int32_t utf16_to_session(const char16_t* text, int64_t units, char** out, int32_t* out_length) {
    *out = nullptr;
    *out_length = 0;
    memory_pool* pool = context()->procedure_pool;
    // A UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair takes four for its two
    // units), plus one for the terminator: 100 units reserve 301 bytes.
    auto* buffer = static_cast<char*>(pool->allocate(pool, units * 3 + 1, 0x2000));
    if (buffer == nullptr) return 1016;
    bool replaced = false;
    const int64_t n = common::utf8_from_utf16(text, units, buffer, &replaced);
    buffer[n] = '\0';
    *out = buffer;
    *out_length = static_cast<int32_t>(n);
    return replaced ? 4 : 0;
}

// Severity of a level prefix ("%1z" 4, "%2z" 3, "%3z" 2) and the units it
// takes; 0 and 0 without one.
int32_t prefix_severity(const char16_t* text, int64_t length, int64_t* drop) {
    *drop = 0;
    // The length test comes first because text[2] is read next. "%2zLow" gives severity 3 and drop
    // 3, leaving "Low".
    if (length < 3 || text[0] != u'%' || text[2] != u'z') return 0;
    const char16_t d = text[1];
    if (d < u'1' || d > u'3') return 0;
    *drop = 3;
    return d == u'1' ? 4 : d == u'2' ? 3 : 2;
}

// The kind decides where the format comes from: wide_text brings its own, kernel_message needs an
// id, and memory_shortage takes either an id or, with id 0, a format among the arguments.
enum class emitter { wide_text, kernel_message, memory_shortage };

int32_t emit(emitter kind, const char16_t* format, uint32_t id, va_list args) {
    kernel_message_services* s = services();
    if (s == nullptr) return 1012;
    int64_t format_length = 0;
    const bool by_id = kind != emitter::wide_text && id != 0;
    if (kind == emitter::wide_text) {
        format_length = wide_length(format);
        if (format_length == 0) return 0;
    } else if (kind == emitter::kernel_message && id == 0) {
        return 0;
    } else if (!by_id) {
        format_length = 1;  // a null format of length 1: the arguments carry the text
    }
    // Formatting uses up a va_list, so each pass works on a fresh copy; the second pass would
    // otherwise start from spent arguments.
    auto run_format = [&](char16_t* buffer, int64_t capacity, int64_t* needed) {
        va_list copy;
        va_copy(copy, args);
        const int32_t status = by_id ? s->format_message(s, int64_t{id}, buffer, capacity, needed, copy)
                                     : s->format_text(s, format, format_length, buffer, capacity, needed, copy);
        va_end(copy);
        return status;
    };
    char16_t stack[stack_units];
    char16_t* buffer = stack;
    int64_t needed = 0;
    int32_t status = run_format(stack, stack_units, &needed);
    // The formatter reports the full length in needed. A text of 250 units counts as 100 after
    // this pass, then gets a 500-byte block and a second pass.
    int64_t length = needed < stack_units ? needed : stack_units;
    memory_pool* pool = context()->procedure_pool;
    char16_t* grown = nullptr;
    if (needed > stack_units) {
        grown = static_cast<char16_t*>(pool->allocate(pool, needed * 2, 0x2000));
        // Without the block the message is still written, cut to the 100 units on the stack.
        if (grown == nullptr) {
            report_host_condition(needed * 2);
        } else {
            int64_t again = 0;
            status = run_format(grown, needed, &again);
            buffer = grown;
            length = again < needed ? again : needed;
        }
    }
    // A formatting failure is reported but does not suppress the text; at most 100 units of it are
    // written.
    if (status != 0) {
        kernel_print_message(s, 3, status);
        if (length > stack_units) length = stack_units;
    }
    char* text = nullptr;
    int32_t text_length = 0;
    int32_t result = utf16_to_session(buffer, length, &text, &text_length);
    if (result == 0 || result == 4) {
        // A numbered shortage message has to appear as an error, so "%1z" is sent ahead of it; the
        // direct print below forces severity 4 for the same reason.
        if (kind == emitter::memory_shortage && by_id) {
            set_message_state(0, -1);
            print_formatted("%1z");
            set_message_state(0, 0);
        }
        write_log_text(context()->host_task->host_task_data, text, text_length, text_length);
    } else {
        int64_t drop = 0;
        int32_t severity = prefix_severity(buffer, length, &drop);
        if (kind == emitter::memory_shortage && by_id) severity = 4;
        const int32_t printed = kernel_print_text(s, severity, buffer + drop, static_cast<int32_t>(length - drop));
        if (printed != 0) {
            kernel_print_message(s, 4, printed);
            // For a shortage the conversion's code is kept, though emit_memory_shortage ignores
            // the result. If the direct print succeeds, the conversion's failure code is still
            // returned.
            if (kind != emitter::memory_shortage) result = 1012;
        }
    }
    if (grown != nullptr) pool->free(pool, grown, needed * 2, 0);
    if (text != nullptr) pool->free(pool, text, -1, 4);
    return result;
}

}  // namespace

int32_t kernel_print_text(kernel_message_services* s, int32_t severity, const char16_t* text, int32_t length, ...) {
    va_list args;
    va_start(args, length);
    const int32_t status = s->print_text(s, int64_t{severity}, text, int64_t{length}, args);
    va_end(args);
    return status;
}

int32_t kernel_format_message(kernel_message_services* s, int32_t id, char16_t* buffer, int32_t capacity,
                              int64_t* needed, ...) {
    va_list args;
    va_start(args, needed);
    const int32_t status = s->format_message(s, int64_t{id}, buffer, int64_t{capacity}, needed, args);
    va_end(args);
    return status;
}

int32_t kernel_print_message(kernel_message_services* s, int32_t severity, int32_t id, ...) {
    va_list args;
    va_start(args, id);
    const int32_t status = s->print_message(s, int64_t{severity}, int64_t{id}, args);
    va_end(args);
    return status;
}

int32_t emit_wide_text(const char16_t* format, ...) {
    if (format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    const int32_t rc = emit(emitter::wide_text, format, 0, args);
    va_end(args);
    return rc;
}

int32_t emit_kernel_message(uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    const int32_t rc = emit(emitter::kernel_message, nullptr, id, args);
    va_end(args);
    return rc;
}

// The result is that of the closing memory note, not of the message itself.
int32_t emit_memory_shortage(uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    emit(emitter::memory_shortage, nullptr, id, args);
    va_end(args);
    uint64_t amount = 0;
    if (query_host_quantity(&amount, 0, 0, 0) != 0)
        return print_log_line("%3zCannot determine how much memory is available.");
    return print_log_line("%3zAt least %g bytes of memory are available.", static_cast<double>(amount));
}

// Returns the status of the final print, or 0 when the format is empty and only the banner was
// printed.
int32_t zqvj(kernel_message_services* s, const char16_t* format, ...) {
    if (s == nullptr) s = services();
    if (s == nullptr) return 1012;
    static const char16_t banner[] =
        u"A bug in QOR was encountered. Please include the following information if you contact Technical Support.";
    const int32_t banner_status = kernel_print_text(s, 4, banner, static_cast<int32_t>(wide_length(banner)));
    if (banner_status != 0) kernel_print_message(s, 4, banner_status);
    const int64_t format_length = wide_length(format);
    if (format_length == 0) return 0;
    char16_t stack[stack_units];
    char16_t* buffer = stack;
    int64_t needed = 0;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int32_t status = s->format_text(s, format, format_length, stack, stack_units, &needed, copy);
    va_end(copy);
    int64_t length = needed < stack_units ? needed : stack_units;
    // Long text gets a pool of its own, released whole at the end, so the grown block is not freed
    // separately. The release must follow the last print, which may read from it.
    kernel_named_pool* named = nullptr;
    if (needed > stack_units) {
        kernel_message_view* k = kernel_view(globals::kernel);
        static const char pool_name[] = " for zqvj";
        named = k != nullptr && k->create_named_pool != nullptr
                    ? k->create_named_pool(globals::kernel, pool_name, sizeof pool_name - 1)
                    : nullptr;
        char16_t* grown = nullptr;
        if (named == nullptr) {
            static const char16_t where[] = u" in zqvj";
            kernel_print_message(s, 4, static_cast<int32_t>(kernel_message::work_area_not_created), where);
        } else {
            grown = static_cast<char16_t*>(named->allocate(named, needed * 2, 0));
        }
        // Covers both a missing pool and a failed allocation: the stack text is kept and the
        // status makes the cut known.
        if (grown == nullptr) {
            status = static_cast<int32_t>(kernel_message::message_text_cut);
        } else {
            va_copy(copy, args);
            int64_t again = 0;
            status = s->format_text(s, format, format_length, grown, needed, &again, copy);
            va_end(copy);
            buffer = grown;
            length = again < needed ? again : needed;
        }
    }
    va_end(args);
    if (status != 0) {
        kernel_print_message(s, 3, status);
        if (length > stack_units) length = stack_units;
    }
    int64_t drop = 0;
    const int32_t severity = prefix_severity(buffer, length, &drop);
    const int32_t printed = kernel_print_text(s, severity, buffer + drop, static_cast<int32_t>(length - drop));
    if (printed != 0) kernel_print_message(s, 4, printed);
    if (named != nullptr) named->release(named);
    return printed;
}

int32_t query_host_quantity(uint64_t* result, int32_t value, uint64_t minimum, uint64_t maximum) {
    double amount = 0;
    kernel_message_view* k = globals::kernel != nullptr ? kernel_view(globals::kernel) : nullptr;
    const int32_t status = k != nullptr && k->query_quantity != nullptr
                               ? k->query_quantity(globals::kernel, 46, 0x11000000, int64_t{value}, &amount)
                               : -1;
    // The cap is applied before the minimum. With a minimum of 1000 an amount of 500 becomes 0,
    // not 1000.
    if (maximum != 0 && amount > static_cast<double>(maximum)) amount = static_cast<double>(maximum);
    if (minimum != 0 && static_cast<double>(minimum) > amount) amount = 0;
    uint64_t stored;
    // Written as a negation so that NaN also yields 0. From 2^63 up the value is converted in two
    // parts, and from 2^64 up it saturates, since a plain conversion would be out of range.
    if (!(amount > 0))
        stored = 0;
    else if (amount >= 18446744073709551616.0)
        stored = UINT64_MAX;
    else if (amount >= 9223372036854775808.0)
        stored = static_cast<uint64_t>(amount - 9223372036854775808.0) + (uint64_t{1} << 63);
    else
        stored = static_cast<uint64_t>(amount);
    *result = stored;
    return status;
}

}  // namespace lfx
