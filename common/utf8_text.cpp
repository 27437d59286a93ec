/*
 * Decodes UTF-8 one character at a time and measures or cuts text by characters and columns. The
 * counting, column, prefix and offset functions step from byte 0 by the length utf8_char_length
 * returns, which is at least 1, so their loops end on malformed input too. utf8_whole_length
 * instead looks back from the end and reads lead bytes itself. No state is kept between calls.
 */
#include "common/utf8_text.h"

namespace lfx::common {

// The caller must keep i below length, since text[i] is read before any bound is checked.
int32_t utf8_char_length(const char* text, int64_t length, int64_t i, int32_t* code) {
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const unsigned char b = t[i];
    int32_t n = 0, c = 0, least = 0;
    if (b < 0x80)
        n = 1, c = b;
    else if (b >= 0xC2 && b <= 0xDF)
        n = 2, c = b & 0x1F, least = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3, c = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4, c = b & 0x07, least = 0x10000;
    // A sequence running past length is rejected here, before the loop reads its continuation
    // bytes.
    bool valid = n > 0 && i + n <= length;
    for (int32_t k = 1; valid && k < n; ++k) {
        if ((t[i + k] & 0xC0) != 0x80) valid = false;
        // Each continuation byte adds six bits: C3 A9 starts with c = 3 and gives 3 * 64 + 41 =
        // 233, U+00E9.
        c = (c << 6) | (t[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not
    // characters.
    if (valid && n > 1 && (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    if (code != nullptr) *code = valid ? c : -1;
    return valid ? n : 1;
}

int32_t code_point_columns(int32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
                      (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x2FFFD) ||
                      (c >= 0x30000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

int64_t utf8_char_count(const char* text, int64_t length) {
    int64_t n = 0;
    for (int64_t i = 0; i < length; ++n) i += utf8_char_length(text, length, i, nullptr);
    return n;
}

int64_t utf8_columns(const char* text, int64_t length) {
    int64_t columns = 0;
    for (int64_t i = 0; i < length;) {
        // An ASCII character (the most of every text): one column.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++columns;
            ++i;
            continue;
        }
        int32_t code = 0;
        i += utf8_char_length(text, length, i, &code);
        columns += code_point_columns(code);
    }
    return columns;
}

int64_t utf8_prefix_bytes(const char* text, int64_t length, int64_t columns) {
    int64_t i = 0, used = 0;
    while (i < length) {
        int32_t code = 0;
        const int32_t n = utf8_char_length(text, length, i, &code);
        const int32_t w = code_point_columns(code);
        // Stops before a wide character that would straddle the limit: with columns = 3, two wide
        // characters yield only the first, using 2 columns.
        if (used + w > columns) break;
        used += w;
        i += n;
    }
    return i;
}

int64_t utf8_whole_length(const char* text, int64_t length) {
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    // The lead byte of the last character lies at most three bytes back.
    for (int64_t k = 1; k <= 3 && k <= length; ++k) {
        const unsigned char b = t[length - k];
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const int32_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
        // For the bytes 61 E2 82 the lead E2 is found at k = 2 but needs 3 bytes, so the result is
        // 1.
        return need > k ? length - k : length;
    }
    // Reached when the bytes looked at, if any, are all continuation bytes; nothing is cut.
    return length;
}

int64_t utf8_char_offset(const char* text, int64_t length, int64_t n, int32_t* char_length) {
    int64_t i = 0;
    for (int64_t k = 0; i < length; ++k) {
        const int32_t b = utf8_char_length(text, length, i, nullptr);
        if (k == n) {
            if (char_length != nullptr) *char_length = b;
            return i;
        }
        i += b;
    }
    return -1;
}

}  // namespace lfx::common
