// The message catalogue: its data files, argument formatting, the fallback
// for a message it lacks, and the log lines the message routines write.
#include "messages/catalogue.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <iterator>

#include "contract/catalogue_ids.h"
#include "contract/entry.h"
#include "frame/host_binding.h"
#include "kernel/session.h"

namespace {

std::string format(lfxhost::message_catalogue& c, const std::string& text, ...) {
    std::string error;
    c = lfxhost::message_catalogue();
    EXPECT_TRUE(c.add_table(999, "1 N probe " + text + "\n", &error)) << error;
    std::vector<char> kinds;
    lfxhost::argument_kinds(c.find(999, 1)->text, &kinds);
    return std::string(kinds.begin(), kinds.end());
}

TEST(Catalogue, EveryBuiltInTableParses) {
    const auto& c = lfxhost::message_catalogue::builtin();
    EXPECT_GT(c.messages().size(), 50u);
    const lfxhost::catalogue_message* title = c.find(0, 731);  // table 0: the procedure's own
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->table, 212);
}

// The module's named messages (contract/catalogue_ids.h, generated from the
// catalogue's files) are the catalogue's messages, symbol and level
// included, and every catalogue message has one.
TEST(Catalogue, NamedMessagesAreTheCataloguesMessages) {
    const auto& c = lfxhost::message_catalogue::builtin();
    for (const lfx::named_catalogue_message& named : lfx::catalogue_messages) {
        const lfxhost::catalogue_message* m = c.find(named.message.table(), named.message.number());
        ASSERT_NE(m, nullptr) << named.symbol;
        EXPECT_EQ(m->symbol, named.symbol);
        EXPECT_EQ("TNWE"[static_cast<int>(m->level)], named.level) << named.symbol;
    }
    EXPECT_EQ(std::size(lfx::catalogue_messages), c.messages().size());
    EXPECT_EQ(lfx::msg::proc_handlers_not_registered.table(), 129);
    EXPECT_EQ(lfx::msg::proc_handlers_not_registered.number(), 54);
}

TEST(Catalogue, MalformedLinesAreRefused) {
    lfxhost::message_catalogue c;
    std::string error;
    EXPECT_FALSE(c.add_table(1, "12 X letter level letter unknown\n", &error));
    EXPECT_FALSE(c.add_table(1, "12 N gap %2d without %%1\n", &error));
    EXPECT_FALSE(c.add_table(1, "12 N kinds %1d and %1s disagree\n", &error));
    EXPECT_FALSE(c.add_table(1, "12 N one One.\n12 N two Two.\n", &error));
    EXPECT_NE(error.find("line 2"), std::string::npos);
    // The symbol: lower_snake_case, then the text.
    EXPECT_FALSE(c.add_table(1, "12 N No symbol before the text.\n", &error));
    EXPECT_FALSE(c.add_table(1, "12 N no_text\n", &error));
    EXPECT_FALSE(c.add_table(1, "12 N no_text \n", &error));
    EXPECT_TRUE(c.add_table(2, "# comment\n\n7 W sure_2 100%% sure, %2g after %1s\n", &error)) << error;
    EXPECT_EQ(c.find(2, 7)->symbol, "sure_2");
    std::vector<char> kinds;
    ASSERT_TRUE(lfxhost::argument_kinds(c.find(2, 7)->text, &kinds));
    EXPECT_EQ(std::string(kinds.begin(), kinds.end()), "sg");
}

TEST(Catalogue, RoutinesFormatArgumentsAndFallBack) {
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    session.log().keep_copy(true);
    lfxhost::program_item step;
    step.procedure = "LFX";
    char buffer[200] = {};
    int32_t length = 0;
    const char* text = nullptr;
    int32_t found = -1, absent = -1;
    session.run_in_step(step, [&] {
        mcn_main(session.context(), &session);
        // 210/1300: more than one PERFORMANCE statement.
        lfx::print_catalog_message(lfx::msg::performance_statement_repeated);
        // A message the catalogue lacks, and table 0 for the default table:
        // only the routines' own arguments (`call`) can name them.
        lfx::print_catalog_message.call(212, 999999, 5, "label", 3);
        length = lfx::format_catalog_message.call(buffer, 200, 0, 731);
        found = lfx::get_catalog_text(lfx::msg::lfx_procedure_title, &text, &length);
        const char* none = nullptr;
        int32_t none_length = 7;
        absent = lfx::get_catalog_text.call(212, 999999, &none, &none_length);
        lfx::print_formatted("%2zThe value %d is odd.", 3);
        lfx::print_text_message("%3zPlain %s.", "note");
    });
    const std::string& log = session.log().copy();
    EXPECT_NE(log.find("WARNING: "), std::string::npos);
    EXPECT_NE(log.find("212/999999"), std::string::npos);
    EXPECT_NE(log.find("WARNING: The value 3 is odd."), std::string::npos);
    EXPECT_NE(log.find("NOTE: Plain note."), std::string::npos);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(absent, 1);
    EXPECT_STREQ(buffer, text);
    lfx::globals::host_context = nullptr;
}

TEST(Catalogue, ArgumentsOfEveryKind) {
    lfxhost::message_catalogue c;
    EXPECT_EQ(format(c, "%1s %2z %3d %4l %5g"), "szdlg");
}

}  // namespace
