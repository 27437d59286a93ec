// Conversion between UTF-16 (table services, kernel messages) and the
// session encoding (the log, the host's text routines) through the host's
// transcoders, into buffers sized here: 1, 2, 4, 8 and 16 times the first
// size, and a successful first fit into a larger buffer is repeated once
// into an exact one.
#include <cstring>
#include <string>

#include "common/utf16.h"
#include "contract/nls_records.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_messages.h"

namespace lfx {

namespace {

// Limits the conversion calls made for one text, the repeat into an exact buffer included.
constexpr int max_tries = 5;

// Gives null while no kernel is bound. Both print helpers then drop their message, so a conversion
// can still run and return its code.
kernel_message_services* services() {
    return globals::kernel != nullptr ? kernel_view(globals::kernel)->message_services : nullptr;
}

// Can be null. Both entry points test for that and hand the loop a null transcoder, which ends in
// 9999.
nls_context_record* nls() { return static_cast<nls_context_record*>(context()->nls_context); }

// The first 100 units of a text, then "..." when it is longer, else ".".
std::string shown_text(const char16_t* text, int64_t units) {
    const int64_t n = units > 100 ? 100 : units;
    // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two
    // units, so 100 units fit in the 304 bytes reserved. The resize then cuts the string to the
    // count the conversion returns. units must not be negative here.
    std::string out(static_cast<size_t>(n) * 3 + 4, '\0');
    out.resize(static_cast<size_t>(common::utf8_from_utf16(text, n, out.data(), nullptr)));
    return out + (units > 100 ? "..." : ".");
}

std::string shown_text(const char* text, int64_t bytes) {
    const int64_t n = bytes > 100 ? 100 : bytes;
    return std::string(text, static_cast<size_t>(n)) + (bytes > 100 ? "..." : ".");
}

void print_status(int32_t severity, uint32_t status) {
    if (kernel_message_services* s = services()) kernel_print_message(s, severity, static_cast<int32_t>(status));
}

template <class... A>
void print_message(int32_t severity, uint32_t id, A... args) {
    if (kernel_message_services* s = services()) kernel_print_message(s, severity, static_cast<int32_t>(id), args...);
}

// The loop both directions share.  alloc/release work in bytes.
template <class Alloc, class Release, class Fail>
int32_t convert_loop(transcoder* t, const void* input, int64_t input_bytes, int64_t first_size, Alloc alloc,
                     Release release, Fail fail, void** out, int64_t* produced_out) {
    *out = nullptr;
    *produced_out = 0;
    // Code 0 matches neither case the fail callbacks test for, so a missing transcoder gives the
    // general failure message and 9999; detail 0 leaves out the status line.
    if (t == nullptr || t->convert == nullptr) return fail(0, 0);
    // An empty text still asks for one byte, and the doubling needs a start above zero.
    int64_t size = first_size > 0 ? first_size : 1;
    bool exact_done = false;
    for (int attempt = 0; attempt < max_tries; ++attempt) {
        void* buffer = alloc(size);
        if (buffer == nullptr) return fail(1016, size);
        int64_t produced = 0;
        int32_t flags = 1;
        const auto status = static_cast<uint32_t>(t->convert(t, input, input_bytes, buffer, size, &produced, &flags));
        if (status == 0 || status == transcode_status::substituted) {
            // A fit with room to spare is given back and converted again at the size just
            // reported: ten units that become 15 bytes fail at 10, fit at 20 and are kept at 15.
            // exact_done lets this happen once; without it an empty result, 0 produced in a buffer
            // of 1, would repeat until the attempts ran out.
            if (produced != size && !exact_done) {
                release(buffer, size);
                size = produced > 0 ? produced : 1;
                exact_done = true;
                continue;
            }
            // Printed on the pass whose buffer is kept, so the exact repeat does not double the
            // message.
            if (status == transcode_status::substituted) print_status(3, status);
            *out = buffer;
            *produced_out = produced;
            return status == 0 ? 0 : 4;
        }
        // Done before the failing status is examined, so no path below leaves a block behind.
        release(buffer, size);
        if (status == transcode_status::too_small) {
            size *= 2;
            continue;
        }
        // Ends the loop without another attempt. The code is the one for spent attempts too, and
        // the printed message tells the two apart.
        if (status == transcode_status::impossible) {
            print_status(4, status);
            return 1012;
        }
        fail(9999, static_cast<int64_t>(status));
        return 9999;
    }
    return fail(1012, -1);
}

}  // namespace

// length counts UTF-16 units, a negative one meaning that a zero unit ends the text; *out_length
// counts bytes. On 0 or 4 *out is a block from pool, to which no terminator is added here; on
// other codes the outputs stay null and 0. pool must not be null.
int32_t transcode_from_utf16(const char16_t* text, int64_t length, memory_pool* pool, char** out,
                             int32_t* out_length) {
    *out = nullptr;
    *out_length = 0;
    if (length < 0) {
        length = 0;
        while (text != nullptr && text[length] != 0) ++length;
    }
    nls_context_record* n = nls();
    auto alloc = [&](int64_t size) { return pool->allocate(pool, size, 0x2004); };
    auto release = [&](void* block, int64_t) { pool->free(pool, block, -1, 4); };
    auto fail = [&](int32_t code, int64_t detail) -> int32_t {
        const std::string shown = shown_text(text, length);
        if (code == 1016) {
            print_message(4, indb_message::utf16_no_memory, length, detail, shown.c_str());
        } else if (code == 1012) {
            print_message(4, indb_message::utf16_tries_used, max_tries + 1, length, shown.c_str());
        } else {
            print_message(2, indb_message::utf16_failed, shown.c_str());
            if (detail != 0) print_status(2, static_cast<uint32_t>(detail));
            code = 9999;
        }
        return code;
    };
    void* buffer = nullptr;
    int64_t produced = 0;
    // Starts at one byte per unit, an exact first fit when each unit becomes one byte: 8 units are
    // 16 input bytes and 8 output bytes.
    const int32_t rc = convert_loop(n != nullptr ? n->utf16_to_session : nullptr, text, length * 2, length, alloc,
                                    release, fail, &buffer, &produced);
    if (rc == 0 || rc == 4) {
        *out = static_cast<char*>(buffer);
        *out_length = static_cast<int32_t>(produced);
    }
    return rc;
}

// Here length counts bytes and *out_length UTF-16 units. A null pool ends in 1016, since alloc
// then yields nothing.
int32_t transcode_to_utf16(const char* text, int32_t length, kernel_named_pool* pool, char16_t** out,
                           int64_t* out_length) {
    *out = nullptr;
    *out_length = 0;
    if (length < 0) length = static_cast<int32_t>(string_length(text));
    nls_context_record* n = nls();
    const char* pool_name = pool != nullptr && pool->name != nullptr ? pool->name : "";
    auto alloc = [&](int64_t size) { return pool != nullptr ? pool->allocate(pool, size, 0) : nullptr; };
    // Gets only blocks that alloc returned, so pool is not null here.
    auto release = [&](void* block, int64_t) {
        if (pool->free != nullptr) pool->free(pool, block);
    };
    auto fail = [&](int32_t code, int64_t detail) -> int32_t {
        const std::string shown = shown_text(text, length);
        if (code == 1016) {
            print_message(4, indb_message::session_no_memory, length, detail, pool_name, shown.c_str());
        } else if (code == 1012) {
            print_message(4, indb_message::session_tries_used, max_tries + 1, pool_name, length, shown.c_str());
        } else {
            print_message(2, indb_message::session_failed, pool_name, shown.c_str());
            if (detail != 0) print_status(2, static_cast<uint32_t>(detail));
            code = 9999;
        }
        return code;
    };
    void* buffer = nullptr;
    int64_t produced = 0;
    // Two output bytes per input byte are enough when a byte gives at most one unit: 3 single-byte
    // characters start at 6 bytes, fill them and need no second pass.
    const int32_t rc = convert_loop(n != nullptr ? n->session_to_utf16 : nullptr, text, length, int64_t{length} * 2,
                                    alloc, release, fail, &buffer, &produced);
    if (rc == 0 || rc == 4) {
        *out = static_cast<char16_t*>(buffer);
        *out_length = produced / 2;
    }
    return rc;
}

}  // namespace lfx
