/*
 * Trims, copies, searches, translates, justifies and compares byte fields whose lengths the caller
 * passes in. The routines work directly on the caller's buffers, allocate nothing and keep no
 * state between calls. The two collated comparisons first look at the host context: a multibyte
 * session hands the whole comparison to the host's mbcs routines, otherwise bytes are mapped
 * through the host's table and compared one at a time. The remaining routines treat text as plain
 * bytes, whatever the session.
 */
#include "frame/text.h"

#include <cstring>

#include "frame/host_binding.h"

namespace lfx {

namespace {

// A missing context or locale counts as a single-byte session, so the callers fall through to the
// table comparison.
bool multibyte_session() {
    const ::lfx::host_context* context = globals::host_context;
    return context != nullptr && context->session_locale != nullptr && context->session_locale->multibyte != nullptr;
}

const uint8_t* collating_table() { return globals::host_context->upcase_table; }

}  // namespace

int64_t trimmed_length(const char* text, int64_t length) {
    if (text == nullptr || length <= 0) return 0;
    static constexpr char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // Whole blocks of eight blanks go first, then single ones. With 3 text bytes in a field of 20,
    // end drops to 12, then 4, and the byte loop brings it to 3.
    int64_t end = length;
    while (end >= 8 && std::memcmp(text + end - 8, blanks, 8) == 0) end -= 8;
    while (end > 0 && text[end - 1] == ' ') --end;
    return end;
}

void copy_blank_padded(const char* source, int32_t source_length, char* destination, int32_t width) {
    if (width <= 0) return;
    int32_t n = source_length < width ? source_length : width;
    // A null source or negative length leaves n at 0, so the whole destination becomes blank.
    if (n < 0 || source == nullptr) n = 0;
    // The move must come before the blanking: where the areas overlap, the blanks could otherwise
    // overwrite source bytes not yet copied.
    if (n > 0) std::memmove(destination, source, static_cast<size_t>(n));
    std::memset(destination + n, ' ', static_cast<size_t>(width - n));
}

int32_t copy_padded_or_terminated(const char* source, int32_t source_length, char* destination, int32_t width) {
    if (width >= 0) {
        if (source == nullptr) {
            std::memset(destination, ' ', static_cast<size_t>(width));
            return 0;
        }
        int32_t n = source_length < width ? source_length : width;
        if (n < 0) n = 0;
        copy_blank_padded(source, n, destination, width);
        return n;
    }
    // A width of -9 gives room for 8 bytes plus the terminator; -1 gives room 0, and just the
    // terminator is written. Widening before the negation keeps the lowest int32_t value from
    // overflowing.
    const int64_t room = -static_cast<int64_t>(width) - 1;
    if (source == nullptr) {
        destination[0] = '\0';
        return 0;
    }
    int64_t n = source_length < room ? source_length : room;
    if (n < 0) n = 0;
    if (n > 0) std::memmove(destination, source, static_cast<size_t>(n));
    destination[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t all_bytes_equal(int32_t value, const void* bytes, int32_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The low byte of value is what counts, so -1 matches bytes of 0xFF.
    const auto v = static_cast<uint8_t>(value);
    for (int32_t i = 0; i < count; ++i)
        if (p[i] != v) return 0;
    return 1;
}

int32_t find_char(const char* text, int32_t length, char character) {
    if (text == nullptr) return -1;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] == character) return i;
    return -1;
}

int32_t find_char_not(const char* text, int32_t length, char character) {
    if (text == nullptr) return -1;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] != character) return i;
    return -1;
}

int32_t first_char_in_set(const char* text, int32_t length, const char* set, int32_t set_length, int32_t fallback) {
    // The result stays within 0 to 255 even here: a fallback of -1 comes back as 255.
    const int32_t none = fallback & 0xFF;
    if (text == nullptr || set == nullptr || length <= 0 || set_length <= 0) return none;
    for (int32_t i = 0; i < length; ++i)
        if (std::memchr(set, text[i], static_cast<size_t>(set_length)) != nullptr)
            return static_cast<uint8_t>(text[i]);
    return none;
}

int64_t verify_chars(const char* text, int64_t length, const char* set, int64_t set_length) {
    if (length <= 0) return -1;
    if (set_length <= 0) return 0;
    for (int64_t i = 0; i < length; ++i)
        if (std::memchr(set, text[i], static_cast<size_t>(set_length)) == nullptr) return i;
    return -1;
}

int32_t find_substring(const char* text, int32_t text_length, const char* pattern, int32_t pattern_length) {
    if (pattern_length < 0) {
        if (pattern == nullptr) return 0;
        pattern_length = static_cast<int32_t>(std::strlen(pattern));
    }
    // An empty pattern is found at 0 even in empty text, so this test must precede the one on
    // text_length.
    if (pattern_length == 0) return 0;
    if (text_length <= 0 || pattern_length > text_length) return -1;
    // The last start still leaves room for the whole pattern: 5 bytes of text and a pattern of 3
    // give starts 0 to 2.
    for (int32_t start = 0; start <= text_length - pattern_length; ++start)
        if (text[start] == pattern[0] &&
            std::memcmp(text + start + 1, pattern + 1, static_cast<size_t>(pattern_length - 1)) == 0)
            return start;
    return -1;
}

void translate_chars(char* text, int32_t length, const char* to, const char* from, int32_t set_length) {
    if (set_length <= 0) return;
    for (int32_t i = 0; i < length; ++i) {
        // memchr returns the first hit, so a byte listed twice in from takes its earlier partner.
        // The offset of the hit indexes to, which must therefore hold set_length bytes as well.
        const void* hit = std::memchr(from, text[i], static_cast<size_t>(set_length));
        if (hit != nullptr) text[i] = to[static_cast<const char*>(hit) - from];
    }
}

void justify_field(char* field, int32_t width, char mode, int32_t* text_length, int32_t* text_start) {
    int32_t start = 0;
    while (start < width && field[start] == ' ') ++start;
    const int32_t rest = width - start;
    if (rest <= 0) {
        if (text_length != nullptr) *text_length = 0;
        if (text_start != nullptr) *text_start = 0;
        return;
    }
    int32_t end = width;
    while (end > start && field[end - 1] == ' ') --end;
    const int32_t t = end - start;
    int32_t shift = 0;
    // Example: width 10 with 3 text bytes at index 2 gives rest 8 and t 3. Left shifts by 8 - 10 =
    // -2, to index 0; right by 8 - 3 = 5, to index 7; centre by 8 - 7 = 1, to index 3, with the
    // odd blank on the right. Another mode moves nothing but still reports length and start.
    switch (mode) {
        case 'L': case 'l': shift = rest - width; break;
        case 'R': case 'r': shift = rest - t; break;
        case 'C': case 'c': shift = rest - (width + t + 1) / 2; break;
        default: break;
    }
    if (shift != 0) {
        // Old and new positions may overlap, hence memmove; the blanks then clear what the text
        // vacated, before it after a right shift and behind it after a left one.
        std::memmove(field + start + shift, field + start, static_cast<size_t>(t));
        if (shift > 0)
            std::memset(field + start, ' ', static_cast<size_t>(shift));
        else
            std::memset(field + start + shift + t, ' ', static_cast<size_t>(-shift));
    }
    if (text_length != nullptr) *text_length = t;
    if (text_start != nullptr) *text_start = start + shift;
}

int32_t compare_padded_collated(const char* a, int32_t a_length, const char* b, int32_t b_length, int64_t reserved) {
    if (multibyte_session()) return mbcs_compare(a, a_length, b, b_length, reserved);
    const uint8_t* collate = collating_table();
    const int32_t n = a_length < b_length ? a_length : b_length;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t ca = collate[static_cast<uint8_t>(a[i])];
        const uint8_t cb = collate[static_cast<uint8_t>(b[i])];
        // The position is 1-based so that a difference at index 0 can still carry a sign.
        if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
    }
    if (a_length == b_length) return 0;
    // The longer field's remaining bytes are compared with the value 32.
    const bool a_shorter = a_length < b_length;
    const char* longer = a_shorter ? b : a;
    const int32_t longer_length = a_shorter ? b_length : a_length;
    // Example: lengths 2 and 4, with a the shorter and mapped tail values 32 and 65. The 32 counts
    // as padding and is passed over, then 65 at index 3 puts the longer field last, giving -4. A
    // value below 32 would put the longer field first, giving 4.
    for (int32_t i = n; i < longer_length; ++i) {
        const uint8_t c = collate[static_cast<uint8_t>(longer[i])];
        if (c == 32) continue;
        const bool longer_sorts_last = c > 32;
        return (longer_sorts_last == a_shorter) ? -(i + 1) : i + 1;
    }
    return 0;
}

int32_t equal_collated(const char* a, int32_t a_length, const char* b, int32_t b_length) {
    if (multibyte_session()) return mbcs_equal(a, a_length, b, b_length);
    // Padding is not evened out here: fields differing just in trailing blanks are unequal, though
    // compare_padded_collated can return 0 for them.
    if (a_length != b_length) return 0;
    const uint8_t* collate = collating_table();
    for (int32_t i = 0; i < a_length; ++i)
        if (collate[static_cast<uint8_t>(a[i])] != collate[static_cast<uint8_t>(b[i])]) return 0;
    return 1;
}

// As read here, a block holds the next block's address at offset 8, the index of its last string
// at 20, and from 24 the strings, each behind a one-byte length. The indexes run on through the
// chain: if the first block ends at 4, string 6 is reached by skipping one string in the second.
// When 1 is returned, text and length are left unset.
int32_t nth_block_string(const void* chain, int32_t n, const char** text, int32_t* length) {
    int32_t first_index = 0;
    const auto* block = static_cast<const unsigned char*>(chain);
    while (block != nullptr) {
        int32_t last_index;
        std::memcpy(&last_index, block + 20, sizeof last_index);
        if (last_index >= n) {
            const unsigned char* p = block + 24;
            for (int32_t skip = n - first_index; skip > 0; --skip) p += 1 + *p;
            *text = reinterpret_cast<const char*>(p + 1);
            *length = *p;
            return 0;
        }
        first_index = last_index + 1;
        const void* next;
        std::memcpy(&next, block + 8, sizeof next);
        block = static_cast<const unsigned char*>(next);
    }
    return 1;
}

// Units are counted, not characters: a surrogate pair adds two.
int64_t wide_length(const char16_t* text) {
    if (text == nullptr) return 0;
    int64_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace lfx
