// The table-services client and the extension "qvlipe" against a real
// PostgreSQL server: a session without a connection string, binding at
// the edges of the result, fetching past the end, reopening a closed
// session, diagnostics with their SQLSTATE in the log, the dialect
// translations, buffers never written past their size, and a wrong
// password that never shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "indb/indb.h"
#include "indb/table_services.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct TableServices : ::testing::Test, lfxtest::program_host {
    TableServices() : program_host("qvmh") {}
    // Runs body inside a host step (the client needs the module's context).
    void in_step(const std::function<void()>& body) {
        lfxhost::program_item step;
        step.procedure = "LFX";
        session.run_in_step(step, [&] {
            mcn_main(session.context(), &session);
            body();
        });
    }
    std::string log() { return session.log().copy(); }
    std::u16string connection;
    void open(lfx::zqvmh_record& s, lfxtest::pg_server* pg, const std::string& password = "") {
        std::memset(&s, 0, sizeof s);
        std::string text = pg->conninfo();
        if (!password.empty()) text.replace(text.find(pg->password()), pg->password().size(), password);
        connection = u16(text);
        s.connection_string = connection.c_str();
        s.connection_length = -1;
        s.report_errors = 1;
    }
};

TEST_F(TableServices, NoConnectionStringOpensWithoutConnecting) {
    in_step([&] {
        lfx::zqvmh_record s;
        std::memset(&s, 0, sizeof s);
        EXPECT_EQ(lfx::zqvmhi(&s), 0);
        EXPECT_NE(s.connection, nullptr);
        EXPECT_EQ(s.connected, 0);
        const std::u16string q = u"select 1";
        EXPECT_EQ(lfx::zqvmhq(&s, q.c_str(), -1), 1);
        EXPECT_EQ(lfx::zqvmhe(&s), 0);
        // A record never opened closes too.
        lfx::zqvmh_record never;
        std::memset(&never, 0, sizeof never);
        EXPECT_EQ(lfx::zqvmhe(&never), 0);
    });
    EXPECT_NE(log().find("There is no connection to the database for the SQL command."), std::string::npos) << log();
}

TEST_F(TableServices, BindsFetchesAndReopens) {
    LFX_REQUIRE_PG_SERVER(pg);
    in_step([&] {
        lfx::zqvmh_record s;
        open(s, pg);
        ASSERT_EQ(lfx::zqvmhi(&s), 0) << log();
        EXPECT_EQ(s.connected, 1);
        EXPECT_EQ(s.transaction_capable, 1);
        ASSERT_NE(s.schema_name, nullptr);
        EXPECT_EQ(std::u16string(s.schema_name), u"public");
        ASSERT_NE(s.driver_name, nullptr);
        const std::u16string q = u"select n, 'v' || n::text as t, null::int4 as z from generate_series(1, 3) as n";
        ASSERT_EQ(lfx::zqvmhq(&s, q.c_str(), -1), 0) << log();
        EXPECT_EQ(s.column_count, 3);
        EXPECT_EQ(s.row_count, 3);
        int32_t n = 0, z = 7;
        int64_t n_ind = 0, z_ind = 0;
        EXPECT_EQ(lfx::zqvmhbi32(&s, 0, &n, &n_ind), 1);
        EXPECT_EQ(lfx::zqvmhbi32(&s, 4, &n, &n_ind), 1);
        EXPECT_EQ(lfx::zqvmhbi32(&s, 1, &n, &n_ind), 0);
        EXPECT_EQ(lfx::zqvmhbi32(&s, 3, &z, &z_ind), 0);
        char* t = nullptr;
        int16_t t_size = 0;
        ASSERT_EQ(lfx::zqvmhac(&s, 2, &t, &t_size, nullptr), 0);
        ASSERT_NE(t, nullptr);
        for (int32_t row = 1; row <= 3; ++row) {
            ASSERT_EQ(lfx::zqvmhf(&s), 0);
            EXPECT_EQ(n, row);
            EXPECT_EQ(z_ind, lfx::qvmh_null_data);
            EXPECT_EQ(std::string(t, 2), "v" + std::to_string(row));
        }
        const size_t log_before = log().size();
        EXPECT_EQ(lfx::zqvmhf(&s), -1);
        EXPECT_EQ(lfx::zqvmhf(&s), -1);
        EXPECT_EQ(log().size(), log_before);  // the end of the rows writes nothing
        EXPECT_EQ(lfx::zqvmhe(&s), 0);
        EXPECT_EQ(s.connection, nullptr);
        // The connection string and flags survive: the record opens again.
        ASSERT_EQ(lfx::zqvmhi(&s), 0) << log();
        const std::u16string again = u"select 42";
        ASSERT_EQ(lfx::zqvmhq(&s, again.c_str(), -1), 0);
        ASSERT_EQ(lfx::zqvmhbi32(&s, 1, &n, nullptr), 0);
        ASSERT_EQ(lfx::zqvmhf(&s), 0);
        EXPECT_EQ(n, 42);
        EXPECT_EQ(lfx::zqvmhe(&s), 0);
    });
    EXPECT_NE(log().find("Trying to bind column number 0 when the result set contains 3 columns"), std::string::npos)
        << log();
    EXPECT_NE(log().find("Column number out of range in zqvmhbi32"), std::string::npos) << log();
}

// The sessions of a step share its connection, whose current schema the
// first of them asked: a statement that changes the search path (SET, or
// set_config in a query) makes the next session ask again.
TEST_F(TableServices, TheSchemaNameFollowsTheSearchPath) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("CREATE SCHEMA IF NOT EXISTS lfx_ts_other"), "");
    in_step([&] {
        auto session_schema = [&](const char16_t* statement) {
            lfx::zqvmh_record s;
            open(s, pg);
            EXPECT_EQ(lfx::zqvmhi(&s), 0) << log();
            const std::u16string name = s.schema_name != nullptr ? std::u16string(s.schema_name) : u"<none>";
            if (statement != nullptr) {
                EXPECT_EQ(lfx::zqvmhq(&s, statement, -1), 0) << log();
            }
            EXPECT_EQ(lfx::zqvmhe(&s), 0);
            return name;
        };
        EXPECT_EQ(session_schema(u"select 1"), u"public");
        EXPECT_EQ(session_schema(u"set search_path = lfx_ts_other, syslib"), u"public");
        EXPECT_EQ(session_schema(u"select SET_CONFIG('search_path', 'public, syslib', false)"), u"lfx_ts_other");
        EXPECT_EQ(session_schema(nullptr), u"public");
    });
}

// A session's temporary tables are gone when the next session of the step
// takes the connection: the same table made again (by CREATE or by SELECT
// INTO), and not found before.
TEST_F(TableServices, TemporaryTablesGoWhenTheConnectionIsTakenAgain) {
    LFX_REQUIRE_PG_SERVER(pg);
    in_step([&] {
        for (int k = 0; k < 3; ++k) {
            lfx::zqvmh_record s;
            open(s, pg);
            ASSERT_EQ(lfx::zqvmhi(&s), 0) << log();
            const std::u16string look =
                u"select count(*) from pg_catalog.pg_class where relname = 'lfx_ts_temp' and "
                u"relpersistence = 't'";
            ASSERT_EQ(lfx::zqvmhq(&s, look.c_str(), -1), 0) << log();
            int32_t n = -1;
            ASSERT_EQ(lfx::zqvmhbi32(&s, 1, &n, nullptr), 0);
            ASSERT_EQ(lfx::zqvmhf(&s), 0);
            EXPECT_EQ(n, 0) << k;
            const std::u16string make = k == 1 ? u"select 1 as a into temporary lfx_ts_temp"
                                               : u"create volatile table lfx_ts_temp as (select 1 as a) with no data";
            EXPECT_EQ(lfx::zqvmhq(&s, make.c_str(), -1), 0) << log();
            EXPECT_EQ(lfx::zqvmhe(&s), 0);
        }
    });
}

// The bind switches frame their routines; a value above 2 adds the line
// before each bind.
TEST_F(TableServices, BindTracesUnderTheirSwitches) {
    LFX_REQUIRE_PG_SERVER(pg);
    session.options().debug_text = "zqvmhbc zqvmhbi32=3";
    in_step([&] {
        lfx::zqvmh_record s;
        open(s, pg);
        ASSERT_EQ(lfx::zqvmhi(&s), 0) << log();
        const std::u16string q = u"select 'ab'::varchar(4), 7";
        ASSERT_EQ(lfx::zqvmhq(&s, q.c_str(), -1), 0) << log();
        char text[8] = {};
        int32_t n = 0;
        ASSERT_EQ(lfx::zqvmhbc(&s, 1, text, 5, nullptr), 0);
        ASSERT_EQ(lfx::zqvmhbi32(&s, 2, &n, nullptr), 0);
        EXPECT_EQ(lfx::zqvmhbi32(&s, 3, &n, nullptr), 1);
        ASSERT_EQ(lfx::zqvmhf(&s), 0);
        EXPECT_EQ(n, 7);
        lfx::zqvmhe(&s);
    });
    const std::string& text = log();
    EXPECT_NE(text.find("+++ begin zqvmhbc +++\n+++ end zqvmhbc +++\n"
                        "+++ begin zqvmhbi32 +++\nzqvmhbi32: calling QVMHBindCol for column 2\n+++ end zqvmhbi32 +++\n"
                        "+++ begin zqvmhbi32 +++\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ERROR: Column number out of range in zqvmhbi32\n+++ end zqvmhbi32 +++\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("zqvmhbc: calling"), std::string::npos);
    EXPECT_EQ(text.find("zqvmhf"), std::string::npos);
}

TEST_F(TableServices, CharacterBindNeverWritesPastTheBuffer) {
    LFX_REQUIRE_PG_SERVER(pg);
    in_step([&] {
        lfx::zqvmh_record s;
        open(s, pg);
        s.nul_terminate = 1;
        ASSERT_EQ(lfx::zqvmhi(&s), 0) << log();
        const std::u16string q = u"select repeat('x', 100)::varchar(100), repeat('y', 40000)";
        ASSERT_EQ(lfx::zqvmhq(&s, q.c_str(), -1), 0);
        char small[8 + 4];
        std::memset(small, '#', sizeof small);
        int64_t ind = 0;
        ASSERT_EQ(lfx::zqvmhbc(&s, 1, small, 8, &ind), 0);
        char* wide = nullptr;
        int16_t wide_size = 0;
        ASSERT_EQ(lfx::zqvmhac(&s, 2, &wide, &wide_size, nullptr), 0);
        EXPECT_EQ(wide_size, 32767);  // a text column is described at the cap
        EXPECT_EQ(lfx::zqvmhf(&s), 0);  // cut values are success with information
        EXPECT_EQ(std::string(small, 8), std::string("xxxxxxx") + '\0');
        EXPECT_EQ(std::string(small + 8, 4), "####");
        EXPECT_EQ(ind, 100);
        EXPECT_EQ(std::strlen(wide), 32767u);
        lfx::zqvmhe(&s);
    });
}

TEST_F(TableServices, FailedQueryLogsItsSqlstate) {
    LFX_REQUIRE_PG_SERVER(pg);
    in_step([&] {
        lfx::zqvmh_record s;
        open(s, pg);
        ASSERT_EQ(lfx::zqvmhi(&s), 0) << log();
        const std::u16string q = u"select * from no_such_table";
        EXPECT_EQ(lfx::zqvmhq(&s, q.c_str(), -1), 1);
        // Kept in the journal, the diagnostics go to the log with the next query.
        s.messages.keep_in_journal = 1;
        const std::u16string bad = u"select syslib.qor_put(1.5::float8, 'NOSUCH8.')";
        const size_t before = log().size();
        EXPECT_EQ(lfx::zqvmhq(&s, bad.c_str(), -1), 1);
        EXPECT_EQ(log().size(), before);
        char drained[1000];
        int64_t drained_length = sizeof drained;
        EXPECT_EQ(lfx::qvjnltobuf(s.messages.journal, drained, &drained_length, nullptr, nullptr, 0), 0);
        const std::string text(drained, static_cast<size_t>(drained_length));
        EXPECT_NE(text.find("SQLSTATE 22023"), std::string::npos) << text;
        s.messages.keep_in_journal = 0;
        lfx::zqvmhe(&s);
    });
    EXPECT_NE(log().find("ERROR: relation \"no_such_table\" does not exist (SQLSTATE 42P01, record 1 of 1, "
                         "QVMHExecDirect)"),
              std::string::npos)
        << log();
}

// Under MSGLEVEL=I a statement's lesser notices are its diagnostic records:
// one for each kind, however many times it came (a function that raises
// one for every row), with the count.
TEST_F(TableServices, RepeatedNoticesAreOneRecordWithTheirCount) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("create or replace function public.noisy(i int) returns int language plpgsql as $$ begin\n"
                       "  raise notice 'noisy row %', i; return i; end $$;"),
              "");
    session.options().msglevel = "I";
    in_step([&] {
        lfx::zqvmh_record s;
        open(s, pg);
        ASSERT_EQ(lfx::zqvmhi(&s), 0) << log();
        s.messages.report_warnings = 1;
        const std::u16string q = u"select sum(public.noisy(i)) from generate_series(1, 25) as i";
        lfx::zqvmhq(&s, q.c_str(), -1);
        lfx::zqvmhe(&s);
    });
    session.options().msglevel = "N";
    EXPECT_NE(log().find("noisy row 1 (the first of 25 such notices of the statement)"), std::string::npos) << log();
    EXPECT_EQ(log().find("noisy row 2"), std::string::npos) << log();
    EXPECT_EQ(pg->exec("drop function public.noisy(int);"), "");
}

TEST_F(TableServices, DialectTranslations) {
    LFX_REQUIRE_PG_SERVER(pg);
    in_step([&] {
        lfx::zqvmh_record s;
        open(s, pg);
        ASSERT_EQ(lfx::zqvmhi(&s), 0) << log();
        const std::u16string top = u"select top 2 n from generate_series(1, 5) as n /* top 9 */ order by n desc;";
        ASSERT_EQ(lfx::zqvmhq(&s, top.c_str(), -1), 0) << log();
        EXPECT_EQ(s.row_count, 2);
        const std::u16string create =
            u"create table \"Odd \"\"Name\" (a int4, \"B\" numeric(9,3), c varchar(12), d date);";
        ASSERT_EQ(lfx::zqvmhq(&s, create.c_str(), -1), 0) << log();
        const std::u16string vol =
            u"create volatile table _QOR_TEMP_ as ( select top 1 * from \"Odd \"\"Name\" ) with no data";
        ASSERT_EQ(lfx::zqvmhq(&s, vol.c_str(), -1), 0) << log();
        const std::u16string help = u"help table _QOR_TEMP_ ";
        ASSERT_EQ(lfx::zqvmhq(&s, help.c_str(), -1), 0) << log();
        EXPECT_EQ(s.column_count, 9);
        EXPECT_EQ(s.row_count, 4);
        char type[3] = {};
        int32_t total = 0;
        int64_t total_ind = 0;
        ASSERT_EQ(lfx::zqvmhbc(&s, 2, type, 2, nullptr), 0);
        ASSERT_EQ(lfx::zqvmhbi32(&s, 8, &total, &total_ind), 0);
        std::string types;
        while (lfx::zqvmhf(&s) == 0) types += std::string(type, 2) + "|";
        EXPECT_EQ(types, "I |D |CV|DA|");
        // HELP TABLE finds the table a statement would: a temporary table
        // before the one of the search path it hides, an unquoted name in
        // lower case, a qualifier as written.
        const std::u16string make = u"create table lfx_help (a int4); create temporary table lfx_help (b text, c date)";
        ASSERT_EQ(lfx::zqvmhq(&s, make.c_str(), -1), 0) << log();
        const std::pair<std::u16string, int64_t> helps[] = {
            {u"help table lfx_help", 2},        {u"help table LFX_Help;", 2},
            {u"help table public.lfx_help", 1}, {u"help table \"public\".LFX_HELP", 1},
            {u"help table PUBLIC.lfx_help", 0}, {u"help table \"LFX_HELP\"", 0},
            {u"help table nosuch.lfx_help", 0},
        };
        for (const auto& [statement, rows] : helps) {
            ASSERT_EQ(lfx::zqvmhq(&s, statement.c_str(), -1), 0) << log();
            EXPECT_EQ(s.row_count, rows) << std::string(statement.begin(), statement.end());
        }
        const std::u16string drop = u"drop table pg_temp.lfx_help; drop table public.lfx_help";
        ASSERT_EQ(lfx::zqvmhq(&s, drop.c_str(), -1), 0) << log();
        // Other syntax of that dialect is an honest SQL error.
        const std::u16string other = u"sel * from \"Odd \"\"Name\"";
        EXPECT_EQ(lfx::zqvmhq(&s, other.c_str(), -1), 1);
        lfx::zqvmhe(&s);
    });
    EXPECT_NE(log().find("SQLSTATE 42601"), std::string::npos) << log();
    pg->exec("drop table \"Odd \"\"Name\"");
}

TEST_F(TableServices, WrongPasswordIsAClearErrorAndNeverShown) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string wrong = "Wr0ng-p4ss\\'word";  // a quote, escaped in the connection string
    in_step([&] {
        lfx::zqvmh_record s;
        open(s, pg, wrong);
        EXPECT_EQ(lfx::zqvmhi(&s), 1);
        EXPECT_EQ(s.connected, 0);
        lfx::zqvmhe(&s);
    });
    EXPECT_NE(log().find("password authentication failed for user \"postgres\" (SQLSTATE 08001"), std::string::npos)
        << log();
    EXPECT_EQ(log().find(wrong), std::string::npos);
    EXPECT_EQ(log().find("Wr0ng"), std::string::npos);
    EXPECT_EQ(log().find(pg->password()), std::string::npos);
    EXPECT_EQ(pg->server_log().find(wrong), std::string::npos);
}

}  // namespace
