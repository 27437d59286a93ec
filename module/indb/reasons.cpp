// The reasons journal of an eligibility record: each reason against
// in-database processing is formatted as "   n) text" into the record's
// buffer and written into a kernel journal as a plain message; a flush
// prints them after a heading (one reason drained without its number,
// several replayed into the log) and releases the journal, its pool and
// the count.
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_messages.h"

namespace lfx {

namespace {

// Collects numbered reasons one call at a time and prints them together when asked. An append runs
// prepare, which makes the pool, journal and buffer where they are missing, formats number and
// text into the one shared buffer, and writes the filled part to the journal. A flush uses the
// count to choose between one drained line and a replay of the journal; release, its last step,
// empties the record so that the next append starts again from number 1. The zsql_reasons record
// carries all state between calls.
constexpr uint32_t no_memory_status = 0x803FC002u;
constexpr char pool_name[] = " for SQL reasons";

kernel_message_services* services_of(kernel_object* kernel) {
    return kernel != nullptr ? kernel_view(kernel)->message_services : nullptr;
}

kernel_journal* journal_of(zsql_reasons* r) { return static_cast<kernel_journal*>(r->journal); }

// Prints only when the kernel has message services. A status of 0 means there is no code to
// explain, so the text then stands alone.
void print_failure(zsql_reasons* r, const char16_t* text, uint32_t status) {
    kernel_message_services* s = services_of(r->kernel);
    if (s == nullptr) return;
    int32_t n = 0;
    while (text[n] != 0) ++n;
    kernel_print_text(s, 4, text, n);
    if (status != 0) kernel_print_message(s, 4, static_cast<int32_t>(status));
}

// Pool, journal and buffer on first use; false (printed) when one cannot
// be made.
bool prepare(zsql_reasons* r) {
    // A record without a kernel takes the global one and keeps it, so later calls on the record
    // print through the same kernel.
    if (r->kernel == nullptr) r->kernel = globals::kernel;
    kernel_message_view* k = r->kernel != nullptr ? kernel_view(r->kernel) : nullptr;
    // Each part is made only while its pointer is null, so after a failure the next call keeps
    // what exists and retries the missing part. The pool must come first because the journal is
    // created on it and the buffer allocated from it.
    if (r->pool == nullptr) {
        r->pool = k != nullptr && k->create_named_pool != nullptr
                      ? k->create_named_pool(r->kernel, pool_name, sizeof pool_name - 1)
                      : nullptr;
        if (r->pool == nullptr) {
            print_failure(r, u"Failed to create memory pool in zsqlwhy", no_memory_status);
            return false;
        }
    }
    if (r->journal == nullptr) {
        journal_creation_record record{};
        record.size = 2000;
        record.flags = 0x130000;
        record.pool = r->pool;
        r->journal = k != nullptr && k->create_journal != nullptr
                         ? k->create_journal(r->kernel, &record, k->message_services, pool_name)
                         : nullptr;
        if (r->journal == nullptr) {
            print_failure(r, u"Failed to create journal in zsqlwhy", 0);
            return false;
        }
    }
    if (r->buffer == nullptr) {
        // Capacity counts UTF-16 units, not bytes: 2000 bytes hold 1000 units. It goes back to 0
        // on failure so that it does not describe a missing buffer.
        r->capacity = 1000;
        r->buffer = static_cast<char16_t*>(r->pool->allocate(r->pool, 2000, 0));
        if (r->buffer == nullptr) {
            r->capacity = 0;
            print_failure(r, u"Not enough memory to allocate message buffer in zsqlwhy", no_memory_status);
            return false;
        }
    }
    return true;
}

// Turns ordinary arguments into the va_list that format_text takes; the arguments after needed
// must match the format.
int32_t format_with(kernel_message_services* s, const char16_t* format, int64_t length, char16_t* buffer,
                    int64_t capacity, int64_t* needed, ...) {
    va_list args;
    va_start(args, needed);
    const int32_t status = s->format_text(s, format, length, buffer, capacity, needed, args);
    va_end(args);
    return status;
}

// Each entry starts at the front of the buffer and overwrites the previous one. Number 1 gives "
// 1) ", so when needed comes back as 6, used is 6 and append has 994 units left for the text.
void format_number(zsql_reasons* r, kernel_message_services* s, int32_t number) {
    int64_t needed = 0;
    format_with(s, u"   %d) ", 7, r->buffer, r->capacity, &needed, number);
    r->used = needed < r->capacity ? needed : r->capacity;
}

// Returns 0 once the reason is in the journal, otherwise 1. The args list can be walked only once,
// so just one of the two format calls below receives it.
int32_t append(zsql_reasons* r, bool by_id, uint32_t id, const char16_t* format, va_list args) {
    if (!prepare(r)) return 1;
    kernel_journal* journal = journal_of(r);
    kernel_message_services* s = journal_services(journal);
    r->count += 1;
    format_number(r, s, r->count);
    int64_t needed = 0;
    const int64_t room = r->capacity - r->used;
    int32_t status;
    if (by_id) {
        status = s->format_message(s, int64_t{id}, r->buffer + r->used, room, &needed, args);
    } else {
        int64_t n = 0;
        while (format[n] != 0) ++n;
        status = s->format_text(s, format, n, r->buffer + r->used, room, &needed, args);
    }
    if (status != 0) {
        print_failure(r, by_id ? u"Failed to write status to buffer in zsqlwhy" : u"Failed to write message to buffer in zsqlwhy",
                      static_cast<uint32_t>(status));
        return 1;
    }
    // When needed exceeds the room, used is capped at the capacity, so the journal write takes
    // only units inside the buffer.
    r->used += needed < room ? needed : room;
    status = journal->write_message(journal, 0, r->buffer, r->used);
    if (status != 0) {
        print_failure(r, u"Failed to write buffer to journal in zsqlwhy", static_cast<uint32_t>(status));
        return 1;
    }
    return 0;
}

void release(zsql_reasons* r) {
    // The journal goes before the pool it was created on, and the buffer is wiped while its memory
    // still belongs to the record. Doubling turns units into bytes.
    if (kernel_journal* journal = journal_of(r)) journal->release(journal);
    if (r->buffer != nullptr) common::wipe_secret(r->buffer, static_cast<size_t>(r->capacity) * 2);
    if (r->pool != nullptr) r->pool->release(r->pool);
    r->pool = nullptr;
    r->journal = nullptr;
    r->buffer = nullptr;
    r->used = 0;
    r->capacity = 0;
    r->count = 0;
}

// A quiet record, or one without reasons, prints nothing and is only released. The result turns to
// 1 when a heading returns more than 4 or the output fails.
int32_t flush(zsql_reasons* r, const char* display_name) {
    int32_t result = 0;
    kernel_journal* journal = journal_of(r);
    void* task = context()->host_task->host_task_data;
    if (!r->quiet && r->count > 0) {
        if (r->count == 1) {
            if (emit_kernel_message(indb_message::one_reason, display_name, 1) > 4) result = 1;
            if (journal != nullptr) {
                // The drained line in the session encoding, its number
                // blanked out (three bytes a unit hold any UTF-8 text).
                std::vector<char> text(static_cast<size_t>(r->capacity) * 3 + 2, '\0');
                // Goes in as the size of the vector, 3002 bytes for a capacity of 1000, and comes
                // back as the length of the drained text.
                int64_t length = static_cast<int64_t>(text.size());
                if (qvjnltobuf(journal, text.data(), &length, nullptr, nullptr, 0) != 0) {
                    print_failure(r, u"qvjnltobuf failed in zsqlwhy", 1);
                    return 1;
                }
                std::string line(text.data(), static_cast<size_t>(length));
                const size_t close = line.find(')');
                // In "   1) text" the first ")" is at index 4, so five bytes become blanks and the
                // text keeps its column.
                if (close != std::string::npos) std::memset(line.data(), ' ', close + 1);
                std::string masked = common::mask_secrets(line);
                common::wipe_secret(line.data(), line.size());
                common::wipe_secret(text.data(), text.size());
                write_log_text(task, masked.c_str(), static_cast<int64_t>(masked.size()),
                               static_cast<int64_t>(masked.size()));
            }
        } else {
            if (emit_kernel_message(indb_message::several_reasons, display_name, r->count) > 4) result = 1;
            if (journal != nullptr) {
                set_message_state(0, -1);
                print_control_code(task, 19, 1);
                const auto routed = static_cast<int32_t>(
                    route_journal_to_log(task, journal, route_flag::page_marker | route_flag::level_prefix));
                print_control_code(task, 19, 1);
                set_message_state(0, 0);
                if (routed < 0) {
                    report_host_rc(nullptr, routed);
                    result = 1;
                }
            }
        }
    }
    release(r);
    return result;
}

}  // namespace

int32_t zsqlwhy(zsql_reasons* reasons, uint32_t id, ...) {
    if (reasons == nullptr) return 1;
    va_list args;
    va_start(args, id);
    int32_t rc;
    // An id of 0 asks for the flush, and the next argument is then read as the display name, so
    // the caller must pass a const char* there.
    if (id == 0)
        rc = flush(reasons, va_arg(args, const char*));
    else
        rc = append(reasons, true, id, nullptr, args);
    va_end(args);
    return rc;
}

int32_t zsqlwhy_text(zsql_reasons* reasons, const char16_t* format, ...) {
    if (reasons == nullptr) return 1;
    va_list args;
    va_start(args, format);
    int32_t rc;
    // A null format plays the part that id 0 plays in zsqlwhy, with the same display name expected
    // next.
    if (format == nullptr)
        rc = flush(reasons, va_arg(args, const char*));
    else
        rc = append(reasons, false, 0, format, args);
    va_end(args);
    return rc;
}

}  // namespace lfx
