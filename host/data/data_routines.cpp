// Host routines of data sets: members and their variables, record streams
// in BY groups, variable accessors, and output data sets.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/utf8_text.h"
#include "data/data_service.h"
#include "data/variable_formats.h"
#include "files/new_file.h"
#include "messages/shown_text.h"
#include "contract/missing.h"
#include "kernel/interrupt.h"
#include "kernel/session.h"
#include "output/output_system.h"
#include "parser/program.h"

namespace lfxhost {

namespace {

using lfx::routine_id;

// Failure codes of the data-set routines.
constexpr int32_t bad_handle = -1;
constexpr int32_t bad_variable = -2;
constexpr int32_t no_record = -3;
constexpr int32_t wrong_type = -4;
constexpr int32_t bad_definition = -5;
constexpr int32_t io_failure = -6;
constexpr int32_t unknown_item = -7;

// The place of a field: its line and its number in the record (1 for the
// first), as the notes on the data give it.
std::string where(const std::string& path, int64_t line, int64_t field) {
    return path + ", line " + std::to_string(line) + ", field " + std::to_string(field);
}

data_service* service() { return dynamic_cast<data_service*>(session::active().data()); }

input_member* as_input(void* handle) {
    auto* m = static_cast<input_member*>(handle);
    return m != nullptr && m->tag == input_member_tag ? m : nullptr;
}

output_member* as_output(void* handle) {
    auto* m = static_cast<output_member*>(handle);
    return m != nullptr && m->tag == output_member_tag ? m : nullptr;
}

input_accessor* as_accessor(void* handle) {
    auto* a = static_cast<input_accessor*>(handle);
    return a != nullptr && a->tag == accessor_tag ? a : nullptr;
}

output_writer* as_writer(void* handle) {
    auto* w = static_cast<output_writer*>(handle);
    if (w != nullptr && w->tag == writer_tag) return w;
    output_member* m = as_output(handle);
    return m != nullptr ? m->writer : nullptr;
}

std::string full_name(const data_set_name& n) { return n.libref + "." + n.member; }

// ---------------------------------------------------------------------------
// Record streams

int missing_order(double v) {
    // "._" sorts first, then ".", then ".A" to ".Z", then the numbers.
    const int k = lfx::is_host_missing(v) ? lfx::missing_kind_index(v) : 2;
    return k == 1 ? 0 : (k == 2 ? 1 : k);
}

// The start of a text of at most length bytes that ends between
// characters (a character value is UTF-8; its length counts bytes).
std::string_view whole_characters(std::string_view t, int64_t length) {
    if (length <= 0) return t.substr(0, 0);
    if (t.size() <= static_cast<size_t>(length)) return t;
    return t.substr(0, static_cast<size_t>(lfx::common::utf8_whole_length(t.data(), length)));
}

std::string_view trimmed_right(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string_view stored_text(const input_member& m, const input_record& r, int32_t index) {
    return stored_text(m, index, m.text(r, index));
}

}  // namespace

std::string_view stored_text(const input_member& m, int32_t index, std::string_view t) {
    const int32_t length = m.schema.columns[static_cast<size_t>(index)].length;
    if (length > 0 && t.size() > static_cast<size_t>(length)) t = whole_characters(t, length);
    return trimmed_right(t);
}

int compare_by_numbers(double x, double y) {
    int c = 0;
    const bool mx = lfx::is_missing(x), my = lfx::is_missing(y);
    if (mx || my) {
        const int ox = mx ? missing_order(x) : 100, oy = my ? missing_order(y) : 100;
        c = ox < oy ? -1 : (ox > oy ? 1 : 0);
    }
    if (c == 0 && !mx && !my) c = x < y ? -1 : (x > y ? 1 : 0);
    return c;
}

namespace {

// Compares two records by the BY variables in sort order; *variable is the
// first BY variable whose values differ.
int compare_by(const input_member& m, const input_record& a, const input_record& b, int* variable) {
    for (const by_key_variable& k : m.by) {
        int c = 0;
        if (m.schema.columns[static_cast<size_t>(k.index)].numeric) {
            c = compare_by_numbers(m.number(a, k.index), m.number(b, k.index));
        } else {
            const int r = stored_text(m, a, k.index).compare(stored_text(m, b, k.index));
            c = r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        if (c != 0) {
            if (variable != nullptr) *variable = k.index;
            return k.descending ? -c : c;
        }
    }
    return 0;
}

}  // namespace

void stop_step(const std::string& text) {
    session& s = session::active();
    s.log().write(log_level::error, text);
    s.end_step(fault_return_code);
}

namespace {

std::string& passes_report_path() {
    static std::string path;
    return path;
}

}  // namespace

void report_passes_to(const std::string& path) { passes_report_path() = path; }

namespace {

std::string& pass_hold_path() {
    static std::string path;
    return path;
}

std::string& pass_hold_member() {
    static std::string member;
    return member;
}

}  // namespace

std::atomic<bool> pass_hold_armed{false};

void hold_in_pass_at(const std::string& path, const std::string& member) {
    pass_hold_path() = path;
    pass_hold_member() = upper_case(member);
    pass_hold_armed.store(!path.empty());
}

void hold_in_pass(const std::string& member) {
    const std::string name = upper_case(member);
    if (!pass_hold_member().empty() && name != pass_hold_member()) return;
    // The first caller holds; the read threads of the same pass that come
    // here meanwhile go on to be stopped with the process.
    if (!pass_hold_armed.exchange(false)) return;
    const std::string line = name + "\n";
    const int fd = ::open(pass_hold_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (::write(fd, line.data(), line.size()) < 0) {
            // A test hook: the file is there, which is what the test waits for.
        }
        ::close(fd);
    }
    ::raise(SIGSTOP);
}

void stop_if_member_changed(const input_member& m) {
    if (data_service* d = service(); d != nullptr)
        if (std::string error = d->check_pass_ended(m); !error.empty()) stop_step(error);
    if (const std::string& path = passes_report_path(); !path.empty()) {
        const std::string line = upper_case(m.name.libref) + "." + upper_case(m.name.member) + "\n";
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::write(fd, line.data(), line.size()) < 0) {
                // A test hook: a line not written is a test that waits.
            }
            ::close(fd);
        }
    }
}

namespace {

// Rows read one by one before the read-ahead starts, and the bytes that
// must be left: small members and short reads stay on this thread.
constexpr int64_t rows_before_read_ahead = 256;
constexpr int64_t bytes_for_read_ahead = int64_t{2} << 20;

void start_read_ahead(input_member& m) {
    m.ahead_tried = true;
    const int threads = read_threads();
    if (threads < 2) return;
    struct stat st {};
    if (::stat(m.path.c_str(), &st) != 0 || st.st_size - m.reader.offset() < bytes_for_read_ahead) return;
    std::vector<char> numeric(m.schema.columns.size());
    for (size_t k = 0; k < numeric.size(); ++k) numeric[k] = m.schema.columns[k].numeric ? 1 : 0;
    auto ahead = std::make_unique<csv_read_ahead>(m.path, m.reader.offset(), m.reader.line(), std::move(numeric), threads);
    if (ahead->usable()) m.ahead = std::move(ahead);
}

// The next record from the read-ahead into r; false when the serial
// reader goes on (from where the read-ahead stopped).
bool next_ahead(input_member& m, input_record& r) {
    if (m.ahead->next(r.raw, r.numbers) == csv_read_ahead::step::record) return true;
    const int64_t offset = m.ahead->offset(), line = m.ahead->line();
    m.ahead.reset();
    try {
        m.reader.seek(offset, line);
    } catch (const csv_error& e) {
        stop_at_row_error(m, e.what());
    }
    return false;
}

}  // namespace

void reposition(input_member& m, int64_t offset, int64_t line) {
    if (m.rows_pending)
        if (std::string error = fetch_pending_rows(m); !error.empty()) stop_step(error);
    std::unique_ptr<csv_read_ahead> active = std::move(m.ahead);
    if (m.parked != nullptr && m.parked->resume(offset, line)) {
        m.ahead = std::move(m.parked);
        m.ahead_tried = true;
    } else {
        m.parked.reset();
        m.ahead_tried = false;
    }
    m.parked = std::move(active);
    m.rows_in_sequence = 0;
    try {
        m.reader.seek(offset, line);
    } catch (const csv_error& e) {
        stop_at_row_error(m, e.what());
    }
}

// Reads the member's next row into r; false at the end of the file.  A row
// with the wrong number of fields stops the step.
bool read_row(input_member& m, input_record& r) {
    if (interrupt_pending()) stop_step_if_interrupted();
    for (;;) {
        bool more;
        if (!m.ahead_tried && ++m.rows_in_sequence > rows_before_read_ahead) start_read_ahead(m);
        if (m.ahead != nullptr && next_ahead(m, r)) {
            more = true;
        } else {
            r.numbers = nullptr;
            try {
                more = m.reader.next(r.raw);
            } catch (const csv_error& e) {
                stop_at_row_error(m, e.what());
            }
        }
        if (!more) {
            stop_if_member_changed(m);
            return false;
        }
        if (!accept_row(m, r)) continue;  // an empty line
        return true;
    }
}

bool accept_row(input_member& m, input_record& r) {
    const size_t n = m.schema.columns.size();
    if (r.raw.size() != n) {
        if (n > 1 && r.raw.size() == 1 && r.raw.field(0).empty()) return false;  // an empty line
        const size_t k = r.raw.size() > n ? n : r.raw.size() - 1;
        stop_at_row_error(m, where(m.path, r.raw.line, static_cast<int64_t>(k) + 1) + ": the row has " +
                                 std::to_string(r.raw.size()) + " fields where the header has " + std::to_string(n) +
                                 ".");
    }
    r.observation = ++m.observation;
    ++m.object.record_count;
    return true;
}

void seek_data_start(input_member& m) {
    reposition(m, 0, 1);
    csv_record header;
    try {
        m.reader.next(header);
    } catch (const csv_error& e) {
        stop_at_row_error(m, e.what());
    }
    m.observation = 0;
}

namespace {

// Positions the stream on the next BY group; false when none follows.
bool open_next_group(input_member& m) {
    m.object.current_record = nullptr;
    if (m.exhausted) return false;
    if (!m.group_open) {
        seek_data_start(m);
        m.group_number = 0;
        m.has_lookahead = read_row(m, m.lookahead);
        if (!m.has_lookahead && !m.by.empty()) {
            m.exhausted = true;
            return false;
        }
    } else {
        if (m.by.empty()) {
            m.exhausted = true;
            return false;
        }
        // Pass over what is left of the current group.
        while (!m.group_done) step_stream(m);
        if (!m.has_lookahead) {
            m.exhausted = true;
            return false;
        }
    }
    m.group_open = true;
    m.group_done = false;
    ++m.group_number;
    if (m.has_lookahead) {
        m.group_first.raw = m.lookahead.raw;
        m.group_first.observation = m.lookahead.observation;
        m.group_offset = m.lookahead.raw.offset;
        m.group_line = m.lookahead.raw.line;
        m.group_observation = m.lookahead.observation;
    } else {
        // An empty member without BY variables: one empty group.
        m.group_offset = m.reader.offset();
        m.group_line = m.reader.line();
        m.group_observation = m.observation + 1;
    }
    m.current.raw.clear();
    return true;
}

}  // namespace

double input_member::number(const input_record& r, int index) const {
    double v;
    if (r.numbers != nullptr && static_cast<size_t>(index) < schema.columns.size()) {
        v = r.numbers[static_cast<size_t>(index)];
        if (!is_unread_number(v)) return v;
    }
    const std::string_view f = r.raw.field(static_cast<size_t>(index));
    const number_kind kind = parse_field_number(f, v);
    if (kind == number_kind::invalid)
        stop_at_row_error(*this, where(path, r.raw.line, int64_t{index} + 1) + ": the value \"" +
                                     shown_text(f, shown_name_limit) + "\" of the numeric variable " +
                                     shown_text(schema.columns[static_cast<size_t>(index)].name, shown_name_limit) +
                                     " is not a number.");
    if (kind == number_kind::nonfinite) {
        nonfinite_values& seen = nonfinite[index];
        if (seen.lines.empty() || r.raw.line < seen.first_line) seen.first_line = r.raw.line;
        seen.lines.insert(r.raw.line);
    }
    return v;
}

bool valid_utf8(std::string_view t) {
    for (size_t i = 0; i < t.size();) {
        if (static_cast<unsigned char>(t[i]) < 0x80) {
            ++i;
            continue;
        }
        int32_t code = 0;
        i += static_cast<size_t>(
            lfx::common::utf8_char_length(t.data(), static_cast<int64_t>(t.size()), static_cast<int64_t>(i), &code));
        if (code < 0) return false;
    }
    return true;
}

std::string_view input_member::text(const input_record& r, int index) const {
    const std::string_view f = r.raw.field(static_cast<size_t>(index));
    if (!valid_utf8(f)) {
        invalid_text_values& seen = invalid_text[index];
        if (seen.lines.empty() || r.raw.line < seen.first_line) {
            seen.first_line = r.raw.line;
            seen.first_field = index + 1;
        }
        seen.lines.insert(r.raw.line);
    }
    const column_info& c = schema.columns[static_cast<size_t>(index)];
    if (!c.numeric && c.length > 0 && f.size() > static_cast<size_t>(c.length)) {
        // Cut when stored, unless what passes the length is blanks.
        const size_t kept = trimmed_right(f).size();
        if (kept > static_cast<size_t>(c.length)) {
            cut_text_values& seen = cut_text[index];
            if (static_cast<int64_t>(kept) > seen.longest ||
                (static_cast<int64_t>(kept) == seen.longest && r.raw.line < seen.line)) {
                seen.longest = static_cast<int64_t>(kept);
                seen.line = r.raw.line;
            }
        }
    }
    return f;
}

// Steps the stream to the next row of the current group: the current record
// is null at the end of the group.
void step_stream(input_member& m) {
    m.object.current_record = nullptr;
    if (!m.group_open) {
        if (!open_next_group(m)) return;
    }
    if (m.group_done) return;
    // The first row of the group was read ahead when the group was found.
    if (m.has_lookahead) {
        std::swap(m.current, m.lookahead);
        m.has_lookahead = false;
    } else if (!read_row(m, m.current)) {
        m.group_done = true;
        return;
    }
    if (!m.by.empty() && m.current.observation != m.group_observation) {
        int variable = 0;
        const int c = compare_by(m, m.group_first, m.current, &variable);
        if (c != 0) {
            if (c > 0 && !m.notsorted) {
                const column_info& col = m.schema.columns[static_cast<size_t>(variable)];
                stop_step("The data set " + full_name(m.name) + " is not sorted by the BY variable " + col.name +
                          ": observation " + std::to_string(m.current.observation) + " (" +
                          where(m.path, m.current.raw.line, int64_t{variable} + 1) +
                          ") sorts before the observations of its group. Sort the data set, or give NOTSORTED "
                          "on the BY statement.");
            }
            // The first row of the next group: keep it for next_by_group.
            std::swap(m.current, m.lookahead);
            m.has_lookahead = true;
            m.group_done = true;
            return;
        }
    }
    m.object.current_record = &m.current;
    rows_read_in_pass(m);
}

namespace {

void rewind_group(input_member& m) {
    m.object.current_record = nullptr;
    if (!m.group_open) {
        m.exhausted = false;
        open_next_group(m);
        return;
    }
    reposition(m, m.group_offset, m.group_line);
    m.observation = m.group_observation - 1;
    m.has_lookahead = false;
    m.group_done = false;
}

int32_t object_read(void* cursor) {
    auto* c = static_cast<lfx::stream_cursor*>(cursor);
    if (c == nullptr) return bad_handle;
    input_member* m = as_input(c->stream);
    if (m == nullptr) return bad_handle;
    step_stream(*m);
    c->record = m->object.current_record;
    return 0;
}

int32_t object_nothing(void*) { return 0; }

int32_t (*object_routines[4])(void*) = {&object_read, &object_nothing, &object_nothing, &object_nothing};

}  // namespace

void prepare_input_object(input_member& m) {
    m.object.routines = object_routines;
    m.object.flags = lfx::stream_generic;
}

void prepare_output_object(output_member& m) {
    m.object.routines = object_routines;
    m.object.flags = lfx::stream_generic;
}

namespace {

// The BY line of the group just opened: "name=value" for each BY variable.
std::string by_line(const input_member& m) {
    std::string line;
    for (const by_key_variable& v : m.by) {
        const column_info& c = m.schema.columns[static_cast<size_t>(v.index)];
        if (!line.empty()) line += ' ';
        line += c.name + '=';
        if (c.numeric) {
            // 0 and -0 are one value, one group: labelled as a reader writes
            // it, whichever of them the group's first row holds.
            double value = m.number(m.group_first, v.index);
            if (value == 0) value = 0;
            format_number(value, line);
        }
        else line += std::string(stored_text(m, m.group_first, v.index));
    }
    return line;
}

int32_t host_next_by_group(void* member) {
    stop_step_if_interrupted();
    input_member* m = as_input(member);
    if (m == nullptr) return 0;
    const bool opened = open_next_group(*m);
    if (output::output_system* out = output::output_system::active(); out != nullptr && !m->by.empty())
        out->set_by_line(opened ? by_line(*m) : std::string());
    return opened ? 1 : 0;
}

int32_t host_stream_rewind(void* member, int64_t) {
    input_member* m = as_input(member);
    if (m == nullptr) return bad_handle;
    rewind_group(*m);
    return 0;
}

int32_t host_stream_next(void* cursor) {
    auto* c = static_cast<lfx::stream_cursor*>(cursor);
    if (c == nullptr) return bad_handle;
    if (as_output(c->stream) != nullptr) return 0;  // rows are written by xvput
    input_member* m = as_input(c->stream);
    if (m == nullptr) return bad_handle;
    step_stream(*m);
    return 0;
}

int32_t host_stream_status(void*, int64_t, int64_t) { return 0; }

// Rows read beside a result computed elsewhere (the in-database
// crossproducts, one row per BY group) follow that result's BY groups: the
// input moves on to the group the result is at, so that the rows read for
// the group's observation statistics are the group's own.
int32_t host_stream_prepare(void* request, void* member) {
    input_member* m = as_input(member);
    if (m == nullptr) return bad_handle;
    const input_member* result = as_input(request);
    if (result == nullptr || result == m || m->by.empty() || result->by.empty() || !result->group_open) return 0;
    if (m->group_open && m->group_number > result->group_number) {
        m->group_open = m->group_done = m->has_lookahead = m->exhausted = false;
        m->object.current_record = nullptr;
    }
    while ((!m->group_open || m->group_number < result->group_number) && open_next_group(*m)) {
    }
    return 0;
}

int32_t host_member_reset(void* member) {
    input_member* m = as_input(member);
    if (m == nullptr) return as_output(member) != nullptr ? 0 : bad_handle;
    m->group_open = m->group_done = m->has_lookahead = m->exhausted = false;
    m->object.current_record = nullptr;
    return 0;
}

int32_t host_member_set_access(void* member, int64_t, void*, int64_t) {
    return as_input(member) != nullptr || as_output(member) != nullptr ? 0 : bad_handle;
}

const input_record* current_record(input_member* m) {
    return m != nullptr && m->object.current_record != nullptr ? &m->current : nullptr;
}

bool variable_index(const input_member* m, int64_t number, int& index) {
    if (m == nullptr || number < 1 || number > static_cast<int64_t>(m->schema.columns.size())) return false;
    index = static_cast<int>(number - 1);
    return true;
}

void copy_text(std::string_view text, char* field, int64_t length) {
    const size_t n = whole_characters(text, length).size();
    std::memcpy(field, text.data(), n);
    std::memset(field + n, ' ', static_cast<size_t>(length) - n);
}

int32_t host_stream_get_number(void* member, int64_t number, double* value) {
    input_member* m = as_input(member);
    int index;
    if (value == nullptr || !variable_index(m, number, index)) return bad_variable;
    const input_record* r = current_record(m);
    if (r == nullptr) return no_record;
    if (!m->schema.columns[static_cast<size_t>(index)].numeric) return wrong_type;
    *value = m->number(*r, index);
    return 0;
}

int32_t host_stream_get_text(void* member, int64_t number, int64_t length, char* field) {
    input_member* m = as_input(member);
    int index;
    if (field == nullptr || length < 0 || !variable_index(m, number, index)) return bad_variable;
    const input_record* r = current_record(m);
    if (r == nullptr) return no_record;
    copy_text(m->text(*r, index), field, length);
    return 0;
}

// ---------------------------------------------------------------------------
// Members and variables

int32_t host_member_variable_count(void* member, int32_t* count) {
    if (count == nullptr) return bad_handle;
    if (input_member* m = as_input(member)) {
        *count = static_cast<int32_t>(m->schema.columns.size());
        return 0;
    }
    if (output_member* m = as_output(member)) {
        *count = static_cast<int32_t>(m->schema.columns.size());
        return 0;
    }
    return bad_handle;
}

int32_t host_find_variable(void* member, const char* name, int64_t length, int32_t* number, int64_t) {
    if (number != nullptr) *number = 0;
    if (name == nullptr || length <= 0) return 0;
    const std::string wanted = upper_case(std::string(trimmed_right(std::string_view(name, static_cast<size_t>(length)))));
    const std::vector<column_info>* columns = nullptr;
    if (input_member* m = as_input(member))
        columns = &m->schema.columns;
    else if (output_member* o = as_output(member))
        columns = &o->schema.columns;
    if (columns == nullptr) return 0;
    for (size_t k = 0; k < columns->size(); ++k) {
        if (upper_case((*columns)[k].name) == wanted) {
            if (number != nullptr) *number = static_cast<int32_t>(k + 1);
            return static_cast<int32_t>(k + 1);
        }
    }
    return 0;
}

int32_t host_get_variable_descriptor(void* member, int64_t number, void** descriptor) {
    input_member* m = as_input(member);
    int index;
    if (descriptor == nullptr || !variable_index(m, number, index)) return bad_variable;
    *descriptor = &m->descriptors[static_cast<size_t>(index)];
    return 0;
}

int32_t host_xffile(void* member, int64_t, int32_t* variables, int64_t count) {
    input_member* m = as_input(member);
    if (m == nullptr) return bad_handle;
    // An entry 0 stands for no variable (the intercept's slot of a column list).
    for (int64_t i = 0; i < count; ++i) {
        int index;
        if (variables != nullptr && variables[i] == 0) continue;
        if (variables == nullptr || !variable_index(m, variables[i] < 0 ? -int64_t{variables[i]} : variables[i], index))
            return bad_variable;
    }
    return 0;
}

int32_t host_member_close(void* member, int64_t) {
    return as_input(member) != nullptr || as_output(member) != nullptr ? 0 : bad_handle;
}

// Handles are released when the step ends; freeing one earlier changes
// nothing (an output member is stored or discarded with the step).
int32_t host_member_free(void*, int64_t) { return 0; }
int32_t host_accessor_free(void*, int64_t) { return 0; }

int32_t host_member_label_info(void* member, void** label) {
    if (label != nullptr) *label = nullptr;
    return as_input(member) != nullptr ? 0 : bad_handle;
}

int32_t host_member_get_list(void* member, int32_t* count, void** list, int32_t* flag, int64_t, int64_t, int64_t,
                             int64_t) {
    input_member* m = as_input(member);
    if (m == nullptr || count == nullptr || list == nullptr) return bad_handle;
    static thread_local std::vector<int32_t> numbers;
    numbers.clear();
    // A database table's list is what the step reads of it (the variables
    // its statements name): the in-database checks count those columns,
    // not every column of the table.
    if (m->dbms != nullptr && !m->named_variables.empty()) {
        for (const int32_t v : m->named_variables)
            if (v >= 1 && static_cast<size_t>(v) <= m->schema.columns.size()) numbers.push_back(v);
    } else {
        numbers.resize(m->schema.columns.size());
        for (size_t k = 0; k < numbers.size(); ++k) numbers[k] = static_cast<int32_t>(k + 1);
    }
    *count = static_cast<int32_t>(numbers.size());
    *list = numbers.data();
    if (flag != nullptr) *flag = 0;
    return 0;
}

void put_text8(void* value, const std::string& text) {
    char* out = static_cast<char*>(value);
    std::memset(out, ' ', 8);
    std::memcpy(out, text.data(), std::min<size_t>(8, text.size()));
}

void put_counted(void* value, const std::string& text) {
    auto* out = static_cast<char*>(value);
    const int16_t n = static_cast<int16_t>(std::min<size_t>(text.size(), 32767));
    std::memcpy(out, &n, 2);
    std::memcpy(out + 2, text.data(), static_cast<size_t>(n));
}

std::string read_text8(const void* value) {
    std::string t(static_cast<const char*>(value), 8);
    t = std::string(trimmed_right(t));
    const size_t nul = t.find('\0');
    return nul == std::string::npos ? t : t.substr(0, nul);
}

// The BY line of the group just opened (below).
std::string by_line(const input_member& m);

int32_t host_xoinfo(void* member, int64_t item, void* value) {
    namespace item_ = lfx::info_item;
    input_member* in = as_input(member);
    output_member* out = as_output(member);
    if (out == nullptr)
        if (output_writer* w = as_writer(member)) out = w->target;
    if (in == nullptr && out == nullptr) return bad_handle;
    const data_set_name& name = in != nullptr ? in->name : out->name;
    member_schema& schema = in != nullptr ? in->schema : out->schema;
    if (item == 88) return 0;
    if (value == nullptr) return bad_handle;
    if (in != nullptr && in->dbms != nullptr) {
        // A member of a DBMS library answers under the engine persona.
        const dbms_member_settings& ms = in->dbms_settings;
        auto put32 = [&](int32_t v) {
            *static_cast<int32_t*>(value) = v;
            return 0;
        };
        switch (item) {
            case item_::member_name:
                // The table's name as the database spells it.
                put_counted(value, in->dbms->table_of(name.member));
                return 0;
            case item_::engine:
                put_text8(value, in->dbms->engine);
                return 0;
            case item_::library_engine:
                put_text8(value, dbms_library_engine);
                return 0;
            case item_::dbms_engine:
                return put32(1);
            case item_::engine_capability:
                return put32(0);  // the rows come in no fixed order
            case item_::member_type:
                put_text8(value, ms.view ? "VIEW" : "DATA");
                return 0;
            case item_::type:
                put_text8(value, ms.type.empty() ? schema.type : upper_case(ms.type));
                return 0;
            case item_::connection_used:
                // The member is read through its library's connection.
                return put32(in->dbms->connection_string().empty() ? 0 : 1);
            case item_::connection:
                // The connection, as dbms_connection_info takes it.
                *static_cast<int64_t*>(value) = in->dbms->connection_string().empty() ? 0 : in->dbms->connection_id();
                return 0;
            case item_::obs:
                *static_cast<int64_t*>(value) = ms.obs;
                return 0;
            case item_::firstobs:
                *static_cast<int64_t*>(value) = ms.firstobs;
                return 0;
            case item_::sql_generation: {
                // The library's SQLGENERATION=, else the system option, else DBMS.
                const int32_t word = in->dbms->sqlgeneration_word();
                if (word != 0) return put32(word);
                return put32(session::active().options().sqlgeneration.empty() ? 0x1000 : 0);
            }
            default:
                break;
        }
    }
    switch (item) {
        case item_::library:
            put_text8(value, name.libref);
            return 0;
        case item_::member_name:
            put_counted(value, name.member);
            return 0;
        case item_::type:
            put_text8(value, schema.type);
            return 0;
        case item_::engine:
        case item_::library_engine:
            put_text8(value, "CSV");
            return 0;
        case item_::member_type:
            put_text8(value, "DATA");
            return 0;
        case item_::file_name:
            // A database table's rows sit in a private copy under WORK,
            // which is not the user's to see: no file name.
            put_counted(value, in != nullptr && in->dbms != nullptr && in->dbms->rows_directory.empty()
                                   ? std::string()
                                   : (in != nullptr ? in->path : out->final_path).substr(0, 1024));
            return 0;
        case item_::by_group:
            put_counted(value, in != nullptr && in->group_open && !in->by.empty() ? by_line(*in).substr(0, 1024) : std::string());
            return 0;
        case item_::current_record:
            *static_cast<void**>(value) = in != nullptr ? in->object.current_record : nullptr;
            return 0;
        case item_::set_type:
            if (out == nullptr) return bad_handle;
            out->schema.type = upper_case(read_text8(value));
            return 0;
        case item_::set_ends_at: {
            if (out == nullptr) return bad_handle;
            int16_t n;
            std::memcpy(&n, value, 2);
            if (n <= 0) return bad_definition;
            out->ends_at = std::string(trimmed_right(std::string(static_cast<const char*>(value) + 2, static_cast<size_t>(n))));
            return 0;
        }
        case item_::set_label: {
            if (out == nullptr) return bad_handle;
            int16_t n;
            std::memcpy(&n, value, 2);
            if (n < 0) return bad_definition;
            out->schema.label = std::string(static_cast<const char*>(value) + 2, static_cast<size_t>(n));
            out->schema.label = std::string(trimmed_right(out->schema.label));
            return 0;
        }
        case item_::read_ahead:
        case item_::bulk_read_threads:
            return 0;
        case item_::obs:
            *static_cast<int64_t*>(value) = -1;
            return 0;
        case item_::firstobs:
            *static_cast<int64_t*>(value) = 1;
            return 0;
        case item_::bulk_read_allowed:
            *static_cast<int32_t*>(value) = in != nullptr ? 1 : 0;
            return 0;
        case item_::rereadable:
            *static_cast<int32_t*>(value) = in != nullptr ? 1 : 0;
            return 0;
        case item_::sql_generation:
            *static_cast<int32_t*>(value) = 0x8000;
            return 0;
        case item_::engine_capability:
        case item_::dbms_engine:
        case item_::connection_used:
        case 45:
        case 52:
        case 76:
        case 77:
        case 134:
            *static_cast<int32_t*>(value) = 0;
            return 0;
        case item_::connection:
            *static_cast<int64_t*>(value) = 0;
            return 0;
        default:
            return unknown_item;
    }
}

// Two 80-byte identities (library at 0, counted member name at 32) name one
// data set when their libraries are one directory and the names agree.
int32_t host_same_member(const void* a, const void* b) {
    if (a == nullptr || b == nullptr) return 0;
    const auto zero = [](const void* p) {
        const auto* c = static_cast<const unsigned char*>(p);
        return std::all_of(c, c + 80, [](unsigned char x) { return x == 0; });
    };
    if (zero(a) || zero(b)) return 0;
    const auto member = [](const void* p) {
        int16_t n;
        std::memcpy(&n, static_cast<const char*>(p) + 32, 2);
        if (n < 0 || n > 32) n = 0;
        return upper_case(std::string(static_cast<const char*>(p) + 34, static_cast<size_t>(n)));
    };
    if (member(a) != member(b)) return 0;
    const std::string la = read_text8(a), lb = read_text8(b);
    if (upper_case(la) == upper_case(lb)) return 1;
    data_service* s = service();
    if (s == nullptr) return 0;
    const std::string da = s->library_directory(la), db = s->library_directory(lb);
    char ra[4096], rb[4096];
    if (da.empty() || db.empty() || ::realpath(da.c_str(), ra) == nullptr || ::realpath(db.c_str(), rb) == nullptr)
        return 0;
    return std::strcmp(ra, rb) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Variable accessors

int32_t host_xvgeti(void* member, int64_t, void** accessor) {
    if (accessor == nullptr) return bad_handle;
    *accessor = nullptr;
    input_member* m = as_input(member);
    data_service* s = service();
    if (m == nullptr || s == nullptr) return bad_handle;
    *accessor = s->new_accessor(m);
    return 0;
}

int32_t host_xvgetd(void* accessor, int64_t number, int64_t, void* slot, int64_t length, int64_t, int64_t, int64_t) {
    input_accessor* a = as_accessor(accessor);
    if (a == nullptr) return bad_handle;
    int index;
    if (!variable_index(a->member, number, index) || slot == nullptr || length <= 0) return bad_variable;
    if (a->member->schema.columns[static_cast<size_t>(index)].numeric && length < 8) return wrong_type;
    a->bindings.push_back(input_accessor::binding{index, slot, length});
    return 0;
}

int32_t host_accessor_end_binding(void* accessor) { return as_accessor(accessor) != nullptr ? 0 : bad_handle; }

int32_t host_accessor_fill(void* accessor, int64_t) {
    input_accessor* a = as_accessor(accessor);
    if (a == nullptr) return bad_handle;
    input_member* m = a->member;
    const input_record* r = current_record(m);
    if (r == nullptr) return no_record;
    const std::vector<column_info>& columns = m->schema.columns;
    // The numbers the scan has read are taken as they stand, without a call
    // a value; a field it could not read is parsed by number().  (Held in
    // locals: the stores through the slots could alias them.)
    const double* numbers = r->numbers;
    const column_info* column = columns.data();
    const size_t count = columns.size();
    for (const input_accessor::binding& b : a->bindings) {
        const auto index = static_cast<size_t>(b.index);
        if (column[index].numeric) {
            double v;
            if (numbers == nullptr || index >= count || is_unread_number(v = numbers[index]))
                v = m->number(*r, b.index);
            std::memcpy(b.slot, &v, sizeof v);
        } else {
            copy_text(m->text(*r, b.index), static_cast<char*>(b.slot), b.length);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Output data sets

int32_t host_xvputi(void* member, int64_t, int64_t, void** definitions) {
    if (definitions == nullptr) return bad_handle;
    *definitions = nullptr;
    output_member* m = as_output(member);
    data_service* s = service();
    if (m == nullptr || s == nullptr) return bad_handle;
    if (m->writer != nullptr) return bad_definition;  // one definition per data set
    m->writer = s->new_writer(m);
    *definitions = m->writer;
    return 0;
}

int32_t host_init_variable_descriptor(void* descriptor) {
    if (descriptor == nullptr) return bad_handle;
    auto* d = static_cast<lfx::variable_descriptor*>(descriptor);
    *d = lfx::variable_descriptor{};
    d->type = lfx::variable_numeric;
    d->length = 8;
    d->width = 8;
    return 0;
}

std::string counted(const char* text, int16_t length) {
    if (text == nullptr) return "";
    if (length < 0) return std::string(text);
    return std::string(text, static_cast<size_t>(length));
}

bool add_variable(output_writer* w, column_info c, void* slot, int source_number, const input_member* source) {
    for (const column_info& e : w->target->schema.columns) {
        if (upper_case(e.name) == upper_case(c.name)) {
            session::active().log().write(
                log_level::error,
                "The variable " + c.name + " is defined twice for the data set " + full_name(w->target->name) + ".");
            return false;
        }
    }
    w->target->schema.columns.push_back(std::move(c));
    w->variables.push_back(output_writer::variable{slot, source_number, source});
    return true;
}

int32_t host_xvputd(void* definitions, const void* descriptor, int64_t, void* slot, int64_t, int64_t, int64_t) {
    output_writer* w = as_writer(definitions);
    if (w == nullptr || descriptor == nullptr) return bad_handle;
    if (w->opened) return bad_definition;
    const auto* d = static_cast<const lfx::variable_descriptor*>(descriptor);
    column_info c;
    c.name = std::string(trimmed_right(counted(d->name, d->name_length)));
    // Names come from the procedure or from an input header; any text of 1
    // to 32 bytes without control characters can be stored.
    if (c.name.empty() || c.name.size() > 32 ||
        std::any_of(c.name.begin(), c.name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 32; })) {
        session::active().log().write(log_level::error, "The variable name \"" + shown_text(c.name, shown_name_limit) +
                                                            "\" of the data set " + full_name(w->target->name) +
                                                            " is not valid.");
        return bad_definition;
    }
    c.label = std::string(trimmed_right(counted(d->label, d->label_length)));
    c.numeric = d->type != lfx::variable_character;
    c.length = c.numeric ? 8 : (d->length > 0 ? d->length : d->width);
    if (!c.numeric && (c.length < 1 || c.length > 32767)) return bad_definition;
    if (d->format_name != nullptr && d->format_name_length != 0)
        c.format = std::string(trimmed_right(counted(d->format_name, d->format_name_length)));
    // A variable defined from an input variable's descriptor keeps its
    // character length (what its values show), as a BY variable does.
    const auto* described = static_cast<const input_member*>(d->source_member);
    if (described != nullptr && described->tag == input_member_tag && !c.numeric && d->source_number >= 1 &&
        static_cast<size_t>(d->source_number) <= described->schema.columns.size()) {
        const column_info& from = described->schema.columns[static_cast<size_t>(d->source_number - 1)];
        if (!from.numeric && from.characters > 0) c.characters = std::min(from.characters, c.length);
    }
    const input_member* source = slot == nullptr ? described : nullptr;
    if (source != nullptr && source->tag != input_member_tag) source = nullptr;
    return add_variable(w, std::move(c), slot, slot == nullptr ? d->source_number : 0, source) ? 0 : bad_definition;
}

// Defines the BY variables of an output data set, carried from the input's
// current BY group.
int32_t host_member_mark_variables(void* definitions, void* member, int32_t* variables, int64_t count, int64_t) {
    output_writer* w = as_writer(definitions);
    input_member* m = as_input(member);
    if (w == nullptr || m == nullptr || (variables == nullptr && count > 0)) return bad_handle;
    for (int64_t i = 0; i < count; ++i) {
        int index;
        const int64_t number = variables[i] < 0 ? -int64_t{variables[i]} : variables[i];
        if (!variable_index(m, number, index)) return bad_variable;
        if (!add_variable(w, m->schema.columns[static_cast<size_t>(index)], nullptr, index + 1, m))
            return bad_definition;
    }
    return 0;
}

std::atomic<int> temp_counter{0};

// Removes what a process of this machine that died while writing a member
// left of it: its temporary files, named after the machine and the process.
void remove_stale_temporaries(const std::string& directory, const std::string& base) {
    const std::string prefix = "." + base + ".tmp-" + machine_name() + "-";
    DIR* d = ::opendir(directory.c_str());
    if (d == nullptr) return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(directory + "/" + name);
    }
    ::closedir(d);
    const std::string sidecar = metadata_path(directory + "/" + base);
    for (const std::string& path : stale) {
        // An old sidecar moved aside goes back when no new one took its place.
        const std::string saved = "-metadata.old";
        struct stat st {};
        if (path.size() > saved.size() && path.compare(path.size() - saved.size(), saved.size(), saved) == 0 &&
            ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(sidecar.c_str(), F_OK) != 0) {
            std::rename(path.c_str(), sidecar.c_str());
            continue;
        }
        std::remove(path.c_str());
    }
}

int32_t host_xvpute(void* definitions) {
    output_writer* w = as_writer(definitions);
    if (w == nullptr) return bad_handle;
    if (w->opened) return bad_definition;
    output_member* m = w->target;
    const std::string base = m->final_path.substr(m->final_path.rfind('/') + 1);
    remove_stale_temporaries(m->directory, base);
    // Created afresh: a file or link found at the name (a library folder may
    // be shared) is neither followed nor overwritten; another name is taken.
    const std::string wanted = m->directory + "/." + base + ".tmp-" + machine_name() + "-" + std::to_string(::getpid()) +
                               "-" + std::to_string(++temp_counter);
    if (inject_data_write_failure()) {
        errno = ENOSPC;
    } else {
        m->file = create_new_file(wanted, m->temp_path);
    }
    if (m->file == nullptr) {
        session::active().log().write(log_level::error, "The data set " + full_name(m->name) +
                                                            " cannot be created in " + m->directory + ": " +
                                                            std::strerror(errno) + ".");
        return io_failure;
    }
    std::string line;
    for (size_t k = 0; k < m->schema.columns.size(); ++k) {
        if (k > 0) line.push_back(',');
        append_csv_field(line, m->schema.columns[k].name);
    }
    line.push_back('\n');
    if (std::fwrite(line.data(), 1, line.size(), m->file) != line.size()) {
        // Said here, with its cause: the rows that follow are refused.
        m->failed = true;
        session::active().log().write(log_level::error, "The data set " + full_name(m->name) +
                                                            " cannot be written: " + std::strerror(errno) + ".");
    }
    w->opened = true;
    replace_earlier_outputs(*m);
    return 0;
}

int32_t host_xvput(void* handle, const void* record) {
    output_writer* w = as_writer(handle);
    if (w == nullptr) return bad_handle;
    if (!w->opened) return bad_definition;
    output_member* m = w->target;
    if (m->file == nullptr || m->failed) return io_failure;
    const auto* source_record = static_cast<const input_record*>(record);
    if (source_record != nullptr && source_record->tag != record_tag) source_record = nullptr;
    std::string& line = w->line;
    line.clear();
    for (size_t k = 0; k < w->variables.size(); ++k) {
        if (k > 0) line.push_back(',');
        const output_writer::variable& v = w->variables[k];
        const column_info& c = m->schema.columns[k];
        if (v.slot != nullptr) {
            if (c.numeric) {
                double x;
                std::memcpy(&x, v.slot, sizeof x);
                format_number_field(x, line);
            } else {
                std::string_view t(static_cast<const char*>(v.slot), static_cast<size_t>(c.length));
                const size_t nul = t.find('\0');
                if (nul != std::string_view::npos) t = t.substr(0, nul);
                append_csv_field(line, trimmed_right(t));
            }
            continue;
        }
        // A carried variable: from the record handed over, else from the
        // first row of the source's current BY group.
        const input_member* s = v.source;
        const input_record* r = nullptr;
        if (s != nullptr) {
            if (source_record != nullptr && source_record->owner == s)
                r = source_record;
            else if (s->group_open && s->group_first.raw.size() != 0)
                r = &s->group_first;
        }
        if (r == nullptr) continue;  // missing: an empty field
        const size_t index = static_cast<size_t>(v.source_number - 1);
        if (c.numeric) {
            if (s->schema.columns[index].numeric) format_number_field(s->number(*r, static_cast<int>(index)), line);
        } else {
            std::string_view t = s->text(*r, static_cast<int>(index));
            if (t.size() > static_cast<size_t>(c.length)) t = whole_characters(t, c.length);
            append_csv_field(line, trimmed_right(t));
        }
    }
    line.push_back('\n');
    const bool injected = inject_data_write_failure();
    if (injected) errno = ENOSPC;
    if (injected || std::fwrite(line.data(), 1, line.size(), m->file) != line.size()) {
        m->failed = true;
        session::active().log().write(log_level::error, "The data set " + full_name(m->name) +
                                                            " cannot be written: " + std::strerror(errno) + ".");
        return io_failure;
    }
    ++m->rows;
    return 0;
}

// The first ID value of an observation's ID block in a field of `width`
// characters, formatted by the format number of its variable's descriptor:
// a number right-aligned, a text left-aligned, the rest blanks.
int32_t host_format_id_value(const void* id_block, int64_t value_length, int64_t format, char* field, int64_t width) {
    if (id_block == nullptr || field == nullptr || width <= 0 || value_length <= 0) return bad_handle;
    std::memset(field, ' ', static_cast<size_t>(width));
    const variable_format f = format_of_number(format);
    const bool numeric = f.kind != format_kind::text && value_length == 8;
    double value = 0;
    std::string_view text;
    if (numeric)
        std::memcpy(&value, id_block, sizeof value);
    else
        text = std::string_view(static_cast<const char*>(id_block), static_cast<size_t>(value_length));
    const std::string shown =
        id_value_text(value, text, numeric, format, static_cast<int32_t>(std::min<int64_t>(width, 32767)));
    const size_t n = std::min(shown.size(), static_cast<size_t>(width));
    std::memcpy(numeric ? field + width - static_cast<int64_t>(n) : field, shown.data(), n);
    return 0;
}

// Variable names of this host are already valid _NAME_ values: nothing to
// convert.
int32_t host_convert_name_text(int64_t, char* buffer, int64_t) { return buffer != nullptr ? 0 : bad_handle; }

}  // namespace

void bind_data_routines(routine_tables& tables) {
    tables.bind<routine_id::convert_name_text>(&host_convert_name_text);
    tables.bind<routine_id::format_id_value>(&host_format_id_value);
    tables.bind<routine_id::next_by_group>(&host_next_by_group);
    tables.bind<routine_id::stream_rewind>(&host_stream_rewind);
    tables.bind<routine_id::stream_next>(&host_stream_next);
    tables.bind<routine_id::stream_status>(&host_stream_status);
    tables.bind<routine_id::stream_prepare>(&host_stream_prepare);
    tables.bind<routine_id::stream_get_number>(&host_stream_get_number);
    tables.bind<routine_id::stream_get_text>(&host_stream_get_text);
    tables.bind<routine_id::stream_get_text_checked>(&host_stream_get_text);
    tables.bind<routine_id::member_reset>(&host_member_reset);
    tables.bind<routine_id::member_set_access>(&host_member_set_access);
    tables.bind<routine_id::member_variable_count>(&host_member_variable_count);
    tables.bind<routine_id::find_variable>(&host_find_variable);
    tables.bind<routine_id::get_variable_descriptor>(&host_get_variable_descriptor);
    tables.bind<routine_id::xffile>(&host_xffile);
    tables.bind<routine_id::member_close>(&host_member_close);
    tables.bind<routine_id::member_free>(&host_member_free);
    tables.bind<routine_id::accessor_free>(&host_accessor_free);
    tables.bind<routine_id::member_label_info>(&host_member_label_info);
    tables.bind<routine_id::member_get_list>(&host_member_get_list);
    tables.bind<routine_id::xoinfo>(&host_xoinfo);
    tables.bind<routine_id::same_member>(&host_same_member);
    tables.bind<routine_id::xvgeti>(&host_xvgeti);
    tables.bind<routine_id::xvgetd>(&host_xvgetd);
    tables.bind<routine_id::accessor_end_binding>(&host_accessor_end_binding);
    tables.bind<routine_id::accessor_fill>(&host_accessor_fill);
    tables.bind<routine_id::xvputi>(&host_xvputi);
    tables.bind<routine_id::init_variable_descriptor>(&host_init_variable_descriptor);
    tables.bind<routine_id::xvputd>(&host_xvputd);
    tables.bind<routine_id::member_mark_variables>(&host_member_mark_variables);
    tables.bind<routine_id::xvpute>(&host_xvpute);
    tables.bind<routine_id::xvput>(&host_xvput);
    bind_bulk_reader(tables);
}

}  // namespace lfxhost
