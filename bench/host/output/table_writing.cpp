// Writing one large table to each destination: the listing, the HTML
// report, the JSON document as lfx streams it and the whole document at
// once, and a graph's data (rows kept by column) to the JSON document.
// Shapes: wide (a collinearity table of order 500 and 1,000) and long (the
// observation statistics of 100,000 rows).  Cells per second stay flat
// across sizes when a writer is linear in the cells.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "output/output_tree.h"
#include "output/render.h"

namespace {

using namespace lfxhost::output;

// A table of `rows` rows: a text column of names, then `numbers` columns of
// numbers as a fit gives them (various magnitudes, a few missing).
std::unique_ptr<node> make_table(int64_t rows, int64_t numbers, bool by_column) {
    auto n = std::make_unique<node>();
    n->type = by_column ? node_type::graph : node_type::table;
    n->name = "Big";
    n->label = "A large table";
    n->titles = {"The LFX Procedure"};
    n->columns.push_back({"Variable", "", column_kind::text, "", 0, -1});
    for (int64_t j = 0; j < numbers; ++j) {
        column c;
        // Appended rather than concatenated: GCC 12 takes the inlined
        // concatenation for an overlapping copy (-Wrestrict).
        c.name = "Col";
        c.name += std::to_string(j + 1);
        c.label = "x";
        c.label += std::to_string(j + 1);
        n->columns.push_back(std::move(c));
    }
    if (by_column) {
        n->hidden = true;
        n->compact = std::make_shared<compact_rows>();
    }
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    const double missing = std::bit_cast<double>(0xFFFFD20000000000ULL);
    for (int64_t i = 0; i < rows; ++i) {
        row r;
        r.push_back(value::of_text("Row" + std::to_string(i + 1)));
        for (int64_t j = 0; j < numbers; ++j)
            r.push_back(value::of_number(rng() % 200 == 0 ? missing : normal(rng) * std::pow(10.0, j % 5)));
        if (by_column)
            n->compact->append(n->columns, std::move(r));
        else
            n->rows.push_back(std::move(r));
    }
    return n;
}

step_output make_step(int64_t rows, int64_t numbers, bool by_column = false) {
    step_output step;
    step.procedure = "LFX";
    step.nodes.push_back(make_table(rows, numbers, by_column));
    return step;
}

void count_cells(benchmark::State& state, size_t bytes) {
    const double cells = static_cast<double>(state.range(0) * (state.range(1) + 1));
    state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_write_listing(benchmark::State& state) {
    const step_output step = make_step(state.range(0), state.range(1));
    size_t bytes = 0;
    for (auto _ : state) {
        listing_state pages;
        const std::string text = render_listing(step, 120, 60, pages);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    count_cells(state, bytes);
}

void BM_write_html(benchmark::State& state) {
    const step_output step = make_step(state.range(0), state.range(1));
    size_t bytes = 0;
    for (auto _ : state) {
        html_stream html;
        const std::string text = html.write(*step.nodes[0]);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    count_cells(state, bytes);
}

// As lfx writes the document: piece by piece to a sink (here, counted).
void BM_write_json_streamed(benchmark::State& state) {
    const step_output step = make_step(state.range(0), state.range(1), state.range(2) != 0);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        json_stream json([&](std::string_view text) { bytes += text.size(); });
        json.begin_document();
        json.begin_step(step.procedure);
        json.write(*step.nodes[0]);
        json.end_step(0);
        json.end_document();
    }
    count_cells(state, bytes);
}

// The whole document as one text (the output system's files when it does
// not stream, the tests' document).
void BM_write_json_document(benchmark::State& state) {
    document doc;
    doc.steps.push_back(make_step(state.range(0), state.range(1)));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = render_json(doc);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    count_cells(state, bytes);
}

// {rows, number columns}: wide tables of order 500 and 1,000, a long one.
void shapes(benchmark::internal::Benchmark* b) {
    b->Args({500, 500})->Args({1000, 1000})->Args({100000, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_write_listing)->Apply(shapes);
BENCHMARK(BM_write_html)->Apply(shapes);
BENCHMARK(BM_write_json_document)->Apply(shapes);
// The third argument: 1 for a graph's data, kept by column.
BENCHMARK(BM_write_json_streamed)
    ->Args({500, 500, 0})
    ->Args({1000, 1000, 0})
    ->Args({100000, 8, 0})
    ->Args({1000, 1000, 1})
    ->Args({100000, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
