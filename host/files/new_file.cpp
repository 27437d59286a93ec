#include "files/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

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

}  // namespace lfxhost
