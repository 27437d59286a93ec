// Readers of kernel journals: qvjnltobuf drains a journal into a caller's
// buffer (lines in the session encoding, or the UTF-16 text itself), and
// route_journal_to_log replays one into the log, a chunk of at most 8180
// units at a time, turning the level word of a note, warning or error into
// the log's level prefix when asked.
#include <cstring>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "contract/nls_records.h"
#include "frame/host_binding.h"
#include "indb/indb.h"

namespace lfx {

namespace {

// Counted in UTF-16 units before conversion, so a converted chunk can hold more bytes than this.
constexpr int64_t chunk_units = 8180;
// In bytes. It limits a session-encoded line handed to the callback and is also the piece size for
// raw bytes going to the log.
constexpr int64_t callback_cut = 999;

nls_context_record* nls() { return static_cast<nls_context_record*>(context()->nls_context); }

// The session encoding: the national-language services' number, else 62.
int32_t session_encoding() {
    const nls_context_record* n = nls();
    return n != nullptr && n->session_encoding != 0 ? n->session_encoding : encoding_number::fallback;
}

// Null is a usable answer: converted() then falls back to low bytes. Without the lookup routine
// only the session's own encoding can be served, so a request for the fallback number, made while
// the session number is 0, also gives null.
transcoder* transcoder_to(int32_t encoding) {
    nls_context_record* n = nls();
    if (n == nullptr) return nullptr;
    if (n->utf16_to_encoding != nullptr) return n->utf16_to_encoding(encoding);
    return encoding == n->session_encoding ? n->utf16_to_session : nullptr;
}

// The low byte of each unit: the text when it cannot be converted.
std::string low_bytes(const char16_t* text, int64_t units) {
    // One byte per unit keeps the length equal to units, but characters above 0xFF are lost:
    // U+20AC becomes 0xAC.
    std::string out(static_cast<size_t>(units), '\0');
    for (int64_t i = 0; i < units; ++i) out[static_cast<size_t>(i)] = static_cast<char>(text[i] & 0xFF);
    return out;
}

// The text in the transcoder's encoding (three bytes a unit hold any UTF-8
// text); a failed conversion, or none, gives the low bytes.
std::string converted(transcoder* t, const char16_t* text, int64_t units) {
    if (t == nullptr || t->convert == nullptr || units == 0) return low_bytes(text, units);
    // A surrogate pair is two units and four UTF-8 bytes, within the six reserved for it.
    std::string out(static_cast<size_t>(units) * 3 + 4, '\0');
    int64_t produced = 0;
    int32_t flags = 1;
    const auto status = static_cast<uint32_t>(
        t->convert(t, text, units * 2, out.data(), static_cast<int64_t>(out.size()), &produced, &flags));
    // Substituted characters still count as a conversion; any other nonzero status discards the
    // partial output and starts again from the original units.
    if (status != 0 && status != transcode_status::substituted) return low_bytes(text, units);
    out.resize(static_cast<size_t>(produced));
    return out;
}

int32_t null_handler() { return 0; }

// The zeroed record matters: words that a reader does not set stay null or 0, and
// journal_drain_raw relies on that to find its buffer.
journal_appender make_appender() {
    journal_appender a;
    std::memset(&a, 0, sizeof a);
    a.tag = journal_appender_tag;
    a.handler_16 = &null_handler;
    a.handler_24 = &null_handler;
    return a;
}

// qvjnltobuf's words: callback 104, session-encoded buffer 112, capacity
// 120, filled 128, callback data 136, transcoder 144, UTF-16 buffer 160.
journal_callback callback_of(journal_appender* a) { return reinterpret_cast<journal_callback>(a->user_104); }

int32_t journal_drain_transcode(journal_appender* a, const char16_t* text, int64_t units, int64_t) {
    if (units <= 0) return 0;
    const std::string line = converted(static_cast<transcoder*>(a->user_144), text, units);
    const auto length = static_cast<int64_t>(line.size());
    auto* buffer = static_cast<char*>(a->user_112);
    // The extra byte is the line feed. With 100 bytes of capacity and 90 filled, a 9-byte line
    // fits exactly and a 10-byte line goes to the callback. The filled count then stays put, so a
    // later, shorter line can still enter the buffer.
    if (buffer != nullptr && a->user_120 - a->user_128 >= length + 1) {
        char* at = buffer + a->user_128;
        std::memset(at, 0, static_cast<size_t>(length + 1));
        std::memcpy(at, line.data(), static_cast<size_t>(length));
        at[length] = '\n';
        a->user_128 += length + 1;
    } else if (journal_callback cb = callback_of(a)) {
        // The callback gets no line feed, and the text lives only until this call returns.
        cb(a->user_136, line.data(), length < callback_cut ? length : callback_cut);
    }
    return 0;
}

int32_t journal_drain_wide(journal_appender* a, const char16_t* text, int64_t units, int64_t) {
    if (units <= 0) return 0;
    auto* buffer = static_cast<char*>(a->user_160);
    // Two more units for CR LF: 5 units of text take 14 bytes. Capacity and filled count are in
    // bytes in this mode too.
    const int64_t bytes = (units + 2) * 2;
    if (buffer != nullptr && a->user_120 - a->user_128 >= bytes) {
        std::memcpy(buffer + a->user_128, text, static_cast<size_t>(units) * 2);
        const char16_t end[2] = {u'\r', u'\n'};
        std::memcpy(buffer + a->user_128 + units * 2, end, sizeof end);
        a->user_128 += bytes;
    } else if (journal_callback cb = callback_of(a)) {
        cb(a->user_136, text, units * 2);
    }
    return 0;
}

// Copies bytes unconverted and adds no line end. Only one of the two buffer words is set per
// drain, so the non-null one is the caller's buffer in either mode.
int32_t journal_drain_raw(journal_appender* a, const void* bytes, int64_t length) {
    if (length <= 0) return 0;
    auto* buffer = static_cast<char*>(a->user_112 != nullptr ? a->user_112 : a->user_160);
    if (buffer != nullptr && a->user_120 - a->user_128 >= length) {
        std::memcpy(buffer + a->user_128, bytes, static_cast<size_t>(length));
        a->user_128 += length;
    } else if (journal_callback cb = callback_of(a)) {
        cb(a->user_136, bytes, length);
    }
    return 0;
}

// route_journal_to_log's words: task word 104, transcoder 112, flags 120.
void write_chunk(journal_appender* a, const char* prefix, const std::string& chunk) {
    const int32_t flags = static_cast<int32_t>(a->user_120);
    void* task = a->user_104;
    // A journal text may quote a connection text: password values are
    // masked before anything reaches the log.
    std::string shown = common::mask_secrets(chunk);
    // The prefix belongs to the format so that the log writer interprets it, while the message
    // goes in as an argument so that percent signs in it are not.
    std::string format = std::string(prefix) + "%s";
    if ((flags & route_flag::first_writer) != 0)
        journal_write_text(task, format.c_str(), shown.c_str());
    else
        journal_write_text_alt(task, format.c_str(), shown.c_str());
    common::wipe_secret(shown.data(), shown.size());
}

// Looks at the converted bytes, so the marker may follow other text. A prefix never completes a
// marker: "%3z" and five 0x05 bytes make eight characters, but the first is "%".
bool is_page_marker(const char* prefix, const std::string& chunk) {
    const std::string whole = std::string(prefix) + chunk;
    if (whole.size() < 8) return false;
    for (size_t i = whole.size() - 8; i < whole.size(); ++i)
        if (whole[i] != '\x05') return false;
    return true;
}

int32_t journal_append_text(journal_appender* a, const char16_t* text, int64_t units, int64_t type) {
    if (units <= 0) return 0;
    const int32_t flags = static_cast<int32_t>(a->user_120);
    const char* prefix = "";
    // Types 0 and 1 keep their text whole, as does a message without a colon.
    if ((flags & route_flag::level_prefix) != 0 && type != 0 && type != 1) {
        int64_t colon = 0;
        while (colon < units && text[colon] != u':') ++colon;
        if (colon < units) {
            prefix = type == 2 ? "%3z" : type == 3 ? "%2z" : "%1z";
            // For "NOTE: x" of type 2 the colon is at 4, the single blank at 5 is skipped, and "x"
            // is written behind "%3z". A message with nothing after its colon writes nothing.
            int64_t start = colon + 1;
            if (start < units && text[start] == u' ') ++start;
            if (start >= units) return 0;
            text += start;
            units -= start;
        }
    }
    auto* t = static_cast<transcoder*>(a->user_112);
    // 20000 units go out as 8180, 8180 and 3640, each converted separately and each with the same
    // prefix.
    for (int64_t at = 0; at < units; at += chunk_units) {
        const int64_t n = units - at < chunk_units ? units - at : chunk_units;
        std::string chunk = converted(t, text + at, n);
        if ((flags & route_flag::page_marker) != 0 && is_page_marker(prefix, chunk)) {
            new_listing_page(a->user_104);
            // A chunk ending in the marker only starts the page; its text is not written.
            continue;
        }
        write_chunk(a, prefix, chunk);
        // This copy is still unmasked; write_chunk wipes only its own masked one.
        common::wipe_secret(chunk.data(), chunk.size());
    }
    return 0;
}

// Raw bytes get neither conversion nor level prefix, but still pass through the masking in
// write_chunk. 2500 bytes become pieces of 999, 999 and 502.
int32_t journal_append_raw(journal_appender* a, const void* bytes, int64_t length) {
    const auto* p = static_cast<const char*>(bytes);
    for (int64_t at = 0; at < length; at += callback_cut) {
        const int64_t n = length - at < callback_cut ? length - at : callback_cut;
        write_chunk(a, "", std::string(p + at, static_cast<size_t>(n)));
    }
    return 0;
}

}  // namespace

kernel_journal* kernel_messages_journal() {
    return globals::kernel != nullptr ? services_journal(kernel_view(globals::kernel)->message_services) : nullptr;
}

// The appender carries the caller's buffer and callback to the drain routines, which run during
// replay. *length is the capacity on entry and is replaced only on success; a null length means
// capacity 0, so everything goes to the callback.
int32_t qvjnltobuf(kernel_journal* journal, void* buffer, int64_t* length, journal_callback callback,
                   void* callback_data, int32_t flags) {
    if (journal == nullptr) return 1;
    journal_appender a = make_appender();
    transcoder* t = nullptr;
    if ((flags & journal_drain_flag::wide) != 0) {
        a.text = &journal_drain_wide;
        a.user_160 = buffer;
    } else {
        t = transcoder_to((flags & journal_drain_flag::latin1) != 0 ? encoding_number::latin1 : session_encoding());
        a.text = &journal_drain_transcode;
        a.user_112 = buffer;
    }
    a.raw = &journal_drain_raw;
    a.user_104 = reinterpret_cast<void*>(callback);
    a.user_120 = length != nullptr ? *length : 0;
    a.user_128 = 0;
    a.user_136 = callback_data;
    a.user_144 = t;
    if (journal->attach(journal, journal_attach_code, &a) != 0) return 1;
    journal->replay(journal);
    // The appender is a local variable, so the journal must not keep its address after the return.
    journal->attach(journal, journal_attach_code, nullptr);
    if (length != nullptr) *length = a.user_128;
    return 0;
}

uint32_t route_journal_to_log(void* task_word, kernel_journal* journal, int32_t flags) {
    // A null or empty journal counts as success here, whereas qvjnltobuf answers 1 for null.
    if (journal == nullptr || journal->holds_messages(journal) == 0) return 0;
    journal_appender a = make_appender();
    a.text = &journal_append_text;
    a.raw = &journal_append_raw;
    a.user_104 = task_word;
    a.user_112 = transcoder_to(session_encoding());
    a.user_120 = flags;
    if (journal->attach(journal, journal_attach_code, &a) != 0) return route_not_attached;
    journal->replay(journal);
    journal->attach(journal, journal_attach_code, nullptr);
    return 0;
}

}  // namespace lfx
