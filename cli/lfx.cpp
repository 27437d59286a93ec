// lfx: runs a program of procedure steps through the host.
//
//   lfx [--log FILE] [--work DIR] PROGRAM
//
// WORK is a temporary directory removed at exit, or DIR (kept) with --work.
//
// The exit status is 0 when every step ended cleanly, 1 when the worst was a
// warning, 2 when a step failed or the program could not be read.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "data/data_service.h"
#include "kernel/session.h"
#include "parser/program.h"

namespace {

const char usage[] = "usage: lfx [--log FILE] [--work DIR] PROGRAM\n";

std::string executable_directory() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
    std::string program_path;
    std::string log_path;
    std::string work_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--log") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lfx: --log needs a file name\n%s", usage);
                return 2;
            }
            log_path = argv[++i];
            continue;
        }
        if (arg == "--work") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lfx: --work needs a directory\n%s", usage);
                return 2;
            }
            work_path = argv[++i];
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "lfx: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
        if (!program_path.empty()) {
            std::fprintf(stderr, "lfx: only one program can be run at a time\n%s", usage);
            return 2;
        }
        program_path = arg;
    }
    if (program_path.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    std::ifstream in(program_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ERROR: The program file %s cannot be opened: %s.\n", program_path.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();

    lfxhost::program program;
    std::string error;
    if (!lfxhost::read_program(text.str(), program, error)) {
        std::fprintf(stderr, "ERROR: %s: %s\n", program_path.c_str(), error.c_str());
        return 2;
    }

    lfxhost::session session;
    if (!session.log().open(log_path, &error)) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return 2;
    }
    lfxhost::data_service data(work_path);
    if (!data.ready(error)) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return 2;
    }
    data.install(session);
    const std::string dir = executable_directory();
    session.add_module_directory(dir + "/../lib");
    session.add_module_directory(dir);
    return session.run_program(program);
}
