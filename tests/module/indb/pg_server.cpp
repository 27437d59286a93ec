/*
 * Builds a throw-away PostgreSQL cluster by running initdb and pg_ctl as child processes, then
 * loads SQL into it through libpq. One shared server and the reason for a failed start live in
 * function-local statics; callers can also own separate servers, and both kinds come up through
 * start(). SQL is sent through bounded_exec(), so a silent server ends in an error text instead of
 * a hang. The destructor calls stop(), which reads dir_, started_ and stopped_immediately_ to
 * decide whether to stop the server, just remove its directory, or do nothing; start() has to keep
 * these in step with what exists.
 */
#include "pg_server.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace lfxtest {

namespace {

// The static is destroyed at normal process exit, which runs the server's destructor and so stops
// the shared server without a call from the tests.
std::unique_ptr<pg_server>& instance() {
    static std::unique_ptr<pg_server> server;
    return server;
}

// Empty until a shared start fails. From then on the text also tells get() not to try again.
std::string& failure() {
    static std::string why;
    return why;
}

// Gives 18 characters, one for each byte read. They are letters and digits, so conninfo() can put
// the password between single quotes without escaping.
std::string random_password() {
    unsigned char bytes[18];
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    static const char digits[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    // sizeof counts the closing zero, so 1 is taken off: the array has 56 usable characters and
    // the index runs from 0 to 55. A byte of 58 picks index 2, the letter c.
    for (unsigned char b : bytes) out += digits[b % (sizeof digits - 1)];
    return out;
}

// Runs a server program, as the postgres user when this process is root;
// its output goes to log.  The exit status, or -1.
int run_as_owner(const std::vector<std::string>& argv, const std::string& log, uid_t uid, gid_t gid) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The group is changed first, because a process that has given up root may no longer
        // change its group.
        if (getuid() == 0 && (setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
        // Opened after the change of user, so a new log belongs to the user the server runs as.
        // Appending lets initdb, pg_ctl and the server share one file.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer. It does no PATH search, so
        // argv[0] has to be a path.
        args.push_back(nullptr);
        execv(args[0], args.data());
        // _exit skips the static destructors the child copied from its parent; a plain exit would
        // run the shared server's destructor here and stop a server the parent still uses.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so the wait is taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The longest the test's own statements wait for the server to say
// something (a safety net: a server that answers does so within seconds,
// however busy the machine).
constexpr int answer_wait_seconds = 300;

// Sends sql on c and reads its results, each wait for the server at most
// answer_wait_seconds; the last result (the first COPY's at once), null
// with error set when the server did not answer or the query could not be
// sent.
PGresult* bounded_exec(PGconn* c, const std::string& sql, std::string& error) {
    if (PQsendQuery(c, sql.c_str()) == 0) {
        error = PQerrorMessage(c);
        return nullptr;
    }
    PGresult* last = nullptr;
    for (;;) {
        // PQgetResult would block without a limit while the connection is busy, so the waiting is
        // done in poll instead. The limit holds for each silence, not for the whole statement: a
        // long one that keeps sending may take longer than 300 seconds.
        while (PQisBusy(c) != 0) {
            pollfd p{PQsocket(c), POLLIN, 0};
            const int ready = ::poll(&p, 1, answer_wait_seconds * 1000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                PQclear(last);
                error = "the server did not answer the test's statement within " + std::to_string(answer_wait_seconds) +
                        " seconds";
                return nullptr;
            }
            // This leaves the waiting loop alone; PQgetResult is still called below and can hand
            // back the connection's error as a result.
            if (ready < 0 || PQconsumeInput(c) == 0) break;
        }
        // A string of several statements gives a result for each, and null once there are no more.
        // The server skips the rest of the string after an error, so the last result kept is the
        // one that tells of the failure.
        PGresult* r = PQgetResult(c);
        if (r == nullptr) break;
        PQclear(last);
        last = r;
        const ExecStatusType s = PQresultStatus(r);
        // In a COPY state PQgetResult would return the same state again and again until the copy
        // is ended, so the loop has to stop here.
        if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH || PQstatus(c) == CONNECTION_BAD) break;
    }
    if (last == nullptr) error = PQerrorMessage(c);
    // The caller owns the result and frees it with PQclear.
    return last;
}

// Gives the directory where an executable initdb is found, or an empty string, which start() turns
// into its error.
std::string find_bin() {
    for (const char* d : {"/usr/lib/postgresql/15/bin"})
        if (access((std::string(d) + "/initdb").c_str(), X_OK) == 0) return d;
    return {};
}

}  // namespace

pg_server* pg_server::get() {
    // A reference, so that the assignment at the end fills the static itself.
    auto& s = instance();
    if (s != nullptr) return s.get();
    // A failed start is not tried again: later tests get null at once, with the same reason.
    if (!failure().empty()) return nullptr;
    std::unique_ptr<pg_server> server(new pg_server);
    std::string error;
    if (!server->start(error)) {
        // The text must not be empty, since an empty one would read as "not tried yet" in the test
        // above.
        failure() = error.empty() ? "the PostgreSQL server could not be started" : error;
        return nullptr;
    }
    s = std::move(server);
    return s.get();
}

const std::string& pg_server::why() { return failure(); }

// Tries anew on each call and leaves failure() untouched. The caller owns the server, and
// destroying the pointer stops it.
std::unique_ptr<pg_server> pg_server::start_own(std::string& error) {
    std::unique_ptr<pg_server> server(new pg_server);
    if (!server->start(error)) {
        if (error.empty()) error = "the PostgreSQL server could not be started";
        return nullptr;
    }
    return server;
}

// Until pg_ctl has been run, started_ is false and stop() would leave the directory in place, so
// the early failures remove it themselves. After that, failures go through stop(), which ends the
// server first.
bool pg_server::start(std::string& error) {
    bin_ = find_bin();
    if (bin_.empty()) {
        error = "PostgreSQL 15 server binaries not found (scripts/setup installs postgresql-15)";
        return false;
    }
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid == 0) {
        const passwd* pw = getpwnam("postgres");
        if (pw == nullptr) {
            error = "the postgres user does not exist (the server refuses to run as root)";
            return false;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. dir_ is set
    // once the directory exists; while it is empty, stop() does nothing.
    char pattern[] = "/tmp/lfx-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error = "cannot make a temporary directory";
        return false;
    }
    dir_ = pattern;
    // When this process is root the new directory is root's, and the server's user could not
    // create its data or log in it.
    if (chown(dir_.c_str(), uid, gid) != 0 || chmod(dir_.c_str(), 0700) != 0) {
        error = "cannot give the server its directory";
        std::filesystem::remove_all(dir_);
        return false;
    }
    password_ = random_password();
    const std::string pwfile = dir_ + "/pwfile";
    {
        // O_EXCL refuses a file that is already there, and the mode keeps other users from reading
        // the password from the moment the file exists.
        const int fd = open(pwfile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || write(fd, password_.data(), password_.size()) != static_cast<ssize_t>(password_.size())) {
            if (fd >= 0) close(fd);
            error = "cannot write the password file";
            std::filesystem::remove_all(dir_);
            return false;
        }
        close(fd);
        if (chown(pwfile.c_str(), uid, gid) != 0) {
            error = "cannot give the password file to the server";
            std::filesystem::remove_all(dir_);
            return false;
        }
    }
    const std::string log = dir_ + "/server.log";
    const int init = run_as_owner({bin_ + "/initdb", "-D", dir_ + "/data", "-U", user_, "--auth=scram-sha-256",
                                   "--pwfile=" + pwfile, "-E", "UTF8", "--no-locale", "--no-sync"},
                                  log, uid, gid);
    // The password file is needed by initdb alone, so it goes whether or not initdb succeeded.
    std::filesystem::remove(pwfile);
    if (init != 0) {
        // The directory is kept on this path, because the error names the log inside it.
        error = "initdb failed (see " + log + ")";
        return false;
    }
    // The crossproducts aggregate's library, from the build, in the
    // server's directory (which the server searches for libraries), and its
    // build that takes the plain vectors on any processor.
    for (const char* library : {LFX_SSCP_LIBRARY, LFX_SSCP_PLAIN_LIBRARY}) {
        const std::string copy = dir_ + "/" + std::filesystem::path(library).filename().string();
        std::error_code ec;
        std::filesystem::copy_file(library, copy, ec);
        if (ec || chown(copy.c_str(), uid, gid) != 0) {
            error = std::string("cannot copy the aggregate library ") + library;
            std::filesystem::remove_all(dir_);
            return false;
        }
    }
    // A fixed port does not clash with other servers on the machine: there is no TCP listener, and
    // the socket file that carries the number lies in this server's own directory.
    port_ = 5432;
    // pg_ctl passes these options through a shell. The single quotes keep $libdir from being
    // expanded there and let listen_addresses arrive as an empty value, which turns TCP off.
    const std::string options = "-c listen_addresses='' -c unix_socket_directories='" + dir_ +
                                "' -c jit=off -c fsync=off -c port=" + std::to_string(port_) +
                                " -c dynamic_library_path='$libdir:" + dir_ + "'";
    if (run_as_owner({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", log, "-w", "-t", "60", "-o", options, "start"},
                     log, uid, gid) != 0) {
        started_ = true;  // a half-started server is stopped too
        stop();
        error = "the server did not start";
        return false;
    }
    started_ = true;
    for (const char* file : {"compat_schema.sql", "compat_sscp.sql"}) {
        std::ifstream script(std::string(LFX_SOURCE_DIR) + "/host/dbms/" + file);
        std::stringstream text;
        text << script.rdbuf();
        const std::string loaded = exec("SET client_min_messages = warning;\n" + text.str());
        if (!loaded.empty()) {
            error = std::string("the compatibility script ") + file + " did not load: " + loaded;
            stop();
            return false;
        }
    }
    // The plain role: its password goes to the server only as a SCRAM
    // verifier, never in clear text.
    plain_password_ = random_password();
    {
        PGconn* c = connect();
        char* verifier = PQstatus(c) == CONNECTION_OK
                             ? PQencryptPasswordConn(c, plain_password_.c_str(), plain_user_.c_str(), "scram-sha-256")
                             : nullptr;
        // Holds an error text, empty for success, so that a missing verifier and a failed
        // statement share one check below.
        std::string made = verifier == nullptr ? std::string("no password verifier") : std::string();
        if (verifier != nullptr) {
            // The escaped text comes back with its own quotes around it, so none are added in the
            // statement.
            char* quoted = PQescapeLiteral(c, verifier, std::strlen(verifier));
            // Default privileges apply to tables this superuser makes later, not to those already
            // in the schema.
            made = exec("CREATE ROLE " + plain_user_ + " LOGIN PASSWORD " + quoted +
                        ";\nALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO " + plain_user_ + ";");
            PQfreemem(quoted);
            PQfreemem(verifier);
        }
        PQfinish(c);
        if (!made.empty()) {
            error = "the plain login role could not be made: " + made;
            stop();
            return false;
        }
    }
    return true;
}

// libpq takes a host that begins with a slash as a socket directory. The values are quoted but not
// escaped, so a database name must not hold a quote or a backslash.
std::string pg_server::conninfo(const std::string& database) const {
    return "host='" + dir_ + "' port='" + std::to_string(port_) + "' dbname='" + database + "' user='" + user_ +
           "' password='" + password_ + "'";
}

PGconn* pg_server::connect(const std::string& database) const {
    return PQconnectdb((conninfo(database) + " connect_timeout='60'").c_str());
}

// Each call opens and closes its own connection, so a SET, a role or a temporary table from one
// call is gone in the next.
std::string pg_server::exec(const std::string& sql, const std::string& database) const {
    PGconn* c = connect(database);
    std::string error;
    if (PQstatus(c) != CONNECTION_OK) {
        error = PQerrorMessage(c);
    } else {
        error = exec_on(c, "SET client_min_messages = warning");
        if (error.empty()) error = exec_on(c, sql);
    }
    PQfinish(c);
    return error;
}

std::string pg_server::server_log() const {
    std::ifstream in(dir_ + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// The user and group the server programs run as.
void owner_ids(uid_t& uid, gid_t& gid) {
    uid = getuid();
    gid = getgid();
    if (uid == 0) {
        if (const passwd* pw = getpwnam("postgres")) uid = pw->pw_uid, gid = pw->pw_gid;
    }
}

}  // namespace

bool pg_server::stop_immediately() {
    if (!started_ || dir_.empty()) return false;
    uid_t uid = 0;
    gid_t gid = 0;
    owner_ids(uid, gid);
    const bool stopped = run_as_owner({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "-t", "30",
                                       "stop"},
                                      dir_ + "/server.log", uid, gid) == 0;
    if (stopped) {
        // With started_ cleared, a later stop() does not call pg_ctl again; the second flag tells
        // it that the directory is still to be removed. Until then server_log() can still read the
        // log.
        started_ = false;
        stopped_immediately_ = true;
    }
    return stopped;
}

// Tries a fast stop, then an immediate one, each for up to 30 seconds, and then SIGKILL. A second
// call, as when the destructor follows a failed start(), finds started_ false and does not repeat
// the attempts.
void pg_server::stop() {
    if (dir_.empty()) return;
    if (!started_) {
        // A server stopped at once leaves its directory to this stop.
        if (stopped_immediately_) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
        return;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    owner_ids(uid, gid);
    const std::string log = dir_ + "/server.log";
    const std::string data = dir_ + "/data";
    // The postmaster's pid, read before the stop attempts remove the file.
    pid_t postmaster = 0;
    {
        std::ifstream pidfile(data + "/postmaster.pid");
        pidfile >> postmaster;
    }
    bool stopped = run_as_owner({bin_ + "/pg_ctl", "-D", data, "-m", "fast", "-w", "-t", "30", "stop"}, log, uid,
                                gid) == 0;
    if (!stopped)
        stopped = run_as_owner({bin_ + "/pg_ctl", "-D", data, "-m", "immediate", "-w", "-t", "30", "stop"}, log, uid,
                               gid) == 0;
    // The pid stays 0 when the file could not be read. The test matters because kill with 0 or a
    // negative number signals a whole process group.
    if (!stopped && postmaster > 0) {
        kill(postmaster, SIGKILL);
        // Signal 0 sends nothing and just asks whether the process exists. waitpid would not do,
        // since the postmaster was started by pg_ctl and is not a child of this process. 300
        // rounds of 100 ms make about 30 seconds.
        for (int i = 0; i < 300 && kill(postmaster, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stopped = kill(postmaster, 0) != 0;
    }
    started_ = false;
    // Only a server that is gone loses its directory.
    if (stopped) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

pg_server::~pg_server() { stop(); }

bool wait_for_child(int pid, int seconds, int& status) {
    const auto started = std::chrono::steady_clock::now();
    pid_t ended = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop looks every 20 ms
    // until it ends or the time is up. The steady clock is not moved by changes to the system
    // time.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended != 0) return true;
    kill(pid, SIGKILL);
    // This wait blocks, but the child has just been killed; it collects the child so that no
    // zombie is left.
    waitpid(pid, &status, 0);
    return false;
}

// The watcher's own session is left out by its pid. The condition is pasted after an AND, so one
// that contains OR needs its own parentheses.
int count_active_sessions(PGconn* watcher, const std::string& where) {
    std::string error;
    PGresult* r = bounded_exec(watcher,
                               "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND "
                               "backend_type = 'client backend' AND state = 'active' AND " +
                                   where,
                               error);
    // For a null result PQresultStatus reports a fatal error, so a server that did not answer
    // gives -1 too, and PQclear accepts the null.
    const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return n;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    try {
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};  // a read that failed (the /proc file of a process that has just ended)
    }
}

std::string exec_on(pg_conn* connection, const std::string& sql) {
    std::string error;
    PGresult* r = bounded_exec(connection, sql, error);
    // An empty text means success to the callers, so a missing result without a message still has
    // to give some text.
    if (r == nullptr) return error.empty() ? "no result" : error;
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) error = PQresultErrorMessage(r);
    PQclear(r);
    return error;
}

}  // namespace lfxtest
