// Templates of plain_text.h.
#pragma once

#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "kernel/worker_thread.h"

namespace lfxhost {

namespace plain_text_detail {
constexpr size_t window_bytes = size_t{2} << 20;
void release_pages(const char* begin, const char* end);
}  // namespace plain_text_detail

template <class Work>
bool run_pieces(size_t pieces, Work&& work) {
    // A char for each piece rather than vector<bool>, whose packed bits threads cannot set at the
    // same time without a data race.
    std::vector<char> ok(pieces, 0);
    // What a piece's work threw (memory that ran out on its thread): the
    // first goes on from the calling thread once every piece has ended.
    std::vector<std::exception_ptr> errors(pieces);
    const auto run = [&ok, &errors, &work](size_t k) {
        try {
            ok[k] = work(k) ? 1 : 0;
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    // Room for every thread first: nothing but a thread's start can fail
    // once one runs.
    std::vector<worker_thread> workers;
    std::vector<size_t> inline_pieces;
    workers.reserve(pieces);
    inline_pieces.reserve(pieces);
    for (size_t k = 1; k < pieces; ++k) {
        try {
            workers.emplace_back(run, k);
        } catch (const std::system_error&) {
            inline_pieces.push_back(k);  // no thread to be had: run here
        }
    }
    // Runs after the threads are started, so that the calling thread works alongside them.
    if (pieces > 0) run(0);
    for (size_t k : inline_pieces) run(k);
    // The threads use ok, errors and work by reference, so they must end before the results are
    // read or this call returns.
    for (worker_thread& w : workers) w.join();
    // A throw outranks a false, and of several throws the one from the lowest-numbered piece is
    // passed on, whichever came first in time.
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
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
            // The search starts a full window in, so the window grows to take in the line it would
            // have cut; with no line break left it runs to the end.
            const size_t from = at + plain_text_detail::window_bytes;
            const char* nl = static_cast<const char*>(std::memchr(text + from, '\n', end - from));
            if (nl != nullptr) stop = static_cast<size_t>(nl - text) + 1;
        }
        const size_t size = stop - at;
        // Earlier windows have already been handed over by now, so after a false return the caller
        // may hold results for part of the text.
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
        // Without a final line break this becomes end + 1, which still ends the loop. "a\n\nb"
        // gives "a", an empty line and "b", while "a\n" gives just "a".
        at = static_cast<size_t>(stop - text) + 1;
        if (!line(first, stop)) return false;
    }
    return true;
}

}  // namespace lfxhost
