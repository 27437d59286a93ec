// Missing values: the host writes a missing numeric value as a NaN whose 16
// high bits are all ones, with a one-byte code in byte 5 (bits 40-47) and
// zeros below.  "." is the ordinary missing value, "._" the blank one, ".A"
// to ".Z" the special missing values of the data.
#pragma once

#include <bit>
#include <cstdint>

namespace lfx {

// The bit pattern of the missing value whose code letter is c ('.', '_',
// 'A'..'Z'): the code byte is the complement of the letter, except "._",
// whose code is 0xD2.
constexpr uint64_t missing_bits(char c) {
    uint8_t code = c == '_' ? uint8_t{0xD2} : static_cast<uint8_t>(~static_cast<uint8_t>(c));
    return 0xFFFF000000000000ULL | (uint64_t{code} << 40);
}

constexpr double missing_value(char c) { return std::bit_cast<double>(missing_bits(c)); }

inline constexpr uint64_t missing_dot_bits = 0xFFFFD10000000000ULL;
static_assert(missing_bits('.') == missing_dot_bits);
static_assert(missing_bits('_') == 0xFFFFD20000000000ULL);
static_assert(missing_bits('B') == 0xFFFFBD0000000000ULL);
static_assert(missing_bits('I') == 0xFFFFB60000000000ULL);
static_assert(missing_bits('M') == 0xFFFFB20000000000ULL);

// "."
constexpr double missing_dot() { return std::bit_cast<double>(missing_dot_bits); }
// "._": a table cell shown empty.
constexpr double missing_blank() { return missing_value('_'); }
// ".I": plus infinity in a t or F column.
constexpr double missing_pos_infinity() { return missing_value('I'); }
// ".M": minus infinity in a t or F column.
constexpr double missing_neg_infinity() { return missing_value('M'); }
// ".B": the degrees of freedom of a biased estimate.
constexpr double missing_biased() { return missing_value('B'); }

// 1 when the exponent field is all ones: every host missing value, every
// NaN, and both infinities.
constexpr int is_missing(double x) {
    return (std::bit_cast<uint64_t>(x) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL ? 1 : 0;
}

// True when the 16 high bits are all ones (a host missing value).
constexpr bool is_host_missing(double x) { return (std::bit_cast<uint64_t>(x) >> 48) == 0xFFFF; }

// 0 for a finite value, 1 for "._", 2 for ".", 3..28 for ".A".."Z"; indexes
// missing_kind_letters.
constexpr int missing_kind_index(double x) {
    if (!is_missing(x)) return 0;
    auto c = static_cast<uint8_t>(~static_cast<uint8_t>(std::bit_cast<uint64_t>(x) >> 40));
    if (c == 0x2D) return 1;
    if (c == 0x2E) return 2;
    return int{c} - 62;
}

inline constexpr char missing_kind_letters[] = " _.ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// 1 when any of x[0..n-1] has its 16 high bits all ones; 0 for n = 0.
inline int any_missing(const double* x, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (is_host_missing(x[i])) return 1;
    return 0;
}

// 1 when any of x[0..n-1] is a NaN; n <= 0 gives 0; infinities are not NaNs.
inline int any_nan(const double* x, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (x[i] != x[i]) return 1;
    return 0;
}

constexpr int32_t max_int(int32_t a, int32_t b) { return a > b ? a : b; }
constexpr int32_t min_int(int32_t a, int32_t b) { return a < b ? a : b; }

// Performs a product that overflows the largest double (2^512 x 0.1 x 2^512
// x 2^512) and, since the module runs with traps masked, raises the overflow
// fault in place of the trap; it does not return.  The code is not used; the
// result type keeps the form of its callers, which would receive ".".
[[noreturn]] double raise_overflow_fault(int64_t code);

}  // namespace lfx
