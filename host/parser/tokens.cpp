/*
 * Turns statement text into a vector of tokens and, as a separate step, replaces &name references
 * in text with their values. A caller that substitutes first can pass the filled origin list and
 * the text before substitution to tokenize, so that line and column refer to what was written
 * rather than to the expanded text. The small helpers in the unnamed namespace classify
 * characters, convert date and time constants to numbers, and render a bad character for a
 * message. Faults in tokenize come back as false with a message holding the line and column;
 * substitution reports through its undefined list and the too_long flag. No state is kept between
 * calls.
 */
#include "parser/tokens.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contract/missing.h"
#include "parser/program.h"

namespace lfxhost {

namespace {

// The cast to unsigned char matters in both tests: the <cctype> functions are undefined for
// negative values, which a plain char holding a UTF-8 byte can be.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Days from 1960-01-01 to the given civil date (proleptic Gregorian).
double days_since_1960(int y, int m, int d) {
    auto days_from_civil = [](long long yy, long long mm, long long dd) {
        // January and February count as months of the preceding year, so the leap day falls at the
        // end of the shifted year and needs no special case.
        yy -= mm <= 2;
        // Division truncates toward zero, so negative years are moved down by 399 first; this
        // keeps yoe within 0 to 399.
        const long long era = (yy >= 0 ? yy : yy - 399) / 400;
        const long long yoe = yy - era * 400;
        // Day of the year counted from 1 March: 1 March gives (0 + 2) / 5 + 0 = 0, and 1 January
        // gives (153 * 10 + 2) / 5 + 0 = 306.
        const long long doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    // The constant offset in the lambda cancels in this subtraction. 1960-01-01 gives 0 and
    // 1959-12-31 gives -1.
    return static_cast<double>(days_from_civil(y, m, d) - days_from_civil(1960, 1, 1));
}

// ddMONyy or ddMONyyyy; false when the text is no date.
bool parse_date(const std::string& t, size_t& pos, double& days) {
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // Works on a copy of the position; pos and days change only on success. Text left after the
    // date is not an error here, as a datetime goes on with a colon, so callers must compare pos
    // with the end.
    size_t i = pos;
    int d = 0, digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && digits < 2) d = d * 10 + (t[i++] - '0'), ++digits;
    // At least one day digit is needed, and three characters must remain for the month. After two
    // digits the loop stops, so in "001jan2000" the month would be read as "1ja" and refused.
    if (digits == 0 || i + 3 > t.size()) return false;
    const std::string mon = upper_case(t.substr(i, 3));
    int m = 0;
    for (int k = 0; k < 12; ++k)
        if (mon == months[k]) m = k + 1;
    if (m == 0) return false;
    i += 3;
    int y = 0;
    digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && digits < 4) y = y * 10 + (t[i++] - '0'), ++digits;
    // Two-digit years fall in 1920 to 2019: 19 becomes 2019 and 20 becomes 1920. Years of one or
    // three digits are refused.
    if (digits == 2) y += y < 20 ? 2000 : 1900;
    else if (digits != 4) return false;
    static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d < 1 || d > month_days[m - 1]) return false;
    days = days_since_1960(y, m, d);
    pos = i;
    return true;
}

// hh:mm[:ss[.fff]]
bool parse_time(const std::string& t, size_t& pos, double& seconds) {
    // strtol and strtod run on the string's NUL-terminated buffer, so reading *end is valid even
    // when the number ends the text. An unmoved end pointer means that no number was found.
    const char* begin = t.c_str() + pos;
    char* end = nullptr;
    const long h = std::strtol(begin, &end, 10);
    if (end == begin || *end != ':') return false;
    const char* mp = end + 1;
    const long mi = std::strtol(mp, &end, 10);
    if (end == mp) return false;
    double s = 0;
    if (*end == ':') {
        const char* sp = end + 1;
        s = std::strtod(sp, &end);
        if (end == sp) return false;
    }
    // "12:30" gives 12 * 3600 + 30 * 60 = 45000; seconds are optional and may carry a fraction.
    seconds = static_cast<double>(h) * 3600 + static_cast<double>(mi) * 60 + s;
    pos = static_cast<size_t>(end - t.c_str());
    return true;
}

// The character at text[i] as the log shows it: a whole UTF-8 character
// as it is, a control character or a byte that begins no UTF-8 character
// by its code, so that no message holds half a character or a NUL.
std::string shown_character(const std::string& text, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    char code[16];
    if (b < 0x20 || b == 0x7F) {
        std::snprintf(code, sizeof code, "U+%04X", b);
        return code;
    }
    // The length comes from the lead byte. Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and bytes
    // above 0xF4 cannot begin a character, so they keep length 0 and are shown as hex.
    size_t length = 0;  // 0: a byte that begins no character
    if (b < 0x80)
        length = 1;
    else if (b >= 0xC2 && b < 0xE0)
        length = 2;
    else if (b >= 0xE0 && b < 0xF0)
        length = 3;
    else if (b >= 0xF0 && b <= 0xF4)
        length = 4;
    // The length is checked against the text before any continuation byte is read, so a character
    // cut off at the end is shown as a single byte.
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (whole) {
        std::string shown(1, '\'');
        shown.append(text, i, length);
        shown.push_back('\'');
        return shown;
    }
    std::snprintf(code, sizeof code, "byte 0x%02X", b);
    return code;
}

}  // namespace

// Wording for messages. Names and numbers appear as written through raw, while punctuation uses
// text, where "~=" has already become "^=".
std::string token::describe() const {
    switch (what) {
        case kind::name: return "the name " + raw;
        case kind::number: return "the number " + raw;
        case kind::missing: return "the missing value " + raw;
        case kind::string: return "the quoted string '" + text + "'";
        case kind::punct: return "\"" + text + "\"";
        case kind::end: break;
    }
    return "the end of the statement";
}

// Scans from left to right, choosing the token kind by its first character. On success out ends
// with a token of kind end, so it is not empty even for blank text. On failure error is set and
// out may still hold the tokens read before the fault.
bool tokenize(const std::string& text, int line, int column, std::vector<token>& out, std::string& error,
              const std::string* written, const std::vector<uint32_t>* origin) {
    out.clear();
    // line advances during the scan, but place needs the starting value to count lines in the
    // written text.
    const int first_line = line;
    // The place in the statement as written of character `at` of the text.
    std::vector<size_t> written_lines;
    if (written != nullptr && origin != nullptr) {
        written_lines.push_back(0);
        for (size_t k = 0; k < written->size(); ++k)
            if ((*written)[k] == '\n') written_lines.push_back(k + 1);
    }
    // Overrides the position counted in the text with the one in the written text, when both
    // written and origin were given. If written is "a\nbc", the lines start at 0 and 2, so offset
    // 3 is column 2 of the second line. An offset past the end of origin, as for the end token,
    // maps to the end of written.
    auto place = [&](size_t at, token& t) {
        if (written_lines.empty()) return;
        const size_t p = at < origin->size() ? (*origin)[at] : written->size();
        size_t l = 0;
        while (l + 1 < written_lines.size() && written_lines[l + 1] <= p) ++l;
        t.line = first_line + static_cast<int>(l);
        t.column = static_cast<int>(p - written_lines[l]) + 1 + (l == 0 ? column - 1 : 0);
    };
    size_t i = 0;
    const size_t n = text.size();
    size_t line_start = 0;
    int first_line_offset = column - 1;  // the text's first line starts at this column
    // line_start is 0 only on the first line, since any newline moves it to at least 1; later
    // lines therefore count from column 1 without the offset.
    auto col = [&](size_t at) {
        return static_cast<int>(at - line_start) + 1 + (line_start == 0 ? first_line_offset : 0);
    };
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            line_start = ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        token t;
        t.line = line;
        t.column = col(i);
        place(i, t);
        const size_t start = i;
        // A dollar sign begins a name only when a letter or digit follows; otherwise it reaches
        // the punctuation branch and is refused.
        if (name_start(c) || (c == '$' && i + 1 < n && (std::isalnum(static_cast<unsigned char>(text[i + 1]))))) {
            // Names, compound names (lib.member), statistic keywords (r.)
            // and formats (BEST12. $8.).
            ++i;
            while (i < n) {
                if (name_char(text[i])) {
                    ++i;
                } else if (text[i] == '.') {
                    ++i;
                    // A dot joins two parts only if a name can start after it. "lib.member" is one
                    // token, whereas "BEST12.2" yields the name "BEST12." and then the number 2.
                    if (i < n && name_start(text[i])) continue;
                    break;
                } else {
                    break;
                }
            }
            t.what = token::kind::name;
            t.raw = text.substr(start, i - start);
            t.text = upper_case(t.raw);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            const char* begin = text.c_str() + i;
            char* end = nullptr;
            t.value = std::strtod(begin, &end);
            const size_t len = static_cast<size_t>(end - begin);
            t.raw = text.substr(i, len);
            // Decided by spelling, not by value: "5" is an integer, but "5.0" and "5e0" are not.
            t.integer = t.raw.find_first_of(".eE") == std::string::npos;
            if (!std::isfinite(t.value)) {
                error = "line " + std::to_string(t.line) + " column " + std::to_string(t.column) + ": the number " +
                        t.raw + " lies outside the range of numbers (magnitude at most 1.797693e308).";
                return false;
            }
            i += len;
            t.what = token::kind::number;
            t.text = t.raw;
        } else if (c == '.') {
            // The missing value "." and the special ones ".A" to ".Z", "._".
            ++i;
            // The letter belongs to the missing value only if it stands alone: ".A" is one token,
            // but ".AB" gives "." followed by the name AB.
            if (i < n && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_') &&
                (i + 1 >= n || !name_char(text[i + 1])))
                ++i;
            t.what = token::kind::missing;
            t.raw = text.substr(start, i - start);
            t.text = upper_case(t.raw);
            t.value = lfx::missing_value(t.text.size() == 2 ? t.text[1] : '.');
        } else if (c == '\'' || c == '"') {
            std::string value;
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == c) {
                    // A doubled quote stands for one quote character inside the string, so 'it''s'
                    // has the text it's.
                    if (i + 1 < n && text[i + 1] == c) {
                        value += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (text[i] == '\n') {
                    // Strings may span lines, and the line count must follow for later tokens. The
                    // token's own position was taken at the opening quote and does not change.
                    ++line;
                    line_start = i + 1;
                }
                value += text[i++];
            }
            if (!closed) {
                error = "line " + std::to_string(t.line) + " column " + std::to_string(t.column) +
                        ": a quoted string is not closed.";
                return false;
            }
            t.what = token::kind::string;
            t.text = value;
            t.raw = text.substr(start, i - start);
            // A name literal: 'Solar.R'n names the variable Solar.R.
            if (i < n && (text[i] == 'n' || text[i] == 'N') && (i + 1 >= n || !name_char(text[i + 1])) &&
                !value.empty()) {
                ++i;
                t.what = token::kind::name;
                t.literal = true;
                t.text = upper_case(value);
                t.raw = value;
                out.push_back(t);
                continue;
            }
            // Date, time and datetime constants: '01jan2000'd, '12:30't, '01jan2000:12:30:00'dt.
            if (i < n && (text[i] == 'd' || text[i] == 'D' || text[i] == 't' || text[i] == 'T')) {
                std::string suffix(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
                if (suffix == "D" && i + 1 < n && (text[i + 1] == 't' || text[i + 1] == 'T')) suffix = "DT";
                const size_t after = i + suffix.size();
                // With another name character after the suffix, as in 'a'day, the token stays a
                // string and the letters are scanned as a name.
                if (after >= n || !name_char(text[after])) {
                    size_t pos = 0;
                    double days = 0, seconds = 0;
                    bool ok = false;
                    // Each form must use up the whole string, so trailing characters make the
                    // constant invalid. The datetime form also needs a colon between date and
                    // time.
                    if (suffix == "D") ok = parse_date(value, pos, days) && pos == value.size();
                    else if (suffix == "T") ok = parse_time(value, pos, seconds) && pos == value.size();
                    else
                        ok = parse_date(value, pos, days) && pos < value.size() && value[pos] == ':' &&
                             (++pos, parse_time(value, pos, seconds)) && pos == value.size();
                    if (!ok) {
                        error = "line " + std::to_string(t.line) + " column " + std::to_string(t.column) +
                                ": " + t.raw + suffix + " is not a valid " +
                                (suffix == "D" ? "date" : suffix == "T" ? "time" : "datetime") + " constant.";
                        return false;
                    }
                    t.what = token::kind::number;
                    // Dates count days and datetimes count seconds, both from 1960-01-01:
                    // '02jan1960'd is 1 and '02jan1960:00:01:00'dt is 86400 + 60 = 86460.
                    t.value = suffix == "D" ? days : suffix == "T" ? seconds : days * 86400 + seconds;
                    i = after;
                    t.raw = text.substr(start, i - start);
                    t.text = t.raw;
                }
            }
        } else {
            static const char* two[] = {"<=", ">=", "^=", "~=", "--"};
            bool matched = false;
            // Two-character operators are tried first; otherwise "<=" would split into "<" and
            // "=".
            for (const char* p : two) {
                if (i + 1 < n && text[i] == p[0] && text[i + 1] == p[1]) {
                    t.text = p;
                    // Both spellings of not-equal share one text, so the parser has a single form
                    // to compare; raw keeps the spelling used.
                    if (t.text == "~=") t.text = "^=";
                    i += 2;
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                // strchr also finds the terminating NUL of its list, so a NUL byte in the text has
                // to be refused explicitly.
                if (std::strchr("&()*+,-/:<=>{|}", c) == nullptr || c == '\0') {
                    error = "line " + std::to_string(t.line) + " column " + std::to_string(t.column) +
                            ": the character " + shown_character(text, i) + " is not valid here.";
                    return false;
                }
                t.text = std::string(1, c);
                ++i;
            }
            t.what = token::kind::punct;
            t.raw = text.substr(start, i - start);
        }
        out.push_back(std::move(t));
    }
    token end;
    end.what = token::kind::end;
    end.line = line;
    end.column = col(n);
    place(n, end);
    out.push_back(end);
    return true;
}

// Copies text to the result while replacing references outside single quotes; double quotes do not
// prevent replacement. Values are appended as they are, without a search for further references in
// them. When origin is given and the limit is not exceeded, it holds one entry per result
// character: the index in text it came from. With A set to 10, "x=&a.;" becomes "x=10;" with
// origins 0, 1, 2, 2, 5.
std::string substitute_macro_variables(const std::string& text, const std::map<std::string, std::string>& variables,
                                       std::vector<std::string>& undefined, bool& too_long,
                                       std::vector<uint32_t>* origin) {
    std::string out;
    if (origin != nullptr) origin->clear();
    too_long = false;
    out.reserve(std::min(text.size(), most_macro_text));
    bool in_single = false, in_double = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (out.size() > most_macro_text) {
            too_long = true;
            out.clear();
            return out;
        }
        const char c = text[i];
        // Each quote kind is ignored inside the other, so an apostrophe in a double-quoted string
        // does not switch replacement off. A doubled quote toggles twice and leaves the state
        // unchanged.
        if (c == '\'' && !in_double) in_single = !in_single;
        if (c == '"' && !in_single) in_double = !in_double;
        if (c == '&' && !in_single && i + 1 < text.size() && name_start(text[i + 1])) {
            size_t e = i + 1;
            while (e < text.size() && name_char(text[e])) ++e;
            const std::string name = upper_case(text.substr(i + 1, e - i - 1));
            const auto found = variables.find(name);
            if (found == variables.end()) {
                // An unknown name is reported, once per occurrence, and its reference stays in the
                // result: the ampersand is copied here and the following characters by the next
                // passes.
                undefined.push_back(name);
                out += c;
                if (origin != nullptr) origin->push_back(static_cast<uint32_t>(i));
                continue;
            }
            // Tested before appending, so a large value cannot push the result beyond the limit
            // even briefly.
            if (out.size() + found->second.size() > most_macro_text) {
                too_long = true;
                out.clear();
                return out;
            }
            out += found->second;
            // Every character of the value maps to the ampersand, so a fault inside the value is
            // reported at the reference.
            if (origin != nullptr) origin->resize(out.size(), static_cast<uint32_t>(i));
            i = e - 1;
            // One dot is consumed as the terminator, so with LIB set to work, "&lib..cars" becomes
            // "work.cars".
            if (e < text.size() && text[e] == '.') i = e;  // &name. ends the reference
            continue;
        }
        out += c;
        if (origin != nullptr) origin->push_back(static_cast<uint32_t>(i));
    }
    // The check at the top of the loop does not run after the last character, so a result one
    // character too long is caught here. A result of exactly the limit is accepted.
    if (out.size() > most_macro_text) {
        too_long = true;
        out.clear();
    }
    return out;
}

}  // namespace lfxhost
