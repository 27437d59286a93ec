// The in-database bridge "qorhylat": computes each BY group's counts, sums
// and crossproducts in the PostgreSQL database that holds the input table,
// with one aggregate query, and hands them to the procedure as a result
// data set (one row per group, in the host's BY order) and a decode routine
// that fills the arrays of the row being read.
//
// The record rules are the procedure's own: a weight or frequency that is
// NULL, NaN or infinite makes the row missing, as does an analysis value
// that is NULL, NaN or infinite; a negative weight counts as 0; the
// frequency is floored, 0 below 1; the used weight is w*f for a positive
// weight.  The per-row values are computed once in a fenced subquery
// (OFFSET 0) and the sums go into float8 arrays, which passes the server's
// limit on the number of select-list columns.  The sums are taken about a
// centre inside each group's data (a first pass of means), so that a mean
// large beside its spread keeps its digits, and the centre goes to the
// procedure with them, as do the smallest and largest used values.  When
// the server has the crossproducts aggregate (compat_sscp.sql, pg_sscp/),
// one call of it per group does all of that in a single pass that parallel
// workers share, about the first used row of each worker's part.
// Every identifier is quoted; no value from the program goes into the SQL
// text.
#include "dbms/indb_bridge.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contract/indb_bridge.h"
#include "contract/statement_records.h"
#include "data/data_service.h"
#include "dbms/connection_pool.h"
#include "dbms/dbms_rows.h"
#include "dbms/dialect.h"
#include "kernel/interrupt.h"
#include "kernel/procedure_support.h"
#include "kernel/session.h"
#include "memory/json_tree.h"

namespace lfxhost {

namespace {

using lfx::indb_bridge_request;

struct group_result {
    std::vector<double> sums;  // about the centre
    std::vector<double> cross;
    std::vector<double> centre, minima, maxima;
};

struct bridge_session {
    lfx::indb_session head{};
    lfx::indb_result result{};
    lfx::indb_arrays arrays{};
    double key = 0;
    std::vector<group_result> groups;
    size_t next = 0;  // the group decoded next when there is no key
    std::vector<double> sums, cross, centre, minima, maxima;
};
static_assert(offsetof(bridge_session, head) == 0);

struct bridge_work {
    void* lists[4] = {};
};

void release_session(lfx::indb_session* s) { delete reinterpret_cast<bridge_session*>(s); }

int32_t decode(lfx::indb_result* r) {
    auto* s = reinterpret_cast<bridge_session*>(reinterpret_cast<unsigned char*>(r) - offsetof(bridge_session, result));
    size_t g = s->next;
    if (r->key_buffer != nullptr) {
        double key = 0;
        std::memcpy(&key, r->key_buffer, sizeof key);
        if (!(key >= 1 && key <= static_cast<double>(s->groups.size()))) return 1;
        g = static_cast<size_t>(key) - 1;
    }
    if (g >= s->groups.size()) return 1;
    s->next = g + 1;
    s->sums = s->groups[g].sums;
    s->cross = s->groups[g].cross;
    s->centre = s->groups[g].centre;
    s->minima = s->groups[g].minima;
    s->maxima = s->groups[g].maxima;
    s->arrays.sums = s->sums.data();
    s->arrays.cross = s->cross.data();
    s->arrays.centre = s->centre.data();
    s->arrays.minima = s->minima.data();
    s->arrays.maxima = s->maxima.data();
    return 0;
}

std::vector<int32_t> list_of(const void* cell_pointer) {
    std::vector<int32_t> out;
    const auto* c = static_cast<const lfx::statement_cell*>(cell_pointer);
    if (c == nullptr || c->count <= 0 || c->pointer == nullptr) return out;
    const auto* e = static_cast<const int32_t*>(c->pointer);
    for (int32_t k = 0; k < c->count; ++k) out.push_back(std::abs(e[k]));
    return out;
}

// A float8 expression is finite (not NULL, NaN or infinite).
std::string finite(const std::string& v) {
    return "coalesce(" + v + " NOT IN ('NaN'::float8, 'Infinity'::float8, '-Infinity'::float8), false)";
}

// The bytes that a text of hexadecimal digits stands for.
std::string from_hex(const std::string& hex) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
    return out;
}

bool parse_array(const char* text, std::vector<double>& out) {
    out.clear();
    if (text == nullptr || *text != '{') return false;
    ++text;
    while (*text != '\0' && *text != '}') {
        if (std::strncmp(text, "NULL", 4) == 0) {
            out.push_back(0);
            text += 4;
        } else {
            char* end = nullptr;
            out.push_back(std::strtod(text, &end));
            if (end == text) return false;
            text = end;
        }
        if (*text == ',') ++text;
    }
    return *text == '}';
}

// The query in plain SQL without its GROUP BY and ORDER BY: the record
// rules computed once per row in fenced subqueries of inner (OFFSET 0
// keeps their expressions from being copied into every sum); a first pass
// over those rows gives each group's centre, the means of its used rows;
// the second sums about it: the counts, the sums, the crossproducts, the
// centre and the extremes.  by names the BY columns of inner, numeric[k]
// whether column k is numeric: the two passes are joined on them with a
// missing numeric value equal to itself (NaN, which inner never holds).
// Every operator's operands are of the types of one of the server's own
// (a double beside a double, never beside a whole number), which the
// server then takes before any operator of the same name in a schema of the
// search path; an operator another login made there for closer types would
// otherwise run in the query, with the caller's rights.
std::string plain_sums(const std::string& inner, size_t p, const std::vector<std::string>& by,
                       const std::vector<std::string>& by_out, const std::vector<bool>& numeric,
                       const std::string& extra) {
    std::string rules = "SELECT *, (NOT " + finite("w") + " OR NOT " + finite("fq");
    for (size_t k = 0; k < p; ++k) {
        std::string x = "x";
        x += std::to_string(k + 1);
        rules += " OR NOT ";
        rules += finite(x);
    }
    rules += ") AS miss, CASE WHEN " + finite("fq") +
             " THEN CASE WHEN fq >= 1::float8 THEN pg_catalog.floor(fq) ELSE 0 END END AS f, "
             "CASE WHEN " + finite("w") + " THEN greatest(w, 0) END AS wv FROM (" + inner + " OFFSET 0) AS i OFFSET 0";
    const std::string used = "SELECT *, CASE WHEN miss THEN NULL WHEN wv > 0::float8 THEN wv * f ELSE 0 END AS u "
                             "FROM (" + rules + ") AS r OFFSET 0";
    auto x = [](size_t k) { return "t.x" + std::to_string(k + 1); };
    auto d = [](size_t k) { return "(t.x" + std::to_string(k + 1) + " - m.c" + std::to_string(k + 1) + ")"; };
    std::string q;
    for (const std::string& b : by_out) q += b + ", ";
    q += "count(*)::float8, count(*) FILTER (WHERE t.u > 0::float8)::float8, coalesce(sum(t.f), 0)::float8, "
         "coalesce(sum(t.f) FILTER (WHERE t.u > 0::float8), 0)::float8, "
         "coalesce(sum(t.u) FILTER (WHERE t.u > 0::float8), 0)::float8, "
         "count(*) FILTER (WHERE t.miss)::float8, ARRAY[";
    for (size_t k = 0; k < p; ++k)
        q += (k > 0 ? ", " : "") + std::string("coalesce(sum(t.u * ") + d(k) + ") FILTER (WHERE t.u > 0::float8), 0)";
    q += "]::float8[], ARRAY[";
    bool first = true;
    for (size_t k = 0; k < p; ++k)
        for (size_t j = 0; j <= k; ++j) {
            q += (first ? "" : ", ") + std::string("coalesce(sum(t.u * ") + d(k) + " * " + d(j) +
                 ") FILTER (WHERE t.u > 0::float8), 0)";
            first = false;
        }
    // The centre (one value per group), the smallest and largest used values.
    q += "]::float8[], ARRAY[";
    for (size_t k = 0; k < p; ++k) q += (k > 0 ? ", " : "") + std::string("min(m.c") + std::to_string(k + 1) + ")";
    for (const char* extreme : {"min(", "max("}) {
        q += "]::float8[], ARRAY[";
        for (size_t k = 0; k < p; ++k)
            q += (k > 0 ? ", " : "") + (extreme + x(k)) + ") FILTER (WHERE t.u > 0::float8)";
    }
    q += "]::float8[]" + extra + " FROM (" + used + ") AS t ";
    std::string centres = "SELECT ";
    for (const std::string& b : by) centres += b + ", ";
    for (size_t k = 0; k < p; ++k)
        centres += (k > 0 ? ", " : "") + std::string("avg(x") + std::to_string(k + 1) +
                   ") FILTER (WHERE u > 0::float8) AS c" + std::to_string(k + 1);
    centres += " FROM (" + used + ") AS v";
    if (by.empty()) return q + "CROSS JOIN (" + centres + ") AS m";
    centres += " GROUP BY ";
    std::string on;
    for (size_t k = 0; k < by.size(); ++k) {
        centres += (k > 0 ? ", " : "") + by[k];
        on += k > 0 ? " AND " : "";
        on += numeric[k] ? "coalesce(t." + by[k] + ", 'NaN'::float8) = coalesce(m." + by[k] + ", 'NaN'::float8)"
                         : "t." + by[k] + " = m." + by[k];
    }
    return q + "JOIN (" + centres + ") AS m ON " + on;
}

// The server has the crossproducts aggregate (compat_sscp.sql) and this
// login may run it (the bridge's call finds the form that takes its
// arguments): as the member's look-up on this connection found it, or
// asked now.
bool sscp_aggregate_usable(PGconn* c) {
    bool usable = false;
    if (dbms_known_sscp_usable(c, usable)) return usable;
    PGresult* r = PQexec(c, dbms_sscp_usable_query);
    usable = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQgetvalue(r, 0, 0)[0] == 't';
    PQclear(r);
    return usable;
}

std::string number_text(double v) {
    if (std::isnan(v)) return "";
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

std::string csv_field(const std::string& v) {
    if (v.find_first_of(",\"\n\r") == std::string::npos && (v.empty() || (v.front() != ' ' && v.back() != ' ')))
        return v;
    std::string out = "\"";
    for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

int32_t finish(indb_bridge_request* r);

int32_t run(indb_bridge_request* r) {
    data_service* data = data_service::installed();
    auto* input = static_cast<input_member*>(r->input);
    if (data == nullptr || input == nullptr || input->tag != input_member_tag || input->dbms == nullptr) return 1;
    const dbms_library& lib = *input->dbms;
    const auto& columns = input->schema.columns;
    auto name_of = [&](int32_t number) -> const column_info* {
        return number >= 1 && number <= static_cast<int32_t>(columns.size()) ? &columns[static_cast<size_t>(number - 1)]
                                                                           : nullptr;
    };
    if (r->list_count < 1) return 1;
    const std::vector<int32_t> read = list_of(r->lists[r->list_count - 1]);
    const std::vector<int32_t> weight = list_of(r->weight_cell);
    const std::vector<int32_t> freq = list_of(r->freq_cell);
    if (read.empty()) return 1;
    for (int32_t v : read)
        if (name_of(v) == nullptr || !name_of(v)->numeric) return 1;
    // Rows limited by data set options are read locally (they are reasons
    // against the database): the sums here would be the whole table's.
    if (input->dbms_settings.subsets()) return 1;
    const std::string schema = input->dbms_settings.schema_in(lib);
    std::string error;
    // The query reads the table in the step's snapshot, which a later copy
    // of its rows (for OUTPUT) reads too: begun here when the step has
    // none yet.  One whose transaction has ended reads the rows locally,
    // where the copy says the table may have changed.
    dbms_snapshot snapshot = dbms_snapshot::none;
    PGconn* c = dbms_connect_in_snapshot(lib, snapshot, error);
    if (c == nullptr) return 1;
    // The table the member's columns were read from in this step (a query
    // fewer), else the one the server finds now.
    std::string table = lib.remembered_table(input->name.member);
    if (table.empty()) table = dbms_table_name(c, lib, input->name.member, schema);
    if (table.empty()) {
        dbms_release(c);
        return 1;
    }
    // The innermost query: the columns as float8 and the BY values as the
    // host compares them: numbers as doubles, texts cut to the variable's
    // length with trailing blanks ignored (as bytes, sent back in hex).
    const std::vector<std::string> decimals = lib.decimal_columns(input->name.member);
    auto decimal = [&](const std::string& name) {
        return std::find(decimals.begin(), decimals.end(), name) != decimals.end();
    };
    auto value_of = [&](const column_info& c) { return dbms_float8(quote_identifier(c.name), decimal(c.name)); };
    std::string inner = "SELECT ";
    std::vector<std::string> by, by_out;
    for (size_t k = 0; k < input->by.size(); ++k) {
        const column_info& b = columns[static_cast<size_t>(input->by[k].index)];
        by.push_back("b" + std::to_string(k + 1));
        if (b.numeric) {
            inner += "CASE WHEN " + finite(value_of(b)) + " THEN " + value_of(b) + " END";
            by_out.push_back("t." + by.back());
        } else {
            inner += dbms_by_text_key(quote_identifier(b.name), b.length);
            by_out.push_back("encode(t." + by.back() + ", 'hex')");
        }
        inner += " AS " + by.back() + ", ";
    }
    const size_t p = read.size();
    for (size_t k = 0; k < p; ++k) inner += value_of(*name_of(read[k])) + " AS x" + std::to_string(k + 1) + ", ";
    const bool has_weight = !weight.empty() && name_of(weight[0]) != nullptr;
    inner += (has_weight ? value_of(*name_of(weight[0])) : std::string("1::float8")) + " AS w, ";
    const bool has_freq = !freq.empty() && name_of(freq[0]) != nullptr;
    inner += (has_freq ? value_of(*name_of(freq[0])) : std::string("1::float8")) + " AS fq";
    // NaN, the infinities and decimal values beyond the range of doubles
    // are missing, as they are when the rows are read here: counted for
    // the note that says so.  A float's value is tested as inner gives it
    // (alias); a decimal's beyond the range is NULL there, and is tested
    // in a column of its own.
    std::vector<const column_info*> beyond;
    std::string extra;
    auto count_beyond = [&](const column_info* c, const std::string& alias) {
        if (c == nullptr || std::find(beyond.begin(), beyond.end(), c) != beyond.end()) return;
        std::string tested = "t." + alias + " IN ('NaN'::float8, 'Infinity'::float8, '-Infinity'::float8)";
        if (decimal(c->name)) {
            const std::string o = "o" + std::to_string(beyond.size() + 1);
            inner += ", " + dbms_not_finite_decimal(quote_identifier(c->name)) + " AS " + o;
            tested = "t." + o;
        }
        extra += ", count(*) FILTER (WHERE " + tested + ")::float8";
        beyond.push_back(c);
    };
    for (size_t k = 0; k < p; ++k) count_beyond(name_of(read[k]), "x" + std::to_string(k + 1));
    if (has_weight) count_beyond(name_of(weight[0]), "w");
    if (has_freq) count_beyond(name_of(freq[0]), "fq");
    // A character BY value longer than its variable is cut to it, as the
    // rows read here are: its longest length in bytes (trailing blanks
    // ignored), for the note that says so.
    std::vector<const column_info*> long_by;
    for (size_t k = 0; k < input->by.size(); ++k) {
        const column_info& b = columns[static_cast<size_t>(input->by[k].index)];
        if (b.numeric || b.length <= 0 ||
            std::find(long_by.begin(), long_by.end(), &b) != long_by.end())
            continue;
        const std::string l = "l" + std::to_string(long_by.size() + 1);
        inner += ", octet_length(rtrim(" + quote_identifier(b.name) + "::text, ' ')) AS " + l;
        extra += ", max(t." + l + ")::float8";
        long_by.push_back(&b);
    }
    inner += " FROM " + dbms_table_reference(lib, table, schema);
    std::vector<bool> numeric_by;
    for (const by_key_variable& k : input->by) numeric_by.push_back(columns[static_cast<size_t>(k.index)].numeric);
    std::string q = "SELECT ";
    const bool aggregate = sscp_aggregate_usable(c);
    if (aggregate) {
        // The server's aggregate applies the record rules and sums in one
        // pass that parallel workers can share.
        // The values as arguments of their own: an array built for each
        // row costs as much as the sums.  A call takes at most 100
        // arguments (the transition function's state is one of them):
        // longer rows go in an array.
        for (const std::string& b : by_out) q += b + ", ";
        const bool separate = p <= 97;
        q += separate ? "lfx_bridge.qor_sscp(t.w, t.fq, " : "lfx_bridge.qor_sscp(t.w, t.fq, ARRAY[";
        for (size_t k = 0; k < p; ++k) q += (k > 0 ? ", t.x" : "t.x") + std::to_string(k + 1);
        q += separate ? std::string(")") : std::string("]::float8[])");
        q += extra + " FROM (";
        q += inner + ") AS t";
    } else {
        q += plain_sums(inner, p, by, by_out, numeric_by, extra);
    }
    if (!by.empty()) {
        q += " GROUP BY ";
        for (size_t k = 0; k < by.size(); ++k) q += (k > 0 ? ", t." : "t.") + by[k];
        q += " ORDER BY ";
        for (size_t k = 0; k < by.size(); ++k) {
            q += (k > 0 ? ", t." : "t.") + by[k] + (input->by[k].descending ? " DESC NULLS LAST" : " ASC NULLS FIRST");
        }
    }
    if (snapshot != dbms_snapshot::held) q = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; " + q;
    PGresult* res = PQexec(c, q.c_str());
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        // The transaction failed with the query: the step has no snapshot.
        if (snapshot == dbms_snapshot::held)
            dbms_drop_snapshot(c);
        else if (PQstatus(c) == CONNECTION_OK)
            PQclear(PQexec(c, "ROLLBACK"));
    } else if (snapshot != dbms_snapshot::held) {
        dbms_keep_snapshot(c);
    }
    if (PQresultStatus(res) != PGRES_TUPLES_OK && interrupt_pending()) {
        // The server cancelled the query at an interrupt: the step stops.
        // The stop unwinds past the procedure's call of finish: the
        // bridge's work is freed here.
        PQclear(res);
        dbms_release(c);
        finish(r);
        stop_step_if_interrupted();
        return 1;
    }
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        // The server's own words: the procedure then reads the rows
        // locally, or stops under DBMUST.
        const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        session::active().log().write(
            log_level::note, "The database could not compute the crossproducts of " + lib.libref() + "." +
                                 input->name.member + " (table " + dbms_table_reference(lib, table, schema) + "): " +
                                 dbms_error_text(res, c) +
                                 (state != nullptr ? " (SQLSTATE " + std::string(state) + ")." : std::string(".")));
        PQclear(res);
        dbms_release(c);
        return 1;
    }
    // The result data set in WORK and the arrays of each group.
    auto* session = new bridge_session;
    session->head.release = &release_session;
    session->head.result = &session->result;
    session->result.arrays = &session->arrays;
    session->result.decode = &decode;
    if (!by.empty()) {
        session->result.key_buffer = &session->key;
        session->result.key_length = 8;
    }
    const std::string path = data->work_directory() + "/_hylat_.csv";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const char* names[8] = {"_ROWS_", "_SUMWGT_", "_FREQRD_", "_FREQUS_", "_NREAD_", "_NUSED_", "_NMISS_", "_NNONP_"};
    nlohmann::ordered_json meta;
    const json_tree_guard meta_guard(meta);
    meta["variables"] = nlohmann::ordered_json::array();
    // A variable's object built member by member: an initializer list's
    // own pairs are arrays destroyed as they are used.
    const auto numeric = [&meta](const char* name) {
        nlohmann::ordered_json v;
        const json_tree_guard v_guard(v);
        v["name"] = name;
        v["type"] = "numeric";
        meta["variables"].push_back(std::move(v));
    };
    for (const char* n : names) {
        out << n << ',';
        numeric(n);
    }
    std::vector<by_variable> by_names;
    for (size_t k = 0; k < by.size(); ++k) {
        const column_info& b = columns[static_cast<size_t>(input->by[k].index)];
        out << csv_field(b.name) << ',';
        nlohmann::ordered_json v;
        const json_tree_guard v_guard(v);
        v["name"] = b.name;
        v["type"] = b.numeric ? "numeric" : "character";
        if (!b.numeric) v["length"] = b.length;
        // The characters a database column holds (its declared length), as
        // the member's own sidecar keeps them: the output data sets take
        // the BY variables from here.
        if (!b.numeric && b.characters > 0) v["characters"] = b.characters;
        if (!b.label.empty()) v["label"] = b.label;
        if (!b.format.empty()) v["format"] = b.format;
        meta["variables"].push_back(std::move(v));
        by_names.push_back({b.name, input->by[k].descending});
    }
    out << "_KEY_\n";
    numeric("_KEY_");
    const int nb = static_cast<int>(by.size());
    // The counts of decimal values beyond the range of doubles, after the
    // sums.
    const int beyond_at = nb + (aggregate ? 1 : 11);
    std::vector<double> beyond_count(beyond.size(), 0.0);
    const int long_at = beyond_at + static_cast<int>(beyond.size());
    std::vector<double> longest(long_by.size(), 0.0);
    bool ok = PQnfields(res) == long_at + static_cast<int>(long_by.size());
    for (int row = 0; row < PQntuples(res) && ok; ++row) {
        // The six counts (rows read, used, frequencies read and used, the
        // sum of the used weights, rows missing), the sums, the crossproducts.
        double counts[6] = {};
        group_result g;
        const size_t cross_length = p * (p + 1) / 2;
        if (aggregate) {
            std::vector<double> all;
            const size_t length = 6 + 4 * p + cross_length;
            if (PQgetisnull(res, row, nb))
                all.assign(length, 0.0);  // no rows
            else
                ok = parse_array(PQgetvalue(res, row, nb), all) && all.size() == length;
            if (ok) {
                std::copy(all.begin(), all.begin() + 6, counts);
                auto at = all.begin() + 6;
                auto take = [&](std::vector<double>& v, size_t count) {
                    v.assign(at, at + static_cast<std::ptrdiff_t>(count));
                    at += static_cast<std::ptrdiff_t>(count);
                };
                take(g.sums, p);
                take(g.cross, cross_length);
                take(g.centre, p);
                take(g.minima, p);
                take(g.maxima, p);
            }
        } else {
            for (int k = 0; k < 6; ++k) counts[k] = std::strtod(PQgetvalue(res, row, nb + k), nullptr);
            ok = parse_array(PQgetvalue(res, row, nb + 6), g.sums) &&
                 parse_array(PQgetvalue(res, row, nb + 7), g.cross) &&
                 parse_array(PQgetvalue(res, row, nb + 8), g.centre) &&
                 parse_array(PQgetvalue(res, row, nb + 9), g.minima) &&
                 parse_array(PQgetvalue(res, row, nb + 10), g.maxima) && g.sums.size() == p &&
                 g.cross.size() == cross_length && g.centre.size() == p && g.minima.size() == p &&
                 g.maxima.size() == p;
        }
        // Without FREQ no read path of the procedure counts frequencies
        // read (the server counted the 1 it was given for each row).
        if (!has_freq) counts[2] = 0;
        for (size_t k = 0; k < beyond.size(); ++k)
            beyond_count[k] += std::strtod(PQgetvalue(res, row, beyond_at + static_cast<int>(k)), nullptr);
        for (size_t k = 0; k < long_by.size(); ++k)
            longest[k] = std::max(longest[k], std::strtod(PQgetvalue(res, row, long_at + static_cast<int>(k)), nullptr));
        const double read_count = counts[0], used_count = counts[1], missing = counts[5];
        const double values[8] = {read_count, counts[4], counts[2],  counts[3],
                                  read_count, used_count, missing, read_count - used_count - missing};
        for (double v : values) out << number_text(v) << ',';
        for (int k = 0; k < nb; ++k) {
            const bool text = !columns[static_cast<size_t>(input->by[static_cast<size_t>(k)].index)].numeric;
            const std::string v = PQgetisnull(res, row, k) ? "" : PQgetvalue(res, row, k);
            out << (text ? csv_field(from_hex(v)) : v) << ',';
        }
        out << row + 1 << '\n';
        session->groups.push_back(std::move(g));
    }
    PQclear(res);
    dbms_release(c);
    out.close();
    // In the order of the table's columns, as the rows read here note them.
    std::vector<size_t> noted(beyond.size());
    for (size_t k = 0; k < noted.size(); ++k) noted[k] = k;
    std::sort(noted.begin(), noted.end(), [&](size_t a, size_t b) { return beyond[a] < beyond[b]; });
    for (const size_t k : noted) {
        if (!ok) break;
        if (beyond_count[k] <= 0) continue;
        input->nonfinite_noted.insert(static_cast<int>(beyond[k] - columns.data()));
        const std::string count = number_text(beyond_count[k]);
        session::active().log().write(log_level::note,
                                      "The variable " + beyond[k]->name + " of the data set " + lib.libref() + "." +
                                          input->name.member + " has " + count +
                                          dbms_not_finite_words(beyond_count[k] == 1));
    }
    for (size_t k = 0; k < long_by.size() && ok; ++k) {
        if (longest[k] <= long_by[k]->length) continue;
        input->cut_text_noted.insert(static_cast<int>(long_by[k] - columns.data()));
        session::active().log().write(
            log_level::note, dbms_cut_text_note(lib.libref() + "." + input->name.member, long_by[k]->name,
                                                long_by[k]->length, static_cast<int64_t>(longest[k])));
    }
    std::ofstream(path + "-metadata.json") << meta.dump(2) << '\n';
    r->session = &session->head;
    if (!ok) return 1;
    std::string open_error;
    void* result = data->open({"WORK", "_HYLAT_"}, open_mode::input, open_error);
    if (result == nullptr) return 1;
    if (!by_names.empty() && !data->set_by_groups(result, by_names, false).empty()) return 1;
    // The BY list now names the result's BY variables (after its eight
    // counts), in the same order.
    if (!by.empty() && r->proc_statement != nullptr) {
        auto* cell = static_cast<lfx::statement_cell*>(r->proc_statement) + lfx::indb_proc_by_cell;
        auto* elements = static_cast<int32_t*>(cell->pointer);
        for (int32_t k = 0; elements != nullptr && k < cell->count && k < static_cast<int32_t>(by.size()); ++k)
            elements[k] = (elements[k] < 0 ? -1 : 1) * (9 + k);
    }
    *r->indb_stream = result;
    return 0;
}

int32_t finish(indb_bridge_request* r) {
    delete static_cast<bridge_work*>(static_cast<void*>(r->lists));
    r->lists = nullptr;
    return 0;
}

int32_t entry(void* request, void*) {
    auto* r = static_cast<indb_bridge_request*>(request);
    auto* work = new bridge_work;
    r->lists = work->lists;
    r->list_capacity = 4;
    r->run = &run;
    r->finish = &finish;
    return 0;
}

}  // namespace

void register_indb_bridge() { register_image("qorhylat", &entry); }

}  // namespace lfxhost
