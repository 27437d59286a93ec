// The grammar data: keyword lists as stored, and option tables that use
// only keywords of their grammar's list, each alias once per table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "statements/grammars.h"

namespace {

// Checks the stored keyword lists for shape and order, then walks the option tables down through
// their nested ones to see that the option keywords appear in their grammar's list. bare strips
// the $ signs on both sides before comparing, so $MAXMEMORY and MAXMEMORY count as the same word.
// keyword_set hands the lists to check_table as sets, relying on the layout that the first test
// pins down: 19 fixed entries, the sorted keywords, then $$$.
std::string bare(std::string k) {
    std::string out;
    for (char c : k)
        if (c != '$') out += c;
    return out;
}

std::set<std::string> keyword_set(const char* const* list, int count) {
    std::set<std::string> s;
    for (int i = 19; i < count - 1; ++i) s.insert(bare(list[i]));
    return s;
}

// Calls itself for the values and parens tables. seen starts empty on each call, so an alias may
// recur in a nested table but not within one; a null table has nothing to check.
void check_table(const lfx::option_entry* table, const std::set<std::string>& keywords, const std::string& where) {
    std::set<std::string> seen;
    for (const lfx::option_entry* e = table; e != nullptr && e->keywords != nullptr; ++e) {
        std::string all = e->keywords;
        size_t start = 0;
        while (true) {
            const size_t slash = all.find('/', start);
            // AB/C gives AB from position 0, then C from position 3, where no further slash ends
            // the loop.
            const std::string k = bare(all.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            EXPECT_TRUE(keywords.count(k)) << where << ": " << k << " is not in the keyword list";
            EXPECT_TRUE(seen.insert(k).second) << where << ": " << k << " appears twice";
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        check_table(e->values, keywords, where + " " + e->keywords + "=");
        check_table(e->parens, keywords, where + " " + e->keywords + "()");
    }
}

TEST(Grammar, KeywordListsAsStored) {
    const struct {
        const char* const* list;
        int count;
        int expected;
        const char* first_keyword;
    } lists[] = {{lfx::lfx_keywords, lfx::lfx_keyword_count, 443, "&"},
                 {lfx::stepwise_keywords, lfx::stepwise_keyword_count, 57, "$MAXMEMORY"},
                 {lfx::rsquare_keywords, lfx::rsquare_keyword_count, 76, "$MAXMEMORY"}};
    for (const auto& l : lists) {
        // Fatal, because the indexes below rest on this count.
        ASSERT_EQ(l.count, l.expected);
        EXPECT_STREQ(l.list[0], "ENDJB");
        EXPECT_STREQ(l.list[18], "RESERVED5");
        EXPECT_STREQ(l.list[19], l.first_keyword);
        EXPECT_STREQ(l.list[l.count - 1], "$$$");
        // Strictly rising, so a repeated keyword fails too. The closing $$$ is left out because $
        // sorts before letters.
        for (int i = 20; i < l.count - 1; ++i) EXPECT_LT(std::string(l.list[i - 1]), std::string(l.list[i]));
    }
}

TEST(Grammar, OptionTablesUseTheirKeywordList) {
    const struct {
        const lfx::grammar_tables& tables;
        std::set<std::string> keywords;
    } grammars[] = {{lfx::lfx_grammar_tables, keyword_set(lfx::lfx_keywords, lfx::lfx_keyword_count)},
                    {lfx::stepwise_grammar_tables, keyword_set(lfx::stepwise_keywords, lfx::stepwise_keyword_count)},
                    {lfx::rsquare_grammar_tables, keyword_set(lfx::rsquare_keywords, lfx::rsquare_keyword_count)}};
    for (const auto& g : grammars) {
        for (int i = 0; i < g.tables.statement_count; ++i) {
            const lfx::statement_entry& s = g.tables.statements[i];
            const std::string where = std::string(g.tables.name) + " " + s.keywords;
            if (std::string(s.keywords) != "PROC") {
                // Wraps the statement name as a one-entry table, so that its aliases are split and
                // looked up like an option's; the empty entry ends it.
                const lfx::option_entry statement_names[] = {{s.keywords}, {}};
                check_table(statement_names, g.keywords, where);
            }
            check_table(s.options, g.keywords, where);
            // Every bit fits the node and every cell the statement.
            for (const lfx::option_entry* e = s.options; e->keywords != nullptr; ++e) {
                // Unset fields hold -1 and pass these limits.
                EXPECT_LT(e->bit, 192) << where;
                EXPECT_LE(e->cell, s.last_cell) << where << " " << e->keywords;
                EXPECT_LE(e->cell2, s.last_cell) << where << " " << e->keywords;
            }
        }
    }
}

}  // namespace
