// What the server says besides its results reaches the log, never the
// terminal and never a crash: the NOTICE a row-level-security function
// raises for every row another login reads (a note under MSGLEVEL=I, once
// a statement with its count, nothing otherwise, with the fit in the
// database or with USESQL=NO), and the WARNING every session gets when
// another server process crashes in
// the middle of a step, or the server stopped at once (the step ends with
// its messages, lfx with an exit status, not a signal).
//
// The runs are of the lfx command, its standard error kept apart from its
// log.  The crash and the stop come while the crossproducts query waits:
// the row policy's function waits, in that query only, for an advisory
// lock the test holds.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "pg_server.h"

namespace {

using lfxtest::file_text;
using lfxtest::exec_on;

// A run of the lfx command in a directory of its own: the program, the
// log, the listing and what reached standard error.
struct lfx_run {
    std::filesystem::path dir;
    pid_t pid = -1;
    explicit lfx_run(const std::string& program) {
        char pattern[] = "/tmp/lfx-pg-notices-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir = pattern;
        std::filesystem::create_directory(dir / "work");
        std::ofstream(dir / "p.lfx") << program;
    }
    ~lfx_run() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    void start() {
        const std::string lfx = LFX_BINARY, log = (dir / "log.txt").string(), work = (dir / "work").string(),
                          listing = (dir / "listing.txt").string(), program = (dir / "p.lfx").string(),
                          err = (dir / "stderr.txt").string();
        pid = fork();
        if (pid == 0) {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) dup2(fd, 2);
            execl(lfx.c_str(), lfx.c_str(), "--work", work.c_str(), "--log", log.c_str(), "--listing",
                  listing.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // The wait status; false when the run had to be killed (the safety
    // net, not a measure).
    bool finish(int& status) { return lfxtest::wait_for_child(pid, 120, status); }
    std::string log() const { return file_text(dir / "log.txt"); }
    std::string err() const { return file_text(dir / "stderr.txt"); }
    std::string listing() const { return file_text(dir / "listing.txt"); }
};

std::string libname(lfxtest::pg_server* pg) {
    return "libname pg postgres user=" + pg->plain_user() + " password='" + pg->plain_password() + "' host='" +
           pg->socket_dir() + "' port=" + std::to_string(pg->port()) + " database=postgres schema=public;\n";
}

// An auditing row policy raises a NOTICE for each row the plain login reads
// of a table it does not own: logged once for each statement, with the
// number of times it came.
TEST(ServerNotices, ARowPolicysNoticesGoToTheLog) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists audited; drop function if exists audit_row(int) cascade;\n"
                       "create function audit_row(i int) returns boolean language plpgsql as $$ begin\n"
                       "  raise notice 'row % read by %', i, current_user; return true; end $$;\n"
                       "grant execute on function audit_row(int) to public;\n"
                       "create table audited as select i, i * 0.5 + sin(i) as y, i::float8 as x "
                       "from generate_series(1, 40) as i;\n"
                       "alter table audited enable row level security;\n"
                       "create policy audited_rows on audited for select using (audit_row(i));\n"
                       "grant select on audited to " +
                       pg->plain_user() + ";"),
              "");
    const struct {
        const char* options;
        const char* proc;
        bool shown;
    } cases[] = {{"", "", false},
                 {"", "usesql=no", false},
                 {"options msglevel=i;\n", "", true},
                 {"options msglevel=i;\n", "usesql=no", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + c.proc);
        lfx_run run(libname(pg) + c.options + "proc lfx data=pg.audited " + c.proc +
                    ";\n model y = x;\n output out=work.o p=p;\nrun;\nproc lfx data=pg.audited " + c.proc +
                    ";\n model y = x;\nrun;\n");
        ASSERT_FALSE(run.dir.empty());
        run.start();
        int status = 0;
        ASSERT_TRUE(run.finish(status)) << run.log();
        const std::string log = run.log(), err = run.err();
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n" << log;
        EXPECT_EQ(WEXITSTATUS(status), 0) << log << err;
        EXPECT_EQ(err.find("NOTICE"), std::string::npos) << err;
        EXPECT_EQ(err.find("read by"), std::string::npos) << err;
        EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
        // Once for each statement that read the rows, with the number of
        // rows it read (the crossproducts query, the copy for OUTPUT).
        EXPECT_EQ(log.find("NOTE: The database server's NOTICE, sent 40 times in one statement (the first shown): "
                           "row 1 read by " +
                           pg->plain_user()) != std::string::npos,
                  c.shown)
            << log;
        EXPECT_EQ(log.find("row 2 read by"), std::string::npos) << log;
        EXPECT_NE(run.listing().find("Number of Observations Read  40"), std::string::npos) << run.listing();
    }
    ASSERT_EQ(pg->exec("drop table audited; drop function audit_row(int);"), "");
}

// Another server process crashes while the step's crossproducts query
// runs: the server sends every session a WARNING and ends it.  The step
// shows the warning and ends with an error or a warning; lfx exits.
// The table `crashing`, whose row policy makes the crossproducts query wait
// for the advisory lock 7311; "" or the server's error.
std::string make_gated_table(lfxtest::pg_server* pg) {
    return pg->exec("drop table if exists crashing; drop function if exists crashgate() cascade;\n"
                    "create function crashgate() returns boolean language plpgsql as $$ begin\n"
                    "  if current_query() like '% AS fq%' then perform pg_advisory_xact_lock_shared(7311); end if;\n"
                    "  return true; end $$;\n"
                    "grant execute on function crashgate() to public;\n"
                    "create table crashing as select i * 0.5 + sin(i) as y, i::float8 as x "
                    "from generate_series(1, 200) as i;\n"
                    "alter table crashing enable row level security;\n"
                    "create policy crashing_rows on crashing for select using (crashgate());\n"
                    "grant select on crashing to " +
                    pg->plain_user() + ";");
}

// Whether a session waits on that lock in the crossproducts query (a
// safety net of a minute, not a measure).
bool crossproducts_query_waits(PGconn* watcher) {
    for (int k = 0; k < 1200; ++k) {
        if (lfxtest::count_active_sessions(watcher, "wait_event_type = 'Lock' AND wait_event = 'advisory' AND "
                                                    "query LIKE '% AS fq%'") > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(ServerNotices, AnotherProcesssCrashEndsTheStepNotLfx) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(make_gated_table(pg), "");
    PGconn* watcher = pg->connect();
    ASSERT_EQ(PQstatus(watcher), CONNECTION_OK) << PQerrorMessage(watcher);
    PGconn* victim = pg->connect();
    ASSERT_EQ(PQstatus(victim), CONNECTION_OK) << PQerrorMessage(victim);
    const pid_t victim_pid = PQbackendPID(victim);
    ASSERT_EQ(exec_on(watcher, "SELECT pg_advisory_lock(7311)"), "");
    lfx_run run(libname(pg) + "proc lfx data=pg.crashing;\n model y = x;\nrun;\n");
    ASSERT_FALSE(run.dir.empty());
    run.start();
    EXPECT_TRUE(crossproducts_query_waits(watcher)) << run.log();
    ASSERT_EQ(kill(victim_pid, SIGKILL), 0);
    int status = 0;
    const bool ended = run.finish(status);
    PQfinish(victim);
    PQfinish(watcher);
    // The server restarts after the crash: the next test finds it again.
    bool back = false;
    for (int k = 0; k < 600 && !back; ++k) {
        back = pg->exec("select 1") == "";
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string log = run.log(), err = run.err();
    ASSERT_TRUE(ended) << log;
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n" << log;
    EXPECT_GE(WEXITSTATUS(status), 1) << log;
    EXPECT_LE(WEXITSTATUS(status), 2) << log;
    EXPECT_NE(log.find("terminating connection because of crash of another server process"), std::string::npos)
        << log;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    EXPECT_TRUE(back);
    EXPECT_EQ(pg->exec("drop table crashing; drop function crashgate() cascade;"), "");
}

// The server is stopped at once (pg_ctl -m immediate) while the step's
// crossproducts query runs: the step ends with an error, the next step
// cannot reach the server either, and lfx exits with its status.  The
// server is one of this test's own.
TEST(ServerNotices, AnImmediateServerStopEndsTheStepNotLfx) {
    std::string why;
    std::unique_ptr<lfxtest::pg_server> pg = lfxtest::pg_server::start_own(why);
    ASSERT_NE(pg, nullptr) << why;
    ASSERT_EQ(make_gated_table(pg.get()), "");
    PGconn* watcher = pg->connect();
    ASSERT_EQ(PQstatus(watcher), CONNECTION_OK) << PQerrorMessage(watcher);
    ASSERT_EQ(exec_on(watcher, "SELECT pg_advisory_lock(7311)"), "");
    lfx_run run(libname(pg.get()) + "proc lfx data=pg.crashing;\n model y = x;\nrun;\n" +
                "proc lfx data=pg.crashing usesql=no;\n model y = x;\nrun;\n");
    ASSERT_FALSE(run.dir.empty());
    run.start();
    EXPECT_TRUE(crossproducts_query_waits(watcher)) << run.log();
    EXPECT_TRUE(pg->stop_immediately()) << pg->server_log();
    int status = 0;
    const bool ended = run.finish(status);
    PQfinish(watcher);
    const std::string log = run.log(), err = run.err();
    ASSERT_TRUE(ended) << log;
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n" << log;
    EXPECT_GE(WEXITSTATUS(status), 1) << log;
    EXPECT_LE(WEXITSTATUS(status), 2) << log;
    // The server's farewell is shown; both steps end, neither well.
    EXPECT_NE(log.find("terminating connection due to immediate shutdown command"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: The connection to the database of PG failed"), std::string::npos) << log;
    size_t steps = 0;
    for (size_t at = log.find("ended with return code "); at != std::string::npos;
         at = log.find("ended with return code ", at + 1)) {
        ++steps;
        EXPECT_NE(log.compare(at, 25, "ended with return code 0 "), 0) << log;
    }
    EXPECT_EQ(steps, 2u) << log;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    EXPECT_EQ(err.find("FATAL"), std::string::npos) << err;
}

}  // namespace
