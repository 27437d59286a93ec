#include "files/run_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files/new_file.h"
#include "kernel/interrupt.h"

namespace lfxhost {

namespace {

using identity = file_identity;

// The path with its folders' links and dots resolved (the file's own name
// kept, as it may not exist yet).
std::string resolved_path(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::realpath(folder.c_str(), buffer) == nullptr) return path;
    const std::string base = buffer;
    return (base == "/" ? "" : base) + "/" + name;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The descriptor of this process that `name` itself names (its folder
// resolved, the name not followed): /dev/stdin, /dev/stdout, /dev/stderr
// and the entries of /proc/self/fd (/dev/fd, /proc/PID/fd and
// /proc/PID/task/TID/fd of this process); -1 for any other name.
int descriptor_named(const std::string& name) {
    char buffer[PATH_MAX];
    if (::realpath(folder_of(name).c_str(), buffer) == nullptr) return -1;
    const std::string folder = buffer;
    const std::string base = name.substr(name.rfind('/') + 1);
    if (folder == "/dev") {
        if (base == "stdin") return 0;
        if (base == "stdout") return 1;
        if (base == "stderr") return 2;
        return -1;
    }
    if (base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos) return -1;
    const std::string own = "/proc/" + std::to_string(::getpid());
    const bool of_process = folder == own + "/fd";
    const bool of_thread = folder.rfind(own + "/task/", 0) == 0 && folder.size() > 3 &&
                           folder.compare(folder.size() - 3, 3, "/fd") == 0;
    return of_process || of_thread ? std::atoi(base.c_str()) : -1;
}

// Where the symbolic links of a name lead: a descriptor of this process,
// or the name of what is not a link (which may not exist).
struct link_end {
    int descriptor = -1;
    std::string target;
    bool linked = false;  // the name is a link
};

link_end follow_links(const std::string& path) {
    link_end end;
    std::string name = path;
    // As many links as the system follows in one path (ELOOP beyond).
    for (int hop = 0; hop < 40; ++hop) {
        end.descriptor = descriptor_named(name);
        if (end.descriptor >= 0) break;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(name.c_str(), buffer, sizeof buffer);
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) break;
        std::string to(buffer, static_cast<size_t>(n));
        if (to[0] != '/') {
            const std::string folder = folder_of(name);
            to = (folder == "/" ? "" : folder) + "/" + to;
        }
        name = to;
        end.linked = true;
    }
    end.target = name;
    return end;
}

// What stat says `st` is: a device is never the same as another name; a
// regular file, a FIFO or a pipe and a socket are by device and inode.
void identify_stat(const struct stat& st, identity& id) {
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) {
        id.special = true;
        return;
    }
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
}

identity identify_end(const link_end& end) {
    identity id;
    if (end.descriptor >= 0) {
        // What the descriptor is open on; one that is not open is no file.
        struct stat st {};
        if (::fstat(end.descriptor, &st) == 0) identify_stat(st, id);
        else id.special = true;
        return id;
    }
    struct stat st {};
    if (::stat(end.target.c_str(), &st) == 0) {
        identify_stat(st, id);
        if (id.special) return id;
    }
    id.resolved = resolved_path(end.target);
    return id;
}

identity identify(const std::string& path) { return identify_end(follow_links(path)); }

bool same_file(const identity& a, const identity& b) {
    if (a.special || b.special) return false;
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return a.resolved == b.resolved;
}

}  // namespace

std::vector<run_output>& run_outputs() {
    static std::vector<run_output> outputs;
    return outputs;
}

namespace {

// Written into its file as the run goes, not aside: the log, and the
// listing on standard output.
bool written_live(const run_output& output) {
    return output.standard_output || output.standard_error || (output.option == "--log" && output.descriptor >= 0);
}

void resolve(run_output& output) {
    if (output.resolved) return;
    const link_end end = follow_links(output.path);
    output.descriptor = end.descriptor;
    output.linked = end.linked;
    output.id = identify_end(end);
    output.target = end.target;
    output.resolved = true;
    struct stat st {};
    if (written_live(output) && ::fstat(output.descriptor, &st) == 0 && S_ISREG(st.st_mode)) {
        // Only added to (appended, or written from its end): what the run
        // adds can be taken out again.
        const int flags = ::fcntl(output.descriptor, F_GETFL);
        const off_t at = ::lseek(output.descriptor, 0, SEEK_CUR);
        if ((flags >= 0 && (flags & O_APPEND) != 0) || at == st.st_size) output.start_length = st.st_size;
    }
}

std::string described(const run_output& output) {
    if (output.standard_output) return "the listing on standard output";
    if (output.standard_error) return "the log on standard error";
    return "the " + output.what + " " + output.path + " (" + output.option + ")";
}

// "the listing file of this run (--listing /dev/fd/3)", "standard output,
// which carries the listing of this run"
std::string output_use(const run_output& output) {
    if (output.standard_output) return "standard output, which carries the listing of this run";
    if (output.standard_error) return "standard error, which carries the log of this run";
    return "the " + output.what + " of this run (" + output.option + " " + output.path + ")";
}

// A live output whose file turned out to be a member: the file is cut back
// to the length it had when the run began, and what the output had added
// is kept to be written elsewhere.
void take_out(run_output& output) {
    if (output.start_length < 0 || output.descriptor < 0) return;
    std::fflush(nullptr);
    struct stat st {};
    if (::fstat(output.descriptor, &st) != 0 || st.st_size <= output.start_length) return;
    const off_t from = static_cast<off_t>(output.start_length);
    // The descriptor may be open for writing alone: the file is read
    // through a descriptor of its own.
    const int reader = ::open(("/proc/self/fd/" + std::to_string(output.descriptor)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader >= 0) {
        try {
            std::string added(static_cast<size_t>(st.st_size - from), '\0');
            size_t got = 0;
            while (got < added.size()) {
                const ssize_t n = ::pread(reader, added.data() + got, added.size() - got, from + static_cast<off_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            added.resize(got);
            output.taken_out += added;
        } catch (const std::bad_alloc&) {
            // The member matters more than a copy of the log.
        }
        ::close(reader);
    }
    if (::ftruncate(output.descriptor, from) == 0) {
        const int flags = ::fcntl(output.descriptor, F_GETFL);
        if (flags >= 0 && (flags & O_APPEND) == 0) ::lseek(output.descriptor, from, SEEK_SET);
    }
}

}  // namespace

std::string run_files_clash(const std::string& program_path) {
    std::vector<run_output>& outputs = run_outputs();
    const identity program = identify(program_path);
    for (run_output& output : outputs) resolve(output);
    for (size_t k = 0; k < outputs.size(); ++k) {
        const run_output& output = outputs[k];
        std::string text = described(output);
        text[0] = 'T';
        if (same_file(output.id, program)) return text + " is the program file " + program_path + ".";
        for (size_t j = 0; j < k; ++j) {
            // The log on standard error and the listing on standard output
            // may be one file or pipe, as with `2>&1`.
            const run_output& other = outputs[j];
            auto log_on_standard_error = [](const run_output& o) {
                return o.standard_error || (o.option == "--log" && o.descriptor == 2);
            };
            if ((output.standard_output && log_on_standard_error(other)) ||
                (other.standard_output && log_on_standard_error(output)))
                continue;
            if (same_file(output.id, other.id)) {
                std::string first = described(other);
                first[0] = 'T';
                return first + " and " + described(output) + " are the same file.";
            }
        }
    }
    // A link that leads to no file (and to no other output): nothing is
    // made through it, and nothing is run.
    for (const run_output& output : outputs)
        if (!output.standard_output && !output.standard_error && output.descriptor < 0 && output.linked &&
            !output.id.exists &&
            !output.id.special) {
            struct stat st {};
            if (::lstat(output.target.c_str(), &st) != 0 && errno == ENOENT) {
                std::string text = described(output);
                text[0] = 'T';
                return text + " cannot be written: it is a symbolic link to " + output.target +
                       ", which does not exist (no file is made through a link).";
            }
        }
    return "";
}

namespace {

run_output* output_at(const std::string& path) {
    std::vector<run_output>& outputs = run_outputs();
    if (outputs.empty()) return nullptr;
    const identity file = identify(path);
    for (run_output& output : outputs) {
        resolve(output);
        if (same_file(file, output.id)) return &output;
    }
    return nullptr;
}

// Every output whose file is `path` (the listing on standard output and
// the log on standard error may share one) is refused for `because`, and
// what those written as the run goes had added to it is taken out; the
// first, or null.
run_output* refuse_outputs_at(const std::string& path, const std::string& because) {
    run_output* first = output_at(path);
    if (first == nullptr) return nullptr;
    for (run_output& output : run_outputs()) {
        if (&output != first && !same_file(output.id, first->id)) continue;
        if (!output.refused) {
            output.refused = true;
            output.refused_because = because;
        }
        take_out(output);
    }
    return first;
}

// The output named `path` by its option, resolved.
run_output* output_named(const std::string& path) {
    for (run_output& output : run_outputs())
        if (!output.standard_output && !output.standard_error && output.path == path) {
            resolve(output);
            return &output;
        }
    return nullptr;
}

}  // namespace

const run_output* run_output_named(const std::string& path) {
    if (const run_output* output = output_named(path); output != nullptr) return output;
    return output_at(path);
}

run_output* standard_listing_output() {
    for (run_output& output : run_outputs())
        if (output.standard_output) return &output;
    return nullptr;
}

run_output* standard_error_log() {
    for (run_output& output : run_outputs())
        if (output.standard_error) return &output;
    return nullptr;
}

bool standard_error_refused() {
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    identity error;
    identify_stat(st, error);
    for (const run_output& output : run_outputs())
        if (output.refused && same_file(output.id, error)) return true;
    return false;
}

namespace {

// Opens a FIFO or a device for writing without waiting for ever: a FIFO
// that no one reads is tried again until a reader comes or an interrupt
// has had its half second (EINTR).
int open_without_waiting(const std::string& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            // Opened by this run alone: its writes may block again (they
            // wait in the stream, which looks for interrupts).
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            return fd;
        }
        if (errno == ENXIO) {
            // No reader yet: only a FIFO gets one (a socket never opens).
            const int saved = errno;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
                errno = saved;
                return -1;
            }
        } else if (errno != EINTR) {
            return -1;
        }
        if (interrupt_grace_over()) {
            errno = EINTR;
            return -1;
        }
        ::poll(nullptr, 0, interrupt_pending() ? 10 : 50);
    }
}

// An unnamed file for a document on its way to a descriptor, in TMPDIR (or
// /tmp).
int unnamed_temporary() {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
    const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = std::string(folder) + "/lfx-XXXXXX";
    const int made = ::mkstemp(name.data());
    if (made >= 0) {
        ::unlink(name.c_str());
        ::fcntl(made, F_SETFD, FD_CLOEXEC);
    }
    return made;
}

}  // namespace

opened_output open_run_output(const std::string& path, bool new_in_place, bool live) {
    opened_output out;
    link_end end;
    std::string place;  // where a file is made or replaced
    if (const run_output* output = output_named(path); output != nullptr) {
        end.descriptor = output->descriptor;
        end.target = output->target;
        end.linked = output->linked;
        place = output->id.resolved.empty() ? output->target : output->id.resolved;
    } else {
        end = follow_links(path);
        place = end.target;
    }
    out.target = place;
    auto failed = [&](int error_number) {
        out.error = output_error_text(error_number);
        out.file = nullptr;
        return out;
    };
    auto stream = [&](int fd) {
        out.file = may_wait_on(fd) ? open_waiting_stream(fd, true) : ::fdopen(fd, "wb");
        if (out.file == nullptr) {
            const int saved = errno;
            ::close(fd);
            return failed(saved);
        }
        return out;
    };
    if (end.descriptor >= 0) {
        // The descriptor itself, not the file it is open on opened again:
        // what is written goes after what others wrote there (a shell's
        // `>>` appends) and never empties it.
        const int flags = ::fcntl(end.descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            out.error = "descriptor " + std::to_string(end.descriptor) +
                        (flags < 0 ? " is not open" : " is open for reading only");
            return out;
        }
        const int fd = ::fcntl(end.descriptor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return failed(errno);
        struct stat st {};
        if (!live && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // A file that is there already: written aside, copied at the end
            // (not when it turns out to be a member).
            const int aside = unnamed_temporary();
            if (aside < 0) {
                const int saved = errno;
                ::close(fd);
                return failed(saved);
            }
            const int writer = ::fcntl(aside, F_DUPFD_CLOEXEC, 3);
            out.file = writer >= 0 ? ::fdopen(writer, "wb") : nullptr;
            if (out.file == nullptr) {
                const int saved = errno;
                if (writer >= 0) ::close(writer);
                ::close(aside);
                ::close(fd);
                return failed(saved);
            }
            out.copy_from = aside;
            out.copy_to = fd;
            return out;
        }
        return stream(fd);
    }
    struct stat st {};
    if (::stat(place.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe: replacing it would put a file in its
            // place.
            const int fd = open_without_waiting(place);
            if (fd < 0) return failed(errno);
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return stream(fd);
            ::close(fd);  // a file now: replaced as one
        }
        out.file = create_part_file(place, out.temporary);
        return out.file != nullptr ? out : failed(errno);
    }
    if (errno != ENOENT) return failed(errno);
    if (end.linked) {
        out.error = "it is a symbolic link to " + end.target + ", which does not exist (no file is made through a link)";
        return out;
    }
    if (!new_in_place) {
        out.file = create_part_file(place, out.temporary);
        return out.file != nullptr ? out : failed(errno);
    }
    // Nothing may have the name, not even a link planted since.
    const int fd = open_new_file(place);
    if (fd < 0) return failed(errno);
    out.created = true;
    return stream(fd);
}

bool finish_descriptor_copy(int& copy_from, int& copy_to, bool keep) {
    if (copy_from < 0) return true;
    bool ok = true;
    int error_number = 0;
    if (keep) {
        std::vector<char> buffer(1 << 16);
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(copy_from, buffer.data(), buffer.size(), at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got < 0) {
                    ok = false;
                    error_number = errno;
                }
                break;
            }
            at += got;
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(copy_to, buffer.data() + done, static_cast<size_t>(got - done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    ok = false;
                    error_number = put < 0 ? errno : EIO;
                    break;
                }
                done += put;
            }
            if (!ok) break;
        }
    }
    ::close(copy_from);
    ::close(copy_to);
    copy_from = copy_to = -1;
    errno = error_number;
    return ok;
}

bool finish_descriptor_copy(opened_output& opened, bool keep) {
    return finish_descriptor_copy(opened.copy_from, opened.copy_to, keep);
}

bool may_wait_on(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

namespace {

struct waiting_stream {
    int fd;
    bool owns;
    bool on_heap;
};

// The streams of standard output and error live as long as the process:
// their state is static, so that nothing is left to free when the run ends
// without closing them.
waiting_stream standard_streams[3];

// Writes what it is given in pieces a pipe takes whole once it says it has
// room, so that no write blocks: while the reader takes nothing, it waits
// and looks for an interrupt ten times a second.
ssize_t waiting_write(void* cookie, const char* data, size_t size) {
    const waiting_stream& s = *static_cast<const waiting_stream*>(cookie);
    size_t done = 0;
    while (done < size) {
        pollfd ready{s.fd, POLLOUT, 0};
        const int n = ::poll(&ready, 1, interrupt_pending() ? 20 : 100);
        if (n < 0 && errno != EINTR) return -1;
        if (n <= 0) {
            if (interrupt_grace_over()) {
                errno = EINTR;
                return -1;
            }
            continue;
        }
        // A reader gone or an error: the write says which.
        const ssize_t put = ::write(s.fd, data + done, std::min<size_t>(size - done, 4096));
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(size);
}

int waiting_close(void* cookie) {
    const waiting_stream* s = static_cast<const waiting_stream*>(cookie);
    const int result = s->owns ? ::close(s->fd) : 0;
    if (s->on_heap) delete s;
    return result;
}

}  // namespace

std::FILE* open_waiting_stream(int fd, bool owns) {
    const bool standard = !owns && fd >= 0 && fd < 3;
    waiting_stream* cookie = standard ? &standard_streams[fd] : new waiting_stream{fd, owns, true};
    if (standard) *cookie = waiting_stream{fd, false, false};
    cookie_io_functions_t functions{};
    functions.write = &waiting_write;
    functions.close = &waiting_close;
    std::FILE* file = ::fopencookie(cookie, "wb", functions);
    if (file == nullptr && cookie->on_heap) delete cookie;
    return file;
}

std::string output_error_text(int error_number) {
    if (error_number == EINTR && interrupt_pending())
        return "nothing took it when the run was stopped by an interrupt, and the rest is left out";
    return std::strerror(error_number != 0 ? error_number : EIO);
}

std::string& run_program_path() {
    static std::string path;
    return path;
}

namespace {

struct claimed_file {
    identity id;
    std::string path;
    std::string use;
    bool replaceable = false;
};

std::vector<claimed_file>& step_claims() {
    static std::vector<claimed_file> claims;
    return claims;
}

}  // namespace

std::string claim_step_file(const std::string& path, const std::string& use, bool replaceable, std::string* replaced) {
    const identity file = identify(path);
    if (const std::string& program = run_program_path(); !program.empty() && same_file(file, identify(program)))
        return "The " + use + " cannot be written: its file " + path + " is the program file " + program +
               " of this run.";
    if (const run_output* output = refuse_outputs_at(path, "the " + use); output != nullptr)
        return "The " + use + " cannot be written: its file " + path + " is " + output_use(*output) + ".";
    for (claimed_file& claim : step_claims())
        if (same_file(file, claim.id)) {
            if (replaceable && claim.replaceable) {
                if (replaced != nullptr) *replaced = claim.path;
                claim = {file, path, use, true};
                return "";
            }
            if (claim.use == use)
                return "The " + use + " is named for two outputs of this step: the second would replace the first, "
                       "and neither is written.";
            return "The " + use + " cannot be written: its file " + path + " is also the " + claim.use +
                   ", which this step writes.";
        }
    step_claims().push_back({file, path, use, replaceable});
    return "";
}

void end_step_files() { step_claims().clear(); }

std::string member_clash(const std::string& path, const std::string& name, bool reading) {
    const run_output* output = refuse_outputs_at(path, "the data set " + name);
    if (output == nullptr) return "";
    return "The data set " + name + " cannot be " + (reading ? "read" : "written") + ": its file " + path + " is " +
           output_use(*output) + ".";
}

}  // namespace lfxhost
