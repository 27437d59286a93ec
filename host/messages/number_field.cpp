#include "messages/number_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lfxhost {

namespace {

std::string printed(const char* format, int precision, double value) {
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, precision, value);
    return n > 0 ? std::string(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1))) : std::string();
}

// Fixed notation with as many decimals as the width leaves, the fraction's
// trailing zeros (and a bare point) left out; empty when the integer part
// does not fit.
std::string fixed_text(double value, int width) {
    const std::string whole = printed("%.*f", 0, value);
    if (static_cast<int>(whole.size()) > width) return {};
    // Rounding may carry into a new integer digit: one decimal fewer then.
    std::string text;
    for (int decimals = std::max(0, width - static_cast<int>(whole.size()) - 1); decimals >= 0; --decimals) {
        text = printed("%.*f", std::min(decimals, 340), value);
        if (static_cast<int>(text.size()) <= width) break;
    }
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    return static_cast<int>(text.size()) <= width ? text : std::string();
}

// E notation with as many mantissa digits as fit: "1.25E-7", "-3E12".
std::string e_text(double value, int width) {
    for (int digits = std::min(width, 17); digits >= 0; --digits) {
        std::string text = printed("%.*E", digits, value);
        const size_t e = text.find('E');
        std::string mantissa = text.substr(0, e);
        if (mantissa.find('.') != std::string::npos) {
            while (mantissa.back() == '0') mantissa.pop_back();
            if (mantissa.back() == '.') mantissa.pop_back();
        }
        const int exponent = std::atoi(text.c_str() + e + 1);
        text = mantissa + "E" + std::to_string(exponent);
        if (static_cast<int>(text.size()) <= width) return text;
    }
    return {};
}

}  // namespace

std::string number_text(double value, int width, int decimals) {
    width = std::clamp(width, 1, 64);
    if (std::isnan(value)) return ".";
    if (std::isinf(value)) return std::string(static_cast<size_t>(width), '*');
    if (decimals >= 0 && decimals < 99) {
        std::string text = printed("%.*f", std::min(decimals, 340), value);
        if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') text.erase(0, 1);
        if (static_cast<int>(text.size()) <= width) return text;
    }
    if (value == 0) return "0";
    const std::string fixed = fixed_text(value, width);
    const std::string e = e_text(value, width);
    // Fixed notation that does not fit, or shows a non-zero value as zero.
    if (fixed.empty() || fixed.find_first_not_of("-0.") == std::string::npos)
        return e.empty() ? std::string(static_cast<size_t>(width), '*') : e;
    if (e.empty()) return fixed;
    const double fixed_error = std::fabs(std::strtod(fixed.c_str(), nullptr) - value);
    const double e_error = std::fabs(std::strtod(e.c_str(), nullptr) - value);
    return e_error < fixed_error ? e : fixed;
}

}  // namespace lfxhost
