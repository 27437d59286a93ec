/*
 * Checks the built module library from outside, as a host sees it. One test goes through
 * load_module and compares the image information and the procedure descriptor it finds field by
 * field. The others open the library directly, look up an exported routine by name and call it
 * through a hand-written signature, which must match the routine because dlsym knows no types.
 * Field offsets, padding and word counts are tested exactly, so a change of layout in the module
 * shows up here.
 */
#include "kernel/module_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "kernel/session.h"

namespace {

const std::string library_path = std::string(LFX_TEST_LIBRARY_DIR) + "/libqorlfx.so";

// RTLD_NOW resolves the library's functions at once, so an unresolved one fails here with the
// loader's message and not at a later call. Opening the same library again yields the same handle.
void* open_module() {
    void* handle = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    return handle;
}

TEST(ModuleLibrary, HostFindsTheProcedureThroughTheDescriptor) {
    lfxhost::session session;
    lfxhost::loaded_module module;
    std::string error;
    ASSERT_TRUE(lfxhost::load_module("libqorlfx.so", "qorlfx  ", {LFX_TEST_LIBRARY_DIR}, session.context(), &session,
                                     module, error))
        << error;
    const lfx::image_information* image = module.image;
    EXPECT_STREQ(image->eyecatcher, "QOR_Image_Information=");
    EXPECT_EQ(image->magic, 0xb0bdebedu);
    EXPECT_EQ(image->format, 8u);
    EXPECT_STREQ(image->level, "001");
    ASSERT_NE(image->notice, nullptr);
    EXPECT_GT(std::strlen(image->notice), 0u);

    // The procedure table lies directly after the image information and
    // holds one descriptor followed by null.
    const auto* table = reinterpret_cast<const lfx::module_descriptor* const*>(
        reinterpret_cast<const char*>(image) + 0x70);
    // The field must point at the spot 0x70 bytes into the image, so both ways of reaching the
    // table agree.
    EXPECT_EQ(image->procedure_table, table);
    ASSERT_NE(table[0], nullptr);
    EXPECT_EQ(table[1], nullptr);

    const lfx::module_descriptor* d = module.descriptor;
    EXPECT_EQ(d, table[0]);
    // Exactly "qorlfx" and two blanks, no terminator inside the field.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(d) + 0x0C, "qorlfx  ", 8), 0);
    // The name fills all eight bytes, so it must be compared by length and never read as a C
    // string.
    EXPECT_EQ(std::memchr(d->name, '\0', 8), nullptr);
    EXPECT_EQ(d->tag, 0xffff0000u);
    EXPECT_EQ(d->word_04, 0x400u);
    EXPECT_EQ(d->word_08, 0x400u);
    EXPECT_EQ(d->zero_14, 0u);
    EXPECT_EQ(d->word_20, 3u);
    EXPECT_EQ(d->word_24, 0x25d3u);
    EXPECT_EQ(d->word_28, 0x02038c29u);
    EXPECT_EQ(d->word_2c, 15u);
    EXPECT_EQ(d->word_48, 3u);
    for (unsigned char byte : d->zero_50) EXPECT_EQ(byte, 0);
    ASSERT_NE(d->procedure_main, nullptr);
    ASSERT_NE(d->name_routine, nullptr);
    ASSERT_NE(d->callback_1, nullptr);
    ASSERT_NE(d->callback_2, nullptr);
    // Both callbacks must accept a null argument and answer 1.
    EXPECT_EQ(d->callback_1(nullptr), 1);
    EXPECT_EQ(d->callback_2(nullptr), 1);

    // Another module name is not found.
    lfxhost::loaded_module other;
    // The name differs in one letter, so the library itself is found but the search through its
    // table fails. A separate record keeps the first result intact.
    EXPECT_FALSE(lfxhost::load_module("libqorlfx.so", "qorlfy  ", {LFX_TEST_LIBRARY_DIR}, session.context(), &session,
                                      other, error));
    EXPECT_NE(error.find("does not hold the module"), std::string::npos) << error;
}

TEST(ModuleLibrary, VersionWordsFillExactlyTwentySix) {
    void* handle = open_module();
    auto versions = reinterpret_cast<int32_t (*)(void*)>(dlsym(handle, "qvvercn1"));
    ASSERT_NE(versions, nullptr);
    // The buffer is longer than the 26 words the routine may write. The 14 words after them must
    // keep this pattern, which reveals a write past the end; it also differs from zero, so words
    // 16 to 25 prove that they were really cleared.
    const uint64_t sentinel = 0xA5A5A5A5A5A5A5A5ull;
    uint64_t buffer[40];
    for (uint64_t& word : buffer) word = sentinel;
    EXPECT_EQ(versions(buffer), 0);
    for (int w = 0; w < 16; ++w) EXPECT_NE(buffer[w], 0u) << "word " << w;
    for (int w = 16; w < 26; ++w) EXPECT_EQ(buffer[w], 0u) << "word " << w;
    for (int w = 26; w < 40; ++w) EXPECT_EQ(buffer[w], sentinel) << "word " << w;

    // Reads a word as the address of a terminated text, so it must not be used on word 3.
    auto text = [&](int w) { return std::string(reinterpret_cast<const char*>(buffer[w])); };
    // Word 3 is a time stamp, not a pointer: a time after 2020 and not in
    // the future.
    const auto stamp = static_cast<int64_t>(buffer[3]);
    EXPECT_GT(stamp, 1577836800);
    EXPECT_LE(stamp, static_cast<int64_t>(std::time(nullptr)));
    EXPECT_EQ(text(2), "");
    EXPECT_EQ(text(4), "vesk");
    EXPECT_EQ(text(6), "vesk");
    EXPECT_EQ(text(8), "");
    EXPECT_EQ(text(9), "version");
    EXPECT_EQ(text(10), "::");
    EXPECT_EQ(text(11), "");
    EXPECT_EQ(text(12).size(), 65u);
    EXPECT_EQ(text(12).rfind("QOR_VERSION_HOTFIX_NUMBER=", 0), 0u);
    // The label is 26 characters long, so the other 39 of the 65 must be blanks. For word 14 the
    // label has 25 and 40 blanks follow.
    EXPECT_EQ(text(12).find_first_not_of(' ', 26), std::string::npos);
    EXPECT_EQ(text(14).size(), 65u);
    EXPECT_EQ(text(14).rfind("TALMOR_IMAGE_DESCRIPTION=", 0), 0u);
    EXPECT_EQ(text(14).find_first_not_of(' ', 25), std::string::npos);
    EXPECT_EQ(text(7), text(13));
    EXPECT_EQ(text(7), text(15));
}

TEST(ModuleLibrary, MainEntryReturnsTheSameImageEveryCall) {
    void* handle = open_module();
    using main_entry = const lfx::image_information* (*)(lfx::host_context*, void*);
    auto entry = reinterpret_cast<main_entry>(dlsym(handle, "mcn_main"));
    ASSERT_NE(entry, nullptr);
    // The two calls differ in both arguments, yet must return the same address, so the image does
    // not depend on the context passed in.
    lfx::host_context first{};
    lfx::host_context second{};
    const lfx::image_information* a = entry(&first, nullptr);
    const lfx::image_information* b = entry(&second, &second);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);
}

}  // namespace
