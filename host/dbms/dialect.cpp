#include "dbms/dialect.h"

#include <cctype>
#include <vector>

namespace lfxhost {

namespace {

enum class token_kind { word, number, quoted, identifier, punct, space, comment };

struct token {
    token_kind kind;
    std::string_view text;
};

// The tokens of a text, with the blanks and comments kept so that the text
// is rebuilt exactly.  An unterminated quote or comment runs to the end.
std::vector<token> tokens_of(std::string_view s) {
    std::vector<token> out;
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        token_kind kind;
        if (std::isspace(c)) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            kind = token_kind::space;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
            kind = token_kind::comment;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
            kind = token_kind::comment;
        } else if (c == '\'' || c == '"') {
            ++i;
            while (i < s.size()) {
                if (s[i] == static_cast<char>(c)) {
                    if (i + 1 < s.size() && s[i + 1] == static_cast<char>(c)) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            kind = c == '\'' ? token_kind::quoted : token_kind::identifier;
        } else if (std::isalpha(c) || c == '_') {
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '$')) ++i;
            kind = token_kind::word;
        } else if (std::isdigit(c)) {
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
            kind = token_kind::number;
        } else {
            ++i;
            kind = token_kind::punct;
        }
        out.push_back({kind, s.substr(start, i - start)});
    }
    return out;
}

bool is_word(const token& t, std::string_view word) {
    if (t.kind != token_kind::word || t.text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(t.text[i])) != word[i]) return false;
    return true;
}

// Indexes of the tokens that carry meaning (no blanks, no comments).
std::vector<size_t> meaningful(const std::vector<token>& t) {
    std::vector<size_t> out;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].kind != token_kind::space && t[i].kind != token_kind::comment) out.push_back(i);
    return out;
}

std::string join(const std::vector<token>& t, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < t.size(); ++i) out += t[i].text;
    return out;
}

// A table name of HELP TABLE: a word or quoted identifier, optionally
// qualified; as a text literal of its last part and of its qualifier.
std::string literal(std::string_view name) {
    std::string out = "'";
    for (char c : name) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string unquoted(const token& t) {
    if (t.kind != token_kind::identifier) return std::string(t.text);
    std::string out;
    for (size_t i = 1; i + 1 < t.text.size(); ++i) {
        out += t.text[i];
        if (t.text[i] == '"' && t.text[i + 1] == '"') ++i;
    }
    return out;
}

}  // namespace

std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string check_sql_condition(std::string_view text) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "it is empty";
    if (text.find('\\') != std::string_view::npos || text.find('$') != std::string_view::npos)
        return "backslashes and dollar signs are not accepted";
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            // A quoted text or identifier; a doubled quote stays inside.
            size_t j = i + 1;
            for (;; ++j) {
                if (j >= text.size()) return c == '\'' ? "a quoted text is not closed" : "a quoted name is not closed";
                if (text[j] != c) continue;
                if (j + 1 < text.size() && text[j + 1] == c) {
                    ++j;
                    continue;
                }
                break;
            }
            i = j;
        } else if (c == ';') {
            return "a semicolon would end the condition";
        } else if ((c == '-' || c == '/') && i + 1 < text.size() && text[i + 1] == (c == '-' ? '-' : '*')) {
            return "comments are not accepted";
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth < 0) {
            return "a parenthesis is closed that was not opened";
        }
    }
    return depth != 0 ? "a parenthesis is not closed" : "";
}

namespace {

// The text without its table options, "{option NAME=value ...}" after a
// table's name: options of the data set's reading in the dialect, which
// change nothing in what the server computes here and are no SQL of its.
std::string without_table_options(std::string_view sql) {
    const std::vector<token> t = tokens_of(sql);
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind == token_kind::punct && t[i].text == "{") {
            size_t j = i + 1;
            while (j < t.size() && (t[j].kind == token_kind::space || t[j].kind == token_kind::comment)) ++j;
            if (j < t.size() && is_word(t[j], "option")) {
                size_t close = j + 1;
                while (close < t.size() && !(t[close].kind == token_kind::punct && t[close].text == "}")) ++close;
                if (close < t.size()) {
                    i = close;
                    continue;
                }
            }
        }
        out += t[i].text;
    }
    return out;
}

std::string translate_statement(std::string_view sql);

}  // namespace

std::string translate_dialect(std::string_view sql) { return translate_statement(without_table_options(sql)); }

std::string qualify_functions(std::string_view sql, const std::map<std::string, std::string>& schema_of) {
    const std::vector<token> t = tokens_of(sql);
    const std::vector<size_t> m = meaningful(t);
    std::string out;
    size_t k = 0;  // the place in m of the token being written
    for (size_t i = 0; i < t.size(); ++i) {
        while (k < m.size() && m[k] < i) ++k;
        if (t[i].kind == token_kind::word && k < m.size() && m[k] == i && k + 1 < m.size() &&
            t[m[k + 1]].text == "(" && (k == 0 || t[m[k - 1]].text != ".")) {
            std::string name(t[i].text);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto found = schema_of.find(name);
            if (found != schema_of.end()) {
                out += quote_identifier(found->second) + "." + name;
                continue;
            }
        }
        out += t[i].text;
    }
    return out;
}

bool temporary_table_without_data(std::string_view sql, std::string& table, std::string& query) {
    const std::vector<token> t = tokens_of(sql);
    std::vector<size_t> m = meaningful(t);
    if (!m.empty() && t[m.back()].text == ";") m.pop_back();
    if (m.size() < 9 || !is_word(t[m[0]], "create") ||
        !(is_word(t[m[1]], "temporary") || is_word(t[m[1]], "temp")) || !is_word(t[m[2]], "table") ||
        !(t[m[3]].kind == token_kind::word || t[m[3]].kind == token_kind::identifier) || !is_word(t[m[4]], "as"))
        return false;
    const size_t n = m.size();
    if (!is_word(t[m[n - 3]], "with") || !is_word(t[m[n - 2]], "no") || !is_word(t[m[n - 1]], "data")) return false;
    // The query, in parentheses or not.
    size_t from = 5, to = n - 3;
    if (t[m[from]].text == "(" && t[m[to - 1]].text == ")") {
        int depth = 0;
        size_t close = from;
        for (; close < to; ++close) {
            if (t[m[close]].text == "(") ++depth;
            if (t[m[close]].text == ")" && --depth == 0) break;
        }
        if (close == to - 1) ++from, --to;
    }
    if (from >= to) return false;
    table = std::string(t[m[3]].text);
    query = join(t, m[from], m[to - 1] + 1);
    return true;
}

namespace {

std::string translate_statement(std::string_view sql) {
    const std::vector<token> t = tokens_of(sql);
    const std::vector<size_t> m = meaningful(t);
    if (m.empty()) return std::string(sql);
    // select top N ...
    if (m.size() >= 3 && is_word(t[m[0]], "select") && is_word(t[m[1]], "top") && t[m[2]].kind == token_kind::number) {
        size_t end = t.size();
        // A trailing semicolon stays last.
        size_t last = m.back();
        if (t[last].kind == token_kind::punct && t[last].text == ";") end = last;
        std::string out = join(t, 0, m[1]) + join(t, m[2] + 1, end) + " limit " + std::string(t[m[2]].text);
        if (end < t.size()) out += join(t, end, t.size());
        return out;
    }
    // create volatile table X as ( Q ) with no data
    if (m.size() >= 9 && is_word(t[m[0]], "create") && is_word(t[m[1]], "volatile") && is_word(t[m[2]], "table")) {
        size_t as = 3;
        while (as < m.size() && !is_word(t[m[as]], "as")) ++as;
        if (as + 1 < m.size() && t[m[as + 1]].text == "(") {
            int depth = 0;
            size_t close = as + 1;
            for (; close < m.size(); ++close) {
                if (t[m[close]].text == "(") ++depth;
                if (t[m[close]].text == ")" && --depth == 0) break;
            }
            if (close + 3 < m.size() && is_word(t[m[close + 1]], "with") && is_word(t[m[close + 2]], "no") &&
                is_word(t[m[close + 3]], "data")) {
                // The inner query may itself begin with select top.
                return join(t, 0, m[1]) + "temporary" + join(t, m[1] + 1, m[as + 1]) +
                       translate_statement(join(t, m[as + 1] + 1, m[close])) + join(t, m[close] + 1, t.size());
            }
        }
    }
    // The catalogue queries below compare values of the server's own types
    // by its own operators (an oid with an oid, never with a regtype) and
    // call its functions by their schema: another login's operator or
    // function of the same name in a schema of the search path is not
    // taken in their place.
    //
    // help table [qualifier.]name: the columns of the relation the name
    // finds as the server finds a table's name in a statement (to_regclass:
    // a temporary table first, then the search path); a qualifier names
    // its schema as written.
    if (m.size() >= 3 && is_word(t[m[0]], "help") && is_word(t[m[1]], "table") &&
        (t[m[2]].kind == token_kind::word || t[m[2]].kind == token_kind::identifier)) {
        std::string schema;
        std::string name = unquoted(t[m[2]]);
        size_t next = 3;
        if (m.size() >= 5 && t[m[3]].text == "." &&
            (t[m[4]].kind == token_kind::word || t[m[4]].kind == token_kind::identifier)) {
            schema = "pg_catalog.quote_ident(" + literal(name) + ") || '.' || ";
            name = unquoted(t[m[4]]);
            next = 5;
        }
        const bool rest_empty = next >= m.size() || (next + 1 == m.size() && t[m[next]].text == ";");
        if (rest_empty) {
            // An unquoted name folds to lower case, as PostgreSQL folds it.
            const bool folds = t[m[next == 5 ? 4 : 2]].kind == token_kind::word;
            const std::string relation = "pg_catalog.to_regclass(" + schema + "pg_catalog.quote_ident(" +
                                         (folds ? "pg_catalog.lower(" + literal(name) + ")" : literal(name)) + "))";
            return "SELECT a.attname::varchar(128) AS \"Column Name\", "
                   "dbc.column_type_code(a.atttypid) AS \"Type\", "
                   "NULL::varchar(255) AS \"Comment\", "
                   "(CASE WHEN a.attnotnull THEN 'N' ELSE 'Y' END)::char(1) AS \"Nullable\", "
                   "NULL::varchar(30) AS \"Format\", NULL::varchar(60) AS \"Title\", "
                   "(CASE WHEN a.atttypid IN ('varchar'::regtype::oid, 'bpchar'::regtype::oid) AND a.atttypmod > 4 "
                   "THEN a.atttypmod - 4 WHEN t.typlen > 0 THEN t.typlen END)::float8 AS \"Max Length\", "
                   "(CASE WHEN a.atttypid = 'numeric'::regtype::oid AND a.atttypmod >= 4 "
                   "THEN ((a.atttypmod - 4) >> 16) & 65535 END)::float8 AS \"Decimal Total Digits\", "
                   "(CASE WHEN a.atttypid = 'numeric'::regtype::oid AND a.atttypmod >= 4 "
                   "THEN (a.atttypmod - 4) & 65535 END)::float8 AS \"Decimal Fractional Digits\" "
                   "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
                   "WHERE a.attnum > 0 AND NOT a.attisdropped AND a.attrelid = " +
                   relation + " ORDER BY a.attnum";
        }
    }
    // help user NAME: the role; help database NAME: the tables and views of
    // the schema of that name (the current schema for the database's own
    // name).  The name goes in only as a literal.
    if (m.size() >= 3 && is_word(t[m[0]], "help") && (is_word(t[m[1]], "user") || is_word(t[m[1]], "database")) &&
        (t[m[2]].kind == token_kind::word || t[m[2]].kind == token_kind::identifier) &&
        (m.size() == 3 || (m.size() == 4 && t[m[3]].text == ";"))) {
        const std::string name = literal(unquoted(t[m[2]]));
        const std::string test = t[m[2]].kind == token_kind::word ? "pg_catalog.lower(" + name + ")" : name;
        if (is_word(t[m[1]], "user"))
            return "SELECT r.rolname::varchar(128) AS \"User Name\", "
                   "(CASE WHEN r.rolsuper THEN 'Y' ELSE 'N' END)::char(1) AS \"Superuser\", "
                   "(CASE WHEN r.rolcanlogin THEN 'Y' ELSE 'N' END)::char(1) AS \"Can Log On\", "
                   "pg_catalog.current_schema()::varchar(128) AS \"Default Database\" "
                   "FROM pg_catalog.pg_roles r WHERE r.rolname = " + test;
        return "SELECT c.relname::varchar(128) AS \"Table/View/Macro Name\", "
               "(CASE c.relkind WHEN 'v' THEN 'V' ELSE 'T' END)::char(1) AS \"Kind\", "
               "NULL::varchar(255) AS \"Comment\" "
               "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
               "WHERE c.relkind IN ('r', 'v', 'p') AND (n.nspname = " + test +
               " OR (" + test + " = pg_catalog.current_database() AND n.nspname = pg_catalog.current_schema())) "
               "ORDER BY c.relname";
    }
    return std::string(sql);
}

}  // namespace

}  // namespace lfxhost
