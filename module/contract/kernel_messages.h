// The parts of the host kernel record that the message emitters use: the
// message-services record at kernel byte 208 with its four entries, the
// named-pool entry at kernel byte 48 and the quantity query at byte 264.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "contract/host_context.h"

namespace lfx {

// The kernel's own numbered messages that the module cites, or receives as
// the status of a message service; the kernel holds their texts.
namespace kernel_message {
inline constexpr uint32_t work_area_not_created = 0x82FFC80Cu;  // error; one argument: where
inline constexpr uint32_t message_text_cut = 0x803FC002u;       // warning: a formatted text did not fit
}  // namespace kernel_message

struct kernel_message_services {
    unsigned char reserved_00[32];
    // (services, UTF-16 format, length in units, buffer, capacity in units,
    // &needed units, arguments) -> 0 on success; needed is written even when
    // the buffer is too small.
    int32_t (*format_text)(kernel_message_services*, const char16_t*, int64_t, char16_t*, int64_t, int64_t*, va_list);
    // (services, severity, UTF-16 text, length, arguments) -> 0 on success.
    int32_t (*print_text)(kernel_message_services*, int64_t, const char16_t*, int64_t, va_list);
    // (services, message id, buffer, capacity, &needed, arguments).
    int32_t (*format_message)(kernel_message_services*, int64_t, char16_t*, int64_t, int64_t*, va_list);
    // (services, severity, message id, arguments).
    int32_t (*print_message)(kernel_message_services*, int64_t, int64_t, va_list);
};
static_assert(offsetof(kernel_message_services, format_text) == 32);
static_assert(offsetof(kernel_message_services, print_text) == 40);
static_assert(offsetof(kernel_message_services, format_message) == 48);
static_assert(offsetof(kernel_message_services, print_message) == 56);

// A pool the kernel makes by name: release at byte 16, allocate at byte 24.
struct kernel_named_pool {
    unsigned char reserved_00[16];
    int32_t (*release)(kernel_named_pool* pool);
    void* (*allocate)(kernel_named_pool* pool, int64_t size, int64_t flags);
    int32_t (*free)(kernel_named_pool* pool, void* block);  // 32; may be null: blocks go with the pool
    const char* name;                                        // 40: as given at creation, NUL-terminated
};
static_assert(offsetof(kernel_named_pool, release) == 16);
static_assert(offsetof(kernel_named_pool, allocate) == 24);
static_assert(offsetof(kernel_named_pool, free) == 32);
static_assert(offsetof(kernel_named_pool, name) == 40);

// A journal: a message-services object that keeps the messages written to
// it (UTF-16 text with a message type: 0 and 1 plain lines, 2 note, 3
// warning, 4 error) until a reader attached to it has them replayed.  Its
// print and format entries are those of kernel_message_services; a text
// printed at severity 2 to 4 is kept with its level word ("NOTE: ",
// "WARNING: ", "ERROR: ") in front.  The kernel's own message services
// (kernel byte 208) are the global journal, which keeps nothing: what is
// written to it goes to the log at once.
struct journal_appender;
struct kernel_journal {
    kernel_message_services services;
    int32_t (*release)(kernel_journal*);  // 64
    // Hands every kept message to the attached reader, in order.
    int32_t (*replay)(kernel_journal*);  // 72
    // Keeps a text as one message of the given type.
    int32_t (*write_message)(kernel_journal*, int64_t type, const char16_t* text, int64_t units);  // 80
    int32_t (*holds_messages)(kernel_journal*);                                                     // 88: nonzero when it does
    // Attaches a reader (code 0x20000) or detaches it (a null appender).
    int32_t (*attach)(kernel_journal*, int64_t code, journal_appender* appender);  // 96
};
static_assert(offsetof(kernel_journal, release) == 64);
static_assert(offsetof(kernel_journal, replay) == 72);
static_assert(offsetof(kernel_journal, write_message) == 80);
static_assert(offsetof(kernel_journal, holds_messages) == 88);
static_assert(offsetof(kernel_journal, attach) == 96);

inline constexpr int64_t journal_attach_code = 0x20000;

// The reader a journal replays its messages into.
struct journal_appender {
    uint32_t tag;  // 0: journal_appender_tag
    unsigned char reserved_04[12];
    int32_t (*handler_16)();
    int32_t (*handler_24)();
    unsigned char reserved_32[16];
    // (appender, bytes, length)
    int32_t (*raw)(journal_appender*, const void*, int64_t);  // 48
    // (appender, UTF-16 text, length in units, message type)
    int32_t (*text)(journal_appender*, const char16_t*, int64_t, int64_t);  // 56
    unsigned char reserved_64[40];
    void* user_104;
    void* user_112;
    int64_t user_120;
    int64_t user_128;
    void* user_136;
    void* user_144;
    void* user_152;
    void* user_160;
    unsigned char reserved_168[8];
};
inline constexpr uint32_t journal_appender_tag = 0x6F76656Eu;  // the bytes "nevo"
static_assert(offsetof(journal_appender, handler_16) == 16);
static_assert(offsetof(journal_appender, raw) == 48);
static_assert(offsetof(journal_appender, text) == 56);
static_assert(offsetof(journal_appender, user_104) == 104);
static_assert(offsetof(journal_appender, user_120) == 120);
static_assert(offsetof(journal_appender, user_144) == 144);
static_assert(offsetof(journal_appender, user_160) == 160);

// The creation record of a journal (eleven 64-bit words).
struct journal_creation_record {
    int64_t word_0;
    int64_t size;      // 8
    uint32_t flags;    // 16
    uint32_t pad_20;
    void* locale;      // 24
    int64_t word_32;
    int64_t word_40;
    void* pool;        // 48
    int64_t words_56[4];
};
static_assert(offsetof(journal_creation_record, flags) == 16);
static_assert(offsetof(journal_creation_record, pool) == 48);
static_assert(sizeof(journal_creation_record) == 88);

struct kernel_message_view {
    unsigned char reserved_00[40];
    // (kernel, creation record, parent message services, name) -> a journal
    // or null.
    kernel_journal* (*create_journal)(kernel_object* kernel, const journal_creation_record* record,
                                      kernel_message_services* parent, const char* name);
    // (kernel, name, name length) -> a named pool or null.
    kernel_named_pool* (*create_named_pool)(kernel_object* kernel, const char* name, int64_t length);
    unsigned char reserved_56[208 - 56];
    kernel_message_services* message_services;  // 208
    unsigned char reserved_216[264 - 216];
    // (kernel, quantity, flags, value, &result as a double) -> status.
    int32_t (*query_quantity)(kernel_object* kernel, int64_t quantity, int64_t flags, int64_t value, double* result);
};
static_assert(offsetof(kernel_message_view, create_journal) == 40);
static_assert(offsetof(kernel_message_view, create_named_pool) == 48);
static_assert(offsetof(kernel_message_view, message_services) == 208);
static_assert(offsetof(kernel_message_view, query_quantity) == 264);

inline kernel_message_view* kernel_view(kernel_object* kernel) {
    return reinterpret_cast<kernel_message_view*>(kernel);
}

// A journal seen as message services, and back (the services come first).
inline kernel_message_services* journal_services(kernel_journal* journal) {
    return journal != nullptr ? &journal->services : nullptr;
}
inline kernel_journal* services_journal(kernel_message_services* services) {
    return reinterpret_cast<kernel_journal*>(services);
}

}  // namespace lfx
