// Text from outside (a data file's header, a value) as messages show it: a
// control character by its code, "U+001B", so that nothing a file holds can
// move the cursor, colour the terminal or begin a line of its own in the log;
// and a text longer than a message can usefully hold cut short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lfxhost {

// Every byte below 0x20, 0x7F and the characters U+0080 to U+009F as
// "U+00XX", but for the characters of `keep` (a line feed, say); with a
// `limit`, a text longer than that many bytes is cut at a character
// boundary and ends in "...".
std::string shown_text(std::string_view text, size_t limit = 0, std::string_view keep = {});

// As shown_text, and a byte that is no part of a whole UTF-8 character (a
// name in another encoding, a character cut short) as "\xHH", so that the
// log stays UTF-8 whatever a name holds.
std::string shown_utf8_text(std::string_view text);

// The limit of a name from outside shown in a message.
inline constexpr size_t shown_name_limit = 64;

}  // namespace lfxhost
