/*
 * Gives a running step scratch files through seven host routines, which are bound to the session's
 * routine tables at install. A handle is the address of an entry in the active service's list, and
 * it is looked up there before its fields are used. Reads and writes share one position per file,
 * kept in the entry rather than in the descriptor, so positioning costs no system call. Installing
 * must come first: until then an open fails and other handles are refused. Files a step leaves
 * open are closed when it ends.
 */
#include "files/utility_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/session.h"
#include "messages/message_routines.h"

namespace lfxhost {

namespace {

using lfx::routine_id;

// Not owned: set at install and cleared by the destructor of the service it points to.
utility_files* active_files = nullptr;
std::mutex injection_mutex;
int64_t write_countdown = 0;
int64_t write_count = 0;

// Failure codes of the utility-file routines.
constexpr int32_t bad_handle = -1;
// Also returned for a negative length, or a null buffer with a length above zero.
constexpr int32_t bad_offset = -2;
constexpr int32_t io_failure = -3;
constexpr int32_t short_read = -4;
constexpr int32_t cannot_create = -5;

// Compares the address with the list before anything is read through it, so a handle whose entry
// is gone from the list yields null instead of a read of freed memory.
utility_file* checked(void* handle) {
    auto* f = static_cast<utility_file*>(handle);
    if (f == nullptr || active_files == nullptr || !active_files->owns(f)) return nullptr;
    return f;
}

void log_error(const std::string& text) { session::active().log().write(log_level::error, text); }

// The error of a utility file that cannot be written, naming WORK, where
// utility files live; the module's report of the status adds nothing.
int32_t write_failed(int error) {
    const std::string where = active_files != nullptr ? " in WORK (" + active_files->directory() + ")" : "";
    if (error == ENOSPC || error == EDQUOT)
        log_error("A utility file" + where + " cannot be written: no space is left on the device of WORK.");
    else
        log_error("A utility file" + where + " cannot be written: " + std::strerror(error) + ".");
    host_failure_logged(io_failure);
    return io_failure;
}

int32_t host_xcopen(void** file, const void*) {
    if (file == nullptr) return bad_handle;
    *file = nullptr;
    if (active_files == nullptr) return cannot_create;
    std::string error;
    utility_file* f = active_files->create(error);
    if (f == nullptr) {
        log_error(error);
        host_failure_logged(cannot_create);
        return cannot_create;
    }
    *file = f;
    return 0;
}

// Closing a null handle succeeds; one the service does not hold is an error.
int32_t host_utility_file_close(void* file, int64_t) {
    if (file == nullptr) return 0;
    if (active_files == nullptr || !active_files->close(static_cast<utility_file*>(file))) return bad_handle;
    return 0;
}

// The offset is not held against the file's size. Past the end, a read gives short_read, while a
// write leaves a gap that reads as zeros.
int32_t host_xcpoint(void* file, int64_t offset) {
    utility_file* f = checked(file);
    if (f == nullptr) return bad_handle;
    if (offset < 0) return bad_offset;
    f->position = offset;
    return 0;
}

// Written as !(offset >= 0), the test refuses NaN as well as negatives. The upper bound is 2^63,
// which keeps the cast to int64_t defined; 1.5 fails the floor test.
int32_t host_xcpntd(void* file, double offset) {
    utility_file* f = checked(file);
    if (f == nullptr) return bad_handle;
    // Offsets are whole byte counts below 2^63.
    if (!(offset >= 0) || offset >= 9.2233720368547758e18 || std::floor(offset) != offset) return bad_offset;
    f->position = static_cast<int64_t>(offset);
    return 0;
}

int32_t host_utility_file_write(void* file, const void* buffer, int64_t length) {
    utility_file* f = checked(file);
    if (f == nullptr) return bad_handle;
    if (length < 0 || (buffer == nullptr && length > 0)) return bad_offset;
    // Counted once per call, whatever the length, and before the cache, the file or the position
    // changes.
    if (utility_files::inject_write_failure()) return write_failed(ENOSPC);
    // Cached bytes this write overwrites are read again when asked for.
    if (f->cache_length > 0 && f->position < f->cache_start + f->cache_length && f->position + length > f->cache_start)
        f->cache_length = 0;
    const char* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    // pwrite may take fewer bytes than asked, so the loop goes on from what is done. On an error
    // the position and size stay as they were, though part of the data may already be in the file.
    while (done < length) {
        const ssize_t n = ::pwrite(f->fd, p + done, static_cast<size_t>(length - done), f->position + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return write_failed(errno);
        }
        done += n;
    }
    f->position += length;
    // The size is the furthest end written: with size 100, writing 30 bytes at 20 moves the
    // position to 50 and leaves the size at 100.
    if (f->position > f->size) f->size = f->position;
    return 0;
}

constexpr int64_t read_block = 256 * 1024;

// Reads [offset, offset + length) into p; the bytes read, fewer at the end
// of the file, or -1 with errno set.
int64_t read_at(utility_file* f, char* p, int64_t length, int64_t offset) {
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(f->fd, p + done, static_cast<size_t>(length - done), offset + done);
        // Counts each pread, interrupted ones and the one that finds the end included: a block
        // read of a 1000-byte file normally counts two.
        ++f->blocks_read;
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Reads exactly length bytes; fewer (the end of the file) is a failure and
// leaves the position where it was.  Reads shorter than a block come from
// a block read ahead from the position.
int32_t host_xcread(void* file, void* buffer, int64_t length) {
    utility_file* f = checked(file);
    if (f == nullptr) return bad_handle;
    if (length < 0 || (buffer == nullptr && length > 0)) return bad_offset;
    char* p = static_cast<char*>(buffer);
    // Uses errno, so it must be called straight after the read that failed.
    const auto failed = [] {
        log_error(std::string("A utility file cannot be read: ") + std::strerror(errno) + ".");
        return io_failure;
    };
    if (length == 0) return 0;
    // The whole range must be cached. With bytes 0 to 262143 held, 100 bytes at 262100 would end
    // at 262200, so a new block is read from 262100.
    const bool cached = f->position >= f->cache_start && f->position + length <= f->cache_start + f->cache_length;
    bool block = !cached && length < read_block;
    if (block && f->cache.size() < static_cast<size_t>(read_block)) {
        try {
            f->cache.resize(static_cast<size_t>(read_block));
        } catch (const std::bad_alloc&) {
            block = false;  // no room for a block: read what is asked
        }
    }
    if (block) {
        // The read overwrites the buffer, so the old range is dropped first; a failed read then
        // leaves no range that describes the wrong bytes.
        f->cache_length = 0;
        const int64_t n = read_at(f, f->cache.data(), read_block, f->position);
        if (n < 0) return failed();
        f->cache_start = f->position;
        // Kept even when the block is too short for this request: if 40 bytes remain and 100 are
        // asked, the call fails, but a following read of 40 comes from the cache.
        f->cache_length = n;
        if (n < length) return short_read;  // the file ends before length
    }
    // Tested again because the block read above may have just filled the cache. Long reads, and
    // those with no room for a block, go directly to the caller's buffer.
    if (f->position >= f->cache_start && f->position + length <= f->cache_start + f->cache_length) {
        std::memcpy(p, f->cache.data() + (f->position - f->cache_start), static_cast<size_t>(length));
    } else {
        const int64_t n = read_at(f, p, length, f->position);
        if (n < 0) return failed();
        if (n < length) return short_read;
    }
    f->position += length;
    return 0;
}

// A double holds whole numbers exactly up to 2^53; larger positions may be rounded.
int32_t host_utility_file_tell(void* file, double* position) {
    utility_file* f = checked(file);
    if (f == nullptr || position == nullptr) return bad_handle;
    *position = static_cast<double>(f->position);
    return 0;
}

}  // namespace

utility_files::~utility_files() {
    for (auto& f : files_)
        if (f->fd >= 0) ::close(f->fd);
    // Another service installed since stays active.
    if (active_files == this) active_files = nullptr;
}

utility_files* utility_files::active() { return active_files; }

void utility_files::fail_write_at(int64_t n) {
    std::lock_guard<std::mutex> lock(injection_mutex);
    write_countdown = n > 0 ? n : 0;
}

bool utility_files::write_failure_armed() {
    std::lock_guard<std::mutex> lock(injection_mutex);
    return write_countdown > 0;
}

int64_t utility_files::writes_counted() {
    std::lock_guard<std::mutex> lock(injection_mutex);
    return write_count;
}

bool utility_files::inject_write_failure() {
    std::lock_guard<std::mutex> lock(injection_mutex);
    ++write_count;
    // Armed with 3, the countdown goes 2, 1, 0 and the third call fails; at 0 it is off, so later
    // calls succeed.
    return write_countdown > 0 && --write_countdown == 0;
}

// The file is unlinked as soon as it is made: it lives while it is open and
// disappears with the process, whatever happens to it.
utility_file* utility_files::create(std::string& error) {
    const auto cause = [this](int e) {
        return "A utility file cannot be created in WORK (" + directory_ + "): " +
               (e == ENOSPC || e == EDQUOT ? std::string("no space is left on the device of WORK")
                                           : std::string(std::strerror(e))) +
               ".";
    };
    if (inject_write_failure()) {
        error = cause(ENOSPC);
        return nullptr;
    }
    std::string pattern = directory_ + "/.lfx-utility-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = cause(errno);
        return nullptr;
    }
    ::unlink(name.data());
    // Each entry has its own allocation, so handles stay valid when the vector grows.
    files_.push_back(std::make_unique<utility_file>());
    files_.back()->fd = fd;
    return files_.back().get();
}

bool utility_files::owns(const utility_file* file) const {
    for (const auto& f : files_)
        if (f.get() == file) return true;
    return false;
}

// Erasing the entry frees it, so the caller's handle must not be used afterwards.
bool utility_files::close(utility_file* file) {
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (it->get() == file) {
            if ((*it)->fd >= 0) ::close((*it)->fd);
            files_.erase(it);
            return true;
        }
    }
    return false;
}

void utility_files::step_ends(step_outcome&) {
    // Descriptors are plain integers that clearing the list would not close; as the names are
    // already unlinked, closing them lets the system free the space.
    for (auto& f : files_)
        if (f->fd >= 0) ::close(f->fd);
    files_.clear();
}

void install_utility_files(session& s, utility_files& files) {
    // Kept by address: a later install replaces it for all the routines.
    active_files = &files;
    s.add_step_service(&files);
    routine_tables& tables = s.routines();
    tables.bind<routine_id::xcopen>(&host_xcopen);
    tables.bind<routine_id::utility_file_close>(&host_utility_file_close);
    tables.bind<routine_id::xcpoint>(&host_xcpoint);
    tables.bind<routine_id::xcpntd>(&host_xcpntd);
    tables.bind<routine_id::utility_file_write>(&host_utility_file_write);
    tables.bind<routine_id::xcread>(&host_xcread);
    tables.bind<routine_id::utility_file_tell>(&host_utility_file_tell);
}

}  // namespace lfxhost
