// Texts in the session encoding (UTF-8) measured and cut by characters, as
// the listing and the printer plots measure them.  The expected counts and
// columns come from the C library in the C.UTF-8 locale (mbrtowc decodes,
// wcwidth measures), not from the code under test.
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

#include "common/utf8_text.h"

namespace {

// Characters and columns of a valid UTF-8 text by the C library.
struct measured {
    int64_t chars = 0, columns = 0;
    std::vector<size_t> boundaries;  // byte offset after each character
};

measured by_libc(const std::string& text) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    EXPECT_NE(utf8, static_cast<locale_t>(nullptr));
    locale_t previous = uselocale(utf8);
    measured m;
    std::mbstate_t state{};
    for (size_t i = 0; i < text.size();) {
        wchar_t c = 0;
        const size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        EXPECT_TRUE(n > 0 && n <= 4) << "invalid test text at byte " << i;
        if (!(n > 0 && n <= 4)) break;
        const int w = wcwidth(c);
        m.columns += w < 1 ? 1 : w;
        ++m.chars;
        i += n;
        m.boundaries.push_back(i);
    }
    uselocale(previous);
    freelocale(utf8);
    return m;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

const std::vector<std::string> texts = {
    "Diameter at breast height",  // ASCII
    "Größe ÄÖÜ",                  // two-byte characters
    repeated("µ", 40),            // 40 micro signs (two bytes each)
    "Preis in €, ohne Steuer",    // three-byte characters
    "𝛼 and 𝛽 coefficients",       // four-byte characters
    "体积立方英尺的测量值",       // wide East Asian characters
    "가격 (원) 😀",                // Hangul and a wide four-byte emoji
};

// Counts and columns agree with the C library; every cut to a number of
// columns falls after a character and fills no more than those columns,
// and no cut leaves a character that still fits.
TEST(TextColumns, CountsColumnsAndCutsBetweenCharacters) {
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const measured m = by_libc(text);
        const auto length = static_cast<int64_t>(text.size());
        EXPECT_EQ(lfx::common::utf8_char_count(text.data(), length), m.chars);
        EXPECT_EQ(lfx::common::utf8_columns(text.data(), length), m.columns);
        EXPECT_EQ(lfx::common::utf8_whole_length(text.data(), length), length);
        for (int64_t columns = 0; columns <= m.columns + 1; ++columns) {
            const int64_t cut = lfx::common::utf8_prefix_bytes(text.data(), length, columns);
            const bool at_boundary = cut == 0 || std::find(m.boundaries.begin(), m.boundaries.end(),
                                                           static_cast<size_t>(cut)) != m.boundaries.end();
            EXPECT_TRUE(at_boundary) << columns << " columns cut at byte " << cut;
            const measured head = by_libc(text.substr(0, static_cast<size_t>(cut)));
            EXPECT_LE(head.columns, columns);
            if (cut < length) {
                // The next character would not fit.
                const size_t next =
                    *std::upper_bound(m.boundaries.begin(), m.boundaries.end(), static_cast<size_t>(cut));
                EXPECT_GT(by_libc(text.substr(0, next)).columns, columns);
            }
        }
        // Character n starts where the C library's n-th character starts.
        for (int64_t n = 0; n < m.chars; ++n) {
            int32_t bytes = 0;
            const int64_t at = lfx::common::utf8_char_offset(text.data(), length, n, &bytes);
            EXPECT_EQ(at, n == 0 ? 0 : static_cast<int64_t>(m.boundaries[static_cast<size_t>(n - 1)]));
            EXPECT_EQ(at + bytes, static_cast<int64_t>(m.boundaries[static_cast<size_t>(n)]));
        }
        EXPECT_EQ(lfx::common::utf8_char_offset(text.data(), length, m.chars, nullptr), -1);
        // A field that ends inside a character loses that character only.
        for (size_t k = 1; k < m.boundaries.size(); ++k)
            for (size_t end = m.boundaries[k - 1] + 1; end < m.boundaries[k]; ++end)
                EXPECT_EQ(lfx::common::utf8_whole_length(text.data(), static_cast<int64_t>(end)),
                          static_cast<int64_t>(m.boundaries[k - 1]));
    }
}

// Bytes that begin no character count as one column each and are never
// joined with their neighbours.
TEST(TextColumns, InvalidBytesAreSingleCharacters) {
    struct bad_case {
        std::string text;
        int64_t chars;
    };
    const std::vector<bad_case> cases = {
        {"a\xC2", 2},  // a lead byte at the end
        {"\xC2"
         "b",
         2},                      // a lead byte before ASCII
        {"\x80\x80", 2},          // continuation bytes alone
        {"\xC0\xAF", 2},          // an overlong form
        {"\xED\xA0\x80", 3},      // a surrogate
        {"\xF4\x90\x80\x80", 4},  // past U+10FFFF
    };
    for (const bad_case& c : cases) {
        const auto length = static_cast<int64_t>(c.text.size());
        EXPECT_EQ(lfx::common::utf8_char_count(c.text.data(), length), c.chars);
        EXPECT_EQ(lfx::common::utf8_columns(c.text.data(), length), c.chars);
    }
}

}  // namespace
