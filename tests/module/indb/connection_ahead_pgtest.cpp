// A step whose PROC statement names a database library has its connection
// opened on a thread while the procedure loads: the step's first request
// gets that very connection (one backend, one login), a failed opening
// reaches the first request once and the next request tries again, a
// connection no one took goes at the step's end, and the search path rides
// in the connection's startup options with its blanks, quotes and
// backslashes intact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <string>

#include "dbms/connection_pool.h"
#include "parser/program.h"
#include "pg_server.h"
#include "program_runner.h"

namespace {

// One value of a query on a connection of its own ("" when there is none).
std::string value_of(lfxtest::pg_server* pg, const std::string& sql) {
    PGconn* c = pg->connect();
    std::string v;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, sql.c_str());
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) v = PQgetvalue(r, 0, 0);
        PQclear(r);
    }
    PQfinish(c);
    return v;
}

// The number of backends that satisfy a condition on pg_stat_activity
// once it has reached want (backends come and go on their own time; a
// minute is a safety net, not a measure); the last count seen.
int backends_reach(lfxtest::pg_server* pg, const std::string& condition, int want) {
    int n = -1;
    for (int k = 0; k < 3000; ++k) {
        const std::string count = value_of(pg, "SELECT count(*) FROM pg_stat_activity WHERE " + condition);
        n = count.empty() ? -1 : std::stoi(count);
        if (n == want) break;
        usleep(20000);
    }
    return n;
}

std::string value_on(PGconn* c, const char* sql) {
    PGresult* r = PQexec(c, sql);
    std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return v;
}

struct ConnectionAhead : ::testing::Test, lfxtest::program_host {
    ConnectionAhead() : program_host("connection-ahead") {}
    void TearDown() override { lfxhost::dbms_close_idle(); }
    // The connection string the pool takes (the library's, without its
    // schema), marked with an application name of its own.
    std::string conninfo(lfxtest::pg_server* pg, const std::string& application, const std::string& password) {
        return "host='" + pg->socket_dir() + "' port='" + std::to_string(pg->port()) + "' dbname='postgres' user='" +
               pg->user() + "' password='" + password + "' application_name='" + application + "'";
    }
};

TEST_F(ConnectionAhead, TheRequestGetsTheConnectionOpenedAhead) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string info = conninfo(pg, "lfx-ahead-1", pg->password());
    lfxhost::dbms_open_ahead(info, "public, syslib");
    // Open before anyone asked for it.
    ASSERT_EQ(backends_reach(pg, "application_name = 'lfx-ahead-1'", 1), 1);
    const std::string pid = value_of(pg, "SELECT pid FROM pg_stat_activity WHERE application_name = 'lfx-ahead-1'");
    std::string error;
    PGconn* c = lfxhost::dbms_acquire(info, "public, syslib", error);
    ASSERT_NE(c, nullptr) << error;
    EXPECT_EQ(value_on(c, "SELECT pg_backend_pid()"), pid);
    EXPECT_EQ(value_on(c, "SHOW search_path"), "public, syslib");
    lfxhost::dbms_release(c);
    // Asked for again within the step: the same connection.
    c = lfxhost::dbms_acquire(info, "public, syslib", error);
    ASSERT_NE(c, nullptr) << error;
    EXPECT_EQ(value_on(c, "SELECT pg_backend_pid()"), pid);
    lfxhost::dbms_release(c);
    EXPECT_EQ(backends_reach(pg, "application_name = 'lfx-ahead-1'", 1), 1);
    lfxhost::dbms_close_idle();
    EXPECT_EQ(backends_reach(pg, "application_name = 'lfx-ahead-1'", 0), 0);
}

TEST_F(ConnectionAhead, UnusedConnectionGoesAtTheStepsEnd) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string info = conninfo(pg, "lfx-ahead-2", pg->password());
    lfxhost::dbms_open_ahead(info, "");
    lfxhost::dbms_open_ahead(info, "");  // one connection, however often it is asked ahead
    lfxhost::dbms_close_idle();          // waits for the opening, then closes it
    EXPECT_EQ(backends_reach(pg, "application_name = 'lfx-ahead-2'", 0), 0);
}

// A wrong password: the first request reports the opening's failure (the
// server's words, never the password); the next request tries again.
TEST_F(ConnectionAhead, FailedOpeningIsReportedOnceAndRetried) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string wrong = "wrong-" + pg->password();
    const std::string info = conninfo(pg, "lfx-ahead-3", wrong);
    auto failures = [&] {
        const std::string log = pg->server_log();
        int n = 0;
        for (size_t at = log.find("password authentication failed"); at != std::string::npos;
             at = log.find("password authentication failed", at + 1))
            ++n;
        return n;
    };
    const int before = failures();
    lfxhost::dbms_open_ahead(info, "");
    std::string error;
    EXPECT_EQ(lfxhost::dbms_acquire(info, "", error), nullptr);
    EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
    EXPECT_EQ(error.find(wrong), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(lfxhost::dbms_acquire(info, "", error), nullptr);
    EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
    // The server logs each attempt, perhaps a moment later (a minute is a
    // safety net).
    for (int k = 0; k < 3000 && failures() < before + 2; ++k) usleep(20000);
    EXPECT_EQ(failures(), before + 2);
}

// The search path is a startup option: a schema with blanks, quotes and a
// backslash arrives as written.
TEST_F(ConnectionAhead, SearchPathKeepsBlanksQuotesAndBackslashes) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string path = "\"we ird's \\ sch\"\"x\", syslib";
    for (bool ahead : {false, true}) {
        const std::string info = conninfo(pg, ahead ? "lfx-ahead-4" : "lfx-direct-4", pg->password());
        if (ahead) lfxhost::dbms_open_ahead(info, path);
        std::string error;
        PGconn* c = lfxhost::dbms_acquire(info, path, error);
        ASSERT_NE(c, nullptr) << error;
        EXPECT_EQ(value_on(c, "SHOW search_path"), path);
        lfxhost::dbms_release(c);
    }
}

// The step's announcement opens the connection of a library its PROC
// statement names (as library.member), and no other; not under NOTHREADS.
TEST_F(ConnectionAhead, StepNamingALibraryOpensItsConnection) {
    LFX_REQUIRE_PG_SERVER(pg);
    const std::string libname = "libname pgx postgres user=" + pg->plain_user() + " password='" +
                                pg->plain_password() + "' host='" + pg->socket_dir() +
                                "' port=" + std::to_string(pg->port()) + " database=postgres schema=public;\n";
    ASSERT_EQ(lfxtest::run_program_in_process(session, libname).size(), 0u);
    const std::string plain = "usename = '" + pg->plain_user() + "'";
    auto announce = [&](const std::string& proc) {
        lfxhost::program_item item;
        item.what = lfxhost::program_item::kind::step;
        item.statement.text = proc;
        item.procedure = "LFX";
        data->step_announced(item);
    };
    announce("proc lfx data=work.pgx_t outest=pgxa");  // no library named
    EXPECT_EQ(backends_reach(pg, plain, 0), 0);
    lfxtest::run_program_in_process(session, "options nothreads;\n");
    announce("proc lfx data=pgx.t");
    EXPECT_EQ(backends_reach(pg, plain, 0), 0);
    lfxtest::run_program_in_process(session, "options threads;\n");
    announce("proc lfx data = PGX . t noprint");
    EXPECT_EQ(backends_reach(pg, plain, 1), 1);
    lfxhost::dbms_close_idle();
    EXPECT_EQ(backends_reach(pg, plain, 0), 0);
}

}  // namespace
