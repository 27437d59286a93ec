#pragma once

#include <cstdint>
#include <string>

namespace lfx {
struct kernel_object;
}

namespace lfxhost {

// Fills the kernel record's message services (byte 208), its named-pool
// entry (byte 48) and its quantity query (byte 264).
void install_kernel_message_services(lfx::kernel_object* kernel);

// UTF-16 to UTF-8 and back (unpaired surrogates become '?').
std::string utf8_of(const char16_t* text, int64_t units);
std::u16string utf16_of(const std::string& text);

// The kernel's text of a numbered message of the in-database code
// (dbms/indb_kernel_messages.cpp); null for any other number.
const char* indb_kernel_text(uint32_t id);

}  // namespace lfxhost
