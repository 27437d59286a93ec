// Kernel journals read back: replayed into the log (level words turned
// into levels, texts cut into chunks of 8180 units, the new-page marker, a
// percent sign unchanged) and drained into a buffer (session encoding,
// UTF-16, Latin-1, a callback for what does not fit, cut at 999 bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "contract/kernel_messages.h"
#include "frame/host_binding.h"
#include "indb/indb.h"
#include "indb/table_services.h"
#include "kernel/kernel_routines.h"
#include "step_fixture.h"

namespace {

class journals : public lfxtest::step_fixture {
protected:
    lfx::kernel_journal* make() {
        lfx::kernel_message_view* k = lfx::kernel_view(lfx::globals::kernel);
        lfx::journal_creation_record record{};
        record.size = 1000;
        return k->create_journal(lfx::globals::kernel, &record, k->message_services, " for a test");
    }
    static void put(lfx::kernel_journal* j, int64_t type, const std::u16string& text) {
        ASSERT_EQ(j->write_message(j, type, text.data(), static_cast<int64_t>(text.size())), 0);
    }
    static void* task() { return lfx::context()->host_task->host_task_data; }
};

TEST_F(journals, RoutedIntoTheLog) {
    run([&] {
        lfx::kernel_journal* j = make();
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(lfx::route_journal_to_log(task(), j, lfx::route_flag::level_prefix), 0u);  // empty: nothing
        put(j, 4, u"ERROR: The table is gone.");
        put(j, 2, u"NOTE: Noted: a colon further on.");
        put(j, 3, u"WARNING: Careful.");
        put(j, 2, u"A note without a level word.");
        put(j, 0, u"Plain: 100% sure, %s and %d stay.");
        put(j, 1, u"ERROR: a listing line keeps its word.");
        put(j, 4, u"ERROR:");
        put(j, 4, u"ERROR: ");
        EXPECT_EQ(j->holds_messages(j), 1);
        EXPECT_EQ(lfx::route_journal_to_log(task(), j, lfx::route_flag::level_prefix), 0u);
        EXPECT_EQ(j->holds_messages(j), 0);
        // Without flag 8 a level word stays in the text (and the host's
        // writer still gives the line its level).
        put(j, 4, u"WORD: no level without flag 8.");
        EXPECT_EQ(lfx::route_journal_to_log(task(), j, 0), 0u);
        j->release(j);
    });
    const std::string& text = log();
    EXPECT_NE(text.find("ERROR: The table is gone.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("NOTE: Noted: a colon further on.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WARNING: Careful.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nA note without a level word.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPlain: 100% sure, %s and %d stay.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nERROR: a listing line keeps its word.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR: \n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nWORD: no level without flag 8.\n"), std::string::npos) << text;
}

TEST_F(journals, LongTextsInChunksAndTheNewPageMarker) {
    std::u16string long_text;
    for (int i = 0; i < 20000; ++i) long_text += static_cast<char16_t>(u'a' + i / 8180);
    run([&] {
        lfx::kernel_journal* j = make();
        put(j, 0, long_text);
        put(j, 0, u"page\x05\x05\x05\x05\x05\x05\x05\x05");
        put(j, 4, u"ERROR: \x05\x05\x05\x05\x05\x05\x05\x05");
        EXPECT_EQ(lfx::route_journal_to_log(task(), j, lfx::route_flag::page_marker | lfx::route_flag::level_prefix),
                  0u);
        // Without flag 1 the marker is an ordinary text (shown in the log by
        // its codes, as every control character is).
        put(j, 0, u"kept\x05\x05\x05\x05\x05\x05\x05\x05");
        EXPECT_EQ(lfx::route_journal_to_log(task(), j, lfx::route_flag::first_writer), 0u);
        j->release(j);
    });
    const std::string& text = log();
    EXPECT_NE(text.find(std::string(8180, 'a') + "\n" + std::string(8180, 'b') + "\n" + std::string(3640, 'c') + "\n"),
              std::string::npos)
        << text.substr(0, 100) << " ... " << text.size();
    EXPECT_EQ(text.find("page"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("keptU+0005U+0005U+0005U+0005U+0005U+0005U+0005U+0005\n"), std::string::npos) << text;
}

struct collected {
    std::vector<std::string> texts;
    static int32_t add(void* data, const void* text, int64_t length) {
        static_cast<collected*>(data)->texts.emplace_back(static_cast<const char*>(text), static_cast<size_t>(length));
        return 0;
    }
};

TEST_F(journals, DrainedIntoABuffer) {
    run([&] {
        lfx::kernel_journal* j = make();
        // Session-encoded lines; what does not fit goes to the callback,
        // cut at 999 bytes, and is dropped without one.
        put(j, 0, u"caf\u00e9");
        put(j, 2, u"NOTE: fits");
        put(j, 0, std::u16string(1500, u'b'));
        put(j, 0, u"short");
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        int64_t length = 24;
        collected spill;
        EXPECT_EQ(lfx::qvjnltobuf(j, buffer, &length, &collected::add, &spill, 0), 0);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "caf\xc3\xa9\nNOTE: fits\nshort\n");
        EXPECT_EQ(buffer[24], '#');
        ASSERT_EQ(spill.texts.size(), 1u);
        EXPECT_EQ(spill.texts[0], std::string(999, 'b'));
        EXPECT_EQ(j->holds_messages(j), 0);

        put(j, 0, u"caf\u00e9");
        put(j, 0, std::u16string(40, u'x'));
        length = 24;
        EXPECT_EQ(lfx::qvjnltobuf(j, buffer, &length, nullptr, nullptr, 0), 0);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "caf\xc3\xa9\n");

        // Flag 2: Latin-1 in place of the session encoding.
        put(j, 0, u"caf\u00e9");
        length = 24;
        EXPECT_EQ(lfx::qvjnltobuf(j, buffer, &length, nullptr, nullptr, lfx::journal_drain_flag::latin1), 0);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "caf\xe9\n");

        // Flag 1: the UTF-16 text itself with CR LF; a text too long goes to
        // the callback whole.
        put(j, 0, u"a\u00e9");
        put(j, 0, std::u16string(20, u'z'));
        char16_t wide[8];
        length = sizeof wide;
        collected wide_spill;
        EXPECT_EQ(lfx::qvjnltobuf(j, wide, &length, &collected::add, &wide_spill, lfx::journal_drain_flag::wide), 0);
        EXPECT_EQ(length, 8);
        EXPECT_EQ(std::u16string(wide, 4), u"a\u00e9\r\n");
        ASSERT_EQ(wide_spill.texts.size(), 1u);
        EXPECT_EQ(wide_spill.texts[0].size(), 40u);
        j->release(j);
    });
}

}  // namespace

namespace {

// A session opened for a data set names it in the failures of its open.
TEST_F(journals, SessionOpenedForADataSetNamesIt) {
    lfxhost::refuse_extension(u"qvlipe", true);
    run([&] {
        lfx::zsqluse_record z{};
        std::u16string connection = u"host='nowhere' password='s3cr3t-value'";
        z.connection_string = connection.data();
        z.connection_string_length = static_cast<int64_t>(connection.size());
        std::strcpy(z.display_name, "DATA=PG.CARS.DATA");
        lfx::zqvmh_record s;
        EXPECT_EQ(lfx::zqvmh_from_zsqluse(&s, &z), 1);
        ASSERT_NE(s.label, nullptr);
        EXPECT_EQ(std::u16string(s.label), u" for the data set DATA=PG.CARS.DATA");
        EXPECT_EQ(lfx::zqvmhe(&s), 0);
        EXPECT_EQ(s.label, nullptr);  // its copy went with the session's pool
    });
    lfxhost::refuse_extension(u"qvlipe", false);
    EXPECT_NE(log().find("ERROR: The extension QVMH could not be loaded for the data set DATA=PG.CARS.DATA.\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("s3cr3t"), std::string::npos);
}

}  // namespace
