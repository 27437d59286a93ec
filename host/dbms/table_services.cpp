// The table-services extension "qvlipe" over libpq: environment,
// connection and statement handles with their entry tables, direct
// execution with the dialect translation of dialect.h, column description
// and binding, row fetch, and diagnostic records that carry the SQLSTATE.
// Connections are made with JIT off, standard conforming strings, UTF-8 and
// a search path of the library's schema and syslib (the published
// functions).  No password is kept past the connect call or shown in a
// diagnostic.
#include "dbms/table_services.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "common/utf16.h"
#include "contract/table_services.h"
#include "dbms/connection_pool.h"
#include "dbms/dialect.h"
#include "kernel/kernel_routines.h"
#include "kernel/session.h"

namespace lfxhost {

namespace {

using namespace lfx;

// One diagnostic record. handle_base::add is the one place that makes them, so the trimming and
// masking done there cover each text that get_diag_rec can return.
struct diagnostic {
    std::string state;  // five characters
    std::string text;
};

// Common start of the three handle types. The alloc routines hand out the address of the handle
// itself, and header is its first member, so a caller that holds the pointer as a qvmh_handle
// finds kind and entry table there.
struct handle_base {
    qvmh_handle header{};
    std::vector<diagnostic> diagnostics;
    // Adds a record and returns the error status, so a failing routine can record and return in
    // one expression. Callers that only want to inform, such as fetch on a cut value, ignore the
    // result and return their own status. Trailing newlines and blanks go first because libpq ends
    // its messages with a newline.
    uint32_t add(const char* state, std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        diagnostics.push_back({state, lfx::common::mask_secrets(text)});
        return qvmh_status::error;
    }
};

struct environment_handle : handle_base {};

// A lesser notice of the statement under way, once for each kind with
// the number of times it came.
struct statement_notice {
    // key is what dbms_notice_key gives for the notice. Two notices with the same key share one
    // entry, which keeps the text of the first.
    std::string key, state, text;
    uint64_t count = 0;
};

struct connection_handle : handle_base {
    // Null while the handle is not connected. It comes from dbms_acquire and goes back through
    // dbms_release, so this code must not call PQfinish on it.
    PGconn* pg = nullptr;
    int64_t dbms_attribute = 0;
    std::vector<statement_notice> notices;
};

// Where fetch puts one column. An entry whose buffer is null belongs to a column that was not
// bound, and fetch skips it.
struct binding {
    int64_t type = 0;
    // Belongs to the caller, as the indicator does. Both are written at each later fetch, so they
    // must stay valid until the next exec_direct drops the bindings or the statement is freed.
    void* buffer = nullptr;
    int64_t bytes = 0;
    int64_t* indicator = nullptr;
};

struct statement_handle : handle_base {
    // Borrowed: free_stmt leaves it alone. The connection handle must outlive each exec_direct of
    // this statement.
    connection_handle* connection = nullptr;
    // Owned by the statement and cleared by close. It is null before the first execution, after a
    // failed one and after close_cursor, and the routines that need a result answer 24000 then.
    PGresult* result = nullptr;
    // Index of the current row: -1 before the first fetch, and the number of rows once the end has
    // been reached.
    int row = -1;
    std::vector<binding> bindings;
    int64_t encoding = 0;
    // Held as 0 or 1, since fetch subtracts it from the buffer size to keep a byte for the NUL.
    int64_t nul_terminate = 0;
    // May be called repeatedly, as the pointer is reset after PQclear. The bindings stay;
    // exec_direct clears them separately. The handle has no destructor that would do this, so
    // free_stmt must call it before the delete.
    void close() {
        if (result != nullptr) PQclear(result);
        result = nullptr;
        row = -1;
    }
};

std::string utf8(const char16_t* text, int64_t units) {
    if (text == nullptr || units <= 0) return {};
    // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
    // units, so three per unit is enough. Ten units get a 30-byte string, which is then cut to the
    // length the converter reports.
    std::string out(static_cast<size_t>(units) * 3, '\0');
    out.resize(static_cast<size_t>(lfx::common::utf8_from_utf16(text, units, out.data(), nullptr)));
    return out;
}

// UTF-8 to UTF-16, at most capacity units (ASCII and the BMP; other code
// points become '?').
int64_t utf16(const std::string& text, char16_t* out, int64_t capacity) {
    // Counts the units of the whole text, also those beyond capacity, so callers can see from the
    // result that the text was cut. With out null it just counts.
    int64_t n = 0;
    // Decodes by the lead byte: C3 A9 gives (3 << 6) | 29 hex, which is E9. A four-byte sequence
    // becomes a single '?', and a stray byte or a sequence cut off by the end becomes '?' and
    // moves on by one byte. A step of 4 may pass the end, which the size test of the loop allows
    // for.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        size_t len;
        if (c < 0x80) cp = c, len = 1;
        else if ((c >> 5) == 6 && i + 1 < text.size()) cp = ((c & 0x1f) << 6) | (text[i + 1] & 0x3f), len = 2;
        else if ((c >> 4) == 14 && i + 2 < text.size())
            cp = ((c & 0x0f) << 12) | ((text[i + 1] & 0x3f) << 6) | (text[i + 2] & 0x3f), len = 3;
        else cp = '?', len = (c >> 3) == 30 ? 4 : 1;
        if (out != nullptr && n < capacity) out[n] = static_cast<char16_t>(cp);
        ++n;
        i += len;
    }
    return n;
}

// The context is the address of an environment, connection or statement handle. Each has
// handle_base as its sole base and no virtual functions, so that address is also the address of
// the base. This lets one pair of diagnostic routines serve all three entry tables.
std::vector<diagnostic>* diagnostics_of(void* context) { return &static_cast<handle_base*>(context)->diagnostics; }

// Gives the number of records whatever record and field are asked for. Like get_diag_rec it leaves
// the records in place, while the working routines clear them on entry, so diagnostics must be
// read before the next call on the same handle.
int32_t get_diag_field(void* context, int64_t, int64_t, int32_t* count, int64_t, int32_t* length) {
    if (count != nullptr) *count = static_cast<int32_t>(diagnostics_of(context)->size());
    if (length != nullptr) *length = 4;
    return 0;
}

int32_t get_diag_rec(void* context, int64_t record, char16_t* state, int32_t* native, char16_t* text, int64_t capacity,
                     int32_t* length) {
    const auto* d = diagnostics_of(context);
    // Records count from 1. With two records, 1 and 2 are answered and 3 gives no_data, which ends
    // a caller's reading loop.
    if (record < 1 || record > static_cast<int64_t>(d->size())) return static_cast<int32_t>(qvmh_status::no_data);
    const diagnostic& r = (*d)[static_cast<size_t>(record - 1)];
    // The buffer needs six units: five for the state, filled up with '0' if the state is shorter,
    // and one for the terminator.
    if (state != nullptr) {
        for (int i = 0; i < 5; ++i) state[i] = static_cast<char16_t>(i < static_cast<int>(r.state.size()) ? r.state[i] : '0');
        state[5] = 0;
    }
    if (native != nullptr) *native = 0;
    // One unit is kept for the terminator. A text of 25 units with capacity 10 is written as 9
    // units and a zero at index 9, while length reports the full 25, so the caller can see that it
    // was cut.
    const int64_t units = utf16(r.text, text, capacity > 0 ? capacity - 1 : 0);
    if (text != nullptr && capacity > 0) text[std::min(units, capacity - 1)] = 0;
    if (length != nullptr) *length = static_cast<int32_t>(units);
    return 0;
}

// Entry tables.
qvmh_entry environment_entries[8];
// These tables are models: they hold routines and leave the contexts null. own_table copies them
// for each new handle and fills in the context.
qvmh_entry connection_entries[12];
qvmh_entry statement_entries[qvmh_stmt::entry_count];

template <class H>
void set_header(H* h, uint32_t kind, const qvmh_entry* entries) {
    // entries must come from own_table, because the free routines release header.primary with
    // delete[].
    h->header.kind = kind;
    h->header.primary = entries;
    h->header.fallback = nullptr;
}

// The entry tables carry the handle as the context of every routine.
// Handles are made with their own copy of the table, so the context is
// right for each one.
template <size_t N>
qvmh_entry* own_table(const qvmh_entry (&model)[N], void* self) {
    // The new handle owns this array. Slots without a routine keep a null context as well. The
    // model is copied when the handle is made, so the models must be filled before the first
    // handle is allocated, and a later change to them does not reach existing handles.
    auto* t = new qvmh_entry[N];
    for (size_t i = 0; i < N; ++i) t[i] = {model[i].routine, model[i].routine != nullptr ? self : nullptr};
    return t;
}

// The new connection handle is not yet connected; driver_connect does that. It keeps no pointer to
// its environment.
int32_t alloc_connect(void* context, void** out, int64_t) {
    static_cast<environment_handle*>(context)->diagnostics.clear();
    auto* c = new connection_handle;
    set_header(c, qvmh_kind::connection, own_table(connection_entries, c));
    *out = c;
    return 0;
}

int32_t free_env(void* context) {
    auto* e = static_cast<environment_handle*>(context);
    // The table goes first, since the pointer to it lies in the handle. After this call neither
    // the handle nor an entry read from its table may be used again.
    delete[] e->header.primary;
    delete e;
    return 0;
}

// A notice of the server while a statement of the session runs: a
// lesser notice (NOTICE, INFO, ...) becomes a diagnostic record of the
// statement under MSGLEVEL=I (one for each kind, with its count) (the in-database code shows it) and is
// dropped otherwise; a WARNING, and what ends the connection, are the
// step's (dbms_take_notice).
void notice_receiver(void* arg, const PGresult* result) {
    auto* c = static_cast<connection_handle*>(arg);
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    // A notice without a severity is not counted as minor. States that start with 57P, such as
    // 57P01 for a shutdown by the administrator, are passed on whatever their severity, because
    // they concern the life of the connection.
    const bool minor = severity != nullptr && std::strcmp(severity, "WARNING") != 0 &&
                       std::strcmp(severity, "FATAL") != 0 && std::strcmp(severity, "PANIC") != 0 &&
                       (state == nullptr || std::strncmp(state, "57P", 3) != 0);
    if (!minor) {
        dbms_take_notice(c != nullptr ? c->pg : nullptr, result);
        return;
    }
    const session* s = session::find_active();
    // Without an active session there is no MSGLEVEL to ask, so the notice is dropped as it is
    // when the option is not I.
    if (c == nullptr || s == nullptr || s->options().msglevel != "I") return;
    const std::string key = dbms_notice_key(result);
    // A linear search is enough, as the list holds one entry per kind of notice and not one per
    // notice.
    for (statement_notice& n : c->notices)
        if (n.key == key) {
            ++n.count;
            return;
        }
    const char* text = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    // The fields are copied into strings because libpq frees the result once the receiver returns.
    // A notice without a state gets 01000, the general warning state. exec_direct turns these
    // entries into records after the statement has ended.
    c->notices.push_back({key, state != nullptr ? state : "01000", text != nullptr ? text : "", 1});
}

int32_t driver_connect(void* context, int64_t, const char16_t* text, int64_t units, char16_t*, int64_t,
                       int32_t* out_units, int64_t) {
    auto* c = static_cast<connection_handle*>(context);
    c->diagnostics.clear();
    if (out_units != nullptr) *out_units = 0;
    // Going on here would overwrite the open connection, which could then no longer be released.
    if (c->pg != nullptr) return static_cast<int32_t>(c->add("08002", "The connection is already open."));
    std::string given = utf8(text, units);
    std::string conninfo, schema;
    const bool parsed = dbms_split_conninfo(given, conninfo, schema);
    // Wipes the UTF-8 copy, password included, before the outcome is looked at, so it happens for
    // a readable and an unreadable string alike. conninfo is wiped on both paths too, as a failed
    // split may have filled part of it.
    lfx::common::wipe_secret(given.data(), given.size());
    if (!parsed) {
        lfx::common::wipe_secret(conninfo.data(), conninfo.size());
        return static_cast<int32_t>(c->add("08001", "The connection string cannot be read."));
    }
    // The library's schema, then the published functions.
    std::string error;
    // Without a schema in the string the path is public, then syslib. The name goes through
    // quote_identifier because it becomes part of a list of SQL identifiers.
    c->pg = dbms_acquire(conninfo, quote_identifier(schema.empty() ? "public" : schema) + ", syslib", error);
    lfx::common::wipe_secret(conninfo.data(), conninfo.size());
    if (c->pg == nullptr) return static_cast<int32_t>(c->add("08001", "The connection to the database failed: " + error));
    return 0;
}

int32_t put_text(const std::string& text, void* buffer, int64_t length, int32_t* bytes) {
    // length and bytes count bytes, while utf16 counts units of two bytes. A text of 25 units with
    // a length of 20 has a capacity of 10: 9 units and a terminator are written and bytes becomes
    // 18. That is the size written without the terminator, unlike get_diag_rec, which reports the
    // full length.
    const int64_t capacity = length / 2;
    const int64_t units = utf16(text, static_cast<char16_t*>(buffer), capacity > 0 ? capacity - 1 : 0);
    if (buffer != nullptr && capacity > 0) static_cast<char16_t*>(buffer)[std::min(units, capacity - 1)] = 0;
    if (bytes != nullptr) *bytes = static_cast<int32_t>(std::min(units, capacity > 0 ? capacity - 1 : 0) * 2);
    return 0;
}

// One value of the server, from a query on the connection; empty when it
// cannot be read.
std::string server_value(PGconn* pg, const char* query) {
    PGresult* r = PQexec(pg, query);
    // A null result from PQexec is covered as well: PQresultStatus reports it as a fatal error,
    // and PQclear accepts null. An SQL null also gives the empty string.
    std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0)
                            ? PQgetvalue(r, 0, 0)
                            : "";
    PQclear(r);
    return value;
}

// Information items.  Names, versions and the limits the server has a
// setting for come from the open connection; limits PostgreSQL fixes in
// its source are its documented values, and 0 means no limit.
int32_t get_info(void* context, int64_t type, void* buffer, int64_t length, int32_t* bytes) {
    auto* c = static_cast<connection_handle*>(context);
    c->diagnostics.clear();
    auto put_u32 = [&](uint32_t v) {
        // Copied with memcpy because the buffer is an untyped pointer whose alignment is not
        // known.
        if (buffer != nullptr) std::memcpy(buffer, &v, 4);
        if (bytes != nullptr) *bytes = 4;
        return 0;
    };
    auto put_u64 = [&](uint64_t v) {
        if (buffer != nullptr) std::memcpy(buffer, &v, 8);
        if (bytes != nullptr) *bytes = 8;
        return 0;
    };
    auto not_open = [&] { return static_cast<int32_t>(c->add("08003", "The connection is not open.")); };
    // Sends the query and returns its single value as a 32-bit number; the answer "63" becomes 63.
    // The queries used here yield a number when they succeed, so an empty string means that the
    // query failed. The casts give each return the same type, which the deduced return type of a
    // lambda requires.
    auto put_number = [&](const char* query) {
        if (c->pg == nullptr) return not_open();
        const std::string v = server_value(c->pg, query);
        if (v.empty()) return static_cast<int32_t>(c->add("HY000", std::string("The server did not answer: ") + query));
        return put_u32(static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)));
    };
    switch (type) {
    case qvmh_info::txn_capable: return put_u32(2);  // DDL and DML inside transactions
    case qvmh_info::max_statement_length: return put_u64(uint64_t{1} << 20);
    case qvmh_info::driver_name: return put_text("qvlipe", buffer, length, bytes);
    case qvmh_info::driver_version: {
        // From release 10 on, libpq packs its version as major * 10000 + minor: 160002 gives 16
        // and 2, so the text is "libpq 16.2".
        const int v = PQlibVersion();
        return put_text("libpq " + std::to_string(v / 10000) + "." + std::to_string(v % 10000), buffer, length, bytes);
    }
    case qvmh_info::database_name:
    case qvmh_info::schema_name:
    case qvmh_info::server_name:
    case qvmh_info::dbms_name:
    case qvmh_info::dbms_version: {
        // One check serves the five items of this group, as each of them reads the open
        // connection. schema_name has no test of its own and is what remains at the end.
        if (c->pg == nullptr) return not_open();
        if (type == qvmh_info::database_name) return put_text(PQdb(c->pg), buffer, length, bytes);
        if (type == qvmh_info::server_name) {
            const char* host = PQhost(c->pg);
            const char* port = PQport(c->pg);
            return put_text(std::string(host != nullptr ? host : "") + ":" + (port != nullptr ? port : ""), buffer,
                            length, bytes);
        }
        if (type == qvmh_info::dbms_version) {
            const char* v = PQparameterStatus(c->pg, "server_version");
            return put_text(v != nullptr ? v : "", buffer, length, bytes);
        }
        if (type == qvmh_info::dbms_name) {
            // The first word of the server's version() text.
            std::string v = server_value(c->pg, "SELECT pg_catalog.version()");
            // "PostgreSQL 16.2 on ..." gives "PostgreSQL". Without a blank, find returns npos and
            // the whole text is kept, so an empty answer stays empty.
            return put_text(v.substr(0, v.find(' ')), buffer, length, bytes);
        }
        std::string schema;
        // Asks the server only when the current schema of this connection is not known yet. A null
        // answer, which means that no schema of the search path exists, is noted as an empty name.
        // A failed query is not noted, so the next request asks again.
        if (!dbms_known_current_schema(c->pg, schema)) {
            PGresult* r = PQexec(c->pg, "SELECT pg_catalog.current_schema()");
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
                if (!PQgetisnull(r, 0, 0)) schema = PQgetvalue(r, 0, 0);
                dbms_note_current_schema(c->pg, schema);
            }
            PQclear(r);
        }
        return put_text(schema, buffer, length, bytes);
    }
    case qvmh_info::max_column_name_length:
    case qvmh_info::max_identifier_length:
    case qvmh_info::max_procedure_name_length:
    case qvmh_info::max_schema_name_length:
    case qvmh_info::max_table_name_length:
    case qvmh_info::max_user_name_length:
        return put_number("SELECT pg_catalog.current_setting('max_identifier_length')");
    case qvmh_info::max_driver_connections: return put_number("SELECT pg_catalog.current_setting('max_connections')");
    case qvmh_info::qor_formats:
        // Whether the published formatting function is there to apply formats.
        return put_number("SELECT count(*) FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n "
                          "ON n.oid = p.pronamespace WHERE n.nspname = 'syslib' AND p.proname = 'qor_put'");
    case qvmh_info::max_columns_in_table: return put_u32(1600);
    case qvmh_info::max_columns_in_select: return put_u32(1664);
    case qvmh_info::max_char_literal_length:
    case qvmh_info::max_columns_in_group_by:
    case qvmh_info::max_columns_in_order_by: return put_u32(0);
    case qvmh_info::max_row_size: return put_u64(0);
    default: break;
    }
    return static_cast<int32_t>(c->add("HY096", "Information type " + std::to_string(type) + " is not supported."));
}

int32_t set_connect_attr(void* context, int64_t attribute, int64_t value, int64_t) {
    auto* c = static_cast<connection_handle*>(context);
    c->diagnostics.clear();
    if (attribute == qvmh_attr::connect_dbms) {
        c->dbms_attribute = value;
        return 0;
    }
    return static_cast<int32_t>(c->add("HY092", "Connection attribute " + std::to_string(attribute) + " is not supported."));
}

int32_t end_tran(void* context, int64_t) {
    static_cast<connection_handle*>(context)->diagnostics.clear();
    return 0;  // every statement commits by itself
}

int32_t disconnect(void* context) {
    auto* c = static_cast<connection_handle*>(context);
    c->diagnostics.clear();
    if (c->pg == nullptr) return static_cast<int32_t>(c->add("08003", "The connection is not open."));
    // The handle itself stays usable: with pg null, driver_connect can open it again, and
    // exec_direct on its statements answers 08003 until then. Results already held by statements
    // stay readable, since a PGresult does not depend on its connection.
    dbms_release(c->pg);
    c->pg = nullptr;
    return 0;
}

int32_t free_connect(void* context) {
    auto* c = static_cast<connection_handle*>(context);
    // A connection that is still open is given back here, so disconnect need not come first.
    if (c->pg != nullptr) dbms_release(c->pg);
    delete[] c->header.primary;
    delete c;
    return 0;
}

int32_t alloc_stmt(void* context, void** out, int64_t) {
    auto* c = static_cast<connection_handle*>(context);
    c->diagnostics.clear();
    auto* s = new statement_handle;
    // exec_direct reads pg through this pointer at each call, so a statement may be made before
    // the connection is opened and follows a later reconnect.
    s->connection = c;
    set_header(s, qvmh_kind::statement, own_table(statement_entries, s));
    *out = s;
    return 0;
}

int32_t set_stmt_attr(void* context, int64_t attribute, int64_t value, int64_t) {
    auto* s = static_cast<statement_handle*>(context);
    s->diagnostics.clear();
    if (attribute == qvmh_attr::encoding) s->encoding = value;
    else if (attribute == qvmh_attr::nul_terminate) s->nul_terminate = value != 0;
    else return static_cast<int32_t>(s->add("HY092", "Statement attribute " + std::to_string(attribute) + " is not supported."));
    return 0;
}

int32_t exec_direct(void* context, const char16_t* query, int64_t units) {
    auto* s = static_cast<statement_handle*>(context);
    s->diagnostics.clear();
    // The result and the bindings of the statement before are dropped even if this one fails. The
    // order of calls is therefore exec_direct, then bind_col, then fetch, with the columns bound
    // anew after each execution.
    s->close();
    s->bindings.clear();
    connection_handle* c = s->connection;
    if (c == nullptr || c->pg == nullptr) return static_cast<int32_t>(s->add("08003", "The connection is not open."));
    // A negative length means that the query ends with a zero unit, whose position is then the
    // length.
    if (units < 0) {
        units = 0;
        while (query[units] != 0) ++units;
    }
    const std::string sql = translate_dialect(utf8(query, units));
    dbms_note_statement(c->pg, sql);
    // The counts are kept per statement, so what an earlier one left must go before the receiver
    // can add to the list.
    c->notices.clear();
    // The connection is shared: its notices come here only while this
    // statement runs.
    PQsetNoticeReceiver(c->pg, &notice_receiver, c);
    s->result = dbms_exec_statement(c->pg, sql);
    dbms_watch_notices(c->pg);
    const ExecStatusType status = PQresultStatus(s->result);
    // Anything but rows or a completed command is an error here, an empty query included. A null
    // result also lands here, because PQresultStatus reports it as a fatal error; it has no
    // SQLSTATE, so HY000 is used.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const char* state = PQresultErrorField(s->result, PG_DIAG_SQLSTATE);
        // Must come before close: state points into the result, and the message is read from it.
        s->add(state != nullptr ? state : "HY000", dbms_error_text(s->result, c->pg));
        s->close();
        return static_cast<int32_t>(qvmh_status::error);
    }
    // Reached only on success, so notices of a failed statement are not reported. A kind that came
    // three times gives one record, with its first text followed by "(the first of 3 such notices
    // of the statement)". A single record is enough to turn the status into success_with_info.
    for (const statement_notice& n : c->notices)
        s->add(n.state.c_str(), n.count <= 1 ? n.text
                                              : n.text + " (the first of " + std::to_string(n.count) +
                                                    " such notices of the statement)");
    return s->diagnostics.empty() ? 0 : static_cast<int32_t>(qvmh_status::success_with_info);
}

int32_t row_count(void* context, int64_t* count) {
    auto* s = static_cast<statement_handle*>(context);
    s->diagnostics.clear();
    if (s->result == nullptr) return static_cast<int32_t>(s->add("24000", "No statement has been executed."));
    // For a query this is the number of rows in the result. For a command it is the count in its
    // completion tag; PQcmdTuples gives an empty string for commands such as CREATE TABLE, which
    // atoll reads as 0.
    if (PQresultStatus(s->result) == PGRES_TUPLES_OK) *count = PQntuples(s->result);
    else *count = std::atoll(PQcmdTuples(s->result));
    return 0;
}

// A command that returns no rows, such as an UPDATE without RETURNING, has 0 columns; this tells
// the caller that there is nothing to bind or fetch.
int32_t num_result_cols(void* context, int32_t* count) {
    auto* s = static_cast<statement_handle*>(context);
    s->diagnostics.clear();
    if (s->result == nullptr) return static_cast<int32_t>(s->add("24000", "No statement has been executed."));
    *count = PQnfields(s->result);
    return 0;
}

// The column's type code (the SQL call-level interface's numbers) and size.
void type_and_size(Oid type, int modifier, int32_t* code, int64_t* size, int32_t* digits) {
    *digits = 0;
    // The cases are the fixed type OIDs of PostgreSQL. For whole numbers the size is the count of
    // decimal digits: the largest int8 has 19.
    switch (type) {
    case 16: *code = -7, *size = 1; break;                      // bool
    case 20: *code = -5, *size = 19; break;                     // int8
    case 21: *code = 5, *size = 5; break;                       // int2
    case 23: *code = 4, *size = 10; break;                      // int4
    case 700: *code = 7, *size = 7; break;                      // float4
    case 701: *code = 8, *size = 15; break;                     // float8
    // The modifier holds (precision << 16 | scale) + 4, and -1 if none was declared. numeric(10,2)
    // has 655366: less 4 that is 655362, whose upper half is 10 and lower half 2. Without a
    // modifier, 38 and 0 are given.
    case 1700:                                                  // numeric
        *code = 2;
        *size = modifier >= 4 ? ((modifier - 4) >> 16) & 0xffff : 38;
        *digits = modifier >= 4 ? (modifier - 4) & 0xffff : 0;
        break;
    // For both character types the modifier is the declared length plus 4, so 24 means 20
    // characters. Without a length, char counts as 1 and varchar as the largest column size.
    case 1042: *code = 1, *size = modifier > 4 ? modifier - 4 : 1; break;                        // bpchar
    case 1043: *code = 12, *size = modifier > 4 ? modifier - 4 : qvmh_max_column_size; break;    // varchar
    case 1082: *code = 91, *size = 10; break;                                                   // date
    case 1114: *code = 93, *size = 26; break;                                                   // timestamp
    default: *code = 12, *size = qvmh_max_column_size; break;                                  // text and the rest
    }
    if (*size > qvmh_max_column_size) *size = qvmh_max_column_size;
}

int32_t describe_col(void* context, int64_t column, char16_t* name, int64_t capacity, int32_t* name_units,
                     int32_t* type, int64_t* size, int32_t* digits, int32_t* nullable) {
    auto* s = static_cast<statement_handle*>(context);
    s->diagnostics.clear();
    if (s->result == nullptr) return static_cast<int32_t>(s->add("24000", "No statement has been executed."));
    if (column < 1 || column > PQnfields(s->result))
        return static_cast<int32_t>(s->add("07009", "Column " + std::to_string(column) + " does not exist."));
    const int c = static_cast<int>(column - 1);
    // A capacity of 4 turns the name "amount" into "amo" with a terminator, and name_units becomes
    // 3, the units actually written.
    const int64_t units = utf16(PQfname(s->result, c), name, capacity > 0 ? capacity - 1 : 0);
    if (name != nullptr && capacity > 0) name[std::min(units, capacity - 1)] = 0;
    if (name_units != nullptr) *name_units = static_cast<int32_t>(std::min(units, capacity > 0 ? capacity - 1 : 0));
    int32_t t = 0, d = 0;
    int64_t z = 0;
    type_and_size(PQftype(s->result, c), PQfmod(s->result, c), &t, &z, &d);
    if (type != nullptr) *type = t;
    if (size != nullptr) *size = z;
    if (digits != nullptr) *digits = d;
    if (nullable != nullptr) *nullable = 2;  // not known
    return 0;
}

int32_t bind_col(void* context, int64_t column, int64_t type, void* buffer, int64_t bytes, int64_t* indicator) {
    auto* s = static_cast<statement_handle*>(context);
    s->diagnostics.clear();
    // Column numbers are checked against the current result, so binding is possible only after a
    // successful exec_direct.
    if (s->result == nullptr) return static_cast<int32_t>(s->add("24000", "No statement has been executed."));
    if (column < 1 || column > PQnfields(s->result))
        return static_cast<int32_t>(s->add("07009", "Column " + std::to_string(column) + " does not exist."));
    if (type != qvmh_bind_type::character && type != qvmh_bind_type::int32)
        return static_cast<int32_t>(s->add("HY003", "Target type " + std::to_string(type) + " is not supported."));
    // For an int32 target a size of 0 is accepted as not stated, and 4 is stored below. A size
    // from 1 to 3 is refused.
    if (buffer == nullptr || (type == qvmh_bind_type::character && bytes < 1) ||
        (type == qvmh_bind_type::int32 && bytes < 4 && bytes != 0))
        return static_cast<int32_t>(s->add("HY090", "The buffer of column " + std::to_string(column) + " is too small."));
    // The list only grows, and at most to the number of columns. Binding column 3 first makes
    // three entries, of which 1 and 2 keep a null buffer until they are bound.
    if (s->bindings.size() < static_cast<size_t>(column)) s->bindings.resize(static_cast<size_t>(column));
    binding& b = s->bindings[static_cast<size_t>(column - 1)];
    b.type = type;
    b.buffer = buffer;
    b.bytes = type == qvmh_bind_type::int32 ? 4 : bytes;
    // A pointer with the value qvmh_no_indicator means that none was given. Storing null for it
    // leaves fetch a single case to test.
    b.indicator = reinterpret_cast<intptr_t>(indicator) == qvmh_no_indicator ? nullptr : indicator;
    return 0;
}

int32_t fetch(void* context) {
    auto* s = static_cast<statement_handle*>(context);
    s->diagnostics.clear();
    if (s->result == nullptr || PQresultStatus(s->result) != PGRES_TUPLES_OK)
        return static_cast<int32_t>(s->add("24000", "There is no result set to fetch from."));
    // With two rows, row goes from -1 to 0 and 1; the third call sets it to 2 and answers no_data,
    // and so does each call after that. Bound buffers are not touched then.
    if (s->row + 1 >= PQntuples(s->result)) {
        s->row = PQntuples(s->result);
        return static_cast<int32_t>(qvmh_status::no_data);
    }
    // The row counts as taken before its values are converted. If a value fails below, the columns
    // before it are already filled and the next fetch goes on with the following row.
    ++s->row;
    bool truncated = false;
    for (size_t k = 0; k < s->bindings.size(); ++k) {
        binding& b = s->bindings[k];
        if (b.buffer == nullptr) continue;
        const int c = static_cast<int>(k);
        if (PQgetisnull(s->result, s->row, c)) {
            if (b.indicator != nullptr) *b.indicator = qvmh_null_data;
            // Without an indicator a null is seen just as zero bytes: 0 for an integer, and NULs
            // instead of blanks for a character buffer.
            std::memset(b.buffer, 0, static_cast<size_t>(b.bytes));
            continue;
        }
        const char* value = PQgetvalue(s->result, s->row, c);
        const int64_t length = PQgetlength(s->result, s->row, c);
        if (b.type == qvmh_bind_type::int32) {
            char* end = nullptr;
            const double v = std::strtod(value, &end);
            // A double holds each 32-bit integer exactly. The range test is written as a negation
            // so that NaN, for which both comparisons are false, is refused too. Text that does
            // not start with a number leaves end at value. A fraction is cut toward zero, so
            // "12.7" gives 12.
            if (end == value || !(v >= -2147483648.0 && v <= 2147483647.0))
                return static_cast<int32_t>(s->add("22003", "The value of column " + std::to_string(k + 1) +
                                                                 " does not fit a 32-bit integer."));
            const int32_t i = static_cast<int32_t>(v);
            std::memcpy(b.buffer, &i, 4);
            if (b.indicator != nullptr) *b.indicator = 4;
            continue;
        }
        // Character: never past the buffer; blank-padded, or ended by a
        // NUL when the statement asks for one.
        const int64_t room = b.bytes - s->nul_terminate;
        const int64_t n = std::min(length, std::max<int64_t>(room, 0));
        auto* out = static_cast<char*>(b.buffer);
        std::memcpy(out, value, static_cast<size_t>(n));
        if (s->nul_terminate) {
            std::memset(out + n, 0, static_cast<size_t>(b.bytes - n));
        } else {
            std::memset(out + n, ' ', static_cast<size_t>(b.bytes - n));
        }
        if (n < length) truncated = true;
        // Holds the length in bytes before any cut, 12 in that example, so the caller can tell
        // which column lost data and how much.
        if (b.indicator != nullptr) *b.indicator = length;
    }
    // One record covers the row, however many columns were cut. The row has been delivered in full
    // otherwise, so the status is not an error.
    if (truncated) {
        s->add("01004", "A character value was cut to its buffer.");
        return static_cast<int32_t>(qvmh_status::success_with_info);
    }
    return 0;
}

// Frees the rows but keeps the handle and its attributes. Until the next exec_direct, fetch,
// row_count and the column routines answer 24000.
int32_t close_cursor(void* context, int64_t) {
    auto* s = static_cast<statement_handle*>(context);
    s->diagnostics.clear();
    s->close();
    return 0;
}

int32_t free_stmt(void* context) {
    auto* s = static_cast<statement_handle*>(context);
    s->close();
    delete[] s->header.primary;
    delete s;
    return 0;
}

// The extension object.
struct extension_object {
    void** table;
};
// Shared by all extension objects, which is why release_extension deletes the object and leaves
// the table alone.
void* extension_table[16];

void release_extension(extension_object* e) { delete e; }

// The environment handle keeps no pointer to the extension object, so it stays usable after the
// object is released.
int32_t alloc_env(extension_object*, void** out, int64_t) {
    auto* e = new environment_handle;
    set_header(e, qvmh_kind::environment, own_table(environment_entries, e));
    *out = e;
    return 0;
}

void* new_extension() { return new extension_object{extension_table}; }

// Turns a routine into the untyped pointer that the tables hold. Its signature is lost here, so
// the compiler will not notice if a parameter list above stops matching the one the caller uses.
template <class F>
void* r(F f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

// Fills the model tables, and must run before the first handle is allocated because own_table
// copies them. Slots not set here stay null.
void bind_table_services_extension() {
    environment_entries[qvmh_env::alloc_connect].routine = r(&alloc_connect);
    environment_entries[qvmh_env::get_diag_field].routine = r(&get_diag_field);
    environment_entries[qvmh_env::get_diag_rec].routine = r(&get_diag_rec);
    environment_entries[qvmh_env::free_env].routine = r(&free_env);
    connection_entries[qvmh_conn::alloc_stmt].routine = r(&alloc_stmt);
    connection_entries[qvmh_conn::get_info].routine = r(&get_info);
    connection_entries[qvmh_conn::set_connect_attr].routine = r(&set_connect_attr);
    connection_entries[qvmh_conn::driver_connect].routine = r(&driver_connect);
    connection_entries[qvmh_conn::get_diag_field].routine = r(&get_diag_field);
    connection_entries[qvmh_conn::get_diag_rec].routine = r(&get_diag_rec);
    connection_entries[qvmh_conn::end_tran].routine = r(&end_tran);
    connection_entries[qvmh_conn::disconnect].routine = r(&disconnect);
    connection_entries[qvmh_conn::free_connect].routine = r(&free_connect);
    statement_entries[qvmh_stmt::set_stmt_attr].routine = r(&set_stmt_attr);
    statement_entries[qvmh_stmt::describe_col].routine = r(&describe_col);
    statement_entries[qvmh_stmt::exec_direct].routine = r(&exec_direct);
    statement_entries[qvmh_stmt::row_count].routine = r(&row_count);
    statement_entries[qvmh_stmt::num_result_cols].routine = r(&num_result_cols);
    statement_entries[qvmh_stmt::bind_col].routine = r(&bind_col);
    statement_entries[qvmh_stmt::fetch].routine = r(&fetch);
    statement_entries[qvmh_stmt::get_diag_field].routine = r(&get_diag_field);
    statement_entries[qvmh_stmt::get_diag_rec].routine = r(&get_diag_rec);
    statement_entries[qvmh_stmt::close_cursor].routine = r(&close_cursor);
    statement_entries[qvmh_stmt::free_stmt].routine = r(&free_stmt);
    // The slot constants are byte offsets into a table of 8-byte pointers, so dividing by 8 gives
    // the index: offset 24 would be element 3.
    extension_table[qvmh_extension_slot::release / 8] = r(&release_extension);
    extension_table[qvmh_extension_slot::alloc_env / 8] = r(&alloc_env);
    // Comes last, so that the tables are complete by the time new_extension can be called.
    register_extension(u"qvlipe", &new_extension);
}

}  // namespace lfxhost
