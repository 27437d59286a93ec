#include "dbms/connection_pool.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/secret_mask.h"
#include "dbms/dbms_library.h"
#include "kernel/interrupt.h"
#include "kernel/session.h"
#include "dbms/dialect.h"
#include "kernel/step_service.h"
#include "messages/log.h"

namespace lfxhost {

namespace {

struct pooled {
    std::string key;  // conninfo, NUL, search path: holds the password, wiped when closed
    PGconn* connection = nullptr;
    int holders = 0;
    // Being opened ahead on opener; error is what the opening met.
    bool opening = false;
    std::thread opener;
    std::string error;
    // No one will take it (dbms_abandon_openings): the opener stops
    // waiting for the server.
    std::atomic<bool> abandoned{false};
    // The server's current schema, once a query of the connection told it
    // (dbms_note_current_schema), until a statement may have changed it.
    bool current_schema_known = false;
    std::string current_schema;
    // Whether the crossproducts aggregate is usable, known the same way.
    bool sscp_known = false;
    bool sscp_usable = false;
    // A statement ran that may have made temporary tables (any but a
    // query), and they are to be dropped before the next holder's first
    // statement (tidy).
    bool may_hold_temporary = false;
    bool untidy = false;
    // Its open transaction is the step's snapshot (dbms_keep_snapshot),
    // which holds the connection to the step's end.
    bool snapshot = false;
    // The schema of each published function, once the catalogue told it
    // (dbms_qualify_published), known and forgotten as the current schema.
    bool published_known = false;
    std::map<std::string, std::string> published;
};

struct pool {
    std::mutex lock;
    std::condition_variable opened;  // an opening ahead has ended
    std::list<pooled> entries;
    // The keys of the snapshots kept in this step (holding passwords: wiped
    // when the step ends).
    std::vector<std::string> snapshot_keys;
    ~pool() {
        std::unique_lock<std::mutex> guard(lock);
        wait_openings(guard);
        for (pooled& p : entries) close(p);
    }
    static void close(pooled& p) {
        if (p.opener.joinable()) p.opener.join();
        if (p.connection != nullptr) PQfinish(p.connection);
        p.connection = nullptr;
        lfx::common::wipe_secret(p.key.data(), p.key.size());
    }
    // Until no connection is being opened ahead.  An opener's last act is
    // to clear its entry's flag under the lock, so that joining it after
    // cannot wait for the lock held here.
    void wait_openings(std::unique_lock<std::mutex>& guard) {
        opened.wait(guard, [&] {
            for (const pooled& p : entries)
                if (p.opening) return false;
            return true;
        });
    }
};

pool& the_pool() {
    static pool p;
    return p;
}

// The reason a server gave for ending a connection (a FATAL message it
// sent before closing, or the WARNING that it is ending every session,
// which libpq hands to the notice receiver when no statement was waiting
// for it), by connection; and the notices that came on a thread that may
// not write the log (an opening ahead), kept until the step's thread
// takes a connection.
//
// The notices of a statement wait for its end, each kind once with the
// number of times it came (a row policy's function that raises a NOTICE
// for every row it reads sends one per row).
struct repeated_notice {
    std::string key;
    log_level level;
    std::string severity, text;
    uint64_t count = 0;
};

struct ending_reasons {
    std::mutex lock;
    std::map<const PGconn*, std::string> reasons;
    std::vector<std::pair<log_level, std::string>> waiting;
    std::map<const PGconn*, std::vector<repeated_notice>> statement_notices;
};

ending_reasons& the_ending_reasons() {
    static ending_reasons r;
    return r;
}

// Set on a thread that opens a connection ahead: its notices wait.
thread_local bool opening_thread = false;

void write_notices(std::vector<std::pair<log_level, std::string>>& lines) {
    session* s = session::find_active();
    if (s != nullptr)
        for (const auto& [level, text] : lines) s->log().write(level, text);
    lines.clear();
}

// The notices that waited for the step's thread, into the log.
void flush_waiting_notices() {
    ending_reasons& r = the_ending_reasons();
    std::vector<std::pair<log_level, std::string>> lines;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        lines.swap(r.waiting);
    }
    write_notices(lines);
}

void receive_notice(void* arg, const PGresult* result) { dbms_take_notice(static_cast<const PGconn*>(arg), result); }

// The log line of a notice that came count times in one statement.
std::string notice_line(const std::string& severity, const std::string& text, uint64_t count) {
    if (count <= 1) return "The database server's " + severity + ": " + text;
    return "The database server's " + severity + ", sent " + std::to_string(count) +
           " times in one statement (the first shown): " + text;
}

// The notices of statements that ended on a connection (all connections
// when null), into the log.
void write_statement_notices(const PGconn* connection, bool every) {
    ending_reasons& r = the_ending_reasons();
    std::vector<repeated_notice> ended;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        for (auto it = r.statement_notices.begin(); it != r.statement_notices.end();) {
            if (every || it->first == connection) {
                for (repeated_notice& n : it->second) ended.push_back(std::move(n));
                it = r.statement_notices.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (ended.empty()) return;
    std::vector<std::pair<log_level, std::string>> lines;
    for (const repeated_notice& n : ended)
        lines.emplace_back(n.level, lfx::common::mask_secrets(notice_line(n.severity, n.text, n.count)));
    write_notices(lines);
}

std::string ending_reason(const PGconn* connection) {
    ending_reasons& r = the_ending_reasons();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.reasons.find(connection);
    return found != r.reasons.end() ? found->second : std::string();
}

// A word of the server's startup options: blanks and backslashes escaped.
std::string option_word(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The time-outs of a connection string's keys connect_timeout (libpq's:
// how long opening the connection may take) and query_timeout (the
// server's statement_timeout), in seconds; 0 is none.
struct time_outs {
    int connect = dbms_default_connect_timeout;
    int query = dbms_default_query_timeout;
};

// The connection string without the key query_timeout, which libpq does
// not know, and both time-outs.
std::string without_time_outs(const std::string& conninfo, time_outs& t) {
    std::string rest, schema;
    std::map<std::string, std::string> taken;
    if (!dbms_split_conninfo(conninfo, rest, schema, {"connect_timeout", "query_timeout"}, &taken)) return conninfo;
    auto seconds = [&](const char* key, int& value) {
        const auto found = taken.find(key);
        if (found == taken.end()) return;
        char* end = nullptr;
        const long v = std::strtol(found->second.c_str(), &end, 10);
        if (end != found->second.c_str() && *end == '\0' && v >= 0 && v <= 2147483) value = static_cast<int>(v);
    };
    seconds("connect_timeout", t.connect);
    seconds("query_timeout", t.query);
    if (!schema.empty()) rest += " schema=" + dbms_conninfo_value(schema);
    return rest;
}

// A new connection's string: JIT off, standard conforming strings, UTF-8,
// the statement time-out, the search path set.  All are startup options,
// which the server applies as it starts the session: no statement is sent.
std::string full_conninfo(const std::string& conninfo, const std::string& search_path, const time_outs& t) {
    std::string options = "-c jit=off -c standard_conforming_strings=on -c statement_timeout=" +
                          std::to_string(static_cast<long long>(t.query) * 1000);
    if (!search_path.empty()) {
        options.append(" -csearch_path=");
        options.append(option_word(search_path));
    }
    return conninfo + " client_encoding='UTF8' options=" + dbms_conninfo_value(options) + " connect_timeout='" +
           std::to_string(t.connect) + "'";
}

// A connection that failed: its error (the server's words, never the
// password) into error, and it is closed.  No connection at all: the
// client library could not be loaded, or there was no memory for one.
PGconn* failed(PGconn* c, std::string& error) {
    std::string why = c != nullptr ? PQerrorMessage(c) : dbms_client_library_error();
    if (why.empty()) why = "out of memory";
    error = dbms_one_line(lfx::common::mask_secrets(why));
    if (c != nullptr) PQfinish(c);
    return nullptr;
}

// The longest a statement's server may say nothing: its statement
// time-out and five seconds (the server's own error is the answer within
// the time-out).
int silence_of(const time_outs& t) { return t.query > 0 ? t.query + 5 : 0; }

// Advances a connection that PQconnectStart began, from state, while its
// socket is ready within wait_ms (negative: until the connect time-out
// has passed since start, looking for an interrupt, or for the opening
// being abandoned, every tenth of a second); the state it reached.
PostgresPollingStatusType advance(PGconn* c, PostgresPollingStatusType state, int wait_ms,
                                  std::chrono::steady_clock::time_point start, int timeout_seconds,
                                  bool& interrupted, const std::atomic<bool>* abandoned = nullptr) {
    const auto deadline = start + std::chrono::seconds(timeout_seconds);
    while (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING) {
        int wait = wait_ms;
        if (wait < 0) {
            if (interrupt_pending() || (abandoned != nullptr && abandoned->load())) {
                interrupted = true;
                break;
            }
            wait = 100;
            if (timeout_seconds > 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                wait = static_cast<int>(std::min<long long>(left.count(), 100));
            }
        }
        pollfd f{PQsocket(c), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&f, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (ready == 0 && wait_ms >= 0)) break;
        if (ready == 0) continue;
        state = PQconnectPoll(c);
    }
    return state;
}

// The rest of the exchange with the server of a connection begun with
// PQconnectStart, at most the connect time-out from start as
// connect_timeout says for PQconnectdb; an interrupt ends the wait, and so
// does abandoned when it is set.
PGconn* finish_connecting(PGconn* c, PostgresPollingStatusType state, std::chrono::steady_clock::time_point start,
                          const time_outs& t, std::string& error, const std::atomic<bool>* abandoned = nullptr) {
    bool interrupted = false;
    state = advance(c, state, -1, start, t.connect, interrupted, abandoned);
    if (state == PGRES_POLLING_OK) {
        dbms_limit_silence(c, silence_of(t));
        return c;
    }
    if (state == PGRES_POLLING_FAILED) return failed(c, error);
    PQfinish(c);
    error = interrupted ? "the wait for the server was interrupted"
                        : "the server did not answer within the CONNECT_TIMEOUT= of " + std::to_string(t.connect) +
                              (t.connect == 1 ? " second" : " seconds");
    return nullptr;
}

// Begins a connection: the server's address looked up, the socket
// connected, and what the socket takes at once sent (the startup packet,
// to a server on this machine).  Null with error when that fails.
PGconn* begin_connecting(const std::string& conninfo, const std::string& search_path,
                         PostgresPollingStatusType& state, std::chrono::steady_clock::time_point start,
                         time_outs& t, std::string& error) {
    std::string plain = without_time_outs(conninfo, t);
    std::string full = full_conninfo(plain, search_path, t);
    lfx::common::wipe_secret(plain.data(), plain.size());
    PGconn* c = PQconnectStart(full.c_str());
    lfx::common::wipe_secret(full.data(), full.size());
    dbms_watch_notices(c);
    state = PGRES_POLLING_WRITING;
    bool interrupted = false;
    if (c != nullptr && PQstatus(c) != CONNECTION_BAD) state = advance(c, state, 0, start, t.connect, interrupted);
    if (c == nullptr || PQstatus(c) == CONNECTION_BAD || state == PGRES_POLLING_FAILED) return failed(c, error);
    return c;
}

// A new connection, on this thread.
PGconn* connect(const std::string& conninfo, const std::string& search_path, std::string& error) {
    const auto start = std::chrono::steady_clock::now();
    PostgresPollingStatusType state;
    time_outs t;
    PGconn* c = begin_connecting(conninfo, search_path, state, start, t, error);
    return c != nullptr ? finish_connecting(c, state, start, t, error) : nullptr;
}

// The connection goes back to how a new one starts: out of any
// transaction a statement left open at once, and without temporary tables
// when the next holder takes it (dbms_acquire), if a statement may have
// made some (the host's own make none).
void tidy(pooled& p) {
    PGconn* c = p.connection;
    // Results not read to their end (the end of a COPY) keep it busy.
    while (PQtransactionStatus(c) == PQTRANS_ACTIVE) {
        PGresult* r = PQgetResult(c);
        if (r == nullptr) break;
        PQclear(r);
    }
    const PGTransactionStatusType t = PQtransactionStatus(c);
    if (t == PQTRANS_INTRANS || t == PQTRANS_INERROR) PQclear(PQexec(c, "ROLLBACK"));
    p.untidy = p.may_hold_temporary;
}

// The DISCARD TEMP of a connection given back, sent to the server and not
// waited for: the server runs it before the new holder's first statement,
// whose call reads and drops its result first (pq_loader.cpp).  A
// connection that no one takes again is closed without it (closing drops
// the temporary tables): a round trip of every release saved, and the
// server never answers a connection that is gone.
void take(pooled& p) {
    if (!p.untidy) return;
    p.untidy = false;
    p.may_hold_temporary = false;
    (void)PQsendQuery(p.connection, "DISCARD TEMP");
}

}  // namespace

PGconn* dbms_acquire(const std::string& conninfo, const std::string& search_path, std::string& error) {
    flush_waiting_notices();
    pool& p = the_pool();
    std::string key = conninfo;
    key.push_back('\0');
    key += search_path;
    {
        std::unique_lock<std::mutex> guard(p.lock);
        auto find = [&] {
            auto it = p.entries.begin();
            while (it != p.entries.end() && (it->key != key || it->snapshot)) ++it;
            return it;
        };
        auto it = find();
        // Being opened ahead: this request waits for it.
        while (it != p.entries.end() && it->opening) {
            p.opened.wait(guard);
            it = find();
        }
        if (it != p.entries.end()) {
            if (it->connection == nullptr) {
                // Opened ahead and failed: this request reports it; the
                // next one tries again.
                error = std::move(it->error);
                pool::close(*it);
                p.entries.erase(it);
                lfx::common::wipe_secret(key.data(), key.size());
                return nullptr;
            }
            if (PQstatus(it->connection) == CONNECTION_OK) {
                if (it->holders == 0) take(*it);
                ++it->holders;
                lfx::common::wipe_secret(key.data(), key.size());
                return it->connection;
            }
            // A connection the server ended: replaced once no one holds it.
            if (it->holders == 0) {
                pool::close(*it);
                p.entries.erase(it);
            }
        }
    }
    PGconn* c = connect(conninfo, search_path, error);
    if (c == nullptr) {
        lfx::common::wipe_secret(key.data(), key.size());
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(p.lock);
    p.entries.emplace_back();
    p.entries.back().key = std::move(key);
    p.entries.back().connection = c;
    p.entries.back().holders = 1;
    return c;
}

void dbms_open_ahead(const std::string& conninfo, const std::string& search_path) {
    pool& p = the_pool();
    std::string key = conninfo;
    key.push_back('\0');
    key += search_path;
    dbms_load_client_library();
    pooled* entry = nullptr;  // stays where it is while it is being opened
    {
        std::lock_guard<std::mutex> guard(p.lock);
        for (const pooled& e : p.entries)
            if (e.key == key) {
                lfx::common::wipe_secret(key.data(), key.size());
                return;
            }
        p.entries.emplace_back();
        entry = &p.entries.back();
        entry->key = std::move(key);
        entry->opening = true;
    }
    auto opened = [&p, entry](PGconn* connection, std::string error) {
        std::lock_guard<std::mutex> guard(p.lock);
        entry->connection = connection;
        entry->error = std::move(error);
        entry->opening = false;
        p.opened.notify_all();
    };
    // The rest of the opening, on the thread or here: memory that runs out
    // fails the opening, which the first request then reports.
    auto finish = [opened, entry](PGconn* c, PostgresPollingStatusType state,
                                  std::chrono::steady_clock::time_point start, time_outs t) {
        std::string error;
        PGconn* done = nullptr;
        opening_thread = true;
        try {
            done = finish_connecting(c, state, start, t, error, &entry->abandoned);
        } catch (const std::bad_alloc&) {
            PQfinish(c);
            error = "out of memory";
        }
        opening_thread = false;
        opened(done, std::move(error));
    };
    // Begun here, finished on a thread that touches nothing waiting for
    // the system loader, which this thread may hold for milliseconds while
    // it loads the procedure; the startup packet leaves at once, since a
    // new thread may first run only when this thread's time slice ends.
    const auto start = std::chrono::steady_clock::now();
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    PGconn* c = nullptr;
    time_outs t;
    try {
        std::string error;
        c = begin_connecting(conninfo, search_path, state, start, t, error);
        if (c == nullptr) {
            opened(nullptr, std::move(error));
            return;
        }
    } catch (const std::bad_alloc&) {
        opened(nullptr, "out of memory");
        return;
    }
    bool threaded = false;
    {
        // Under the lock: the thread's report waits until its handle is in
        // the entry.
        std::lock_guard<std::mutex> guard(p.lock);
        try {
            entry->opener = std::thread(finish, c, state, start, t);
            threaded = true;
        } catch (const std::exception&) {
            // No thread: finished here.
        }
    }
    if (!threaded) {
        finish(c, state, start, t);
        return;
    }
    // While the server starts: what the thread would otherwise do when the
    // server asks for the password (dbms_ready_tls_random).
    dbms_ready_tls_random();
}

void dbms_release(PGconn* connection) {
    if (connection == nullptr) return;
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    for (auto it = p.entries.begin(); it != p.entries.end(); ++it) {
        if (it->connection != connection) continue;
        if (--it->holders > 0) return;
        if (PQstatus(connection) == CONNECTION_OK) {
            tidy(*it);
        } else {
            pool::close(*it);
            p.entries.erase(it);
        }
        return;
    }
    PQfinish(connection);  // not one of the pool's
}

void dbms_abandon_openings() {
    pool& p = the_pool();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        for (pooled& e : p.entries)
            if (e.opening && e.holders == 0) e.abandoned = true;
    }
    dbms_close_idle();
}

void dbms_close_idle() {
    pool& p = the_pool();
    std::unique_lock<std::mutex> guard(p.lock);
    p.wait_openings(guard);
    // A snapshot's connection is closed with the rest (the server ends its
    // transaction), without a statement that a server no longer answering
    // would keep waiting.
    for (pooled& e : p.entries)
        if (e.snapshot) {
            e.snapshot = false;
            --e.holders;
        }
    for (std::string& key : p.snapshot_keys) lfx::common::wipe_secret(key.data(), key.size());
    p.snapshot_keys.clear();
    for (auto it = p.entries.begin(); it != p.entries.end();) {
        if (it->holders > 0) {
            ++it;
            continue;
        }
        pool::close(*it);
        it = p.entries.erase(it);
    }
}

namespace {

// The pool's entry of a connection, under the pool's lock; null when the
// connection is not one of the pool's.
pooled* entry_of(pool& p, PGconn* connection) {
    for (pooled& e : p.entries)
        if (e.connection == connection) return &e;
    return nullptr;
}

}  // namespace

void dbms_keep_snapshot(PGconn* connection) {
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    pooled* e = entry_of(p, connection);
    if (e == nullptr || e->snapshot) return;
    e->snapshot = true;
    ++e->holders;
    if (std::find(p.snapshot_keys.begin(), p.snapshot_keys.end(), e->key) == p.snapshot_keys.end())
        p.snapshot_keys.push_back(e->key);
}

PGconn* dbms_acquire_snapshot(const std::string& conninfo, const std::string& search_path, dbms_snapshot& state) {
    pool& p = the_pool();
    std::string key = conninfo;
    key.push_back('\0');
    key += search_path;
    std::lock_guard<std::mutex> guard(p.lock);
    state = std::find(p.snapshot_keys.begin(), p.snapshot_keys.end(), key) != p.snapshot_keys.end()
                ? dbms_snapshot::lost
                : dbms_snapshot::none;
    PGconn* found = nullptr;
    for (pooled& e : p.entries)
        if (e.snapshot && e.key == key && PQstatus(e.connection) == CONNECTION_OK &&
            PQtransactionStatus(e.connection) == PQTRANS_INTRANS) {
            ++e.holders;
            state = dbms_snapshot::held;
            found = e.connection;
        }
    lfx::common::wipe_secret(key.data(), key.size());
    return found;
}

void dbms_drop_snapshot(PGconn* connection) {
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    pooled* e = entry_of(p, connection);
    if (e == nullptr || !e->snapshot) return;
    if (PQstatus(connection) == CONNECTION_OK && PQtransactionStatus(connection) != PQTRANS_IDLE)
        PQclear(PQexec(connection, "ROLLBACK"));
    e->snapshot = false;
    --e->holders;
    for (auto it = p.snapshot_keys.begin(); it != p.snapshot_keys.end(); ++it)
        if (*it == e->key) {
            lfx::common::wipe_secret(it->data(), it->size());
            p.snapshot_keys.erase(it);
            break;
        }
}

std::string dbms_one_line(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

void dbms_watch_notices(PGconn* connection) {
    if (connection == nullptr) return;
    ending_reasons& r = the_ending_reasons();
    // libpq's own receiver, which prints on standard error, is never
    // called again: every notice goes to the log.
    const PQnoticeReceiver before = PQsetNoticeReceiver(connection, &receive_notice, connection);
    if (before == &receive_notice) return;
    std::lock_guard<std::mutex> guard(r.lock);
    // A new connection may have the address of one closed before.
    r.reasons.erase(connection);
}

bool dbms_take_notice(const PGconn* connection, const PGresult* result) {
    if (result == nullptr) return false;
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* shown = PQresultErrorField(result, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const std::string level = severity != nullptr ? severity : shown != nullptr ? shown : "NOTICE";
    std::string text = primary != nullptr ? primary : dbms_one_line(PQresultErrorMessage(result));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    ending_reasons& r = the_ending_reasons();
    const bool ending = level == "FATAL" || level == "PANIC" ||
                        (state != nullptr && std::strncmp(state, "57P", 3) == 0);
    if (ending && connection != nullptr && primary != nullptr) {
        std::lock_guard<std::mutex> guard(r.lock);
        r.reasons[connection] = primary;
    }
    // A FATAL message is the reason the statement under way fails with.
    if (level == "FATAL" || level == "PANIC") return true;
    const bool warning = level == "WARNING";
    session* s = session::find_active();
    if (!warning && (s == nullptr || s->options().msglevel != "I")) return false;
    const log_level as = warning ? log_level::warning : log_level::note;
    std::lock_guard<std::mutex> guard(r.lock);
    if (opening_thread) {
        r.waiting.emplace_back(as, lfx::common::mask_secrets(notice_line(level, text, 1)));
        return true;
    }
    // Kept until the statement's end (dbms_statement_ended), once for
    // each kind.
    const std::string key = dbms_notice_key(result);
    std::vector<repeated_notice>& kept = r.statement_notices[connection];
    for (repeated_notice& n : kept)
        if (n.key == key) {
            ++n.count;
            return true;
        }
    kept.push_back({key, as, level, text, 1});
    return true;
}

std::string dbms_notice_key(const PGresult* result) {
    auto field = [&](int code) {
        const char* v = PQresultErrorField(result, code);
        return std::string(v != nullptr ? v : "");
    };
    // Where the server raised it (a function's line) tells one notice from
    // another; without that, its words.
    std::string where = field(PG_DIAG_CONTEXT);
    if (where.empty()) where = field(PG_DIAG_MESSAGE_PRIMARY);
    return field(PG_DIAG_SEVERITY_NONLOCALIZED) + '\x1f' + field(PG_DIAG_SQLSTATE) + '\x1f' + where;
}

void dbms_statement_ended(const PGconn* connection) { write_statement_notices(connection, false); }

void dbms_write_held_notices() { write_statement_notices(nullptr, true); }

std::string dbms_error_text(const PGresult* result, const PGconn* connection) {
    if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
        std::string m = primary;
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        return m;
    }
    // A connection the server ended: its reason, not libpq's words for a
    // closed connection.
    if (connection != nullptr)
        if (std::string reason = ending_reason(connection); !reason.empty()) return reason;
    std::string m = dbms_one_line(result != nullptr ? PQresultErrorMessage(result) : "");
    if (m.empty() && connection != nullptr) m = dbms_one_line(PQerrorMessage(connection));
    return m.empty() ? "the server gave no reason" : m;
}

void dbms_note_abandoned(const PGconn* connection, const std::string& why) {
    if (connection == nullptr) return;
    ending_reasons& r = the_ending_reasons();
    std::lock_guard<std::mutex> guard(r.lock);
    r.reasons[connection] = "lfx closed the connection, since " + why;
}

bool dbms_holds_word(std::string_view text, std::string_view word) {
    auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && std::tolower(static_cast<unsigned char>(text[i + k])) == word[k]) ++k;
        if (k == word.size() && (i == 0 || !name_char(text[i - 1])) &&
            (i + k == text.size() || !name_char(text[i + k])))
            return true;
    }
    return false;
}

namespace {

// Whether a statement's text begins with the word (letters compared
// regardless of case), after blanks.
bool begins_with(std::string_view text, std::string_view word) {
    size_t i = text.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos || text.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(text[i + k])) != word[k]) return false;
    return i + word.size() == text.size() || !std::isalnum(static_cast<unsigned char>(text[i + word.size()]));
}

}  // namespace

void dbms_note_current_schema(PGconn* connection, const std::string& schema) {
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    if (pooled* e = entry_of(p, connection)) {
        e->current_schema = schema;
        e->current_schema_known = true;
    }
}

bool dbms_known_current_schema(PGconn* connection, std::string& schema) {
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    pooled* e = entry_of(p, connection);
    if (e == nullptr || !e->current_schema_known) return false;
    schema = e->current_schema;
    return true;
}

void dbms_note_sscp_usable(PGconn* connection, bool usable) {
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    if (pooled* e = entry_of(p, connection)) {
        e->sscp_usable = usable;
        e->sscp_known = true;
    }
}

bool dbms_known_sscp_usable(PGconn* connection, bool& usable) {
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    pooled* e = entry_of(p, connection);
    if (e == nullptr || !e->sscp_known) return false;
    usable = e->sscp_usable;
    return true;
}

bool dbms_is_query(std::string_view sql) {
    return (begins_with(sql, "select") || begins_with(sql, "with")) && !dbms_holds_word(sql, "set_config") &&
           !dbms_holds_word(sql, "into");
}

void dbms_note_statement(PGconn* connection, std::string_view sql) {
    // A query changes neither the search path nor the schemas and their
    // functions (set_config aside), nor makes a table (SELECT INTO aside);
    // a new temporary table changes no schema.
    const bool query = (begins_with(sql, "select") || begins_with(sql, "with")) && !dbms_holds_word(sql, "set_config");
    const bool reads = dbms_is_query(sql);
    bool temporary = false;
    if (begins_with(sql, "create")) {
        const std::string_view rest = sql.substr(sql.find_first_not_of(" \t\r\n") + 6);
        temporary = begins_with(rest, "temporary") || begins_with(rest, "temp");
    }
    if (reads) return;
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    pooled* e = entry_of(p, connection);
    if (e == nullptr) return;
    e->may_hold_temporary = true;
    if (!query && !temporary) e->current_schema_known = e->sscp_known = e->published_known = false;
}

const char* const dbms_published_functions[] = {"qor_put", "qor_puti", "qor_littleendian", "qor_tacorr",
                                                "qor_tovb"};

std::string dbms_published_schema_columns() {
    // Where the catalogue has each: syslib, where the compatibility schema
    // publishes them, before the current schema.
    std::string out;
    for (const char* name : dbms_published_functions)
        out += std::string(out.empty() ? "" : ", ") +
               "(SELECT n.nspname FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = "
               "p.pronamespace WHERE p.proname = '" +
               name +
               "' AND (n.nspname = 'syslib' OR n.nspname = pg_catalog.current_schema()) ORDER BY n.nspname <> "
               "'syslib' LIMIT 1)";
    return out;
}

void dbms_note_published(PGconn* connection, const PGresult* result, int row, int first_column) {
    std::map<std::string, std::string> schema_of;
    int k = first_column;
    for (const char* name : dbms_published_functions) {
        if (!PQgetisnull(result, row, k)) schema_of[name] = PQgetvalue(result, row, k);
        ++k;
    }
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    if (pooled* e = entry_of(p, connection)) {
        e->published = std::move(schema_of);
        e->published_known = true;
    }
}

std::string dbms_qualify_published(PGconn* connection, const std::string& sql) {
    bool calls = false;
    for (const char* name : dbms_published_functions) calls = calls || dbms_holds_word(sql, name);
    if (!calls || connection == nullptr) return sql;
    pool& p = the_pool();
    std::map<std::string, std::string> schema_of;
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (pooled* e = entry_of(p, connection); e != nullptr && e->published_known) {
            schema_of = e->published;
            known = true;
        }
    }
    if (!known) {
        PGresult* r = PQexec(connection, ("SELECT " + dbms_published_schema_columns()).c_str());
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
            dbms_note_published(connection, r, 0, 0);
            int k = 0;
            for (const char* name : dbms_published_functions) {
                if (!PQgetisnull(r, 0, k)) schema_of[name] = PQgetvalue(r, 0, k);
                ++k;
            }
        }
        PQclear(r);
    }
    // One the catalogue does not have is called in syslib all the same:
    // the server's error then says it is not there.
    for (const char* name : dbms_published_functions) schema_of.emplace(name, "syslib");
    return qualify_functions(sql, schema_of);
}

namespace {

// An empty temporary table with the columns of a query (the in-database
// code's "create volatile table X as (Q) with no data", which HELP TABLE
// then describes): the query is described in a read-only transaction of
// its own, and the table made from the names and types it gives, so that
// nothing made outside a read-only transaction is made from what the
// query reads (a table of another login's, its row policies).  Q's
// failure is the result.
// The name of one of the server's own types, with its modifier, as
// format_type gives it; "" for a type named by asking the server.
std::string builtin_type_name(Oid type, int modifier) {
    const int m = modifier - 4;  // the modifier's header
    switch (type) {
        case 16: return "boolean";
        case 17: return "bytea";
        case 20: return "bigint";
        case 21: return "smallint";
        case 23: return "integer";
        case 25: return "text";
        case 700: return "real";
        case 701: return "double precision";
        case 1082: return "date";
        case 1043: return m >= 0 ? "character varying(" + std::to_string(m) + ")" : "character varying";
        case 1042: return m >= 0 ? "character(" + std::to_string(m) + ")" : "bpchar";
        case 1700:
            if (m < 0) return "numeric";
            // A negative scale (11 bits with their sign) is left to the server.
            if ((m & 0xFFFF) > 1000) return "";
            return "numeric(" + std::to_string((m >> 16) & 0xFFFF) + "," + std::to_string(m & 0xFFFF) + ")";
        default: return "";
    }
}

PGresult* temporary_table_of(PGconn* connection, const std::string& table, const std::string& query) {
    PGresult* described = dbms_exec_statement(connection, "SELECT * FROM (" + query + "\n) AS q LIMIT 0");
    if (PQresultStatus(described) != PGRES_TUPLES_OK) return described;
    const int n = PQnfields(described);
    std::vector<std::string> names(static_cast<size_t>(n));
    std::string oids, modifiers;
    bool ask = false;
    for (int k = 0; k < n; ++k) {
        names[static_cast<size_t>(k)] = builtin_type_name(PQftype(described, k), PQfmod(described, k));
        ask = ask || names[static_cast<size_t>(k)].empty();
        oids += (k > 0 ? "," : "") + std::to_string(PQftype(described, k));
        modifiers += (k > 0 ? "," : "") + std::to_string(PQfmod(described, k));
    }
    if (ask) {
        PGresult* types = dbms_exec_statement(
            connection, "SELECT pg_catalog.format_type(t.o, t.m) FROM ROWS FROM (pg_catalog.unnest('{" + oids +
                            "}'::pg_catalog.oid[]), pg_catalog.unnest('{" + modifiers +
                            "}'::pg_catalog.int4[])) WITH ORDINALITY AS t(o, m, n) ORDER BY t.n");
        if (PQresultStatus(types) != PGRES_TUPLES_OK || PQntuples(types) != n) {
            PQclear(described);
            return types;
        }
        for (int k = 0; k < n; ++k) names[static_cast<size_t>(k)] = PQgetvalue(types, k, 0);
        PQclear(types);
    }
    std::string columns;
    for (int k = 0; k < n; ++k)
        columns += (k > 0 ? ", " : "") + quote_identifier(PQfname(described, k)) + " " + names[static_cast<size_t>(k)];
    PQclear(described);
    return PQexec(connection, ("CREATE TEMPORARY TABLE " + table + " (" + columns + ")").c_str());
}

}  // namespace

PGresult* dbms_exec_statement(PGconn* connection, const std::string& sql) {
    if (connection == nullptr) return nullptr;
    if (std::string table, query; temporary_table_without_data(sql, table, query))
        return temporary_table_of(connection, table, query);
    const std::string statement = dbms_qualify_published(connection, sql);
    // A query that calls a published function (the format check) names
    // its table with its schema: it runs with nothing but pg_catalog on its
    // search path, so that no object of the library's schema stands in for
    // one of the server's in it.
    const bool calls_published = statement != sql;
    if (!dbms_is_query(statement)) return PQexec(connection, statement.c_str());
    // What a holder before left unread (the DISCARD TEMP of a connection
    // taken again) is read first.
    if (PQtransactionStatus(connection) == PQTRANS_ACTIVE)
        while (PGresult* left = PQgetResult(connection)) {
            const ExecStatusType status = PQresultStatus(left);
            PQclear(left);
            if (status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH)
                return PQexec(connection, statement.c_str());
        }
    // In a transaction already (the step's snapshot): it is read-only.
    if (PQtransactionStatus(connection) != PQTRANS_IDLE) return PQexec(connection, statement.c_str());
    // The transaction's beginning, the query and its end in one round
    // trip: the query's result is the second.  A query that fails skips
    // the COMMIT; its transaction is rolled back after.
    // (A line comment at its end ends at a line feed.)
    const char* const gap = statement.find("--") != std::string::npos ? "\n" : " ";
    const std::string text = std::string("BEGIN TRANSACTION READ ONLY; ") +
                             (calls_published ? "SET LOCAL search_path = pg_catalog, pg_temp; " : "") + statement +
                             gap + "; COMMIT";
    if (PQsendQuery(connection, text.c_str()) == 0) return PQexec(connection, statement.c_str());
    // The results of the statements before the query (BEGIN, SET), then
    // the query's; the first that failed is the result.
    const size_t before = calls_published ? 2 : 1;
    std::vector<PGresult*> leading;
    PGresult* result = nullptr;
    while (PGresult* r = PQgetResult(connection)) {
        const bool leading_failed = !leading.empty() && PQresultStatus(leading.back()) != PGRES_COMMAND_OK;
        if (leading.size() < before && !leading_failed) {
            leading.push_back(r);
        } else if (result == nullptr && !leading_failed) {
            result = r;
        } else {
            PQclear(r);
        }
        if (PQstatus(connection) == CONNECTION_BAD) break;
    }
    for (PGresult*& r : leading) {
        if (result == nullptr && (PQresultStatus(r) != PGRES_COMMAND_OK || &r == &leading.back())) {
            result = r;
        } else {
            PQclear(r);
        }
    }
    if (PQstatus(connection) == CONNECTION_OK && PQtransactionStatus(connection) != PQTRANS_IDLE)
        PQclear(PQexec(connection, "ROLLBACK"));
    return result;
}

// A libpq connection-string value: quoted, quotes and backslashes escaped.
std::string dbms_conninfo_value(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

bool dbms_split_conninfo(const std::string& text, std::string& rest, std::string& schema,
                         std::initializer_list<const char*> keys, std::map<std::string, std::string>* taken) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        const size_t eq = text.find('=', i);
        if (eq == std::string::npos) return false;
        std::string key = text.substr(i, eq - i);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        i = eq + 1;
        while (i < text.size() && text[i] == ' ') ++i;
        std::string value;
        if (i < text.size() && text[i] == '\'') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    value += text[i + 1];
                    i += 2;
                } else if (text[i] == '\'') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value += text[i++];
                }
            }
            if (!closed) return false;
        } else {
            while (i < text.size() && text[i] != ' ') value += text[i++];
        }
        bool take = false;
        for (const char* k : keys) take = take || key == k;
        if (key == "schema") {
            schema = value;
        } else if (take && taken != nullptr) {
            (*taken)[key] = value;
        } else {
            if (!rest.empty()) rest += ' ';
            rest += key + "=" + dbms_conninfo_value(value);
        }
        lfx::common::wipe_secret(value.data(), value.size());
    }
    return true;
}

class connection_service final : public step_service {
public:
    void step_begins(const program_item&) override {}
    void step_ends(step_outcome&) override {
        dbms_close_idle();
        dbms_write_held_notices();
        flush_waiting_notices();
        dbms_forget_default_schemas();
    }
    // A step that never ran (its procedure could not be loaded) takes no
    // connection: those opened ahead for it are closed, and their openers,
    // which may still be waiting for the server, stop and are joined.
    void announcement_ends(const program_item&) override { dbms_abandon_openings(); }
};


void add_dbms_connection_service(session& s) {
    static connection_service service;
    s.add_step_service(&service);
}

}  // namespace lfxhost
