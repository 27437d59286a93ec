// UTF-16 texts (the kernel's message formats and texts, extension names)
// in the session encoding, UTF-8.
#pragma once

#include <cstdint>

namespace lfx::common {

// Writes the UTF-8 form of text[0, units) to out, which holds at least
// 3 * units bytes (no terminator is written), and returns the bytes written.
// An unpaired surrogate becomes '?', and *replaced (when not null) says
// whether one did.
int64_t utf8_from_utf16(const char16_t* text, int64_t units, char* out, bool* replaced);

}  // namespace lfx::common
