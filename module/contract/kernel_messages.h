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

struct kernel_message_view {
    unsigned char reserved_00[48];
    // (kernel, name, name length) -> a named pool or null.
    kernel_named_pool* (*create_named_pool)(kernel_object* kernel, const char* name, int64_t length);
    unsigned char reserved_56[208 - 56];
    kernel_message_services* message_services;  // 208
    unsigned char reserved_216[264 - 216];
    // (kernel, quantity, flags, value, &result as a double) -> status.
    int32_t (*query_quantity)(kernel_object* kernel, int64_t quantity, int64_t flags, int64_t value, double* result);
};
static_assert(offsetof(kernel_message_view, create_named_pool) == 48);
static_assert(offsetof(kernel_message_view, message_services) == 208);
static_assert(offsetof(kernel_message_view, query_quantity) == 264);

inline kernel_message_view* kernel_view(kernel_object* kernel) {
    return reinterpret_cast<kernel_message_view*>(kernel);
}

}  // namespace lfx
