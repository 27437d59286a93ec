#include "data/csv.h"

#include <emmintrin.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "contract/missing.h"

namespace lfxhost {

namespace {

// The read buffer: this many bytes, or the whole of a smaller file (one
// byte more, so that its end is seen without growing the buffer); it
// doubles when a single record fills it.
constexpr size_t chunk_size = size_t{128} << 10;
constexpr size_t least_chunk_size = size_t{4} << 10;

// The place of a field: its line and its number in the record (1 for the
// first), as the notes on the data give it.
std::string where(const std::string& path, int64_t line, int64_t field) {
    return path + ", line " + std::to_string(line) + ", field " + std::to_string(field);
}

}  // namespace

csv_reader::~csv_reader() { close(); }

bool csv_reader::open(const std::string& path, std::string& error) {
    close();
    path_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error = "The file " + path + " cannot be opened: " + std::strerror(errno) + ".";
        return false;
    }
    size_t buffer_size = chunk_size;
    struct stat st {};
    if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
        buffer_size = std::clamp(static_cast<size_t>(st.st_size) + 1, least_chunk_size, chunk_size);
    buffer_.assign(buffer_size, '\0');
    newline_at_ = no_position;
    pos_ = end_ = 0;
    buffer_offset_ = 0;
    line_ = 1;
    eof_ = false;
    return true;
}

void csv_reader::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void csv_reader::seek(int64_t offset, int64_t line) {
    newline_at_ = no_position;
    if (offset >= buffer_offset_ && offset <= buffer_offset_ + static_cast<int64_t>(end_)) {
        pos_ = static_cast<size_t>(offset - buffer_offset_);
    } else {
        if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
            throw csv_error("The file " + path_ + " cannot be repositioned: " + std::strerror(errno) + ".");
        buffer_offset_ = offset;
        pos_ = end_ = 0;
        eof_ = false;
    }
    line_ = line;
}

// Keeps the bytes from pos_ on, moved to the front, and reads more after
// them; the buffer doubles when a single record fills it.
bool csv_reader::fill() {
    newline_at_ = no_position;
    if (eof_) return false;
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        buffer_offset_ += static_cast<int64_t>(pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    const size_t n = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    if (n == 0) {
        if (std::ferror(file_)) throw csv_error("The file " + path_ + " cannot be read: " + std::strerror(errno) + ".");
        eof_ = true;
        return false;
    }
    end_ += n;
    return true;
}

// The common record: one line of unquoted fields.  Commas are found 16
// bytes at a time; a quote or a carriage return sends the record to the
// general parser.
bool csv_reader::next_plain(csv_record& record) {
    const char* const p = buffer_.data() + pos_;
    // Where the next line break is, remembered while the buffer stays: a
    // file without \n (old Mac line ends) is not searched again per record.
    if (newline_at_ == no_position || newline_at_ < pos_) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end_ - pos_));
        newline_at_ = nl == nullptr ? end_ : static_cast<size_t>(nl - buffer_.data());
    }
    if (newline_at_ >= end_) return false;
    const size_t line_length = newline_at_ - pos_;
    // A \r\n line end is one line end.
    const size_t n = line_length > 0 && p[line_length - 1] == '\r' ? line_length - 1 : line_length;
    record.clear();
    size_t i = 0;
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    record.starts.push_back(0);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, cr))) != 0) return false;
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
        while (mask != 0) {
            const uint32_t at = static_cast<uint32_t>(i) + static_cast<uint32_t>(__builtin_ctz(mask));
            record.ends.push_back(at);
            record.starts.push_back(at + 1);
            mask &= mask - 1;
        }
    }
    for (; i < n; ++i) {
        const char c = p[i];
        if (c == ',') {
            record.ends.push_back(static_cast<uint32_t>(i));
            record.starts.push_back(static_cast<uint32_t>(i + 1));
        } else if (c == '"' || c == '\r') {
            return false;
        }
    }
    record.ends.push_back(static_cast<uint32_t>(n));
    record.text.reserve(n + 8);
    record.text.assign(p, n);
    record.text.append(8, '\0');  // room to read numbers eight bytes at a time
    record.offset = buffer_offset_ + static_cast<int64_t>(pos_);
    record.line = line_;
    pos_ += line_length + 1;
    ++line_;
    return true;
}

bool csv_reader::next(csv_record& record) {
    // A byte-order mark before the header (as spreadsheets write) is not
    // part of the first name.
    if (buffer_offset_ == 0 && pos_ == 0) {
        while (end_ < 3 && fill()) {
        }
        if (end_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    }
    if (next_plain(record)) return true;
    for (;;) {
        // Parse one record from pos_.  When the buffer ends inside it and
        // the file goes on, read more and parse it again from its start.
        record.clear();
        const char* const base = buffer_.data();
        const char* p = base + pos_;
        const char* const end = base + end_;
        if (p == end) {
            if (fill()) continue;
            return false;
        }
        record.offset = buffer_offset_ + static_cast<int64_t>(pos_);
        record.line = line_;
        int64_t line = line_;
        const char* line_start = p;
        bool incomplete = false;
        for (;;) {
            record.columns.push_back(static_cast<uint32_t>(p - line_start + 1));
            record.starts.push_back(static_cast<uint32_t>(record.text.size()));
            if (p < end && *p == '"') {
                const int64_t quote_line = line;
                const int64_t quote_field = static_cast<int64_t>(record.starts.size());
                ++p;
                for (;;) {
                    const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
                    if (q == nullptr) q = end;
                    for (const char* c = p; c < q; ++c)
                        if (*c == '\n') {
                            ++line;
                            line_start = c + 1;
                        }
                    record.text.append(p, static_cast<size_t>(q - p));
                    if (q == end) {
                        if (!eof_) {
                            incomplete = true;
                            break;
                        }
                        throw csv_error(where(path_, quote_line, quote_field) +
                                        ": the quoted field is not closed before the end of the file.");
                    }
                    if (q + 1 == end && !eof_) {
                        incomplete = true;
                        break;
                    }
                    if (q + 1 < end && q[1] == '"') {  // a doubled quote stands for one
                        record.text.push_back('"');
                        p = q + 2;
                        continue;
                    }
                    p = q + 1;
                    break;
                }
                if (incomplete) break;
                if (p < end && *p != ',' && *p != '\n' && *p != '\r')
                    throw csv_error(where(path_, line, static_cast<int64_t>(record.starts.size())) +
                                    ": text follows the closing quote of a field (a quote inside a quoted field is "
                                    "written twice).");
            } else {
                const char* q = p;
                while (q < end && *q != ',' && *q != '\n' && *q != '\r') ++q;
                record.text.append(p, static_cast<size_t>(q - p));
                p = q;
            }
            record.ends.push_back(static_cast<uint32_t>(record.text.size()));
            if (p == end) {
                if (!eof_) incomplete = true;
                break;
            }
            if (*p == ',') {
                ++p;
                continue;
            }
            // The record ends with \n, \r\n or \r.
            if (*p == '\r') {
                if (p + 1 == end && !eof_) {
                    incomplete = true;
                    break;
                }
                ++p;
                if (p < end && *p == '\n') ++p;
            } else {
                ++p;
            }
            ++line;
            break;
        }
        if (incomplete) {
            fill();
            continue;
        }
        pos_ = static_cast<size_t>(p - base);
        line_ = line;
        record.text.append(8, '\0');
        return true;
    }
}

number_kind parse_number_general(std::string_view text, double& value) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    if (b == e) {
        value = lfx::missing_dot();
        return number_kind::missing;
    }
    const char* s = text.data() + b;
    const size_t n = e - b;
    if (s[0] == '.' && n <= 2) {
        if (n == 1) {
            value = lfx::missing_dot();
            return number_kind::missing;
        }
        char c = s[1];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || c == '_') {
            value = lfx::missing_value(c);
            return number_kind::missing;
        }
    }
    const char* first = s;
    const char* last = s + n;
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-') return number_kind::invalid;
    }
    if (detail::fast_decimal<false>(first, last, value)) return number_kind::number;
    double v = 0;
    const auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ptr != last) {
        // R writes its missing value as NA: read as missing, with the note
        // given for NaN and the infinities.
        if (first == s && n == 2 && s[0] == 'N' && s[1] == 'A') {
            value = lfx::missing_dot();
            return number_kind::nonfinite;
        }
        return number_kind::invalid;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // Too large, or too small for a double: strtod says which.
        const std::string copy(first, last);
        v = std::strtod(copy.c_str(), nullptr);
    } else if (r.ec != std::errc()) {
        return number_kind::invalid;
    }
    if (!std::isfinite(v)) {
        value = lfx::missing_dot();
        return number_kind::nonfinite;
    }
    value = v;
    return number_kind::number;
}

void format_number(double value, std::string& out) {
    if (lfx::is_missing(value)) {
        const int k = lfx::is_host_missing(value) ? lfx::missing_kind_index(value) : 2;
        out.push_back('.');
        if (k != 2 && k >= 1 && k <= 28) out.push_back(lfx::missing_kind_letters[k]);
        return;
    }
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

void format_number_field(double value, std::string& out) {
    const size_t start = out.size();
    format_number(value, out);
    if (out.size() == start + 1 && out[start] == '.') out.resize(start);
}

void append_csv_field(std::string& line, std::string_view text) {
    bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos;
    if (!quote) {
        line.append(text);
        return;
    }
    line.push_back('"');
    for (char c : text) {
        if (c == '"') line.push_back('"');
        line.push_back(c);
    }
    line.push_back('"');
}

}  // namespace lfxhost
