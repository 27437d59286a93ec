// The host's code-submission sessions and the programs they run.
//
// This is not an interpreter of the host language: it recognises exactly
// the statements the in-database code generates and refuses any other
// text before running anything (return code 2).
//
//   proc sql;
//     connect to teradata( NAME=value ... );       the library's options, or
//     connect to teradata( &indconn );             the macro variable INDCONN
//     execute( SQL ) by teradata;
//     create table work.NAME as select * from connection to teradata ( SQL );
//     *** a comment statement;
//   quit;
//   title 'TEXT';
//   proc print data=work.NAME [noobs]; [format _character_;] [id A B;]
//     [by A [notsorted];] run;
//
// A parenthesised SQL text ends at the parenthesis that closes it, found
// with SQL quoting and comments respected; it goes to the server through
// the dialect translation.  No macro reference is resolved except the
// whole connection options "&indconn".  Work tables are written as
// members of WORK through the data-set layer (rows and sidecar).  Source
// text is never echoed, and every line written passes through the
// password-masking helper.
#include "dbms/code_submission.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "binding/routine_tables.h"
#include "common/secret_mask.h"
#include "contract/dbms_records.h"
#include "data/data_service.h"
#include "data/member_schema.h"
#include "dbms/connection_pool.h"
#include "dbms/dbms_library.h"
#include "dbms/dbms_rows.h"
#include "dbms/dialect.h"
#include "kernel/session.h"
#include "output/output_system.h"

namespace lfxhost {

namespace {

using lfx::routine_id;

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, and a char above 127 can be
    // negative, hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---------------------------------------------------------------------------
// Recognising the program

struct statement {
    // Tells which of the fields below are filled. recognise sets it for each statement it keeps,
    // and program_run::run switches on it.
    enum class kind { connect, execute, create, title, print } what;
    std::vector<std::pair<std::string, std::string>> options;  // connect
    // When set, options stays empty and the pairs are read from the macro variable at the moment
    // the connection is made.
    bool from_macro = false;                                   // connect( &indconn )
    std::string sql;                                           // execute, create
    std::string table;                                         // create, print (upper case)
    std::string text;                                          // title
    bool noobs = false;                                        // print
    std::vector<std::string> ids, by;                          // print
};

// A cursor over the submitted text that moves only forward. White space before an element is
// skipped. word and punct move past what they match and otherwise stay at the element, so a caller
// can try one keyword after another. A longer element that fails may have consumed part of the
// text, so recognise then gives up instead of trying another reading.
class reader {
public:
    explicit reader(const std::string& t) : t_(t) {}

    bool at_end() {
        skip();
        return i_ >= t_.size();
    }
    // A keyword (case ignored) that is not the start of a longer name.
    bool word(const char* w) {
        skip();
        const size_t n = std::strlen(w);
        if (i_ + n > t_.size()) return false;
        // Just the text is lowered, so the keyword passed in must be in lower case.
        for (size_t k = 0; k < n; ++k)
            if (std::tolower(static_cast<unsigned char>(t_[i_ + k])) != w[k]) return false;
        // Without this test the keyword id would match the start of a longer name such as idx.
        if (i_ + n < t_.size() && is_name_char(t_[i_ + n])) return false;
        i_ += n;
        return true;
    }
    bool punct(char c) {
        skip();
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skip();
        return i_ < t_.size() && t_[i_] == c;
    }
    bool name(std::string& out) {
        skip();
        if (i_ >= t_.size() || !(std::isalpha(static_cast<unsigned char>(t_[i_])) || t_[i_] == '_')) return false;
        const size_t start = i_;
        while (i_ < t_.size() && is_name_char(t_[i_])) ++i_;
        out = t_.substr(start, i_ - start);
        // More than 32 characters make the result false.
        return out.size() <= 32;
    }
    // A quoted string of the host language: quotes doubled inside.
    bool quoted(std::string& out) {
        skip();
        if (i_ >= t_.size() || (t_[i_] != '\'' && t_[i_] != '"')) return false;
        const char q = t_[i_++];
        out.clear();
        while (i_ < t_.size()) {
            // A doubled quote adds one quote and goes on, a single one ends the string: 'it''s'
            // gives it's. The other kind of quote is ordinary text here. A text that ends before
            // the closing quote gives false.
            if (t_[i_] == q) {
                if (i_ + 1 < t_.size() && t_[i_ + 1] == q) {
                    out += q;
                    i_ += 2;
                    continue;
                }
                ++i_;
                return true;
            }
            out += t_[i_++];
        }
        return false;
    }
    // The text inside a parenthesis, up to the one that closes it; quotes
    // and comments of SQL are respected.
    bool parenthesised(std::string& out) {
        if (!punct('(')) return false;
        const size_t start = i_;
        // The opening parenthesis is already consumed, so the depth starts at 1. In (select f(x)
        // from t) the inner pair raises it to 2 and brings it back to 1, and the last parenthesis
        // ends the text at 0.
        int depth = 1;
        while (i_ < t_.size()) {
            const char c = t_[i_];
            // A parenthesis inside quotes must not change the depth, so this loop runs to the
            // matching quote. A doubled quote is passed as a pair and does not end the string. A
            // quote that is never closed gives false, and the program is refused.
            if (c == '\'' || c == '"') {
                ++i_;
                for (;;) {
                    if (i_ >= t_.size()) return false;
                    if (t_[i_] == c) {
                        if (i_ + 1 < t_.size() && t_[i_ + 1] == c) {
                            i_ += 2;
                            continue;
                        }
                        ++i_;
                        break;
                    }
                    ++i_;
                }
                continue;
            }
            // A line comment may hold an apostrophe or a lone parenthesis, which would upset the
            // quote and depth handling, so it is passed over whole.
            if (c == '-' && i_ + 1 < t_.size() && t_[i_ + 1] == '-') {
                while (i_ < t_.size() && t_[i_] != '\n') ++i_;
                continue;
            }
            if (c == '/' && i_ + 1 < t_.size() && t_[i_ + 1] == '*') {
                const size_t close = t_.find("*/", i_ + 2);
                if (close == std::string::npos) return false;
                i_ = close + 2;
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) {
                // The result leaves out the outer parentheses, and the cursor goes past the
                // closing one, ready for the word or semicolon that must follow.
                out = t_.substr(start, i_ - start);
                ++i_;
                return true;
            }
            ++i_;
        }
        return false;
    }
    // A comment statement: "*" up to the next semicolon, without quotes.
    bool comment_statement() {
        skip();
        if (i_ >= t_.size() || t_[i_] != '*') return false;
        const size_t semi = t_.find(';', i_);
        if (semi == std::string::npos) return false;
        const std::string body = t_.substr(i_, semi - i_);
        // With a quote in the body, the first semicolon might lie inside a quoted string and not
        // be the end, so such a comment is not accepted.
        if (body.find_first_of("'\"") != std::string::npos) return false;
        i_ = semi + 1;
        return true;
    }

private:
    static bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    void skip() {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    // A reference and not a copy: the text must outlive the reader.
    const std::string& t_;
    size_t i_ = 0;
};

// NAME=value pairs: values bare (letters, digits and _ . - / : @), or
// quoted with the quote doubled inside.
bool parse_options(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    // Each turn reads one pair, and the text may end only between pairs. Pairs read before an
    // error stay in out, so a caller must check the result before using them.
    for (;;) {
        skip();
        if (i >= text.size()) return true;
        const size_t start = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
        if (i == start) return false;
        // Names are raised to upper case while values keep their spelling: user='it''s' gives USER
        // with the value it's.
        std::string name = upper(text.substr(start, i - start));
        skip();
        if (i >= text.size() || text[i] != '=') return false;
        ++i;
        skip();
        std::string value;
        if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
            const char q = text[i++];
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == q) {
                    if (i + 1 < text.size() && text[i + 1] == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed) return false;
        } else {
            const size_t v = i;
            while (i < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[i])) || std::strchr("_.-/:@", text[i]) != nullptr))
                ++i;
            // A bare value must have at least one character; a quoted one may be empty.
            if (i == v) return false;
            value = text.substr(v, i - v);
        }
        out.emplace_back(std::move(name), std::move(value));
    }
}

// Variable names up to the semicolon; a BY list may end in NOTSORTED.
bool names(reader& r, std::vector<std::string>& out, bool by) {
    std::string n;
    while (r.name(n)) {
        // NOTSORTED ends a BY list without being stored, and the callers then ask for the
        // semicolon, so nothing may follow it. In an ID list it is a name like others.
        if (by && lower(n) == "notsorted") break;
        out.push_back(n);
    }
    return !out.empty();
}

// Builds the list of statements in one pass and gives false at the first element that does not
// fit. The list may be partly filled by then, so it is for use only after true. A text without a
// statement to run, such as an SQL block with nothing in it, gives false too.
bool recognise(const std::string& text, std::vector<statement>& program) {
    reader r(text);
    while (!r.at_end()) {
        // The word is consumed once and remembered, since either sql or print may follow it. A
        // title is accepted only when it was absent.
        const bool proc = r.word("proc");
        if (proc && r.word("sql")) {
            if (!r.punct(';')) return false;
            // The block ends only at quit. If the text runs out first, none of the branches match
            // and the program is refused.
            for (;;) {
                statement s{};
                if (r.word("quit")) {
                    if (!r.punct(';')) return false;
                    break;
                }
                if (r.comment_statement()) continue;
                if (r.word("connect")) {
                    std::string options;
                    if (!r.word("to") || !r.word("teradata") || !r.parenthesised(options) || !r.punct(';'))
                        return false;
                    s.what = statement::kind::connect;
                    // This copy is trimmed and lowered for the comparison alone. parse_options
                    // gets the text as written, because the case of option values must be kept.
                    std::string trimmed = options;
                    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
                    trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
                    if (lower(trimmed) == "&indconn")
                        s.from_macro = true;
                    else if (!parse_options(options, s.options))
                        return false;
                } else if (r.word("execute")) {
                    if (!r.parenthesised(s.sql) || !r.word("by") || !r.word("teradata") || !r.punct(';')) return false;
                    s.what = statement::kind::execute;
                } else if (r.word("create")) {
                    if (!r.word("table") || !r.word("work") || !r.punct('.') || !r.name(s.table) || !r.word("as") ||
                        !r.word("select") || !r.punct('*') || !r.word("from") || !r.word("connection") ||
                        !r.word("to") || !r.word("teradata") || !r.parenthesised(s.sql) || !r.punct(';'))
                        return false;
                    s.what = statement::kind::create;
                    // The table name is kept in upper case here and in the print branch, so that
                    // print finds in tables_ what create stored, however each of them spelled it.
                    s.table = upper(s.table);
                } else {
                    return false;
                }
                program.push_back(std::move(s));
            }
        } else if (!proc && r.word("title")) {
            statement s{};
            s.what = statement::kind::title;
            if (!r.quoted(s.text) || !r.punct(';')) return false;
            program.push_back(std::move(s));
        } else if (proc && r.word("print")) {
            statement s{};
            s.what = statement::kind::print;
            // NOOBS and DATA= may come in either order; the check after the loop makes the table
            // name compulsory.
            for (;;) {
                if (r.word("noobs")) {
                    s.noobs = true;
                } else if (r.word("data")) {
                    if (!r.punct('=') || !r.word("work") || !r.punct('.') || !r.name(s.table)) return false;
                    s.table = upper(s.table);
                } else {
                    break;
                }
            }
            if (s.table.empty() || !r.punct(';')) return false;
            for (;;) {
                if (r.word("run")) {
                    if (!r.punct(';')) return false;
                    break;
                }
                if (r.word("format")) {
                    // The statement is checked for its form and then has no effect: no field
                    // records it.
                    if (!r.word("_character_") || !r.punct(';')) return false;
                } else if (r.word("id")) {
                    if (!names(r, s.ids, false) || !r.punct(';')) return false;
                } else if (r.word("by")) {
                    if (!names(r, s.by, true) || !r.punct(';')) return false;
                } else {
                    return false;
                }
            }
            program.push_back(std::move(s));
        } else {
            return false;
        }
    }
    return !program.empty();
}

// ---------------------------------------------------------------------------
// Running it

struct work_table {
    std::vector<column_info> columns;
    std::vector<std::vector<std::string>> rows;  // "" with null for missing
    // Has the same shape as rows, since execute fills both together. A missing value and an empty
    // text are both "" in rows, and this flag alone tells them apart.
    std::vector<std::vector<bool>> nulls;
};

// Goes by the type's Oid as PQftype reports it. A column of a type not listed here becomes a
// character column holding the server's text.
bool numeric_type(Oid type) {
    return type == 20 || type == 21 || type == 23 || type == 700 || type == 701 || type == 1700;
}

// A valid, unique variable name for a result column (the column's own name
// is kept as the label when it differs).
std::string variable_name(const std::string& column, const std::vector<column_info>& taken) {
    std::string n;
    // Works byte by byte: what is not a letter, a digit or an underscore becomes an underscore. A
    // leading digit then gets an underscore before it, so 2nd total ends as _2nd_total.
    for (char c : column) n += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) n = "_" + n;
    n.resize(std::min<size_t>(n.size(), 32));
    std::string candidate = n;
    // A name already taken, case ignored, gets a number from 2 up. The number goes on n and not on
    // the last candidate, so three columns named total become total, total2 and total3. n is cut
    // to make room: a name of 32 characters gives up its last one for the 2.
    for (int k = 2;; ++k) {
        bool used = false;
        for (const column_info& c : taken) used = used || upper(c.name) == upper(candidate);
        if (!used) return candidate;
        const std::string suffix = std::to_string(k);
        candidate = n.substr(0, 32 - suffix.size()) + suffix;
    }
}

// The text is quoted whatever it holds, so commas and line breaks need no special case, and a"b
// becomes "a""b". An empty text is written as two quotes, which keeps it apart from a missing
// value, written as nothing.
std::string csv_field(const std::string& v) {
    std::string out = "\"";
    for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string number_text(const std::string& v) {
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    if (end == v.c_str() || !std::isfinite(x)) return "";
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
}

// Writes WORK.NAME; "" or the error.
std::string write_work_member(const std::string& name, const work_table& t) {
    data_service* data = data_service::installed();
    if (data == nullptr) return "no data-set service is installed";
    // The file name is in lower case although the table name is in upper case: WORK.SALES goes to
    // sales.csv. Opening it cuts off the contents of an earlier file of that name.
    const std::string path = data->work_directory() + "/" + lower(name) + ".csv";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t k = 0; k < t.columns.size(); ++k) out << (k > 0 ? "," : "") << t.columns[k].name;
    out << '\n';
    for (size_t r = 0; r < t.rows.size(); ++r) {
        for (size_t k = 0; k < t.columns.size(); ++k) {
            if (k > 0) out << ',';
            if (t.nulls[r][k]) continue;
            out << (t.columns[k].numeric ? number_text(t.rows[r][k]) : csv_field(t.rows[r][k]));
        }
        out << '\n';
    }
    out.close();
    // Tested only after close, which flushes the last buffered rows and can itself fail. A file
    // that could not be opened shows up here as well, because the stream stays in its failed state
    // through all the writes.
    if (!out) return "the rows cannot be written";
    member_schema schema;
    // The sidecar comes after the rows, so no new one is written for rows that failed.
    schema.columns = t.columns;
    std::string error;
    if (!write_sidecar(metadata_path(path), schema, error)) return error;
    return "";
}

// Runs the statements of one program in order and keeps what later ones need from earlier ones:
// the connection, the title and the tables made so far. It reports through the log function and
// the return code of run.
class program_run {
public:
    explicit program_run(const submission_log& log) : log_(log) {}
    ~program_run() {
        // The body of a destructor runs before the members are destroyed, so the connection is
        // released while library_ still exists.
        if (connection_ != nullptr) dbms_release(connection_);
    }

    // Gives 0 when the statements all succeeded and 8 at the first one that failed. The statements
    // after it are skipped, but nothing here undoes what the earlier ones did.
    int run(const std::vector<statement>& program) {
        for (const statement& s : program) {
            bool ok = true;
            switch (s.what) {
                case statement::kind::connect:
                    ok = connect(s);
                    break;
                case statement::kind::execute:
                    ok = execute(s.sql, nullptr);
                    break;
                case statement::kind::create: {
                    work_table t;
                    ok = execute(s.sql, &t);
                    if (ok) {
                        const std::string error = write_work_member(s.table, t);
                        if (!error.empty()) {
                            line('w', "%2zThe table WORK." + s.table + " cannot be written: " + error);
                            ok = false;
                        } else {
                            line('n', "%3zTable WORK." + s.table + " created, with " + std::to_string(t.rows.size()) +
                                          (t.rows.size() == 1 ? " row and " : " rows and ") +
                                          std::to_string(t.columns.size()) +
                                          (t.columns.size() == 1 ? " column." : " columns."));
                            // The move comes after the message, which still needs the sizes of t.
                            // print reads the rows from this map and not from the file, and a
                            // second create of the same name replaces the first.
                            tables_[s.table] = std::move(t);
                        }
                    }
                    break;
                }
                case statement::kind::title:
                    title_ = s.text;
                    break;
                case statement::kind::print:
                    ok = print(s);
                    break;
            }
            if (!ok) return 8;
        }
        return 0;
    }

private:
    // The lines of this class all go out here, which keeps the masking in one place. The %2z or
    // %3z they start with is what level_of_line later turns into a warning or a note.
    void line(char kind, const std::string& text) { log_(kind, lfx::common::mask_secrets(text)); }

    bool connect(const statement& s) {
        // A copy, so that it can be wiped as soon as the library is built from it. The statement's
        // own pairs are wiped by run_submitted_program.
        std::vector<std::pair<std::string, std::string>> options = s.options;
        if (s.from_macro) {
            const auto& variables = session::active().options().macro_variables;
            const auto found = variables.find("INDCONN");
            if (found == variables.end() || !parse_options(found->second, options)) {
                line('w', "%2zThe connection options in the macro variable INDCONN cannot be read.");
                return false;
            }
        }
        std::string error;
        std::unique_ptr<dbms_library> lib = dbms_library::from_options("ZSQL", options, error);
        // from_options has finished with the pairs by now. The wipe stands before the test of lib
        // so that it also happens when the options are not valid.
        for (auto& [name, value] : options) lfx::common::wipe_secret(value.data(), value.size());
        if (lib == nullptr) {
            line('w', "%2zThe connection options are not valid: " + error);
            return false;
        }
        // The library's schema plays the current database: the connection's
        // search path is that schema and syslib.
        lib->default_schema("public");
        // A second connect replaces the first connection. The old one must be released before
        // library_ is overwritten below, because that destroys the library it was made with. If
        // the new connection fails, connection_ is left null.
        if (connection_ != nullptr) dbms_release(connection_);
        connection_ = dbms_connect(*lib, error);
        if (connection_ == nullptr) {
            line('w', "%2z" + error);
            return false;
        }
        // The library lives as long as its connection: while it does, its
        // password is masked by value in every line the submission writes.
        library_ = std::move(lib);
        return true;
    }

    // Runs a statement; with a table, its rows are kept there.
    bool execute(const std::string& sql, work_table* table) {
        // recognise does not check the order of statements, so an execute that comes before a
        // connect is stopped here.
        if (connection_ == nullptr) {
            line('w', "%2zThe statement needs a connection to the database.");
            return false;
        }
        std::string text = sql;
        // Blanks and semicolons at the end are taken off together, so that "COMMIT WORK ;" still
        // equals one of the two forms compared below.
        while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == ';'))
            text.pop_back();
        // A transaction's end is the server's own business here.
        std::string words = lower(text);
        words.erase(0, words.find_first_not_of(" \t\r\n"));
        if (words == "commit work" || words == "commit") return true;
        const std::string statement = translate_dialect(text);
        dbms_note_statement(connection_, statement);
        PGresult* r = dbms_exec_statement(connection_, statement);
        // PQresultStatus reports a null result as a fatal error, so that case takes the branch
        // below too.
        const ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            // The server's own words, without its severity word.
            const std::string message = dbms_error_text(r, connection_);
            // state points into the result, so the line that uses it has to be written before
            // PQclear frees it.
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            line('w', "%2zThe database refused the statement (SQLSTATE " + std::string(state != nullptr ? state : "?") +
                          "): " + message);
            PQclear(r);
            return false;
        }
        if (table != nullptr) {
            // A statement can succeed without a result set, as an insert without a returning
            // clause does. That is enough for execute but leaves create without columns.
            if (status != PGRES_TUPLES_OK) {
                PQclear(r);
                line('w', "%2zThe query of the work table returned no rows.");
                return false;
            }
            const int columns = PQnfields(r);
            for (int k = 0; k < columns; ++k) {
                column_info c;
                const std::string field = PQfname(r, k);
                // The columns accepted so far are passed in, which is what makes the new name
                // unique within this table.
                c.name = variable_name(field, table->columns);
                if (c.name != field) c.label = field;
                c.numeric = numeric_type(PQftype(r, k));
                c.length = 8;
                if (!c.numeric) {
                    // Starts at 1 so that a column holding only empty or null values still gets a
                    // usable length. Lengths count bytes, and the one recorded is at most 32767.
                    int32_t longest = 1;
                    for (int row = 0; row < PQntuples(r); ++row)
                        longest = std::max(longest, static_cast<int32_t>(PQgetlength(r, row, k)));
                    c.length = std::min(longest, 32767);
                }
                table->columns.push_back(c);
            }
            for (int row = 0; row < PQntuples(r); ++row) {
                std::vector<std::string> values;
                std::vector<bool> nulls;
                for (int k = 0; k < columns; ++k) {
                    nulls.push_back(PQgetisnull(r, row, k) != 0);
                    values.emplace_back(PQgetvalue(r, row, k), static_cast<size_t>(PQgetlength(r, row, k)));
                }
                table->rows.push_back(std::move(values));
                table->nulls.push_back(std::move(nulls));
            }
        }
        PQclear(r);
        return true;
    }

    // The table in the listing: the title, then its rows in columns (the
    // ID variables first), a line per BY group where the BY values change.
    bool print(const statement& s) {
        // Only a table that a create in this same program has made can be printed; members already
        // in WORK are not looked up.
        const auto found = tables_.find(s.table);
        if (found == tables_.end()) {
            line('w', "%2zThe work table WORK." + s.table + " was not made by this program.");
            return false;
        }
        const work_table& t = found->second;
        // Compares names without regard to case and gives -1 for an unknown one. Both callers then
        // leave print before the new page is started, so a wrong name puts nothing in the listing.
        auto index_of = [&](const std::string& n) -> int {
            for (size_t k = 0; k < t.columns.size(); ++k)
                if (upper(t.columns[k].name) == upper(n)) return static_cast<int>(k);
            return -1;
        };
        std::vector<int> by, order;
        for (const std::string& n : s.by) {
            const int k = index_of(n);
            if (k < 0) {
                line('w', "%2zThe variable " + n + " is not in WORK." + s.table + ".");
                return false;
            }
            by.push_back(k);
        }
        for (const std::string& n : s.ids) {
            const int k = index_of(n);
            if (k < 0) {
                line('w', "%2zThe variable " + n + " is not in WORK." + s.table + ".");
                return false;
            }
            order.push_back(k);
        }
        // The other columns follow in table order. A BY variable is left out, as its value stands
        // in the group line, unless it was also named as an ID variable and so is in order
        // already.
        for (size_t k = 0; k < t.columns.size(); ++k)
            if (std::find(order.begin(), order.end(), static_cast<int>(k)) == order.end() &&
                std::find(by.begin(), by.end(), static_cast<int>(k)) == by.end())
                order.push_back(static_cast<int>(k));
        auto value = [&](size_t row, int k) {
            if (t.nulls[row][static_cast<size_t>(k)])
                return std::string(t.columns[static_cast<size_t>(k)].numeric ? "." : "");
            // Trailing blanks are removed here so that they neither widen a column nor show up in
            // the group line.
            std::string v = t.rows[row][static_cast<size_t>(k)];
            while (!v.empty() && v.back() == ' ') v.pop_back();
            return v;
        };
        // Runs parallel to order, not to the table's columns. Each entry is the larger of the
        // name's length and the longest shown value, in bytes.
        std::vector<size_t> width;
        for (int k : order) {
            size_t w = t.columns[static_cast<size_t>(k)].name.size();
            for (size_t row = 0; row < t.rows.size(); ++row) w = std::max(w, value(row, k).size());
            width.push_back(w);
        }
        // At least 3 for the heading Obs, more when the last row number needs it: 12345 rows give
        // 5.
        const size_t obs_width = std::max<size_t>(3, std::to_string(t.rows.size()).size());
        output::output_system* out = output::output_system::active();
        auto emit = [&](const std::string& text) {
            const std::string shown = lfx::common::mask_secrets(text);
            // Without an active output system the lines are dropped and print still succeeds.
            if (out != nullptr) {
                out->place_text(shown.c_str(), static_cast<int64_t>(shown.size()), 0);
                out->end_line();
            }
        };
        // Serves the header and the rows alike, which is why they line up. The cells must run
        // parallel to order. Numbers are set to the right and texts to the left, with two blanks
        // between columns; in a table of 120 rows, row 7 starts with two blanks and the 7.
        auto row_text = [&](const std::vector<std::string>& cells, const std::string& obs) {
            std::string l;
            if (!s.noobs) l += std::string(obs_width - std::min(obs_width, obs.size()), ' ') + obs + "  ";
            for (size_t c = 0; c < cells.size(); ++c) {
                const bool numeric = t.columns[static_cast<size_t>(order[c])].numeric;
                const std::string& v = cells[c];
                // The min keeps the unsigned subtraction from wrapping round to a huge count if a
                // cell were wider than its column.
                const std::string pad(width[c] - std::min(width[c], v.size()), ' ');
                l += (numeric ? pad + v : v + pad) + (c + 1 < cells.size() ? "  " : "");
            }
            return l;
        };
        if (out != nullptr) out->new_page();
        if (!title_.empty()) {
            emit(title_);
            emit("");
        }
        std::vector<std::string> header;
        for (int k : order) header.push_back(t.columns[static_cast<size_t>(k)].name);
        std::string previous_by;
        bool first = true;
        for (size_t row = 0; row < t.rows.size(); ++row) {
            std::string by_line;
            for (int k : by)
                by_line += (by_line.empty() ? "" : " ") + t.columns[static_cast<size_t>(k)].name + "=" + value(row, k);
            // The group line is also the key of the group. Just neighbouring rows are compared and
            // nothing is sorted, so a BY value that comes back later opens a new group. Without BY
            // variables the line stays empty, and first alone brings out the header, once.
            if (first || by_line != previous_by) {
                if (!by.empty()) {
                    if (!first) emit("");
                    emit(by_line);
                    emit("");
                }
                emit(row_text(header, "Obs"));
                previous_by = by_line;
                first = false;
            }
            std::vector<std::string> cells;
            for (int k : order) cells.push_back(value(row, k));
            // The number is the row's place in the whole table, so it does not start again with a
            // new group.
            emit(row_text(cells, std::to_string(row + 1)));
        }
        // The loop writes the header together with the first row, so an empty table needs it from
        // here.
        if (t.rows.empty()) emit(row_text(header, "Obs"));
        return true;
    }

    // Not owned: the function must live longer than this object.
    const submission_log& log_;
    std::unique_ptr<dbms_library> library_;
    PGconn* connection_ = nullptr;
    // Stays in force until the next title statement, so several prints can share it.
    std::string title_;
    std::map<std::string, work_table> tables_;
};

// ---------------------------------------------------------------------------
// The session routines

struct callback_object {
    // Called with the callback object itself as its first argument. When it is null, lines go to
    // the session's log.
    void* function;
    void* owner;
    void* data_word;
};

// What is kept between the routine calls. The expected order is open, begin, one or more texts,
// end, execute, result and close; begun and complete guard the middle of it.
struct submit_session {
    std::string name;
    std::string text;
    bool begun = false;
    bool complete = false;
    // Borrowed from the caller and never freed here. It must stay valid while a program runs, as
    // its log lines go through it.
    callback_object* log_callback = nullptr;
    // Stays 0 until a program has run, so before that it says nothing about success.
    int32_t result = 0;
};

// The handle is the address that open gave out. A null one stays null and the routines answer it
// with 1; otherwise the caller must pass a session that is still open.
submit_session* as_session(void* s) { return static_cast<submit_session*>(s); }

int32_t host_open_submit_session(void*, void*, const char* name, int64_t name_length, int64_t, void** session) {
    if (session == nullptr || name == nullptr || name_length < 0) return 1;
    // Belongs to the holder of the handle until host_close_submit_session deletes it.
    auto* s = new submit_session;
    s->name.assign(name, static_cast<size_t>(name_length));
    *session = s;
    return 0;
}

int32_t host_close_submit_session(void* session) {
    submit_session* s = as_session(session);
    if (s == nullptr) return 1;
    // The text held connection options: wiped before it goes.
    lfx::common::wipe_secret(s->text.data(), s->text.size());
    delete s;
    return 0;
}

// Starts a new text: the earlier one is dropped and complete is lowered so that pieces are
// accepted again. The log callback and the last result stay as they are.
int32_t host_submit_begin(void* session, int64_t, int64_t, int64_t) {
    submit_session* s = as_session(session);
    if (s == nullptr) return 1;
    s->begun = true;
    s->complete = false;
    s->text.clear();
    return 0;
}

int32_t host_submit_text(void* session, const char* text, int64_t length, int64_t* word) {
    submit_session* s = as_session(session);
    if (s == nullptr || !s->begun || s->complete || text == nullptr) return 1;
    // A negative length means that the text ends at its null byte.
    if (length < 0) length = static_cast<int64_t>(std::strlen(text));
    s->text.append(text, static_cast<size_t>(length));
    // The total so far and not the size of this piece: after pieces of 3 and 2 characters it is 5.
    // Pieces are joined with nothing between them.
    if (word != nullptr) *word = static_cast<int64_t>(s->text.size());
    return 0;
}

// Marks the text as finished, after which host_submit_text refuses more. No statement runs until
// host_submit_execute.
int32_t host_submit_end(void* session, int32_t* status) {
    submit_session* s = as_session(session);
    if (s == nullptr || !s->begun) return 1;
    s->complete = true;
    if (status != nullptr) *status = 0;
    return 0;
}

// Gives out the address of the log callback as an integer, so that a caller can set one of its own
// for a while and bring this one back through option 542.
int32_t host_submit_status(void* session, int64_t* saved) {
    submit_session* s = as_session(session);
    if (s == nullptr || saved == nullptr) return 1;
    *saved = static_cast<int64_t>(reinterpret_cast<intptr_t>(s->log_callback));
    return 0;
}

// Option 2: the log callback (the second word of a twelve-word record);
// option 542: puts back what submit_status saved.
int32_t host_submit_set_option(void* session, int64_t option, void* value) {
    submit_session* s = as_session(session);
    if (s == nullptr || value == nullptr) return 1;
    if (option == 2) {
        void* handle = nullptr;
        // memcpy reads the address without asking for any alignment of value. The record must
        // reach at least one pointer beyond its first 8 bytes.
        std::memcpy(&handle, static_cast<const char*>(value) + sizeof(int64_t), sizeof handle);
        s->log_callback = static_cast<callback_object*>(handle);
        return 0;
    }
    if (option == 542) {
        int64_t saved = 0;
        std::memcpy(&saved, value, sizeof saved);
        s->log_callback = reinterpret_cast<callback_object*>(static_cast<intptr_t>(saved));
        return 0;
    }
    return 1;
}

// Takes the prefix off and gives its level: "%2zNo rows" becomes "No rows" as a warning. A line
// without a prefix is left unchanged and counts as plain text.
log_level level_of_line(std::string& text) {
    if (text.size() >= 3 && text[0] == '%' && text[2] == 'z' && text[1] >= '1' && text[1] <= '3') {
        const char c = text[1];
        text.erase(0, 3);
        return c == '1' ? log_level::error : c == '2' ? log_level::warning : log_level::note;
    }
    return log_level::text;
}

// Returns 0 once the program has been handled, even if it was refused or failed; its own code of
// 0, 2 or 8 is kept for host_submit_result. complete stays set, so another call runs the same text
// again.
int32_t host_submit_execute(void* session, int64_t) {
    submit_session* s = as_session(session);
    if (s == nullptr || !s->complete) return 1;
    const submission_log log = [s](char kind, const std::string& line) {
        const std::string shown = lfx::common::mask_secrets(line);
        // A callback gets the line with its %2z or %3z still in front, and nothing goes to the
        // session's log. Otherwise the prefix chooses the log level and is cut off, and kind is
        // not used.
        if (s->log_callback != nullptr && s->log_callback->function != nullptr) {
            using filter = int32_t (*)(void*, char, const char*, int32_t);
            reinterpret_cast<filter>(s->log_callback->function)(s->log_callback, kind, shown.c_str(),
                                                                static_cast<int32_t>(shown.size()));
            return;
        }
        std::string text = shown;
        const log_level level = level_of_line(text);
        session::active().log().write(level, text);
    };
    s->result = run_submitted_program(s->text, log);
    return 0;
}

int32_t host_submit_result(void* session, int32_t* result) {
    submit_session* s = as_session(session);
    if (s == nullptr || result == nullptr) return 1;
    *result = s->result;
    return 0;
}

// member_open: a member of a library for reading (the in-database code
// reads the work tables its programs made).
int32_t host_member_open(void** member, const void* name_record, int64_t) {
    if (member == nullptr || name_record == nullptr) return -1;
    *member = nullptr;
    const auto* n = static_cast<const lfx::member_name_record*>(name_record);
    // The library name is a field of 8 bytes without a length, so the blanks or null bytes that
    // fill it up are removed below.
    std::string library(n->library, 8);
    while (!library.empty() && (library.back() == ' ' || library.back() == '\0')) library.pop_back();
    // Clamped before it is used as a count, because a negative length would turn into a huge
    // size_t.
    const int16_t length = std::clamp<int16_t>(n->member_length, 0, 32);
    const std::string name(n->member, static_cast<size_t>(length));
    data_service* data = data_service::installed();
    if (data == nullptr || library.empty() || name.empty()) return -1;
    std::string error;
    void* opened = data->open({library, name}, open_mode::input, error);
    if (opened == nullptr) {
        // The caller gets just -1, so the reason is written to the log here.
        session::active().log().write(log_level::error, lfx::common::mask_secrets(error));
        return -1;
    }
    *member = opened;
    return 0;
}

}  // namespace

// Gives 2 when the text is not recognised, and otherwise the 0 or 8 of program_run::run.
int run_submitted_program(const std::string& text, const submission_log& log) {
    std::vector<statement> program;
    if (!recognise(text, program)) {
        log('n', "%3zThe submitted code is not a program this host runs; nothing of it ran.");
        return 2;
    }
    program_run run(log);
    const int rc = run.run(program);
    // The wipe has to wait for the end of the run, since connect copies its options from these
    // statements.
    for (statement& s : program)
        for (auto& [name, value] : s.options) lfx::common::wipe_secret(value.data(), value.size());
    return rc;
}

void bind_code_submission(routine_tables& tables) {
    tables.bind<routine_id::open_submit_session>(&host_open_submit_session);
    tables.bind<routine_id::close_submit_session>(&host_close_submit_session);
    tables.bind<routine_id::submit_begin>(&host_submit_begin);
    tables.bind<routine_id::submit_text>(&host_submit_text);
    // The entry called submit_run only closes the text; the program runs through the one called
    // submit_reset below.
    tables.bind<routine_id::submit_run>(&host_submit_end);
    tables.bind<routine_id::submit_status>(&host_submit_status);
    tables.bind<routine_id::submit_set_option>(&host_submit_set_option);
    tables.bind<routine_id::submit_reset>(&host_submit_execute);
    tables.bind<routine_id::submit_result>(&host_submit_result);
    tables.bind<routine_id::member_open>(&host_member_open);
}

}  // namespace lfxhost
