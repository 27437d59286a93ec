/*
 * Makes text fit to print: control characters become visible codes and an over-long text is cut
 * and marked with "...". shown_utf8_text first spells out bytes that do not decode as UTF-8, then
 * hands the result to shown_text, which by itself would pass such bytes through.
 */
#include "messages/shown_text.h"

#include <cstdio>

#include "common/utf8_text.h"

namespace lfxhost {

std::string shown_text(std::string_view text, size_t limit, std::string_view keep) {
    bool cut = false;
    // A limit of 0 means no cut. The limit counts input bytes, so codes and the "..." can make the
    // result longer.
    if (limit > 0 && text.size() > limit) {
        // Not inside a UTF-8 character.
        text = text.substr(
            0, static_cast<size_t>(lfx::common::utf8_whole_length(text.data(), static_cast<int64_t>(limit))));
        cut = true;
    }
    std::string out;
    out.reserve(text.size() + 3);
    // Codes here stay below 0xA0, so "U+001B" and its NUL fit. For the bytes C2 85 the second byte
    // already equals the code point, giving U+0085.
    auto code = [&out](unsigned c) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "U+%04X", c);
        out += buffer;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 || b == 0x7F) && keep.find(ch) == std::string_view::npos) {
            code(b);
        } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A control character of the second range (U+0080 to U+009F;
            // U+0085 ends a line on some terminals).
            code(static_cast<unsigned char>(text[++i]));
        } else {
            out += ch;
        }
    }
    if (cut) out += "...";
    return out;
}

std::string shown_utf8_text(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    const auto length = static_cast<int64_t>(text.size());
    for (int64_t i = 0; i < length;) {
        int32_t code = 0;
        const int32_t n = lfx::common::utf8_char_length(text.data(), length, i, &code);
        if (code < 0) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(text[static_cast<size_t>(i)]));
            valid += buffer;
            // Stepping one byte lets decoding resume at the very next one.
            i += 1;
        } else {
            valid.append(text.data() + i, static_cast<size_t>(n));
            i += n;
        }
    }
    return shown_text(valid);
}

}  // namespace lfxhost
