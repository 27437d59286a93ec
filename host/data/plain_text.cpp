/*
 * Maps a file read-only for the life of its mapped_file and cuts text into pieces at line breaks,
 * so that no line is split between two threads. The thread count comes from the active session,
 * while the number of pieces also depends on the size of the text. Pages already read can be
 * dropped while the mapping stays in place.
 */
#include "data/plain_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "kernel/session.h"

namespace lfxhost {

mapped_file::mapped_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    struct stat st {};
    // mmap refuses a length of zero, so an empty file leaves data_ null just as a failed open
    // does.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            ::madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
            data_ = static_cast<const char*>(p);
            size_ = static_cast<size_t>(st.st_size);
        }
    }
    ::close(fd);
}

mapped_file::~mapped_file() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

int read_threads() {
    const session* s = session::find_active();
    if (s == nullptr || !s->options().threads) return 1;
    const int64_t count = s->options().cpu_count();
    return static_cast<int>(std::clamp<int64_t>(count, 1, 64));
}

std::vector<size_t> line_aligned_bounds(const char* text, size_t size, int parts) {
    // Pieces of less than 64 KiB are not worth a thread.
    const size_t most = size / (size_t{64} << 10) + 1;
    // 200 KiB asked for in 8 parts gives most = 4, hence 4 pieces.
    const size_t n = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(parts, 1)), most));
    std::vector<size_t> bounds(n + 1, size);
    bounds[0] = 0;
    for (size_t t = 1; t < n; ++t) {
        // A long line can carry the previous bound beyond this even cut; taking the larger keeps
        // the bounds in order, and once one reaches size the remaining pieces are empty.
        const size_t b = std::max(bounds[t - 1], size / n * t);
        const char* nl = b < size ? static_cast<const char*>(std::memchr(text + b, '\n', size - b)) : nullptr;
        bounds[t] = nl != nullptr ? static_cast<size_t>(nl - text) + 1 : size;
    }
    return bounds;
}

namespace plain_text_detail {

void release_pages(const char* begin, const char* end) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inwards, since a page cut by either end also holds neighbouring text: with 4096-byte
    // pages, 5000 to 20000 releases 8192 to 16384.
    const uintptr_t lo = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t hi = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

}  // namespace plain_text_detail

}  // namespace lfxhost
