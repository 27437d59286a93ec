// Fault sweeps over whole programs.  A program runs once cleanly, then again
// with the n-th event of one kind failing, for n = 1, 2, ... until a run in
// which the failure no longer happens (the program ran through).  The kinds:
//
//   alloc    the n-th allocation from a host pool
//   heap     the n-th request of 64 KB or more from the free store (operator
//            new, in host or module: matrices, buffers, the overlay's sums)
//   output   the n-th operation of the output protocol (a status of failure)
//   utility  the n-th creation of or write to a utility file (a full disk)
//   data     the n-th write of an output data set: creating its temporary
//            file, a row, completing it at the end of the step (a full disk)
//
// Each run is checked: no crash, hang or sanitizer report (the process dies
// with the run named on standard error); every step either gives what the
// clean run gave (return code, output objects, files) or fails with an
// ERROR in the log and a failing return code; a step that failed leaves its
// libraries as they were (no output data set written or replaced, no
// temporary file left; a step that went on after its error, return code 8,
// may add the graph entries it filed); no pool block is left once the step has ended.  Steps after the one that failed may differ from the clean run (a
// data set they read was not made), but are held to the same rules; so may
// the steps after a global statement that failed, which must say so with an
// ERROR (a run is never abandoned).
//
// Usage:
//   lfx_fault_sweep --library DIR --program DIR/NAME.lfx [--kinds K,K...]
//   lfx_fault_sweep --library DIR --cases FILE.json --data DIR [--kinds ...]
//
// --library names the folder of the module library.  A program runs in a
// copy of its folder (its LIBNAME 'data' names the copy); report cases (the
// oracle's cases files: a "program" per case, libref rpt) run in a folder
// holding a copy of --data as data/.  A program whose first line is
// "/* args: ARGS */" runs with the lfx options of ARGS it knows
// (--dump-statements; --graphs and --html turn the statistical graphs on).  --dense N sets `dense_limit`.  A program that makes
// more than twice `dense_limit`
// events of a kind is swept at every n up to dense_limit and then at a
// stride that keeps about dense_limit more runs, ending with its last event.
#include <signal.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "contract/step_codes.h"
#include "data/data_service.h"
#include "files/utility_files.h"
#include "kernel/session.h"
#include "memory/out_of_memory.h"
#include "memory/pool.h"
#include "output/output_system.h"
#include "parser/global_statements.h"
#include "parser/program.h"
#include "parser/statement_driver.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define LFX_HAVE_SANITIZER_INTERFACE 1
#endif

namespace fs = std::filesystem;

namespace {

// 1500 unless --dense N sets it (the sanitizer build samples more thinly).
int64_t dense_limit = 1500;
// A run that uses more processor time than this (its threads together)
// has hung in a loop.  Processor time, not the clock: a busy machine
// stretches a run's real time without bound, not the work it does.  A run
// that hangs without working is ended by the test's own time-out.
constexpr long run_cpu_seconds_limit = 600;
// The status an injected output failure returns (a failure the module does
// not tolerate).
constexpr int32_t output_failure_status = static_cast<int32_t>(0x80008001u);

// What the handlers of a dying process print: the run that was going on.
char context_text[512] = "the clean run";

void write_context(const char* what) {
    char buffer[700];
    const int n = std::snprintf(buffer, sizeof buffer, "\nFAULT SWEEP: %s during %s\n", what, context_text);
    if (n > 0) {
        const ssize_t ignored = ::write(2, buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
        (void)ignored;
    }
}

void on_cpu_limit(int) {
    write_context("the run hung");
    _exit(3);
}

// Arms (or, with 0, disarms) the processor-time limit of a run.
void set_cpu_limit(long seconds) {
    itimerval limit{};
    limit.it_value.tv_sec = seconds;
    ::setitimer(ITIMER_PROF, &limit, nullptr);
}

struct sigaction previous_actions[32];

void on_fatal_signal(int sig) {
    write_context(strsignal(sig));
    // The handler that was there before (the sanitizers') reports it.
    sigaction(sig, &previous_actions[sig], nullptr);
    if (sig == SIGABRT) raise(sig);
}

#ifdef LFX_HAVE_SANITIZER_INTERFACE
void on_sanitizer_death() { write_context("a sanitizer report"); }
#endif

void install_handlers() {
    signal(SIGPROF, on_cpu_limit);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, &previous_actions[sig]);
    }
#ifdef LFX_HAVE_SANITIZER_INTERFACE
    __sanitizer_set_death_callback(on_sanitizer_death);
#endif
}

enum class kind { none, alloc, output, utility, data, heap };

const char* kind_name(kind k) {
    switch (k) {
        case kind::alloc: return "alloc";
        case kind::output: return "output";
        case kind::utility: return "utility";
        case kind::data: return "data";
        case kind::heap: return "heap";
        default: return "none";
    }
}

using snapshot = std::map<std::string, std::string>;

// The files of the program's folder as first copied: each run gets hard
// links to them, and a snapshot does not read them again.
std::set<ino_t> pristine_files;

// Large requests of the free store are counted (and failed) only while the
// program's own statements and steps run, not the sweep's work around them.
struct program_requests {
    program_requests() { lfxhost::suspend_large_allocation_counting(false); }
    ~program_requests() { lfxhost::suspend_large_allocation_counting(true); }
    program_requests(const program_requests&) = delete;
    program_requests& operator=(const program_requests&) = delete;
};

// Every file under root with its contents.
snapshot take_snapshot(const fs::path& root) {
    snapshot s;
    const size_t prefix = root.string().size() + 1;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string name = it->path().string().substr(prefix);
        if (pristine_files.count(st.st_ino) > 0) {
            s[name] = "(as copied)";
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        s[name] = text.str();
    }
    return s;
}

std::string describe_difference(const snapshot& before, const snapshot& after) {
    std::string text;
    for (const auto& [path, contents] : after) {
        auto found = before.find(path);
        if (found == before.end()) text += " written " + path + ";";
        else if (found->second != contents) text += " replaced " + path + ";";
    }
    for (const auto& [path, contents] : before)
        if (after.find(path) == after.end()) text += " removed " + path + ";";
    return text;
}

struct source {
    std::string name;
    fs::path copy_from;      // copied into the run folder
    std::string copy_as;     // "" for the folder itself, else a subfolder
    std::string text;        // the program
    bool dump_statements = false;
    bool graph_data = false;
    mutable lfxhost::program program;  // the text read, on its first run
    mutable bool read = false, readable = false;
};

struct step_result {
    std::string procedure;
    int64_t return_code = 0;
    int errors = 0;
    int severity = 0;
    int document_index = -1;  // the step's entry in the output document
    nlohmann::ordered_json output;  // its output objects
    snapshot files_after;
    int64_t blocks_left = 0;
};

struct run_result {
    std::vector<step_result> steps;
    std::vector<std::string> problems;  // broken rules found while running
    bool fired = false;
    // Steps run before the first global statement that failed (-1: none
    // failed); the steps after it may differ from the clean run's.
    int64_t global_failure_at = -1;
    std::string dump;
    std::string log;
};

struct sweeper {
    fs::path library;
    fs::path scratch;  // a temporary folder of this process
    int64_t runs = 0;
    int64_t failures_found = 0;

    void arm(kind k, int64_t n, lfxhost::output::output_system& out) {
        switch (k) {
            case kind::alloc: lfxhost::allocation_state::fail_allocation_at(n); break;
            case kind::output: out.fail_operation_at(n, output_failure_status); break;
            case kind::utility: lfxhost::utility_files::fail_write_at(n); break;
            case kind::data: lfxhost::fail_data_write_at(n); break;
            case kind::heap: lfxhost::fail_large_allocation_at(n); break;
            default: break;
        }
    }

    static bool armed(kind k, const lfxhost::output::output_system& out) {
        switch (k) {
            case kind::alloc: return lfxhost::allocation_state::failure_armed();
            case kind::output: return out.operation_failure_armed();
            case kind::utility: return lfxhost::utility_files::write_failure_armed();
            case kind::data: return lfxhost::data_write_failure_armed();
            case kind::heap: return lfxhost::large_allocation_failure_armed();
            default: return false;
        }
    }

    static int64_t counted(kind k, const lfxhost::output::output_system& out) {
        switch (k) {
            case kind::alloc: return lfxhost::allocation_state::allocations_counted();
            case kind::output: return out.operations_counted();
            case kind::utility: return lfxhost::utility_files::writes_counted();
            case kind::data: return lfxhost::data_writes_counted();
            case kind::heap: return lfxhost::large_allocations_counted();
            default: return 0;
        }
    }

    // Runs the program once with the n-th event of kind k failing; counts
    // the events of every kind in events (clean runs).
    run_result run(const source& src, kind k, int64_t n, std::map<kind, int64_t>* events = nullptr) {
        ++runs;
        run_result result;
        const fs::path root = scratch / "run";
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(root);
        const fs::path pristine = scratch / "pristine" / src.name;
        if (!fs::exists(pristine)) {
            fs::create_directories(pristine);
            if (!src.copy_as.empty()) {
                fs::copy(src.copy_from, pristine / src.copy_as, fs::copy_options::recursive, ec);
            } else {
                // A program's folder without the other programs, their
                // expected results and scripts: they are not read, and every
                // file copied is linked and looked at in every run.
                for (const fs::directory_entry& e : fs::directory_iterator(src.copy_from, ec)) {
                    const std::string ext = e.path().extension().string();
                    if (e.is_directory() ? e.path().filename() == "listings"
                                         : (ext == ".lfx" || ext == ".expect" || ext == ".listing" || ext == ".sh" ||
                                            ext == ".cmake" || ext == ".md" || e.path().filename() == "README"))
                        continue;
                    fs::copy(e.path(), pristine / e.path().filename(), fs::copy_options::recursive, ec);
                    if (ec) break;
                }
            }
            if (ec) {
                result.problems.push_back("cannot copy " + src.copy_from.string() + ": " + ec.message());
                return result;
            }
            pristine_files.clear();
            for (auto it = fs::recursive_directory_iterator(pristine); it != fs::recursive_directory_iterator(); ++it) {
                struct stat st {};
                if (it->is_regular_file() && ::stat(it->path().c_str(), &st) == 0) pristine_files.insert(st.st_ino);
            }
        }
        fs::copy(pristine, root, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
        if (ec) {
            result.problems.push_back("cannot link " + pristine.string() + ": " + ec.message());
            return result;
        }
        const fs::path work = root / "work";
        const fs::path here = fs::current_path();
        fs::current_path(root);

        // The program is read once for all its runs.
        if (!src.read) {
            std::string error;
            src.readable = lfxhost::read_program(src.text, src.program, error);
            src.read = true;
        }
        if (!src.readable) {
            fs::current_path(here);
            return result;  // nothing runs: nothing to sweep
        }
        const lfxhost::program& program = src.program;
        std::FILE* dump = nullptr;
        {
            lfxhost::session session;
            session.log().open("/dev/null", nullptr);
            session.log().keep_copy(true);
            lfxhost::data_service data(work.string());
            data.install(session);
            session.add_module_directory(library.string());
            lfxhost::output::settings settings;
            settings.keep_listing = true;
            settings.graph_data = src.graph_data;
            lfxhost::output::output_system out(session, settings);
            if (src.dump_statements) {
                dump = std::tmpfile();
                lfxhost::set_statement_dump(dump);
            }
            std::map<kind, int64_t> start;
            for (kind each : {kind::alloc, kind::output, kind::utility, kind::data, kind::heap}) start[each] = counted(each, out);
            arm(k, n, out);
            set_cpu_limit(run_cpu_seconds_limit);
            // The files before a step: those after the step before it, unless
            // a global statement ran in between.
            snapshot before;
            bool before_known = false;
            for (const lfxhost::program_item& item : program.items) {
                if (item.what != lfxhost::program_item::kind::step) {
                    if (lfxhost::is_global_statement(item.statement.keyword)) {
                        session.log().reset_step_counts();
                        bool ran;
                        {
                            const program_requests counted;
                            ran = lfxhost::run_global_statement(session, item.statement);
                        }
                        if (!ran) {
                            if (session.log().step_errors() == 0)
                                result.problems.push_back("the global statement at line " +
                                                          std::to_string(item.statement.line) +
                                                          " failed without an ERROR in the log");
                            if (result.global_failure_at < 0)
                                result.global_failure_at = static_cast<int64_t>(result.steps.size());
                        }
                        before_known = false;
                    }
                    continue;
                }
                step_result step;
                if (!before_known) before = take_snapshot(root);
                const size_t documented = out.tree().steps.size();
                lfxhost::step_outcome outcome;
                {
                    const program_requests counted;
                    outcome = session.run_step(item);
                }
                step.procedure = item.procedure;
                step.return_code = outcome.return_code;
                step.errors = outcome.errors;
                step.severity = outcome.severity;
                step.files_after = take_snapshot(root);
                if (out.tree().steps.size() > documented) step.document_index = static_cast<int>(documented);
                step.blocks_left = lfxhost::arena_pool::live_blocks();
                const std::string at = "step " + std::to_string(result.steps.size() + 1) + " (" + item.procedure + ")";
                if (step.blocks_left > 0)
                    result.problems.push_back(at + " left " + std::to_string(step.blocks_left) +
                                              " pool blocks behind");
                if (step.severity >= 2) {
                    if (step.errors == 0) result.problems.push_back(at + " failed without an ERROR in the log");
                    // A step that went on after its error (return code 8)
                    // keeps the graph entries it filed, as its listing does.
                    snapshot after = step.files_after;
                    if (step.return_code == lfx::step_code::part_failed)
                        for (auto it = after.begin(); it != after.end();)
                            it = it->first.ends_with(".svg") && before.count(it->first) == 0 ? after.erase(it)
                                                                                              : std::next(it);
                    const std::string changed = describe_difference(before, after);
                    if (!changed.empty()) result.problems.push_back(at + " failed but changed files:" + changed);
                }
                before = step.files_after;
                before_known = true;
                result.steps.push_back(std::move(step));
            }
            set_cpu_limit(0);
            result.fired = k != kind::none && !armed(k, out);
            arm(k, 0, out);
            if (events != nullptr)
                for (kind each : {kind::alloc, kind::output, kind::utility, kind::data, kind::heap})
                    (*events)[each] = counted(each, out) - start[each];
            result.log = session.log().copy();
            for (step_result& step : result.steps)
                if (step.document_index >= 0) {
                    step.output = lfxhost::output::step_json(out.tree().steps[static_cast<size_t>(step.document_index)]);
                    mask_elapsed_times(step.output);
                }
            if (dump != nullptr) {
                lfxhost::set_statement_dump(nullptr);
                std::fflush(dump);
                std::rewind(dump);
                char buffer[4096];
                size_t got;
                while ((got = std::fread(buffer, 1, sizeof buffer, dump)) > 0) result.dump.append(buffer, got);
                std::fclose(dump);
            }
        }
        fs::current_path(here);
        return result;
    }

    // The checks of a faulted run against the clean one; returns the
    // problems found.
    // The timing table's elapsed times differ from run to run; the rest of
    // the table (its sections and thread counts) must not.
    static void mask_elapsed_times(nlohmann::ordered_json& node) {
        if (node.is_object()) {
            if (node.value("name", std::string()) == "ScalableTiming" && node.contains("rows")) {
                for (auto& row : node["rows"])
                    if (row.is_object() && row.contains("time")) row["time"] = nullptr;
                return;
            }
            for (auto& item : node.items()) mask_elapsed_times(item.value());
        } else if (node.is_array()) {
            for (auto& item : node) mask_elapsed_times(item);
        }
    }

    static std::vector<std::string> compare(const run_result& clean, const run_result& faulted) {
        std::vector<std::string> problems = faulted.problems;
        if (faulted.steps.size() != clean.steps.size()) {
            problems.push_back("ran " + std::to_string(faulted.steps.size()) + " steps, the clean run " +
                               std::to_string(clean.steps.size()));
            return problems;
        }
        bool in_step = true;  // every step so far gave the clean run's result
        // A global statement that failed where the clean run's did not
        // (with its ERROR) may change every step after it.
        const size_t compared = faulted.global_failure_at >= 0 && faulted.global_failure_at != clean.global_failure_at
                                    ? static_cast<size_t>(faulted.global_failure_at)
                                    : clean.steps.size();
        for (size_t i = 0; i < compared && in_step; ++i) {
            const step_result& a = clean.steps[i];
            const step_result& b = faulted.steps[i];
            const bool same = a.return_code == b.return_code && a.severity == b.severity && a.errors == b.errors &&
                              a.output == b.output &&
                              a.files_after == b.files_after;
            if (same) continue;
            in_step = false;
            const std::string at = "step " + std::to_string(i + 1) + " (" + b.procedure + ")";
            if (b.severity < 2 || b.errors == 0) {
                std::string what;
                if (a.return_code != b.return_code)
                    what += " return code " + std::to_string(b.return_code) + " (clean " +
                            std::to_string(a.return_code) + ");";
                if (a.output != b.output) what += " output objects differ;";
                if (a.files_after != b.files_after) what += " files differ:" + describe_difference(a.files_after, b.files_after);
                problems.push_back(at + " did not fail but differs from the clean run:" + what);
            }
        }
        if (compared < clean.steps.size()) in_step = false;
        // A step that failed may have failed at another point than in the
        // clean run (both with an ERROR): its statements' dump may differ.
        bool any_failed = false;
        for (const step_result& b : faulted.steps) any_failed = any_failed || b.severity >= 2;
        if (in_step && !any_failed && faulted.dump != clean.dump)
            problems.push_back("the statement dump differs from the clean run");
        return problems;
    }

    // Sweeps one source over the kinds; returns the number of problems.
    int sweep(const source& src, const std::vector<kind>& kinds) {
        std::snprintf(context_text, sizeof context_text, "%s, the clean run", src.name.c_str());
        std::map<kind, int64_t> events;
        const run_result clean = run(src, kind::none, 0, &events);
        std::printf("%s: the clean run: %lld allocations, %lld output operations, %lld utility-file writes, %lld "
                    "data-set writes, %lld large requests of the free store\n",
                    src.name.c_str(), static_cast<long long>(events[kind::alloc]),
                    static_cast<long long>(events[kind::output]), static_cast<long long>(events[kind::utility]),
                    static_cast<long long>(events[kind::data]), static_cast<long long>(events[kind::heap]));
        int problems = 0;
        for (const std::string& p : clean.problems) {
            std::fprintf(stderr, "%s, clean run: %s\n", src.name.c_str(), p.c_str());
            ++problems;
        }
        for (kind k : kinds) {
            const int64_t total = events[k];
            // Every n up to twice dense_limit; beyond, every n up to
            // dense_limit and then a stride that keeps about dense_limit
            // more, with the last event.  Then on while the failure still
            // happens (the count may differ from the clean run's).
            int64_t stride = 1;
            std::vector<int64_t> points;
            if (total > 2 * dense_limit) {
                stride = (total - dense_limit + dense_limit - 1) / dense_limit;
                for (int64_t n = 1; n <= dense_limit; ++n) points.push_back(n);
                for (int64_t n = dense_limit + stride; n < total; n += stride) points.push_back(n);
                points.push_back(total);
            }
            int64_t tried = 0, failed_runs = 0;
            const auto try_point = [&](int64_t n) {
                std::snprintf(context_text, sizeof context_text, "%s, %s failure n = %lld", src.name.c_str(),
                              kind_name(k), static_cast<long long>(n));
                const run_result faulted = run(src, k, n);
                if (!faulted.fired) return false;
                ++tried;
                const std::vector<std::string> found = compare(clean, faulted);
                if (!found.empty()) ++failed_runs;
                for (const std::string& p : found) {
                    std::fprintf(stderr, "%s, %s failure n = %lld: %s\n", src.name.c_str(), kind_name(k),
                                 static_cast<long long>(n), p.c_str());
                    ++problems;
                }
                return true;
            };
            int64_t next = 1;
            for (int64_t n : points) {
                try_point(n);
                next = n + 1;
            }
            while (try_point(next)) ++next;
            std::printf("%s: %s: %lld events, %lld failure points tried%s, %lld with problems\n", src.name.c_str(),
                        kind_name(k), static_cast<long long>(total), static_cast<long long>(tried),
                        stride > 1 ? (" (stride " + std::to_string(stride) + " above " + std::to_string(dense_limit) + ")").c_str() : "",
                        static_cast<long long>(failed_runs));
        }
        return problems;
    }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<kind> parse_kinds(const std::string& list) {
    std::vector<kind> kinds;
    std::stringstream in(list);
    std::string word;
    while (std::getline(in, word, ',')) {
        if (word == "alloc") kinds.push_back(kind::alloc);
        else if (word == "output") kinds.push_back(kind::output);
        else if (word == "utility") kinds.push_back(kind::utility);
        else if (word == "data") kinds.push_back(kind::data);
        else if (word == "heap") kinds.push_back(kind::heap);
        else {
            std::fprintf(stderr, "lfx_fault_sweep: unknown kind %s\n", word.c_str());
            std::exit(2);
        }
    }
    return kinds;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library, program, cases, data, kinds_text = "alloc,output,utility,data", show;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--library") library = argv[i + 1];
        else if (arg == "--program") program = argv[i + 1];
        else if (arg == "--cases") cases = argv[i + 1];
        else if (arg == "--data") data = argv[i + 1];
        else if (arg == "--kinds") kinds_text = argv[i + 1];
        else if (arg == "--show") show = argv[i + 1];
        else if (arg == "--dense") dense_limit = std::max<int64_t>(1, std::atoll(argv[i + 1]));
        else {
            std::fprintf(stderr, "lfx_fault_sweep: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (library.empty() || program.empty() == cases.empty() || (!cases.empty() && data.empty())) {
        std::fprintf(stderr,
                     "usage: lfx_fault_sweep --library DIR (--program FILE | --cases FILE --data DIR) [--kinds K,...]\n");
        return 2;
    }
    install_handlers();
    lfxhost::suspend_large_allocation_counting(true);
    std::vector<source> sources;
    if (!program.empty()) {
        source s;
        const fs::path path = fs::absolute(program);
        s.name = path.stem().string();
        s.copy_from = path.parent_path();
        s.text = read_file(path);
        const std::string first = s.text.substr(0, s.text.find('\n'));
        s.dump_statements = first.rfind("/* args:", 0) == 0 && first.find("--dump-statements") != std::string::npos;
        s.graph_data = first.rfind("/* args:", 0) == 0 &&
                       (first.find("--graphs") != std::string::npos || first.find("--html") != std::string::npos);
        sources.push_back(std::move(s));
    } else {
        const nlohmann::json doc = nlohmann::json::parse(read_file(cases));
        for (const auto& c : doc["cases"]) {
            source s;
            s.name = c["name"].get<std::string>();
            s.copy_from = fs::absolute(data);
            s.copy_as = "data";
            s.text = "libname rpt 'data';\n" + c["program"].get<std::string>();
            sources.push_back(std::move(s));
        }
    }
    std::string pattern = (fs::temp_directory_path() / "lfx-fault-sweep-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    sweeper sw;
    sw.library = fs::absolute(library);
    sw.scratch = pattern;
    int problems = 0;
    if (!show.empty()) {
        // --show KIND:N runs one faulted run of each program and prints its
        // log and the problems found (for finding a fault's cause).
        const size_t colon = show.find(':');
        const kind k = parse_kinds(show.substr(0, colon)).at(0);
        const int64_t n = std::atoll(show.c_str() + colon + 1);
        for (const source& s : sources) {
            const run_result clean = sw.run(s, kind::none, 0);
            const run_result faulted = sw.run(s, k, n);
            std::printf("== %s, %s failure n = %lld%s\n%s", s.name.c_str(), kind_name(k), static_cast<long long>(n),
                        faulted.fired ? "" : " (did not happen)", faulted.log.c_str());
            for (const std::string& p : sweeper::compare(clean, faulted)) std::printf("PROBLEM: %s\n", p.c_str());
        }
        return 0;
    }
    for (const source& s : sources) problems += sw.sweep(s, parse_kinds(kinds_text));
    std::error_code ec;
    fs::remove_all(sw.scratch, ec);
    std::printf("%zu programs, %lld runs, %d problems\n", sources.size(), static_cast<long long>(sw.runs), problems);
    return problems == 0 ? 0 : 1;
}
