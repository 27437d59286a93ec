// The table-services client: opens a session through the extension
// "qvlipe" (environment, connection, statement), runs one query at a time,
// binds result columns, fetches rows and closes everything.  Every call is
// checked by zqvmhm, which writes the call's diagnostic records (with their
// SQLSTATE) into the session journal and sends the journal to the log.
#include "indb/table_services.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "common/utf16.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_state.h"
#include "contract/nls_records.h"
#include "contract/thread_pool_records.h"
#include "matrix/thread_pool.h"

namespace lfx {

namespace {

// A negative units means the text ends at a zero unit, which is searched for first. The buffer
// takes three bytes per UTF-16 unit, the most that UTF-8 needs (a surrogate pair is two units and
// four bytes), and is then cut to the count the conversion returns. A null text gives an empty
// string.
std::string utf8(const char16_t* text, int64_t units) {
    if (text == nullptr) return {};
    if (units < 0) {
        units = 0;
        while (text[units] != 0) ++units;
    }
    std::string out(static_cast<size_t>(units) * 3, '\0');
    out.resize(static_cast<size_t>(common::utf8_from_utf16(text, units, out.data(), nullptr)));
    return out;
}

std::u16string wide(const std::string& text) {
    std::u16string t;
    for (unsigned char c : text) t += static_cast<char16_t>(c < 0x80 ? c : '?');
    return t;
}

// A null object stands for the global kernel. The result is null when there is no kernel at all,
// so callers have to test it.
kernel_message_services* services_of(kernel_object* k) {
    if (k == nullptr) k = globals::kernel;
    return k != nullptr ? kernel_view(k)->message_services : nullptr;
}

// A null journal counts as global, so send_journal does nothing for it and zqvmhme does not try to
// release it.
bool is_global(const kernel_journal* j) { return j == nullptr || j == kernel_messages_journal(); }

// Replays a journal of its own into the log; the kernel's global journal
// writes to the log at once and is never sent.
void send_journal(kernel_journal* j) {
    if (is_global(j)) return;
    // A non-zero code from the host is reported here and goes no further; the callers get no sign
    // of it.
    if (const uint32_t rc = route_journal_to_log(context()->host_task->host_task_data, j, route_flag::page_marker))
        report_host_rc(nullptr, static_cast<int32_t>(rc));
}

// A plain text into a journal (the global one writes it to the log).
void journal_text(kernel_journal* j, int32_t severity, const std::string& text) {
    kernel_message_services* s = j != nullptr ? journal_services(j) : services_of(nullptr);
    if (s == nullptr) return;
    const std::u16string t = wide(text);
    kernel_print_text(s, severity, t.c_str(), static_cast<int32_t>(t.size()));
}

// Prints a numbered message through the journal's services, or through the global kernel's when
// the journal is null. Without services the message is dropped and 0 comes back, so a 0 does not
// prove that it was written.
template <class... A>
int32_t journal_message(kernel_journal* j, int32_t severity, uint32_t id, A... args) {
    kernel_message_services* s = j != nullptr ? journal_services(j) : services_of(nullptr);
    if (s == nullptr) return 0;
    return kernel_print_message(s, severity, static_cast<int32_t>(id), args...);
}

void debug_line(zqvmh_record* s, const char* text) {
    if (s->debug) emit_wide_text(std::u16string(text, text + std::strlen(text)).c_str());
}

std::string label_of(const zqvmh_record* s, const char* default_label) {
    return s->label != nullptr ? utf8(s->label, -1) : std::string(default_label);
}

// The routine of entry k of a handle: primary, then fallback.
const qvmh_entry* entry_of(const qvmh_handle* h, int k) {
    if (h->primary != nullptr && h->primary[k].routine != nullptr) return &h->primary[k];
    if (h->fallback != nullptr && h->fallback[k].routine != nullptr) return &h->fallback[k];
    return nullptr;
}

// A handle may carry the plain kind or the kind plus 30: for kind 2, handles marked 2 and 32 both
// pass. The "kind % 30" test in zqvmhm rests on the same pairing.
bool kind_is(const qvmh_handle* h, uint32_t kind) {
    return h != nullptr && (h->kind == kind || h->kind == kind + 30);
}

// Calls entry k of a handle after checking its kind. A null or wrong handle and an empty table
// slot come back as status codes, which check() reports like a driver's own. The routine's
// signature is built from the argument types at the call, with the entry's context put first.
// Callers therefore spell out int64_t{...}: a plain int would call the routine through a different
// signature.
template <class... A>
uint32_t call(const qvmh_handle* h, uint32_t kind, int k, A... args) {
    if (!kind_is(h, kind)) return qvmh_status::invalid_handle;
    const qvmh_entry* e = entry_of(h, k);
    if (e == nullptr) return qvmh_status::no_routine;
    return static_cast<uint32_t>(reinterpret_cast<int32_t (*)(void*, A...)>(e->routine)(e->context, args...));
}

// A kind other than 1 or 2 falls to the statement's entries, here and in diag_rec_entry, so the
// kind must already fit the handle when these are used.
int diag_field_entry(uint32_t kind) {
    return kind == 1 ? qvmh_env::get_diag_field : kind == 2 ? qvmh_conn::get_diag_field : qvmh_stmt::get_diag_field;
}
int diag_rec_entry(uint32_t kind) {
    return kind == 1 ? qvmh_env::get_diag_rec : kind == 2 ? qvmh_conn::get_diag_rec : qvmh_stmt::get_diag_rec;
}

bool ok(uint32_t status) { return status == 0 || status == qvmh_status::success_with_info; }

// Puts a driver status through zqvmhm together with the handle that was called, because the
// diagnostic records are read from that handle. Gives 0 for success with or without information, 1
// for another status, and 2 when the diagnostics set-up fails, which a caller sees as a failure
// even if the driver call went well. The raw status stays in last_status.
int32_t check(zqvmh_record* s, const char16_t* routine, uint32_t status, int32_t kind, qvmh_handle* h) {
    s->last_status = static_cast<int32_t>(status);
    return zqvmhm(&s->messages, routine, status, kind, h);
}

// The set-up of a diagnostics record on every check: journal, pool and
// buffer.  0, or 2 when the pool or the buffer cannot be made.
int32_t zqvmhm_set_up(zqvmhm_record* m, const std::string& name) {
    // The switch is read once per set-up. While the journal is still null, trace lines go through
    // the global kernel's services, so the first ones can be written before a journal is chosen.
    const bool trace = zsql_debug_switch("-zqvmhmi") != 0;
    auto line = [&](const char* format) {
        if (!trace) return;
        char text[200];
        std::snprintf(text, sizeof text, format, name.c_str());
        journal_text(m->journal, 0, text);
    };
    line("zqvmhmi: begin --- %s");
    if (m->journal == nullptr) {
        // A record without a journal writes to the kernel's global one. is_global recognises it
        // later, so it is neither replayed nor released.
        m->journal = kernel_messages_journal();
        line("zqvmhmi: Using QV global journal. %s");
    } else {
        line("zqvmhmi: Already have a journal handle. %s");
    }
    if (m->pool == nullptr) {
        line("zqvmhmi: Create QV memory pool. %s");
        static const char pool_name[] = "zqvmhm";
        kernel_message_view* k = globals::kernel != nullptr ? kernel_view(globals::kernel) : nullptr;
        m->pool = k != nullptr && k->create_named_pool != nullptr
                      ? k->create_named_pool(globals::kernel, pool_name, sizeof pool_name - 1)
                      : nullptr;
        if (m->pool == nullptr) {
            journal_message(m->journal, 4, kernel_message::work_area_not_created, " in zqvmhmi");
            return 2;
        }
        line("zqvmhmi: Memory pool has been created. %s");
    } else {
        line("zqvmhmi: Memory pool has already been created. %s");
    }
    if (m->buffer == nullptr) {
        line("zqvmhmi: Allocate buffer. %s");
        // The buffer has 2000 bytes, that is 1000 UTF-16 units, and capacity counts units. It
        // belongs to the pool and is never freed alone. Later checks use it again, so a text in it
        // lasts only until the next one is read.
        m->buffer = static_cast<char16_t*>(m->pool->allocate(m->pool, 2000, 0));
        if (m->buffer == nullptr) {
            journal_message(m->journal, 4, qvmh_message::no_buffer, 2000);
            m->capacity = 0;
            return 2;
        }
        m->capacity = 1000;
        line("zqvmhmi: Buffer has been allocated. %s");
    } else {
        line("zqvmhmi: Buffer has already been allocated. %s");
    }
    line("zqvmhmi: end ----- %s");
    return 0;
}

}  // namespace

// Writes one message at severity 4 for an error, 3 when errors_are_warnings is set, and 2
// otherwise. The arguments go on as a va_list, so they must fit the message's own format in number
// and type. If printing fails, the status it gave is printed as a message number instead. The
// journal is sent at once unless keep_in_journal holds it back.
void zqvmhm_printf(zqvmhm_record* m, int32_t is_error, uint32_t message_id, ...) {
    kernel_message_services* s = m->journal != nullptr ? journal_services(m->journal) : services_of(nullptr);
    if (s != nullptr) {
        va_list args;
        va_start(args, message_id);
        const int32_t status =
            s->print_message(s, is_error > 0 ? (m->errors_are_warnings ? 3 : 4) : 2, int64_t{message_id}, args);
        va_end(args);
        if (status != 0) kernel_print_message(s, 4, status);
    }
    if (!m->keep_in_journal) send_journal(m->journal);
}

// Turns one driver status into a result and, where wanted, into journal records. The set-up comes
// first because the later steps need journal and buffer; if it fails, its 2 is returned whatever
// the status was. keep_in_journal has two effects: it forces the report even when the reporting
// options are off, and it leaves the records in the journal for a later send, as in zqvmhq or
// zqvmhme.
int32_t zqvmhm(zqvmhm_record* m, const char16_t* routine, uint32_t status, int32_t kind, qvmh_handle* h) {
    if (m == nullptr) {
        print_text_message("NULL pointer to ZQVMHM structure in zqvmhmi");
        return 1;
    }
    const std::string name = routine != nullptr ? utf8(routine, -1) : "unknown";
    int32_t result = zqvmhm_set_up(m, name);
    if (result == 0) {
        const bool trace = zsql_debug_switch("-zqvmhm") != 0;
        if (trace) journal_text(m->journal, 0, "zqvmhm: begin ========= " + name);
        // Just the pointer is kept, and zqvmhme reads it later for its trace, so the name must
        // live that long. The callers here pass string literals.
        m->routine = routine;
        m->diagnostic_count = 0;
        bool report = false;
        // Success with information leaves the result at 0 and follows report_warnings. Another
        // non-zero status gives 1 and follows report_errors; a failure that is not reported still
        // returns 1.
        if (status == qvmh_status::success_with_info) {
            report = m->report_warnings || m->keep_in_journal;
        } else if (status != 0) {
            result = 1;
            report = m->report_errors || m->keep_in_journal;
        }
        const int32_t is_error = result;
        if (report) {
            if (!m->keep_in_journal) {
                // The status itself as the kernel words it.
                int64_t needed = 0;
                kernel_message_services* s = journal_services(m->journal);
                kernel_format_message(s, static_cast<int32_t>(status), m->buffer, static_cast<int32_t>(m->capacity),
                                      &needed);
                // needed can exceed the buffer, so the text is cut at capacity - 1: with 1000
                // units, a needed of 1200 reads 999.
                const int64_t units = needed < m->capacity ? needed : m->capacity - 1;
                const std::string text = utf8(m->buffer, units);
                journal_message(m->journal, is_error ? (m->errors_are_warnings ? 3 : 4) : 2,
                                qvmh_message::status_text, text.c_str());
            }
            int32_t count = 0, length = 0;
            // The records hang on the handle, so it must be of the kind the caller named; a handle
            // of kind 32 fits 2, since 32 % 30 is 2. A null or other handle is not asked, and the
            // report ends with the message for no diagnostics.
            const uint32_t field = h != nullptr && static_cast<int32_t>(h->kind % 30) == kind
                                       ? call(h, static_cast<uint32_t>(kind), diag_field_entry(static_cast<uint32_t>(kind)),
                                              int64_t{0}, int64_t{2}, &count, int64_t{-6}, &length)
                                       : qvmh_status::invalid_handle;
            if (!ok(field) || count == 0) {
                zqvmhm_printf(m, is_error, qvmh_message::no_diagnostics, name.c_str());
            } else {
                m->diagnostic_count = count;
                // Record numbers start at 1. An unreadable record gets a message of its own and
                // the loop goes on, so it does not hide the ones after it.
                for (int32_t i = 1; i <= count; ++i) {
                    int32_t native = 0, units = 0;
                    const uint32_t rc = call(h, static_cast<uint32_t>(kind), diag_rec_entry(static_cast<uint32_t>(kind)),
                                             int64_t{i}, m->state_code, &native, m->buffer, m->capacity, &units);
                    // The state has five characters, so index 5 is its terminator, set here
                    // whether or not the driver wrote one.
                    m->state_code[5] = 0;
                    if (!ok(rc) || units < 1) {
                        zqvmhm_printf(m, is_error, qvmh_message::diagnostic_unreadable, i, name.c_str());
                    } else {
                        const int64_t shown = units < m->capacity ? units : m->capacity - 1;
                        // The driver's text is masked before it enters the journal, because the
                        // journal goes to the log. The lengths below are taken from the masked
                        // UTF-8 bytes, not from units, as both the conversion and the masking can
                        // change the count.
                        const std::string t = common::mask_secrets(utf8(m->buffer, shown));
                        const std::string state = utf8(m->state_code, 5);
                        zqvmhm_printf(m, is_error, qvmh_message::diagnostic, static_cast<int32_t>(t.size()),
                                      static_cast<int32_t>(t.size()), t.c_str(), state.c_str(), i, count, name.c_str());
                    }
                }
            }
        }
        if (trace) journal_text(m->journal, 0, "zqvmhm: end =========== " + name);
    }
    // Reached after a failed set-up too, so a message about a missing pool or buffer still gets
    // out of a journal that has to be sent.
    if (!m->keep_in_journal) send_journal(m->journal);
    return result;
}

// Gives back what the record holds and leaves its reporting options as they are. The trace uses
// print_log_line and not the journal, because the journal goes away on the way. Sending comes
// before releasing, since the records are lost with the journal.
void zqvmhme(zqvmhm_record* m) {
    const bool trace = zsql_debug_switch("-zqvmhme") != 0;
    if (m == nullptr) {
        print_text_message("NULL pointer to ZQVMHM structure in zqvmhme");
        return;
    }
    const std::string name = m->routine != nullptr ? utf8(m->routine, -1) : "unknown";
    if (trace) print_log_line("zqvmhm: begin --- %s", name.c_str());
    if (m->journal != nullptr && !is_global(m->journal)) {
        if (trace) print_log_line("zqvmhm: Send journal to QOR log. %s", name.c_str());
        send_journal(m->journal);
        if (trace) print_log_line("zqvmhm: Destroy journal. %s", name.c_str());
        m->journal->release(m->journal);
    }
    m->journal = nullptr;
    if (m->pool != nullptr) {
        if (trace) print_log_line("zqvmhm: Destroy memory pool. %s", name.c_str());
        m->pool->release(m->pool);
        m->pool = nullptr;
    }
    m->routine = nullptr;
    // The buffer came from the pool released above, so dropping the pointer is enough. A pointer
    // left here would make the next set-up skip its allocation and write into freed memory.
    m->buffer = nullptr;
    m->capacity = 0;
    m->diagnostic_count = 0;
    if (trace) print_log_line("zqvmhm: end ----- %s", "unknown");
}

namespace {

// The information listing of an open session (switch "-zqvmh"): names and
// versions, limits and capabilities as the driver reports them, each a
// plain line in the session journal; an item the driver refuses is left
// out.
void information_listing(zqvmh_record* s) {
    // line is a printf format that is given a length and a text, so each one must hold exactly one
    // "%.*s".
    struct text_item {
        int64_t type;
        const char16_t* label;
        const char* line;
    };
    static const text_item texts[] = {
        {16, u"QVMHGetInfo DATABASE_NAME", "Database name=%.*s"},
        {47, u"QVMHGetInfo SCHEMA_NAME", "Schema name=%.*s"},
        {13, u"QVMHGetInfo SERVER_NAME", "Server name=%.*s"},
        {17, u"QVMHGetInfo", "DBMS name=%.*s"},
        {18, u"QVMHGetInfo", "DBMS version=%.*s"},
        {6, u"QVMHGetInfo", "Driver name=%.*s"},
        {7, u"QVMHGetInfo", "Driver version=%.*s"},
    };
    for (const text_item& item : texts) {
        int32_t bytes = 0;
        if (check(s, item.label,
                  call(s->connection, qvmh_kind::connection, qvmh_conn::get_info, item.type,
                       static_cast<void*>(s->work_buffer), int64_t{2000}, &bytes),
                  2, s->connection) != 0)
            continue;
        // bytes counts the bytes of a UTF-16 text: 24 gives 12 units, and 2000 or more is held to
        // 999, so a name longer than the work buffer is not read past its end. A negative count
        // becomes 0, because utf8 would take negative units as a request to search for the zero.
        const int64_t units = std::min<int64_t>(std::max<int32_t>(bytes, 0) / 2, 999);
        const std::string text = common::mask_secrets(utf8(s->work_buffer, units));
        char line[2200];
        std::snprintf(line, sizeof line, item.line, static_cast<int>(text.size()), text.c_str());
        journal_text(s->journal, 1, line);
    }
    // The wide flag picks both the variable the driver writes to and the result type it is told.
    // The two must agree: an 8-byte result written to a 4-byte variable would overwrite its
    // neighbour.
    struct number_item {
        int64_t type;
        bool wide;  // a 64-bit result
        const char16_t* label;
        const char* name;
    };
    static const number_item numbers[] = {
        {108, false, u"QVMHGetInfo MAX_CHAR_LITERAL_LEN", "MAX_CHAR_LITERAL_LEN"},
        {30, false, u"QVMHGetInfo MAX_COLUMN_NAME_LEN", "MAX_COLUMN_NAME_LEN"},
        {97, false, u"QVMHGetInfo MAX_COLUMNS_IN_GROUP_BY", "MAX_COLUMNS_IN_GROUP_BY"},
        {99, false, u"QVMHGetInfo MAX_COLUMNS_IN_ORDER_BY", "MAX_COLUMNS_IN_ORDER_BY"},
        {100, false, u"QVMHGetInfo MAX_COLUMNS_IN_SELECT", "MAX_COLUMNS_IN_SELECT"},
        {101, false, u"QVMHGetInfo MAX_COLUMNS_IN_TABLE", "MAX_COLUMNS_IN_TABLE"},
        {0, false, u"QVMHGetInfo MAX_DRIVER_CONNECTIONS", "MAX_DRIVER_CONNECTIONS"},
        {10005, false, u"QVMHGetInfo MAX_IDENTIFIER_LEN", "MAX_IDENTIFIER_LEN"},
        {33, false, u"QVMHGetInfo MAX_PROCEDURE_NAME_LEN", "MAX_PROCEDURE_NAME_LEN"},
        {104, true, u"QVMHGetInfo MAX_ROW_SIZE", "MAX_ROW_SIZE"},
        {32, false, u"QVMHGetInfo MAX_SCHEMA_NAME_LEN", "MAX_SCHEMA_NAME_LEN"},
        {35, false, u"QVMHGetInfo MAX_TABLE_NAME_LEN", "MAX_TABLE_NAME_LEN"},
        {107, false, u"QVMHGetInfo MAX_USER_NAME_LEN", "MAX_USER_NAME_LEN"},
        {20012, false, u"QVMHGetInfo QOR_FORMATS", "QOR_FORMATS"},
    };
    for (const number_item& item : numbers) {
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        int32_t bytes = 0;
        if (check(s, item.label,
                  call(s->connection, qvmh_kind::connection, qvmh_conn::get_info, item.type,
                       item.wide ? static_cast<void*>(&u64) : static_cast<void*>(&u32),
                       item.wide ? qvmh_info::u64_result : qvmh_info::u32_result, &bytes),
                  2, s->connection) != 0)
            continue;
        char line[128];
        if (item.wide)
            std::snprintf(line, sizeof line, "%s=%lli", item.name, static_cast<long long>(u64));
        else
            std::snprintf(line, sizeof line, "%s=%llu", item.name, static_cast<unsigned long long>(u32));
        journal_text(s->journal, 1, line);
    }
    uint32_t capability = 0;
    int32_t bytes = 0;
    if (check(s, u"QVMHGetInfo TXN_CAPABLE",
              call(s->connection, qvmh_kind::connection, qvmh_conn::get_info, qvmh_info::txn_capable,
                   static_cast<void*>(&capability), qvmh_info::u32_result, &bytes),
              2, s->connection) == 0) {
        static const char* const names[] = {"QVMH_TC_NONE", "QVMH_TC_DML", "QVMH_TC_ALL", "QVMH_TC_DDL_COMMIT",
                                            "QVMH_TC_DDL_IGNORE"};
        journal_text(s->journal, 1, std::string("TXN_CAPABLE=") + (capability <= 4 ? names[capability] : "???"));
    }
    // When the checks share this journal they have already sent the earlier lines; this send
    // brings out those written after the last check. With keep_in_journal they stay where they
    // are.
    if (!s->messages.keep_in_journal) send_journal(s->journal);
}

}  // namespace

// Opens the session step by step, from the journal to the statement, and then asks the driver
// about itself. The steps up to the statement are passed over when their field is already set, so
// a caller may fill some beforehand or call again to go on. Nothing is undone on failure: the
// record keeps what was made until zqvmhe releases it. Returns 0, 1 for a failure, and 2 when the
// pool or a name copy cannot be made.
int32_t zqvmhi(zqvmh_record* s) {
    if (s == nullptr) {
        print_log_line("%1zNULL pointer to struct ZQVMH in zqvmhi");
        return 1;
    }
    s->debug = zsql_debug_switch("-zqvmh") != 0;
    debug_line(s, "*** begin zqvmhi ***");
    // Brought to 0 or 1 because zqvmhac and zqvmhbc add it to a byte count; a 5 would count as
    // five terminators.
    s->nul_terminate = s->nul_terminate != 0;
    // The diagnostics record works on copies, so changing these options on an open session does
    // not reach the checks until zqvmhi runs again.
    s->messages.report_errors = s->report_errors;
    s->messages.errors_are_warnings = s->errors_are_warnings;
    s->messages.report_warnings = s->trace_notes;
    if (s->kernel == nullptr) s->kernel = globals::kernel;
    if (s->journal == nullptr) {
        debug_line(s, "zqvmhi: Create QV journal.");
        static const char name[] = " for submitting SQL commands";
        journal_creation_record record{};
        record.size = 1000;
        record.flags = 65536;
        record.pool = s->pool;
        auto* k = kernel_view(s->kernel);
        s->journal = k->create_journal != nullptr ? k->create_journal(s->kernel, &record, k->message_services, name)
                                                  : nullptr;
        if (s->journal == nullptr) {
            debug_line(s, "*** zqvmhi cannot create journal ***");
            // There is no session journal to take this message, so it goes through the kernel
            // directly.
            emit_kernel_message(qvmh_message::journal_failed, label_of(s, " for the SQL command").c_str());
            return 1;
        }
        debug_line(s, "zqvmhi: Journal has been created.");
    } else {
        debug_line(s, "zqvmhi: Already have a journal handle.");
    }
    // Checks write to the session journal unless the record was given another one. zqvmhe looks
    // for this sharing and undoes it, so that the journal is released once.
    if (s->messages.journal == nullptr) s->messages.journal = s->journal;
    if (s->pool == nullptr) {
        debug_line(s, "zqvmhi: Create QV memory pool.");
        static const char name[] = " for submitting SQL commands";
        auto* k = kernel_view(s->kernel);
        s->pool = k->create_named_pool != nullptr ? k->create_named_pool(s->kernel, name, sizeof name - 1) : nullptr;
        if (s->pool == nullptr) {
            emit_kernel_message(qvmh_message::pool_failed, label_of(s, " for the SQL command").c_str());
            debug_line(s, "*** zqvmhi out of memory ***");
            return 2;
        }
        debug_line(s, "zqvmhi: Memory pool has been createed.");
    } else {
        debug_line(s, "zqvmhi: Memory pool has already been createed.");
    }
    // The pool is shared in the same way, and the first check then takes its diagnostics buffer
    // from the session pool.
    if (s->messages.pool == nullptr) s->messages.pool = s->pool;
    if (s->extension == nullptr) {
        debug_line(s, "zqvmhi: Load the QVMH extension.");
        s->extension = call_host_object<void*>(s->kernel, host_slot::kernel_load_extension,
                                               static_cast<const char16_t*>(u"qvlipe"), int64_t{6},
                                               static_cast<void*>(nullptr));
        if (s->extension == nullptr) {
            journal_message(s->journal, 4, qvmh_message::extension_failed, "QVMH",
                            label_of(s, " in SQL command").c_str());
            // This message waits in the session journal, unlike the kernel messages of the other
            // steps, and no check follows that would send it.
            send_journal(s->journal);
            return 1;
        }
        debug_line(s, "zqvmhi: QVMH extension has been loaded.");
    } else {
        debug_line(s, "zqvmhi: QVMH extension has already been loaded.");
    }
    if (s->environment == nullptr) {
        debug_line(s, "zqvmhi: Allocate an environment handle.");
        void* env = nullptr;
        // No handle exists yet, so the first one comes from the extension object itself and not
        // through call(). A null handle counts as a failure even with a good status.
        const auto status = static_cast<uint32_t>(call_host_object<int32_t>(
            s->extension, qvmh_extension_slot::alloc_env, &env, int64_t{0}));
        if (!ok(status) || env == nullptr) {
            emit_kernel_message(qvmh_message::environment_failed, label_of(s, " for the SQL command").c_str());
            return 1;
        }
        s->environment = static_cast<qvmh_handle*>(env);
        debug_line(s, "zqvmhi: Environment handle has been allocated.");
    } else {
        debug_line(s, "zqvmhi: Environment handle has already been allocated.");
    }
    if (s->connection == nullptr) {
        debug_line(s, "zqvmhi: Allocate a connection handle.");
        void* c = nullptr;
        const uint32_t status = call(s->environment, qvmh_kind::environment, qvmh_env::alloc_connect, &c, int64_t{0});
        if (!ok(status) || c == nullptr) {
            emit_kernel_message(qvmh_message::connection_failed, label_of(s, " for the SQL command").c_str());
            return 1;
        }
        s->connection = static_cast<qvmh_handle*>(c);
        debug_line(s, "zqvmhi: Connection handle has been allocated.");
    } else {
        debug_line(s, "zqvmhi: Connection handle has already been allocated.");
    }
    // Without a connection string the open ends well with the handles alone: no statement, names
    // or limits. On a fresh record connected is still 0, and zqvmhq then refuses to run.
    if (s->connection_string == nullptr) {
        debug_line(s, "zqvmhi: No connection string specified.");
        return 0;
    }
    if (!s->connected) {
        if (s->detail_notes)
            emit_kernel_message(s->connect_attribute != 0 ? qvmh_message::attribute_on : qvmh_message::attribute_off);
        // The attribute is set before the connect below, and a failure ends the open, so no
        // connection is made without it.
        if (check(s, u"QVMHSetConnectAttr",
                  call(s->connection, qvmh_kind::connection, qvmh_conn::set_connect_attr, qvmh_attr::connect_dbms,
                       int64_t{s->connect_attribute}, int64_t{-5}),
                  2, s->connection) != 0)
            return 1;
        // A negative length has the string counted up to its zero unit. The count is stored in the
        // record, so a string of another length put in later needs its length set again.
        if (s->connection_length < 0) {
            s->connection_length = 0;
            while (s->connection_string[s->connection_length] != 0) ++s->connection_length;
        }
        if (s->debug) {
            std::string shown = utf8(s->connection_string, s->connection_length);
            const std::string masked = common::mask_secrets(shown);
            // shown is the unmasked text. It is wiped as soon as the masked copy exists, and the
            // copy is what gets printed.
            common::wipe_secret(shown.data(), shown.size());
            print_log_line("zqvmhi: Connection string =  %.*s", static_cast<int32_t>(masked.size()), masked.c_str());
        }
        char16_t out[1024];
        int32_t out_units = 0;
        if (check(s, u"QVMHDriverConnect",
                  call(s->connection, qvmh_kind::connection, qvmh_conn::driver_connect, int64_t{0},
                       s->connection_string, int64_t{s->connection_length}, out, int64_t{1024}, &out_units, int64_t{0}),
                  2, s->connection) != 0)
            return 1;
        common::wipe_secret(out, sizeof out);
        debug_line(s, "zqvmhi: Connection made.");
        // Set after the driver has accepted, because zqvmhq relies on it to run a query and zqvmhe
        // to disconnect.
        s->connected = 1;
    } else {
        debug_line(s, "zqvmhi: Already connected.");
    }
    if (s->statement == nullptr) {
        debug_line(s, "zqvmhi: Allocate a statement handle.");
        void* st = nullptr;
        const uint32_t status = call(s->connection, qvmh_kind::connection, qvmh_conn::alloc_stmt, &st, int64_t{0});
        if (!ok(status) || st == nullptr) {
            emit_kernel_message(qvmh_message::statement_failed, label_of(s, " for the SQL command").c_str());
            return 1;
        }
        s->statement = static_cast<qvmh_handle*>(st);
        debug_line(s, "zqvmhi: Statement handle has been allocated.");
        // An encoding of 0 means that none was chosen: the session's own is taken from the
        // language context, or 0 stays if there is no such context. This has to be settled before
        // the attribute call that passes it on.
        if (s->encoding == 0) {
            const auto* nls = static_cast<const nls_context_record*>(context()->nls_context);
            s->encoding = nls != nullptr ? static_cast<uint32_t>(nls->session_encoding) : 0;
        }
        if (check(s, u"QVMHSetStmtAttr null termination",
                  call(s->statement, qvmh_kind::statement, qvmh_stmt::set_stmt_attr, qvmh_attr::encoding,
                       int64_t{s->encoding}, int64_t{-5}),
                  3, s->statement) != 0 ||
            check(s, u"QVMHSetStmtAttr null termination",
                  call(s->statement, qvmh_kind::statement, qvmh_stmt::set_stmt_attr, qvmh_attr::nul_terminate,
                       int64_t{s->nul_terminate}, int64_t{-5}),
                  3, s->statement) != 0)
            return 1;
    } else {
        debug_line(s, "zqvmhi: Statement handle has already been allocated.");
    }
    // The names of the schema, the database and the driver.
    struct name_copy {
        int64_t type;
        char16_t** copy;
        int64_t* length;
        uint32_t no_memory;
    } names[3] = {{qvmh_info::schema_name, &s->schema_name, &s->schema_name_length, qvmh_message::schema_name_memory},
                  {qvmh_info::database_name, &s->database_name, &s->database_name_length,
                   qvmh_message::database_name_memory},
                  {qvmh_info::driver_name, &s->driver_name, &s->driver_name_length, qvmh_message::driver_name_memory}};
    for (const name_copy& n : names) {
        *n.copy = nullptr;  // the copy lives in the session pool
        *n.length = 0;
        int32_t bytes = 0;
        // A name that the driver refuses, or that is shorter than one unit, leaves a null pointer
        // and length 0 while the open goes on. Readers of the three names must allow for that.
        if (check(s, u"QVMHGetInfo",
                  call(s->connection, qvmh_kind::connection, qvmh_conn::get_info, n.type,
                       static_cast<void*>(s->work_buffer), int64_t{2000}, &bytes),
                  2, s->connection) != 0 ||
            bytes < 2)
            continue;
        // The two extra bytes of the copy take the terminator: a name of 10 bytes makes a copy of
        // 12 with copy[5] set to 0. The cap of 1998 allows at most 999 units, and the stored
        // length leaves the terminator out.
        bytes = std::min(bytes, 1998);
        auto* copy = static_cast<char16_t*>(s->pool->allocate(s->pool, bytes + 2, 0));
        if (copy == nullptr) {
            emit_memory_shortage(n.no_memory, label_of(s, " for the SQL command").c_str());
            debug_line(s, "*** zqvmhi out of memory ***");
            return 2;
        }
        std::memcpy(copy, s->work_buffer, static_cast<size_t>(bytes));
        copy[bytes / 2] = 0;
        *n.copy = copy;
        *n.length = bytes / 2;
    }
    debug_line(s, "zqvmhi: Is the driver or DBMS transaction capable?");
    uint32_t capable = 0;
    int32_t bytes = 0;
    // Unlike the names, this answer is required, and a refusal ends the open. zqvmhe uses it to
    // decide whether to end a transaction before it disconnects.
    if (check(s, u"QVMHGetInfo",
              call(s->connection, qvmh_kind::connection, qvmh_conn::get_info, qvmh_info::txn_capable,
                   static_cast<void*>(&capable), qvmh_info::u32_result, &bytes),
              2, s->connection) != 0)
        return 1;
    s->transaction_capable = capable != 0;
    if (s->detail_notes) {
        const std::string driver = utf8(s->driver_name, s->driver_name_length);
        emit_kernel_message(s->transaction_capable ? qvmh_message::transaction_capable
                                                   : qvmh_message::not_transaction_capable,
                            driver.c_str());
    }
    uint64_t length = 0;
    if (check(s, u"QVMHGetInfo MAX_STATEMENT_LEN",
              call(s->connection, qvmh_kind::connection, qvmh_conn::get_info, qvmh_info::max_statement_length,
                   static_cast<void*>(&length), qvmh_info::u64_result, &bytes),
              2, s->connection) == 0) {
        s->max_statement_length = static_cast<int64_t>(length);
        if (s->detail_notes) emit_kernel_message(qvmh_message::max_statement_length, s->max_statement_length);
    } else {
        // A refusal does not fail the open; the limit is then simply stored as 0.
        s->max_statement_length = 0;
    }
    if (s->debug) information_listing(s);
    debug_line(s, "*** end zqvmhi ***");
    return 0;
}

// Runs one query and gives up the result of the one before. The record must have been opened by
// zqvmhi. With a negative length the query is counted up to its zero unit. Returns 0 or 1; after a
// 0, column_count and row_count describe the new result, and the binds and then the fetches may
// follow.
int32_t zqvmhq(zqvmh_record* s, const char16_t* query, int64_t length) {
    if (s == nullptr) {
        print_log_line("NULL pointer to struct ZQVMH in zqvmhq");
        return 1;
    }
    if (s->journal == nullptr) {
        print_log_line("No journal handle in zqvmhq");
        return 1;
    }
    debug_line(s, "*** begin zqvmhq ***");
    if (length < 0) {
        length = 0;
        while (query[length] != 0) ++length;
    }
    if (s->detail_notes) {
        // Masking can change the size, so n is the byte count of the masked text, while the last
        // argument is the length of the query in UTF-16 units.
        const std::string q = common::mask_secrets(utf8(query, length));
        const auto n = static_cast<int32_t>(q.size());
        emit_kernel_message(qvmh_message::query_text, n, n, q.c_str(), static_cast<int32_t>(length));
    }
    if (!s->connected) {
        emit_kernel_message(qvmh_message::not_connected, label_of(s, " for the SQL command").c_str());
        return 1;
    }
    debug_line(s, "zqvmhq: Close statement cursor.");
    // The status is not checked: before a first query there is no cursor of an earlier one to
    // close, and that must not stop the new query.
    if (s->statement != nullptr) call(s->statement, qvmh_kind::statement, qvmh_stmt::close_cursor, int64_t{0});
    if (!is_global(s->messages.journal)) {
        debug_line(s, "zqvmhq: Send journal to QOR log.");
        // Sent even with keep_in_journal, so what earlier calls left in the journal comes out
        // before the records of this query are written.
        send_journal(s->messages.journal);
    }
    debug_line(s, "zqvmhq: Execute direct.");
    // Zeroed before the run, so that after a failed query column_in_range turns down every column
    // instead of binding against the old result's count.
    s->column_count = 0;
    s->row_count = 0;
    if (check(s, u"QVMHExecDirect", call(s->statement, qvmh_kind::statement, qvmh_stmt::exec_direct, query, length), 3,
              s->statement) != 0) {
        if (s->trace_notes) {
            const std::string q = common::mask_secrets(utf8(query, length));
            const auto n = static_cast<int32_t>(q.size());
            emit_kernel_message(qvmh_message::query_failed, n, n, n, q.c_str());
        }
        return 1;
    }
    if (s->trace_notes) emit_kernel_message(qvmh_message::query_done, label_of(s, "").c_str());
    int32_t columns = 0;
    if (check(s, u"QVMHNumResultCols", call(s->statement, qvmh_kind::statement, qvmh_stmt::num_result_cols, &columns),
              3, s->statement) != 0)
        return 1;
    s->column_count = columns;
    int64_t rows = 0;
    if (check(s, u"QVMHRowCount", call(s->statement, qvmh_kind::statement, qvmh_stmt::row_count, &rows), 3,
              s->statement) != 0)
        return 1;
    s->row_count = rows;
    debug_line(s, "*** end zqvmhq ***");
    return 0;
}

namespace {

// The frame of a bind or fetch routine under its diagnostic switch.
struct traced_routine {
    const char* name;
    const char* mark;
    int32_t answer;
    traced_routine(const char* routine, const char* frame_mark) : name(routine), mark(frame_mark) {
        // The routine's name is the switch itself: "zqvmhbc=3" in the option text traces that
        // routine alone, while "zqvmh*" reaches all routines that use this frame.
        answer = zsql_debug_switch(name);
        if (answer != 0) print_log_line("%s begin %s %s", mark, name, mark);
    }
    // Printing the end line from the destructor covers every return of the routine, the early ones
    // included.
    ~traced_routine() {
        if (answer != 0) print_log_line("%s end %s %s", mark, name, mark);
    }
    // A bare switch answers 1 and prints just the begin and end lines; a value of 3 or more adds
    // this line for the bind.
    void calling(int32_t column) const {
        if (answer > 2) print_log_line("%s: calling QVMHBindCol for column %d", name, column);
    }
};

// Columns count from 1. column_count is 0 until a query has succeeded, so a bind made before
// zqvmhq fails here, with a message in the journal and the routine's name in the log.
bool column_in_range(zqvmh_record* s, int32_t column, const char* routine) {
    if (column >= 1 && column <= s->column_count) return true;
    char text[128];
    std::snprintf(text, sizeof text, "Trying to bind column number %d when the result set contains %d columns", column,
                  s->column_count);
    journal_text(s->journal, 4, text);
    send_journal(s->journal);
    print_log_line("%1zColumn number out of range in %s", routine);
    return false;
}

// Asks the driver about one column and leaves the answers in the record, from where zqvmhac and
// zqvmhbc take column_size. The column's name overwrites work_buffer. zqvmhbi32 does not come
// through here, so the fields belong to described_column, which need not be the column bound last.
int32_t describe(zqvmh_record* s, int32_t column) {
    traced_routine trace("zqvmhd", "---");
    s->described_column = column;
    s->work_bytes = 2000;
    s->work_units = 1000;
    if (check(s, u"QVMHDescribeCol",
              call(s->statement, qvmh_kind::statement, qvmh_stmt::describe_col, int64_t{column}, s->work_buffer,
                   int64_t{1000}, &s->name_length, &s->data_type, &s->column_size, &s->decimal_digits, &s->nullable),
              3, s->statement) != 0)
        return 1;
    s->name_bytes = 2 * s->name_length;
    if (trace.answer != 0) {
        char* name = nullptr;
        int32_t name_length = 0;
        memory_pool* pool = context()->procedure_pool;
        const int32_t rc = transcode_from_utf16(s->work_buffer, s->name_length, pool, &name, &name_length);
        // Codes 0 and 4 both count as a usable name. It belongs to the procedure pool and goes
        // back there after printing; it is printed by its length, so no terminator is needed.
        if ((rc == 0 || rc == 4) && name != nullptr) {
            print_log_line("zqvmhd: column=%d name=%.*s type=%lld size=%lld", column, name_length, name,
                           static_cast<long long>(s->data_type), static_cast<long long>(s->column_size));
            pool->free(pool, name, -1, 4);
        }
    }
    return 0;
}

// zqvmhf hands over no buffers, so the fetched values go to the addresses given here: data and
// indicator must stay valid until the last fetch. A null indicator is replaced by the marker
// qvmh_no_indicator. A failed check comes back as 1 whether it gave 1 or 2, which leaves 2 to mean
// zqvmhac's own lack of memory.
int32_t bind(zqvmh_record* s, int32_t column, int64_t type, void* data, int64_t bytes, int64_t* indicator) {
    int64_t* shown = indicator != nullptr ? indicator : reinterpret_cast<int64_t*>(qvmh_no_indicator);
    return check(s, u"QVMHBindCol",
                 call(s->statement, qvmh_kind::statement, qvmh_stmt::bind_col, int64_t{column}, type, data, bytes,
                      shown),
                 3, s->statement) != 0
               ? 1
               : 0;
}

}  // namespace

// Binds a character column to a buffer it makes in the session pool. The column is described
// first, because its size sets the buffer's. The buffer lives until zqvmhe releases the pool, and
// binding the same column again takes a new one. data and length may be null when the caller does
// not want them. Returns 0, 1 for a failure, and 2 without memory.
int32_t zqvmhac(zqvmh_record* s, int32_t column, char** data, int16_t* length, int64_t* indicator) {
    traced_routine trace("zqvmhac", "+++");
    if (s == nullptr) {
        print_log_line("%1zNULL pointer to struct ZQVMH in zqvmhac");
        return 1;
    }
    if (!column_in_range(s, column, "zqvmhac")) return 1;
    if (describe(s, column) != 0) return 1;
    // Column sizes are capped by the driver; the buffer holds the size and
    // the terminator, and the bind says exactly that size.
    const int64_t size = std::min<int64_t>(std::max<int64_t>(s->column_size, 1), qvmh_max_column_size);
    int32_t pad = zsql_debug_switch("zqvmh_pad");
    // "zqvmh_pad=8" adds eight bytes and a bare "zqvmh_pad" one, while a value outside 0 to 64
    // adds none. A column of size 20 with a terminator and a pad of 8 gets 20 + 1 + 8 = 29 bytes.
    if (pad < 0 || pad > 64) pad = 0;
    const int64_t bytes = size + s->nul_terminate + pad;
    auto* buffer = static_cast<char*>(s->pool->allocate(s->pool, bytes, 0));
    if (buffer == nullptr) {
        emit_memory_shortage(qvmh_message::no_bind_memory, static_cast<int64_t>(bytes),
                             label_of(s, " for the SQL command").c_str());
        return 2;
    }
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    if (data != nullptr) *data = buffer;
    // Reports the size of the data alone, without terminator and pad: 20 for a buffer of 21 bytes.
    if (length != nullptr) *length = static_cast<int16_t>(size);
    trace.calling(column);
    return bind(s, column, qvmh_bind_type::character, buffer, bytes, indicator);
}

// Binds a character column to memory that stays the caller's. A length of 1 or more is passed on
// as it is. With 0 or less the size comes from the described column plus the terminator, for
// example 30 + 1 = 31 bytes, and data must then have that much room.
int32_t zqvmhbc(zqvmh_record* s, int32_t column, char* data, int32_t length, int64_t* indicator) {
    traced_routine trace("zqvmhbc", "+++");
    if (s == nullptr) {
        print_log_line("%1zNULL pointer to struct ZQVMH in zqvmhbc");
        return 1;
    }
    if (!column_in_range(s, column, "zqvmhbc")) return 1;
    if (describe(s, column) != 0) return 1;
    // The caller's buffer holds length bytes (the terminator included):
    // the bind never says more.
    const int64_t size = length >= 1 ? length : std::min<int64_t>(s->column_size, qvmh_max_column_size) + s->nul_terminate;
    trace.calling(column);
    return bind(s, column, qvmh_bind_type::character, data, size, indicator);
}

// An integer column is bound without a describe, since the target has 4 bytes whatever size the
// column reports.
int32_t zqvmhbi32(zqvmh_record* s, int32_t column, int32_t* data, int64_t* indicator) {
    traced_routine trace("zqvmhbi32", "+++");
    if (s == nullptr) {
        print_log_line("%1zNULL pointer to struct ZQVMH in zqvmhbi32");
        return 1;
    }
    if (!column_in_range(s, column, "zqvmhbi32")) return 1;
    trace.calling(column);
    return bind(s, column, qvmh_bind_type::int32, data, 4, indicator);
}

// Fetches the next row into the bound addresses. Returns 0 for a row, -1 when there are no more,
// and 1 or 2 from a failed check, so a loop must tell the end of the rows from an error by the
// sign.
int32_t zqvmhf(zqvmh_record* s) {
    traced_routine trace("zqvmhf", "===");
    if (s == nullptr) {
        print_log_line("%1zNULL pointer to struct ZQVMH in zqvmhf");
        return 1;
    }
    const uint32_t status = call(s->statement, qvmh_kind::statement, qvmh_stmt::fetch);
    // Tested before check(), which would take no_data for an error and could report it.
    // last_status therefore keeps its earlier value at the end of the rows.
    if (status == qvmh_status::no_data) return -1;
    return check(s, u"QVMHFetch", status, 3, s->statement);
}

// Closes in the reverse order of zqvmhi, each handle before the one it was made from. Journal and
// pool come late, because the checks on the way still write through them. Errors are reported but
// do not stop the closing, and the answer for a non-null record is 0. Each part is tested by
// itself, so a session that was opened halfway can be closed too.
int32_t zqvmhe(zqvmh_record* s) {
    if (s == nullptr) {
        print_log_line("%1zNULL pointer to struct ZQVMH in zqvmhe");
        return 1;
    }
    debug_line(s, "*** begin zqvmhe ***");
    if (s->statement != nullptr) {
        debug_line(s, "zqvmhe: Close statement cursor.");
        call(s->statement, qvmh_kind::statement, qvmh_stmt::close_cursor, int64_t{0});
        debug_line(s, "zqvmhe: Free statement handle.");
        call(s->statement, qvmh_kind::statement, qvmh_stmt::free_stmt);
        s->statement = nullptr;
    }
    // The transaction has to end while the connection still stands. The flag is set late in the
    // open, so a session that did not get that far skips this step.
    if (s->connection != nullptr && s->transaction_capable) {
        debug_line(s, "zqvmhe: End transaction.");
        check(s, u"QVMHEndTran", call(s->connection, qvmh_kind::connection, qvmh_conn::end_tran, int64_t{0}), 2,
              s->connection);
    }
    s->transaction_capable = 0;
    if (s->connected) {
        debug_line(s, "zqvmhe: Disconnect.");
        // A failed disconnect is reported, but connected is cleared all the same and the handle is
        // freed below.
        check(s, u"QVMHDisconnect", call(s->connection, qvmh_kind::connection, qvmh_conn::disconnect), 2,
              s->connection);
        s->connected = 0;
    }
    if (s->connection != nullptr) {
        debug_line(s, "zqvmhe: Free connection handle.");
        call(s->connection, qvmh_kind::connection, qvmh_conn::free_connect);
        s->connection = nullptr;
    }
    if (s->environment != nullptr) {
        debug_line(s, "zqvmhe: Free environment handle.");
        call(s->environment, qvmh_kind::environment, qvmh_env::free_env);
        s->environment = nullptr;
    }
    if (s->extension != nullptr) {
        debug_line(s, "zqvmhe: Destroy QVMH.");
        // Released after the handles, because they were obtained through it.
        call_host_object<void>(s->extension, qvmh_extension_slot::release);
        s->extension = nullptr;
    }
    if (s->journal != nullptr) {
        // With the shared pointer cleared, zqvmhme below does not send and release the same
        // journal again. A separate journal in messages stays there for zqvmhme to close.
        if (s->messages.journal == s->journal) s->messages.journal = nullptr;
        if (!is_global(s->journal)) {
            debug_line(s, "zqvmhe: Send journal to QOR log.");
            send_journal(s->journal);
            debug_line(s, "zqvmhe: Destroy journal.");
            s->journal->release(s->journal);
        }
        s->journal = nullptr;
    }
    if (s->pool != nullptr) {
        if (s->messages.pool == s->pool) s->messages.pool = nullptr;
        debug_line(s, "zqvmhe: Destroy memory pool.");
        // The name copies and the column buffers made by zqvmhac go with the pool, so pointers
        // handed out to callers are dead from here on.
        s->pool->release(s->pool);
        s->pool = nullptr;
        // A label copied into the pool goes with it.
        if (s->label == s->pool_label) s->label = nullptr;
        s->pool_label = nullptr;
    }
    // The shared pointers are cleared by now, so this releases just what the diagnostics record
    // holds for itself, and drops its pointer to a buffer that went with the session pool.
    zqvmhme(&s->messages);
    debug_line(s, "*** end zqvmhe ***");
    // The connection string and the options stay in the record, so zqvmhi can open it again; the
    // kernel is then looked up afresh.
    s->kernel = nullptr;
    s->column_count = 0;
    s->row_count = 0;
    s->schema_name = s->database_name = s->driver_name = nullptr;
    s->schema_name_length = s->database_name_length = s->driver_name_length = 0;
    s->max_statement_length = 0;
    return 0;
}

// Fills a session record from z and opens it. The record is zeroed without releasing anything, so
// it must not hold an open session. If the open fails, the record keeps what was made so far, for
// zqvmhe to release. Without a connection string nothing is opened and 1 is returned.
int32_t zqvmh_from_zsqluse(zqvmh_record* s, zsqluse_record* z) {
    const uint8_t debug = zsql_debug_switch("-zqvmh") != 0;
    std::memset(s, 0, sizeof *s);
    if (z->connection_string == nullptr) {
        emit_kernel_message(qvmh_message::no_connection_string, z->libref_length, z->libref_length, z->libref);
        return 1;
    }
    // The label of the open: what the session is for.
    char16_t label[100] = {};
    if (kernel_message_services* ks = services_of(nullptr)) {
        int64_t needed = 0;
        kernel_format_message(ks, static_cast<int32_t>(qvmh_message::session_label), label, 100, &needed,
                              z->display_name);
        // needed can exceed the array: with 140 units the terminator goes to index 99, the last
        // one.
        label[needed < 99 ? needed : 99] = 0;
    }
    // This array lives on the stack. The pointer serves the open below and must be replaced before
    // the routine returns.
    s->label = label;
    // Borrowed, not copied: the text must last for as long as the record may be used to connect.
    s->connection_string = z->connection_string;
    s->connection_length = static_cast<int32_t>(z->connection_string_length);
    s->connect_attribute = static_cast<uint8_t>(z->dbms != 0);
    s->report_errors = 1;
    // Failures are journaled as warnings when fallback_stops_step says no, and as errors when it
    // says yes.
    s->errors_are_warnings = !fallback_stops_step(z);
    s->trace_notes = z->listing;
    s->detail_notes = z->all_notes;
    s->debug = debug;
    const int32_t rc = zqvmhi(s);
    // The label outlives the open in the session pool.
    int64_t units = 0;
    while (label[units] != 0) ++units;
    // Done after a failed open too, since label must not go on pointing at the array. Without a
    // pool or memory it becomes null, and label_of then falls back on its default text.
    auto* copy = s->pool != nullptr ? static_cast<char16_t*>(s->pool->allocate(s->pool, (units + 1) * 2, 0)) : nullptr;
    if (copy != nullptr) std::memcpy(copy, label, static_cast<size_t>(units + 1) * 2);
    s->label = copy;
    // zqvmhe compares label with this pointer to see whether the label goes with the pool; a label
    // set from elsewhere is kept.
    s->pool_label = copy;
    return rc;
}

}  // namespace lfx
