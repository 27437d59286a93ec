/*
 * Turns numbered message tables into finished message texts. The embedded tables are parsed line
 * by line, on the first call of builtin, into a map keyed by table and number. To format a
 * message, its text is looked up there, the kinds of its placeholders tell how to read the
 * va_list, and the resulting strings are put into the text. Formatting relies on the placeholder
 * check made at loading, so the scanner and the composer must agree on the syntax.
 */
#include "messages/catalogue.h"
#include "messages/shown_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "output/format.h"

namespace lfxhost {

// Generated at build time from catalogue/*.txt.
struct embedded_table {
    int table;
    const char* data;
};
extern const embedded_table embedded_message_tables[];
extern const int embedded_message_table_count;

namespace {

bool parse_level(char c, log_level* level) {
    switch (c) {
        case 'E':
            *level = log_level::error;
            return true;
        case 'W':
            *level = log_level::warning;
            return true;
        case 'N':
            *level = log_level::note;
            return true;
        case 'T':
            *level = log_level::text;
            return true;
    }
    return false;
}

// Placeholders of a text: (number, kind) in text order.  A choice
// "%N{one|other}" names no kind (kind '{'): it takes the first form when
// argument N is 1 and the second otherwise, so that a count agrees with its
// noun ("%1d %1{observation was|observations were} ...").
bool scan_placeholders(const std::string& text, std::vector<std::pair<int, char>>* found) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        int n = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') n = n * 10 + (text[j++] - '0');
        // A placeholder needs a number from 1 to 9 and a character after it: "%d", "%0d", "%10d"
        // and a text ending in "%1" are refused.
        if (j == i + 1 || j >= text.size() || n < 1 || n > 9) return false;
        const char kind = text[j];
        if (kind == '{') {
            const size_t bar = text.find('|', j);
            const size_t close = text.find('}', j);
            if (bar == std::string::npos || close == std::string::npos || bar > close) return false;
            found->emplace_back(n, '{');
            // Scanning resumes after the closing brace, so a percent sign inside a form is plain
            // text, as it is when the text is composed.
            i = close;
            continue;
        }
        if (kind != 's' && kind != 'z' && kind != 'd' && kind != 'l' && kind != 'g' && kind != 'c') return false;
        found->emplace_back(n, kind);
        i = j;
    }
    return true;
}

// A symbol: a lower-case letter, then lower-case letters, digits and
// underscores.
bool is_symbol(const std::string& text) {
    if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// One line: number, level letter, symbol and text, one space apart; the
// text's placeholders well formed.
bool parse_line(const std::string& line, catalogue_message* m) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) return false;
    char* after = nullptr;
    const long number = std::strtol(line.c_str(), &after, 10);
    const size_t pos = static_cast<size_t>(after - line.c_str());
    // The size test comes first, so that the three positions read after the number exist. In "12 E
    // sym Text" pos is 2, the level letter stands at 3 and the symbol starts at 5.
    if (pos + 3 > line.size() || line[pos] != ' ' || !parse_level(line[pos + 1], &m->level) || line[pos + 2] != ' ')
        return false;
    const size_t symbol_end = line.find(' ', pos + 3);
    if (symbol_end == std::string::npos) return false;
    m->number = static_cast<int>(number);
    m->symbol = line.substr(pos + 3, symbol_end - pos - 3);
    m->text = line.substr(symbol_end + 1);
    std::vector<char> kinds;
    // kinds is thrown away here: the call serves as the check that the placeholders can be read,
    // which formatting counts on later.
    return is_symbol(m->symbol) && !m->text.empty() && m->text[0] != ' ' && argument_kinds(m->text, &kinds);
}

// A number argument; a missing or non-finite value shows as the missing
// value it stands for (".", ".A" to ".Z", "._"), never as nan or inf.
std::string number_text_of(double v) {
    if (!std::isfinite(v)) {
        // A NaN may carry one of the special missing values, so its name is asked for first; a NaN
        // without a name and either infinity come out as ".".
        if (std::isnan(v))
            if (std::string special = output::special_missing_name(v); !special.empty()) return special;
        return std::string(1, '.');
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.8G", v);
    return buffer;
}

}  // namespace

std::string catalogue_number_text(double v) { return number_text_of(v); }

bool argument_kinds(const std::string& text, std::vector<char>* kinds) {
    std::vector<std::pair<int, char>> found;
    if (!scan_placeholders(text, &found)) return false;
    kinds->clear();
    int chosen = 0;  // the largest argument a choice reads
    for (const auto& [n, kind] : found) {
        // A choice has no type of its own and cannot tell how its argument is read, so it just
        // notes the number; some typed placeholder must cover it, which the last line checks.
        if (kind == '{') {
            chosen = std::max(chosen, n);
            continue;
        }
        // Zero marks a number not seen yet. Text order does not matter: "%2d of %1s" grows the
        // list to two entries for %2d and fills the first later, giving 's', 'd'.
        if (kinds->size() < static_cast<size_t>(n)) kinds->resize(static_cast<size_t>(n), 0);
        char& k = (*kinds)[static_cast<size_t>(n - 1)];
        // An argument may appear twice, but with one kind, because it is taken from the va_list
        // once.
        if (k != 0 && k != kind) return false;
        k = kind;
    }
    for (char k : *kinds)
        if (k == 0) return false;  // a gap would leave the caller's arguments unread
    return static_cast<size_t>(chosen) <= kinds->size();  // a choice reads an argument the text passes
}

bool message_catalogue::add_table(int table, std::string_view data, std::string* error) {
    size_t start = 0;
    int line_number = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string_view::npos) end = data.size();
        std::string line(data.substr(start, end - start));
        start = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        catalogue_message m;
        m.table = table;
        // A duplicate number in the same table is an error like a malformed line. Messages from
        // earlier lines stay in the map when this returns false.
        if (!parse_line(line, &m) || messages_.count({table, m.number}) != 0) {
            if (error != nullptr)
                *error = "table " + std::to_string(table) + " line " + std::to_string(line_number) + ": " + line;
            return false;
        }
        messages_[{table, m.number}] = std::move(m);
    }
    return true;
}

const catalogue_message* message_catalogue::find(int table, int number) const {
    if (table == 0) table = default_message_table_number;
    auto it = messages_.find({table, number});
    return it == messages_.end() ? nullptr : &it->second;
}

const message_catalogue& message_catalogue::builtin() {
    // Initialised once, even with several threads calling; if a bad entry throws, the catalogue
    // stays unbuilt and the next call tries again.
    static const message_catalogue catalogue = [] {
        message_catalogue c;
        for (int i = 0; i < embedded_message_table_count; ++i) {
            std::string error;
            if (!c.add_table(embedded_message_tables[i].table, embedded_message_tables[i].data, &error))
                throw std::logic_error("bad message catalogue entry: " + error);
        }
        return c;
    }();
    return catalogue;
}

// The texts of a message's arguments (names, values, often from a data
// file) show control characters by their codes and are cut when longer than
// any message needs.
constexpr size_t argument_limit = 4096;

std::string format_catalogue_message(int table, int number, va_list args, log_level* level) {
    if (table == 0) table = default_message_table_number;
    const catalogue_message* m = message_catalogue::builtin().find(table, number);
    if (m == nullptr) {
        if (level != nullptr) *level = log_level::note;
        return std::to_string(table) + "/" + std::to_string(number);
    }
    if (level != nullptr) *level = m->level;
    std::vector<char> kinds;
    argument_kinds(m->text, &kinds);
    std::vector<std::string> values(kinds.size());
    // A va_list is read forwards, so the loop goes by argument number and not by place in the
    // text. Each case has to take exactly the type the caller passed, or the arguments after it
    // are misread.
    for (size_t i = 0; i < kinds.size(); ++i) {
        switch (kinds[i]) {
            case 's': {
                // This kind takes two arguments, the length first. A null address or a length of
                // zero or less leaves the value empty.
                const int length = va_arg(args, int);
                const char* text = va_arg(args, const char*);
                if (text != nullptr && length > 0)
                    values[i] = shown_text(std::string_view(text, static_cast<size_t>(length)), argument_limit);
                break;
            }
            case 'z': {
                const char* text = va_arg(args, const char*);
                if (text != nullptr) values[i] = shown_text(text, argument_limit);
                break;
            }
            case 'd':
                values[i] = std::to_string(va_arg(args, int));
                break;
            case 'c':
                values[i] = std::string(1, static_cast<char>(va_arg(args, int)));
                break;
            case 'l':
                values[i] = std::to_string(va_arg(args, long long));
                break;
            case 'g':
                values[i] = catalogue_number_text(va_arg(args, double));
                break;
        }
    }
    return compose_catalogue_text(m->text, values);
}

std::string compose_catalogue_text(const std::string& t, const std::vector<std::string>& values) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%') {
            out += t[i];
            continue;
        }
        if (t[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        int n = 0;
        while (t[j] >= '0' && t[j] <= '9') n = n * 10 + (t[j++] - '0');
        if (t[j] == '{') {
            const size_t bar = t.find('|', j);
            const size_t close = t.find('}', j);
            const std::string v = n >= 1 && static_cast<size_t>(n) <= values.size() ? values[static_cast<size_t>(n - 1)] : std::string();
            // The choice is made on the formatted value, so -1 and a double 1.0, shown as "1",
            // also take the first form. With "%1d %1{row|rows}", 1 gives "1 row" and 3 gives "3
            // rows".
            const bool one = v == "1" || v == "-1";
            out += one ? t.substr(j + 1, bar - j - 1) : t.substr(bar + 1, close - bar - 1);
            i = close;
            continue;
        }
        // A number beyond the values given adds nothing. The value is not scanned again, so a
        // percent sign in it is kept.
        if (n >= 1 && static_cast<size_t>(n) <= values.size()) out += values[static_cast<size_t>(n - 1)];
        i = j;
    }
    return out;
}

}  // namespace lfxhost
