// lfx: runs a program of procedure steps through the host.
//
//   lfx [--log FILE] [--listing FILE] [--html FILE] [--json FILE] [--graphs]
//       [--work DIR] [--dump-statements] PROGRAM
//   lfx --version
//   lfx -h | --help
//
// The statistical graphs (PLOTS=) are made only where they can be seen:
// with --html, or with --graphs, which asks for their data in the JSON
// document.  A listing-only run tells the procedure that graphics are off.
// Device graphs of PLOT statements are filed in their GOUT= catalogue in
// every run.
//
// --dump-statements writes to standard output, for every statement handed to
// the procedure, its keyword, option bits and value cells, in place of
// running the procedure's handlers (the format is described with
// dump_statement in host/parser/statement_parser.h).
//
// WORK is a temporary directory removed at exit (or by a later run, when
// this one was killed outright), or DIR (kept) with --work.
//
// No two of the program and the output files (--log, --listing, --html,
// --json, and standard output when it carries the listing) may be one file,
// by their names or by descriptors (/dev/stdout, /proc/self/fd/N), and no
// output may be a member the program reads or writes: the step that opens
// such a member stops with an error, and the member is kept (an output file
// that is there already is replaced only when the run ends; see
// host/files/run_files.h).  A log given as standard error may share
// standard output, as with `2>&1`.  An output that is a link to no file is
// refused before anything runs.
//
// SIGPIPE and SIGXFSZ are ignored: a closed pipe on standard output or a
// file past the limit on file sizes fails the write, which is reported as
// a full disk is (exit status 2).
//
// lfx --help lists the options, one line each.
//
// The exit status is 0 when every step ended cleanly, 1 when the worst was a
// warning (a step that ended with return code 4: its log has a warning, or it
// left out something it was asked for that this release does not do), 2 when a step failed (any other
// code, such as 8 for a step that logged an error and went on) or the
// program could not be read, and 128 plus the signal's number (130, 143)
// when SIGINT or SIGTERM stopped the run: the step under way stops at its
// next row, BY group or statement without storing its output data sets,
// the rest of the program is not run, and WORK is removed as usual.  The
// other signals that would end the run on the spot stop it the same way
// (SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM; see
// host/kernel/interrupt.cpp), SIGHUP not when lfx was started with it
// ignored (nohup).

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include "data/data_service.h"
#include "files/run_files.h"
#include "kernel/interrupt.h"
#include "kernel/session.h"
#include "kernel/system_options.h"
#include "kernel/worker_thread.h"
#include "memory/out_of_memory.h"
#include "memory/pool.h"
#include "output/output_system.h"
#include "parser/program.h"
#include "parser/statement_driver.h"

namespace {

const char usage[] =
    "usage: lfx [--log FILE] [--listing FILE] [--html FILE] [--json FILE] [--graphs] [--work DIR] [--dump-statements] "
    "PROGRAM\n"
    "       lfx --version\n"
    "       lfx -h | --help\n";

const char help[] =
    "Runs the procedure steps of PROGRAM.\n"
    "\n"
    "options:\n"
    "  --log FILE         write the log (notes, warnings, errors) to FILE, not standard error\n"
    "  --listing FILE     write the listing to FILE, not standard output\n"
    "  --html FILE        write the output as an HTML report, graphs inline\n"
    "  --json FILE        write every output object as a JSON document\n"
    "  --graphs           make the statistical graphs for the JSON document without --html\n"
    "  --work DIR         use DIR (kept) as the WORK library, not a temporary folder\n"
    "  --dump-statements  print each statement handed to the procedure instead of running it\n"
    "  --version          print the version and exit\n"
    "  -h, --help         print this help and exit\n"
    "\n"
    "The exit status is 0 when every step ended cleanly, 1 when the worst was a warning,\n"
    "2 when a step failed, the program could not be read or an output (listing, standard\n"
    "output, HTML, JSON, log) could not be written in full, and 128 plus the signal's\n"
    "number (130 for SIGINT, 143 for SIGTERM) when a signal stopped the run.\n";

std::string executable_directory() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

// The signal handling goes in before anything else the program does (the
// static objects' constructors, main): a signal that comes while lfx is
// still starting is recorded like any other, and the run stops at once
// with the log line and the exit status of that signal.
//
// Standard input, output and error are opened on /dev/null first when they
// are closed: a file lfx opens would otherwise get their numbers, and the
// listing or the log would be written into it.
__attribute__((constructor(101))) void install_interrupt_handler_first() {
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) ::close(opened);
        }
    lfxhost::install_interrupt_handler();
}

int run(int argc, char** argv);

namespace {

// The allocator gives every thread an arena of its own until there are
// eight a processor, and each arena reserves 64 MB of address space
// however little it holds: a run of 2 MB on eight threads reserved 0.5 to
// 1.2 GB, more or less by the threads' timing, and under a limit on
// address space passed or failed by that.  Threads share arenas instead:
// the main one and one more for each eight processors.  Small requests are
// served from each thread's own cache and large ones mostly straight from
// the system, so the sharing costs little (with one arena for all, the
// sums of a data pass on eight threads were slower).  Set before any
// thread starts: the allocator reads the cap when it first makes an arena.
//
// The second arena is made here, by a thread that allocates and ends (the
// arena waits for the next thread): made by the first worker instead, it
// would be made or refused under a limit by what the run held at that
// moment, and the run would pass or fail by its timing.
void limit_allocator_arenas() {
    const int64_t processors = lfxhost::system_options::allowed_cpu_count();
    ::mallopt(M_ARENA_MAX, static_cast<int>(1 + (std::min<int64_t>(processors, 1024) + 7) / 8));
    try {
        std::thread([] {
            void* volatile block = std::malloc(64);
            std::free(block);
        }).join();
    } catch (const std::system_error&) {
        // No thread now: the first worker makes the arena, if any starts.
    }
}

void write_address_peak(const char* path) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmPeak:", 0) == 0) {
            std::ofstream(path) << std::strtoll(line.c_str() + 7, nullptr, 10) << '\n';
            return;
        }
}

// The file of LFX_THREADS_AT_EXIT, and the count written to it: the
// threads the process still has when the exit handlers made during the
// run have run (this one is made first, so it runs last but for those of
// the runtime).
const char* threads_at_exit_path = nullptr;

void write_threads_at_exit() {
    if (threads_at_exit_path == nullptr) return;
    long n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    std::ofstream(threads_at_exit_path) << n << '\n';
}

// The N and BYTES of a hook's N[:BYTES] in the variable name; N is 0 when
// the variable is not set or N is not positive, BYTES -1 when not given.
struct injected_failure_at {
    long long n = 0, bytes = -1;
    explicit injected_failure_at(const char* name) {
        const char* text = std::getenv(name);
        if (text == nullptr || *text == '\0') return;
        char* end = nullptr;
        n = std::max(0LL, std::strtoll(text, &end, 10));
        if (n > 0 && *end == ':') bytes = std::strtoll(end + 1, nullptr, 10);
    }
};

// A test hook for the fault sweeps: LFX_FAIL_ALLOCATION=N[:BYTES] fails
// the N-th request of at least BYTES bytes (64 KB when not given) from the
// free store, as a machine out of memory would.  At exit, standard error
// says whether that request came and how many were counted, so that a
// sweep knows when a program has run through.
struct injected_allocation_failure {
    injected_failure_at at{"LFX_FAIL_ALLOCATION"};
    injected_allocation_failure() {
        if (at.n <= 0) return;
        if (at.bytes >= 0) lfxhost::count_allocations_from(static_cast<size_t>(at.bytes));
        lfxhost::fail_large_allocation_at(at.n);
    }
    void report() const {
        if (at.n <= 0) return;
        std::fprintf(stderr, "lfx: injected allocation failure %lld %s; %lld requests counted\n", at.n,
                     lfxhost::large_allocation_failure_armed() ? "not reached" : "made",
                     lfxhost::large_allocations_counted());
    }
};

// The same for the host's memory pools, which hand the module its blocks:
// LFX_FAIL_POOL_ALLOCATION=N[:BYTES] fails the N-th block of at least BYTES
// bytes (any size when not given) that a pool is asked for, as a machine
// out of memory would (the pool returns null and the step is told).
struct injected_pool_failure {
    injected_failure_at at{"LFX_FAIL_POOL_ALLOCATION"};
    injected_pool_failure() {
        if (at.n <= 0) return;
        if (at.bytes >= 0) lfxhost::allocation_state::count_allocations_from(at.bytes);
        lfxhost::allocation_state::fail_allocation_at(at.n);
    }
    void report() const {
        if (at.n <= 0) return;
        std::fprintf(stderr, "lfx: injected pool allocation failure %lld %s; %lld requests counted\n", at.n,
                     lfxhost::allocation_state::failure_armed() ? "not reached" : "made",
                     static_cast<long long>(lfxhost::allocation_state::allocations_counted()));
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Standard output and error on a pipe or a terminal are written through
    // streams that give up waiting for a reader once an interrupt has had
    // its time (files/run_files.h); a reader that takes nothing would
    // otherwise hold the run for as long as it lives.
    if (lfxhost::may_wait_on(STDOUT_FILENO))
        if (std::FILE* out = lfxhost::open_waiting_stream(STDOUT_FILENO, false); out != nullptr) {
            if (::isatty(STDOUT_FILENO)) std::setvbuf(out, nullptr, _IOLBF, BUFSIZ);
            stdout = out;
        }
    if (lfxhost::may_wait_on(STDERR_FILENO))
        if (std::FILE* err = lfxhost::open_waiting_stream(STDERR_FILENO, false); err != nullptr) {
            std::setvbuf(err, nullptr, _IOLBF, BUFSIZ);
            stderr = err;
        }
    // A test hook: LFX_THREADS_AT_EXIT=FILE writes to FILE how many threads
    // the process has at its very end: one, when every thread it started
    // has been waited for.
    if (const char* at_exit = std::getenv("LFX_THREADS_AT_EXIT"); at_exit != nullptr && *at_exit != '\0') {
        threads_at_exit_path = at_exit;
        std::atexit(write_threads_at_exit);
    }
    limit_allocator_arenas();
    const injected_allocation_failure injected;
    const injected_pool_failure injected_in_pools;
    // A test hook: LFX_FAIL_THREADS=1 lets no worker thread start, as where
    // the system has none to give (kernel/worker_thread.h).
    if (const char* fail = std::getenv("LFX_FAIL_THREADS"); fail != nullptr && *fail != '\0' && *fail != '0')
        lfxhost::fail_worker_thread_starts();
    // A test hook: LFX_HOLD_AFTER_STORING=FILE creates FILE once a step has
    // stored an output and waits there for a signal (session.h).
    if (const char* hold = std::getenv("LFX_HOLD_AFTER_STORING"); hold != nullptr) lfxhost::hold_after_storing(hold);
    // A test hook: LFX_REPORT_PASSES=FILE adds a line to FILE at the end of
    // each pass over an input member (data/data_service.h).
    if (const char* passes = std::getenv("LFX_REPORT_PASSES"); passes != nullptr) lfxhost::report_passes_to(passes);
    // A test hook: LFX_HOLD_IN_PASS=FILE creates FILE in the middle of the
    // first pass over an input member (the member LFX_HOLD_MEMBER names,
    // LIB.MEMBER, when set) and stops the process there until it is
    // continued (data/pass_hold.h).
    if (const char* hold = std::getenv("LFX_HOLD_IN_PASS"); hold != nullptr) {
        const char* member = std::getenv("LFX_HOLD_MEMBER");
        lfxhost::hold_in_pass_at(hold, member != nullptr ? member : "");
    }
    int status = 2;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc& e) {
        // Out of memory outside a step (reading the program, writing the
        // output at the end): said on standard error, as the log may be
        // what could not be written.
        std::fprintf(stderr, "ERROR: %s\n", lfxhost::out_of_memory_text(e));
        status = 2;
    }
    injected.report();
    injected_in_pools.report();
    // A test hook: LFX_ADDRESS_PEAK=FILE writes to FILE the most address
    // space the process has held (its VmPeak, in KB), read at the end.
    if (const char* peak = std::getenv("LFX_ADDRESS_PEAK"); peak != nullptr && *peak != '\0') write_address_peak(peak);
    // Whatever way the run ended, a signal that stopped it is its status.
    if (const int signal_number = lfxhost::interrupt_signal(); signal_number != 0) status = 128 + signal_number;
    return status;
}

int run(int argc, char** argv) {
    std::string program_path;
    std::string log_path;
    lfxhost::output::settings output_settings;
    output_settings.stream = true;
    std::string work_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::fputs("\n", stdout);
            std::fputs(help, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs("lfx " LFX_VERSION "\n", stdout);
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
        if (arg == "--graphs") {
            output_settings.graph_data = true;
            continue;
        }
        if (arg == "--dump-statements") {
            lfxhost::set_statement_dump(stdout);
            continue;
        }
        if (arg == "--listing" || arg == "--html" || arg == "--json") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lfx: %s needs a file name\n%s", arg.c_str(), usage);
                return 2;
            }
            std::string& target = arg == "--listing" ? output_settings.listing_path
                                  : arg == "--html"  ? output_settings.html_path
                                                     : output_settings.json_path;
            target = argv[++i];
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

    // No output may be the program or another output: refused before
    // anything is opened.  One that turns out to be a member a step reads
    // or writes stops that step, and does not replace the member
    // (files/run_files.h).
    for (const auto& [what, option, path] :
         {std::tuple{"log file", "--log", &log_path}, std::tuple{"listing file", "--listing", &output_settings.listing_path},
          std::tuple{"HTML report", "--html", &output_settings.html_path},
          std::tuple{"JSON document", "--json", &output_settings.json_path}})
        if (!path->empty()) {
            lfxhost::run_output output;
            output.what = what;
            output.option = option;
            output.path = *path;
            lfxhost::run_outputs().push_back(output);
        }
    // Standard output carries the listing, and standard error the log,
    // when no file is named for it.
    for (const bool listing : {true, false}) {
        if (!(listing ? output_settings.listing_path : log_path).empty()) continue;
        lfxhost::run_output stream;
        stream.what = listing ? "listing" : "log";
        stream.option = listing ? "standard output" : "standard error";
        stream.path = listing ? "/dev/stdout" : "/dev/stderr";
        (listing ? stream.standard_output : stream.standard_error) = true;
        lfxhost::run_outputs().push_back(stream);
    }
    lfxhost::run_program_path() = program_path;
    if (const std::string clash = lfxhost::run_files_clash(program_path); !clash.empty()) {
        std::fprintf(stderr, "ERROR: %s Nothing is run and no file is written.\n", clash.c_str());
        return 2;
    }

    // The log opens first, so that a program that cannot be read or parsed
    // says so in the log the user asked for (not in a stale one).
    lfxhost::session session;
    std::string error;
    if (!session.log().open(log_path, &error)) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return 2;
    }

    std::ifstream in(program_path, std::ios::binary);
    if (!in) {
        session.log().write(lfxhost::log_level::error,
                            "The program file " + program_path + " cannot be opened: " + std::strerror(errno) + ".");
        return 2;
    }
    session.set_program_file(program_path);
    lfxhost::program program;
    try {
        // Read whole: a stream inserter would stop silently where memory ran out.
        std::string text;
        char buffer[1 << 16];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, static_cast<size_t>(in.gcount()));
        if (in.bad()) {
            session.log().write(lfxhost::log_level::error,
                                "The program file " + program_path + " cannot be read: " + std::strerror(errno) + ".");
            return 2;
        }
        if (!lfxhost::read_program(text, program, error)) {
            session.log().write(lfxhost::log_level::error, program_path + ": " + error);
            return 2;
        }
    } catch (const std::bad_alloc& e) {
        session.log().write(lfxhost::log_level::error, program_path + ": " + lfxhost::out_of_memory_text(e));
        return 2;
    }

    lfxhost::data_service data(work_path);
    if (!data.ready(error)) {
        session.log().write(lfxhost::log_level::error, error);
        return 2;
    }
    data.install(session);
    const std::string dir = executable_directory();
    session.add_module_directory(dir + "/../lib");
    session.add_module_directory(dir);
    lfxhost::output::output_system output(session, output_settings);
    int status = session.run_program(program);
    // An output that could not be written fails the run: said in the log
    // and, as the log itself may be what failed, on standard error.
    bool finished = false;
    try {
        finished = output.finish(&error);
    } catch (const std::bad_alloc& e) {
        error = std::string("The output could not be finished: ") + lfxhost::out_of_memory_text(e);
    }
    if (!finished) {
        std::istringstream lines(error);
        for (std::string line; std::getline(lines, line);) {
            session.log().write(lfxhost::log_level::error, line);
            if (!session.log().reaches_standard_error() && !lfxhost::standard_error_refused())
                std::fprintf(stderr, "ERROR: %s\n", line.c_str());
        }
        if (status < 2) status = 2;
    }
    if (!session.log().close()) {
        // Not into a member the program uses.
        if (!lfxhost::standard_error_refused()) std::fprintf(stderr, "ERROR: %s\n", session.log().failure().c_str());
        status = 2;
    }
    return status;
}
