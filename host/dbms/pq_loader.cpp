// The libpq functions the host calls, each loading the client library on
// its first call: a session that reads no DBMS library never maps libpq
// and its TLS, Kerberos and LDAP libraries (about 5 MB resident).  When
// the library cannot be loaded, each function returns its fallback:
// PQconnectStart no connection, PQstatus CONNECTION_BAD, PQerrorMessage
// why the library could not be loaded.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <poll.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dbms/connection_pool.h"
#include "kernel/interrupt.h"
#include "kernel/session.h"

namespace {

// Each function's address, found when the library is loaded: dlsym waits
// for the system loader's lock, which another thread loading a library
// holds for milliseconds, so no call looks a function up on its own.
struct pq_symbol {
    const char* name;
    void** slot;
};

std::vector<pq_symbol>& pq_symbols() {
    static std::vector<pq_symbol> symbols;
    return symbols;
}

struct pq_registration {
    pq_registration(const char* name, void** slot) { pq_symbols().push_back({name, slot}); }
};

struct client_library {
    void* handle = nullptr;
    std::string error;
    client_library() {
        // Bound lazily: libpq's TLS, Kerberos and LDAP libraries have
        // thousands of functions a session never calls, and binding them
        // all at once took a few milliseconds of every connection's wait.
        handle = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            error = std::string("the PostgreSQL client library libpq.so.5 cannot be loaded: ") +
                    (why != nullptr ? why : "unknown error") + "\n";
            return;
        }
        for (const pq_symbol& s : pq_symbols()) *s.slot = ::dlsym(handle, s.name);
    }
};

const client_library& library() {
    static const client_library loaded;
    return loaded;
}

// The TLS library's function that readies its random numbers (reading its
// configuration the first time); null when libpq was built without OpenSSL.
void* rand_status_address = nullptr;
const pq_registration rand_status_registration("RAND_status", &rand_status_address);

}  // namespace

namespace lfxhost {

// Loads the client library now (connection_pool.h).
void dbms_load_client_library() { (void)library(); }

// Why the client library cannot be loaded (connection_pool.h).
std::string dbms_client_library_error() { return library().error; }

// Readies the TLS library's random numbers now (connection_pool.h).
void dbms_ready_tls_random() {
    (void)library();
    if (auto ready = reinterpret_cast<int (*)()>(rand_status_address)) (void)ready();
}

}  // namespace lfxhost

// The address of libpq's function name, written by library()'s first call.
#define LFX_PQ_ADDRESS(name)                                            \
    namespace {                                                         \
    void* name##_address = nullptr;                                     \
    const pq_registration name##_registration(#name, &name##_address); \
    }
// The address as the function's type, once the library is loaded.
#define LFX_PQ_REAL(name, type) (static_cast<void>(library()), reinterpret_cast<type>(name##_address))
// A function returning `fallback` when the library is missing.
#define LFX_PQ_CALL(ret, name, params, args, fallback)       \
    LFX_PQ_ADDRESS(name)                                     \
    extern "C" ret name params {                             \
        const auto real = LFX_PQ_REAL(name, ret(*) params);  \
        return real != nullptr ? real args : fallback;       \
    }
#define LFX_PQ_VOID(name, params, args)                      \
    LFX_PQ_ADDRESS(name)                                     \
    extern "C" void name params {                            \
        const auto real = LFX_PQ_REAL(name, void(*) params); \
        if (real != nullptr) real args;                      \
    }

LFX_PQ_CALL(PGconn*, PQconnectStart, (const char* conninfo), (conninfo), nullptr)
LFX_PQ_CALL(PostgresPollingStatusType, PQconnectPoll, (PGconn* conn), (conn), PGRES_POLLING_FAILED)
LFX_PQ_CALL(int, PQsocket, (const PGconn* conn), (conn), -1)
LFX_PQ_CALL(ConnStatusType, PQstatus, (const PGconn* conn), (conn), CONNECTION_BAD)
LFX_PQ_CALL(char*, PQerrorMessage, (const PGconn* conn), (conn), const_cast<char*>(library().error.c_str()))
LFX_PQ_ADDRESS(PQfinish)
LFX_PQ_CALL(PGTransactionStatusType, PQtransactionStatus, (const PGconn* conn), (conn), PQTRANS_UNKNOWN)
LFX_PQ_CALL(char*, PQdb, (const PGconn* conn), (conn), nullptr)
LFX_PQ_CALL(PQnoticeReceiver, PQsetNoticeReceiver, (PGconn* conn, PQnoticeReceiver proc, void* arg),
            (conn, proc, arg), nullptr)
LFX_PQ_CALL(int, PQconsumeInput, (PGconn* conn), (conn), 0)
LFX_PQ_CALL(int, PQisBusy, (PGconn* conn), (conn), 0)
LFX_PQ_CALL(PGcancel*, PQgetCancel, (PGconn* conn), (conn), nullptr)
LFX_PQ_CALL(int, PQcancel, (PGcancel* cancel, char* errbuf, int errbufsize), (cancel, errbuf, errbufsize), 0)
LFX_PQ_VOID(PQfreeCancel, (PGcancel* cancel), (cancel))
LFX_PQ_CALL(int, PQsendQuery, (PGconn* conn, const char* query), (conn, query), 0)
LFX_PQ_CALL(int, PQsendQueryParams,
            (PGconn* conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
             const int* paramLengths, const int* paramFormats, int resultFormat),
            (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), 0)

LFX_PQ_ADDRESS(PQgetResult)
LFX_PQ_ADDRESS(PQexec)
LFX_PQ_ADDRESS(PQexecParams)
LFX_PQ_ADDRESS(PQgetCopyData)

// The calls that wait for the server wait here, on its socket, looking for
// an interrupt (SIGINT, SIGTERM) every tenth of a second: one that comes
// while a statement runs (a long query, a wait for a lock) sends the server
// a cancel request, and the statement ends with the server's error
// (SQLSTATE 57014), which its caller sees as any failed statement.  A
// statement that answers within the tenth of a second is not cancelled:
// the cleaning up after an interrupt (ROLLBACK, COMMIT) runs as ever.
//
// A server that does not answer (its host frozen, its network dropping
// packets) is not waited for without end: when the cancel request has had
// no answer for half a second, or the server has said nothing for longer
// than its statement time-out lets a statement run (dbms_limit_silence),
// the connection is abandoned, with a warning that says so: its socket is
// shut down, libpq reads the end of the connection, and the statement
// fails at once, as every later use of the connection does.
namespace {

constexpr int interrupt_look_ms = 100;
constexpr auto cancel_answer_wait = std::chrono::milliseconds(500);

// The longest silence of each connection's server, in seconds (none: no
// limit).
struct silence_limits {
    std::mutex lock;
    std::map<const PGconn*, int> seconds;
};

silence_limits& limits() {
    static silence_limits* l = new silence_limits;  // used by connections closed at exit
    return *l;
}

int silence_limit(const PGconn* conn) {
    silence_limits& l = limits();
    std::lock_guard<std::mutex> guard(l.lock);
    const auto found = l.seconds.find(conn);
    return found != l.seconds.end() ? found->second : 0;
}

// The cancel requests still being sent.  Each runs on a thread of its own
// (libpq's request waits for the server to close the request's
// connection, which a server that does not answer never does), and is
// waited for, a bounded time, when the process ends: a thread still
// running or ending while the process exits is torn down under whatever
// exit handlers then run, the leak check's thread scan among them.
class cancel_requests {
public:
    void send(PGcancel* cancel) {
        std::lock_guard<std::mutex> guard(lock_);
        reap_locked();
        auto done = std::make_shared<bool>(false);
        try {
            threads_.push_back({std::thread([this, cancel, done] {
                                    char why[256];
                                    (void)PQcancel(cancel, why, sizeof why);
                                    PQfreeCancel(cancel);
                                    std::lock_guard<std::mutex> g(lock_);
                                    *done = true;
                                    ended_.notify_all();
                                }),
                                done});
        } catch (const std::system_error&) {
            PQfreeCancel(cancel);  // not sent: the connection is abandoned when the server does not answer
        }
    }

    // At exit: the requests that end within the wait are joined; one the
    // server holds longer (blocked on its socket) is left to the process's
    // end.
    void wait_at_exit() {
        std::unique_lock<std::mutex> guard(lock_);
        const auto deadline = std::chrono::steady_clock::now() + exit_wait;
        ended_.wait_until(guard, deadline, [this] {
            for (const request& r : threads_)
                if (!*r.done) return false;
            return true;
        });
        for (request& r : threads_) {
            if (*r.done)
                r.thread.join();
            else
                r.thread.detach();
        }
        threads_.clear();
    }

private:
    // A server that answers ends the request within milliseconds; the
    // wait stays well inside the second an interrupt is given.
    static constexpr auto exit_wait = std::chrono::milliseconds(250);
    struct request {
        std::thread thread;
        std::shared_ptr<bool> done;
    };

    // Joins the requests already sent (lock_ held; each has set done and
    // only returns after it).
    void reap_locked() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (*it->done) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex lock_;
    std::condition_variable ended_;
    std::vector<request> threads_;
};

// Never freed: a request left running uses it to the end.  The waiter is
// made after it, so it is destroyed (at exit) before the exit handlers
// made earlier run.
cancel_requests& pending_cancels() {
    static cancel_requests* requests = new cancel_requests;
    static struct exit_waiter {
        ~exit_waiter() { pending_cancels().wait_at_exit(); }
    } waiter;
    return *requests;
}

void cancel_statement(PGconn* conn) {
    PGcancel* cancel = PQgetCancel(conn);
    if (cancel == nullptr) return;
    pending_cancels().send(cancel);
}

// The warning says what the server did not do; the statements that then
// fail on the connection say that lfx closed it, and why (because: the
// same as the end of a sentence).
void abandon(PGconn* conn, const std::string& warning, const std::string& because) {
    (void)::shutdown(PQsocket(conn), SHUT_RDWR);
    lfxhost::dbms_note_abandoned(conn, because);
    if (lfxhost::session* s = lfxhost::session::find_active())
        s->log().write(lfxhost::log_level::warning, warning + " The connection to the database server is abandoned.");
}

// The interrupt's cancel request had no answer.
void abandon_after_cancel(PGconn* conn) {
    abandon(conn, "The database server did not answer the request to cancel the statement at the interrupt.",
            "the database server did not answer the request to cancel the statement at the interrupt");
}

// One wait for the server: whether a cancel request was sent, when, and
// when the server last sent something.
struct server_wait {
    explicit server_wait(PGconn* c) : conn(c), limit_seconds(silence_limit(c)) {}
    PGconn* conn;
    int limit_seconds;
    bool cancelled = false, abandoned = false;
    std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now(), cancelled_at;
};

// Waits until the server has sent something or the tenth of a second is
// over; cancels the statement when it is over with an interrupt pending
// (once), and abandons the connection when the server does not answer.
// False when the socket cannot be waited on.
bool wait_on_server(server_wait& w) {
    pollfd p{PQsocket(w.conn), POLLIN, 0};
    if (p.fd < 0) return false;
    const int ready = ::poll(&p, 1, interrupt_look_ms);
    if (ready < 0 && errno != EINTR) return false;
    const auto now = std::chrono::steady_clock::now();
    if (ready > 0) {
        w.heard = now;
        return true;
    }
    if (w.abandoned) return true;
    if (!w.cancelled && lfxhost::interrupt_pending()) {
        cancel_statement(w.conn);
        w.cancelled = true;
        w.cancelled_at = now;
    }
    if (w.cancelled && now - w.cancelled_at >= cancel_answer_wait) {
        w.abandoned = true;
        abandon_after_cancel(w.conn);
    } else if (w.limit_seconds > 0 && now - w.heard >= std::chrono::seconds(w.limit_seconds)) {
        w.abandoned = true;
        cancel_statement(w.conn);
        const std::string silence = std::to_string(w.limit_seconds) +
                                    " seconds, longer than the library's QUERY_TIMEOUT= lets a statement run";
        abandon(w.conn, "The database server has not answered for " + silence + ".",
                "the database server had not answered for " + silence);
    }
    return true;
}

// Waits until libpq holds the whole of the next result (or the connection
// failed, which PQgetResult then reports).  What libpq has already read is
// parsed before more is read: a server that sends a FATAL error and closes
// the connection has both read at once, and once libpq has seen the end of
// the connection while it waits for a result, the result it makes holds
// its own words for the closed connection instead of the server's error.
void wait_for_result(PGconn* conn) {
    server_wait w(conn);
    while (PQisBusy(conn) != 0)
        if (!wait_on_server(w) || PQconsumeInput(conn) == 0) return;
}

using get_result_function = PGresult* (*)(PGconn*);

bool copy_status(ExecStatusType status) {
    return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

// A result that is not the start of a COPY ends a statement: the notices
// that came before it are that statement's.
PGresult* next_result(PGconn* conn) {
    const auto real = LFX_PQ_REAL(PQgetResult, get_result_function);
    if (real == nullptr) return nullptr;
    if (conn != nullptr) wait_for_result(conn);
    PGresult* r = real(conn);
    if (conn != nullptr && (r == nullptr || !copy_status(PQresultStatus(r)))) lfxhost::dbms_statement_ended(conn);
    return r;
}

// Whether a result carries the server's own error (an ErrorResponse), not
// one the client library made up (a lost connection).
bool server_error(const PGresult* r) {
    return PQresultStatus(r) == PGRES_FATAL_ERROR && PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) != nullptr;
}

// As libpq's PQexec: what a command before left unread is read and
// dropped (libpq's own PQexec takes over when that is a COPY), and the
// last result of the statement comes back, a COPY's at once.  The server's
// error stays the result when the client library's report of the closed
// connection follows it (a FATAL error ends the connection): it holds the
// server's reason.
template <class Send, class Exec>
PGresult* exec_waiting(PGconn* conn, Send send, Exec exec) {
    if (conn == nullptr) return nullptr;
    while (PGresult* left = next_result(conn)) {
        const bool copy = copy_status(PQresultStatus(left));
        PQclear(left);
        if (copy) return exec();
    }
    if (send() == 0) return nullptr;
    PGresult* last = nullptr;
    while (PGresult* r = next_result(conn)) {
        const bool copy = copy_status(PQresultStatus(r));
        if (last != nullptr && server_error(last) && !server_error(r)) {
            PQclear(r);
        } else {
            PQclear(last);
            last = r;
        }
        if (copy || PQstatus(conn) == CONNECTION_BAD) break;
    }
    return last;
}

}  // namespace

extern "C" PGresult* PQgetResult(PGconn* conn) { return next_result(conn); }

extern "C" PGresult* PQexec(PGconn* conn, const char* query) {
    using exec_function = PGresult* (*)(PGconn*, const char*);
    const auto real = LFX_PQ_REAL(PQexec, exec_function);
    if (real == nullptr) return nullptr;
    return exec_waiting(
        conn, [&] { return PQsendQuery(conn, query); }, [&] { return real(conn, query); });
}

extern "C" PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                                  const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                                  int resultFormat) {
    using exec_function =
        PGresult* (*)(PGconn*, const char*, int, const Oid*, const char* const*, const int*, const int*, int);
    const auto real = LFX_PQ_REAL(PQexecParams, exec_function);
    if (real == nullptr) return nullptr;
    return exec_waiting(
        conn,
        [&] {
            return PQsendQueryParams(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                                     resultFormat);
        },
        [&] {
            return real(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat);
        });
}

// A COPY's rows: a blocking call waits here, a row at a time.
extern "C" int PQgetCopyData(PGconn* conn, char** buffer, int async) {
    using copy_function = int (*)(PGconn*, char**, int);
    const auto real = LFX_PQ_REAL(PQgetCopyData, copy_function);
    if (real == nullptr) return -2;
    if (async != 0 || conn == nullptr) return real(conn, buffer, async);
    server_wait w(conn);
    for (;;) {
        const int n = real(conn, buffer, 1);
        if (n != 0) return n;
        if (!wait_on_server(w) || PQconsumeInput(conn) == 0) return real(conn, buffer, 0);
    }
}

namespace lfxhost {

// A COPY's reader that stops at an interrupt (connection_pool.h).
void dbms_stop_copy(PGconn* conn) {
    using copy_function = int (*)(PGconn*, char**, int);
    const auto real = LFX_PQ_REAL(PQgetCopyData, copy_function);
    if (real == nullptr || conn == nullptr) return;
    server_wait w(conn);
    cancel_statement(conn);
    w.cancelled = true;
    w.cancelled_at = std::chrono::steady_clock::now();
    for (;;) {
        char* buffer = nullptr;
        const int n = real(conn, &buffer, 1);
        if (n > 0) {
            // Rows still on their way are dropped; a server that goes on
            // sending them is not read without end.
            PQfreemem(buffer);
            if (!w.abandoned && std::chrono::steady_clock::now() - w.cancelled_at >= cancel_answer_wait) {
                w.abandoned = true;
                abandon_after_cancel(conn);
            }
            continue;
        }
        if (n < 0) return;
        if (!wait_on_server(w) || PQconsumeInput(conn) == 0) return;
    }
}

}  // namespace lfxhost

extern "C" void PQfinish(PGconn* conn) {
    const auto real = LFX_PQ_REAL(PQfinish, void (*)(PGconn*));
    if (real == nullptr) return;
    {
        silence_limits& l = limits();
        std::lock_guard<std::mutex> guard(l.lock);
        l.seconds.erase(conn);
    }
    real(conn);
}

namespace lfxhost {

// The longest silence of a connection's server (connection_pool.h).
void dbms_limit_silence(PGconn* connection, int seconds) {
    silence_limits& l = limits();
    std::lock_guard<std::mutex> guard(l.lock);
    if (seconds > 0)
        l.seconds[connection] = seconds;
    else
        l.seconds.erase(connection);
}

}  // namespace lfxhost

LFX_PQ_VOID(PQfreemem, (void* ptr), (ptr))
LFX_PQ_VOID(PQclear, (PGresult* res), (res))
LFX_PQ_CALL(ExecStatusType, PQresultStatus, (const PGresult* res), (res), PGRES_FATAL_ERROR)
LFX_PQ_CALL(char*, PQresultErrorMessage, (const PGresult* res), (res), const_cast<char*>(""))
LFX_PQ_CALL(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode), nullptr)
LFX_PQ_CALL(int, PQntuples, (const PGresult* res), (res), 0)
LFX_PQ_CALL(int, PQnfields, (const PGresult* res), (res), 0)
LFX_PQ_CALL(char*, PQfname, (const PGresult* res, int field_num), (res, field_num), nullptr)
LFX_PQ_CALL(Oid, PQftype, (const PGresult* res, int field_num), (res, field_num), 0)
LFX_PQ_CALL(int, PQfmod, (const PGresult* res, int field_num), (res, field_num), -1)
LFX_PQ_CALL(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num),
            nullptr)
LFX_PQ_CALL(int, PQgetlength, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), 0)
LFX_PQ_CALL(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), 1)
LFX_PQ_CALL(char*, PQcmdTuples, (PGresult* res), (res), const_cast<char*>(""))
LFX_PQ_CALL(int, PQlibVersion, (void), (), 0)
LFX_PQ_CALL(char*, PQhost, (const PGconn* conn), (conn), nullptr)
LFX_PQ_CALL(char*, PQport, (const PGconn* conn), (conn), nullptr)
LFX_PQ_CALL(const char*, PQparameterStatus, (const PGconn* conn, const char* paramName), (conn, paramName), nullptr)
