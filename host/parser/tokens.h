// Tokens of one statement: names (upper-cased; a compound name keeps its
// dots; a statistic keyword or format keeps its trailing period; a name
// literal 'any text'n names a variable whose name is not a plain name), numbers,
// missing values, quoted strings and punctuation, each with its line and
// column in the program.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lfxhost {

struct token {
    enum class kind { name, number, missing, string, punct, end } what = kind::end;
    std::string text;    // names upper-cased; strings without quotes; punctuation as written
    std::string raw;     // as written (names keep their case)
    double value = 0;    // numbers
    bool integer = false;   // a number written without a point or exponent
    bool literal = false;   // a name written as a name literal, 'Solar.R'n: any characters
    int line = 0;
    int column = 0;

    bool is(const char* punct) const { return what == kind::punct && text == punct; }
    bool is_name() const { return what == kind::name; }
    bool is_name(const char* word) const { return what == kind::name && text == word; }
    // What the token is, for messages: "the name X", "the number 3", "the end of the statement".
    std::string describe() const;
};

// Splits a statement's text (which starts at line, column) into tokens, the
// last being the end of the statement.  Returns false with error set (a
// message naming the line and column) on a character that starts no token.
// A text whose macro variables were replaced gives its places in the
// statement as written: `written` is that statement and `origin` the offset
// in it of each character of `text` (a replaced reference's characters all
// at its "&").
bool tokenize(const std::string& text, int line, int column, std::vector<token>& out, std::string& error,
              const std::string* written = nullptr, const std::vector<uint32_t>* origin = nullptr);

// The most characters a statement's text holds once its macro variables
// are replaced, and so the longest value a macro variable can take.
constexpr size_t most_macro_text = 65534;

// Replaces &name and &name. by the values of macro variables (names in
// upper case) outside single quotes; each undefined name is added to
// undefined and left as written.  Stops, with too_long set, once the text
// would pass most_macro_text characters.  With `origin`, the offset in
// `text` of each character of the result (see tokenize).
std::string substitute_macro_variables(const std::string& text, const std::map<std::string, std::string>& variables,
                                       std::vector<std::string>& undefined, bool& too_long,
                                       std::vector<uint32_t>* origin = nullptr);

}  // namespace lfxhost
