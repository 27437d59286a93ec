/*
 * Turns a format name from the metadata into a kind, a width and a number of decimals, packs these
 * into one integer and unpacks them again, and writes values by them. The packing and the
 * unpacking must keep the same bit layout, as a descriptor's number comes back through the second
 * before a value is shown. A number is tried in its own format first; when that is too wide, a
 * search for the most digits that fit takes over. The functions share no changing state and need
 * no order of calls.
 */
#include "data/variable_formats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/utf8_text.h"
#include "contract/missing.h"

namespace lfxhost {

namespace {

constexpr int32_t default_numeric_width = 12;
constexpr int32_t widest = 255;

variable_format best(int32_t width) {
    return {format_kind::best, width > 0 ? width : default_numeric_width, as_many_decimals};
}

std::string padded_left(const std::string& text, int32_t width) {
    if (static_cast<int32_t>(text.size()) >= width) return text;
    return std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
}

std::string fixed_text(double v, int32_t decimals) {
    // The largest double has 309 digits before its point, so with a sign, the point and the 31
    // decimals that parse_variable_format allows, the text takes 342 characters. snprintf cuts
    // anything longer than the buffer.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    std::string s = buffer;
    // A value that rounds to zero shows no sign.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) return s.substr(1);
    return s;
}

// The integer part of a fixed text with commas between its thousands.
std::string with_commas(const std::string& fixed) {
    const bool negative = !fixed.empty() && fixed[0] == '-';
    const size_t begin = negative ? 1 : 0;
    size_t end = fixed.find('.');
    if (end == std::string::npos) end = fixed.size();
    std::string out = fixed.substr(0, begin);
    for (size_t i = begin; i < end; ++i) {
        out += fixed[i];
        const size_t left = end - i - 1;
        // A comma goes where the digits still to come are a multiple of three: in 1234567 after
        // the 1 (6 left) and after the 4 (3 left), which gives 1,234,567.
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return out + fixed.substr(end);
}

// As many significant digits as fit in width: the integer when it fits,
// else the shortest %g form, its exponent written E with no plus sign or
// leading zeros.
std::string best_text(double v, int32_t width) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        const std::string s = fixed_text(v, 0);
        if (static_cast<int32_t>(s.size()) <= width) return s;
    }
    // Digits are given up one at a time until the text fits. 1234567.891 in width 5 gives
    // 1.2346E6, 1.235E6 and 1.23E6, all too wide, then 1.2E6.
    for (int digits = std::min(width, 15); digits >= 1; --digits) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
        std::string s = buffer;
        const size_t e = s.find('e');
        if (e != std::string::npos) {
            const bool minus = s[e + 1] == '-';
            // Starts after the exponent's sign; the loop below keeps the last digit, so e+06 ends
            // as E6.
            size_t first = e + 2;
            while (first + 1 < s.size() && s[first] == '0') ++first;
            std::string shorter(s, 0, e);
            shorter += minus ? "E-" : "E";
            shorter.append(s, first, std::string::npos);
            s = shorter;
        }
        if (static_cast<int32_t>(s.size()) <= width) return s;
    }
    return std::string(static_cast<size_t>(width), '*');
}

}  // namespace

// Blanks are dropped and case is raised before the name is read. comma10.2 gives the comma kind
// with width 10 and 2 decimals, while a numeric DATE9. gives the best kind with width 9.
variable_format parse_variable_format(const std::string& name, bool numeric, int32_t length) {
    const variable_format own = numeric ? best(0) : variable_format{format_kind::text, std::max(1, length), 0};
    std::string s;
    for (char c : name)
        if (!std::isspace(static_cast<unsigned char>(c)))
            s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (s.empty()) return own;
    size_t i = 0;
    const bool dollar = s[0] == '$';
    if (dollar) ++i;
    const size_t name_begin = i;
    while (i < s.size() && (std::isalpha(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
    const std::string format = s.substr(name_begin, i - name_begin);
    const size_t width_begin = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    const int32_t width =
        i > width_begin ? std::min(widest, std::atoi(s.substr(width_begin, i - width_begin).c_str())) : 0;
    bool well_formed = i < s.size() && s[i] == '.';
    int32_t decimals = 0;
    if (well_formed) {
        const size_t decimals_begin = ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i > decimals_begin)
            decimals = std::min(31, std::atoi(s.substr(decimals_begin, i - decimals_begin).c_str()));
        well_formed = i == s.size();
    }
    // For a character variable just the width is taken from the name, and the variable's own
    // length stands in when the name has none.
    if (!numeric) return {format_kind::text, width > 0 ? width : own.width, 0};
    if (!well_formed || dollar) return best(width);
    // The decimals stay below the width: 5.7 becomes width 5 with 4 decimals.
    if ((format.empty() || format == "F") && width > 0)
        return {format_kind::fixed, width, std::min(decimals, std::max(0, width - 1))};
    if (format == "COMMA" || format == "DOLLAR")
        return {format == "COMMA" ? format_kind::comma : format_kind::dollar, width > 0 ? width : default_numeric_width,
                std::min(decimals, std::max(0, width - 1))};
    return best(width);
}

// The kind starts at bit 16, the width at bit 8 and the decimals at bit 0. The clamps to 255 keep
// one field from spilling into the next. A comma format 10.2 gives 3 * 65536 + 10 * 256 + 2 =
// 199170.
int32_t format_number_of(const variable_format& f) {
    return (static_cast<int32_t>(f.kind) << 16) | (std::clamp(f.width, 0, widest) << 8) |
           std::clamp(f.decimals, 0, widest);
}

variable_format format_of_number(int64_t number) {
    variable_format f;
    const int64_t kind = (number >> 16) & 0xFF;
    // A kind outside the enum's 1 to 5, such as that of number 0, gives the empty format, which
    // id_value_text treats as no format.
    if (kind < 1 || kind > 5) return f;
    f.kind = static_cast<format_kind>(kind);
    f.width = static_cast<int32_t>((number >> 8) & 0xFF);
    f.decimals = static_cast<int32_t>(number & 0xFF);
    if (f.width < 1) f.width = f.kind == format_kind::text ? 1 : default_numeric_width;
    return f;
}

std::string format_numeric_value(double value, const variable_format& f) {
    const int32_t width = f.width > 0 ? f.width : default_numeric_width;
    if (lfx::is_missing(value)) {
        const int kind = lfx::missing_kind_index(value);
        const char letter = kind >= 3 && kind <= 28 ? lfx::missing_kind_letters[kind] : '.';
        return padded_left(std::string(1, letter), width);
    }
    std::string text;
    switch (f.kind) {
        case format_kind::fixed:
            text = fixed_text(value, f.decimals);
            break;
        case format_kind::comma:
        case format_kind::dollar: {
            // Too wide for its field, the value gives up its commas, then
            // its dollar sign, before its decimals.
            const std::string plain = fixed_text(value, f.decimals);
            const auto dollar = [](const std::string& digits) {
                return digits[0] == '-' ? "-$" + digits.substr(1) : "$" + digits;
            };
            const std::string commas = with_commas(plain);
            // The forms run from widest to narrowest. 1234.56 in DOLLAR8.2 is $1,234.56 with 9
            // characters, so $1234.56 with 8 is taken.
            const std::vector<std::string> forms =
                f.kind == format_kind::comma ? std::vector<std::string>{commas, plain}
                                             : std::vector<std::string>{dollar(commas), dollar(plain), plain};
            for (const std::string& form : forms)
                if (static_cast<int32_t>(form.size()) <= width) {
                    text = form;
                    break;
                }
            break;
        }
        default:
            break;
    }
    // The text is still empty for the best kind and when no form fitted, so both cases end in
    // best_text.
    if (text.empty() || static_cast<int32_t>(text.size()) > width) text = best_text(value, width);
    return padded_left(text, width);
}

// A width of 0 leaves the text uncut. Trailing blanks are dropped after the cut, so those that the
// cut brings to the end go too.
std::string format_text_value(std::string_view text, const variable_format& f) {
    if (f.width > 0 && text.size() > static_cast<size_t>(f.width))
        text = text.substr(0, static_cast<size_t>(lfx::common::utf8_whole_length(text.data(), f.width)));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    return std::string(text);
}

std::string id_value_text(double number, std::string_view text, bool numeric, int64_t format_number,
                          int32_t field_width) {
    variable_format f = format_of_number(format_number);
    if (!numeric) {
        // A number format on a character value is dropped. The empty format has width 0, so then
        // just the field width can cut the text.
        if (f.kind != format_kind::text) f = variable_format{};
        if (field_width > 0 && (f.width <= 0 || f.width > field_width)) f.width = field_width;
        return format_text_value(text, f);
    }
    if (f.kind == format_kind::none || f.kind == format_kind::text) f = best(0);
    if (field_width > 0 && f.width > field_width) f.width = field_width;
    std::string shown = format_numeric_value(number, f);
    shown.erase(0, shown.find_first_not_of(' '));
    return shown;
}

}  // namespace lfxhost
