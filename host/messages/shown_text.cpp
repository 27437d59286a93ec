#include "messages/shown_text.h"

#include <cstdio>

#include "common/utf8_text.h"

namespace lfxhost {

std::string shown_text(std::string_view text, size_t limit, std::string_view keep) {
    bool cut = false;
    if (limit > 0 && text.size() > limit) {
        // Not inside a UTF-8 character.
        text = text.substr(
            0, static_cast<size_t>(lfx::common::utf8_whole_length(text.data(), static_cast<int64_t>(limit))));
        cut = true;
    }
    std::string out;
    out.reserve(text.size() + 3);
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 || b == 0x7F) && keep.find(ch) == std::string_view::npos) {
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
