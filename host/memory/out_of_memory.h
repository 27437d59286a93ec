// What a failed allocation of the process's free store says: the global
// operator new of the host throws out_of_memory, a std::bad_alloc that
// names the bytes asked for, so that the step runner's error says what ran
// out and how much was asked wherever the request was made.
#pragma once

#include <cstddef>
#include <exception>
#include <new>

namespace lfxhost {

class out_of_memory : public std::bad_alloc {
public:
    explicit out_of_memory(size_t bytes);
    // The same, said of the output that was being written (`output`: "the
    // HTML report"), when that output alone failed.
    out_of_memory(size_t bytes, const char* output);
    const char* what() const noexcept override { return text_; }
    size_t bytes() const { return bytes_; }

private:
    size_t bytes_;
    char text_[160];
};

// The text of a failed request for `bytes` bytes, as out_of_memory says it.
void describe_out_of_memory(size_t bytes, char* text, size_t size);

// What a failed allocation says: out_of_memory's text, or a plain one
// for a std::bad_alloc thrown elsewhere.
const char* out_of_memory_text(const std::bad_alloc& e);

// The failure `e`, said of the output that was being written ("the HTML
// report"), to be thrown again where the step ends.
std::exception_ptr out_of_memory_writing(const std::bad_alloc& e, const char* output);

// Failure injection for the fault sweeps: the n-th request of at least
// large_allocation bytes from now on (n >= 1) fails as a refused one would;
// 0 turns it off.  Only large requests are counted, so that a sweep walks
// the matrices and buffers of a step, not its every string.
constexpr size_t large_allocation = size_t{64} << 10;
void fail_large_allocation_at(long long n);
bool large_allocation_failure_armed();
long long large_allocations_counted();
// While set, large requests are neither counted nor failed: the sweep's own
// work between steps (reading the files a step left) is not the program's.
void suspend_large_allocation_counting(bool suspended);
// The size from which requests are counted (and may be failed):
// large_allocation unless set (1 counts every request, for a sweep over the
// small strings of rendering as well).
void count_allocations_from(size_t bytes);

}  // namespace lfxhost
