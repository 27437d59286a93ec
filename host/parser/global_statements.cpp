/*
 * Carries out the statements that change the session itself: system options, library references
 * and macro variables. run_global_statement() guards run_statement(), which scans %LET by
 * character, while the other statements go through macro substitution and the tokenizer before the
 * LIBNAME branch or the option loop reads them. Results land in the session's options or its
 * data-set service, so a later statement sees what an earlier one set. Problems are written to the
 * log and come back as false, except that unknown options and undefined macro variables only warn.
 */
#include "parser/global_statements.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/secret_mask.h"
#include "kernel/session.h"
#include "memory/out_of_memory.h"
#include "parser/tokens.h"

namespace lfxhost {

namespace {

std::string where(const token& t) {
    return "line " + std::to_string(t.line) + " column " + std::to_string(t.column) + ": ";
}

// The result is false in every case, so a caller can log and fail in one return statement.
bool error(session& s, const token& t, const std::string& message) {
    s.log().write(log_level::error, s.in_program_file(where(t) + message));
    return false;
}

// Returns true, unlike error(), so that the option loop goes on with the next option.
bool unknown_option(session& s, const token& name) {
    s.log().write(log_level::warning, s.in_program_file(where(name) + "the system option " + name.text +
                                                        " is not known and was ignored."));
    return true;
}

// Expects tokens[i] to be a name and the list to close with an end token, since i is not checked
// against the size. On true, i stands just past the option and its value; on false its position
// means nothing and the caller must stop reading.
bool set_option(session& s, const std::vector<token>& tokens, size_t& i) {
    system_options& o = s.options();
    const token& name = tokens[i++];
    const std::string& n = name.text;
    if (n == "THREADS" || n == "NOTHREADS") {
        o.threads = n == "THREADS";
        return true;
    }
    if (n == "STRICTFORMATS" || n == "NOSTRICTFORMATS") {
        o.strict_formats = n == "STRICTFORMATS";
        return true;
    }
    // An option the host does not know is ignored with a warning, whether
    // it is written alone (NOCENTER) or with a value (CENTER=YES).
    static const char* const valued[] = {"CPUCOUNT", "LINESIZE", "LS",           "PAGESIZE", "PS",
                                         "DEBUG",    "SQLGENERATION", "MSGLEVEL", "SQL_IP_TRACE", "FORMCHAR"};
    // Separates two cases when "=" is absent: LINESIZE alone is an error because it needs a value,
    // while NOCENTER alone is only warned about.
    const bool known = std::find(std::begin(valued), std::end(valued), n) != std::end(valued);
    if (!known && !tokens[i].is("=")) return unknown_option(s, name);
    if (!tokens[i].is("=")) return error(s, tokens[i], "expected \"=\" after " + name.raw + ".");
    ++i;
    const token& v = tokens[i];
    // Checked before i moves on, because stepping over the end token would take the caller's loop
    // past the list.
    if (v.what == token::kind::end) return error(s, v, "expected a value after " + name.raw + "=.");
    ++i;
    // Compares as double before the cast, so a huge number is refused rather than converted out of
    // range. The field keeps its old value on failure: PAGESIZE=10 is below 15 and changes
    // nothing.
    auto integer = [&](int64_t low, int64_t high, int64_t& field) {
        if (v.what != token::kind::number || !v.integer || v.value < static_cast<double>(low) ||
            v.value > static_cast<double>(high))
            return error(s, v, name.text + "= takes an integer from " + std::to_string(low) + " to " +
                                   std::to_string(high) + ".");
        field = static_cast<int64_t>(v.value);
        return true;
    };
    const std::string text = v.what == token::kind::string ? v.text : v.raw;
    if (n == "CPUCOUNT") {
        if (v.is_name("ACTUAL") || v.is_name("MAX") || v.is_name("MIN")) {
            // 0 lies outside the 1 to 1024 that integer() accepts here, so it cannot be confused
            // with a count the user wrote.
            o.cpucount = 0;
            return true;
        }
        return integer(1, 1024, o.cpucount);
    }
    if (n == "LINESIZE" || n == "LS") return integer(64, 256, o.linesize);
    if (n == "PAGESIZE" || n == "PS") return integer(15, 32767, o.pagesize);
    if (n == "DEBUG") {
        o.debug_text = text;
        return true;
    }
    if (n == "SQLGENERATION") {
        const std::string value = upper_case(text);
        if (value != "NONE" && value != "DBMS" && value != "DBMUST" && value != "ALL")
            return error(s, v, "SQLGENERATION= takes NONE, DBMS, DBMUST or ALL, not " + text + ".");
        // Upper case serves only the check; the value is stored as written, so code that reads
        // this field must allow for either case. MSGLEVEL below stores the upper-case form
        // instead.
        o.sqlgeneration = text;
        return true;
    }
    if (n == "MSGLEVEL") {
        const std::string level = upper_case(text);
        if (level != "N" && level != "I") return error(s, v, "MSGLEVEL= takes N or I.");
        o.msglevel = level;
        return true;
    }
    if (n == "SQL_IP_TRACE") {
        o.sql_ip_trace = text;
        return true;
    }
    if (n == "FORMCHAR") {
        if (v.what != token::kind::string) return error(s, v, "FORMCHAR= takes a quoted string.");
        o.formchar = v.text;
        return true;
    }
    // Reached by an unknown option with a value, such as CENTER=YES, whose three tokens are
    // already consumed. A name added to the valued list without a branch above would also end
    // here.
    return unknown_option(s, name);
}

}  // namespace

// The comparison is exact, so the keyword must arrive in upper case. run_statement() treats
// whatever is neither %LET nor LIBNAME as OPTIONS, so a keyword added here needs its own branch
// there.
bool is_global_statement(const std::string& keyword) {
    return keyword == "OPTIONS" || keyword == "OPTION" || keyword == "LIBNAME" || keyword == "%LET";
}

namespace {

// Shared by both public overloads; origin may be null when the caller has no use for positions. An
// undefined variable does not make it fail, only a text over the limit does.
bool resolve_macro_variables(session& s, const program_statement& statement, std::string& text,
                             std::vector<uint32_t>* origin) {
    std::vector<std::string> undefined;
    bool too_long = false;
    text = substitute_macro_variables(statement.text, s.options().macro_variables, undefined, too_long, origin);
    for (const std::string& name : undefined)
        s.log().write(log_level::warning, s.in_program_file("line " + std::to_string(statement.line) +
                                                            ": the macro variable " + name + " is not defined; &" +
                                                            name + " is left as written."));
    if (too_long && statement.text.size() > most_macro_text) {
        // Too long as written, whatever its macro variables hold.
        s.log().write(log_level::error,
                      s.in_program_file("line " + std::to_string(statement.line) + ": the statement is " +
                                        std::to_string(statement.text.size()) +
                                        " characters long; a statement can "
                                        "hold at most " +
                                        std::to_string(most_macro_text) + " characters."));
        return false;
    }
    if (too_long) {
        s.log().write(log_level::error,
                      s.in_program_file("line " + std::to_string(statement.line) +
                                        ": the text with its macro variables replaced would be longer than " +
                                        std::to_string(most_macro_text) + " characters, the most a statement or a "
                                        "macro variable's value can hold."));
        return false;
    }
    return true;
}

}  // namespace

bool resolve_macro_variables(session& s, const program_statement& statement, std::string& text) {
    return resolve_macro_variables(s, statement, text, nullptr);
}

// The substitution goes into a local string first, so resolved is untouched on failure. written
// and origin are filled only if the text changed; an empty origin later tells run_statement() that
// there is nothing to map back.
bool resolve_macro_variables(session& s, const program_statement& statement, program_statement& resolved) {
    std::vector<uint32_t> origin;
    std::string text;
    if (!resolve_macro_variables(s, statement, text, &origin)) return false;
    resolved.written.clear();
    resolved.origin.clear();
    if (text != statement.text) {
        resolved.written = statement.text;
        resolved.origin = std::move(origin);
    }
    resolved.text = std::move(text);
    return true;
}

namespace {

bool run_statement(session& s, const program_statement& statement);

}  // namespace

// A global statement whose memory runs out (a macro variable's value, a
// library's listing) fails with an error naming the bytes asked for; the
// program goes on with its next statement.
bool run_global_statement(session& s, const program_statement& statement) {
    try {
        // Only std::bad_alloc is turned into a logged error; other exceptions pass on to the
        // caller.
        return run_statement(s, statement);
    } catch (const std::bad_alloc& e) {
        s.log().write(log_level::error, s.in_program_file("line " + std::to_string(statement.line) + ": " +
                                                          out_of_memory_text(e)));
        return false;
    }
}

namespace {

bool run_statement(session& s, const program_statement& statement) {
    if (statement.keyword == "%LET") {
        // %LET name = value;  the value is the rest of the statement, trimmed.
        const std::string& t = statement.text;
        // Skips the four characters of "%LET", which the text must begin with. For "%LET ab = x y
        // ", i becomes 5, e 7 and eq 8; what follows the "=" is trimmed to "x y".
        size_t i = 4;
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
        size_t e = i;
        while (e < t.size() && (std::isalnum(static_cast<unsigned char>(t[e])) || t[e] == '_')) ++e;
        size_t eq = e;
        while (eq < t.size() && std::isspace(static_cast<unsigned char>(t[eq]))) ++eq;
        // The order matters: eq is compared with the size before t[eq] is read. An empty value is
        // accepted, an empty name or one starting with a digit is not.
        if (e == i || std::isdigit(static_cast<unsigned char>(t[i])) || eq >= t.size() || t[eq] != '=') {
            s.log().write(log_level::error, s.in_program_file("line " + std::to_string(statement.line) +
                                                                ": %LET needs a macro variable name and \"=\"."));
            return false;
        }
        std::string value = t.substr(eq + 1);
        size_t b = 0;
        while (b < value.size() && std::isspace(static_cast<unsigned char>(value[b]))) ++b;
        value = value.substr(b);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        // The copy keeps the line number for messages while its text is only the value. References
        // are resolved now, so changing a variable later does not alter values already built from
        // it.
        program_statement rest = statement;
        rest.text = value;
        if (!resolve_macro_variables(s, rest, value)) return false;
        // The upper-case key makes ab and AB the same variable; a second %LET replaces the first
        // value.
        s.options().macro_variables[upper_case(t.substr(i, e - i))] = value;
        return true;
    }
    program_statement resolved = statement;
    if (!resolve_macro_variables(s, statement, resolved)) return false;
    std::vector<token> tokens;
    std::string message;
    if (!tokenize(resolved.text, statement.line, statement.column, tokens, message,
                  resolved.origin.empty() ? nullptr : &resolved.written,
                  resolved.origin.empty() ? nullptr : &resolved.origin)) {
        s.log().write(log_level::error, s.in_program_file(message));
        return false;
    }
    // Token 0 is the statement's keyword.
    size_t i = 1;
    if (statement.keyword == "LIBNAME") {
        if (!tokens[i].is_name() || tokens[i].text.find('.') != std::string::npos || tokens[i].text.size() > 8)
            return error(s, tokens[i], "expected a library reference of at most 8 characters.");
        const token& libref = tokens[i++];
        // A name followed by another name or by the end selects the engine form. Anything else
        // falls through to the directory form, which demands a quoted string. Reading i + 1 is in
        // range because a name is not the end token.
        if (tokens[i].is_name() && (tokens[i + 1].what == token::kind::end || tokens[i + 1].is_name())) {
            // LIBNAME libref engine option=value ...;  Errors never quote a value.
            const token& engine = tokens[i++];
            std::vector<std::pair<std::string, std::string>> options;
            auto secret = [](const std::string& option) {
                return option == "PASSWORD" || option == "PWD" || option == "PW";
            };
            // Each round consumes a name, "=" and one value token. For PASSWORD=my pet, the value
            // is my and the next round finds pet without "="; the message then names PASSWORD and
            // leaves pet out.
            while (tokens[i].what != token::kind::end) {
                if (!tokens[i].is_name()) return error(s, tokens[i], "expected a LIBNAME option name.");
                const std::string name = upper_case(tokens[i].text);
                ++i;
                // A word after a password may be the rest of a password
                // with a blank in it, written without quotes: not shown.
                if (!tokens[i].is("=") && !options.empty() && secret(options.back().first))
                    return error(s, tokens[i],
                                 "expected \"=\" after the word that follows the value of " + options.back().first +
                                     "= (a value with blanks must be in quotes).");
                if (!tokens[i].is("=")) return error(s, tokens[i], "expected \"=\" after " + name + ".");
                ++i;
                const token& v = tokens[i];
                if (v.what == token::kind::end) return error(s, v, "expected a value after " + name + "=.");
                options.emplace_back(name, v.what == token::kind::string ? v.text : v.raw);
                ++i;
            }
            if (s.data() == nullptr)
                return error(s, libref, "no data-set service is installed to define library " + libref.raw + ".");
            const std::string failed = s.data()->define_dbms_library(libref.text, engine.text, options);
            // Done before the result is looked at, so the values are wiped whether the library was
            // defined or not.
            for (auto& [name, value] : options) lfx::common::wipe_secret(value.data(), value.size());
            // An empty string means success. Otherwise the text comes from the service and may
            // repeat connection values, so it is masked before it is logged.
            if (!failed.empty()) return error(s, libref, lfx::common::mask_secrets(failed));
            return true;
        }
        if (tokens[i].what != token::kind::string) return error(s, tokens[i], "expected the library's directory in quotes.");
        const token& directory = tokens[i++];
        if (tokens[i].what != token::kind::end) return error(s, tokens[i], "expected the end of the LIBNAME statement.");
        if (s.data() == nullptr) return error(s, libref, "no data-set service is installed to define library " + libref.raw + ".");
        const std::string failed = s.data()->define_library(libref.text, directory.text);
        if (!failed.empty()) return error(s, libref, failed);
        return true;
    }
    // OPTIONS
    bool ok = true;
    while (tokens[i].what != token::kind::end) {
        if (!tokens[i].is_name()) return error(s, tokens[i], "expected a system option name, found " + tokens[i].describe() + ".");
        // Options are applied one by one and not rolled back: OPTIONS LS=80 PS=5 THREADS sets the
        // line size, fails on 5 and does not read THREADS.
        if (!set_option(s, tokens, i)) {
            ok = false;
            break;
        }
    }
    return ok;
}

}  // namespace

}  // namespace lfxhost
