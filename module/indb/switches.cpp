// Diagnostic switches of the in-database code, written into the host's
// debug option text ("zsqluse1=2 zqvmh"), and the small routines the
// subsystem shares.
#include <cstring>

#include "frame/host_binding.h"
#include "indb/indb.h"

namespace lfx {

namespace {

// Character classes of the host's table: 1 upper, 2 lower, 4 digit, 8 space.
constexpr uint8_t class_letter = 0x03;
constexpr uint8_t class_digit = 0x04;
constexpr uint8_t class_space = 0x08;

// With the host's table a character is a space when its class has the space bit, and a plain blank
// passes even if the table does not mark it. Without a context or a table, the ASCII blank, tab,
// line feed and carriage return are taken.
bool is_space(unsigned char c) {
    const uint8_t* classes = context() != nullptr ? context()->char_class_table : nullptr;
    if (classes != nullptr) return (classes[c] & class_space) != 0 || c == ' ';
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

unsigned char collate(unsigned char c) {
    const uint8_t* table = context() != nullptr ? context()->upcase_table : nullptr;
    if (table != nullptr) return table[c];
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool is_name_char(unsigned char c) {
    const uint8_t* classes = context() != nullptr ? context()->char_class_table : nullptr;
    if (classes != nullptr) return (classes[c] & (class_letter | class_digit)) != 0 || c == '_';
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The integer at the start of text (an optional sign, then digits); false
// without digits.
bool read_integer(std::string_view text, int32_t* value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t v = 0;
    const size_t first = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        // Clamping after each digit keeps v small enough for the next multiplication by ten, so a
        // long run of digits cannot overflow the 64-bit value. "99999999999" gives 2147483647, and
        // with a minus sign -2147483647.
        if (v > 2147483647) v = 2147483647;
        ++i;
    }
    if (i == first) return false;
    *value = static_cast<int32_t>(negative ? -v : v);
    return true;
}

}  // namespace

// Walks the words of the text and lets the last matching word decide. A bare match answers 1, a
// readable number after '=' answers that number, and "=0" turns the answer back to 0. For keyword
// "-zqvmh" the text "zqvmh=3 zqvmhm" answers 3, because the second word goes on with a name
// character. An empty text or a null keyword answers 0.
int32_t debug_switch_answer(std::string_view text, const char* keyword) {
    if (keyword == nullptr || text.empty()) return 0;
    if (*keyword == '-') {
        ++keyword;
        while (*keyword == ' ') ++keyword;
    }
    int32_t answer = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
        size_t end = i;
        while (end < text.size() && text[end] != ' ' && !is_space(static_cast<unsigned char>(text[end]))) ++end;
        const std::string_view word = text.substr(i, end - i);
        i = end;
        if (word.empty()) continue;
        size_t k = 0;
        while (k < word.size() && keyword[k] != '\0' && keyword[k] != ' ' &&
               collate(static_cast<unsigned char>(word[k])) == collate(static_cast<unsigned char>(keyword[k])))
            ++k;
        bool match;
        size_t after = k;
        // A '*' in the word ends the comparison and matches whatever is left of the keyword:
        // "zqvmh*=2" answers 2 for "zqvmhbc" as well as for "zqvmhf". The search for '=' then
        // starts behind the star.
        if (k < word.size() && word[k] == '*') {
            match = true;
            after = k + 1;
        } else {
            match = (keyword[k] == '\0' || keyword[k] == ' ') &&
                    (k == word.size() || !is_name_char(static_cast<unsigned char>(word[k])));
        }
        if (!match) continue;
        answer = 1;
        const size_t equals = word.find('=', after);
        if (equals != std::string_view::npos) {
            int32_t value = 0;
            if (read_integer(word.substr(equals + 1), &value)) answer = value;
        }
    }
    return answer;
}

int32_t zsql_debug_switch(const char* keyword) {
    char buffer[1025];
    char* text = buffer;
    int32_t length = 1024;
    if (get_system_option_text(nullptr, 4163, 0, 0, 0, &text, &length, 0, nullptr) != 0 || length <= 0) return 0;
    // The host may fill buffer or point text at memory elsewhere. Such a text is copied in and cut
    // at 1024 bytes, which leaves the last byte of buffer for the terminator.
    if (text != buffer) {
        const int32_t n = length < 1024 ? length : 1024;
        std::memcpy(buffer, text, static_cast<size_t>(n));
        length = n;
    }
    buffer[length] = '\0';
    const int32_t answer = debug_switch_answer(std::string_view(buffer, static_cast<size_t>(length)), keyword);
    // The message state is changed just around the control code and then set to 0; an answer of 0
    // prints nothing.
    if (answer != 0) {
        set_message_state(0, -1);
        print_control_code(nullptr, 28, 1);
        set_message_state(0, 0);
    }
    return answer;
}

int64_t string_length(const char* text) { return text == nullptr ? 0 : static_cast<int64_t>(std::strlen(text)); }

void* pool_alloc(memory_pool* pool, int32_t size) {
    return pool != nullptr ? pool->allocate(pool, size, 0x2000) : nullptr;
}

void* pool_alloc_2002(memory_pool* pool, int32_t size) {
    return pool != nullptr ? pool->allocate(pool, size, 0x2002) : nullptr;
}

}  // namespace lfx
