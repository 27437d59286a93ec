// The kernel's message services: formatting and printing of UTF-16 texts
// and of the kernel's own numbered messages, a named pool, and the
// available-memory query.
#include "messages/kernel_messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "common/utf16.h"
#include "contract/kernel_messages.h"
#include "kernel/session.h"
#include "messages/message_routines.h"

namespace lfxhost {

std::string utf8_of(const char16_t* text, int64_t units) {
    if (text == nullptr || units <= 0) return {};
    // Three bytes a unit is the most UTF-8 can need: a single unit takes up to three, a surrogate
    // pair four for its two units. The string is then cut to the length the conversion returns.
    std::string out(static_cast<size_t>(units) * 3, '\0');
    out.resize(static_cast<size_t>(lfx::common::utf8_from_utf16(text, units, out.data(), nullptr)));
    return out;
}

std::u16string utf16_of(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        uint32_t c = b;
        size_t n = 1;
        // The lead byte gives the sequence length and the first payload bits; each following byte
        // adds six. E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC, one unit.
        if (b >= 0xF0)
            n = 4, c = b & 0x07;
        else if (b >= 0xE0)
            n = 3, c = b & 0x0F;
        else if (b >= 0xC0)
            n = 2, c = b & 0x1F;
        // A sequence cut off by the end of the text becomes "?" and advances by one byte, which
        // keeps the loop below from reading past the end.
        if (i + n > text.size()) n = 1, c = '?';
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        // Above the 16-bit range a surrogate pair is written: 0x1F600 leaves 0xF600, whose upper
        // ten bits give 0xD83D and lower ten 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

namespace {

// The kernel's own numbered messages (printf formats).
const std::map<uint32_t, const char*>& kernel_catalogue() {
    static const std::map<uint32_t, const char*> texts = {
        {lfx::kernel_message::work_area_not_created, "%1zA work area could not be created%s."},
        {lfx::kernel_message::message_text_cut, "%2zThe message text was too long and was cut."},
    };
    return texts;
}

std::string vformat_prefixed(const std::string& format, va_list args) {
    // A level prefix is not a printf conversion: keep it aside.
    std::string prefix, body = format;
    // Left in place, "%1z" would be taken as the start of a conversion and swallow what follows.
    // It is put back in front after formatting, so that the print functions can read the level
    // from the text.
    if (body.size() >= 3 && body[0] == '%' && body[2] == 'z' && body[1] >= '1' && body[1] <= '3') {
        prefix = body.substr(0, 3);
        body.erase(0, 3);
    } else if (body.size() >= 3 && body[0] == '%' && body[1] == '*' && body[2] == 'z') {
        // The level comes as the first argument.
        const int level = va_arg(args, int);
        // The argument is consumed in any case, so the body's conversions stay in step; a level
        // outside 1 to 3 gives no prefix.
        if (level >= 1 && level <= 3) {
            const char level_prefix[4] = {'%', static_cast<char>('0' + level), 'z', '\0'};
            prefix.assign(level_prefix, 3);
        }
        body.erase(0, 3);
    }
    return prefix + vformat(body.c_str(), args);
}

int32_t deliver(const std::u16string& text, char16_t* buffer, int64_t capacity, int64_t* needed) {
    const auto units = static_cast<int64_t>(text.size());
    // needed gets the full length even when the copy is cut, so a caller can pass a null buffer to
    // learn the size. No terminating NUL is written, and the lengths count UTF-16 units, hence the
    // factor of two for bytes.
    if (needed != nullptr) *needed = units;
    if (buffer != nullptr && capacity > 0)
        std::memcpy(buffer, text.data(), static_cast<size_t>(std::min(units, capacity)) * 2);
    return 0;
}

log_level level_of(int64_t severity) {
    switch (severity) {
        case 4:
            return log_level::error;
        case 3:
            return log_level::warning;
        case 2:
            return log_level::note;
        default:
            return log_level::text;
    }
}

int32_t format_text(lfx::kernel_message_services*, const char16_t* format, int64_t length, char16_t* buffer,
                    int64_t capacity, int64_t* needed, va_list args) {
    va_list copy;
    va_copy(copy, args);
    std::string f;
    if (format == nullptr) {
        // No format: the first argument is the UTF-16 format.
        const auto* given = va_arg(copy, const char16_t*);
        // length is not used in this case: the format is measured up to its NUL, and the arguments
        // after it feed its conversions.
        int64_t units = 0;
        while (given != nullptr && given[units] != 0) ++units;
        f = utf8_of(given, units);
    } else {
        f = utf8_of(format, length);
    }
    const std::string text = vformat_prefixed(f, copy);
    va_end(copy);
    return deliver(utf16_of(text), buffer, capacity, needed);
}

int32_t print_text(lfx::kernel_message_services*, int64_t severity, const char16_t* text, int64_t length, va_list) {
    session::active().log().write(level_of(severity), utf8_of(text, length));
    return 0;
}

// Tries the catalogue above, then indb_kernel_text, and otherwise names the id: 0x1234 gives
// "Kernel message 0x00001234." The result can still begin with a level prefix, which callers that
// print must take off.
std::string kernel_text(int64_t id, va_list args) {
    auto it = kernel_catalogue().find(static_cast<uint32_t>(id));
    char fallback[64];
    if (it == kernel_catalogue().end()) {
        if (const char* text = indb_kernel_text(static_cast<uint32_t>(id))) return vformat_prefixed(text, args);
        std::snprintf(fallback, sizeof fallback, "Kernel message 0x%08X.", static_cast<uint32_t>(id));
        return fallback;
    }
    return vformat_prefixed(it->second, args);
}

int32_t format_message(lfx::kernel_message_services*, int64_t id, char16_t* buffer, int64_t capacity, int64_t* needed,
                       va_list args) {
    va_list copy;
    va_copy(copy, args);
    const std::string text = kernel_text(id, copy);
    va_end(copy);
    return deliver(utf16_of(text), buffer, capacity, needed);
}

int32_t print_message(lfx::kernel_message_services*, int64_t severity, int64_t id, va_list args) {
    va_list copy;
    va_copy(copy, args);
    std::string text = kernel_text(id, copy);
    va_end(copy);
    log_level level = level_of(severity);
    // The prefix is removed whatever the severity, but sets the level only when the caller gave 0:
    // "%2z" with severity 0 logs a warning, with severity 4 an error.
    if (text.size() >= 3 && text[0] == '%' && text[2] == 'z') {
        if (severity == 0)
            level = text[1] == '1' ? log_level::error : text[1] == '2' ? log_level::warning : log_level::note;
        text.erase(0, 3);
    }
    session::active().log().write(level, text);
    return 0;
}

// A pool whose base is what the kernel sees. It owns its blocks, and they are freed together with
// it; nothing here frees a single block.
struct named_pool : lfx::kernel_named_pool {
    std::vector<std::unique_ptr<char[]>> blocks;
    std::string pool_name;
};

int32_t release_named_pool(lfx::kernel_named_pool* pool) {
    delete static_cast<named_pool*>(pool);
    return 0;
}

void* allocate_named(lfx::kernel_named_pool* pool, int64_t size, int64_t) {
    if (size <= 0) return nullptr;
    auto* p = static_cast<named_pool*>(pool);
    // make_unique fills the block with zeros. Growth of the vector moves the pointers and not the
    // blocks, so addresses already handed out stay valid.
    p->blocks.push_back(std::make_unique<char[]>(static_cast<size_t>(size)));
    return p->blocks.back().get();
}

lfx::kernel_named_pool* create_named_pool(lfx::kernel_object*, const char* name, int64_t length) {
    auto* p = new named_pool();
    if (name != nullptr && length > 0) p->pool_name.assign(name, static_cast<size_t>(length));
    // Set after the assignment, since name points at pool_name's own characters and a later change
    // to pool_name could leave it dangling.
    p->name = p->pool_name.c_str();
    p->release = &release_named_pool;
    p->allocate = &allocate_named;
    return p;
}

// Quantity 46: the memory available for work, from the host's limit or, when
// none is set, from the system's available memory.
int32_t query_quantity(lfx::kernel_object*, int64_t quantity, int64_t, int64_t, double* result) {
    if (result == nullptr || quantity != 46) return -1;
    const int64_t limit = allocation_state::memory_limit();
    if (limit > 0) {
        *result = static_cast<double>(limit);
        return 0;
    }
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr) return -1;
    char line[256];
    // Stays -1 if no line matches, which tells the caller that result was not set. The figure read
    // is in kB: 2048 becomes 2097152 bytes.
    int32_t status = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            *result = static_cast<double>(kb) * 1024.0;
            status = 0;
            break;
        }
    }
    std::fclose(f);
    return status;
}

// The level word a journal keeps in front of a text printed at a severity.
const char* level_word(int64_t type) {
    switch (type) {
        case 2:
            return "NOTE: ";
        case 3:
            return "WARNING: ";
        case 4:
            return "ERROR: ";
        default:
            return "";
    }
}

// A kernel message's text with a leading level prefix taken off; severity
// 0 takes the prefix's level.
std::string kernel_text_at(int64_t& severity, int64_t id, va_list args) {
    std::string text = kernel_text(id, args);
    if (text.size() >= 3 && text[0] == '%' && text[2] == 'z' && text[1] >= '1' && text[1] <= '3') {
        // The two scales run in opposite directions: prefix 1, an error, is severity 4, and prefix
        // 3, a note, is severity 2.
        if (severity == 0) severity = text[1] == '1' ? 4 : text[1] == '2' ? 3 : 2;
        text.erase(0, 3);
    }
    return text;
}

// A journal made by the kernel: its messages wait for a reader.
struct host_journal : lfx::kernel_journal {
    struct message {
        int64_t type;
        std::u16string text;
    };
    std::vector<message> messages;
    lfx::journal_appender* reader = nullptr;
    std::string name;
};

// Valid for services that sit in a host_journal. the_services is a plain kernel_journal, so the
// functions installed there must not call this.
host_journal* journal_of(lfx::kernel_message_services* s) { return static_cast<host_journal*>(lfx::services_journal(s)); }
host_journal* journal_of(lfx::kernel_journal* j) { return static_cast<host_journal*>(j); }

void keep(host_journal* j, int64_t type, const std::string& text) {
    // With type 3, "disk full" is kept as "WARNING: disk full"; the type is stored as well and
    // reaches the reader with the text.
    j->messages.push_back({type, utf16_of(level_word(type) + text)});
}

// A text is kept as given, as the kernel's own print_text writes it.
int32_t journal_print_text(lfx::kernel_message_services* s, int64_t severity, const char16_t* text, int64_t length,
                           va_list) {
    keep(journal_of(s), severity, utf8_of(text, length));
    return 0;
}

int32_t journal_print_message(lfx::kernel_message_services* s, int64_t severity, int64_t id, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const std::string text = kernel_text_at(severity, id, copy);
    va_end(copy);
    keep(journal_of(s), severity, text);
    return 0;
}

void wipe(std::u16string& text) {
    // Writes through a volatile pointer are not dropped by the compiler, as plain writes to memory
    // about to be freed could be.
    volatile char16_t* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

int32_t journal_release(lfx::kernel_journal* j) {
    host_journal* h = journal_of(j);
    for (auto& m : h->messages) wipe(m.text);  // a message may quote connection text
    delete h;
    return 0;
}

// Every kept message goes to the reader in order and leaves the journal.
int32_t journal_replay(lfx::kernel_journal* j) {
    host_journal* h = journal_of(j);
    std::vector<host_journal::message> messages;
    // The list is emptied before the reader runs, so a message the reader adds to this journal
    // waits for the next replay and does not disturb the loop. Without a reader the messages are
    // dropped.
    messages.swap(h->messages);
    for (auto& m : messages) {
        if (h->reader != nullptr && h->reader->text != nullptr)
            h->reader->text(h->reader, m.text.data(), static_cast<int64_t>(m.text.size()), m.type);
        wipe(m.text);
    }
    return 0;
}

int32_t journal_write_message(lfx::kernel_journal* j, int64_t type, const char16_t* text, int64_t units) {
    if (text == nullptr || units < 0) return -1;
    // Stored as given, without a level word, unlike the print functions. A text of zero units is
    // kept too and counts as a held message.
    journal_of(j)->messages.push_back({type, std::u16string(text, static_cast<size_t>(units))});
    return 0;
}

int32_t journal_holds_messages(lfx::kernel_journal* j) { return journal_of(j)->messages.empty() ? 0 : 1; }

int32_t journal_attach(lfx::kernel_journal* j, int64_t code, lfx::journal_appender* appender) {
    // A null appender detaches the reader, whatever the code. Otherwise code and tag must both
    // match before the pointer is stored; the journal does not own the appender, which has to
    // outlive any replay that uses it.
    if (appender == nullptr) {
        journal_of(j)->reader = nullptr;
        return 0;
    }
    if (code != lfx::journal_attach_code || appender->tag != lfx::journal_appender_tag) return -1;
    journal_of(j)->reader = appender;
    return 0;
}

lfx::kernel_journal* create_journal(lfx::kernel_object*, const lfx::journal_creation_record*,
                                    lfx::kernel_message_services*, const char* name) {
    auto* j = new (std::nothrow) host_journal();
    if (j == nullptr) return nullptr;
    if (name != nullptr) j->name = name;
    j->services.format_text = &format_text;
    j->services.format_message = &format_message;
    j->services.print_text = &journal_print_text;
    j->services.print_message = &journal_print_message;
    j->release = &journal_release;
    j->replay = &journal_replay;
    j->write_message = &journal_write_message;
    j->holds_messages = &journal_holds_messages;
    j->attach = &journal_attach;
    return j;
}

// The global journal keeps nothing: what is written to it is in the log
// at once, so it never holds a message to replay.
int32_t global_release(lfx::kernel_journal*) { return 0; }
int32_t global_replay(lfx::kernel_journal*) { return 0; }
int32_t global_write_message(lfx::kernel_journal*, int64_t type, const char16_t* text, int64_t units) {
    session::active().log().write(level_of(type), utf8_of(text, units));
    return 0;
}
int32_t global_holds_messages(lfx::kernel_journal*) { return 0; }
int32_t global_attach(lfx::kernel_journal*, int64_t, lfx::journal_appender*) { return 0; }

// One journal for the whole process, in static storage, which is why its release does nothing. The
// braces clear any member not assigned below.
lfx::kernel_journal the_services = [] {
    lfx::kernel_journal s{};
    s.services.format_text = &format_text;
    s.services.print_text = &print_text;
    s.services.format_message = &format_message;
    s.services.print_message = &print_message;
    s.release = &global_release;
    s.replay = &global_replay;
    s.write_message = &global_write_message;
    s.holds_messages = &global_holds_messages;
    s.attach = &global_attach;
    return s;
}();

}  // namespace

void install_kernel_message_services(lfx::kernel_object* kernel) {
    lfx::kernel_message_view* k = lfx::kernel_view(kernel);
    k->create_named_pool = &create_named_pool;
    k->create_journal = &create_journal;
    // The kernel gets the address of a member inside the_services, so that object must exist as
    // long as the kernel uses it.
    k->message_services = &the_services.services;
    k->query_quantity = &query_quantity;
}

}  // namespace lfxhost
