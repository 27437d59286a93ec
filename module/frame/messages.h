// Messages that are not entries of the host catalogue: formatted UTF-16
// texts and numbered messages of the kernel's own catalogue, written to the
// log.  A leading "%1z", "%2z" or "%3z" selects an error, warning or note.
#pragma once

#include <cstdint>

#include "contract/kernel_messages.h"

namespace lfx {

// Thin calls into the kernel's message services; the variable arguments are
// passed on unchanged.
int32_t kernel_print_text(kernel_message_services* services, int32_t severity, const char16_t* text, int32_t length,
                          ...);
int32_t kernel_format_message(kernel_message_services* services, int32_t id, char16_t* buffer, int32_t capacity,
                              int64_t* needed, ...);
int32_t kernel_print_message(kernel_message_services* services, int32_t severity, int32_t id, ...);

// Formats a UTF-16 text and writes it to the log: 0 on success, 4 when
// characters were substituted, 1012 when even the direct print failed,
// otherwise the conversion's failure code.
int32_t emit_wide_text(const char16_t* format, ...);
// The same for a message of the kernel's catalogue (id 0 prints nothing).
int32_t emit_kernel_message(uint32_t id, ...);
// Writes a kernel message at the error level (id 0: the arguments are a
// UTF-16 format and its values) followed by the available-memory note.
int32_t emit_memory_shortage(uint32_t id, ...);
// Prints the internal-error banner and then the formatted text.
int32_t zqvj(kernel_message_services* services, const char16_t* format, ...);
// The available memory (quantity 46), capped by a non-zero maximum and 0
// when below a non-zero minimum; returns the query's status.
int32_t query_host_quantity(uint64_t* result, int32_t value, uint64_t minimum, uint64_t maximum);

}  // namespace lfx
