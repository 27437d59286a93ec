// Reading and writing members stored as CSV (RFC 4180, a header row of
// variable names).  The reader streams the file through a fixed buffer, so
// a member of any size is read in constant memory, and it can go back to any
// record whose offset it reported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lfxhost {

// A malformed file: the message names the file, line and column.
class csv_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One record: field k, unquoted, is text[starts[k], ends[k]).
struct csv_record {
    std::string text;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> ends;
    std::vector<uint32_t> columns;  // 1-based column of each field in its line, when
                                    // not starts[k] + 1 (a record with quoted fields)
    int64_t line = 0;               // line where the record starts
    int64_t offset = 0;             // byte offset of the record in the file

    size_t size() const { return ends.size(); }
    std::string_view field(size_t k) const { return std::string_view(text.data() + starts[k], ends[k] - starts[k]); }
    uint32_t column(size_t k) const { return columns.empty() ? starts[k] + 1 : columns[k]; }
    void clear() {
        text.clear();
        starts.clear();
        ends.clear();
        columns.clear();
    }
};

class csv_reader {
public:
    csv_reader() = default;
    ~csv_reader();
    csv_reader(const csv_reader&) = delete;
    csv_reader& operator=(const csv_reader&) = delete;

    // Opens the file; false with a message when it cannot be read.
    bool open(const std::string& path, std::string& error);
    void close();
    const std::string& path() const { return path_; }

    // Reads the next record; false at the end of the file.  Throws
    // csv_error on an unterminated quote or text after a closing quote.
    bool next(csv_record& record);

    // Positions the reader at a record reported earlier (offset and line).
    void seek(int64_t offset, int64_t line);
    // Offset and line of the next record.
    int64_t offset() const { return buffer_offset_ + static_cast<int64_t>(pos_); }
    int64_t line() const { return line_; }

private:
    bool fill();  // more bytes after end_; false at the end of the file
    // A record of one line without quotes or carriage returns; false (and
    // nothing consumed) for any other.
    bool next_plain(csv_record& record);

    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    int64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    int64_t line_ = 1;
    bool eof_ = false;
    static constexpr size_t no_position = ~size_t{0};
    size_t newline_at_ = no_position;  // index of the next \n at or after pos_, end_ when none
};

// Classifies a field of a numeric variable: `nonfinite` is a NaN, an
// infinity or a number beyond the range of doubles, read as missing.
enum class number_kind { number, missing, invalid, nonfinite };

namespace detail {

inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The inverse of x (odd) modulo 2^64: x * inverse(x) == 1.
constexpr uint64_t odd_inverse(uint64_t x) {
    uint64_t y = x;  // right in 3 bits; each step doubles them
    for (int k = 0; k < 5; ++k) y *= 2 - x * y;
    return y;
}

// 5^-k modulo 2^64: a multiple m of 10^k is m / 10^k = (m >> k) * 5^-k,
// exactly, in the integers modulo 2^64.
struct inverse_fives {
    uint64_t v[17];
    constexpr inverse_fives() : v() {
        uint64_t five = 1;
        for (int k = 0; k < 17; ++k, five *= 5) v[k] = odd_inverse(five);
    }
};
inline constexpr inverse_fives inverse_powers_of_five{};

// The lanes 0..15 in order.
alignas(16) inline constexpr char lane_numbers[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Plain decimals ("-12.375", "1.", ".5") of at most 16 characters after an
// optional minus sign, whose digits make an integer of at most 2^53: the
// integer and the power of ten (at most 10^15) are exact doubles, so one
// division gives the correctly rounded value (Clinger, "How to read
// floating point numbers accurately", PLDI 1990).  False for anything
// else.  The characters are read together in one vector register: the
// point is found and taken out and the digits combined by multiply-adds,
// with no branch on the length or the point's place.  Eight bytes past end
// must be readable.
inline bool fast_decimal_padded(const char* p, const char* end, double& value) {
    const size_t n = static_cast<size_t>(end - p);
    if (n - 1 > 16) return false;  // empty, or longer than a sign and 16 characters
    const bool negative = *p == '-';
    const char* s = p + negative;
    const int length = static_cast<int>(n) - negative;
    if (length > 16) return false;
    // The first eight characters, and the next eight when there are more
    // (then readable; else the first eight again, cut off below).  No
    // branch: field lengths vary around eight.
    const char* high = s + (static_cast<size_t>(length > 8) << 3);
    const __m128i text = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(high)));
    const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(lane_numbers));
    const __m128i d = _mm_sub_epi8(text, _mm_set1_epi8('0'));
    const unsigned inside = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(length)), lanes)));
    const unsigned digit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(d, _mm_set1_epi8(9)), _mm_setzero_si128())));
    const unsigned point = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8('.')))) & inside;
    const int digits = length - (point != 0);
    // Only digits and at most one point, and a digit.
    if (((digit | point) & inside) != inside || (point & (point - 1)) != 0 || digits == 0) return false;
    // The digits after the point moved down one lane over it (none when
    // there is no point: at is then 16), the lanes past the digits cleared.
    const int at = __builtin_ctz(point | 0x10000u);
    const __m128i after = _mm_cmpgt_epi8(lanes, _mm_set1_epi8(static_cast<char>(at - 1)));
    __m128i x = _mm_or_si128(_mm_and_si128(after, _mm_srli_si128(d, 1)), _mm_andnot_si128(after, d));
    x = _mm_and_si128(x, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(digits)), lanes));
    // Lane 0 the leading digit: pairs, then 4, 8 and 16 digits, as if the
    // number had 16 digits (with trailing zeros).
    x = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(x, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)), _mm_srli_epi16(x, 8));
    x = _mm_madd_epi16(x, _mm_set1_epi32(100 + (1 << 16)));
    x = _mm_packs_epi32(x, x);
    x = _mm_madd_epi16(x, _mm_set1_epi32(10000 + (1 << 16)));
    const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(x));
    const uint64_t sixteen = (both & 0xFFFFFFFFu) * 100000000u + (both >> 32);
    // The trailing zeros taken off: an exact division by 10^(16 - digits).
    const int shift = 16 - digits;
    const uint64_t mantissa = (sixteen >> shift) * inverse_powers_of_five.v[shift];
    if (mantissa > (uint64_t{1} << 53)) return false;
    const int fraction = point != 0 ? length - 1 - at : 0;
    const double v = static_cast<double>(mantissa) / exact_powers_of_ten[fraction];
    value = negative ? -v : v;
    return true;
}

// The same for text with nothing readable past end.
inline bool fast_decimal(const char* p, const char* end, double& value) {
    const size_t n = static_cast<size_t>(end - p);
    if (n - 1 > 16) return false;
    char copy[32] = {};
    std::memcpy(copy, p, n);
    return fast_decimal_padded(copy, copy + n, value);
}

}  // namespace detail

number_kind parse_number_general(std::string_view text, double& value);

// The same for a field of a record read by csv_reader, whose text has at
// least eight readable bytes after every field.
inline number_kind parse_field_number(std::string_view text, double& value) {
    if (detail::fast_decimal_padded(text.data(), text.data() + text.size(), value)) return number_kind::number;
    return parse_number_general(text, value);
}

// Parses a numeric field: a decimal number (surrounding blanks and a
// leading '+' allowed), or a missing value: empty, ".", "._", ".A" to ".Z"
// (either case).  Infinities, NaNs and numbers out of range read as "."
// (number_kind::nonfinite).
inline number_kind parse_number(std::string_view text, double& value) {
    if (detail::fast_decimal(text.data(), text.data() + text.size(), value)) return number_kind::number;
    return parse_number_general(text, value);
}

// Writes a number so that it reads back exactly, a missing value as ".",
// "._" or ".A"...
void format_number(double value, std::string& out);

// Appends a field to a CSV line, quoted when it must be.
void append_csv_field(std::string& line, std::string_view text);

}  // namespace lfxhost
