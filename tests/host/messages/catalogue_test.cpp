// The message catalogue: its data files, argument formatting, the fallback
// for a message it lacks, and the log lines the message routines write.
#include "messages/catalogue.h"
#include "messages/message_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <limits>
#include <iterator>

#include "contract/catalogue_ids.h"
#include "contract/entry.h"
#include "contract/missing.h"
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

namespace {

// True when text holds "nan" or "inf" as a word of its own (any case), as
// printf writes a NaN or an infinity.
bool has_nan_or_inf(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"nan", "inf"}) {
        for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
            const bool starts = at == 0 || !std::isalpha(static_cast<unsigned char>(lower[at - 1]));
            const bool ends = at + 3 >= lower.size() || !std::isalpha(static_cast<unsigned char>(lower[at + 3])) ||
                              lower.compare(at, 8, "infinity") == 0;
            if (starts && ends) return true;
        }
    }
    return false;
}

std::string vformat_of(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = lfxhost::vformat(format, args);
    va_end(args);
    return text;
}

}  // namespace

// Every number argument of every catalogue message, given a missing value
// (ordinary or special) or an infinity, shows as the missing value.
TEST(Catalogue, MissingNumbersPrintAsMissingValues) {
    const double values[] = {lfx::missing_value('.'), lfx::missing_value('A'), lfx::missing_value('Z'),
                             lfx::missing_value('_'), std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    const char* shown[] = {".", ".A", ".Z", "._", ".", ".", ".", "."};
    for (size_t k = 0; k < std::size(values); ++k) EXPECT_EQ(lfxhost::catalogue_number_text(values[k]), shown[k]);
    EXPECT_EQ(lfxhost::catalogue_number_text(35.204895123), "35.204895");

    int numeric = 0;
    for (const auto& [key, m] : lfxhost::message_catalogue::builtin().messages()) {
        std::vector<char> kinds;
        ASSERT_TRUE(lfxhost::argument_kinds(m.text, &kinds)) << m.symbol;
        if (std::find(kinds.begin(), kinds.end(), 'g') == kinds.end()) continue;
        ++numeric;
        for (double v : values) {
            std::vector<std::string> args;
            for (char kind : kinds) args.push_back(kind == 'g' ? lfxhost::catalogue_number_text(v) : "x");
            const std::string text = lfxhost::compose_catalogue_text(m.text, args);
            EXPECT_FALSE(has_nan_or_inf(text)) << m.symbol << ": " << text;
        }
    }
    EXPECT_GT(numeric, 0);
}

// printf-style log lines: a floating conversion of a missing value shows
// the missing value in the conversion's width; every other conversion is
// printf's own.
TEST(Catalogue, FormattedLogLinesShowMissingValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(vformat_of("R-Square = %g and C(p) = %.8g", nan, -nan), "R-Square = . and C(p) = .");
    EXPECT_EQ(vformat_of("[%8.3f|%-6e|%*g]", lfx::missing_value('B'), std::numeric_limits<double>::infinity(), 4,
                         -std::numeric_limits<double>::infinity()),
              "[      .B|.     |   .]");
    EXPECT_EQ(vformat_of("%d %5s %-3c| %lld %.2f %x %% %s", 42, "ab", 'q', 1234567890123LL, 2.5, 255, "end"),
              "42    ab q  | 1234567890123 2.50 ff % end");
    EXPECT_FALSE(has_nan_or_inf(vformat_of("%f %e %G %a", nan, nan, nan, nan)));
}

// A text argument is UTF-8: a width pads it to listing columns (a wide East
// Asian character takes two), a precision cuts it between characters, never
// inside one.  Columns as the C library's wcwidth counts them in C.UTF-8.
TEST(Catalogue, TextArgumentsPadByColumnsAndCutBetweenCharacters) {
    struct text_case {
        const char* format;
        const char* text;
        int number;
        const char* expected;
    };
    const text_case cases[] = {
        {"[%*s]", "Größe", 7, "[  Größe]"},            // 5 columns in 7 bytes
        {"[%-*s]", "体积", 6, "[体积  ]"},               // 4 columns in 6 bytes
        {"[%.*s]", "µµµ", 5, "[µµ]"},                   // 5 bytes end inside the third
        {"[%.*s]", "体积", 4, "[体]"},                  // 4 bytes end inside the second
        {"[%.*s]", "𝛼𝛽", 7, "[𝛼]"},                     // 7 bytes end inside the second
        {"[%.*s]", "ab", 2, "[ab]"},                    // a whole text as it is
    };
    for (const text_case& c : cases) EXPECT_EQ(vformat_of(c.format, c.number, c.text), c.expected) << c.text;
}
