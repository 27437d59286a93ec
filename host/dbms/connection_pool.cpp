#include "dbms/connection_pool.h"

#include <libpq-fe.h>

#include <list>
#include <mutex>
#include <string>

#include "common/secret_mask.h"
#include "kernel/session.h"
#include "kernel/step_service.h"

namespace lfxhost {

namespace {

struct pooled {
    std::string key;  // conninfo, NUL, search path: holds the password, wiped when closed
    PGconn* connection = nullptr;
    int holders = 0;
};

struct pool {
    std::mutex lock;
    std::list<pooled> entries;
    ~pool() {
        for (pooled& p : entries) close(p);
    }
    static void close(pooled& p) {
        if (p.connection != nullptr) PQfinish(p.connection);
        p.connection = nullptr;
        lfx::common::wipe_secret(p.key.data(), p.key.size());
    }
};

pool& the_pool() {
    static pool p;
    return p;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A new connection: JIT off, standard conforming strings, UTF-8, no
// statement timeout, the search path set.
PGconn* connect(const std::string& conninfo, const std::string& search_path, std::string& error) {
    std::string full = conninfo +
                       " client_encoding='UTF8' options='-c jit=off -c standard_conforming_strings=on "
                       "-c statement_timeout=0' connect_timeout='30'";
    PGconn* c = PQconnectdb(full.c_str());
    lfx::common::wipe_secret(full.data(), full.size());
    if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
        error = trimmed(lfx::common::mask_secrets(c != nullptr ? PQerrorMessage(c) : "out of memory"));
        if (c != nullptr) PQfinish(c);
        return nullptr;
    }
    if (!search_path.empty()) {
        const char* values[1] = {search_path.c_str()};
        PGresult* r = PQexecParams(c, "SELECT pg_catalog.set_config('search_path', $1, false)", 1, nullptr, values,
                                   nullptr, nullptr, 0);
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok) error = "The search path cannot be set: " + trimmed(PQresultErrorMessage(r));
        PQclear(r);
        if (!ok) {
            PQfinish(c);
            return nullptr;
        }
    }
    return c;
}

// The connection goes back to how a new one starts: out of any
// transaction a statement left open, without temporary tables.
void tidy(PGconn* c) {
    // Results not read to their end (the end of a COPY) keep it busy.
    while (PQtransactionStatus(c) == PQTRANS_ACTIVE) {
        PGresult* r = PQgetResult(c);
        if (r == nullptr) break;
        PQclear(r);
    }
    const PGTransactionStatusType t = PQtransactionStatus(c);
    if (t == PQTRANS_INTRANS || t == PQTRANS_INERROR) PQclear(PQexec(c, "ROLLBACK"));
    PQclear(PQexec(c, "DISCARD TEMP"));
}

}  // namespace

PGconn* dbms_acquire(const std::string& conninfo, const std::string& search_path, std::string& error) {
    pool& p = the_pool();
    std::string key = conninfo;
    key.push_back('\0');
    key += search_path;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        for (auto it = p.entries.begin(); it != p.entries.end(); ++it) {
            if (it->key != key) continue;
            if (PQstatus(it->connection) == CONNECTION_OK) {
                ++it->holders;
                lfx::common::wipe_secret(key.data(), key.size());
                return it->connection;
            }
            // A connection the server ended: replaced once no one holds it.
            if (it->holders == 0) {
                pool::close(*it);
                p.entries.erase(it);
            }
            break;
        }
    }
    PGconn* c = connect(conninfo, search_path, error);
    if (c == nullptr) {
        lfx::common::wipe_secret(key.data(), key.size());
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(p.lock);
    p.entries.push_back({std::move(key), c, 1});
    return c;
}

void dbms_release(PGconn* connection) {
    if (connection == nullptr) return;
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    for (auto it = p.entries.begin(); it != p.entries.end(); ++it) {
        if (it->connection != connection) continue;
        if (--it->holders > 0) return;
        if (PQstatus(connection) == CONNECTION_OK) {
            tidy(connection);
        } else {
            pool::close(*it);
            p.entries.erase(it);
        }
        return;
    }
    PQfinish(connection);  // not one of the pool's
}

void dbms_close_idle() {
    pool& p = the_pool();
    std::lock_guard<std::mutex> guard(p.lock);
    for (auto it = p.entries.begin(); it != p.entries.end();) {
        if (it->holders > 0) {
            ++it;
            continue;
        }
        pool::close(*it);
        it = p.entries.erase(it);
    }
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

bool dbms_split_conninfo(const std::string& text, std::string& rest, std::string& schema) {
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
        if (key == "schema") {
            schema = value;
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
    void step_ends(step_outcome&) override { dbms_close_idle(); }
};


void add_dbms_connection_service(session& s) {
    static connection_service service;
    s.add_step_service(&service);
}

}  // namespace lfxhost
