/*
 * Turns the text of a program into a list of items in two passes. The first cuts the text at
 * semicolons into trimmed statements, dropping comments and noting the line and column where each
 * statement starts. The second walks those statements in order and gathers the ones after a PROC
 * into that step until a QUIT or another PROC; what stands outside a step becomes an item of its
 * own. Both passes stop at the first error and hand back a message that begins with its line
 * number.
 */
#include "parser/program.h"

#include <cctype>

namespace lfxhost {

// Works on plain byte values and not on the locale, so multi-byte characters stay intact and the
// length does not change.
std::string upper_case(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

namespace {

std::string trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Besides blanks, "=", "(" and "/" end the word, so "model(x)" gives MODEL. Text that begins with
// one of these gives an empty word.
std::string first_word(const std::string& text) {
    size_t e = 0;
    while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e])) && text[e] != '=' && text[e] != '(' &&
           text[e] != '/')
        ++e;
    return upper_case(text.substr(0, e));
}

// Splits the text into statements, dropping comments.
bool split_statements(const std::string& text, std::vector<program_statement>& out, std::string& error) {
    std::string current;
    int line = 1;
    // Where the statement being gathered begins. Both are set at its first character that is
    // neither blank nor part of a comment, and columns count from 1.
    int start_line = 0;
    int start_column = 0;
    size_t line_start = 0;  // index of the first character of the current line
    size_t i = 0;
    const size_t n = text.size();
    // Whether current holds anything but blanks: kept as a flag, since
    // trimming the statement at every character costs time quadratic in
    // its length.
    bool started = false;
    auto at_statement_start = [&]() { return !started; };
    while (i < n) {
        const char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const size_t close = text.find("*/", i + 2);
            if (close == std::string::npos) {
                error = "line " + std::to_string(line) + ": a comment is not closed with */.";
                return false;
            }
            // Newlines inside the comment are kept so that the statement's
            // tokens still know their lines.
            current += ' ';
            for (size_t k = i; k < close; ++k)
                if (text[k] == '\n') {
                    ++line;
                    line_start = k + 1;
                    current += '\n';
                }
            i = close + 2;
            continue;
        }
        // Only a star that opens a statement starts a comment; in 2*x it is copied like other
        // characters. Quotes have no meaning inside such a comment, so an apostrophe in it needs
        // no partner.
        if (c == '*' && at_statement_start()) {
            // A comment statement runs to the next semicolon.
            while (i < n && text[i] != ';') {
                if (text[i] == '\n') {
                    ++line;
                    line_start = i + 1;
                }
                ++i;
            }
            ++i;
            current.clear();
            started = false;
            continue;
        }
        if (c == '\'' || c == '"') {
            if (at_statement_start()) {
                start_line = line;
                start_column = static_cast<int>(i - line_start) + 1;
            }
            // A string may run over several lines, and the error should name the line where it was
            // opened, not the one where the text ran out.
            const int quote_line = line;
            current += c;
            started = true;
            ++i;
            bool closed = false;
            while (i < n) {
                current += text[i];
                if (text[i] == '\n') {
                    ++line;
                    line_start = i + 1;
                }
                if (text[i] == c) {
                    // For 'it''s' both quotes are copied and the string goes on. Stepping over one
                    // of them would take the second for the closing quote.
                    if (i + 1 < n && text[i + 1] == c) {  // doubled quote inside the string
                        current += text[i + 1];
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                ++i;
            }
            if (!closed) {
                error = "line " + std::to_string(quote_line) + ": a quoted string is not closed.";
                return false;
            }
            continue;
        }
        if (c == ';') {
            program_statement s;
            s.text = trim(current);
            s.keyword = first_word(s.text);
            s.line = start_line;
            s.column = start_column;
            // A lone ";" leaves no text and adds no statement.
            if (!s.text.empty()) out.push_back(std::move(s));
            current.clear();
            started = false;
            ++i;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(c)) && at_statement_start()) {
            start_line = line;
            start_column = static_cast<int>(i - line_start) + 1;
            started = true;
        }
        if (c == '\n') {
            ++line;
            line_start = i + 1;
        }
        current += c;
        ++i;
    }
    // Blanks and comments after the last semicolon leave started false and are accepted.
    if (started) {
        error = "line " + std::to_string(start_line) + ": the last statement does not end with a semicolon.";
        return false;
    }
    return true;
}

}  // namespace

// When splitting fails, result is left as it was. A PROC without a name is found later, when
// result already holds the items before it.
bool read_program(const std::string& text, program& result, std::string& error) {
    std::vector<program_statement> statements;
    // A byte-order mark (as editors on some systems save UTF-8) is not part
    // of the first statement.
    const bool marked = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (!split_statements(marked ? text.substr(3) : text, statements, error)) return false;
    result.items.clear();
    // Points at the last element of result.items while a step is open. Adding to the vector may
    // move its elements, so nothing is added while step is in use, except for a new PROC, which
    // sets the pointer afresh right after.
    program_item* step = nullptr;
    for (program_statement& s : statements) {
        if (s.keyword == "PROC") {
            program_item item;
            item.what = program_item::kind::step;
            const std::string rest = trim(s.text.substr(4));
            item.procedure = first_word(rest);
            if (item.procedure.empty()) {
                error = "line " + std::to_string(s.line) + ": the PROC statement names no procedure.";
                return false;
            }
            // Where the name is: past PROC and the blanks and line ends
            // after it.
            int line = s.line, column = s.column + 4;
            size_t at = 4;
            // For "PROC  lfx" at column 1 the count starts at 5 and the two blanks bring it to 7,
            // the column of the "l".
            for (; at < s.text.size() && std::isspace(static_cast<unsigned char>(s.text[at])); ++at) {
                if (s.text[at] == '\n') {
                    ++line;
                    column = 1;
                } else {
                    ++column;
                }
            }
            if (upper_case(s.text.substr(at, item.procedure.size())) == item.procedure) {
                item.procedure_line = line;
                item.procedure_column = column;
            }
            // The move empties s, so it has to come after the code above that reads its text and
            // position.
            item.statement = std::move(s);
            result.items.push_back(std::move(item));
            step = &result.items.back();
            continue;
        }
        // QUIT closes the open step and is not stored among its statements. Outside a step it
        // falls through and becomes a global statement.
        if (s.keyword == "QUIT" && step != nullptr) {
            step->ended_by_quit = true;
            step = nullptr;
            continue;
        }
        if (step != nullptr) {
            step->statements.push_back(std::move(s));
            continue;
        }
        program_item item;
        item.what = program_item::kind::global_statement;
        item.statement = std::move(s);
        result.items.push_back(std::move(item));
    }
    return true;
}

}  // namespace lfxhost
