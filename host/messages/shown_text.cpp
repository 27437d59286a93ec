#include "messages/shown_text.h"

#include <cstdio>

namespace lfxhost {

std::string shown_text(std::string_view text, size_t limit, bool keep_line_feeds) {
    bool cut = false;
    if (limit > 0 && text.size() > limit) {
        size_t end = limit;
        // Not inside a UTF-8 character: back over its continuation bytes.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
        cut = true;
    }
    std::string out;
    out.reserve(text.size() + 3);
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && !(keep_line_feeds && b == '\n')) || b == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", b);
            out += code;
        } else {
            out += ch;
        }
    }
    if (cut) out += "...";
    return out;
}

}  // namespace lfxhost
