// The SQL text builder: a list of pieces, each trimmed and quoted as asked,
// joined into one NUL-terminated text; on request the list is printed to
// the log first as an indented listing, with password values masked.
#include "indb/sql_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/secret_mask.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_messages.h"

namespace lfx {

namespace {

// Builds SQL text from pieces and turns it into one string. sql_text_create makes a list with a
// pool of its own; the add functions trim or quote a text and give its exact size to append_piece,
// which links a copy at the tail, so the order of the calls is the order in the text.
// sql_text_join can print the list, copies the pieces into one block for the caller, then wipes
// and releases the list, so a list serves for one join. sql_text_add_dataset uses the same calls
// and adds options from a macro variable once valid_dataset_options accepts them.
int32_t trimmed_length(const char* text, int32_t length) {
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

// Appends a piece whose stored text is exactly `size` bytes; `fill` writes
// them.  Nothing is added when the piece cannot be allocated.
template <class F>
void append_piece(sql_text_list* list, int32_t flags, int64_t size, F fill) {
    // The size is checked in 64 bits because it is stored as an int32_t length below. A null list
    // is accepted, so callers can go on adding after a failed create and learn of it at the join.
    if (list == nullptr || list->pool == nullptr || size > 2147483647) return;
    memory_pool* pool = list->pool;
    // Header and text share one allocation, with the text right behind the header, so a piece
    // needs no release of its own: it goes with the list's pool.
    auto* piece = static_cast<sql_text_piece*>(pool->allocate(pool, static_cast<int64_t>(sizeof(sql_text_piece)) + size + 1, 0x2000));
    if (piece == nullptr) return;
    piece->owner = list;
    piece->next = nullptr;
    piece->flags = flags;
    piece->length = static_cast<int32_t>(size);
    piece->text = reinterpret_cast<char*>(piece + 1);
    fill(piece->text);
    // The tail pointer makes each append one step; an empty list has neither head nor tail, so the
    // first piece becomes both.
    if (list->tail != nullptr)
        list->tail->next = piece;
    else
        list->head = piece;
    list->tail = piece;
}

// The line goes through "%s" because SQL may contain percent signs, as in like '%QOR_PUT%', which
// must not be read as a format.
void print_line(const std::string& line) { print_log_line("%s", line.c_str()); }

// The listing of a list: its name, then the pieces with their line breaks
// and indentation (3 columns a level, at most 30); password values masked.
void print_list(const sql_text_list* list) {
    new_listing_page(nullptr);
    if (list == nullptr) {
        print_log_text("No list to print");
        return;
    }
    std::string text;
    if (list->name_length > 0) {
        text.append(list->name, static_cast<size_t>(list->name_length));
        text += '\n';
        text.append(3, ' ');
    }
    int level = 1;
    bool line_start = true;
    // The cap applies to the columns, not to the level: at level 12 the line is indented 30
    // columns, and two steps back to level 10 still give 30. A level below 0 is set back to 0, so
    // surplus steps outward do not swallow later steps inward.
    auto line_break = [&] {
        line_start = true;
        text += '\n';
        if (level > 0)
            text.append(static_cast<size_t>(3 * std::min(level, 10)), ' ');
        else
            level = 0;
    };
    for (const sql_text_piece* p = list->head; p != nullptr; p = p->next) {
        // The double step applies to each level change of this piece. With double_step and
        // deeper_before at level 1 the level becomes 3, and the new line starts at column 9.
        const int step = (p->flags & sql_flag::double_step) ? 2 : 1;
        if (p->flags & sql_flag::deeper_before) level += step;
        if (p->flags & sql_flag::shallower_before) level -= step;
        if (p->flags & (sql_flag::break_before | sql_flag::deeper_before | sql_flag::shallower_before)) line_break();
        if (p->length > 0) {
            const char* t = p->text;
            int32_t n = p->length;
            // At the start of a line one leading blank is dropped, since the indentation already
            // separates the piece from what came before.
            if (line_start && t[0] == ' ') ++t, --n;
            text.append(t, static_cast<size_t>(n));
            line_start = false;
        }
        if (p->flags & sql_flag::deeper_after) level += step;
        if (p->flags & sql_flag::shallower_after) level -= step;
        if (p->flags & (sql_flag::break_after | sql_flag::deeper_after | sql_flag::shallower_after)) line_break();
    }
    // Masking runs over the whole text, before it is cut into lines, so a value spread over
    // several pieces is seen in one stretch. The unmasked text is wiped before anything is
    // printed.
    std::string masked = common::mask_secrets(text);
    common::wipe_secret(text.data(), text.size());
    size_t start = 0;
    // Cuts at each line break and drops trailing blanks, such as the indentation of an otherwise
    // empty line. A text ending in a line break still yields its last empty line, because start
    // may equal the size.
    while (start <= masked.size()) {
        size_t end = masked.find('\n', start);
        if (end == std::string::npos) end = masked.size();
        std::string line = masked.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        print_line(line);
        start = end + 1;
    }
    print_line("");
}

// The name and the pieces live in the list's own pool and go with it, but the list structure came
// from the procedure pool and is freed there. The own pool must be destroyed first, while the
// structure that points to it still exists.
void release_list(sql_text_list** list) {
    if (*list != nullptr) {
        if ((*list)->pool != nullptr) pool_destroy((*list)->pool);
        memory_pool* pp = context()->procedure_pool;
        pp->free(pp, *list, static_cast<int64_t>(sizeof(sql_text_list)), 0);
    }
    *list = nullptr;
}

// The size messages of a failed join.
void report_size(double size, const sql_text_list* list) {
    // The comparisons are strict, so a value stays in the smaller unit at the boundary: 1048576 is
    // reported as 1024 kilobytes and 3145728 as 3 megabytes.
    constexpr double gb = 1073741824.0, mb = 1048576.0;
    if (size > gb)
        emit_kernel_message(indb_message::sql_text_gigabytes, size / gb);
    else if (size > mb)
        emit_kernel_message(indb_message::sql_text_megabytes, size / mb);
    else if (size > 1024)
        emit_kernel_message(indb_message::sql_text_kilobytes, size / 1024);
    else
        emit_kernel_message(indb_message::sql_text_bytes, size);
    if (list != nullptr)
        emit_kernel_message(indb_message::sql_text_list_named, list->name_length, list->name_length, list->name);
    else
        emit_kernel_message(indb_message::sql_text_no_list);
    report_host_condition(0);
}

// Explicit ASCII ranges keep the answer independent of the locale; bytes of multi-byte characters
// fall outside them and are refused.
bool is_option_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

sql_text_list* sql_text_create(const char* name, int32_t name_length) {
    // A negative length asks for the length to be measured up to the NUL; a null name counts as an
    // empty one.
    if (name_length < 0) name_length = static_cast<int32_t>(string_length(name));
    if (name == nullptr) name_length = 0;
    memory_pool* pp = context()->procedure_pool;
    auto* list = static_cast<sql_text_list*>(pp->allocate(pp, static_cast<int64_t>(sizeof(sql_text_list)), 0x2000));
    // Each allocation is tried only when the one before it worked, so the single test below covers
    // all three, and the undo steps release just what was made.
    memory_pool* own = list != nullptr ? pool_create(nullptr, 1024, 0) : nullptr;
    char* copy = own != nullptr ? static_cast<char*>(own->allocate(own, name_length + 1, 0x2000)) : nullptr;
    if (list == nullptr || own == nullptr || copy == nullptr) {
        emit_kernel_message(indb_message::sql_list_not_created, name_length, name_length, name != nullptr ? name : "");
        report_host_condition(0);
        if (own != nullptr) pool_destroy(own);
        if (list != nullptr) pp->free(pp, list, static_cast<int64_t>(sizeof(sql_text_list)), 0);
        return nullptr;
    }
    std::memset(list, 0, sizeof *list);
    list->pool = own;
    if (name_length > 0) std::memcpy(copy, name, static_cast<size_t>(name_length));
    copy[name_length] = '\0';
    list->name = copy;
    list->name_length = name_length;
    return list;
}

// A negative length means NUL-terminated text. Empty text adds nothing, but text that becomes
// empty only by trimming still makes a piece: its layout flags count in the listing, and with the
// literal flag it gives ''.
void sql_text_add(sql_text_list* list, const char* text, int32_t length, int32_t flags) {
    if (list == nullptr || text == nullptr) return;
    if (length < 0) length = static_cast<int32_t>(string_length(text));
    if (length == 0) return;
    if (flags & (sql_flag::trim_right | sql_flag::trim_both)) length = trimmed_length(text, length);
    if ((flags & sql_flag::trim_both) && length > 0) {
        int32_t lead = 0;
        while (lead < length && text[lead] == ' ') ++lead;
        text += lead;
        length -= lead;
    }
    if (!(flags & (sql_flag::literal | sql_flag::identifier))) {
        append_piece(list, flags, length, [&](char* out) { std::memcpy(out, text, static_cast<size_t>(length)); });
        return;
    }
    // Every quote byte is doubled: in the UTF-8 session a quote byte is never
    // part of a multi-byte character, and a malformed sequence before a quote
    // must not hide it from the doubling either.
    const char quote = (flags & sql_flag::literal) ? '\'' : '"';
    // Two enclosing quotes plus one byte for each embedded quote. O'Brien as a literal has 7 bytes
    // and one quote, so the size is 10 for 'O''Brien'. The fill below must write exactly this many
    // bytes.
    int64_t size = 2 + length;
    for (int32_t i = 0; i < length; ++i) size += text[i] == quote ? 1 : 0;
    append_piece(list, flags, size, [&](char* out) {
        *out++ = quote;
        for (int32_t i = 0; i < length; ++i) {
            *out++ = text[i];
            if (text[i] == quote) *out++ = quote;
        }
        *out = quote;
    });
}

// Writes at most 11 bytes, as for -2147483648, and no terminator; the caller uses the returned
// length.
int32_t int_to_decimal(int32_t value, char* destination) {
    // The magnitude as unsigned, so that the most negative value is exact.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    int32_t n = 0;
    // Digits come out lowest first and the sign last, so -205 is stored as "502-" and then
    // reversed. The loop tests at the end so that 0 still gives one digit.
    do {
        destination[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) destination[n++] = '-';
    std::reverse(destination, destination + n);
    return n;
}

void sql_text_add_int(sql_text_list* list, int32_t value) {
    if (list == nullptr) return;
    char digits[12];
    const int32_t n = int_to_decimal(value, digits);
    append_piece(list, 0, n, [&](char* out) { std::memcpy(out, digits, static_cast<size_t>(n)); });
}

// A list without pieces is no error: the result is 0 with *out left null, so callers must test the
// text as well as the result. A null pool means the procedure pool. The caller frees the text,
// whose block is *out_length + 1 bytes.
int32_t sql_text_join(sql_text_list** list_address, memory_pool* pool, char** out, uint32_t* out_length,
                      int32_t flags) {
    *out = nullptr;
    *out_length = 0;
    sql_text_list* list = *list_address;
    if (flags & sql_flag::print_list) print_list(list);
    int32_t result = 0;
    if (list == nullptr) {
        report_size(0, nullptr);
        result = 1016;
    } else if (list->head != nullptr) {
        // Starts at 1 for the terminating NUL. The sum is a double so that many long pieces cannot
        // overflow it before the limit test. Pieces of 7 and 5 bytes give 13, and *out_length
        // becomes 12.
        double size = 1;
        for (const sql_text_piece* p = list->head; p != nullptr; p = p->next) size += p->length;
        if (size > 2147483647.0) {
            emit_kernel_message(indb_message::sql_text_too_long, size / 1073741824.0, 1.9999999990686774);
            emit_kernel_message(indb_message::sql_text_list_named, list->name_length, list->name_length, list->name);
            report_host_condition(0);
            result = 1016;
        } else {
            if (pool == nullptr) pool = context()->procedure_pool;
            auto* text = static_cast<char*>(pool->allocate(pool, static_cast<int64_t>(size), 0x2004));
            if (pending_host_condition() > 0 || text == nullptr) {
                report_size(size, list);
                result = 1016;
            } else {
                char* at = text;
                for (const sql_text_piece* p = list->head; p != nullptr; p = p->next) {
                    std::memcpy(at, p->text, static_cast<size_t>(p->length));
                    at += p->length;
                }
                *at = '\0';
                *out = text;
                *out_length = static_cast<uint32_t>(size - 1);
            }
        }
    }
    // The pieces may hold a password: wiped before their pool goes.
    if (list != nullptr)
        for (sql_text_piece* p = list->head; p != nullptr; p = p->next)
            common::wipe_secret(p->text, static_cast<size_t>(p->length));
    release_list(list_address);
    return result;
}

// Walks the text one NAME=VALUE pair at a time and refuses at the first departure. "compress=yes
// where='a b'" passes; "compress = yes" fails because "=" must follow the name at once.
bool valid_dataset_options(const char* text, int32_t length) {
    if (text == nullptr || length <= 0 || length > 256) return false;
    int32_t i = 0;
    bool any = false;
    while (i < length) {
        while (i < length && text[i] == ' ') ++i;
        // Reached after trailing blanks; a text of blanks alone also ends here and returns false,
        // since no pair was seen.
        if (i == length) break;
        const int32_t name = i;
        while (i < length && is_option_name_char(text[i])) ++i;
        if (i == name || text[name] == '_' || (text[name] >= '0' && text[name] <= '9')) return false;
        if (i >= length || text[i] != '=') return false;
        ++i;
        if (i < length && text[i] == '\'') {
            ++i;
            while (i < length && text[i] != '\'') {
                // A quoted value may hold blanks and punctuation, but a backslash or a control
                // character, line breaks included, refuses the whole text.
                if (text[i] == '\\' || static_cast<unsigned char>(text[i]) < 0x20) return false;
                ++i;
            }
            if (i >= length) return false;
            ++i;
        } else {
            const int32_t value = i;
            while (i < length && (is_option_name_char(text[i]) || text[i] == '.')) ++i;
            if (i == value) return false;
        }
        // A value must end at a blank or at the end of the text. This is also what refuses a
        // doubled quote: in x='a''b' the value closes after a, and a quote follows.
        if (i < length && text[i] != ' ') return false;
        any = true;
    }
    return any;
}

// With a DBMS the qualifier is the schema, otherwise the libref, and it is left out with its dot
// when its length is 0. Libref WORK and member ORDERS give "WORK"."ORDERS".
void sql_text_add_dataset(sql_text_list* list, const zsqluse_record* z) {
    if (list == nullptr || z == nullptr) return;
    if (z->dbms != 0) {
        if (z->schema_length != 0) {
            sql_text_add(list, z->schema, z->schema_length, sql_flag::identifier);
            sql_text_add(list, ".", 1, 0);
        }
    } else if (z->libref_length != 0) {
        sql_text_add(list, z->libref, z->libref_length, sql_flag::identifier);
        sql_text_add(list, ".", 1, 0);
    }
    sql_text_add(list, z->member, z->member_length, sql_flag::identifier);
    if (zsql_debug_switch("-sqldsopts") == 0) return;
    std::string name = "sqldsopts_";
    // The member name completes the variable name, so ORDERS is looked up as sqldsopts_ORDERS. A
    // negative length is taken as 0 because the conversion to size_t would make it huge.
    name.append(z->member, static_cast<size_t>(std::max<int16_t>(z->member_length, 0)));
    char* value = nullptr;
    int32_t length = 0;
    if (copy_macro_variable(name.c_str(), &value, &length) != 0 || length <= 0 || value == nullptr) return;
    // The value is spliced into the SQL text as it stands: only a plain
    // list of options is accepted.
    if (!valid_dataset_options(value, length)) {
        print_catalog_message(msg::indb_dataset_options_refused, static_cast<int64_t>(name.size()), name.c_str());
        return;
    }
    // The options follow the quoted name directly, as in "WORK"."ORDERS"{option compress=yes}. The
    // value goes in without quoting flags, which is why it had to pass the check first.
    sql_text_add(list, "{option ", -1, 0);
    sql_text_add(list, value, length, 0);
    sql_text_add(list, "}", 1, 0);
}

int32_t copy_macro_variable(const char* name, char** value, int32_t* length) {
    *value = nullptr;
    *length = 0;
    void* step = current_step();
    const char* text = nullptr;
    int32_t text_length = 0;
    const int32_t status =
        lookup_macro_variable(step, name, string_length(name), &text, &text_length, 78, 0);
    *length = text_length;
    int32_t result = 0;
    // This test must come before the next one, because -3 is also below -1. Status -1 and above go
    // on to the copy, so a lookup that leaves the length at 0 gives an empty string with result 0;
    // callers check the length.
    if (status == -3) {
        report_host_condition(0);
        emit_memory_shortage(indb_message::macro_variable_no_memory, name);
        result = 1016;
    } else if (status < -1) {
        emit_kernel_message(indb_message::macro_variable_shortage, name);
        result = 1012;
    } else {
        memory_pool* pool = context()->step_pool;
        auto* copy = static_cast<char*>(pool->allocate(pool, int64_t{text_length} + 1, 0x2004));
        if (copy == nullptr) {
            report_host_condition(0);
            emit_memory_shortage(indb_message::macro_variable_no_memory, name);
            result = 1016;
        } else {
            if (text_length > 0 && text != nullptr) std::memcpy(copy, text, static_cast<size_t>(text_length));
            copy[text_length] = '\0';
            *value = copy;
        }
    }
    // The length was set from the lookup before the copy was attempted, so a failure clears it to
    // match the null value.
    if (result != 0) *length = 0;
    // The looked-up text is released only now because the copy above reads from it; the failure
    // paths pass here too.
    release_macro_value(step, text);
    return result;
}

}  // namespace lfx
