// The compatibility schema's format parser (syslib.qor_format_parts, under
// qor_put and qor_puti): each part of the formats it takes and the error of
// each it refuses, and its cost beside a PL/pgSQL function that does
// nothing.  Reporting the parts of a regular expression's match took the
// server about a tenth of a millisecond a call: formatting one value cost
// 300 microseconds, and the format query of every in-database fit paid it
// once per column.  And DBC.Functions, whose names are text, answering the
// in-database code's queries as it did over citext.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "pg_server.h"

namespace {

struct CompatFormats : ::testing::Test {
    void SetUp() override {
        pg = lfxtest::pg_server::get();
        if (pg == nullptr) return;
        c = pg->connect();
        ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    }
    void TearDown() override {
        if (c != nullptr) PQfinish(c);
    }
    // The one value of a query, or "ERR sqlstate message" when it fails.
    std::string value(const std::string& sql) {
        PGresult* r = PQexec(c, sql.c_str());
        std::string v;
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
            v = PQgetisnull(r, 0, 0) ? "<null>" : PQgetvalue(r, 0, 0);
        } else {
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            const char* message = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            v = std::string("ERR ") + (state != nullptr ? state : "?") + " " + (message != nullptr ? message : "?");
        }
        PQclear(r);
        return v;
    }
    // The time the session's server process spends running the query (on
    // a processor: waits for one on a busy machine do not count).
    double seconds(const std::string& sql) {
        const double t0 = lfxtest::process_run_seconds(PQbackendPID(c));
        PGresult* r = PQexec(c, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        EXPECT_TRUE(ok) << sql;
        const double t1 = lfxtest::process_run_seconds(PQbackendPID(c));
        EXPECT_TRUE(t0 >= 0 && t1 >= 0) << "the server process's run time cannot be read";
        return t1 - t0;
    }
    lfxtest::pg_server* pg = nullptr;
    PGconn* c = nullptr;
};

TEST_F(CompatFormats, PartsOfEachFormatAndTheErrorOfEachRefusal) {
    LFX_REQUIRE_PG_SERVER(server);
    (void)server;
    struct format_case {
        const char* format;  // SQL literal
        const char* parts;   // name|width|decimals, or the error
    };
    const format_case cases[] = {
        {"'BEST12.'", "BEST|12|0"},
        {"' best12. '", "BEST|12|0"},
        {"'8.2'", "|8|2"},
        {"'.'", "|<null>|0"},
        {"'F.'", "F|<null>|0"},
        {"'F10.3'", "F|10|3"},
        {"'E12.'", "E|12|0"},
        {"'$CHAR20.'", "$CHAR|20|0"},
        {"'$.'", "$|<null>|0"},
        {"'DATE9.'", "DATE|9|0"},
        {"'32767.'", "|32767|0"},
        {"'BEST'", "ERR 22023 format BEST is not a valid format"},
        {"'BEST12.3.'", "ERR 22023 format BEST12.3. is not a valid format"},
        {"'B1ST12.'", "ERR 22023 format B1ST12. is not a valid format"},
        {"'F8.x'", "ERR 22023 format F8.x is not a valid format"},
        {"'$$12.'", "ERR 22023 format $$12. is not a valid format"},
        {"E'F8.2\\t'", "ERR 22023 format F8.2\t is not a valid format"},
        {"''", "ERR 22023 format  is not a valid format"},
        {"NULL", "ERR 22023 format <NULL> is not a valid format"},
        {"'X12.'", "ERR 22023 format X12. is not known"},
        {"'_AB12.'", "ERR 22023 format _AB12. is not known"},
        {"'12.13'", "ERR 22023 format 12.13 has an invalid width"},
        {"'0.'", "ERR 22023 format 0. has an invalid width"},
        {"'32768.'", "ERR 22023 format 32768. has an invalid width"},
        {"'99999999999.'", "ERR 22003 value \"99999999999\" is out of range for type integer"},
    };
    for (const format_case& f : cases) {
        const std::string sql = std::string("SELECT coalesce(name, '') || '|' || coalesce(width::text, '<null>') || '|' || "
                                            "coalesce(decimals::text, '<null>') FROM syslib.qor_format_parts(") +
                                f.format + ")";
        EXPECT_EQ(value(sql), f.parts) << f.format;
    }
    // The formats at work, through the published function the format query
    // calls.
    EXPECT_EQ(value("SELECT syslib.qor_puti(1.5::float8, 'F8.2', 'en_US', 'utf-8')"), "    1.50");
    EXPECT_EQ(value("SELECT syslib.qor_puti('ab'::text, '$CHAR4.', 'en_US', 'utf-8')"), "ab  ");
    EXPECT_EQ(value("SELECT syslib.qor_put(1.5::float8, 'NOSUCH8.')"), "ERR 22023 format NOSUCH8. is not known");
}

TEST_F(CompatFormats, FormattingAValueCostsLittleBesideAnEmptyFunction) {
    LFX_REQUIRE_PG_SERVER(server);
    (void)server;
    ASSERT_EQ(value("SELECT count(*) FROM (SELECT syslib.qor_puti(1.5::float8, 'BEST12.', 'en_US', 'utf-8')) s"),
              "1");  // compiled before the timing
    ASSERT_EQ(value("CREATE FUNCTION pg_temp.nothing(v float8) RETURNS text LANGUAGE plpgsql IMMUTABLE AS "
                    "$$ BEGIN RETURN 'x'; END $$; SELECT 1"),
              "1");
    // The server's CPU time, side by side, on a new session
    // (the cost of the parts of a match fell after some thousands of calls,
    // once the server's memory allocator kept the room it asked for each
    // time): about 15 times the empty function now, 200 to 300 times when
    // the parts came from the match.  The median of three ratios.
    const std::string rows = " FROM generate_series(1, 200) AS i";
    std::vector<double> ratios;
    for (int k = 0; k < 3; ++k) {
        const double formatted = seconds("SELECT count(syslib.qor_puti(i * 1.25::float8, 'BEST12.', 'en_US', "
                                         "'utf-8'))" +
                                         rows);
        const double empty = seconds("SELECT count(pg_temp.nothing(i * 1.25::float8))" + rows);
        ratios.push_back(formatted / empty);
    }
    std::sort(ratios.begin(), ratios.end());
    EXPECT_LT(ratios[1], 80) << ratios[0] << " " << ratios[1] << " " << ratios[2];
}

// DBC.Functions over text instead of citext: the in-database code's
// queries of it (the check of QOR_PUT, the check of the other functions
// and its query of each function, the listing of the published functions)
// give the rows they gave over the earlier view, with the current schema
// holding functions of its own (one named as a published one, one in
// mixed case) besides syslib.
TEST_F(CompatFormats, TheFunctionsCatalogueAnswersTheQueriesAsBefore) {
    LFX_REQUIRE_PG_SERVER(server);
    std::ifstream file(std::string(LFX_SOURCE_DIR) + "/tests/module/indb/compat_reference/functions_citext.sql");
    std::stringstream reference;
    reference << file.rdbuf();
    ASSERT_FALSE(reference.str().empty());
    // The reference view's type, which the compatibility schema no longer
    // needs.
    ASSERT_EQ(server->exec("SET client_min_messages = warning;\nCREATE EXTENSION IF NOT EXISTS citext;\n" +
                           reference.str() +
                           "\nCREATE SCHEMA IF NOT EXISTS lfx_catalogue_case;"
                           "\nCREATE OR REPLACE FUNCTION lfx_catalogue_case.qor_tovb(v float8) RETURNS text "
                           "LANGUAGE sql AS 'SELECT v::text';"
                           "\nCREATE OR REPLACE FUNCTION lfx_catalogue_case.\"Qor_TaCorr\"() RETURNS int "
                           "LANGUAGE sql AS 'SELECT 1';"),
              "");
    const char* const queries[] = {
        "select distinct specificname from dbc.functions where (upper(functionname)='QOR_PUT') and "
        "(upper(databasename)=upper(DATABASE) or upper(databasename)='SYSLIB')",
        "select distinct functionname from dbc.functions where upper(functionname) in ('QOR_LITTLEENDIAN','QOR_TACORR', "
        "'QOR_TOVB', 'QOR_NOSUCH') and (databasename=DATABASE or databasename='SYSLIB')",
        "select all_names.functionname, (case when published_names.functionname is not null then 'Yes' else 'No' end) "
        "as yes_or_no from (select cast( 'QOR_LITTLEENDIAN' as varchar(30)) as functionname from dbc.dbcinfov where "
        "infokey='Release' union select cast( 'QOR_TACORR' as varchar(30)) as functionname from dbc.dbcinfov where "
        "infokey='Release' union select cast( 'QOR_NOSUCH' as varchar(30)) as functionname from dbc.dbcinfov where "
        "infokey='Release') as all_names left outer join (select distinct functionname from dbc.functions where "
        "functionname in ('QOR_LITTLEENDIAN','QOR_TACORR','QOR_NOSUCH') and (databasename=DATABASE or "
        "databasename='SYSLIB')) as published_names on all_names.functionname=published_names.functionname order by 1",
        "select \"DatabaseName\" as \"Database\", \"FunctionName\" as \"Function\", \"SpecificName\", \"FunctionType\" as "
        "\"FuncType\", case \"CharacterType\" when 2 then 'Unicode' else 'Unknown' end as \"CharType\", "
        "\"ExecProtectionMode\" as \"Protect\", \"RoutineKind\", \"ParameterStyle\" as \"ParamStyle\", \"NumParameters\" "
        "as \"NumberParams\", \"MaxOutParameters\" as \"MaxOutParams\", \"NullCall\" from dbc.functions where "
        "upper(\"Database\") in (DATABASE, 'SYSLIB') order by \"Database\", \"Function\", \"SpecificName\"",
    };
    for (const char* schema : {"public", "lfx_catalogue_case"}) {
        ASSERT_EQ(value(std::string("SET search_path = ") + schema + ", syslib; SELECT 1"), "1");
        for (const std::string query : queries) {
            auto rows = [&](const std::string& q) {
                return value("SELECT count(*) || ': ' || coalesce(string_agg(r::text, '; '), '') FROM (" + q + ") r");
            };
            std::string before = query;
            for (size_t at = before.find("dbc.functions"); at != std::string::npos;
                 at = before.find("dbc.functions", at + 1))
                before.replace(at, 13, "qor_reference.functions");
            const std::string now = rows(query);
            EXPECT_EQ(now, rows(before)) << schema << ": " << query;
            EXPECT_NE(now.substr(0, 3), "0: ") << schema << ": " << query;
        }
    }
}

}  // namespace
