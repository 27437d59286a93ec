/*
 * Finds the bracket that opens one level too many in a JSON text, in a single pass that counts
 * open brackets and skips strings, without recursion.
 */
#include "memory/json_tree.h"

namespace lfxhost {

bool json_level_beyond_most(const std::string& text, std::size_t& line, std::size_t& column) {
    std::size_t levels = 0, at_line = 1, line_start = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped character (a string holds no raw line break)
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '\n') {
            ++at_line;
            line_start = i + 1;
        } else if (c == '[' || c == '{') {
            // With 100 levels open, the next opening bracket is the one reported. Its column
            // counts bytes, not characters: i equal to line_start gives column 1.
            if (levels == most_json_levels) {
                line = at_line;
                column = i - line_start + 1;
                return true;
            }
            ++levels;
        } else if ((c == ']' || c == '}') && levels > 0) {
            --levels;
        }
    }
    return false;
}

}  // namespace lfxhost
