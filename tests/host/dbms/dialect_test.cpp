// A table's options in the generated SQL ("{option NAME=value ...}" after
// its name) are left out before the server sees the text, wherever they
// stand and whatever the statement; braces inside quotes or comments, and
// a group that is not closed, stay as they were.  Names are quoted as
// identifiers with their double quotes doubled.
#include <gtest/gtest.h>

#include <map>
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
// A call of a named function written without a schema gets the schema
// given for it, in any case and with blanks before its parenthesis; a
// qualified call, a name that is not called, and names in quotes or
// comments stay as they were.
TEST(Dialect, FunctionCallsAreQualified) {
    const std::map<std::string, std::string> schema_of{{"qor_puti", "syslib"}, {"qor_put", "my \"lib\""}};
    struct qualification {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"select cast( qor_puti(\"x\", 'F8.', 'en_US', 'utf-8') as char(8) ) from t",
         "select cast( \"syslib\".qor_puti(\"x\", 'F8.', 'en_US', 'utf-8') as char(8) ) from t"},
        {"select QOR_PUT (x, 'F8.'), qor_put(y, 'F8.')",
         "select \"my \"\"lib\"\"\".qor_put (x, 'F8.'), \"my \"\"lib\"\"\".qor_put(y, 'F8.')"},
        {"select s.qor_puti(x), syslib . qor_put(y)", "select s.qor_puti(x), syslib . qor_put(y)"},
        {"select qor_puti, 'qor_puti(x)', \"qor_puti\"(x) /* qor_puti(x) */ -- qor_put(y)\n",
         "select qor_puti, 'qor_puti(x)', \"qor_puti\"(x) /* qor_puti(x) */ -- qor_put(y)\n"},
        {"select qor_tovb(x)", "select qor_tovb(x)"},
    };
    for (const qualification& c : cases) EXPECT_EQ(lfxhost::qualify_functions(c.sql, schema_of), c.expected) << c.sql;
}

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

namespace {

// The empty temporary table of HELP TABLE is recognised as translated, its
// query in parentheses or not, so that it can be made from the query's
// description; any other statement is not.
TEST(Dialect, TemporaryTableWithoutData) {
    struct recognised {
        const char* sql;
        bool is;
        const char* table;
        const char* query;
    } cases[] = {
        {"create temporary table _QOR_TEMP_ as  select  * from \"s\".\"t\" limit 1 with no data", true, "_QOR_TEMP_",
         "select  * from \"s\".\"t\" limit 1"},
        {"CREATE TEMP TABLE \"x y\" AS (select (1) as a) WITH NO DATA;", true, "\"x y\"", "select (1) as a"},
        {"create temporary table x as (select 1) union (select 2) with no data", true, "x",
         "(select 1) union (select 2)"},
        {"create temporary table x as select 1 with data", false, "", ""},
        {"create table x as select 1 with no data", false, "", ""},
        {"create temporary table x as select 1 with no data; drop table y", false, "", ""},
        {"select 1", false, "", ""},
    };
    for (const recognised& c : cases) {
        std::string table, query;
        EXPECT_EQ(lfxhost::temporary_table_without_data(c.sql, table, query), c.is) << c.sql;
        if (!c.is) continue;
        EXPECT_EQ(table, c.table) << c.sql;
        EXPECT_EQ(query, c.query) << c.sql;
    }
}

}  // namespace
