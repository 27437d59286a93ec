// A table's options in the generated SQL ("{option NAME=value ...}" after
// its name) are left out before the server sees the text, wherever they
// stand and whatever the statement; braces inside quotes or comments, and
// a group that is not closed, stay as they were.  Names are quoted as
// identifiers with their double quotes doubled.
#include <gtest/gtest.h>

#include <string>

#include "dbms/dialect.h"

namespace {

TEST(Dialect, TableOptionsAreLeftOut) {
    struct translation {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"select * from \"s\".\"t\"{option NULLCHAR=NO}", "select * from \"s\".\"t\""},
        {"select * from \"t\" { OPTION A=1 B='x}y' } where 1=1", "select * from \"t\"  where 1=1"},
        // Another form of the dialect, translated after.
        {"select top 1 * from \"t\"{option A=1}", "select  * from \"t\" limit 1"},
        {"create volatile table X as ( select top 1 * from \"t\"{option A=1}) with no data",
         "create temporary table X as  select  * from \"t\" limit 1 with no data"},
        // Not a table's options: kept.
        {"select '{option A=1}' from t", "select '{option A=1}' from t"},
        {"select \"{option\" from t -- {option A=1}", "select \"{option\" from t -- {option A=1}"},
        {"select * from t {option A=1", "select * from t {option A=1"},
        {"select * from t {other A=1}", "select * from t {other A=1}"},
    };
    for (const translation& c : cases) EXPECT_EQ(lfxhost::translate_dialect(c.sql), c.expected) << c.sql;
}

// A name from outside (a schema, a table, a column) goes into the SQL text
// as one quoted identifier whatever it holds: a double quote inside is
// doubled, so that it cannot end the identifier.
TEST(Dialect, IdentifiersAreQuotedWithTheirQuotesDoubled) {
    const struct {
        const char* name;
        const char* quoted;
    } cases[] = {
        {"trees", "\"trees\""},
        {"Mixed Case", "\"Mixed Case\""},
        {"q\"s", "\"q\"\"s\""},
        {"\"", "\"\"\"\""},
        {"a\"; drop table t; --", "\"a\"\"; drop table t; --\""},
        {"it's", "\"it's\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(lfxhost::quote_identifier(c.name), c.quoted) << c.name;
}

}  // namespace
