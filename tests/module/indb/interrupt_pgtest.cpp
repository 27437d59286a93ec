// SIGINT and SIGTERM while lfx waits for the server: a long query (a
// DBCONDITION= that sleeps) and a wait for a lock another session holds,
// on the rows read locally and on the crossproducts computed in the
// database; and while lfx copies a table's rows.  The server is asked to
// cancel the statement, lfx exits with 128 plus the signal while the sleep
// still has minutes to go and the lock is still held (what it would
// otherwise wait for), the statement no longer runs on the server and no
// output data set is stored.  No bound is put on the clock: on a busy
// machine a run that stops at once can still take seconds to end.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "pg_server.h"

namespace {

using lfxtest::file_text;

struct waiting_case {
    const char* name;
    const char* data;        // the DATA= option
    bool lock;               // another session holds the table locked
    const char* waiting_as;  // what the waiting statement looks like in pg_stat_activity
    int signal_number;
};

TEST(Interrupt, AStatementTheServerRunsIsCancelled) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists slow; create table slow (y float8, x float8);\n"
                       "insert into slow select i * 0.5 + sin(i), i from generate_series(1, 40) i;\n"
                       "grant select on slow to public;"),
              "");
    const waiting_case cases[] = {
        {"a long condition", "pg.slow(dbcondition=\"pg_sleep(600) is not null\")", false, "query LIKE '%pg_sleep%'",
         SIGINT},
        {"a lock, rows read locally", "pg.slow(dbcondition=\"x > 0\")", true, "wait_event_type = 'Lock'", SIGTERM},
        {"a lock, crossproducts in the database", "pg.slow", true, "wait_event_type = 'Lock'", SIGINT},
    };
    PGconn* watcher = pg->connect();
    ASSERT_EQ(PQstatus(watcher), CONNECTION_OK) << PQerrorMessage(watcher);
    const std::string lfx = LFX_BINARY;
    for (const waiting_case& c : cases) {
        SCOPED_TRACE(c.name);
        PGconn* holder = nullptr;
        if (c.lock) {
            holder = pg->connect();
            ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
            PGresult* r = PQexec(holder, "BEGIN; LOCK TABLE slow IN ACCESS EXCLUSIVE MODE");
            ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
            PQclear(r);
        }
        char pattern[] = "/tmp/lfx-pg-interrupt-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::filesystem::path dir = pattern;
        std::filesystem::create_directory(dir / "out");
        std::ofstream(dir / "p.lfx") << "libname pg postgres user=" << pg->plain_user() << " password='"
                                     << pg->plain_password() << "' host='" << pg->socket_dir()
                                     << "' port=" << pg->port() << " database=postgres schema=public;\n"
                                     << "libname out '" << (dir / "out").string() << "';\n"
                                     << "proc lfx data=" << c.data << " outest=out.est; model y = x; run;\n"
                                     << "proc lfx data=out.est; run;\n";
        const std::string log = (dir / "log.txt").string(), listing = (dir / "listing.txt").string(),
                          program = (dir / "p.lfx").string(), threads = (dir / "threads.txt").string();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("LFX_THREADS_AT_EXIT", threads.c_str(), 1);
            execl(lfx.c_str(), lfx.c_str(), "--log", log.c_str(), "--listing", listing.c_str(), program.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // The statement is on the server, waiting.
        bool waiting = false;
        for (int k = 0; k < 400 && !waiting; ++k) {
            waiting = lfxtest::count_active_sessions(watcher, c.waiting_as) > 0;
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(waiting) << file_text(log);
        const auto signalled = std::chrono::steady_clock::now();
        kill(pid, c.signal_number);
        int status = 0;
        pid_t ended = 0;
        // Without the cancel lfx would wait for the ten minutes of the sleep
        // or for the lock, which is held until lfx has ended: two minutes
        // tell them apart on any machine.
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - signalled < std::chrono::minutes(2))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        const bool still_waiting = lfxtest::count_active_sessions(watcher, c.waiting_as) > 0;
        if (holder != nullptr) PQfinish(holder);
        const std::string text = file_text(log);
        EXPECT_NE(ended, 0) << "lfx still waited two minutes after the signal\n" << text;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal_number) << status << "\n" << text;
        EXPECT_FALSE(still_waiting) << "the statement still runs on the server";
        EXPECT_FALSE(std::filesystem::exists(dir / "out" / "est.csv"));
        const std::string name = c.signal_number == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_NE(text.find("WARNING: The LFX procedure was stopped by an interrupt (" + name + ")."),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("ERROR: The run was stopped by an interrupt (" + name + ")"), std::string::npos) << text;
        // The cancel request's own thread has ended by the process's end:
        // a thread left to end while the process exits races its exit
        // handlers (the leak check's scan of the threads among them).
        EXPECT_EQ(file_text(threads), "1\n");
        std::filesystem::remove_all(dir);
    }
    PQfinish(watcher);
}

// Whether process pid is stopped (state T in /proc/PID/stat) or gone.
bool stopped(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

// Whether process pid has ended (a zombie not yet waited for, or gone).
bool ended_on_its_own(pid_t pid) {
    siginfo_t ended{};
    return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0;
}

// The lines of a file so far (0 when there is none).
size_t line_count(const std::filesystem::path& path) {
    const std::string text = file_text(path);
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// SIGINT while lfx copies a table's rows from the server, on the rows read
// locally and on the rows read again after the crossproducts were computed
// in the database: the rows come faster than lfx takes them, so that lfx
// is busy with them when the signal comes, not waiting for the server.  It
// stops taking them at the next row, the COPY no longer runs on the server
// and the run ends with 130.  Measured by the work done, not by the clock:
// the rows lfx wrote to its private copy after the signal (a copy run to
// its end writes them all).  Whether the server gets the cancel request
// before it has sent the rest is the machine's affair: the rows still on
// their way are read and dropped.
TEST(Interrupt, TheCopyOfATablesRowsStopsAtTheNextRow) {
    LFX_REQUIRE_PG_SERVER(pg);
    constexpr size_t table_rows = 2000000;
    ASSERT_EQ(pg->exec("drop table if exists stream; create table stream as select g % 1000 + 1 as y, g as x\n"
                       "from generate_series(1, " +
                       std::to_string(table_rows) +
                       ") as g;\n"
                       "grant select on stream to public;"),
              "");
    struct copy_case {
        const char* name;
        const char* libname_options;
        const char* statements;
    };
    const copy_case cases[] = {
        {"rows read locally", " sqlgeneration=none", "model y = x;"},
        {"rows read again after the crossproducts in the database", "", "model y = x; output out=out.p p=p;"},
    };
    PGconn* watcher = pg->connect();
    ASSERT_EQ(PQstatus(watcher), CONNECTION_OK) << PQerrorMessage(watcher);
    const std::string lfx = LFX_BINARY;
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/lfx-pg-copy-interrupt-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::filesystem::path dir = pattern;
        std::filesystem::create_directory(dir / "out");
        std::ofstream(dir / "p.lfx") << "libname pg postgres user=" << pg->plain_user() << " password='"
                                     << pg->plain_password() << "' host='" << pg->socket_dir()
                                     << "' port=" << pg->port() << " database=postgres schema=public"
                                     << c.libname_options << ";\n"
                                     << "libname out '" << (dir / "out").string() << "';\n"
                                     << "proc lfx data=pg.stream outest=out.est; " << c.statements << " run;\n"
                                     << "proc lfx data=out.est; run;\n";
        const std::string log = (dir / "log.txt").string(), listing = (dir / "listing.txt").string(),
                          program = (dir / "p.lfx").string(), work = (dir / "work").string(),
                          threads = (dir / "threads.txt").string(), hold = (dir / "held").string();
        // The private copy of the rows, in the WORK folder lfx keeps.
        const std::filesystem::path copy = dir / "work" / ".dbms-PG" / "stream.csv";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("LFX_THREADS_AT_EXIT", threads.c_str(), 1);
            setenv("LFX_HOLD_IN_PASS", hold.c_str(), 1);
            setenv("LFX_HOLD_MEMBER", "PG.STREAM", 1);
            execl(lfx.c_str(), lfx.c_str(), "--work", work.c_str(), "--log", log.c_str(), "--listing", listing.c_str(),
                  program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // lfx holds itself still (LFX_HOLD_IN_PASS) once the COPY's first
        // rows of PG.STREAM have reached the private copy, with the COPY running on the
        // server: no row is written between the count and the signal however
        // slowly this test is scheduled, and the signal is delivered as lfx
        // goes on.  Two minutes are a safety net, not a measure.
        bool held = false;
        for (int k = 0; k < 6000 && !held && !ended_on_its_own(pid); ++k) {
            held = stopped(pid) && !file_text(hold).empty();
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!held) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            FAIL() << "lfx did not hold in the copy of the rows\n" << file_text(log);
        }
        EXPECT_EQ(file_text(hold), "PG.STREAM\n");
        EXPECT_GT(lfxtest::count_active_sessions(watcher, "query LIKE 'COPY%'"), 0) << file_text(log);
        const size_t lines_at_signal = line_count(copy);
        kill(pid, SIGINT);
        kill(pid, SIGCONT);
        int status = 0;
        const bool ended = lfxtest::wait_for_child(pid, 120, status);
        const size_t lines_at_end = line_count(copy);
        // The server ends the cancelled COPY (or, where lfx gave up on the
        // connection, the COPY whose client has gone) once it sees it.
        bool still_copying = true;
        for (int k = 0; k < 1500 && still_copying; ++k) {
            still_copying = lfxtest::count_active_sessions(watcher, "query LIKE 'COPY%'") > 0;
            if (still_copying) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string text = file_text(log);
        EXPECT_TRUE(ended) << "lfx still ran two minutes after the signal\n" << text;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << "\n" << text;
        EXPECT_FALSE(still_copying) << "the COPY still runs on the server";
        EXPECT_NE(text.find("WARNING: The LFX procedure was stopped by an interrupt (SIGINT)."), std::string::npos)
            << text;
        EXPECT_FALSE(std::filesystem::exists(dir / "out" / "est.csv"));
        // A copy run to its end writes every row: one stopped at the signal
        // writes those already on their way (a generous third of the table
        // allows for a machine slow to deliver the signal).
        EXPECT_LT(lines_at_end, lines_at_signal + table_rows / 3)
            << "lfx took " << lines_at_end - lines_at_signal << " rows after the signal";
        // The cancel request's own thread has ended by the process's end:
        // a thread left to end while the process exits races its exit
        // handlers (the leak check's scan of the threads among them).
        EXPECT_EQ(file_text(threads), "1\n");
        std::filesystem::remove_all(dir);
    }
    PQfinish(watcher);
    EXPECT_EQ(pg->exec("drop table stream"), "");
}

}  // namespace
