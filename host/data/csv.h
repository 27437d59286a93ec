// Reading and writing members stored as CSV (RFC 4180, a header row of
// variable names).  The reader streams the file through a fixed buffer, so
// a member of any size is read in constant memory, and it can go back to any
// record whose offset it reported.
#pragma once

#include <cstdint>
#include <cstdio>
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

// One record: its fields unquoted, end to end in text.
struct csv_record {
    std::string text;
    std::vector<uint32_t> ends;     // field k is text[ends[k-1] (or 0), ends[k])
    std::vector<uint32_t> columns;  // 1-based column of each field in its line
    int64_t line = 0;               // line where the record starts
    int64_t offset = 0;             // byte offset of the record in the file

    size_t size() const { return ends.size(); }
    std::string_view field(size_t k) const {
        const uint32_t b = k == 0 ? 0 : ends[k - 1];
        return std::string_view(text.data() + b, ends[k] - b);
    }
    void clear() {
        text.clear();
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

    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    int64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    int64_t line_ = 1;
    bool eof_ = false;
};

// Classifies a field of a numeric variable.
enum class number_kind { number, missing, invalid };

// Parses a numeric field: a decimal number (surrounding blanks and a
// leading '+' allowed), or a missing value: empty, ".", "._", ".A" to ".Z"
// (either case).  Infinities, NaNs and numbers out of range read as ".".
number_kind parse_number(std::string_view text, double& value);

// Writes a number so that it reads back exactly, a missing value as ".",
// "._" or ".A"...
void format_number(double value, std::string& out);

// Appends a field to a CSV line, quoted when it must be.
void append_csv_field(std::string& line, std::string_view text);

}  // namespace lfxhost
