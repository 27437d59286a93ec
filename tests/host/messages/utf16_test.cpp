// UTF-16 texts of the kernel's message services in the session encoding
// (UTF-8): the one conversion that the module's emitters and the host's
// kernel services share.  Expected bytes from Python's codec:
//   /usr/bin/python3 -c "print(s.encode('utf-8', 'replace').hex(' '))"
// for each text s below ('replace' writes '?' for an unpaired surrogate).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/utf16.h"
#include "messages/kernel_messages.h"

namespace {

std::string hex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, out.empty() ? "%02x" : " %02x", c);
        out += two;
    }
    return out;
}

TEST(Utf16, OneToFourBytesAndUnpairedSurrogates) {
    struct text_case {
        std::u16string text;
        const char* utf8;
        bool replaced;
    };
    const text_case cases[] = {
        {u"A\u00e9\u20ac\U0001F600", "41 c3 a9 e2 82 ac f0 9f 98 80", false},  // 'Aé€😀'
        {{u'a', char16_t(0xD800)}, "61 3f", true},                             // a high surrogate at the end
        {{char16_t(0xD800), u'b'}, "3f 62", true},                             // a high one before no low one
        {{char16_t(0xDE00), char16_t(0xD83D)}, "3f 3f", true},                 // low before high
        {u"", "", false},
    };
    for (const text_case& c : cases) {
        const auto units = static_cast<int64_t>(c.text.size());
        std::string out(c.text.size() * 3, '\0');
        bool replaced = !c.replaced;
        out.resize(static_cast<size_t>(lfx::common::utf8_from_utf16(c.text.data(), units, out.data(), &replaced)));
        EXPECT_EQ(hex(out), c.utf8);
        EXPECT_EQ(replaced, c.replaced) << c.utf8;
        EXPECT_EQ(hex(lfxhost::utf8_of(c.text.data(), units)), c.utf8);
    }
    EXPECT_EQ(lfxhost::utf8_of(nullptr, 3), "");
}

}  // namespace
