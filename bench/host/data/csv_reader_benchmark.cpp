// Reading a numeric CSV member: the host's reader (fields split in a 1 MiB
// buffer, numbers by from_chars) against std::getline + strtod.  Both read
// every field of every row as a double; bytes per second are of the file.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "csv_numbers.h"
#include "data/csv.h"
#include "data/csv_scan.h"
#include "data/data_service.h"
#include "contract/data_records.h"
#include "contract/entry.h"
#include "frame/host_binding.h"
#include "kernel/session.h"

namespace {

// A file of 400000 rows of 10 numbers as a statistician's data would have
// them (a few digits, some negative, an occasional missing value), about
// 40 MB.  Made once per process.
const std::string& data_file() {
    static const std::string path = [] {
        const std::string dir = "/tmp/lfx-csv-bench-" + std::to_string(::getpid());
        ::mkdir(dir.c_str(), 0700);
        std::string p = dir + "/bench.csv";
        std::ofstream out(p, std::ios::binary);
        std::mt19937_64 rng(42);
        std::normal_distribution<double> normal(50.0, 20.0);
        std::string line = "y,x1,x2,x3,x4,x5,x6,x7,x8,x9\n";
        out << line;
        char buffer[32];
        for (int i = 0; i < 400000; ++i) {
            line.clear();
            for (int k = 0; k < 10; ++k) {
                if (k > 0) line.push_back(',');
                if (rng() % 500 == 0) {
                    line.push_back('.');
                    continue;
                }
                const int n = std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(rng() % 7), normal(rng));
                line.append(buffer, static_cast<size_t>(n));
            }
            line.push_back('\n');
            out << line;
        }
        // The handler runs after this string is gone: it keeps a copy.
        static char made[256];
        std::snprintf(made, sizeof made, "%s", dir.c_str());
        std::atexit([] { std::filesystem::remove_all(made); });
        return p;
    }();
    return path;
}

// The readers' sum of every number but the missing ones, kept in eight
// running sums: one sum would make each number wait for the add before it
// (a chain of dependent adds that costs more than the scan it checks).
struct partial_sums {
    double part[8] = {};
    void add(const double* v, size_t n) {
        size_t k = 0;
        for (; k + 8 <= n; k += 8)
            for (size_t j = 0; j < 8; ++j) part[j] += v[k + j] == v[k + j] ? v[k + j] : 0.0;
        for (size_t j = 0; k < n; ++k, ++j) part[j] += v[k] == v[k] ? v[k] : 0.0;
    }
    double total() const {
        double t = 0;
        for (double x : part) t += x;
        return t;
    }
};

int64_t file_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<int64_t>(in.tellg());
}

void BM_csv_reader(benchmark::State& state) {
    const std::string& path = data_file();
    double sum = 0;
    for (auto _ : state) {
        std::string error;
        if (!lfxbench::sum_csv_numbers(path, sum, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * file_size(path));
}
BENCHMARK(BM_csv_reader)->Unit(benchmark::kMillisecond);

// The parallel scanner that serves every read path: records split and the
// numbers of every column read on `threads` threads (one reader, the rest
// scanning ahead), the reader taking each record and its numbers as the
// record stream does and summing the numbers in file order.
void BM_parallel_scanner(benchmark::State& state) {
    const std::string& path = data_file();
    const int threads = static_cast<int>(state.range(0));
    double sum = 0;
    for (auto _ : state) {
        lfxhost::csv_reader header_reader;
        std::string error;
        lfxhost::csv_record r;
        if (!header_reader.open(path, error) || !header_reader.next(r)) state.SkipWithError("no header");
        lfxhost::csv_read_ahead ahead(path, header_reader.offset(), header_reader.line(), std::vector<char>(10, 1),
                                      threads);
        const double* values = nullptr;
        partial_sums part;
        while (ahead.next(r, values) == lfxhost::csv_read_ahead::step::record) part.add(values, 10);
        sum += part.total();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * file_size(path));
}
BENCHMARK(BM_parallel_scanner)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The bulk reader's scan: rows of numbers and no records, read in pieces
// on `threads` threads (with one, the reader scans each piece itself), the
// reader summing each piece's numbers in file order.
void BM_row_scanner(benchmark::State& state) {
    const std::string& path = data_file();
    const int threads = static_cast<int>(state.range(0));
    double sum = 0;
    for (auto _ : state) {
        lfxhost::csv_reader header_reader;
        std::string error;
        lfxhost::csv_record r;
        if (!header_reader.open(path, error) || !header_reader.next(r)) state.SkipWithError("no header");
        lfxhost::csv_read_ahead ahead(path, header_reader.offset(), header_reader.line(), std::vector<char>(10, 1),
                                      threads, true);
        const lfxhost::scanned_chunk* chunk = nullptr;
        int64_t line = 0;
        partial_sums part;
        while (ahead.next_chunk(chunk, line) == lfxhost::csv_read_ahead::step::record)
            part.add(chunk->values.data(), chunk->count * chunk->columns);
        sum += part.total();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * file_size(path));
}
BENCHMARK(BM_row_scanner)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference for the scanners: the file's text (read into memory once,
// outside the timing), lines split at each '\n', fields at each ','
// (memchr), every field read by from_chars.
void BM_split_from_chars_baseline(benchmark::State& state) {
    const std::string& path = data_file();
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double sum = 0;
    for (auto _ : state) {
        const char* p = text.data() + text.find('\n') + 1;
        const char* end = text.data() + text.size();
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (nl == nullptr) nl = end;
            while (p <= nl) {
                const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(nl - p)));
                if (comma == nullptr) comma = nl;
                double v;
                if (std::from_chars(p, comma, v).ec == std::errc()) sum += v;
                p = comma + 1;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * file_size(path));
}
BENCHMARK(BM_split_from_chars_baseline)->Unit(benchmark::kMillisecond);

void BM_getline_strtod_baseline(benchmark::State& state) {
    const std::string& path = data_file();
    double sum = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            const char* p = line.c_str();
            for (;;) {
                char* end;
                const double v = std::strtod(p, &end);
                if (end != p) sum += v;
                while (*end != ',' && *end != '\0') ++end;
                if (*end == '\0') break;
                p = end + 1;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * file_size(path));
}
BENCHMARK(BM_getline_strtod_baseline)->Unit(benchmark::kMillisecond);

// The data pass's record loop as the module runs it, from opening the
// member to its last record: the record stream stepped and every variable
// filled into a row of doubles through a variable accessor.  The member has
// no metadata sidecar; its types, found by a pass over the rows at the
// first open, are kept while the file is unchanged.
void BM_member_record_loop(benchmark::State& state) {
    const std::string& path = data_file();
    lfxhost::session session;
    session.log().open("/dev/null", nullptr);
    lfxhost::data_service data;
    data.install(session);
    data.define_library("bench", path.substr(0, path.rfind('/')));
    lfxhost::program_item step;
    step.procedure = "LFX";
    double sum = 0;
    for (auto _ : state) {
        session.run_in_step(step, [&] {
            mcn_main(session.context(), &session);
            std::string error;
            void* member = data.open(lfxhost::data_set_name{"BENCH", "BENCH"}, lfxhost::open_mode::input, error);
            if (member == nullptr) {
                state.SkipWithError(error.c_str());
                return;
            }
            void* accessor = nullptr;
            lfx::xvgeti(member, 10, &accessor);
            double row[10];
            for (int k = 0; k < 10; ++k) lfx::xvgetd(accessor, k + 1, 0, &row[k], 8, 102, 0, 0);
            lfx::accessor_end_binding(accessor);
            lfx::next_by_group(member);
            lfx::stream_cursor cursor{};
            cursor.stream = static_cast<lfx::data_set_object*>(member);
            for (lfx::stream_next(&cursor); cursor.stream->current_record != nullptr; lfx::stream_next(&cursor)) {
                lfx::accessor_fill(accessor, 0);
                for (double v : row)
                    if (v == v) sum += v;
            }
        });
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * file_size(path));
    lfx::globals::host_context = nullptr;
}
BENCHMARK(BM_member_record_loop)->Unit(benchmark::kMillisecond);

}  // namespace
