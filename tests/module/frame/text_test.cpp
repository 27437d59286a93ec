/*
 * Checks byte-string helpers for blank-padded fields, searches, collated comparison, chained name
 * blocks and UTF-16 length against literal results, null pointers and zero lengths included. The
 * collated comparisons depend on the table reached through lfx::globals::host_context, so a
 * collating_context has to be alive around them; it puts itself into that global and restores the
 * old value when destroyed. The block-chain test builds raw memory blocks, links them and then
 * looks strings up by one running index.
 */
#include "frame/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/host_binding.h"

namespace {

// A host context with a single-byte session whose collating table maps each
// byte to itself, or upper-cases letters.
struct collating_context {
    explicit collating_context(bool upcase) {
        for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(upcase && c >= 'a' && c <= 'z' ? c - 32 : c);
        context.upcase_table = table;
        // Saved before the global is replaced, so that nested contexts unwind to the one before
        // them. The global then points into this object, which must not be copied or moved while
        // installed.
        saved = lfx::globals::host_context;
        lfx::globals::host_context = &context;
    }
    ~collating_context() { lfx::globals::host_context = saved; }
    uint8_t table[256];
    lfx::host_context context{};
    lfx::host_context* saved;
};

int32_t compare(const std::string& a, const std::string& b) {
    return lfx::compare_padded_collated(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), 0);
}

TEST(BlankPadded, TrimmedLength) {
    const std::string ab = "AB" + std::string(30, ' ');
    EXPECT_EQ(lfx::trimmed_length(ab.data(), 32), 2);
    EXPECT_EQ(lfx::trimmed_length(std::string(32, ' ').data(), 32), 0);
    EXPECT_EQ(lfx::trimmed_length("ABCDEFGHI", 9), 9);
    EXPECT_EQ(lfx::trimmed_length("A        B", 10), 10);  // inner blanks stay
    EXPECT_EQ(lfx::trimmed_length("A         ", 10), 1);   // eight-at-a-time then byte by byte
    EXPECT_EQ(lfx::trimmed_length(nullptr, 5), 0);
    EXPECT_EQ(lfx::trimmed_length("AB", 0), 0);
}

TEST(BlankPadded, CopyPadsAndTerminates) {
    char field[9];
    std::memset(field, 'x', sizeof field);
    lfx::copy_blank_padded("ABC", 3, field, 8);
    EXPECT_EQ(std::string(field, 9), "ABC     x");
    lfx::copy_blank_padded("ABCDEFGHIJ", 10, field, 8);
    EXPECT_EQ(std::string(field, 8), "ABCDEFGH");
    lfx::copy_blank_padded("ABC", 0, field, 8);
    EXPECT_EQ(std::string(field, 8), "        ");

    // Overlapping source and destination.
    char overlap[] = "  ABCD";
    // The copy must come before the padding: blanks written first to bytes 4 and 5 would wipe out
    // C and D, which are still to be moved.
    lfx::copy_blank_padded(overlap + 2, 4, overlap, 6);
    EXPECT_EQ(std::string(overlap, 6), "ABCD  ");

    char out[16];
    std::memset(out, 'x', sizeof out);
    // A negative size asks for terminated text and counts the terminator: -9 leaves room for 8
    // characters, -5 for 4. The result is the number of characters copied, without padding or
    // terminator.
    EXPECT_EQ(lfx::copy_padded_or_terminated("ABCDEFGH", 8, out, -9), 8);
    EXPECT_EQ(std::string(out), "ABCDEFGH");
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(lfx::copy_padded_or_terminated("ABCDEFGH", 8, out, -5), 4);
    EXPECT_EQ(std::string(out), "ABCD");
    EXPECT_EQ(lfx::copy_padded_or_terminated(nullptr, 8, out, -5), 0);
    EXPECT_EQ(out[0], '\0');
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(lfx::copy_padded_or_terminated(nullptr, 8, out, 4), 0);
    EXPECT_EQ(std::string(out, 5), "    x");
    EXPECT_EQ(lfx::copy_padded_or_terminated("AB", 2, out, 4), 2);
    EXPECT_EQ(std::string(out, 5), "AB  x");
}

TEST(ByteStrings, Searches) {
    EXPECT_EQ(lfx::all_bytes_equal(' ', "    ", 4), 1);
    EXPECT_EQ(lfx::all_bytes_equal(' ', "  x ", 4), 0);
    EXPECT_EQ(lfx::all_bytes_equal(0xFF, "\xff\xff", 2), 1);  // compared as unsigned bytes
    EXPECT_EQ(lfx::all_bytes_equal('a', "b", 0), 1);

    EXPECT_EQ(lfx::find_char("ABCB", 4, 'B'), 1);
    EXPECT_EQ(lfx::find_char("ABCB", 4, 'Z'), -1);
    EXPECT_EQ(lfx::find_char(nullptr, 4, 'A'), -1);
    EXPECT_EQ(lfx::find_char_not("  AB", 4, ' '), 2);
    EXPECT_EQ(lfx::find_char_not("    ", 4, ' '), -1);
    EXPECT_EQ(lfx::find_char_not("AB", 0, ' '), -1);

    EXPECT_EQ(lfx::first_char_in_set("xyz=1", 5, "=<>", 3, ' '), '=');
    EXPECT_EQ(lfx::first_char_in_set("xyz", 3, "=<>", 3, 0x1FF), 0xFF);
    EXPECT_EQ(lfx::first_char_in_set(nullptr, 3, "=", 1, 'q'), 'q');

    EXPECT_EQ(lfx::verify_chars("1234a", 5, "0123456789", 10), 4);
    EXPECT_EQ(lfx::verify_chars("1234", 4, "0123456789", 10), -1);
    EXPECT_EQ(lfx::verify_chars("1234", 4, "", 0), 0);
    EXPECT_EQ(lfx::verify_chars("", 0, "", 0), -1);

    EXPECT_EQ(lfx::find_substring("DEBUG=SYN,SEM", 13, "SEM", 3), 10);
    // Length -1 has the pattern measured up to its terminator; a null pattern then counts as empty
    // and is found at 0.
    EXPECT_EQ(lfx::find_substring("SYSEM", 5, "SEM", -1), 2);
    EXPECT_EQ(lfx::find_substring("ABC", 3, "ABCD", 4), -1);
    EXPECT_EQ(lfx::find_substring("ABC", 0, "A", 1), -1);
    EXPECT_EQ(lfx::find_substring("ABC", 3, "", 0), 0);
    EXPECT_EQ(lfx::find_substring("ABC", 3, nullptr, -1), 0);
    // The try at 0 matches AA and fails on the third byte; the search must go on from 1, not from
    // behind the matched part.
    EXPECT_EQ(lfx::find_substring("AAAB", 4, "AAB", 3), 1);
}

TEST(ByteStrings, Translate) {
    char text[] = "a-b_c-";
    lfx::translate_chars(text, 6, "  ", "-_", 2);
    EXPECT_STREQ(text, "a b c ");
    char same[] = "abc";
    lfx::translate_chars(same, 3, "x", "a", 0);
    EXPECT_STREQ(same, "abc");
    // The first matching position of the set wins.
    char twice[] = "aa";
    lfx::translate_chars(twice, 2, "12", "aa", 2);
    EXPECT_STREQ(twice, "11");
}

TEST(BlankPadded, Justify) {
    struct justify_case {
        const char* field;
        char mode;
        const char* expected;
        int32_t length;
        int32_t start;
    };
    // Length runs from the first to the last nonblank, inner blanks included, and start is where
    // the text ends up. Centring leaves the odd blank on the right: AB in 5 bytes starts at (5 -
    // 2) / 2 = 1. The unknown mode X moves nothing but still reports both; a blank field gives 0
    // and 0.
    const std::vector<justify_case> cases = {
        {" AB  ", 'C', " AB  ", 2, 1}, {" AB  ", 'R', "   AB", 2, 3}, {" AB  ", 'L', "AB   ", 2, 0},
        {" AB  ", 'r', "   AB", 2, 3}, {"AB   ", 'c', " AB  ", 2, 1}, {"A    ", 'C', "  A  ", 1, 2},
        {"  AB ", 'X', "  AB ", 2, 2}, {"     ", 'C', "     ", 0, 0}, {"A B  ", 'R', "  A B", 3, 2},
    };
    for (const justify_case& c : cases) {
        char field[6];
        std::memcpy(field, c.field, 6);
        // -1 is not a valid result, so an output left unwritten shows up.
        int32_t length = -1, start = -1;
        lfx::justify_field(field, 5, c.mode, &length, &start);
        EXPECT_EQ(std::string(field, 5), c.expected) << c.field << " " << c.mode;
        EXPECT_EQ(length, c.length) << c.field << " " << c.mode;
        EXPECT_EQ(start, c.start) << c.field << " " << c.mode;
    }
}

TEST(Collated, CompareFollowsPositionAndPadding) {
    // The result is the 1-based position of the first difference, negative when the first string
    // sorts lower, with the shorter string read as blank-filled. For AB against AB C, position 3
    // is blank on both sides and position 4 is blank against C, so -4.
    collating_context identity(false);
    EXPECT_EQ(compare("AB", "AB  "), 0);
    EXPECT_EQ(compare("AB", "AB C"), -4);
    EXPECT_EQ(compare("AB C", "AB"), 4);
    EXPECT_EQ(compare("ABD", "ABC"), 3);
    EXPECT_EQ(compare("ABC", "ABD"), -3);
    EXPECT_EQ(compare("AB", "AB\t"), 3);   // a remaining byte below 32 sorts the longer field first
    EXPECT_EQ(compare("AB\t", "AB"), -3);
    EXPECT_EQ(compare("", ""), 0);
    EXPECT_EQ(compare("ab", "AB"), 1);     // identity table: case counts

    // Stacked on identity, whose context this one saved: destruction in reverse order brings that
    // back first, then the original global.
    collating_context upper(true);
    EXPECT_EQ(compare("intercep", "INTERCEP"), 0);
    EXPECT_EQ(lfx::equal_collated("name", 4, "NAME", 4), 1);
    EXPECT_EQ(lfx::equal_collated("name", 4, "NAMES", 5), 0);
    EXPECT_EQ(lfx::equal_collated("name", 4, "NAMX", 4), 0);
    EXPECT_EQ(lfx::equal_collated("", 0, "", 0), 1);
}

// Builds a host chain of name blocks: each block has its next pointer at
// byte 8, the index of its last string at byte 20 and length-prefixed
// strings from byte 24.
std::vector<std::vector<unsigned char>> make_chain(const std::vector<std::vector<std::string>>& blocks) {
    std::vector<std::vector<unsigned char>> storage;
    // The index counts through the whole chain: blocks of 2, 1 and 3 names end at 1, 2 and 5.
    // Starting from -1 makes the first block's last index its count less one.
    int32_t index = -1;
    for (const auto& names : blocks) {
        std::vector<unsigned char> block(24, 0);
        for (const std::string& name : names) {
            block.push_back(static_cast<unsigned char>(name.size()));
            block.insert(block.end(), name.begin(), name.end());
        }
        index += static_cast<int32_t>(names.size());
        std::memcpy(block.data() + 20, &index, sizeof index);
        storage.push_back(std::move(block));
    }
    // Linking waits until the blocks have their full size, as growing a vector may move its bytes.
    // The next field of the last block stays zero and ends the chain.
    for (size_t i = 0; i + 1 < storage.size(); ++i) {
        void* next = storage[i + 1].data();
        std::memcpy(storage[i].data() + 8, &next, sizeof next);
    }
    // Moving the result keeps the block addresses; a copy would hold next pointers into the
    // original's blocks.
    return storage;
}

TEST(BlockChain, FindsEveryStringAcrossBlocks) {
    const auto chain = make_chain({{"PRED", "RES"}, {"COOK"}, {"H", "LEVERAGE", "X"}});
    const std::vector<std::string> expected = {"PRED", "RES", "COOK", "H", "LEVERAGE", "X"};
    for (int32_t n = 0; n < static_cast<int32_t>(expected.size()); ++n) {
        const char* text = nullptr;
        int32_t length = -1;
        ASSERT_EQ(lfx::nth_block_string(chain[0].data(), n, &text, &length), 0) << n;
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), expected[static_cast<size_t>(n)]);
    }
    const char* text = nullptr;
    int32_t length = 0;
    // The last index is 5, so 6 runs off the chain and gives 1, as a null chain does.
    EXPECT_EQ(lfx::nth_block_string(chain[0].data(), 6, &text, &length), 1);
    EXPECT_EQ(lfx::nth_block_string(nullptr, 0, &text, &length), 1);
}

TEST(WideText, Length) {
    EXPECT_EQ(lfx::wide_length(u"Model"), 5);
    EXPECT_EQ(lfx::wide_length(u""), 0);
    EXPECT_EQ(lfx::wide_length(nullptr), 0);
}

}  // namespace
