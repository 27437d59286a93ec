// A database server that stops answering (its processes stopped with
// SIGSTOP, as a frozen host or a network that drops packets leaves it):
// SIGINT while lfx waits for a statement or for the connection ends the
// run although the cancel request gets no answer, the log says the
// connection was abandoned, and the WORK directory is removed; QUERY_TIMEOUT=
// and CONNECT_TIMEOUT= end the waits without a signal, and a server that
// answers ends a statement past QUERY_TIMEOUT= itself.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pg_server.h"

namespace {

using lfxtest::file_text;

// The server's processes: the postmaster and its children.
std::vector<pid_t> server_processes(const lfxtest::pg_server& pg) {
    std::vector<pid_t> out;
    pid_t postmaster = 0;
    std::ifstream(pg.socket_dir() + "/data/postmaster.pid") >> postmaster;
    if (postmaster <= 0) return out;
    out.push_back(postmaster);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The parent's pid is the fourth field, after the name in parentheses.
        const std::string stat = file_text(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == postmaster) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// The connections made to the server's socket that it has not accepted
// (the kernel lists each with the socket's path, in the state of one
// being connected).
int unaccepted_connections(const lfxtest::pg_server& pg) {
    const std::string path = pg.socket_dir() + "/.s.PGSQL." + std::to_string(pg.port());
    std::istringstream lines(file_text("/proc/net/unix"));
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        // Num RefCount Protocol Flags Type St Inode Path
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, name;
        if (fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> name && name == path &&
            state == "02")
            ++n;
    }
    return n;
}

// The state letter of a process (R, S, T...), 0 when it is gone.
char process_state(pid_t pid) {
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// The server stopped for one case, and continued when the case ends
// whatever happens in it (a failed assertion among it).  Either this test
// stops it (stop()), or the case's statement does: arm() lets one call of
// freeze_server() stop it, the first, which takes the mark (a statement
// calls the function again for each row, also once the server has been
// continued).  At the end a stop that a call began is waited for until its
// command has stopped all it stops (it ignores signals, so it ends), then
// every process of the server is sent SIGCONT, which also undoes a SIGSTOP
// sent but not yet acted on, until none is stopped; no call can stop the
// server after that, since the mark is gone.
class server_freeze {
public:
    explicit server_freeze(const lfxtest::pg_server& pg)
        : pg_(pg),
          armed_path_(pg.socket_dir() + "/data/freeze.armed"),
          done_path_(pg.socket_dir() + "/data/freeze.done") {}
    server_freeze(const server_freeze&) = delete;
    server_freeze& operator=(const server_freeze&) = delete;
    ~server_freeze() { resume(); }

    // Stops the postmaster's children, then the postmaster.
    void stop() {
        stopping_ = true;
        const std::vector<pid_t> processes = server_processes(pg_);
        for (auto p = processes.rbegin(); p != processes.rend(); ++p) kill(*p, SIGSTOP);
    }

    // The next call of freeze_server() stops the server; whether the mark
    // could be made.
    bool arm() {
        std::filesystem::remove(done_path_);
        std::ofstream(armed_path_).close();
        armed_ = stopping_ = std::filesystem::exists(armed_path_);
        return armed_;
    }

    // Whether a call has stopped the server: its command has ended its
    // stops and the postmaster is stopped (states that stay until resume()).
    bool stopped_by_a_call() const {
        const std::vector<pid_t> processes = server_processes(pg_);
        return std::filesystem::exists(done_path_) && !processes.empty() && process_state(processes[0]) == 'T';
    }

    // Continues the server (once: later calls do nothing).
    void resume() {
        if (!stopping_) return;
        stopping_ = false;
        if (armed_) {
            armed_ = false;
            // The mark still there: no call took it, and none can now.
            // Else the call that took it stops the server and then says so.
            if (::unlink(armed_path_.c_str()) != 0) {
                bool done = false;
                for (int k = 0; k < 6000 && !done; ++k) {  // a safety net of two minutes, not a measure
                    done = std::filesystem::exists(done_path_);
                    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                EXPECT_TRUE(done) << "the command of freeze_server() had not finished stopping the server "
                                     "after two minutes";
            }
        }
        bool stopped = true;
        for (int round = 0; round < 100 && stopped; ++round) {
            const std::vector<pid_t> processes = server_processes(pg_);
            for (pid_t p : processes) kill(p, SIGCONT);
            stopped = false;
            for (pid_t p : processes) stopped = stopped || process_state(p) == 'T';
        }
        EXPECT_FALSE(stopped) << "a process of the server stays stopped";
        std::filesystem::remove(done_path_);
    }

private:
    const lfxtest::pg_server& pg_;
    const std::string armed_path_, done_path_;
    bool armed_ = false, stopping_ = false;
};

// The rows read locally, through a condition that sleeps (ended by the
// server's statement timeout) or that stops the server (its processes,
// children first, by a program the condition starts: the server stops
// while the statement runs, before any timeout, however busy the machine;
// once for each server_freeze::arm()), or the crossproducts computed in
// the database from a table whose policy stops the server in that query.
const char* const sleeping_read = "pg.frozen(dbcondition=\"pg_sleep(30) is not null\")";
const char* const freezing_read = "pg.frozen(dbcondition=\"freeze_server()\")";
const char* const freezing_sums = "pg.frozenfit";

struct unanswering_case {
    const char* name;
    const char* data;     // the DATA= option
    const char* options;  // LIBNAME options besides the connection's
    bool frozen_before;   // the server stops before lfx starts (else once the statement runs)
    bool freeze;          // the server stops at all
    int signal_number;    // sent once lfx waits, 0: none
    const char* said;     // what the log says
};

TEST(ServerUnanswering, SignalsAndTimeOutsEndTheWait) {
    LFX_REQUIRE_PG_SERVER(pg);
    // Run by the server from its data directory, when it takes the mark
    // that server_freeze::arm() made (else it does nothing): SIGSTOP to the
    // postmaster's children (this statement's backend among them), then to
    // the postmaster, then the mark that it is done.  It ignores the
    // signals a cancel request sends the statement's process group.
    ASSERT_EQ(pg->exec("create or replace function freeze_server() returns boolean language plpgsql "
                       "security definer set search_path = pg_catalog as $f$ begin\n"
                       "copy (select 1) to program 'trap \"\" INT TERM QUIT; "
                       "rm freeze.armed 2> /dev/null || exit 0; read -r pm rest < postmaster.pid; "
                       "for f in /proc/[0-9]*/stat; do read -r p c s pp rest < $f 2> /dev/null || continue; "
                       "[ \"$pp\" = \"$pm\" ] && kill -STOP $p; done; kill -STOP $pm; : > freeze.done';\n"
                       "return true; end $f$;\n"
                       "revoke all on function freeze_server() from public;\n"
                       "grant execute on function freeze_server() to public;"),
              "");
    ASSERT_EQ(pg->exec("drop table if exists frozen; create table frozen (y float8, x float8);\n"
                       "insert into frozen select i * 0.5 + sin(i), i from generate_series(1, 40) i;\n"
                       "grant select on frozen to public;\n"
                       "drop table if exists frozenfit; create table frozenfit as select * from frozen;\n"
                       "grant select on frozenfit to public; alter table frozenfit enable row level security;\n"
                       "create policy slowsums on frozenfit for select using (current_query() not like "
                       "'% AS fq%' or freeze_server());"),
              "");
    const unanswering_case cases[] = {
        {"SIGINT during a statement", freezing_read, "", false, true, SIGINT,
         "did not answer the request to cancel the statement at the interrupt"},
        {"SIGINT during the crossproducts query", freezing_sums, "", false, true, SIGINT,
         "did not answer the request to cancel the statement at the interrupt"},
        {"SIGTERM while connecting", sleeping_read, "", true, true, SIGTERM, "the wait for the server was interrupted"},
        {"QUERY_TIMEOUT= of a server that says nothing", freezing_read, "query_timeout=1", false, true, 0,
         "has not answered for 6 seconds, longer than the library's QUERY_TIMEOUT="},
        // The crossproducts query ended by the client: the note says that
        // lfx closed the connection, and why, then the rows cannot be read.
        {"QUERY_TIMEOUT= of the crossproducts query", freezing_sums, "query_timeout=1 connect_timeout=1", false, true,
         0, "NOTE: The database could not compute the crossproducts of PG.FROZENFIT (table \"public\".\"frozenfit\"): "
            "lfx closed the connection, since the database server had not answered for 6 seconds, longer than the "
            "library's QUERY_TIMEOUT= lets a statement run."},
        {"CONNECT_TIMEOUT=", sleeping_read, "connect_timeout=1", true, true, 0,
         "did not answer within the CONNECT_TIMEOUT= of 1 second"},
        {"QUERY_TIMEOUT= of a server that answers", sleeping_read, "query_timeout=1", false, false, 0,
         "canceling statement due to statement timeout"},
    };
    const std::unique_ptr<PGconn, decltype(&PQfinish)> watcher(pg->connect(), &PQfinish);
    ASSERT_EQ(PQstatus(watcher.get()), CONNECTION_OK) << PQerrorMessage(watcher.get());
    const std::string lfx = LFX_BINARY;
    for (const unanswering_case& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/lfx-pg-unanswering-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::filesystem::path dir = pattern;
        std::filesystem::create_directory(dir / "tmp");
        std::ofstream(dir / "p.lfx") << "libname pg postgres user=" << pg->plain_user() << " password='"
                                     << pg->plain_password() << "' host='" << pg->socket_dir()
                                     << "' port=" << pg->port() << " database=postgres schema=public " << c.options
                                     << ";\nproc lfx data=" << c.data << ";\n model y = x;\nrun;\n";
        const std::string log = (dir / "log.txt").string(), program = (dir / "p.lfx").string(),
                          tmp = (dir / "tmp").string();
        server_freeze freeze(*pg);
        if (c.freeze && c.frozen_before) freeze.stop();
        if (c.freeze && !c.frozen_before) {
            ASSERT_TRUE(freeze.arm());
        }
        const int unaccepted_before = unaccepted_connections(*pg);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            execl(lfx.c_str(), lfx.c_str(), "--log", log.c_str(), "--listing", (dir / "listing.txt").c_str(),
                  program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (c.freeze && !c.frozen_before) {
            // The statement has stopped the server (a safety net of two
            // minutes, not a measure); it is continued at the end of the case.
            bool stopped = false;
            auto running = [&] {
                siginfo_t ended{};
                return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       ended.si_pid == 0;
            };
            for (int k = 0; k < 2400 && !stopped && running(); ++k) {
                stopped = freeze.stopped_by_a_call();
                if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(stopped) << file_text(log);
        } else if (c.frozen_before) {
            // lfx has connected to the stopped server, which cannot accept
            // the connection (its startup packet goes with the connection).
            bool connected = false;
            for (int k = 0; k < 1500 && !connected; ++k) {
                connected = unaccepted_connections(*pg) > unaccepted_before;
                if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(connected) << file_text(log);
        }
        if (c.signal_number != 0) kill(pid, c.signal_number);
        int status = 0;
        // A safety net only (without the fix lfx waits for ever).
        const bool ended = lfxtest::wait_for_child(pid, 120, status);
        freeze.resume();
        // No session of lfx's is left for the next case: a statement that
        // went on once the server was continued is ended here.
        const std::string sessions = "pg_stat_activity WHERE usename = '" + pg->plain_user() + "'";
        EXPECT_EQ(lfxtest::exec_on(watcher.get(), "SELECT pg_terminate_backend(pid) FROM " + sessions), "");
        const std::string none_left =
            "DO $$BEGIN IF EXISTS (SELECT FROM " + sessions + ") THEN RAISE EXCEPTION 'not yet'; END IF; END$$";
        bool left = true;
        for (int k = 0; k < 6000 && left; ++k) {  // a safety net of two minutes, not a measure
            left = !lfxtest::exec_on(watcher.get(), none_left).empty();
            if (left) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(left) << "a session of lfx's stays on the server: " << lfxtest::exec_on(watcher.get(), none_left);
        const std::string text = file_text(log);
        EXPECT_TRUE(ended) << "lfx still waited two minutes on\n" << text;
        EXPECT_TRUE(WIFEXITED(status)) << status;
        if (c.signal_number != 0) {
            EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal_number) << text;
            const std::string name = c.signal_number == SIGINT ? "SIGINT" : "SIGTERM";
            EXPECT_NE(text.find("ERROR: The run was stopped by an interrupt (" + name + ")"), std::string::npos)
                << text;
        } else {
            EXPECT_NE(WEXITSTATUS(status), 0) << text;
        }
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        if (c.freeze && !c.frozen_before) {
            EXPECT_NE(text.find("The connection to the database server is abandoned."), std::string::npos) << text;
        }
        // Each line of the log is one message (libpq's texts of several
        // lines made one).
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.rfind("NOTE: ", 0) == 0 || line.rfind("WARNING: ", 0) == 0 ||
                        line.rfind("ERROR: ", 0) == 0)
                << line;
        // The WORK directory (the rows read so far among it) is gone.
        EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << text;
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
