// What the in-database test meets in an ordinary database, as a login that
// is not a superuser: no TEMP privilege, a database without the
// compatibility schema, no EXECUTE on the formatting function, the
// formatting function not published.  Each is at most a reason to read the
// rows locally: the step ends with 0, no ERROR in its log, and keeps its
// output data sets; under SQLGENERATION=DBMUST a reason ends the step with
// 1012; with USESQL=NO nothing stops the step, DBMUST or not.  The strict
// format setting turns a format the database cannot apply into a reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pg_server.h"
#include "program_runner.h"

namespace {

struct IndbObstacles : ::testing::Test, lfxtest::program_host {
    IndbObstacles() : program_host("indb-obstacles") {}

    std::string libname(lfxtest::pg_server* pg, const std::string& database, const std::string& options) {
        return "libname pg postgres user=" + pg->plain_user() + " password='" + pg->plain_password() + "' host='" +
               pg->socket_dir() + "' port=" + std::to_string(pg->port()) + " database=" + database +
               " schema=public " + options + ";\n";
    }
    int64_t run(const std::string& program) {
        log_from_ = session.log().copy().size();
        std::filesystem::remove(dir + "/work/est.csv");
        std::filesystem::remove(dir + "/work/sscp.csv");
        const auto outcomes = lfxtest::run_program_in_process(session, program);
        return outcomes.empty() ? -1 : outcomes.back().return_code;
    }
    std::string log() { return session.log().copy().substr(log_from_); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    // The return code of a step that did not fail: 4 when its log has a
    // WARNING line (an obstacle the database reported), else 0.
    int64_t not_failed() {
        const std::string text = log();
        return text.rfind("WARNING", 0) == 0 || text.find("\nWARNING") != std::string::npos ? 4 : 0;
    }
    // An ERROR line (what fails a step), not a quoted diagnostic.
    bool error_logged() {
        const std::string text = log();
        return text.rfind("ERROR", 0) == 0 || text.find("\nERROR") != std::string::npos;
    }
    bool outputs_kept() {
        return std::filesystem::exists(dir + "/work/est.csv") && std::filesystem::exists(dir + "/work/sscp.csv");
    }

private:
    size_t log_from_ = 0;
};

const char* const table_sql =
    "drop table if exists obst;\n"
    "create table obst (y float8, x1 float8, x2 int4, x3 numeric(8,2));\n"
    "insert into obst select sin(i) + 0.3 * i, cos(i), i % 7, (i % 5) * 1.25 from generate_series(1, 80) i;\n"
    "grant select on obst to lfx_plain;\n";

TEST_F(IndbObstacles, OrdinaryObstaclesNeverFailTheStep) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec(table_sql), "");
    pg->exec("drop database if exists nocompat");
    ASSERT_EQ(pg->exec("create database nocompat"), "");
    ASSERT_EQ(pg->exec(table_sql, "nocompat"), "");
    struct obstacle {
        const char* what;
        const char* database;
        const char* apply;
        const char* undo;
        bool in_database;         // by default the fit still runs in the database
        bool in_database_strict;  // with STRICTFORMATS
    } cases[] = {
        {"no TEMP privilege", "postgres", "revoke temporary on database postgres from public",
         "grant temporary on database postgres to public", true, true},
        {"no compatibility schema", "nocompat", "", "", false, false},
        // The formats fail, but on types whose failure is tolerated: those
        // variables are read unformatted, unless formats are strict.
        {"no EXECUTE on qor_puti",
         "postgres", "revoke execute on function syslib.qor_puti(anyelement, text, text, text) from public",
         "grant execute on function syslib.qor_puti(anyelement, text, text, text) to public", true, false},
        {"QOR_PUT not published", "postgres", "alter function syslib.qor_put(anyelement, text) rename to qor_put_x",
         "alter function syslib.qor_put_x(anyelement, text) rename to qor_put", true, false},
    };
    const std::string step = "proc lfx data=pg.obst outest=work.est outsscp=work.sscp;\n model y = x1 x2 x3;\nrun;\n";
    for (const obstacle& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.apply != '\0') {
            ASSERT_EQ(pg->exec(c.apply), "");
        }
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(strict ? "STRICTFORMATS" : "NOSTRICTFORMATS");
            const std::string options = strict ? "options strictformats;\n" : "options nostrictformats;\n";
            const bool in_database = strict ? c.in_database_strict : c.in_database;
            // By default: the fit runs, in the database or locally.
            const int64_t by_default = run(options + libname(pg, c.database, "") + step);
            EXPECT_EQ(by_default, not_failed()) << log();
            EXPECT_FALSE(error_logged()) << log();
            EXPECT_EQ(logged("were computed in the database"), in_database) << log();
            EXPECT_TRUE(outputs_kept()) << log();
            // Under DBMUST: a reason ends the step.
            const int64_t rc = run(options + libname(pg, c.database, "sqlgeneration=dbmust") + step);
            if (in_database) {
                EXPECT_EQ(rc, not_failed()) << log();
                EXPECT_FALSE(error_logged()) << log();
            } else {
                EXPECT_EQ(rc, 1012) << log();
                EXPECT_TRUE(logged("must be processed in the database (SQLGENERATION=DBMUST), but it cannot be."))
                    << log();
                EXPECT_FALSE(outputs_kept());
            }
            // USESQL=NO: nothing of the test stops the step.
            for (const char* generation : {"", "sqlgeneration=dbmust"}) {
                const int64_t local = run(options + libname(pg, c.database, generation) +
                                          "proc lfx data=pg.obst outest=work.est outsscp=work.sscp usesql=no;\n"
                                          " model y = x1 x2 x3;\nrun;\n");
                EXPECT_EQ(local, not_failed()) << generation << "\n" << log();
                EXPECT_FALSE(error_logged()) << generation << "\n" << log();
                EXPECT_FALSE(logged("were computed in the database")) << log();
                EXPECT_TRUE(outputs_kept()) << generation << "\n" << log();
            }
        }
        if (*c.undo != '\0') {
            ASSERT_EQ(pg->exec(c.undo), "");
        }
    }
}

}  // namespace
