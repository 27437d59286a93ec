// Splits a program file into statements and steps.  Statements end with
// ";" (outside quotes); comments are /* ... */ anywhere and "* ...;" as a
// statement.  A step runs from PROC name to QUIT;, the next PROC or the end
// of the file; other statements outside a step are global statements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lfxhost {

struct program_statement {
    std::string text;     // the statement without its ";" and surrounding blanks
    std::string keyword;  // its first word, upper-cased
    int line = 0;         // line where it starts
    int column = 0;       // column of its first character
    // When macro variables were replaced in `text`: the statement as written,
    // and the offset in it of each character of `text` (empty otherwise).
    std::string written;
    std::vector<uint32_t> origin;
};

struct program_item {
    enum class kind { global_statement, step } what = kind::global_statement;
    program_statement statement;                // a global statement, or the PROC statement of a step
    std::string procedure;                      // the step's procedure name, upper-cased
    int procedure_line = 0;                     // where the name is written (0: not known)
    int procedure_column = 0;
    std::vector<program_statement> statements;  // the step's statements after PROC (RUN; included)
    bool ended_by_quit = false;
};

struct program {
    std::vector<program_item> items;
};

// Returns false with a message when the text cannot be split (an unclosed
// comment or quote, a PROC without a name).
bool read_program(const std::string& text, program& result, std::string& error);

// The text with a to z in upper case (other bytes as they are).
std::string upper_case(std::string text);

}  // namespace lfxhost
