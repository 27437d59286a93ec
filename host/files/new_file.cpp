#include "files/new_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

namespace lfxhost {

std::string machine_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
    for (char* c = name; *c != '\0'; ++c)
        if (*c == '/' || *c == '-') *c = '_';
    return name;
}

int open_new_file(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

namespace {

std::string random_letters() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::string out;
    for (int k = 0; k < 10; ++k) out += letters[engine() % (sizeof letters - 1)];
    return out;
}

}  // namespace

std::FILE* create_new_file(const std::string& wanted, std::string& path) {
    path = wanted;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = open_new_file(path);
        if (fd >= 0) {
            std::FILE* f = ::fdopen(fd, "wb");
            if (f == nullptr) {
                const int saved = errno;
                ::close(fd);
                ::unlink(path.c_str());
                path.clear();
                errno = saved;
            }
            return f;
        }
        if (errno != EEXIST) break;
        path = wanted + "-" + random_letters();
    }
    // Nothing was made: no name is given, so that no caller removes what
    // it found there.
    const int saved = errno;
    path.clear();
    errno = saved;
    return nullptr;
}

namespace {

// The prefix of the temporary names of `path`'s outputs made on this
// machine, and the folder they are in.
std::string part_prefix(const std::string& path) {
    return path.substr(path.rfind('/') + 1) + ".part-" + machine_name() + "-";
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::FILE* create_part_file(const std::string& path, std::string& temporary) {
    const std::string prefix = part_prefix(path);
    const std::string folder = folder_of(path);
    if (DIR* d = ::opendir(folder.c_str())) {
        std::vector<std::string> stale;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            // The process's id, alone or followed by the letters of a name
            // that was taken.
            const char* digits = name.c_str() + prefix.size();
            char* end = nullptr;
            const long pid = std::strtol(digits, &end, 10);
            if (end == digits || (*end != '\0' && *end != '-')) continue;
            if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                stale.push_back(folder + "/" + name);
        }
        ::closedir(d);
        for (const std::string& name : stale) {
            struct stat st {};
            if (::lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(name.c_str());
        }
    }
    return create_new_file(path + ".part-" + machine_name() + "-" + std::to_string(::getpid()), temporary);
}

void keep_part_file(const std::string& path, std::string& temporary) {
    const std::string kept = path + ".part";
    // A link, then the old name gone: nothing found at the new name is
    // replaced.
    if (::link(temporary.c_str(), kept.c_str()) == 0) {
        ::unlink(temporary.c_str());
        temporary = kept;
    }
}

}  // namespace lfxhost
