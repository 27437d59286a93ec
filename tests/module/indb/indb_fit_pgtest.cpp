// A whole PROC LFX run in the database against the same run with
// USESQL=NO (the rows read through the library's engine) on one table with
// weights, frequencies, NULLs, NaN and infinities: the crossproducts (OUTSSCP=) agree
// to 1e-12 relative and the estimates (OUTEST=) to 1e-10, with numeric and
// character BY groups holding NULLs in the host's order.  A dropped
// function under DBMUST ends the step; without DBMUST the fallback gives
// the same results.  (Observation-level output in the database is the
// business of the procedure's own notes, tested with its bridge stand-in.)
// A wrong password is a clear error that never shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "csv_rows.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

using table = lfxtest::csv_rows;

// Same shape, same texts, numbers within rel (relative to the larger of 1
// and the value).
void expect_close(const table& a, const table& b, double rel, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    ASSERT_GT(a.size(), 1u) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].size(), b[i].size()) << what << " row " << i;
        for (size_t j = 0; j < a[i].size(); ++j) {
            char* ea = nullptr;
            char* eb = nullptr;
            const double x = std::strtod(a[i][j].c_str(), &ea);
            const double y = std::strtod(b[i][j].c_str(), &eb);
            if (i > 0 && !a[i][j].empty() && *ea == '\0' && *eb == '\0')
                EXPECT_NEAR(x, y, rel * std::max(1.0, std::fabs(x))) << what << " row " << i << " column " << a[0][j];
            else
                EXPECT_EQ(a[i][j], b[i][j]) << what << " row " << i << " column " << j;
        }
    }
}

struct IndbFit : ::testing::Test, lfxtest::program_host {
    IndbFit() : program_host("indb-fit") {}
    std::string libname(lfxtest::pg_server* pg, const std::string& password, const std::string& options = "") {
        return "libname pg postgres user=postgres password='" + password + "' host='" + pg->socket_dir() +
               "' port=" + std::to_string(pg->port()) + " database=postgres schema=public " + options + ";\n";
    }
    int64_t run(const std::string& program) {
        const auto outcomes = lfxtest::run_program_in_process(session, program);
        return outcomes.empty() ? -1 : outcomes.back().return_code;
    }
    std::string log() { return session.log().copy(); }
    // A setting of the server, read on a connection of its own.
    static std::string pg_setting(lfxtest::pg_server* pg, const std::string& name);
    table work(const std::string& member) { return lfxtest::read_csv_rows(dir + "/work/" + member + ".csv"); }
    // Rows stored in the order of g, not of c: read locally with BY c,
    // they come back ordered by the engine.
    void make_table(lfxtest::pg_server* pg) {
        ASSERT_EQ(pg->exec(R"SQL(
drop table if exists fit;
create table fit (g int4, c varchar(8), y float8, x1 float8, x2 numeric(10,3), w float8, f float8);
insert into fit
select g, c, case when i % 29 = 0 then 'NaN'::float8 else 1 + 2 * x1 + 0.5 * x2::float8 + sin(i) end, x1, x2, w, f
from (select i, case when i % 10 = 0 then null else i % 3 end as g,
             case when i % 9 = 0 then null when i % 9 = 1 then '' else 'k' || (i % 2)::text end as c,
             case when i % 31 = 0 then null else cos(i) * 3 end as x1, (i % 7)::numeric(10,3) as x2,
             case when i % 13 = 0 then -1 when i % 17 = 0 then null when i % 19 = 0 then 'NaN'::float8
                  when i % 37 = 0 then 'Infinity'::float8 else 1 + (i % 4) end as w,
             case when i % 11 = 0 then 0.5 when i % 23 = 0 then null else 1 + (i % 3) * 0.7 end as f
      from generate_series(1, 400) as i) as s
order by g nulls first, i;
)SQL"),
                  "");
    }
};

TEST_F(IndbFit, InTheDatabaseAndLocallyAgree) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    struct variant {
        const char* table;
        const char* by;
    } variants[] = {{"fit", ""}, {"fit", "by g;"}, {"fit", "by c;"}};
    int k = 0;
    for (const variant& v : variants) {
        const std::string tag = std::to_string(++k);
        const std::string body = std::string(" outsscp=work.s") + "%T" + " outest=work.e%T;\n model y = x1 x2;\n weight w;\n freq f;\n " +
                                 v.by + "\nrun;\n";
        auto with = [&](const std::string& t) {
            std::string b = body;
            for (size_t at; (at = b.find("%T")) != std::string::npos;) b.replace(at, 2, t);
            return b;
        };
        const size_t before = log().size();
        ASSERT_EQ(run(libname(pg, pg->password()) + "proc lfx data=pg." + v.table + with("db" + tag)), 0) << log();
        EXPECT_NE(log().find("were computed in the database", before), std::string::npos) << log().substr(before);
        ASSERT_EQ(run(libname(pg, pg->password()) + "proc lfx data=pg." + v.table + " usesql=no" + with("lo" + tag)), 0)
            << log().substr(before);
        expect_close(work("sdb" + tag), work("slo" + tag), 1e-12, std::string("OUTSSCP ") + v.by);
        expect_close(work("edb" + tag), work("elo" + tag), 1e-10, std::string("OUTEST ") + v.by);
    }
    // The BY groups came in the host's order: missing (or blank) first.
    const table by_g = work("edb2");
    ASSERT_GE(by_g.size(), 4u);
    EXPECT_EQ(by_g[1][0], "");  // an ordinary missing value is an empty field
    EXPECT_EQ(by_g[2][0], "0");
    const table by_c = work("edb3");
    ASSERT_GE(by_c.size(), 3u);
    EXPECT_EQ(by_c[1][0], "");
    EXPECT_EQ(by_c[2][0], "k0");
    EXPECT_EQ(log().find(pg->password()), std::string::npos);
    EXPECT_EQ(output->listing().find(pg->password()), std::string::npos);
}

// One step in the database talks to the server over one connection (the
// member's columns, the table-services sessions, HELP TABLE, the function
// check and the bridge's query share it), reads the table's columns once
// and checks the formats of all its variables with one query; a second
// step does the same.  Each statement of a new backend costs a round trip
// and its first looks at the catalogue: the table and its columns come in
// one statement, which tells the current schema too (the table-services
// sessions ask for it) and whether the bridge may use the crossproducts
// aggregate, so that the step sends seven statements and one DISCARD
// TEMP.  The server logs every connection and statement.
TEST_F(IndbFit, OneConnectionAndOneFormatQueryPerStep) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    auto logging = [&](const char* connections, const char* statements) {
        ASSERT_EQ(pg->exec(std::string("ALTER SYSTEM SET log_connections = ") + connections), "");
        ASSERT_EQ(pg->exec(std::string("ALTER SYSTEM SET log_statement = '") + statements + "'"), "");
        ASSERT_EQ(pg->exec("SELECT pg_reload_conf()"), "");
        // The postmaster rereads its settings on its own time (a minute is a
        // safety net).
        const std::string wait = std::string("DO $$BEGIN IF current_setting('log_statement') <> '") + statements +
                                 "' THEN RAISE EXCEPTION 'not yet'; END IF; END$$";
        for (int k = 0; k < 3000 && !pg->exec(wait).empty(); ++k) usleep(20000);
        ASSERT_EQ(pg->exec(wait), "");
    };
    logging("on", "all");
    for (int step = 0; step < 2; ++step) {
        const size_t before = pg->server_log().size();
        const size_t log_before = log().size();
        ASSERT_EQ(run(libname(pg, pg->password()) + "proc lfx data=pg.fit outest=work.one;\n model y = x1 x2;\n "
                                                    "weight w;\n freq f;\nrun;\n"),
                  0)
            << log();
        EXPECT_NE(log().find("were computed in the database", log_before), std::string::npos) << log().substr(log_before);
        const std::string server = pg->server_log().substr(before);
        int connections = 0, format_queries = 0, column_reads = 0, table_reads = 0, schema_queries = 0, statements = 0,
            discards = 0;
        std::istringstream lines(server);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("connection authorized: user=postgres") != std::string::npos) ++connections;
            const bool statement = line.find("LOG:  statement: ") != std::string::npos ||
                                   line.find("LOG:  execute <unnamed>: ") != std::string::npos;
            if (!statement) continue;
            if (line.find("DISCARD TEMP") == std::string::npos)
                ++statements;
            else
                ++discards;
            if (line.find("qor_puti(") != std::string::npos) ++format_queries;
            if (line.find("FROM pg_catalog.pg_attribute a") != std::string::npos ||
                line.find("JOIN pg_catalog.pg_attribute a") != std::string::npos) {
                if (line.find("_QOR_TEMP_") == std::string::npos) ++column_reads;
            }
            if (line.find("c.relname IN ($2, $3, $4)") != std::string::npos) ++table_reads;
            if (line.find("statement: SELECT pg_catalog.current_schema()") != std::string::npos) ++schema_queries;
        }
        EXPECT_EQ(connections, 1) << server;
        EXPECT_EQ(format_queries, 1) << server;
        // The member's columns are read once: describing the data set and
        // opening it share them; with its table.
        EXPECT_EQ(column_reads, 1) << server;
        EXPECT_EQ(table_reads, 1) << server;
        EXPECT_EQ(schema_queries, 0) << server;
        // HELP TABLE's empty table takes two: its query described in a
        // read-only transaction, then the table made from the description.
        EXPECT_EQ(statements, 8) << server;
        // HELP TABLE's temporary table is dropped before the next session;
        // the queries leave nothing to drop.
        EXPECT_EQ(discards, 1) << server;
        EXPECT_EQ(server.find(pg->password()), std::string::npos);
    }
    logging("off", "none");
}

// Means large beside the spread (x_m = m + z with z of sd about 1, m from
// 1e3 to 1e8; y_m = 10m + 2z + x2 + e): the server's sums are taken about
// a centre, so the fits in the database (through the aggregate with
// parallel workers forced, each summing about its own first row, and
// through the plain SQL sums) equal those of the rows read locally to 1e-9,
// with and without BY groups, WEIGHT and FREQ; a variable constant up to
// its last bit gets the note on nearly constant variables either way.
TEST_F(IndbFit, LargeMeansFitAsTheRowsReadLocally) {
    LFX_REQUIRE_PG_SERVER(pg);
    std::string columns, values, models;
    for (int m = 3; m <= 8; ++m) {
        const std::string e = std::to_string(m), mean = "1e" + e;
        columns += ", x" + e + " float8, y" + e + " float8";
        values += ", " + mean + " + z, 10 * " + mean + " + 2 * z + x2 + e";
        models += " model y" + e + " = x" + e + " x2" + (m == 3 ? " xc" : "") + ";\n";
    }
    ASSERT_EQ(pg->exec("drop table if exists big;\n"
                       "create table big (g int4, w float8, f float8, x2 float8, xc float8" + columns + ");\n"
                       "insert into big select g, w, f, x2, 1e8 + (i % 2) * 1.5e-8" + values +
                       " from (select i, i % 3 as g, 1 + (i % 3) * 0.5 as w, 1 + (i % 4) as f, (i % 7)::float8 as x2,"
                       " cos(i * 0.7) * 1.3 as z, sin(i * 1.3) * 0.5 as e from generate_series(1, 3000) as i) as s"
                       " order by g, i;"),
              "");
    // Parallel plans for every query of this login: the aggregate's
    // workers each sum part of a group and the combine function joins them.
    ASSERT_EQ(pg->exec("ALTER ROLE " + pg->user() +
                       " SET max_parallel_workers_per_gather = 4; ALTER ROLE " + pg->user() +
                       " SET parallel_leader_participation = off; ALTER ROLE " + pg->user() +
                       " SET parallel_setup_cost = 0; ALTER ROLE " + pg->user() +
                       " SET parallel_tuple_cost = 0; ALTER ROLE " + pg->user() +
                       " SET min_parallel_table_scan_size = 0"),
              "");
    const char* const bys[] = {"", " by g;\n"};
    const char* const weights[] = {"", " weight w;\n freq f;\n"};
    int k = 0;
    for (const char* by : bys)
        for (const char* weight : weights) {
            const std::string tag = std::to_string(++k);
            auto program = [&](const std::string& name, const char* options) {
                return libname(pg, pg->password()) + "proc lfx data=pg.big " + options + " edf outest=work." + name +
                       tag + " noprint;\n" + models + weight + by + "run;\n";
            };
            const std::string what = std::string("case ") + tag + ":" + by + weight;
            size_t before = log().size();
            ASSERT_EQ(run(program("lo", "usesql=no")), 0) << log().substr(before);
            EXPECT_NE(log().find("The variable xc is nearly constant", before), std::string::npos)
                << log().substr(before);
            const table local = work("lo" + tag);
            before = log().size();
            ASSERT_EQ(run(program("ag", "")), 0) << log().substr(before);
            EXPECT_NE(log().find("were computed in the database", before), std::string::npos) << log().substr(before);
            EXPECT_NE(log().find("The variable xc is nearly constant", before), std::string::npos)
                << log().substr(before);
            expect_close(work("ag" + tag), local, 1e-9, "aggregate, " + what);
            ASSERT_EQ(pg->exec("ALTER AGGREGATE lfx_bridge.qor_sscp(float8, float8, \"any\") RENAME TO qor_sscp_off"),
                      "");
            before = log().size();
            const int64_t rc = run(program("sq", ""));
            ASSERT_EQ(pg->exec("ALTER AGGREGATE lfx_bridge.qor_sscp_off(float8, float8, \"any\") RENAME TO qor_sscp"),
                      "");
            ASSERT_EQ(rc, 0) << log().substr(before);
            EXPECT_NE(log().find("were computed in the database", before), std::string::npos) << log().substr(before);
            expect_close(work("sq" + tag), local, 1e-9, "plain SQL sums, " + what);
        }
    ASSERT_EQ(pg->exec("ALTER ROLE " + pg->user() + " RESET ALL"), "");
}

// A restricted fit and a DELETE refit in the database, on a regressor x3
// of mean 1e7 or 1e8 and spread 1 (tests/oracle/large_means): the
// server's crossproducts take the same exact refit path as the rows read
// locally, and the intercept's standard error agrees with R's centred fit
// to 1e-9 (sweeping x3 out again in doubles loses 1e-6 of it at 1e7).
TEST_F(IndbFit, RefitsAtLargeMeansAgreeWithACentredFit) {
    LFX_REQUIRE_PG_SERVER(pg);
    std::map<std::string, double> expected;
    {
        const table e = lfxtest::read_csv_rows(LFX_ORACLE_DIR "/large_means/expected.csv");
        for (size_t i = 1; i < e.size(); ++i)
            if (e[i].size() == 2) expected[e[i][0]] = std::strtod(e[i][1].c_str(), nullptr);
    }
    for (const char* mean : {"1e7", "1e8"}) {
        const table rows = lfxtest::read_csv_rows(std::string(LFX_ORACLE_DIR "/large_means/data/mean_") + mean + ".csv");
        std::string values;
        for (size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].size() != 5) continue;
            values += std::string(values.empty() ? "" : ",") + "(" + rows[i][0] + "," + rows[i][1] + "," + rows[i][2] +
                      "," + rows[i][3] + "," + rows[i][4] + ")";
        }
        ASSERT_EQ(pg->exec("drop table if exists lm; create table lm (x1 float8, x2 float8, x3 float8, x4 float8,"
                           " y float8); insert into lm values " + values + ";"),
                  "");
        const char* const programs[][2] = {{"restrict", "model y = x1 x2 x3 x4; restrict x3 = 0; run;"},
                                           {"delete", "model y = x1 x2 x3 x4; run; delete x3; run;"}};
        for (const auto& program : programs) {
            const std::string where = std::string(program[0]) + " at mean " + mean;
            const size_t before = log().size();
            ASSERT_EQ(run(libname(pg, pg->password()) + "proc lfx data=pg.lm outest=work.est outseb noprint; " +
                          program[1] + " quit;"),
                      0)
                << log().substr(before);
            EXPECT_NE(log().find("were computed in the database", before), std::string::npos) << log().substr(before);
            const table est = work("est");
            ASSERT_GT(est.size(), 1u) << where;
            auto column = [&](const std::string& name) {
                for (size_t j = 0; j < est[0].size(); ++j)
                    if (est[0][j] == name) return j;
                ADD_FAILURE() << "no column " << name;
                return size_t{0};
            };
            const std::vector<std::string>* parms = nullptr;
            const std::vector<std::string>* seb = nullptr;
            for (size_t i = 1; i < est.size(); ++i) {
                if (est[i].size() != est[0].size()) continue;
                if (est[i][column("_TYPE_")] == "PARMS") parms = &est[i];
                if (est[i][column("_TYPE_")] == "SEB") seb = &est[i];
            }
            ASSERT_TRUE(parms != nullptr && seb != nullptr) << where;
            const std::string key = std::string(program[0]) + "." + mean + ".";
            for (const char* name : {"Intercept", "x1", "x2", "x4"}) {
                const double b = expected.at(key + name), se = expected.at(key + "se." + name);
                EXPECT_NEAR(std::strtod((*parms)[column(name)].c_str(), nullptr), b, 1e-9 * std::fabs(b))
                    << where << " " << name;
                EXPECT_NEAR(std::strtod((*seb)[column(name)].c_str(), nullptr), se, 1e-9 * se) << where << " SE " << name;
            }
        }
    }
}

TEST_F(IndbFit, DroppedFunctionUnderDbmustIsAnErrorElseTheFallbackAgrees) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    const std::string model = " outest=work.%E;\n model y = x1 x2;\n weight w;\n freq f;\nrun;\n";
    auto est = [&](const char* name) {
        std::string m = model;
        m.replace(m.find("%E"), 2, name);
        return m;
    };
    ASSERT_EQ(run(libname(pg, pg->password()) + "proc lfx data=pg.fit" + est("ref")), 0) << log();
    ASSERT_EQ(pg->exec("alter function syslib.qor_tovb(float8) rename to qor_tovb_gone"), "");
    const size_t before = log().size();
    EXPECT_EQ(run(libname(pg, pg->password(), "sqlgeneration=dbmust") + "proc lfx data=pg.fit" + est("must")), 1012);
    EXPECT_NE(log().find("1 of the required functions is not published in the database", before), std::string::npos)
        << log().substr(before);
    EXPECT_NE(log().find("must be processed in the database (SQLGENERATION=DBMUST), but it cannot be.", before),
              std::string::npos);
    // Without DBMUST the missing function is a note and the fit is made
    // from the rows read locally.
    EXPECT_EQ(run(libname(pg, pg->password()) + "proc lfx data=pg.fit" + est("fallback")), 0) << log();
    EXPECT_NE(log().find("NOTE: The UDF QOR_TOVB has not been published."), std::string::npos) << log();
    ASSERT_EQ(pg->exec("alter function syslib.qor_tovb_gone(float8) rename to qor_tovb"), "");
    expect_close(work("ref"), work("fallback"), 1e-10, "OUTEST after the fallback\n" + log().substr(before));
}

TEST_F(IndbFit, WrongPasswordIsAClearErrorAndNeverShown) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    const std::string wrong = "Wr0ngPa55";
    EXPECT_NE(run(libname(pg, wrong) + "options debug='zsql* zqvmh* sqlnotes=-1' msglevel=i;\n"
                                       "proc lfx data=pg.fit;\n model y = x1;\nrun;\n"),
              0);
    EXPECT_NE(log().find("password authentication failed for user \"postgres\""), std::string::npos) << log();
    EXPECT_EQ(log().find(wrong), std::string::npos) << log();
    EXPECT_EQ(output->listing().find(wrong), std::string::npos);
    EXPECT_EQ(pg->server_log().find(wrong), std::string::npos);
}

TEST_F(IndbFit, EveryDiagnosticSwitchKeepsThePasswordHidden) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    ASSERT_EQ(run("options msglevel=i debug='zsql* zqvmh* sqlnotes=-1';\n" +
                  libname(pg, pg->password()) + "proc lfx data=pg.fit;\n model y = x1 x2;\n by g;\nrun;\n"),
              0)
        << log();
    EXPECT_NE(log().find("password=********"), std::string::npos) << log();
    // The option dump shows neither the password nor its length.
    EXPECT_NE(log().find("--- text value=********"), std::string::npos);
    EXPECT_EQ(log().find("length=" + std::to_string(pg->password().size()) + " value=********"), std::string::npos);
    // The traced names are as long as the names, not as the buffers bound
    // for them.
    EXPECT_NE(log().find("has been published"), std::string::npos);
    EXPECT_NE(log().find("is published with the specific name"), std::string::npos);
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
    const std::string& secret = pg->password();
    for (size_t at = 0; at + 6 <= secret.size(); ++at) {
        EXPECT_EQ(log().find(secret.substr(at, 6)), std::string::npos) << at;
        EXPECT_EQ(output->listing().find(secret.substr(at, 6)), std::string::npos) << at;
    }
}

std::string IndbFit::pg_setting(lfxtest::pg_server* pg, const std::string& name) {
    PGconn* c = pg->connect();
    std::string value;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, ("SHOW " + name).c_str());
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) value = PQgetvalue(r, 0, 0);
        PQclear(r);
    }
    PQfinish(c);
    return value;
}

// The table-services switches: the session's information listing, with
// names, versions and limits as the server reports them, the detail notes
// of the note level, and the traces of the bind, describe, fetch and check
// routines, all without the password.
TEST_F(IndbFit, SessionSwitchesListWhatTheServerSays) {
    LFX_REQUIRE_PG_SERVER(pg);
    make_table(pg);
    ASSERT_EQ(run("options msglevel=i debug='zqvmh zqvmhac=3 zqvmhd zqvmhf zqvmhm zqvmhmi "
                  "zqvmhme sqlnotes=-1';\n" +
                  libname(pg, pg->password()) + "proc lfx data=pg.fit;\n model y = x1 x2;\nrun;\n"),
              0)
        << log();
    const std::string& text = log();
    const std::string server = pg->socket_dir() + ":" + std::to_string(pg->port());
    for (const std::string& line :
         {std::string("\nDatabase name=postgres\n"), std::string("\nSchema name=public\n"),
          "\nServer name=" + server + "\n", std::string("\nDBMS name=PostgreSQL\n"), std::string("\nDBMS version=15."),
          std::string("\nDriver name=qvlipe\n"), std::string("\nDriver version=libpq "),
          std::string("\nMAX_COLUMN_NAME_LEN=63\n"), std::string("\nMAX_IDENTIFIER_LEN=63\n"),
          std::string("\nMAX_USER_NAME_LEN=63\n"), std::string("\nMAX_COLUMNS_IN_TABLE=1600\n"),
          "\nMAX_DRIVER_CONNECTIONS=" + pg_setting(pg, "max_connections") + "\n", std::string("\nMAX_ROW_SIZE=0\n"),
          std::string("\nQOR_FORMATS=1\n"), std::string("\nTXN_CAPABLE=QVMH_TC_ALL\n"),
          std::string("*** end zqvmhi ***"),
          // Detail notes.
          std::string("NOTE: The session is opened as a DBMS connection."),
          std::string("NOTE: The driver qvlipe and its database can commit and roll back transactions."),
          std::string("NOTE: A statement sent to the database may be at most 1048576 characters long."),
          std::string("NOTE: The query sent to the database is: select"),
          // Traces.
          std::string("\n+++ begin zqvmhac +++\n"), std::string("\nzqvmhac: calling QVMHBindCol for column 1\n"),
          std::string("\n+++ end zqvmhac +++\n"), std::string("\n--- begin zqvmhd ---\n"), std::string("\nzqvmhd: column=1 name="),
          std::string("\n=== begin zqvmhf ===\n"), std::string("\n=== end zqvmhf ===\n"),
          std::string("\nzqvmhmi: begin --- QVMHSetConnectAttr\n"),
          std::string("\nzqvmhmi: Memory pool has already been created. QVMHExecDirect\n"),
          std::string("\nzqvmhmi: Buffer has been allocated. QVMHSetConnectAttr\n"),
          std::string("\nzqvmhm: begin ========= QVMHExecDirect\n"), std::string("\nzqvmhm: end =========== QVMHFetch\n"),
          std::string("\nzqvmhm: end ----- unknown\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    const std::string& secret = pg->password();
    for (size_t at = 0; at + 6 <= secret.size(); ++at) EXPECT_EQ(text.find(secret.substr(at, 6)), std::string::npos);
}

}  // namespace
