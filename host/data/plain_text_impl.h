// Templates of plain_text.h.
#pragma once

#include <cstring>
#include <thread>

namespace lfxhost {

namespace plain_text_detail {
constexpr size_t window_bytes = size_t{2} << 20;
void release_pages(const char* begin, const char* end);
}  // namespace plain_text_detail

template <class Work>
bool run_pieces(size_t pieces, Work&& work) {
    std::vector<char> ok(pieces, 0);
    std::vector<std::thread> workers;
    for (size_t k = 1; k < pieces; ++k) workers.emplace_back([&ok, &work, k] { ok[k] = work(k) ? 1 : 0; });
    if (pieces > 0) ok[0] = work(size_t{0}) ? 1 : 0;
    for (std::thread& w : workers) w.join();
    for (char k : ok)
        if (!k) return false;
    return true;
}

template <class Window>
bool for_each_window(const char* text, size_t begin, size_t end, bool mapped, bool plain_only, Window&& window) {
    size_t at = begin;
    while (at < end) {
        size_t stop = end;
        if (end - at > plain_text_detail::window_bytes) {
            const size_t from = at + plain_text_detail::window_bytes;
            const char* nl = static_cast<const char*>(std::memchr(text + from, '\n', end - from));
            if (nl != nullptr) stop = static_cast<size_t>(nl - text) + 1;
        }
        const size_t size = stop - at;
        if (plain_only &&
            (std::memchr(text + at, '"', size) != nullptr || std::memchr(text + at, '\r', size) != nullptr))
            return false;
        if (!window(at, stop)) return false;
        if (mapped) plain_text_detail::release_pages(text + at, text + stop);
        at = stop;
    }
    return true;
}

template <class Window>
bool for_each_plain_window(const char* text, size_t begin, size_t end, bool mapped, Window&& window) {
    return for_each_window(text, begin, end, mapped, true, window);
}

template <class Line>
bool for_each_line(const char* text, size_t begin, size_t end, Line&& line) {
    size_t at = begin;
    while (at < end) {
        const char* first = text + at;
        const char* nl = static_cast<const char*>(std::memchr(first, '\n', end - at));
        const char* stop = nl != nullptr ? nl : text + end;
        at = static_cast<size_t>(stop - text) + 1;
        if (!line(first, stop)) return false;
    }
    return true;
}

}  // namespace lfxhost
