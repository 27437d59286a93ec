// The libpq functions the host calls, each loading the client library on
// its first call: a session that reads no DBMS library never maps libpq
// and its TLS, Kerberos and LDAP libraries (about 5 MB resident).  When
// the library cannot be loaded, PQconnectdb returns no connection, whose
// status is CONNECTION_BAD and whose error message says why.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <string>

namespace {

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
        }
    }
};

const client_library& library() {
    static const client_library loaded;
    return loaded;
}

template <class F>
F symbol(const char* name) {
    void* handle = library().handle;
    return handle != nullptr ? reinterpret_cast<F>(::dlsym(handle, name)) : nullptr;
}

}  // namespace

// A function returning `fallback` when the library is missing.
#define LFX_PQ_CALL(ret, name, params, args, fallback)                \
    extern "C" ret name params {                                      \
        static const auto real = symbol<ret(*) params>(#name);        \
        if (real == nullptr) return fallback;                         \
        return real args;                                             \
    }
#define LFX_PQ_VOID(name, params, args)                               \
    extern "C" void name params {                                     \
        static const auto real = symbol<void(*) params>(#name);       \
        if (real != nullptr) real args;                               \
    }

LFX_PQ_CALL(PGconn*, PQconnectdb, (const char* conninfo), (conninfo), nullptr)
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
