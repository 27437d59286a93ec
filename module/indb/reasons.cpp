// The reasons journal of an eligibility record: each reason against
// in-database processing is formatted as "   n) text" into the record's
// buffer and kept as a line in the journal's named kernel pool; a flush
// prints them after a heading (one reason without its number) and releases
// the journal, its pool and the count.
#include <cstdarg>
#include <cstring>
#include <string>

#include "common/secret_mask.h"
#include "common/utf16.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_messages.h"

namespace lfx {

namespace {

constexpr uint32_t no_memory_status = 0x803FC002u;
constexpr char pool_name[] = " for SQL reasons";

struct reason_line {
    reason_line* next;
    int64_t units;
    char16_t* text;
};

struct reason_journal {
    reason_line* head;
    reason_line* tail;
};

kernel_message_services* services_of(kernel_object* kernel) {
    return kernel != nullptr ? kernel_view(kernel)->message_services : nullptr;
}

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
    if (r->kernel == nullptr) r->kernel = globals::kernel;
    kernel_message_view* k = r->kernel != nullptr ? kernel_view(r->kernel) : nullptr;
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
        auto* j = static_cast<reason_journal*>(r->pool->allocate(r->pool, sizeof(reason_journal), 0));
        if (j == nullptr) {
            print_failure(r, u"Failed to create journal in zsqlwhy", 0);
            return false;
        }
        j->head = j->tail = nullptr;
        r->journal = j;
    }
    if (r->buffer == nullptr) {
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

int32_t format_with(kernel_message_services* s, const char16_t* format, int64_t length, char16_t* buffer,
                    int64_t capacity, int64_t* needed, ...) {
    va_list args;
    va_start(args, needed);
    const int32_t status = s->format_text(s, format, length, buffer, capacity, needed, args);
    va_end(args);
    return status;
}

void format_number(zsql_reasons* r, kernel_message_services* s, int32_t number) {
    int64_t needed = 0;
    format_with(s, u"   %d) ", 7, r->buffer, r->capacity, &needed, number);
    r->used = needed < r->capacity ? needed : r->capacity;
}

int32_t append(zsql_reasons* r, bool by_id, uint32_t id, const char16_t* format, va_list args) {
    if (!prepare(r)) return 1;
    kernel_message_services* s = services_of(r->kernel);
    if (s == nullptr) return 1;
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
    r->used += needed < room ? needed : room;
    auto* journal = static_cast<reason_journal*>(r->journal);
    auto* line = static_cast<reason_line*>(r->pool->allocate(r->pool, sizeof(reason_line), 0));
    auto* text = line != nullptr ? static_cast<char16_t*>(r->pool->allocate(r->pool, r->used * 2 + 2, 0)) : nullptr;
    if (text == nullptr) {
        print_failure(r, u"Failed to write buffer to journal in zsqlwhy", no_memory_status);
        return 1;
    }
    std::memcpy(text, r->buffer, static_cast<size_t>(r->used) * 2);
    line->next = nullptr;
    line->units = r->used;
    line->text = text;
    if (journal->tail != nullptr)
        journal->tail->next = line;
    else
        journal->head = line;
    journal->tail = line;
    return 0;
}

// Writes one journal line to the log, password values masked.
void write_line(const char16_t* text, int64_t units, bool blank_number) {
    std::string line(static_cast<size_t>(units) * 3 + 1, '\0');
    line.resize(static_cast<size_t>(common::utf8_from_utf16(text, units, line.data(), nullptr)));
    if (blank_number) {
        const size_t close = line.find(')');
        if (close != std::string::npos) std::memset(line.data(), ' ', close + 1);
    }
    std::string masked = common::mask_secrets(line);
    common::wipe_secret(line.data(), line.size());
    write_log_text(context()->host_task->host_task_data, masked.c_str(), static_cast<int64_t>(masked.size()),
                   static_cast<int64_t>(masked.size()));
}

int32_t flush(zsql_reasons* r, const char* display_name) {
    int32_t result = 0;
    if (!r->quiet && r->count > 0) {
        auto* journal = static_cast<reason_journal*>(r->journal);
        if (r->count == 1) {
            if (emit_kernel_message(indb_message::one_reason, display_name, 1) > 4) result = 1;
            if (journal != nullptr && journal->head != nullptr)
                write_line(journal->head->text, journal->head->units, true);
        } else {
            if (emit_kernel_message(indb_message::several_reasons, display_name, r->count) > 4) result = 1;
            if (journal != nullptr) {
                set_message_state(0, -1);
                for (const reason_line* l = journal->head; l != nullptr; l = l->next) write_line(l->text, l->units, false);
                set_message_state(0, 0);
            }
        }
    }
    // Release: the lines are wiped (a reason may quote connection text).
    if (auto* journal = static_cast<reason_journal*>(r->journal))
        for (reason_line* l = journal->head; l != nullptr; l = l->next)
            common::wipe_secret(l->text, static_cast<size_t>(l->units) * 2);
    if (r->buffer != nullptr) common::wipe_secret(r->buffer, static_cast<size_t>(r->capacity) * 2);
    if (r->pool != nullptr) r->pool->release(r->pool);
    r->pool = nullptr;
    r->journal = nullptr;
    r->buffer = nullptr;
    r->used = 0;
    r->capacity = 0;
    r->count = 0;
    return result;
}

}  // namespace

int32_t zsqlwhy(zsql_reasons* reasons, uint32_t id, ...) {
    if (reasons == nullptr) return 1;
    va_list args;
    va_start(args, id);
    int32_t rc;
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
    if (format == nullptr)
        rc = flush(reasons, va_arg(args, const char*));
    else
        rc = append(reasons, false, 0, format, args);
    va_end(args);
    return rc;
}

}  // namespace lfx
