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

// Stops the server's processes while it lives; they go on when it ends.
struct frozen_server {
    explicit frozen_server(const lfxtest::pg_server& pg) : processes(server_processes(pg)) {
        for (pid_t p : processes) kill(p, SIGSTOP);
    }
    ~frozen_server() {
        for (pid_t p : processes) kill(p, SIGCONT);
    }
    std::vector<pid_t> processes;
};


// Whether the server's postmaster is stopped (a state that stays until it
// is continued).
bool server_stopped(const lfxtest::pg_server& pg) {
    pid_t postmaster = 0;
    std::ifstream(pg.socket_dir() + "/data/postmaster.pid") >> postmaster;
    if (postmaster <= 0) return false;
    const std::string stat = file_text("/proc/" + std::to_string(postmaster) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// The rows read locally, through a condition that sleeps (ended by the
// server's statement timeout) or that stops the server (its processes,
// children first, by a program the condition starts: the server stops
// while the statement runs, before any timeout, however busy the machine),
// or the crossproducts computed in the database from a table whose policy
// stops the server in that query.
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
    // Run by the server from its data directory: SIGSTOP to the
    // postmaster's children (this statement's backend among them), then to
    // the postmaster.
    ASSERT_EQ(pg->exec("create or replace function freeze_server() returns boolean language plpgsql "
                       "security definer set search_path = pg_catalog as $f$ begin\n"
                       "copy (select 1) to program 'read -r pm rest < postmaster.pid; "
                       "for f in /proc/[0-9]*/stat; do read -r p c s pp rest < $f 2> /dev/null || continue; "
                       "[ \"$pp\" = \"$pm\" ] && kill -STOP $p; done; kill -STOP $pm';\n"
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
    const std::string lfx = LFX_BINARY;
    for (const unanswering_case& c : cases) {
        SCOPED_TRACE(c.name);
        PGconn* watcher = PQconnectdb(pg->conninfo().c_str());
        ASSERT_EQ(PQstatus(watcher), CONNECTION_OK) << PQerrorMessage(watcher);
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
        std::unique_ptr<frozen_server> frozen;
        if (c.freeze && c.frozen_before) frozen = std::make_unique<frozen_server>(*pg);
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
            // minutes, not a measure); it is continued at the end.
            bool stopped = false;
            auto running = [&] {
                siginfo_t ended{};
                return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       ended.si_pid == 0;
            };
            for (int k = 0; k < 2400 && !stopped && running(); ++k) {
                stopped = server_stopped(*pg);
                if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(stopped) << file_text(log);
            frozen = std::make_unique<frozen_server>(*pg);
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
        frozen.reset();
        PQfinish(watcher);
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
