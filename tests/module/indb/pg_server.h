// A private PostgreSQL 15 server for the tests that need one: a cluster in
// a temporary directory owned by the postgres user (the server refuses to
// run as root), scram authentication with a random password, a Unix socket
// in that directory and no TCP listener, JIT off, the compatibility schema
// and the crossproducts aggregate loaded, and a login role that is not a
// superuser.  Stopped fast, then immediately, then by its postmaster pid
// alone; the directory goes only after the server is gone.
//
// scripts/setup installs the server binaries: a test that cannot start the
// server fails with the reason.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

struct pg_conn;

namespace lfxtest {

class pg_server {
public:
    // The one server of this test process, started on first use; null when
    // it cannot be started (why() says why).
    static pg_server* get();
    static const std::string& why();
    // A server of the caller's own, apart from the shared one (for a test
    // that stops it); null when it cannot be started, with the reason.
    static std::unique_ptr<pg_server> start_own(std::string& error);

    const std::string& socket_dir() const { return dir_; }
    int port() const { return port_; }
    const std::string& password() const { return password_; }
    const std::string& user() const { return user_; }
    // A login role that is not a superuser (its own random password): it
    // may read the tables the superuser makes in schema public.
    const std::string& plain_user() const { return plain_user_; }
    const std::string& plain_password() const { return plain_password_; }
    // A libpq connection string for the superuser.
    std::string conninfo(const std::string& database = "postgres") const;
    // A connection of the test's own as the superuser (check PQstatus):
    // its opening gives up when the server has not answered within a
    // minute (connect_timeout, a safety net), so that a server that does
    // not answer fails the test instead of holding it for ever.
    pg_conn* connect(const std::string& database = "postgres") const;
    // Runs SQL as the superuser; the error text, or "" on success.
    std::string exec(const std::string& sql, const std::string& database = "postgres") const;
    // The server's log (never holds a password: none is logged).
    std::string server_log() const;
    // Stops the server at once, as `pg_ctl -m immediate stop` does: every
    // session ends in the middle of what it does.  Whether it stopped.
    bool stop_immediately();

    ~pg_server();

private:
    pg_server() = default;
    bool start(std::string& error);
    void stop();
    std::string dir_;
    std::string bin_;
    std::string user_ = "postgres";
    std::string password_;
    std::string plain_user_ = "lfx_plain";
    std::string plain_password_;
    int port_ = 0;
    bool started_ = false;
    bool stopped_immediately_ = false;
};

// Waits for a child process to end, at most `seconds` (a safety net, not
// a measure: the child is then killed); whether it ended by itself, its
// wait status in status.
bool wait_for_child(int pid, int seconds, int& status);
// The number of other client sessions whose statement is running and
// matches `where` (a condition on pg_stat_activity); -1 when the query
// fails.
int count_active_sessions(pg_conn* watcher, const std::string& where);

// The text of a file, "" when it cannot be read.
std::string file_text(const std::filesystem::path& path);
// Runs SQL on a connection of the test's own; the error text, or "" on
// success.  Like exec() and count_active_sessions(), it gives up when the
// server has said nothing for five minutes (a safety net, not a measure).
std::string exec_on(pg_conn* connection, const std::string& sql);

// Fails the test when there is no server.
#define LFX_REQUIRE_PG_SERVER(var)                       \
    lfxtest::pg_server* var = lfxtest::pg_server::get(); \
    if (var == nullptr) FAIL() << lfxtest::pg_server::why()

}  // namespace lfxtest
