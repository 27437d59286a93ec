#include "data/data_service.h"
#include "dbms/dbms_rows.h"
#include "files/new_file.h"
#include "files/run_files.h"
#include "messages/shown_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "contract/step_codes.h"
#include "data/plain_text.h"
#include "data/variable_formats.h"
#include "files/utility_files.h"
#include "kernel/interrupt.h"
#include "kernel/session.h"
#include "memory/out_of_memory.h"

namespace lfxhost {

namespace {
data_service* installed_service = nullptr;
}  // namespace


namespace {

// "1 observation", "2 observations".
std::string counted(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The place of a field: its line and its number in the record (1 for the
// first), as the notes on the data give it.
std::string where(const std::string& path, int64_t line, int64_t field) {
    return path + ", line " + std::to_string(line) + ", field " + std::to_string(field);
}

void fill_descriptor(lfx::variable_descriptor& d, const column_info& c, int number, const void* member) {
    d = lfx::variable_descriptor{};
    d.length = c.numeric ? 8 : c.length;
    // The character length: what a format of the variable must show,
    // fewer than its bytes when a character may take several.
    d.width = c.numeric ? 8 : c.characters > 0 ? c.characters : c.length;
    d.type = c.numeric ? lfx::variable_numeric : lfx::variable_character;
    d.name = c.name.c_str();
    d.name_length = static_cast<int16_t>(c.name.size());
    d.label = c.label.c_str();
    d.label_length = static_cast<int16_t>(c.label.size());
    // The format as the host applies it: the width and decimals words are
    // set only when a format is attached; the format number and the
    // formatted width also stand for the default of a variable without one.
    const variable_format format = parse_variable_format(c.format, c.numeric, c.length);
    if (!c.format.empty()) {
        d.format_name = c.format.c_str();
        d.format_name_length = static_cast<int16_t>(c.format.size());
        d.format_width = static_cast<int16_t>(format.width);
        d.format_decimals = static_cast<int16_t>(format.decimals);
    }
    d.format_number = format_number_of(format);
    d.display_width = static_cast<int16_t>(format.width);
    d.source_number = number;
    d.source_member = member;
}

}  // namespace

bool valid_name(const std::string& text, size_t max_length) {
    if (text.empty() || text.size() > max_length) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

namespace {

// What a scan of the rows decides: whether each column holds only numbers
// and missing values, and the length of its longest value.
struct column_scan {
    std::vector<char> numeric;
    std::vector<size_t> longest;
};

// Below this many bytes of rows the record reader scans alone.
constexpr size_t parallel_scan_bytes = size_t{4} << 20;

// The first byte at or after p that is not a digit, end at the latest.
// Eight bytes are tested together where eight are left: a byte's high bit
// marks a non-digit (below '0' it borrows, above '9' it carries), and only
// the lowest marked byte is used, which the borrows and carries of the
// bytes below it cannot reach.
inline const char* skip_digits(const char* p, const char* end) {
    while (end - p >= 8) {
        uint64_t chunk;
        std::memcpy(&chunk, p, 8);
        const uint64_t v = chunk - 0x3030303030303030ULL;
        const uint64_t non_digit = (v | (v + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
        if (non_digit != 0) return p + __builtin_ctzll(non_digit) / 8;
        p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) ++p;
    return p;
}

// Reads one field of a line from p: returns its end (the comma, the line
// break or end) and whether it is plainly a number, -?D+(.D+)?([eE][+-]?D+)?,
// which the number reader never refuses (it reads too large an exponent as
// a missing value).  A field that is not plainly a number may still be
// one: the caller asks the number reader.  Null when the field holds a
// quote or a carriage return: the text is not plain (a plain number has
// neither, so every such byte of the file is seen here).
inline const char* scan_field(const char* p, const char* end, bool& plain_number) {
    const char* q = p;
    if (q < end && *q == '-') ++q;
    const char* digits = q;
    q = skip_digits(q, end);
    bool ok = q != digits;
    if (ok && q < end && *q == '.') {
        digits = ++q;
        q = skip_digits(q, end);
        ok = q != digits;
    }
    if (ok && q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        digits = q;
        q = skip_digits(q, end);
        ok = q != digits;
    }
    if (q < end && *q != ',' && *q != '\n') {
        ok = false;
        for (; q < end && *q != ',' && *q != '\n'; ++q)
            if (*q == '"' || *q == '\r') return nullptr;
    }
    plain_number = ok;
    return q;
}

// Scans the lines of text[0, size) into part; false when a row has the
// wrong number of fields or the text is not plain.  Eight bytes past size
// are readable.
bool scan_lines(const char* text, size_t size, size_t n, const std::vector<bool>& typed, column_scan& part) {
    const char* p = text;
    const char* const end = text + size;
    while (p < end) {
        if (*p == '\n' && n > 1) {  // an empty line
            ++p;
            continue;
        }
        size_t field = 0;
        for (;;) {
            if (field >= n) return false;
            bool plain_number;
            const char* field_end = scan_field(p, end, plain_number);
            if (field_end == nullptr) return false;
            const size_t length = static_cast<size_t>(field_end - p);
            if (length > part.longest[field]) part.longest[field] = length;
            double value;
            if (part.numeric[field] && !plain_number && !typed[field] &&
                read_field_number(text, size + 8, p, field_end, value) == number_kind::invalid)
                part.numeric[field] = 0;
            ++field;
            p = field_end == end ? end : field_end + 1;
            if (field_end == end || *field_end == '\n') break;
        }
        if (field != n) return false;
    }
    return true;
}

// Below this many bytes a read of the scan takes whole lines.
constexpr size_t scan_read_bytes = size_t{256} << 10;

// Scans the rows from byte `start` of the file on several threads; false,
// with nothing decided, when there is one thread, the file is small or not
// plain text, or a row has the wrong number of fields: the record reader
// then scans it and reports any fault by line and column.  Each thread
// reads its part into a buffer of its own a few hundred KB at a time: the
// bytes arrive in the cache by the kernel's copy, which is several times
// faster than faulting in the pages of a mapping, and nothing of the file
// stays resident.
bool scan_rows_in_parallel(const std::string& path, size_t start, size_t n, const std::vector<bool>& typed,
                           column_scan& result) {
    const int threads = read_threads();
    if (threads < 2) return false;
    std::vector<size_t> bounds;
    {
        // The parts' bounds from the mapped text: a few pages are read.
        mapped_file file(path);
        if (file.data() == nullptr || start >= file.size() || file.size() - start < parallel_scan_bytes)
            return false;
        bounds = line_aligned_bounds(file.data() + start, file.size() - start, threads);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct descriptor {
        int fd;
        ~descriptor() { ::close(fd); }
    } const file{fd};
    std::vector<column_scan> parts(bounds.size() - 1, column_scan{std::vector<char>(n, 1), std::vector<size_t>(n, 0)});
    const bool ok = run_pieces(parts.size(), [&](size_t k) {
        column_scan& part = parts[k];
        std::vector<char> buffer(scan_read_bytes + 8);
        size_t at = start + bounds[k];
        const size_t stop = start + bounds[k + 1];
        size_t held = 0;  // bytes of a line begun in the last read
        while (at < stop) {
            const size_t room = buffer.size() - 8 - held;
            const ssize_t got = ::pread(fd, buffer.data() + held, std::min(room, stop - at), static_cast<off_t>(at));
            if (got <= 0) return false;
            at += static_cast<size_t>(got);
            held += static_cast<size_t>(got);
            size_t lines = held;
            if (at < stop) {
                const void* nl = ::memrchr(buffer.data(), '\n', held);
                if (nl == nullptr) {
                    // A line longer than the buffer: a larger one.
                    if (held == buffer.size() - 8) buffer.resize(2 * buffer.size());
                    continue;
                }
                lines = static_cast<size_t>(static_cast<const char*>(nl) - buffer.data()) + 1;
            }
            if (!scan_lines(buffer.data(), lines, n, typed, part)) return false;
            std::memmove(buffer.data(), buffer.data() + lines, held - lines);
            held -= lines;
        }
        return held == 0;
    });
    if (!ok) return false;
    result = column_scan{std::vector<char>(n, 1), std::vector<size_t>(n, 0)};
    for (const column_scan& part : parts)
        for (size_t k = 0; k < n; ++k) {
            result.numeric[k] = result.numeric[k] && part.numeric[k];
            result.longest[k] = std::max(result.longest[k], part.longest[k]);
        }
    return true;
}

}  // namespace

member_schema load_member_schema(const std::string& path, bool check_all_rows) {
    csv_reader reader;
    std::string error;
    if (!reader.open(path, error)) throw csv_error(error);
    csv_record header;
    if (!reader.next(header))
        throw csv_error(path + ": the file is empty; a header row of variable names is expected.");
    member_schema schema;
    std::set<std::string> seen;
    for (size_t k = 0; k < header.size(); ++k) {
        std::string name(header.field(k));
        size_t b = 0, e = name.size();
        while (b < e && name[b] == ' ') ++b;
        while (e > b && name[e - 1] == ' ') --e;
        name = name.substr(b, e - b);
        if (name.empty())
            throw csv_error(where(path, header.line, static_cast<int64_t>(k) + 1) + ": the header has an empty variable name." +
                            (k == 0 ? std::string(" (R's write.csv leaves the name of its column of row names empty: "
                                                  "write the file with row.names = FALSE, or name that column.)")
                                    : std::string()));
        if (name.size() > 32)
            throw csv_error(where(path, header.line, static_cast<int64_t>(k) + 1) + ": the variable name " +
                            shown_text(name, shown_name_limit) + " is longer than 32 characters.");
        if (!seen.insert(upper_case(name)).second)
            throw csv_error(where(path, header.line, static_cast<int64_t>(k) + 1) + ": the variable name " +
                            shown_text(name, shown_name_limit) + " appears twice in the header.");
        if (!valid_utf8(name)) {
            schema.invalid_names.push_back(static_cast<int>(k));
            schema.header_line = header.line;
        }
        column_info c;
        c.name = name;
        schema.columns.push_back(std::move(c));
    }
    const size_t n = schema.columns.size();
    std::vector<bool> typed(n, false), sized(n, false);
    const std::string meta = metadata_path(path);
    if (file_exists(meta)) {
        sidecar side;
        if (!read_sidecar(meta, side, error)) throw csv_error(error);
        schema.type = side.type;
        schema.label = side.label;
        for (const sidecar::variable& v : side.variables) {
            size_t k = 0;
            while (k < n && upper_case(schema.columns[k].name) != upper_case(v.name)) ++k;
            if (k == n)
                throw csv_error("The metadata file " + meta + " describes the variable " +
                                shown_text(v.name, shown_name_limit) + ", which " + path + " does not have.");
            column_info& c = schema.columns[k];
            if (v.has_type) {
                c.numeric = v.numeric;
                typed[k] = true;
            }
            if (v.length > 0) {
                c.length = v.length;
                sized[k] = true;
            }
            c.characters = c.numeric ? 0 : std::min(v.characters, c.length);
            c.label = v.label;
            c.format = v.format;
        }
    }
    bool scan = check_all_rows;
    for (size_t k = 0; k < n; ++k)
        if (!typed[k] || (!schema.columns[k].numeric && !sized[k])) scan = true;
    if (!scan) {
        for (size_t k = 0; k < n; ++k)
            if (schema.columns[k].numeric) schema.columns[k].length = 8;
        return schema;
    }
    // One pass over the rows: the field count of every row, whether the
    // untyped columns hold only numbers and missing values, and the longest
    // value of each column.
    column_scan scanned;
    const bool parallel = scan_rows_in_parallel(path, static_cast<size_t>(reader.offset()), n, typed, scanned);
    std::vector<bool> numeric(scanned.numeric.begin(), scanned.numeric.end());
    std::vector<size_t> longest = scanned.longest;
    if (!parallel) {
        numeric.assign(n, true);
        longest.assign(n, 0);
    }
    csv_record r;
    double value;
    while (!parallel && reader.next(r)) {
        if (r.size() != n) {
            if (n > 1 && r.size() == 1 && r.field(0).empty()) continue;  // an empty line
            const size_t k = r.size() > n ? n : r.size() - 1;
            throw csv_error(where(path, r.line, static_cast<int64_t>(k) + 1) + ": the row has " + std::to_string(r.size()) +
                            " fields where the header has " + std::to_string(n) + ".");
        }
        for (size_t k = 0; k < n; ++k) {
            const std::string_view f = r.field(k);
            if (f.size() > longest[k]) longest[k] = f.size();
            if (numeric[k] && !typed[k] && parse_field_number(f, value) == number_kind::invalid) numeric[k] = false;
        }
    }
    for (size_t k = 0; k < n; ++k) {
        column_info& c = schema.columns[k];
        if (!typed[k]) c.numeric = numeric[k];
        if (c.numeric)
            c.length = 8;
        else if (!sized[k])
            c.length = static_cast<int32_t>(longest[k] < 1 ? 1 : (longest[k] > 32767 ? 32767 : longest[k]));
    }
    return schema;
}

namespace {

member_hooks active_member_hooks;

// A file's size, time of change and identity, "-" when it cannot be seen.
std::string stamp_of(const std::string& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::string("-");
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// A member's rows and sidecar together, as stamp_of has each.
std::string pair_stamp_of(const std::string& path) { return stamp_of(path) + "/" + stamp_of(metadata_path(path)); }

std::string changed_while_read(const std::string& full, const std::string& path) {
    return "The data set " + full + " (" + path +
           ") was changed while the step was reading it: the step's passes over it would not read the same rows. "
           "Run the step again once the file is complete.";
}

// Removes the temporary WORK folders in `parent` that runs of this user on
// this machine left when they were killed (SIGKILL, a crash): a folder is
// named after the machine and the process that made it, and one whose
// process no longer exists is no one's.
void remove_abandoned_work(const std::string& parent, const std::string& prefix) {
    DIR* d = ::opendir(parent.c_str());
    if (d == nullptr) return;
    std::vector<std::string> abandoned;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || end == nullptr || *end != '-' || pid == ::getpid()) continue;
        struct stat st {};
        const std::string path = parent + "/" + name;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) abandoned.push_back(path);
    }
    ::closedir(d);
    for (const std::string& path : abandoned) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

}  // namespace

data_service::data_service(const std::string& work_directory) {
    if (!work_directory.empty()) {
        work_ = work_directory;
        std::error_code ec;
        std::filesystem::create_directories(work_, ec);
        // Say why: a path that is not a folder, a folder that cannot be
        // made (a read-only file system, no permission), one that cannot be
        // written.
        if (!is_directory(work_)) {
            struct stat st {};
            if (::stat(work_.c_str(), &st) == 0 || !ec)
                work_error_ = "The WORK directory " + work_ + " cannot be used: it is not a directory.";
            else
                work_error_ = "The WORK directory " + work_ + " cannot be created: " + ec.message() + ".";
        } else if (::access(work_.c_str(), W_OK | X_OK) != 0) {
            const int e = errno;
            work_error_ = "The WORK directory " + work_ + " cannot be used: " +
                          (e == EROFS ? std::string("it is on a read-only file system")
                                      : "it is not writable (" + std::string(std::strerror(e)) + ")") +
                          ".";
        }
    } else {
        const char* tmp = std::getenv("TMPDIR");
        const std::string parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        const std::string prefix = "lfx-work-" + machine_name() + "-";
        remove_abandoned_work(parent, prefix);
        std::string pattern = parent + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            work_error_ = "The WORK directory cannot be created in " + pattern + ": " + std::strerror(errno) + ".";
        } else {
            work_ = buffer.data();
            remove_work_ = true;
        }
    }
    libraries_.emplace_back("WORK", work_);
}

data_service::~data_service() {
    if (installed_service == this) installed_service = nullptr;
    release_step_handles();
    if (remove_work_ && !work_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
    }
}

bool data_service::ready(std::string& error) const {
    error = work_error_;
    return work_error_.empty();
}

data_service* data_service::installed() { return installed_service; }

void data_service::install(session& s) {
    installed_service = this;
    s.set_data_catalog(this);
    s.add_step_service(this);
    bind_data_routines(s.routines());
    utility_ = std::make_unique<utility_files>(work_);
    install_utility_files(s, *utility_);
}

std::string data_service::define_library(const std::string& libref, const std::string& directory) {
    const std::string ref = upper_case(libref);
    if (!valid_name(ref, 8))
        return "The library name " + libref +
               " is not valid (at most 8 letters, digits or underscores, starting with a letter).";
    if (ref == "WORK") return "The library WORK cannot be redefined.";
    if (directory.empty()) return "The library " + ref + " needs a directory.";
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0)
        return "The directory " + directory + " of library " + ref + " does not exist.";
    if (!S_ISDIR(st.st_mode)) return "The path " + directory + " of library " + ref + " is not a directory.";
    for (auto& lib : libraries_)
        if (lib.first == ref) {
            lib.second = directory;
            return "";
        }
    libraries_.emplace_back(ref, directory);
    return "";
}

std::string data_service::define_dbms_library(const std::string& libref, const std::string& engine,
                                              const std::vector<std::pair<std::string, std::string>>& options) {
    const std::string ref = upper_case(libref);
    if (!valid_name(ref, 8))
        return "The library name " + libref +
               " is not valid (at most 8 letters, digits or underscores, starting with a letter).";
    if (ref == "WORK") return "The library WORK cannot be redefined.";
    if (upper_case(engine) != "POSTGRES") return "The engine " + engine + " is not known; the DBMS engine is POSTGRES.";
    std::string error;
    std::unique_ptr<dbms_library> lib = dbms_library::from_options(ref, options, error);
    if (lib == nullptr) return error;
    for (auto& l : dbms_libraries_)
        if (l->libref() == ref) {
            l = std::move(lib);
            return "";
        }
    std::erase_if(libraries_, [&](const auto& entry) { return entry.first == ref; });
    dbms_libraries_.push_back(std::move(lib));
    return "";
}

dbms_library* data_service::dbms_library_of(const std::string& libref) {
    const std::string ref = upper_case(libref.empty() ? std::string("WORK") : libref);
    for (auto& l : dbms_libraries_)
        if (l->libref() == ref) return l.get();
    return nullptr;
}

std::string data_service::library_directory(const std::string& libref) const {
    const std::string dbms_ref = upper_case(libref.empty() ? std::string("WORK") : libref);
    for (const auto& l : dbms_libraries_)
        if (l->libref() == dbms_ref) return l->rows_directory;
    const std::string ref = upper_case(libref.empty() ? std::string("WORK") : libref);
    for (const auto& lib : libraries_)
        if (lib.first == ref) return lib.second;
    return "";
}

// The file of a member: an existing file whose name matches the member's
// without regard to case, else (for output) the lower-case name.
std::string data_service::member_path(const std::string& directory, const std::string& member, bool for_output,
                                      int* error_number) const {
    const std::string wanted = upper_case(member) + ".CSV";
    if (error_number != nullptr) *error_number = 0;
    DIR* d = ::opendir(directory.c_str());
    if (d == nullptr && error_number != nullptr) *error_number = errno;
    if (d != nullptr) {
        std::string found;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (upper_case(name) == wanted) {
                found = name;
                if (name == lower(member) + ".csv") break;
            }
        }
        ::closedir(d);
        if (!found.empty()) return directory + "/" + found;
    }
    return for_output ? directory + "/" + lower(member) + ".csv" : "";
}

// Why the member `name` was not found in `directory`: it is not there, or
// the folder could not be read (error_number from member_path).
static std::string member_not_found(const std::string& name, const std::string& directory, const std::string& member,
                                    int error_number) {
    if (error_number != 0 && error_number != ENOENT)
        return "The data set " + name + " cannot be opened: the folder " + directory +
               " of its library cannot be read: " + std::strerror(error_number) + ".";
    return "The data set " + name + " does not exist (no file " + directory + "/" + lower(member) + ".csv).";
}

namespace {

// A member to read is a regular file (or a link to one): a FIFO, a device
// or a folder named member.csv would be read for ever or not at all.
std::string not_a_member_file(const std::string& path, const std::string& name) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
    return "The data set " + name + " cannot be read: " + path + " is not a regular file.";
}

// A member whose file or sidecar is one of the run's output files (the log,
// the listing, the HTML report, the JSON document) is neither read nor
// written, and that output does not replace it (files/run_files.h).
std::string output_file_clash(const std::string& path, const std::string& name, bool reading) {
    const std::string file = member_clash(path, name, reading);
    const std::string sidecar = member_clash(metadata_path(path), name, reading);
    return file.empty() ? sidecar : file;
}

}  // namespace

// Data set options are read only by a DBMS library's members.
static std::string data_set_options_refused(const data_set_name& name, const dbms_library* lib, open_mode mode) {
    if (name.options.empty() || (lib != nullptr && mode == open_mode::input)) return "";
    return "The data set option " + name.options.front().first + "= cannot be given for " +
           upper_case(name.libref.empty() ? std::string("WORK") : name.libref) + "." + upper_case(name.member) +
           ": data set options are read only on input from a POSTGRES library.";
}

namespace {

// A database member as describe() and open() name it: library, member and
// data set options.
std::string dbms_member_key(const std::string& libref, const std::string& member,
                            const std::vector<std::pair<std::string, std::string>>& options) {
    std::string key = libref + '\0' + member;
    for (const auto& [option, value] : options) key += '\0' + option + '=' + value;
    return key;
}

// The name a member's table is looked for by first: as the program wrote
// it (the database then tries it in lower case).
std::string as_written(const data_set_name& name) {
    return !name.written.empty() && upper_case(name.written) == upper_case(name.member) ? name.written
                                                                                       : upper_case(name.member);
}

}  // namespace

std::string data_service::describe(const data_set_name& name, std::vector<variable_info>& variables) {
    std::string dir = library_directory(name.libref);
    dbms_library* lib = dbms_library_of(name.libref);
    if (std::string refused = data_set_options_refused(name, lib, open_mode::input); !refused.empty()) return refused;
    if (lib != nullptr && lib->rows_directory.empty()) {
        // The table's columns, read from the server into a private member.
        dbms_member_settings settings;
        if (std::string error = lib->member_settings(name.member, name.options, settings); !error.empty())
            return error;
        std::string fetched;
        dir = work_ + "/.dbms-" + upper_case(name.libref);
        described_dbms_member_.clear();
        if (std::string error = fetch_dbms_member(*lib, as_written(name), dir, fetched, {}, false, &settings);
            !error.empty())
            return error;
        described_dbms_member_ = dbms_member_key(upper_case(name.libref), upper_case(name.member), name.options);
        described_dbms_view_ = settings.view;
        const auto schema = settings.options.find("SCHEMA");
        described_dbms_schema_ = schema != settings.options.end() ? schema->second : std::string();
    }
    if (dir.empty()) return "The library " + upper_case(name.libref) + " is not defined.";
    int error_number = 0;
    const std::string path = member_path(dir, name.member, false, &error_number);
    if (path.empty())
        return member_not_found(upper_case(name.libref) + "." + upper_case(name.member), dir, name.member,
                                error_number);
    if (std::string error = not_a_member_file(path, upper_case(name.libref) + "." + upper_case(name.member));
        !error.empty())
        return error;
    if (std::string error = output_file_clash(path, upper_case(name.libref) + "." + upper_case(name.member), true);
        !error.empty())
        return error;
    try {
        described_path_ = path;
        described_stamp_ = pair_stamp_of(path);
        const member_schema schema = schema_for(path);
        variables.clear();
        for (const column_info& c : schema.columns)
            variables.push_back(variable_info{c.name, c.numeric, c.length, c.label, c.format});
    } catch (const csv_error& e) {
        return e.what();
    }
    return "";
}

void* data_service::open(const data_set_name& name, open_mode mode, std::string& error) {
    const std::string libref = upper_case(name.libref.empty() ? std::string("WORK") : name.libref);
    const std::string member = upper_case(name.member);
    if (!valid_name(member, 32)) {
        error = "The data set name " + name.member +
                " is not valid (at most 32 letters, digits or underscores, starting with a letter).";
        return nullptr;
    }
    dbms_library* dbms = dbms_library_of(libref);
    if (dbms != nullptr && mode != open_mode::input) {
        error = "The POSTGRES library " + libref + " cannot be written to.";
        return nullptr;
    }
    error = data_set_options_refused(name, dbms, mode);
    if (!error.empty()) return nullptr;
    dbms_member_settings settings;
    if (dbms != nullptr) {
        error = dbms->member_settings(member, name.options, settings);
        if (!error.empty()) return nullptr;
    }
    std::string dir = library_directory(libref);
    if (dbms != nullptr && dbms->rows_directory.empty()) {
        // The table's columns now (unless describe() has just read them),
        // its rows when something reads them.
        dir = work_ + "/.dbms-" + libref;
        std::string described;
        described.swap(described_dbms_member_);
        if (mode == open_mode::input && described == dbms_member_key(libref, member, name.options)) {
            settings.view = described_dbms_view_;
            if (!described_dbms_schema_.empty()) settings.options["SCHEMA"] = described_dbms_schema_;
        } else {
            std::string fetched;
            error = fetch_dbms_member(*dbms, as_written(name), dir, fetched, {}, false, &settings);
            if (!error.empty()) return nullptr;
        }
    }
    if (dir.empty()) {
        error = "The library " + libref + " is not defined.";
        return nullptr;
    }
    if (mode == open_mode::input) {
        int error_number = 0;
        const std::string path = member_path(dir, member, false, &error_number);
        if (path.empty()) {
            error = member_not_found(libref + "." + member, dir, member, error_number);
            return nullptr;
        }
        error = not_a_member_file(path, libref + "." + member);
        if (error.empty()) error = output_file_clash(path, libref + "." + member, true);
        if (!error.empty()) return nullptr;
        auto m = std::make_unique<input_member>();
        m->name = data_set_name{libref, member};
        m->path = path;
        if (dbms != nullptr) {
            m->dbms = dbms;
            m->dbms_settings = std::move(settings);
            m->engine_record = &dbms->open_member(m->dbms_settings)->engine;
            m->rows_pending = dbms->rows_directory.empty();
        }
        // The file as the step first found it: each pass that reads it to
        // the end finds it so, or the step stops (check_pass_ended).
        if (dbms == nullptr) {
            const std::string stamp = stamp_of(path);
            const auto [entry, first] = step_inputs_.emplace(path, stamp);
            if (!first && entry->second != stamp) {
                error = changed_while_read(libref + "." + member, path);
                return nullptr;
            }
        }
        // The statements were read against the member as describe found
        // it: a member replaced since (another process wrote it) would be
        // read with the wrong variables.
        const bool described = path == described_path_;
        const std::string described_stamp = described_stamp_;
        described_path_.clear();
        if (dbms == nullptr && described && pair_stamp_of(path) != described_stamp) {
            error = "The data set " + libref + "." + member + " (" + path +
                    ") was replaced while the step's statements were being read. Run the step again once the "
                    "file is complete.";
            return nullptr;
        }
        // A row that does not fit the variables read here, or variables
        // that do not fit the rows, come from a member that another process
        // replaced meanwhile when its files are no longer those found now.
        const std::string pair = dbms == nullptr ? pair_stamp_of(path) : std::string();
        try {
            m->schema = schema_for(path);
        } catch (const csv_error& e) {
            error = !pair.empty() && pair_stamp_of(path) != pair ? changed_while_read(libref + "." + member, path)
                                                                 : std::string(e.what());
            return nullptr;
        }
        m->pair_stamp = pair;
        if (active_member_hooks.after_schema) active_member_hooks.after_schema(path);
        if (!m->reader.open(path, error)) return nullptr;
        m->descriptors.resize(m->schema.columns.size());
        for (size_t k = 0; k < m->schema.columns.size(); ++k)
            fill_descriptor(m->descriptors[k], m->schema.columns[k], static_cast<int>(k + 1), m.get());
        m->object.flags = lfx::stream_generic;
        m->current.owner = m.get();
        m->lookahead.owner = m.get();
        m->group_first.owner = m.get();
        inputs_.push_back(std::move(m));
        prepare_input_object(*inputs_.back());
        return inputs_.back().get();
    }
    if (mode == open_mode::update) {
        error = "The data set " + libref + "." + member + " cannot be opened for update.";
        return nullptr;
    }
    auto m = std::make_unique<output_member>();
    m->name = data_set_name{libref, member};
    m->directory = dir;
    m->final_path = member_path(dir, member, true);
    m->replaceable = mode == open_mode::statement_output;
    error = output_file_clash(m->final_path, libref + "." + member, false);
    std::string replaced;
    if (error.empty())
        error = claim_step_file(m->final_path, "data set " + libref + "." + member, m->replaceable, &replaced);
    if (!error.empty()) return nullptr;
    // The file's latest claim was the data set of an earlier OUTPUT
    // statement: that one and those it would have replaced.
    if (!replaced.empty())
        for (auto& earlier : outputs_)
            if (earlier->replaceable && earlier->final_path == replaced) {
                m->replaces = earlier->replaces;
                m->replaces.push_back(earlier.get());
            }
    prepare_output_object(*m);
    outputs_.push_back(std::move(m));
    if (libref == "WORK") reserved_work_names_.insert(member);
    return outputs_.back().get();
}

void replace_earlier_outputs(output_member& m) {
    for (output_member* earlier : m.replaces) {
        if (earlier->superseded) continue;
        earlier->superseded = true;
        if (earlier->writer == nullptr || !earlier->writer->opened) continue;
        if (session* s = session::find_active(); s != nullptr)
            s->log().write(log_level::note, "The data set " + m.name.libref + "." + m.name.member +
                                                " of this OUTPUT statement replaces the data set " +
                                                earlier->name.libref + "." + earlier->name.member +
                                                " of an earlier OUTPUT statement of the step.");
    }
    m.replaces.clear();
}

void data_service::name_variables(void* input, const std::set<int32_t>& numbers) {
    auto* m = static_cast<input_member*>(input);
    if (m != nullptr && m->tag == input_member_tag) m->named_variables = numbers;
}

std::string data_service::set_by_groups(void* input, const std::vector<by_variable>& by, bool notsorted) {
    auto* m = static_cast<input_member*>(input);
    if (m == nullptr || m->tag != input_member_tag) return "BY groups need a data set opened for input.";
    m->by.clear();
    for (const by_variable& v : by) {
        size_t k = 0;
        while (k < m->schema.columns.size() && upper_case(m->schema.columns[k].name) != upper_case(v.name)) ++k;
        if (k == m->schema.columns.size())
            return "The BY variable " + v.name + " is not in the data set " + m->name.libref + "." + m->name.member +
                   ".";
        m->by.push_back(by_key_variable{static_cast<int>(k), v.descending});
    }
    m->notsorted = notsorted;
    // A table has no row order: its rows are fetched again in BY order
    // (rows not fetched yet come in that order when they are read).
    if (m->dbms != nullptr && m->dbms->rows_directory.empty() && !by.empty() && !m->rows_pending) {
        m->rows_pending = true;
        return fetch_pending_rows(*m);
    }
    return "";
}

std::string fetch_pending_rows(input_member& m) {
    if (!m.rows_pending || m.dbms == nullptr) return "";
    std::vector<dbms_order> order;
    for (const by_key_variable& v : m.by)
        order.push_back({m.schema.columns[static_cast<size_t>(v.index)].name, v.descending});
    std::string path;
    const size_t slash = m.path.rfind('/');
    if (std::string error =
            fetch_dbms_member(*m.dbms, m.dbms->table_of(m.name.member), m.path.substr(0, slash), path, order, true,
                              &m.dbms_settings);
        !error.empty()) {
        // A read the server cancelled at an interrupt stops the step.
        stop_step_if_interrupted();
        return error;
    }
    m.rows_pending = false;
    m.ahead.reset();
    m.parked.reset();
    m.ahead_tried = false;
    m.reader.close();
    std::string error;
    if (!m.reader.open(m.path, error)) return error;
    return "";
}

std::string data_service::check_pass_ended(const input_member& m) {
    // A database member is fetched again (in another order) when asked:
    // its copy is the host's own.
    if (m.dbms != nullptr) return "";
    const auto found = step_inputs_.find(m.path);
    if (found == step_inputs_.end()) return "";
    if (stamp_of(m.path) == found->second) return "";
    return changed_while_read(m.name.libref + "." + m.name.member, m.path);
}

void stop_at_row_error(const input_member& m, const std::string& text) {
    if (m.dbms == nullptr && !m.pair_stamp.empty() && pair_stamp_of(m.path) != m.pair_stamp)
        stop_step(changed_while_read(m.name.libref + "." + m.name.member, m.path));
    stop_step(text);
}

member_schema data_service::schema_for(const std::string& path) {
    const std::string stamp = pair_stamp_of(path);
    for (const auto& entry : schemas_)
        if (entry.first == path && entry.second.stamp == stamp) return entry.second.schema;
    member_schema schema = load_member_schema(path, false);
    for (auto& entry : schemas_)
        if (entry.first == path) {
            entry.second = cached_schema{stamp, schema};
            return schema;
        }
    schemas_.emplace_back(path, cached_schema{stamp, schema});
    return schema;
}

data_set_name data_service::next_work_name() {
    for (;;) {
        const std::string member = "DATA" + std::to_string(++work_counter_);
        if (reserved_work_names_.count(member) != 0) continue;
        if (!member_path(work_, member, false).empty()) continue;
        reserved_work_names_.insert(member);
        return data_set_name{"WORK", member};
    }
}

input_accessor* data_service::new_accessor(input_member* member) {
    accessors_.push_back(std::make_unique<input_accessor>());
    accessors_.back()->member = member;
    return accessors_.back().get();
}

output_writer* data_service::new_writer(output_member* member) {
    writers_.push_back(std::make_unique<output_writer>());
    writers_.back()->target = member;
    return writers_.back().get();
}

void data_service::step_announced(const program_item& step) {
    const session* s = session::find_active();
    if (s == nullptr || !s->options().threads || dbms_libraries_.empty()) return;
    const std::string text = upper_case(step.statement.text);
    auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    for (const auto& lib : dbms_libraries_) {
        if (!lib->rows_directory.empty()) continue;
        const std::string& ref = lib->libref();
        // ref followed by "." as a word of the statement (a quoted text
        // that looks so costs a connection opened for nothing).
        for (size_t at = text.find(ref); at != std::string::npos; at = text.find(ref, at + 1)) {
            size_t end = at + ref.size();
            while (end < text.size() && text[end] == ' ') ++end;
            if ((at == 0 || !name_char(text[at - 1])) && end < text.size() && text[end] == '.') {
                dbms_connect_ahead(*lib);
                break;
            }
        }
    }
}

void data_service::step_begins(const program_item&) {
    // The files the last step wrote may be written again.
    end_step_files();
}

namespace {

std::mutex data_write_mutex;
int64_t data_write_countdown = 0;
int64_t data_write_count = 0;

}  // namespace

void set_member_hooks(member_hooks hooks) { active_member_hooks = std::move(hooks); }

void fail_data_write_at(int64_t n) {
    std::lock_guard<std::mutex> lock(data_write_mutex);
    data_write_countdown = n > 0 ? n : 0;
}

bool data_write_failure_armed() {
    std::lock_guard<std::mutex> lock(data_write_mutex);
    return data_write_countdown > 0;
}

int64_t data_writes_counted() {
    std::lock_guard<std::mutex> lock(data_write_mutex);
    return data_write_count;
}

bool inject_data_write_failure() {
    std::lock_guard<std::mutex> lock(data_write_mutex);
    ++data_write_count;
    return data_write_countdown > 0 && --data_write_countdown == 0;
}

// Writes the new sidecar beside the member's rows.  Every member of the step
// is prepared so before any is put in place: a write that fails (a full
// disk) then leaves every old member as it was.
static bool prepare_member(output_member& m, std::string& error) {
    if (inject_data_write_failure()) {
        error = std::string("the metadata cannot be written: ") + std::strerror(ENOSPC) + ".";
        return false;
    }
    // Created afresh, as the rows were: nothing found at the name is
    // followed or overwritten.
    std::FILE* f = create_new_file(m.temp_path + "-metadata.json", m.meta_temp_path);
    if (f == nullptr) {
        error = std::string("the metadata cannot be written: ") + std::strerror(errno) + ".";
        m.meta_temp_path.clear();
        return false;
    }
    const std::string text = sidecar_text(m.schema);
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    int error_number = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error_number = errno;
    }
    if (!ok) {
        error = std::string("the metadata cannot be written: ") +
                std::strerror(error_number != 0 ? error_number : EIO) + ".";
        std::remove(m.meta_temp_path.c_str());
        m.meta_temp_path.clear();
        return false;
    }
    return true;
}

// An exclusive lock on a library folder, held while a member of it is put
// in place.  Where the folder's file system takes no lock the member is
// put in place without one.
class library_lock {
public:
    explicit library_lock(const std::string& directory)
        : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        int status;
        while ((status = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (status != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~library_lock() {
        if (fd_ >= 0) ::close(fd_);
    }
    library_lock(const library_lock&) = delete;
    library_lock& operator=(const library_lock&) = delete;

private:
    int fd_;
};

// Removes what a member that is not stored left behind.
static void discard_member(output_member& m) {
    if (!m.meta_temp_path.empty()) std::remove(m.meta_temp_path.c_str());
    std::remove(m.temp_path.c_str());
}

// Puts a prepared member in place of the old one: the new sidecar, then the
// new rows, each renamed over the old; when the rows cannot be put in place
// the old sidecar comes back, so the old member stays whole.  A rename
// replaces a link found at the final name; it never writes through it.
static bool store_member(output_member& m, std::string& error) {
    const std::string meta_final = metadata_path(m.final_path);
    const std::string meta_temp = m.meta_temp_path;
    const std::string meta_saved = m.temp_path + "-metadata.old";
    const auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno) + ".";
        std::remove(meta_temp.c_str());
        std::remove(m.temp_path.c_str());
        return false;
    };
    // Runs that replace members of one library take turns: each puts its
    // pair in place whole before another moves it aside.
    const library_lock lock(m.directory);
    // A sidecar that is gone by the time it is moved was taken away by
    // another process (one replacing the member without taking its turn):
    // looked for again, and when none is there this member's goes in place.
    bool had_sidecar = false;
    for (int attempt = 1;; ++attempt) {
        had_sidecar = file_exists(meta_final);
        if (!had_sidecar) break;
        if (active_member_hooks.before_replace) active_member_hooks.before_replace(m.final_path);
        if (std::rename(meta_final.c_str(), meta_saved.c_str()) == 0) break;
        if (errno != ENOENT || attempt == 3) return fail("the old metadata cannot be moved aside");
    }
    if (std::rename(meta_temp.c_str(), meta_final.c_str()) != 0) {
        const std::string saved_error = std::strerror(errno);
        if (had_sidecar) std::rename(meta_saved.c_str(), meta_final.c_str());
        errno = 0;
        error = "the metadata cannot be put in place: " + saved_error + ".";
        std::remove(meta_temp.c_str());
        std::remove(m.temp_path.c_str());
        return false;
    }
    if (std::rename(m.temp_path.c_str(), m.final_path.c_str()) != 0) {
        const std::string saved_error = std::strerror(errno);
        if (had_sidecar)
            std::rename(meta_saved.c_str(), meta_final.c_str());
        else
            std::remove(meta_final.c_str());
        error = "the rows cannot be put in place: " + saved_error + ".";
        std::remove(m.temp_path.c_str());
        return false;
    }
    if (had_sidecar) std::remove(meta_saved.c_str());
    return true;
}

// Output members of a step that succeeded are renamed into place, metadata
// first; those of a failed step are removed, and an existing member stays
// as it was.  A step that ended incomplete (it left out something this
// release does not do, and said so) succeeded with what it wrote.  Every
// member is complete on disk before the first is put in place: when one
// cannot be written, none is stored and the step fails.
void data_service::step_ends(step_outcome& outcome) {
    described_dbms_member_.clear();
    session_log* log = nullptr;
    try {
        log = &session::active().log();
    } catch (const host_internal_error&) {
    }
    // Memory that runs out on the way (the new sidecar of a wide member is
    // a large text) fails the step: every member not yet in place is
    // removed, and the old ones stay as they were.
    try {
        note_nonfinite_values(log);
        note_invalid_text(log);
        note_cut_text(log);
        commit_outputs(outcome, log);
    } catch (const std::bad_alloc& e) {
        if (log != nullptr) log->write(log_level::error, out_of_memory_text(e));
        ++outcome.errors;
        for (auto& m : outputs_)
            if (!m->stored) discard_member(*m);
    }
    release_step_handles();
}

// One note per variable whose values were not all finite numbers, for each
// file read (once, however often the step opened it).
void data_service::note_nonfinite_values(session_log* log) {
    std::set<std::pair<std::string, int>> noted;
    for (const auto& m : inputs_)
        for (const int index : m->nonfinite_noted) noted.emplace(m->path, index);
    for (const auto& m : inputs_) {
        if (log == nullptr) break;
        for (const auto& [index, seen] : m->nonfinite) {
            if (!noted.emplace(m->path, index).second) continue;
            const size_t count = seen.lines.size();
            if (m->dbms != nullptr && m->dbms->rows_directory.empty()) {
                // The rows of a table: as the fit in the database says
                // (no message names the private copy).
                log->write(log_level::note, "The variable " + m->schema.columns[static_cast<size_t>(index)].name +
                                                " of the data set " + m->name.libref + "." + m->name.member + " has " +
                                                std::to_string(count) + dbms_not_finite_words(count == 1));
                continue;
            }
            log->write(log_level::note,
                       "The variable " + m->schema.columns[static_cast<size_t>(index)].name + " of the data set " +
                           m->name.libref + "." + m->name.member + " has " + std::to_string(count) +
                           (count == 1 ? " value that is not a finite number"
                                       : " values that are not finite numbers") +
                           " (NA, NaN, an infinity or beyond the range of numbers), read as missing; the first is at " +
                           m->path + ", line " + std::to_string(seen.first_line) + ", field " +
                           std::to_string(index + 1) + ".");
        }
    }
}

// One note per character variable with values that are not valid UTF-8,
// for each file read: they are carried as they stand, and show as the
// bytes they are.
void data_service::note_invalid_text(session_log* log) {
    if (log == nullptr) return;
    std::set<std::pair<std::string, int>> noted;
    // Names in the header first, as the values' notes (once per file).
    std::set<std::string> headers;
    for (const auto& m : inputs_) {
        if (m->schema.invalid_names.empty() || !headers.insert(m->path).second) continue;
        for (const int index : m->schema.invalid_names)
            log->write(log_level::note,
                       "The name of variable " + std::to_string(index + 1) + " of the data set " + m->name.libref +
                           "." + m->name.member + " is not valid UTF-8 text and is taken as it stands; it is at " +
                           m->path + ", line " + std::to_string(m->schema.header_line) + ", field " +
                           std::to_string(index + 1) +
                           ". Data files are read as UTF-8: convert the file (for one in Latin-1, iconv -f LATIN1 -t "
                           "UTF-8).");
    }
    for (const auto& m : inputs_) {
        for (const auto& [index, seen] : m->invalid_text) {
            if (!noted.emplace(m->path, index).second) continue;
            const size_t count = seen.lines.size();
            log->write(log_level::note,
                       "The variable " + m->schema.columns[static_cast<size_t>(index)].name + " of the data set " +
                           m->name.libref + "." + m->name.member + " has " + std::to_string(count) +
                           (count == 1 ? " value that is not valid UTF-8 text, read as it stands"
                                       : " values that are not valid UTF-8 text, read as they stand") +
                           "; the first is at " + m->path + ", line " +
                           std::to_string(seen.first_line) + ", field " + std::to_string(seen.first_field) +
                           ". Data files are read as UTF-8: convert the file (for one in Latin-1, iconv -f "
                           "LATIN1 -t UTF-8).");
        }
    }
}

// One note per character variable whose declared length (the metadata
// file's, in bytes) is shorter than its longest value, for each file read:
// the values are cut to it.
void data_service::note_cut_text(session_log* log) {
    if (log == nullptr) return;
    std::set<std::pair<std::string, int>> noted;
    for (const auto& m : inputs_)
        for (const int index : m->cut_text_noted) noted.emplace(m->path, index);
    for (const auto& m : inputs_) {
        for (const auto& [index, seen] : m->cut_text) {
            if (!noted.emplace(m->path, index).second) continue;
            const column_info& c = m->schema.columns[static_cast<size_t>(index)];
            if (m->dbms != nullptr) {
                // A table's text column (no message names the private copy).
                log->write(log_level::note, dbms_cut_text_note(m->name.libref + "." + m->name.member, c.name,
                                                               c.length, seen.longest));
                continue;
            }
            log->write(log_level::note, "The variable " + c.name + " of the data set " + m->name.libref + "." +
                                            m->name.member + " has values longer than its length of " +
                                            std::to_string(c.length) +
                                            " bytes in the metadata file, cut to that length; the longest (" +
                                            std::to_string(seen.longest) + " bytes) is at " + m->path + ", line " +
                                            std::to_string(seen.line) + ", field " + std::to_string(index + 1) + ".");
        }
    }
}

// The note on a member a step did not store: the old one stays, or none
// is made.
static std::string not_stored_text(const std::string& full, const output_member& m, const step_outcome& outcome) {
    return "The data set " + full + " was not " + (file_exists(m.final_path) ? "replaced" : "created") +
           (outcome.interrupted_by != 0 ? " because the step was stopped by an interrupt."
                                        : " because the step did not end successfully.");
}

void data_service::commit_outputs(step_outcome& outcome, session_log* log) {
    // An interrupted step stores nothing: what it wrote is not complete.
    const bool success =
        lfx::step_code_class(outcome.return_code) < 2 && outcome.errors == 0 && outcome.interrupted_by == 0;
    // A step that failed stores only the members its procedure declared
    // complete with the rows written before a statement it refused.
    auto ends_early = [&](const output_member& m) {
        return !success && outcome.interrupted_by == 0 && !m.ends_at.empty();
    };
    bool store = success;
    // The data set of an OUTPUT statement that a later one replaced: its
    // rows go, and nothing is said of it here.
    for (auto& m : outputs_) {
        if (!m->superseded) continue;
        if (m->file != nullptr) std::fclose(m->file);
        m->file = nullptr;
        discard_member(*m);
    }
    for (auto& m : outputs_) {
        if (m->superseded || m->writer == nullptr || !m->writer->opened) continue;
        const std::string full = m->name.libref + "." + m->name.member;
        const bool wanted = success || ends_early(*m);
        bool ok = !m->failed;
        if (m->file != nullptr) {
            if (std::fflush(m->file) != 0 || std::ferror(m->file)) ok = false;
            if (std::fclose(m->file) != 0) ok = false;
            m->file = nullptr;
            if (ok && wanted && inject_data_write_failure()) {
                errno = ENOSPC;
                ok = false;
            }
            if (!ok && wanted && log != nullptr) {
                log->write(log_level::error,
                           "The data set " + full + " could not be written completely: " + std::strerror(errno) + ".");
                ++outcome.errors;
            }
        }
        if (!ok) {
            store = false;
            m->failed = true;
        }
    }
    // Whether a member is put in place: all of a successful step's or none,
    // and each declared one of a failed step that was written completely.
    auto keeps = [&](const output_member& m) { return success ? store : ends_early(m) && !m.failed; };
    for (auto& m : outputs_) {
        if (m->superseded || !keeps(*m) || m->writer == nullptr || !m->writer->opened) continue;
        std::string error;
        if (!prepare_member(*m, error)) {
            if (log != nullptr)
                log->write(log_level::error, "The data set " + m->name.libref + "." + m->name.member +
                                                 " could not be stored in " + m->final_path + ": " + error);
            ++outcome.errors;
            if (success) store = false;
            m->failed = true;
        }
    }
    // Every member the step was to write and did not store is named, those
    // it had not begun to write (a step that failed before its OUTPUT
    // statement's pass) as well as those it had; once each.
    std::set<std::string> named;
    for (auto& m : outputs_)
        if (!m->superseded && m->writer != nullptr && m->writer->opened) named.insert(m->final_path);
    for (auto& m : outputs_) {
        if (m->superseded) continue;
        const std::string full = m->name.libref + "." + m->name.member;
        if (m->writer == nullptr || !m->writer->opened) {
            if (!success && log != nullptr && named.insert(m->final_path).second)
                log->write(log_level::note, not_stored_text(full, *m, outcome));
            continue;
        }
        if (keeps(*m)) {
            std::string error;
            if (!store_member(*m, error)) {
                if (log != nullptr)
                    log->write(log_level::error,
                               "The data set " + full + " could not be stored in " + m->final_path + ": " + error);
                ++outcome.errors;
            } else {
                m->stored = true;
                outcome.stored.push_back("data set " + full);
                last_created_ = m->name;
                if (log != nullptr)
                    log->write(log_level::note,
                               "The data set " + full + " has " + counted(m->rows, "observation", "observations") +
                                   " and " +
                                   counted(static_cast<int64_t>(m->schema.columns.size()), "variable", "variables") +
                                   (success ? std::string(".")
                                            : "; it ends at the refused statement " + m->ends_at +
                                                  ", whose rows after the refused value and those of later "
                                                  "statements are not written."));
            }
        } else {
            discard_member(*m);
            if (log != nullptr) log->write(log_level::note, not_stored_text(full, *m, outcome));
        }
    }
}

void data_service::release_step_handles() {
    for (auto& m : outputs_) {
        if (m->file != nullptr) {
            std::fclose(m->file);
            m->file = nullptr;
            std::remove(m->temp_path.c_str());
        }
    }
    kept_.clear();
    step_inputs_.clear();
    writers_.clear();
    accessors_.clear();
    outputs_.clear();
    inputs_.clear();
}

}  // namespace lfxhost
