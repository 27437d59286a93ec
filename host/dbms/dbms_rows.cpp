// Reading a member of a POSTGRES library: the table's rows come from the
// server with COPY into a private member file (CSV with its metadata
// sidecar) that the data service then reads as any other member.  Numeric
// columns (integers, floating point, numeric) become numeric variables, and
// their NaN and infinite values the ordinary missing value; every other
// column is character.  Identifiers are quoted; no value from the program
// goes into the SQL text.
#include "dbms/dbms_rows.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "common/utf16.h"
#include "data/pass_hold.h"
#include "dbms/connection_pool.h"
#include "dbms/dialect.h"
#include "memory/json_tree.h"
#include "kernel/interrupt.h"
#include "parser/program.h"

namespace lfxhost {

namespace {

std::string utf8(const std::u16string& text) {
    std::string out(text.size() * 3, '\0');
    out.resize(static_cast<size_t>(
        lfx::common::utf8_from_utf16(text.data(), static_cast<int64_t>(text.size()), out.data(), nullptr)));
    return out;
}

struct column {
    std::string name;
    bool numeric;
    bool floating;
    int32_t length;
    bool decimal;  // numeric(p, s): values a double may not hold
};


std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The smallest magnitude that a decimal text rounds to an infinite double
// (2^1024 - 2^970, halfway past the largest double), and a bound just above
// the largest magnitude that rounds to zero (2^-1075).
const char* const beyond_double =
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286"
    "416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571"
    "366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792";
const char* const below_double = "2.4703282292062328e-324";

}  // namespace

const char* const dbms_sscp_usable_query =
    "SELECT coalesce(pg_catalog.bool_or(pg_catalog.has_function_privilege(p.oid, 'EXECUTE')), false) "
    "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
    "WHERE n.nspname = 'lfx_bridge' AND p.proname = 'qor_sscp' AND p.prokind = 'a'";

std::string dbms_float8(const std::string& q, bool decimal) {
    if (!decimal) return q + "::float8";
    // abs() of NaN is NaN, which numeric orders above every number: NULL too.
    return "(CASE WHEN abs(" + q + ") >= " + beyond_double + " THEN NULL WHEN abs(" + q + ") < " + below_double +
           " THEN 0 ELSE " + q + " END)::float8";
}

std::string dbms_not_finite_decimal(const std::string& q) {
    // abs() of NaN is NaN, which numeric orders above every number, as it
    // does the infinities.
    return "(abs(" + q + ") >= " + beyond_double + ")";
}

std::string dbms_cut_text_note(const std::string& data_set, const std::string& variable, int64_t length,
                               int64_t longest) {
    return "The variable " + variable + " of the data set " + data_set + " has values longer than its length of " +
           std::to_string(length) + " bytes, cut to that length (values that differ only past it are equal); the "
           "longest has " + std::to_string(longest) + " bytes.";
}

std::string dbms_not_finite_words(bool one) {
    return one ? " value that is not a finite number (NaN, an infinity or beyond the range of numbers), read as missing."
               : " values that are not finite numbers (NaN, an infinity or beyond the range of numbers), read as "
                 "missing.";
}

int32_t dbms_character_length(int32_t declared) {
    // A declared length counts characters, a variable's length bytes: the
    // client receives UTF-8, up to four bytes a character.
    return declared > 0 ? std::clamp(declared * 4, 1, 32767) : 200;
}

std::string dbms_by_text_key(const std::string& q, int32_t length) {
    // textsend: the text's bytes as the connection hands them to the client
    // (in its encoding, UTF-8), which is what the host reads and compares.
    const std::string bytes = "textsend(coalesce(" + q + "::text, ''))";
    if (length <= 0) return "rtrim(" + bytes + ", '\\x20'::bytea)";
    // Cut to the length between characters, as the host cuts a longer
    // value: back to the start of the character that byte length + 1 is
    // part of (a UTF-8 continuation byte is 10xxxxxx; a character has at
    // most three of them).
    const std::string n = std::to_string(length);
    std::string cut = "CASE WHEN octet_length(" + bytes + ") <= " + n + " THEN " + bytes;
    for (int32_t back = 0; back < 3 && length - back > 0; ++back)
        cut += " WHEN get_byte(" + bytes + ", " + std::to_string(length - back) + ") & 192 <> 128 THEN substring(" +
               bytes + " from 1 for " + std::to_string(length - back) + ")";
    cut += " ELSE substring(" + bytes + " from 1 for " + std::to_string(std::max(length - 3, 0)) + ") END";
    return "rtrim(" + cut + ", '\\x20'::bytea)";
}

namespace {

// The library's connection string in libpq's form and the search path of
// its connection; false when the string cannot be read.  With its schema
// known, the library's connection is the one the in-database code's
// sessions use; without, the server's default search path decides the
// schema.
bool connection_key(const dbms_library& lib, std::string& conninfo, std::string& search_path) {
    std::string given = utf8(lib.connection_string());
    std::string schema;
    const bool parsed = dbms_split_conninfo(given, conninfo, schema);
    lfx::common::wipe_secret(given.data(), given.size());
    if (!parsed) {
        lfx::common::wipe_secret(conninfo.data(), conninfo.size());
        return false;
    }
    search_path = lib.schema().empty() ? "" : quote_identifier(lib.schema()) + ", syslib";
    return true;
}

}  // namespace

PGconn* dbms_connect(const dbms_library& lib, std::string& error) {
    std::string conninfo, search_path;
    if (!connection_key(lib, conninfo, search_path)) {
        error = "The connection string of " + lib.libref() + " cannot be read.";
        return nullptr;
    }
    PGconn* c = dbms_acquire(conninfo, search_path, error);
    lfx::common::wipe_secret(conninfo.data(), conninfo.size());
    if (c == nullptr)
        error = lfx::common::mask_secrets("The connection to the database of " + lib.libref() + " failed: " + error);
    return c;
}

PGconn* dbms_connect_in_snapshot(const dbms_library& lib, dbms_snapshot& state, std::string& error) {
    std::string conninfo, search_path;
    state = dbms_snapshot::none;
    if (!connection_key(lib, conninfo, search_path)) {
        error = "The connection string of " + lib.libref() + " cannot be read.";
        return nullptr;
    }
    PGconn* c = dbms_acquire_snapshot(conninfo, search_path, state);
    lfx::common::wipe_secret(conninfo.data(), conninfo.size());
    if (state == dbms_snapshot::none) return dbms_connect(lib, error);
    return c;
}

void dbms_connect_ahead(const dbms_library& lib) {
    std::string conninfo, search_path;
    if (!connection_key(lib, conninfo, search_path)) return;
    dbms_open_ahead(conninfo, search_path);
    lfx::common::wipe_secret(conninfo.data(), conninfo.size());
}

std::string dbms_table_reference(const dbms_library& lib, const std::string& table, const std::string& schema) {
    const std::string& s = !schema.empty() ? schema : lib.schema().empty() ? std::string("public") : lib.schema();
    return quote_identifier(s) + "." + quote_identifier(table);
}

namespace {

// The spellings a member's table is looked for by, in the order taken: the
// member name as written, its upper-case form (the member's name in the
// host), its lower-case form (unquoted names fold to lower case).
struct table_spellings {
    std::string written, raised, folded;
    explicit table_spellings(const std::string& member)
        : written(member), raised(upper_case(member)), folded(lower(member)) {}
    // The first row of r whose column holds the first spelling that any row
    // holds; -1 when none does.
    int first_row(PGresult* r, int column) const {
        for (const std::string* name : {&written, &raised, &folded})
            for (int i = 0; i < PQntuples(r); ++i)
                if (*name == PQgetvalue(r, i, column)) return i;
        return -1;
    }
};

}  // namespace

std::string dbms_table_name(PGconn* c, const dbms_library& lib, const std::string& member, const std::string& in) {
    const std::string schema = !in.empty() ? in : lib.schema().empty() ? "public" : lib.schema();
    const table_spellings names(member);
    const char* values[4] = {schema.c_str(), names.written.c_str(), names.raised.c_str(), names.folded.c_str()};
    PGresult* r = PQexecParams(c,
                               "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON "
                               "n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname IN ($2, $3, $4)",
                               4, nullptr, values, nullptr, nullptr, 0);
    std::string found;
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        const int row = names.first_row(r, 0);
        if (row >= 0) found = PQgetvalue(r, row, 0);
    }
    PQclear(r);
    return found;
}

std::string fetch_dbms_member(const dbms_library& lib, const std::string& member, const std::string& directory,
                              std::string& path, const std::vector<dbms_order>& order, bool rows,
                              dbms_member_settings* settings) {
    // The member as the host names it in messages; the table is looked for
    // by the name as given.
    const std::string shown = upper_case(member);
    std::string error;
    // In the step's snapshot when one was kept: the rows are then those the
    // crossproducts were computed from.
    dbms_snapshot snapshot = dbms_snapshot::none;
    PGconn* c = dbms_connect_in_snapshot(lib, snapshot, error);
    // The snapshot's transaction ended (the server ended it, or its
    // connection), with the cause when the server gave one.
    auto snapshot_ended = [&](const std::string& cause) {
        return "The table of " + lib.libref() + "." + shown +
               " may have changed during the step: the transaction in which the database read it for the step has "
               "ended" +
               (cause.empty() ? std::string() : " (" + cause + ")") +
               ", so its rows cannot be read as they were then. Run the step again.";
    };
    if (snapshot == dbms_snapshot::lost) {
        if (rows) return snapshot_ended("");
        c = dbms_connect(lib, error);
    }
    // A failure in the snapshot that ended its transaction (the server
    // ended the connection, or the transaction failed).
    auto in_ended_snapshot = [&] {
        return rows && snapshot == dbms_snapshot::held &&
               (PQstatus(c) != CONNECTION_OK || PQtransactionStatus(c) != PQTRANS_INTRANS);
    };
    if (c == nullptr) return error;
    // One question for the library's schema when it has none yet (the
    // server's current schema), the table and its columns with their kinds,
    // and whether the bridge may use the crossproducts aggregate: a new
    // backend's first looks at its catalogue cost a round trip each.  The
    // columns of every spelling of the name that exists come back; the
    // table is the first of them in table_spellings' order, each spelling
    // in the schema given or, without one, in the first schema of the
    // search path that holds it, as the server finds an unqualified name.
    const std::string given = settings != nullptr ? settings->schema_in(lib) : lib.schema();
    const auto option =
        settings != nullptr ? settings->options.find("SCHEMA") : std::map<std::string, std::string>::const_iterator();
    const bool schema_known =
        (settings != nullptr && option != settings->options.end() && !option->second.empty()) || !lib.schema().empty();
    const table_spellings names(member);
    const char* values[4] = {schema_known ? given.c_str() : nullptr, names.written.c_str(), names.raised.c_str(),
                             names.folded.c_str()};
    const std::string lookup =
        // The types by their numbers, which PostgreSQL fixes for its own
        // types (int2 21, int4 23, int8 20, float4 700, float8 701,
        // numeric 1700): a name costs the new backend a look-up each.
        "SELECT pg_catalog.current_schema(), s.nspname, c.relname, "
        // The numbers are oids, so that the server's own "=" of two oids
        // compares them, not one for an oid and a number that another
        // login made in a schema of the search path.
        "c.relkind = 'v', a.attname, a.atttypid = ANY ('{21, 23, 20, 700, 701, 1700}'::pg_catalog.oid[]), "
        "a.atttypid = ANY ('{700, 701, 1700}'::pg_catalog.oid[]), "
        "CASE WHEN a.atttypmod > 4 THEN a.atttypmod - 4 ELSE 0 END, "
        "a.atttypid = '1700'::pg_catalog.oid, (" +
        std::string(dbms_sscp_usable_query) + "), " + dbms_published_schema_columns() +
        " FROM (SELECT n.oid, n.nspname, CASE WHEN $1::name IS NULL THEN pg_catalog.array_position("
        "pg_catalog.current_schemas(false), n.nspname) WHEN n.nspname = $1::name THEN 1 ELSE 2 END AS place FROM "
        "pg_catalog.pg_namespace n WHERE CASE WHEN $1::name IS NOT NULL THEN n.nspname IN ($1::name, "
        "pg_catalog.lower($1)::name) WHEN pg_catalog.current_schema() IS NULL THEN "
        "n.nspname = 'public' ELSE n.nspname = ANY (pg_catalog.current_schemas(false)) END) AS s JOIN "
        "pg_catalog.pg_class c ON c.relnamespace = s.oid LEFT JOIN pg_catalog.pg_attribute a ON "
        "a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE "
        "c.relname IN ($2, $3, $4) ORDER BY s.place, c.relname, a.attnum";
    PGresult* r = PQexecParams(c, lookup.c_str(), 4, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        error = in_ended_snapshot() ? snapshot_ended(dbms_error_text(r, c))
                                    : std::string("The columns of ") + shown + " cannot be read: " + dbms_error_text(r, c);
        PQclear(r);
        dbms_release(c);
        return error;
    }
    // No table: the current schema asked on its own, as the library takes
    // it all the same.
    std::string current;
    bool current_null = true;
    if (PQntuples(r) > 0) {
        current_null = PQgetisnull(r, 0, 0);
        if (!current_null) current = PQgetvalue(r, 0, 0);
    } else if (lib.schema().empty()) {
        PGresult* q = PQexec(c, "SELECT pg_catalog.current_schema()");
        if (PQresultStatus(q) == PGRES_TUPLES_OK && PQntuples(q) == 1 && !PQgetisnull(q, 0, 0)) {
            current = PQgetvalue(q, 0, 0);
            current_null = false;
        }
        PQclear(q);
    }
    if (lib.schema().empty() && !current_null) lib.default_schema(current);
    if (PQntuples(r) > 0) {
        dbms_note_current_schema(c, current);
        dbms_note_sscp_usable(c, PQgetvalue(r, 0, 9)[0] == 't');
        dbms_note_published(c, r, 0, 10);
    }
    // The table: each spelling looked for along the whole search path
    // before the next (the rows come in the path's order), and the schema
    // that holds it.
    const int first = names.first_row(r, 2);
    const std::string schema = first >= 0 ? PQgetvalue(r, first, 1) : "";
    if (first < 0) {
        PQclear(r);
        // SCHEMA= may name no schema at all: that is what is wrong.
        if (schema_known) {
            const char* named[1] = {given.c_str()};
            PGresult* n = PQexecParams(c,
                                       "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname IN ($1::name, "
                                       "pg_catalog.lower($1)::name)",
                                       1, nullptr, named, nullptr, nullptr, 0);
            const bool none = PQresultStatus(n) == PGRES_TUPLES_OK && PQntuples(n) == 0;
            PQclear(n);
            if (none) {
                dbms_release(c);
                return "The schema " + given + " (SCHEMA=) does not exist in the database of " + lib.libref() +
                       ", so the table " + shown + " cannot be read.";
            }
        }
        dbms_release(c);
        return "The table " + shown + " does not exist in the database of " + lib.libref() + ".";
    }
    const std::string table = PQgetvalue(r, first, 2);
    if (settings != nullptr) settings->view = PQgetvalue(r, first, 3)[0] == 't';
    // A table found further along the search path than the library's
    // schema is the member's own schema, as SCHEMA= on the data set would
    // name it: every later look at the table (its rows, the in-database
    // checks, the sums) goes there.
    if (!schema_known && settings != nullptr && schema != lib.schema()) settings->options["SCHEMA"] = schema;
    // SCHEMA= found as the server folds an unquoted name: that spelling
    // from now on, on the data set or the library that gave it.
    if (schema_known && schema != given) {
        if (settings != nullptr && option != settings->options.end() && !option->second.empty())
            settings->options["SCHEMA"] = schema;
        else
            lib.fold_schema(schema);
    }
    const std::string reference = dbms_table_reference(lib, table, schema);
    // The columns and their kinds.
    std::vector<column> columns;
    for (int i = first; i < PQntuples(r) && table == PQgetvalue(r, i, 2) && schema == PQgetvalue(r, i, 1); ++i)
        if (!PQgetisnull(r, i, 4))
            columns.push_back({PQgetvalue(r, i, 4), PQgetvalue(r, i, 5)[0] == 't', PQgetvalue(r, i, 6)[0] == 't',
                               std::atoi(PQgetvalue(r, i, 7)), PQgetvalue(r, i, 8)[0] == 't'});
    PQclear(r);
    std::vector<std::string> decimals;
    for (const column& col : columns)
        if (col.decimal) decimals.push_back(col.name);
    lib.remember_table(member, table, decimals);
    // Column names must make variable names: at most 32 characters, and
    // different in more than case.
    const std::string where = lib.libref() + "." + shown + " (table " + reference + ")";
    for (size_t k = 0; k < columns.size(); ++k) {
        error = columns[k].name.size() > 32
                    ? "The column " + columns[k].name + " of " + where +
                          " has a name longer than 32 characters, which a variable name cannot have."
                    : "";
        for (size_t j = 0; j < k && error.empty(); ++j)
            if (lower(columns[j].name) == lower(columns[k].name))
                error = "The columns " + columns[j].name + " and " + columns[k].name + " of " + where +
                        " differ only in case, which variable names cannot.";
        if (!error.empty()) {
            dbms_release(c);
            return error;
        }
    }
    // The variables as the member has them.
    nlohmann::ordered_json doc;
    const json_tree_guard doc_guard(doc);
    doc["variables"] = nlohmann::ordered_json::array();
    for (const column& col : columns) {
        nlohmann::ordered_json v;
        const json_tree_guard v_guard(v);
        v["name"] = col.name;
        v["type"] = col.numeric ? "numeric" : "character";
        if (!col.numeric) {
            v["length"] = dbms_character_length(col.length);
            if (col.length > 0) v["characters"] = std::min(col.length, dbms_character_length(col.length));
        }
        doc["variables"].push_back(std::move(v));
    }
    std::filesystem::create_directories(directory);
    path = directory + "/" + lower(member) + ".csv";
    // The rows of a member the step opened have the columns it opened it
    // with: a table altered since then is not the one the step read.
    if (rows && std::filesystem::exists(path + "-metadata.json")) {
        // Parsed into a tree of our own (that parse() returns would be
        // destroyed unemptied when a request fails half way), and compared
        // in place.
        nlohmann::ordered_json opened;
        const json_tree_guard opened_guard(opened);
        bool parsed = false;
        try {
            std::ifstream in(path + "-metadata.json");
            bounded_json_builder<nlohmann::ordered_json> events(opened);
            parsed = nlohmann::ordered_json::sax_parse(in, &events);
        } catch (const nlohmann::json::exception&) {
            parsed = false;
        }
        const auto variables = parsed && opened.is_object() ? opened.find("variables") : opened.end();
        if (variables == opened.end() || *variables != doc["variables"]) {
            dbms_release(c);
            return "The table " + reference + " of " + lib.libref() + "." + shown +
                   " changed during the step: its columns are no longer those the step opened it with. Run the "
                   "step again.";
        }
    }
    std::string select = "COPY (SELECT ";
    for (size_t k = 0; k < columns.size(); ++k) {
        const std::string q = quote_identifier(columns[k].name);
        if (k > 0) select += ", ";
        // A decimal's text as it is, and NaN and the infinities as the
        // server writes them: each is then read as any such value is
        // (missing, with a note).
        if (columns[k].decimal)
            select += q;
        // A real (float4) as the float8 it is exactly, the value the
        // crossproducts in the database take, not its shortest decimal
        // text, which reads as another double.
        else if (columns[k].floating)
            select += q + "::float8";
        else
            select += q;
    }
    select += " FROM " + reference;
    // DBCONDITION= was checked to be one condition (dbms_library.cpp);
    // the rows are read in a read-only transaction besides.
    const std::string condition = settings != nullptr ? settings->condition() : std::string();
    if (!condition.empty()) select += " WHERE (" + condition + ")";
    for (size_t k = 0; k < order.size(); ++k) {
        const column* by = nullptr;
        for (const column& col : columns)
            if (lower(col.name) == lower(order[k].name)) by = &col;
        if (by == nullptr) continue;
        const std::string q = quote_identifier(by->name);
        select += k == 0 ? " ORDER BY " : ", ";
        const std::string value = dbms_float8(q, by->decimal);
        if (by->numeric)
            select += "CASE WHEN " + value + " NOT IN ('NaN', 'Infinity', '-Infinity') THEN " + value + " END";
        else
            select += dbms_by_text_key(q, dbms_character_length(by->length));
        select += order[k].descending ? " DESC NULLS LAST" : " ASC NULLS FIRST";
    }
    // FIRSTOBS= and OBS= number the rows as the server returns them (in BY
    // order when there is one).
    if (settings != nullptr && settings->firstobs > 1) select += " OFFSET " + std::to_string(settings->firstobs - 1);
    if (settings != nullptr && settings->obs >= 0)
        select += " LIMIT " + std::to_string(std::max<int64_t>(0, settings->obs - std::max<int64_t>(settings->firstobs, 1) + 1));
    select += ") TO STDOUT WITH (FORMAT csv, HEADER false)";
    const bool own_transaction = rows && snapshot != dbms_snapshot::held;
    if (own_transaction) {
        PGresult* begin = PQexec(c, "BEGIN TRANSACTION READ ONLY");
        const bool begun = PQresultStatus(begin) == PGRES_COMMAND_OK;
        if (!begun) error = std::string("The rows of ") + shown + " cannot be read: " + dbms_error_text(begin, c);
        PQclear(begin);
        if (!begun) {
            dbms_release(c);
            return error;
        }
    }
    r = rows ? PQexec(c, select.c_str()) : nullptr;
    if (rows && PQresultStatus(r) != PGRES_COPY_OUT) {
        error = in_ended_snapshot() ? snapshot_ended(dbms_error_text(r, c))
                                    : std::string("The rows of ") + shown + " cannot be read: " + dbms_error_text(r, c);
        PQclear(r);
        dbms_release(c);
        return error;
    }
    PQclear(r);
    std::ofstream out(path, std::ios::binary);
    for (size_t k = 0; k < columns.size(); ++k) {
        if (k > 0) out << ',';
        // Names are written as the CSV header; quotes doubled.
        std::string n = columns[k].name;
        bool quote = n.find_first_of(",\"\n") != std::string::npos;
        if (quote) {
            std::string e;
            for (char ch : n) e += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            n = "\"" + e + "\"";
        }
        out << n;
    }
    out << '\n';
    bool ok = true;
    if (rows) {
        char* buffer = nullptr;
        int n = 0;
        // An interrupt stops the copy at the next row, however fast the
        // rows come: the server's COPY is cancelled and the copy is not
        // complete, whatever the server answers.
        bool interrupted = false;
        while (!interrupted && (n = PQgetCopyData(c, &buffer, 0)) > 0) {
            out.write(buffer, n);
            PQfreemem(buffer);
            if (pass_hold_armed.load(std::memory_order_relaxed)) hold_in_pass(lib.libref() + "." + shown);
            interrupted = interrupt_pending();
        }
        if (interrupted) dbms_stop_copy(c);
        r = PQgetResult(c);
        ok = !interrupted && n == -1 && PQresultStatus(r) == PGRES_COMMAND_OK;
        if (interrupted)
            error = std::string("The rows of ") + shown + " were not all read: the run was interrupted.";
        else if (!ok)
            error = std::string("The rows of ") + shown + " could not all be read: " + dbms_error_text(r, c);
        PQclear(r);
        if (own_transaction) PQclear(PQexec(c, "COMMIT"));
    }
    dbms_release(c);
    out.close();
    if (!ok) return error;
    std::ofstream(path + "-metadata.json") << doc.dump(2) << '\n';
    return "";
}

}  // namespace lfxhost
