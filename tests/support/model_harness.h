// Runs whole programs in-process with the module and keeps, after each RUN
// group's statements, what the last refit left: the swept working matrix,
// its status string, the include vector and the counts.  The procedure's own
// data pass reads the members of library m (the fixture folder).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"
#include "data/data_service.h"
#include "contract/entry.h"
#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "kernel/session.h"
#include "matrix/packed.h"
#include "output/output_system.h"
#include "parser/global_statements.h"
#include "parser/program.h"
#include "frame/subsystems.h"

namespace model_test {

// A fixture of expected values written by an oracle script: a header line,
// then "key,value" lines.
inline std::map<std::string, double> read_expected(const std::string& path) {
    std::map<std::string, double> v;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        v[line.substr(0, comma)] = std::strtod(line.substr(comma + 1).c_str(), nullptr);
    }
    return v;
}

// A CSV member: variable name -> values (numbers only).
using columns = std::map<std::string, std::vector<double>>;

inline columns read_csv(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    std::stringstream header(line);
    for (std::string name; std::getline(header, name, ',');) names.push_back(name);
    columns data;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Every field, an empty last one too; an empty field or "." (a
        // missing value) reads as NaN.
        size_t start = 0;
        for (size_t k = 0; k < names.size() && start <= line.size(); ++k) {
            size_t end = line.find(',', start);
            if (end == std::string::npos) end = line.size();
            const std::string cell = line.substr(start, end - start);
            data[names[k]].push_back(cell.empty() || cell == "." ? std::nan("") : std::strtod(cell.c_str(), nullptr));
            start = end + 1;
        }
    }
    return data;
}

// What a RUN group's statements left behind.
struct fit_state {
    int n = 0, g = 0, ndep = 0, nswept = 0, restrict_rows = 0;
    std::vector<double> swept;
    std::string flags;
    std::vector<int> include;
    std::vector<std::string> names;  // working column names
    double sum_freqs = 0;
    std::vector<double> total_ss, means;  // per working column

    double at(int i, int j) const { return swept[static_cast<size_t>(lfx::packed_index(i, j))]; }
    // Coefficient of working column k for dependent column c (0 when not swept).
    double coefficient(int c, int k) const { return flags[static_cast<size_t>(k)] == '1' ? at(c, k) : 0.0; }
    int column(const std::string& name) const {
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k] == name) return static_cast<int>(k);
        return -1;
    }
};

inline std::vector<fit_state> fits;
inline std::function<void()> after_statements;

inline std::string trimmed(const char* text, int width) {
    std::string s(text, static_cast<size_t>(width));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The working column named `name`, or -1.
inline int column_named(const lfx::procedure_state* s, const std::string& name) {
    for (int k = 0; k <= s->nvars; ++k)
        if (trimmed(s->column_names[k], s->name_width) == name) return k;
    return -1;
}

// Appends `rows` restriction rows to the working crossproducts as the
// restriction statement leaves them: a copy of the unswept matrix grown by
// the rows (zero, for the caller to fill with coefficients and right-hand
// sides), room for the swept matrix and its flags, and the row count.
// Returns the grown copy.
inline double* append_restriction_rows(lfx::procedure_state* s, int32_t rows) {
    const int64_t n = s->nvars + 1, h = n + rows;
    lfx::memory_pool* pool = lfx::context()->step_pool;
    auto* copy = static_cast<double*>(lfx::pool_alloc_2006(pool, 8 * lfx::packed_size(h)));
    std::memset(copy, 0, static_cast<size_t>(8 * lfx::packed_size(h)));
    std::memcpy(copy, s->sscp_copy, static_cast<size_t>(8 * lfx::packed_size(n)));
    s->sscp_copy = copy;
    s->swept = static_cast<double*>(lfx::pool_alloc_2006(pool, 8 * lfx::packed_size(h)));
    s->swept_flags = static_cast<char*>(lfx::pool_alloc_2006(pool, h));
    s->restrict_rows = rows;
    return copy;
}

// RESTRICT x1 = x2 as a restriction handler: the first call asks for one
// row; the next appends it with 1 and -1 in the columns of x1 and x2 and 0
// on the right-hand side.  Returns true once the rows are appended.
inline bool restrict_x1_equals_x2(int32_t* rows) {
    if (*rows == 0) {
        *rows = 1;
        return false;
    }
    lfx::procedure_state* s = lfx::current_state();
    const int64_t n = s->nvars + 1, h = n + *rows;
    double* copy = append_restriction_rows(s, *rows);
    const int x1 = column_named(s, "x1"), x2 = column_named(s, "x2");
    for (int64_t i = n; i < h; ++i) {
        copy[lfx::packed_index(i, x1)] = 1;
        copy[lfx::packed_index(i, x2)] = -1;
    }
    return true;
}

inline int32_t capture_dispatcher(lfx::statement_node* first) {
    lfx::set_dispatcher_for_testing(nullptr);
    const int32_t rc = lfx::run_statements(first);
    lfx::set_dispatcher_for_testing(&capture_dispatcher);
    lfx::procedure_state* s = lfx::current_state();
    fit_state f;
    f.n = s->nvars + 1;
    f.ndep = s->ndep;
    f.g = f.n - s->ndep;
    f.nswept = s->nswept;
    f.restrict_rows = s->restrict_rows > 0 ? s->restrict_rows : 0;
    const int h = f.n + f.restrict_rows;
    f.swept.assign(s->swept, s->swept + lfx::packed_size(h));
    f.flags.assign(s->swept_flags, static_cast<size_t>(h));
    if (s->in_model != nullptr) f.include.assign(s->in_model, s->in_model + f.n);
    for (int k = 0; k < f.n; ++k) f.names.push_back(trimmed(s->column_names[k], s->name_width));
    f.sum_freqs = s->sum_freqs_used;
    f.total_ss.assign(s->total_ss, s->total_ss + f.n);
    f.means.assign(s->column_means, s->column_means + f.n);
    fits.push_back(f);
    if (after_statements) after_statements();
    return rc;
}

struct ModelProgram : ::testing::Test, lfxtest::program_host {
    ModelProgram() : program_host("model") {}

    void SetUp() override {
        fits.clear();
        after_statements = nullptr;
        lfx::set_dispatcher_for_testing(&capture_dispatcher);
    }
    void TearDown() override {
        lfx::set_dispatcher_for_testing(nullptr);
        lfx::set_data_pass_for_testing(nullptr);
        after_statements = nullptr;
    }

    // Runs `text` with library m pointing at the fixture folder.
    std::vector<lfxhost::step_outcome> run(const std::string& text) {
        const std::string library = LFX_ORACLE_DIR "/model/data";
        return lfxtest::run_program_in_process(session, "libname m '" + library + "';\n" + text);
    }
    std::string log() { return session.log().copy(); }
};

}  // namespace model_test
