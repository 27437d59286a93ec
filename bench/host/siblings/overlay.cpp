// The crossproducts overlay's reading of raw CSV: lines split into fields,
// numbers parsed and each row summed into private packed matrices on 1 to
// 8 threads, in MB of CSV text per second, beside the single-threaded CSV
// reader parsing the same file's numbers (no sums).  Two shapes: 10
// columns (parsing dominates) and 60 columns (a 59-regressor model, the
// size for which the procedure hands raw input to the overlay).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "../data/csv_numbers.h"
#include "data/csv.h"
#include "data/data_service.h"
#include "siblings/sscp_overlay.h"

namespace {

struct data_file {
    std::string path;
    std::string text;  // the rows after the header
};

// rows x columns numbers with a few digits, some negative, one value in 500
// missing; made once per shape.
const data_file& file(int columns) {
    static data_file files[2];
    data_file& f = files[columns > 10 ? 1 : 0];
    if (!f.path.empty()) return f;
    const int rows = columns > 10 ? 100000 : 400000;
    const std::string dir = "/tmp/lfx-overlay-bench-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    f.path = dir + "/c" + std::to_string(columns) + ".csv";
    std::mt19937_64 rng(42);
    std::normal_distribution<double> normal(50.0, 20.0);
    std::string header;
    for (int k = 0; k < columns; ++k) header += (k ? ",x" : "x") + std::to_string(k);
    char buffer[32];
    for (int i = 0; i < rows; ++i) {
        for (int k = 0; k < columns; ++k) {
            if (k > 0) f.text.push_back(',');
            if (rng() % 500 == 0) {
                f.text.push_back('.');
                continue;
            }
            const int n = std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(rng() % 7), normal(rng));
            f.text.append(buffer, static_cast<size_t>(n));
        }
        f.text.push_back('\n');
    }
    std::ofstream(f.path, std::ios::binary) << header << "\n" << f.text;
    static char made[256];
    std::snprintf(made, sizeof made, "%s", dir.c_str());
    static bool registered = false;
    if (!registered) std::atexit([] { std::filesystem::remove_all(made); });
    registered = true;
    return f;
}

void BM_overlay_sums(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const data_file& f = file(columns);
    lfxhost::column_plan plan;
    plan.n = columns + 1;
    plan.columns = static_cast<size_t>(columns);
    for (int k = 0; k < columns; ++k) plan.role.push_back(k + 2);
    for (auto _ : state) {
        lfxhost::accumulator a(plan.n);
        if (!lfxhost::sum_csv_rows(f.text.data(), f.text.size(), plan, threads, a)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(a.sscp.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_overlay_sums)
    ->ArgsProduct({{10, 60}, {1, 2, 4, 8}})
    ->ArgNames({"columns", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The rows of the file of `columns` columns in 100 BY groups: a sorted
// key in a first column.  Made once per column count.
const std::string& keyed_text(int columns) {
    static std::string keyed[2];
    std::string& text = keyed[columns > 10 ? 1 : 0];
    if (text.empty()) {
        const data_file& f = file(columns);
        const size_t rows = static_cast<size_t>(std::count(f.text.begin(), f.text.end(), '\n'));
        size_t row = 0;
        for (size_t at = 0; at < f.text.size(); ++row) {
            const size_t nl = f.text.find('\n', at);
            text += std::to_string(row * 100 / rows) + "," + f.text.substr(at, nl + 1 - at);
            at = nl + 1;
        }
    }
    return text;
}

// The pass over keyed_text: every column summed but the key, the BY
// variable.
struct keyed_pass {
    lfxhost::input_member member;
    lfxhost::column_plan plan;
    lfxhost::by_plan by;

    explicit keyed_pass(int columns) {
        member.schema.columns.resize(static_cast<size_t>(columns) + 1);
        plan.n = columns + 1;
        plan.columns = static_cast<size_t>(columns) + 1;
        plan.role.push_back(-1);
        for (int k = 0; k < columns; ++k) plan.role.push_back(k + 2);
        by.member = &member;
        by.slot.assign(plan.columns, -1);
        by.slot[0] = 0;
        by.column = {0};
        by.numeric = {1};
        by.descending = {0};
        by.most_groups = 1000;
    }
    keyed_pass(const keyed_pass&) = delete;
    keyed_pass& operator=(const keyed_pass&) = delete;
};

// The same rows in 100 BY groups (a sorted key in a first column), the
// groups found while the pieces are read and summed apart.
void BM_overlay_group_sums(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const std::string& text = keyed_text(columns);
    const keyed_pass pass(columns);
    for (auto _ : state) {
        std::vector<lfxhost::group_sums> groups;
        if (!lfxhost::sum_csv_groups(text.data(), text.size(), pass.plan, pass.by, threads, false, groups))
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(groups.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_overlay_group_sums)
    ->ArgsProduct({{10, 60}, {1, 2, 4, 8}})
    ->ArgNames({"columns", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same groups read from the file a window at a time into each
// thread's buffer, as the overlay reads a member.
void BM_overlay_file_group_sums(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    static std::string keyed_path[2];
    std::string& path = keyed_path[columns > 10 ? 1 : 0];
    const std::string& text = keyed_text(columns);
    if (path.empty()) {
        const data_file& f = file(columns);
        path = f.path.substr(0, f.path.rfind('/')) + "/g" + std::to_string(columns) + ".csv";
        std::ofstream(path, std::ios::binary) << text;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    const keyed_pass pass(columns);
    for (auto _ : state) {
        std::vector<lfxhost::group_sums> groups;
        if (!lfxhost::sum_csv_file_groups(fd, 0, text.size(), pass.plan, pass.by, threads, groups))
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(groups.data());
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_overlay_file_group_sums)
    ->ArgsProduct({{10, 60}, {1, 8}})
    ->ArgNames({"columns", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_csv_reader_one_thread(benchmark::State& state) {
    const data_file& f = file(static_cast<int>(state.range(0)));
    double sum = 0;
    for (auto _ : state) {
        std::string error;
        if (!lfxbench::sum_csv_numbers(f.path, sum, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_csv_reader_one_thread)->Arg(10)->Arg(60)->ArgName("columns")->Unit(benchmark::kMillisecond);

}  // namespace
