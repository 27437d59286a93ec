#include "files/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "files/new_file.h"

namespace lfxhost {

namespace {

struct identity {
    bool special = false;  // a device, a pipe: never the same as another name
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;
};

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

identity identify(const std::string& path) {
    identity id;
    const link_end end = follow_links(path);
    if (end.descriptor >= 0) {
        id.special = true;
        return id;
    }
    struct stat st {};
    if (::stat(end.target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            id.special = true;
            return id;
        }
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    id.resolved = resolved_path(end.target);
    return id;
}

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

std::string run_files_clash(const std::string& program_path) {
    const std::vector<run_output>& outputs = run_outputs();
    const identity program = identify(program_path);
    for (size_t k = 0; k < outputs.size(); ++k) {
        const identity output = identify(outputs[k].path);
        if (same_file(output, program))
            return "The " + outputs[k].what + " " + outputs[k].path + " (" + outputs[k].option +
                   ") is the program file " + program_path + ".";
        for (size_t j = 0; j < k; ++j)
            if (same_file(output, identify(outputs[j].path)))
                return "The " + outputs[j].what + " " + outputs[j].path + " (" + outputs[j].option + ") and the " +
                       outputs[k].what + " " + outputs[k].path + " (" + outputs[k].option + ") are the same file.";
    }
    return "";
}

namespace {

run_output* output_at(const std::string& path) {
    std::vector<run_output>& outputs = run_outputs();
    if (outputs.empty()) return nullptr;
    const identity file = identify(path);
    for (run_output& output : outputs)
        if (same_file(file, identify(output.path))) return &output;
    return nullptr;
}

}  // namespace

const run_output* run_output_named(const std::string& path) { return output_at(path); }

opened_output open_run_output(const std::string& path, bool new_in_place) {
    opened_output out;
    const link_end end = follow_links(path);
    out.target = end.target;
    auto failed = [&](int error_number) {
        out.error = std::strerror(error_number);
        out.file = nullptr;
        return out;
    };
    auto stream = [&](int fd) {
        out.file = ::fdopen(fd, "wb");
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
        return stream(fd);
    }
    struct stat st {};
    if (::stat(end.target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe: replacing it would put a file in its
            // place.
            const int fd = ::open(end.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) return failed(errno);
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return stream(fd);
            ::close(fd);  // a file now: replaced as one
        }
        out.file = create_part_file(end.target, out.temporary);
        return out.file != nullptr ? out : failed(errno);
    }
    if (errno != ENOENT) return failed(errno);
    if (end.linked) {
        out.error = "it is a symbolic link to " + end.target + ", which does not exist (no file is made through a link)";
        return out;
    }
    if (!new_in_place) {
        out.file = create_part_file(path, out.temporary);
        return out.file != nullptr ? out : failed(errno);
    }
    // Nothing may have the name, not even a link planted since.
    const int fd = open_new_file(path);
    if (fd < 0) return failed(errno);
    out.created = true;
    return stream(fd);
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
    if (run_output* output = output_at(path); output != nullptr) {
        if (!output->refused) {
            output->refused = true;
            output->refused_because = "the " + use;
        }
        return "The " + use + " cannot be written: its file " + path + " is the " + output->what +
               " of this run (" + output->option + " " + output->path + ").";
    }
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
    run_output* output = output_at(path);
    if (output == nullptr) return "";
    if (!output->refused) {
        output->refused = true;
        output->refused_because = "the data set " + name;
    }
    return "The data set " + name + " cannot be " + (reading ? "read" : "written") + ": its file " + path +
           " is the " + output->what + " of this run (" + output->option + " " + output->path + ").";
}

}  // namespace lfxhost
