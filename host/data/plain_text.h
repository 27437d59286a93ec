// Reading a CSV member's rows on several threads: the file mapped into
// memory, split at line breaks into one part per thread, each part read a
// window of whole lines at a time.  Only plain text is read this way (no
// quotes, no carriage returns); anything else is left to the record reader,
// which knows the rules for it and reports faults by line and column.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/csv.h"

namespace lfxhost {

// A file mapped read-only, unmapped when it goes; data is null when the
// file cannot be mapped or is empty.
class mapped_file {
public:
    explicit mapped_file(const std::string& path);
    ~mapped_file();
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;
    const char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

// The threads a parallel read may use: one under NOTHREADS, else CPUCOUNT=
// or the processor count (one when no session is running).
int read_threads();

// Bounds of up to `parts` pieces of text[0, size), each starting after a
// line break (bounds[k] to bounds[k + 1]); fewer pieces for small text.
std::vector<size_t> line_aligned_bounds(const char* text, size_t size, int parts);

// Runs work(k) for every piece k, piece 0 on the calling thread and the
// others each on a thread of its own; true when every call returned true.
template <class Work>
bool run_pieces(size_t pieces, Work&& work);

// Calls window(begin, end) for text[begin, end) a window of whole lines at
// a time; false at once when a window holds a quote or a carriage return,
// or when the call returns false.  With `mapped` the text lies in a private
// read-only file mapping and the pages wholly inside a window are given
// back once it is read, so a read never holds the whole file (touching
// them again reads them again from the file).
template <class Window>
bool for_each_plain_window(const char* text, size_t begin, size_t end, bool mapped, Window&& window);

// The same without the look for quotes and carriage returns: the window's
// reader finds them itself.
template <class Window>
bool for_each_window(const char* text, size_t begin, size_t end, bool mapped, bool plain_only, Window&& window);

// Lines of a window: line(first, stop) for each line, stop at its line
// break or at the window's end; false at once when the call returns false.
template <class Line>
bool for_each_line(const char* text, size_t begin, size_t end, Line&& line);

// The first comma in [p, stop), or stop.
inline const char* find_comma(const char* p, const char* stop) {
    const void* comma = std::memchr(p, ',', static_cast<size_t>(stop - p));
    return comma != nullptr ? static_cast<const char*>(comma) : stop;
}

// Reads the number of the field [first, stop) of text[0, size), nothing
// past which is readable: the fast reading looks up to eight bytes past a
// field's end, so a field that ends closer than that to the end is read
// without looking ahead.
[[gnu::always_inline]] inline number_kind read_field_number(const char* text, size_t size, const char* first,
                                                             const char* stop, double& value) {
    const std::string_view field(first, static_cast<size_t>(stop - first));
    if (static_cast<size_t>(stop - text) + 8 <= size) return parse_field_number(field, value);
    return parse_number(field, value);
}

}  // namespace lfxhost

#include "data/plain_text_impl.h"
