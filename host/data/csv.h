// Reading and writing members stored as CSV (RFC 4180, a header row of
// variable names).  The reader streams the file through a fixed buffer, so
// a member of any size is read in constant memory, and it can go back to any
// record whose offset it reported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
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

// One record: field k, unquoted, is text[starts[k], ends[k]), or for a
// record that is a view (below) view[start(k), view_ends[k]).
struct csv_record {
    std::string text;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> ends;
    std::vector<uint32_t> columns;  // 1-based column of each field in its line, when
                                    // not starts[k] + 1 (a record with quoted fields)
    int64_t line = 0;               // line where the record starts
    int64_t offset = 0;             // byte offset of the record in the file
    // A record without quotes handed out by the read-ahead lies in the
    // read-ahead's own buffers instead of text, starts and ends: its
    // view_length bytes at view (eight more readable after them), its
    // view_fields fields ending at view_ends[k] and each starting after the
    // one before (a comma apart), valid until the read-ahead's next record
    // is asked for.  A copy of the record keeps its own text and bounds.
    const char* view = nullptr;
    const uint32_t* view_ends = nullptr;
    uint32_t view_length = 0;
    uint32_t view_fields = 0;

    csv_record() = default;
    csv_record(const csv_record& r) { *this = r; }
    csv_record(csv_record&&) noexcept = default;
    csv_record& operator=(csv_record&&) noexcept = default;
    csv_record& operator=(const csv_record& r) {
        if (this == &r) return *this;
        if (r.view != nullptr) {
            text.assign(r.view, r.view_length);
            text.append(8, '\0');
            starts.resize(r.view_fields);
            ends.assign(r.view_ends, r.view_ends + r.view_fields);
            for (size_t k = 0; k < r.view_fields; ++k) starts[k] = r.start(k);
        } else {
            text = r.text;
            starts = r.starts;
            ends = r.ends;
        }
        view = nullptr;
        view_ends = nullptr;
        view_length = view_fields = 0;
        columns = r.columns;
        line = r.line;
        offset = r.offset;
        return *this;
    }

    size_t size() const { return view != nullptr ? view_fields : ends.size(); }
    uint32_t start(size_t k) const {
        if (view == nullptr) return starts[k];
        return k == 0 ? 0 : view_ends[k - 1] + 1;
    }
    std::string_view field(size_t k) const {
        if (view == nullptr) return std::string_view(text.data() + starts[k], ends[k] - starts[k]);
        const uint32_t b = k == 0 ? 0 : view_ends[k - 1] + 1;
        return std::string_view(view + b, view_ends[k] - b);
    }
    uint32_t column(size_t k) const { return columns.empty() ? start(k) + 1 : columns[k]; }
    void clear() {
        text.clear();
        view = nullptr;
        view_ends = nullptr;
        view_length = view_fields = 0;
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

inline constexpr uint64_t powers_of_ten_u64[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
inline uint64_t detail_pow10_u64(int n) { return powers_of_ten_u64[n]; }

inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Reads the run of digits at p (at most 8 of them, none past end) into
// *value; returns how many there were.  Eight bytes are looked at together
// (the digits found by a bit test, combined by multiplication), so the
// length of a number costs no branch.
template <bool Padded>
inline int eight_digits(const char* p, const char* end, uint64_t& value) {
    uint64_t chunk = 0x3030303030303030ULL;  // "00000000"
    const size_t available = static_cast<size_t>(end - p);
    if (Padded || available >= 8) {
        std::memcpy(&chunk, p, 8);
    } else {
        for (size_t i = 0; i < available; ++i)
            chunk = (chunk & ~(uint64_t{0xFF} << (8 * i))) | (uint64_t{static_cast<unsigned char>(p[i])} << (8 * i));
    }
    const uint64_t v = chunk - 0x3030303030303030ULL;
    // High bit of each byte that is not a digit ('0'..'9'); bytes past end
    // read as '0' and are cut off by the count below.
    const uint64_t non_digit = (v | (v + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
    int count = non_digit == 0 ? 8 : __builtin_ctzll(non_digit) / 8;
    if (static_cast<size_t>(count) > available) count = static_cast<int>(available);
    if (count == 0) {
        value = 0;
        return 0;
    }
    // Keep the count digits, moved up so that zeros lead: an 8-digit number.
    uint64_t d = v << (8 * (8 - count));
    d = (d * 10) + (d >> 8);
    d = (((d & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((d >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    value = d;
    return count;
}

// Plain decimals ("-12.375") whose digits make an integer of at most 2^53
// with at most 22 of them after the point: the integer and the power of ten
// are exact doubles, so one division gives the correctly rounded value
// (Clinger, "How to read floating point numbers accurately", PLDI 1990).
// False for anything else.
template <bool Padded>
inline bool fast_decimal(const char* p, const char* end, double& value) {
    if (p == end) return false;
    const bool negative = *p == '-';
    p += negative;
    uint64_t mantissa = 0, part;
    int digits = 0, fraction = 0, n;
    do {
        n = eight_digits<Padded>(p, end, part);
        mantissa = mantissa * detail_pow10_u64(n) + part;
        digits += n;
        p += n;
    } while (n == 8 && digits < 20);
    if (p < end && *p == '.') {
        ++p;
        do {
            n = eight_digits<Padded>(p, end, part);
            mantissa = mantissa * detail_pow10_u64(n) + part;
            fraction += n;
            p += n;
        } while (n == 8 && fraction < 24);
        digits += fraction;
    }
    if (p != end || digits == 0 || digits > 19 || fraction > 22 || mantissa > (uint64_t{1} << 53)) return false;
    double v = static_cast<double>(mantissa);
    if (fraction > 0) v /= exact_powers_of_ten[fraction];
    value = negative ? -v : v;
    return true;
}

}  // namespace detail

number_kind parse_number_general(std::string_view text, double& value);

// The same for a field of a record read by csv_reader, whose text has at
// least eight readable bytes after every field.
inline number_kind parse_field_number(std::string_view text, double& value) {
    if (detail::fast_decimal<true>(text.data(), text.data() + text.size(), value)) return number_kind::number;
    return parse_number_general(text, value);
}

// Parses a numeric field: a decimal number (surrounding blanks and a
// leading '+' allowed), or a missing value: empty, ".", "._", ".A" to ".Z"
// (either case).  Infinities, NaNs and numbers out of range read as "."
// (number_kind::nonfinite).
inline number_kind parse_number(std::string_view text, double& value) {
    if (detail::fast_decimal<false>(text.data(), text.data() + text.size(), value)) return number_kind::number;
    return parse_number_general(text, value);
}

// Writes a number so that it reads back exactly, a missing value as ".",
// "._" or ".A"...
void format_number(double value, std::string& out);

// Writes a number as a field of a data set's CSV file: as format_number,
// except that the ordinary missing value is an empty field, which other
// readers of CSV (R's read.csv, pandas) take for a missing number where
// they would take "." for text.
void format_number_field(double value, std::string& out);

// Appends a field to a CSV line, quoted when it must be.
void append_csv_field(std::string& line, std::string_view text);

}  // namespace lfxhost
