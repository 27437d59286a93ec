// What a step says when the database fails it on the way: a failed
// crossproducts query is the reason the rows are read locally; a
// connection the server ended shows the server's reason, and the rows of
// an ended snapshot say that the table may have changed; a table locked
// by another session times out once, not once per query; a login without
// the TEMP privilege falls back with notes; the server's words inside a
// note are quoted.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <sstream>
#include <string>

#include "dbms/connection_pool.h"
#include "dbms/dbms_library.h"
#include "dbms/dbms_rows.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

struct IndbFailures : ::testing::Test, lfxtest::program_host {
    IndbFailures() : program_host("indb-failures") {}
    std::string libname(lfxtest::pg_server* pg, const std::string& options = "", bool plain = true) {
        return "libname pg postgres user=" + (plain ? pg->plain_user() : pg->user()) + " password='" +
               (plain ? pg->plain_password() : pg->password()) + "' host='" + pg->socket_dir() +
               "' port=" + std::to_string(pg->port()) + " database=postgres schema=public " + options + ";\n";
    }
    int64_t run(const std::string& program) {
        log_from_ = session.log().copy().size();
        const auto outcomes = lfxtest::run_program_in_process(session, program);
        return outcomes.empty() ? -1 : outcomes.back().return_code;
    }
    std::string log() { return session.log().copy().substr(log_from_); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    // A line of the log that begins with the word (what the run itself
    // says at that level).
    bool line_begins(const std::string& word) {
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(word, 0) == 0) return true;
        return false;
    }

private:
    size_t log_from_ = 0;
};

const char* const no_reason = "no reason against the database was recorded";

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The crossproducts query fails on a row the checks never read (a row
// policy raises an error past row 40): the rows are read locally, and the
// failure is the reason.  A row policy that ends its own connection shows
// the server's reason for ending it.
TEST_F(IndbFailures, AFailedCrossproductsQueryIsTheReason) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string user = pg->plain_user();
    ASSERT_EQ(pg->exec("drop table if exists failing, ending; "
                       "create table failing as select i, sin(i) + i * 0.5 as y, i::float8 as x "
                       "from generate_series(1, 50) as i; create table ending as select * from failing; "
                       "create or replace function failing_row(i int) returns boolean language plpgsql as $$ begin "
                       "if i > 40 then raise exception 'row % may not be read', i; end if; return true; end $$; "
                       "create or replace function ending_row(i int) returns boolean language plpgsql security "
                       "definer as $$ begin if i > 40 then perform pg_terminate_backend(pg_backend_pid()); end if; "
                       "return true; end $$; "
                       "alter table failing enable row level security; create policy failing_rows on failing using "
                       "(failing_row(i)); alter table ending enable row level security; create policy ending_rows on "
                       "ending using (ending_row(i)); grant select on failing, ending to " +
                       user + ";"),
              "");
    // The reasons are shown with their notes.
    const std::string notes = "options sql_ip_trace=note;\n";
    run(libname(pg) + notes + "proc lfx data=pg.failing;\n model y = x;\nrun;\n");
    EXPECT_TRUE(logged("row 41 may not be read")) << log();
    EXPECT_TRUE(logged("The database could not compute the crossproducts.")) << log();
    EXPECT_FALSE(logged(no_reason)) << log();
    run(libname(pg) + notes + "proc lfx data=pg.ending;\n model y = x;\nrun;\n");
    EXPECT_TRUE(logged("terminating connection due to administrator command")) << log();
    EXPECT_FALSE(logged("server closed the connection unexpectedly")) << log();
    EXPECT_FALSE(logged(no_reason)) << log();
}

// Another session holds a lock on the table: with QUERY_TIMEOUT=1, the
// format check stops at its first time-out, which is the reason the rows
// are read locally; no later query waits for the lock again but the
// copy of the rows, which the lock stops too.
TEST_F(IndbFailures, ALockedTableTimesOutOnce) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists locked; create table locked as select sin(i) + i * 0.5 as y, "
                       "i::float8 as x1, cos(i) as x2, (i % 7)::float8 as x3, (i % 5)::float8 as x4 "
                       "from generate_series(1, 50) as i; grant select on locked to " +
                       pg->plain_user() + ";"),
              "");
    PGconn* holder = pg->connect();
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE locked IN ACCESS EXCLUSIVE MODE;"));
    const std::string before = pg->server_log();
    run(libname(pg, "query_timeout=1") + "options sql_ip_trace=note;\nproc lfx data=pg.locked;\n model y = x1 x2 x3 x4;\nrun;\n");
    const std::string server = pg->server_log().substr(before.size());
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_TRUE(logged("The database did not finish checking the formats within the time allowed")) << log();
    EXPECT_FALSE(logged(no_reason)) << log();
    // HELP TABLE, the first format query, the copy of the rows.
    EXPECT_EQ(count_of(server, "canceling statement due to statement timeout"), 3u) << server << "\n" << log();
}

// A login without the TEMP privilege: HELP TABLE fails and the catalogue
// query answers instead, which is no reason against the database: under
// DBMUST too the fit runs in the database with notes only (no WARNING, no
// ERROR).  When the formats must be applied exactly and the login may not run
// the formatting function, DBMUST ends the step, and the server's words in
// a note are quoted, so that their "ERROR:" is not the run's.
TEST_F(IndbFailures, NoTempUnderDbmustAndTheServersWordsQuoted) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string user = pg->plain_user();
    ASSERT_EQ(pg->exec("drop table if exists notemp; create table notemp as select sin(i) + i * 0.5 as y, "
                       "i::float8 as x from generate_series(1, 50) as i; grant select on notemp to " +
                       user + "; revoke temporary on database postgres from public;"),
              "");
    const std::string step = "proc lfx data=pg.notemp;\n model y = x;\nrun;\n";
    EXPECT_EQ(run(libname(pg, "sqlgeneration=dbmust") + step), 0) << log();
    EXPECT_TRUE(logged("NOTE: HELP DATA with PROC SQL failed")) << log();
    EXPECT_TRUE(logged("were computed in the database")) << log();
    EXPECT_FALSE(logged("WARNING")) << log();
    EXPECT_FALSE(logged("ERROR")) << log();
    ASSERT_EQ(pg->exec("grant temporary on database postgres to public; revoke execute on function "
                       "syslib.qor_puti(anyelement, text, text, text) from public;"),
              "");
    const int64_t rc = run("options strictformats;\n" + libname(pg, "sqlgeneration=dbmust") + step);
    const std::string must = log();
    run("options nostrictformats;\n");
    ASSERT_EQ(pg->exec("grant execute on function syslib.qor_puti(anyelement, text, text, text) to public;"), "");
    EXPECT_EQ(rc, 1012) << must;
    EXPECT_NE(must.find("The database's diagnostics were: \""), std::string::npos) << must;
    std::istringstream in(must);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("NOTE:", 0) == 0) {
            const size_t error = line.find("ERROR:");
            EXPECT_TRUE(error == std::string::npos || line.find('"') < error) << line;
            if (line.find("diagnostics were") != std::string::npos) {
                EXPECT_EQ(line.back(), '"') << line;
            }
        }
}

// A server error met on the way is quoted with the severity the server
// sent, whatever level the run's own message about it has: the same words
// when the step falls back and under DBMUST, where it ends the step.
TEST_F(IndbFailures, TheServersSeverityIsQuotedOnEveryPath) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string user = pg->plain_user();
    ASSERT_EQ(pg->exec("drop table if exists quoting; create table quoting as select sin(i) + i * 0.5 as y, "
                       "i::float8 as x from generate_series(1, 30) as i; grant select on quoting to " +
                       user + "; revoke execute on function syslib.qor_puti(anyelement, text, text, text) from public;"),
              "");
    const std::string step = "proc lfx data=pg.quoting;\n model y = x;\nrun;\n";
    std::string quoted[2];
    for (int k = 0; k < 2; ++k) {
        run("options strictformats;\n" + libname(pg, k == 0 ? "" : "sqlgeneration=dbmust") + step);
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.find("The database's diagnostics were: ") != std::string::npos && quoted[k].empty())
                quoted[k] = line;
    }
    run("options nostrictformats;\n");
    ASSERT_EQ(pg->exec("grant execute on function syslib.qor_puti(anyelement, text, text, text) to public;"), "");
    EXPECT_NE(quoted[0].find("\"ERROR: permission denied for function qor_puti (SQLSTATE 42501"), std::string::npos)
        << quoted[0];
    EXPECT_EQ(quoted[0], quoted[1]);
}

// The step's snapshot ended by the server (its backend terminated, as an
// idle-in-transaction time-out or an administrator does) before the rows
// are copied in it: the copy says that the table may have changed during
// the step, with the server's reason, not that its columns cannot be read
// in libpq's words.
TEST_F(IndbFailures, AnEndedSnapshotSaysSoWithTheServersReason) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists kept; create table kept as select i::float8 as y from "
                       "generate_series(1, 10) as i;"),
              "");
    std::string error;
    const auto lib = lfxhost::dbms_library::from_options(
        "PG",
        {{"USER", pg->user()}, {"PASSWORD", pg->password()}, {"SERVER", pg->socket_dir()},
         {"PORT", std::to_string(pg->port())}, {"DATABASE", "postgres"}, {"SCHEMA", "public"}},
        error);
    ASSERT_NE(lib, nullptr) << error;
    PGconn* c = lfxhost::dbms_connect(*lib, error);
    ASSERT_NE(c, nullptr) << error;
    PGresult* begun = PQexec(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT count(*) FROM kept");
    ASSERT_EQ(PQresultStatus(begun), PGRES_TUPLES_OK);
    PQclear(begun);
    lfxhost::dbms_keep_snapshot(c);
    const int backend = PQbackendPID(c);
    lfxhost::dbms_release(c);
    PGconn* watcher = pg->connect();
    ASSERT_EQ(PQstatus(watcher), CONNECTION_OK);
    PQclear(PQexec(watcher, ("SELECT pg_terminate_backend(" + std::to_string(backend) + ")").c_str()));
    // Until the backend is gone (the server has sent its reason).
    for (;;) {
        PGresult* r = PQexec(watcher, ("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                       std::to_string(backend)).c_str());
        const bool gone = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "0";
        PQclear(r);
        if (gone) break;
    }
    PQfinish(watcher);
    std::string path;
    lfxhost::dbms_member_settings settings;
    const std::string copied =
        lfxhost::fetch_dbms_member(*lib, "kept", dir + "/rows", path, {}, true, &settings);
    lfxhost::dbms_close_idle();
    EXPECT_NE(copied.find("The table of PG.KEPT may have changed during the step"), std::string::npos) << copied;
    EXPECT_NE(copied.find("terminating connection due to administrator command"), std::string::npos) << copied;
    EXPECT_EQ(copied.find("server closed the connection"), std::string::npos) << copied;
}

}  // namespace
