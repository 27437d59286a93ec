// The libpq functions the host calls, each loading the client library on
// its first call: a session that reads no DBMS library never maps libpq
// and its TLS, Kerberos and LDAP libraries (about 5 MB resident).  When
// the library cannot be loaded, each function returns its fallback:
// PQconnectStart no connection, PQstatus CONNECTION_BAD, PQerrorMessage
// why the library could not be loaded.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kernel/interrupt.h"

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
LFX_PQ_VOID(PQfinish, (PGconn* conn), (conn))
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
namespace {

constexpr int interrupt_look_ms = 100;

void cancel_statement(PGconn* conn) {
    PGcancel* cancel = PQgetCancel(conn);
    if (cancel == nullptr) return;
    char why[256];
    (void)PQcancel(cancel, why, sizeof why);
    PQfreeCancel(cancel);
}

// Waits until the server has sent something or the tenth of a second is
// over; cancels the statement when it is over with an interrupt pending
// (once: `cancelled`).  False when the socket cannot be waited on.
bool wait_on_server(PGconn* conn, bool& cancelled) {
    pollfd p{PQsocket(conn), POLLIN, 0};
    if (p.fd < 0) return false;
    const int ready = ::poll(&p, 1, interrupt_look_ms);
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0 && !cancelled && lfxhost::interrupt_pending()) {
        cancel_statement(conn);
        cancelled = true;
    }
    return true;
}

// Waits until libpq holds the whole of the next result (or the connection
// failed, which PQgetResult then reports).
void wait_for_result(PGconn* conn) {
    bool cancelled = false;
    while (PQconsumeInput(conn) != 0 && PQisBusy(conn) != 0)
        if (!wait_on_server(conn, cancelled)) return;
}

using get_result_function = PGresult* (*)(PGconn*);

PGresult* next_result(PGconn* conn) {
    const auto real = LFX_PQ_REAL(PQgetResult, get_result_function);
    if (real == nullptr) return nullptr;
    if (conn != nullptr) wait_for_result(conn);
    return real(conn);
}

bool copy_status(ExecStatusType status) {
    return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

// As libpq's PQexec: what a command before left unread is read and
// dropped (libpq's own PQexec takes over when that is a COPY), and the
// last result of the statement comes back, a COPY's at once.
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
        PQclear(last);
        last = r;
        if (copy_status(PQresultStatus(r)) || PQstatus(conn) == CONNECTION_BAD) break;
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
    bool cancelled = false;
    for (;;) {
        const int n = real(conn, buffer, 1);
        if (n != 0) return n;
        if (!wait_on_server(conn, cancelled) || PQconsumeInput(conn) == 0) return real(conn, buffer, 0);
    }
}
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
