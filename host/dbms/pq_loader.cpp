// The libpq functions the host calls, each loading the client library on
// its first call: a session that reads no DBMS library never maps libpq
// and its TLS, Kerberos and LDAP libraries (about 5 MB resident).  When
// the library cannot be loaded, each function returns its fallback:
// PQconnectStart no connection, PQstatus CONNECTION_BAD, PQerrorMessage
// why the library could not be loaded.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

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
LFX_PQ_CALL(PGresult*, PQexec, (PGconn* conn, const char* query), (conn, query), nullptr)
LFX_PQ_CALL(PGresult*, PQexecParams,
            (PGconn* conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
             const int* paramLengths, const int* paramFormats, int resultFormat),
            (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), nullptr)
LFX_PQ_CALL(PGresult*, PQgetResult, (PGconn* conn), (conn), nullptr)
LFX_PQ_CALL(int, PQgetCopyData, (PGconn* conn, char** buffer, int async), (conn, buffer, async), -2)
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
