// The crossproducts of variables whose means are large beside their spreads
// (a regressor with mean 1e6 and standard deviation 1, a year, a dependent
// with mean 1e8), with weights and frequencies, on every read path (the
// overlay alone and on several threads, the bulk reader, the thread-pool
// blocks, the record loop) and thread counts: the corrected sums, the means
// and the raw sums all agree with sums computed here in extended precision
// about the exact means, so the paths differ only by the order of their
// additions.  And the notes on constant and badly scaled variables at the
// edges of their thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame/procedure_state.h"
#include "frame/subsystems.h"
#include "kernel/procedure_support.h"
#include "matrix/packed.h"
#include "program_runner.h"
#include "siblings/sscp_overlay.h"

namespace {

// What the procedure holds after a group's read.
struct pass_result {
    std::vector<std::string> names;
    std::vector<double> corrected, raw;
    bool bulk = false, pool = false;
};

std::vector<pass_result> passes;

std::string trimmed(const char* text, int width) {
    std::string s(text, static_cast<size_t>(width));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int32_t capture_pass(lfx::statement_node*) {
    const lfx::procedure_state* s = lfx::current_state();
    const int n = s->nvars + 1;
    pass_result p;
    for (int k = 0; k < n; ++k) p.names.push_back(trimmed(s->variable_names[k], s->name_width));
    p.corrected.assign(s->corrected_sscp, s->corrected_sscp + lfx::packed_size(n));
    p.raw.assign(s->sscp, s->sscp + lfx::packed_size(n));
    p.bulk = s->bulk_read != 0;
    p.pool = s->pool_read != 0;
    passes.push_back(std::move(p));
    return 0;
}

// The full-matrix column of a variable.
int column_of(const pass_result& p, const std::string& name) {
    for (size_t k = 0; k < p.names.size(); ++k)
        if (p.names[k] == name) return static_cast<int>(k);
    ADD_FAILURE() << "no column " << name;
    return 0;
}

double element(const std::vector<double>& packed, int i, int j) {
    return packed[static_cast<size_t>(lfx::packed_index(i, j))];
}

// An overlay that leaves no read routine: the record loop reads instead.
int32_t overlay_without_reader(void*, void*) { return 0; }

struct CentredSums : ::testing::Test, lfxtest::program_host {
    CentredSums() : program_host("centred", false) {}
    void SetUp() override { lfx::set_dispatcher_for_testing(&capture_pass); }
    void TearDown() override {
        lfx::set_dispatcher_for_testing(nullptr);
        lfxhost::register_sscp_overlay();
    }
    std::vector<lfxhost::step_outcome> run(const std::string& text) {
        passes.clear();
        return lfxtest::run_program_in_process(session, "libname t '" + dir + "';\n" + text);
    }
    std::string log() { return session.log().copy(); }
};

// The rows of a CSV file as the procedure reads them (an empty field is
// missing).
std::vector<std::vector<double>> read_csv(const std::string& path, std::vector<std::string>& header) {
    std::ifstream in(path);
    std::string line, field;
    std::getline(in, line);
    std::stringstream h(line);
    while (std::getline(h, field, ',')) header.push_back(field);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> row;
        size_t at = 0;
        for (;;) {
            const size_t comma = line.find(',', at);
            const std::string f = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            row.push_back(f.empty() ? std::nan("") : std::strtod(f.c_str(), nullptr));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

// 20000 rows: weights (some negative, some missing), frequencies (some
// below one), x with mean 1e6 and standard deviation 1, a year z, a dummy
// d, u, and y with mean 1e8 and standard deviation near 300.
void write_big(const std::string& path) {
    std::ofstream out(path);
    out << "w,f,x,z,d,u,y\n";
    std::mt19937_64 r(20260523);
    std::normal_distribution<double> n01;
    std::uniform_real_distribution<double> u01(0, 1);
    char line[256];
    for (int i = 0; i < 20000; ++i) {
        const double u = n01(r);
        char w[32] = "", y[32] = "";
        if (u01(r) > 0.002) std::snprintf(w, sizeof w, "%.6g", u01(r) * 2.8 - 0.3);
        if (u01(r) > 0.002) std::snprintf(y, sizeof y, "%.17g", 1e8 + 290 * u + 75 * n01(r));
        std::snprintf(line, sizeof line, "%s,%.3g,%.17g,%.17g,%d,%.17g,%s\n", w, u01(r) * 3.5, 1e6 + n01(r),
                      1950 + std::round(100 * n01(r)) / 10, u01(r) < 0.3 ? 1 : 0, u, y);
        out << line;
    }
}

// The used rows and their weights under the record rules.
struct used_rows {
    std::vector<std::vector<double>> x;  // intercept first, then the analysis variables
    std::vector<double> u;
};

used_rows apply_record_rules(const std::vector<std::vector<double>>& rows, const std::vector<int>& columns, int w_column,
                             int f_column) {
    used_rows used;
    for (const auto& row : rows) {
        const double w = row[static_cast<size_t>(w_column)], f = row[static_cast<size_t>(f_column)];
        bool missing = !std::isfinite(w) || !std::isfinite(f);
        std::vector<double> x{1.0};
        for (int c : columns) {
            x.push_back(row[static_cast<size_t>(c)]);
            missing = missing || !std::isfinite(x.back());
        }
        if (missing) continue;
        const double u = (w > 0 ? w : 0) * (f >= 1 ? std::floor(f) : 0);
        if (!(u > 0)) continue;
        used.x.push_back(x);
        used.u.push_back(u);
    }
    return used;
}

TEST_F(CentredSums, EveryReadPathAndThreadCountAgreesWithExtendedPrecisionSums) {
    write_big(dir + "/big.csv");
    std::vector<std::string> header;
    const auto rows = read_csv(dir + "/big.csv", header);
    auto column = [&](const std::string& name) {
        for (size_t k = 0; k < header.size(); ++k)
            if (header[k] == name) return static_cast<int>(k);
        return -1;
    };

    const std::string step = "proc lfx data=t.big noprint; weight w; freq f; model y = x z d u; ";
    struct run_case {
        std::string text;
        bool bulk, pool;
    };
    std::vector<run_case> runs = {{"options nothreads; " + step + "run; quit;", false, false}};
    for (int threads : {2, 3, 4, 8}) {
        const std::string options = "options threads cpucount=" + std::to_string(threads) + "; ";
        runs.push_back({options + step + "performance iomode=line; run; quit;", false, false});  // overlay, in parallel
        runs.push_back({options + step + "run; quit;", true, false});                            // bulk reader
        runs.push_back({options + step + "performance fanout fanblocksize=8; run; quit;", false, true});
    }
    std::vector<pass_result> results;
    for (const run_case& c : runs) {
        auto outcomes = run(c.text);
        ASSERT_EQ(outcomes.size(), 1u) << c.text;
        EXPECT_EQ(outcomes[0].return_code, 0) << c.text << log();
        ASSERT_FALSE(passes.empty()) << c.text;
        EXPECT_EQ(passes[0].bulk, c.bulk) << c.text;
        EXPECT_EQ(passes[0].pool, c.pool) << c.text;
        results.push_back(passes[0]);
    }
    // The record loop on its own.
    lfxhost::register_image("QORZLFX", &overlay_without_reader);
    run("options nothreads; " + step + "run; quit;");
    lfxhost::register_sscp_overlay();
    ASSERT_FALSE(passes.empty());
    results.push_back(passes[0]);
    runs.push_back({"record loop", false, false});

    // The reference: the same rows, summed in long double about the exact
    // weighted means.
    const std::vector<std::string>& names = results[0].names;
    const int n = static_cast<int>(names.size());
    std::vector<int> columns;
    for (int k = 1; k < n; ++k) columns.push_back(column(names[static_cast<size_t>(k)]));
    const used_rows used = apply_record_rules(rows, columns, column("w"), column("f"));
    ASSERT_GT(used.u.size(), 10000u);
    long double W = 0;
    std::vector<long double> mean(static_cast<size_t>(n), 0);
    for (size_t r = 0; r < used.u.size(); ++r) {
        W += used.u[r];
        for (int k = 0; k < n; ++k) mean[static_cast<size_t>(k)] += used.u[r] * static_cast<long double>(used.x[r][static_cast<size_t>(k)]);
    }
    for (auto& m : mean) m /= W;
    std::vector<long double> K(static_cast<size_t>(lfx::packed_size(n)), 0), raw(K.size(), 0);
    for (size_t r = 0; r < used.u.size(); ++r)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) {
                const long double xi = used.x[r][static_cast<size_t>(i)], xj = used.x[r][static_cast<size_t>(j)];
                K[static_cast<size_t>(lfx::packed_index(i, j))] += used.u[r] * (xi - mean[static_cast<size_t>(i)]) * (xj - mean[static_cast<size_t>(j)]);
                raw[static_cast<size_t>(lfx::packed_index(i, j))] += used.u[r] * xi * xj;
            }
    auto Kref = [&](int i, int j) { return static_cast<double>(K[static_cast<size_t>(lfx::packed_index(i, j))]); };
    auto Rref = [&](int i, int j) { return static_cast<double>(raw[static_cast<size_t>(lfx::packed_index(i, j))]); };

    for (size_t c = 0; c < results.size(); ++c) {
        const pass_result& p = results[c];
        SCOPED_TRACE(runs[c].text);
        ASSERT_EQ(p.names, names);
        auto K_of = [&](int i, int j) { return p.corrected[static_cast<size_t>(lfx::packed_index(i, j))]; };
        auto R_of = [&](int i, int j) { return p.raw[static_cast<size_t>(lfx::packed_index(i, j))]; };
        EXPECT_NEAR(K_of(0, 0), static_cast<double>(1 / W), 1e-13 * static_cast<double>(1 / W));
        for (int i = 1; i < n; ++i) {
            const double spread = std::sqrt(Kref(i, i) / static_cast<double>(W));
            const double m = static_cast<double>(mean[static_cast<size_t>(i)]);
            // The mean to the last bits of its value, whatever its size.
            EXPECT_LE(std::fabs(K_of(i, 0) - m), 4e-16 * std::fabs(m) + 1e-14 * spread) << names[static_cast<size_t>(i)];
            // The corrected sums to 1e-12 of their scale (summed about zero,
            // x's would keep about four digits, y's two).
            for (int j = 1; j <= i; ++j)
                EXPECT_LE(std::fabs(K_of(i, j) - Kref(i, j)), 1e-12 * std::sqrt(Kref(i, i) * Kref(j, j)))
                    << names[static_cast<size_t>(i)] << " " << names[static_cast<size_t>(j)];
            for (int j = 0; j <= i; ++j)
                EXPECT_LE(std::fabs(R_of(i, j) - Rref(i, j)), 1e-14 * std::sqrt(Rref(i, i) * Rref(j, j)))
                    << "raw " << names[static_cast<size_t>(i)] << " " << names[static_cast<size_t>(j)];
        }
    }
}

// A file of one regressor column x and a dependent y (no header needed
// beyond names); rows of (x, y) or (x, y, w).
void write_rows(const std::string& path, const std::string& header, const std::vector<std::vector<double>>& rows) {
    std::ofstream out(path);
    out << header << "\n";
    char buffer[64];
    for (const auto& row : rows) {
        for (size_t k = 0; k < row.size(); ++k) {
            std::snprintf(buffer, sizeof buffer, "%.17g", row[k]);
            out << (k > 0 ? "," : "") << buffer;
        }
        out << "\n";
    }
}

constexpr const char* note_439 = "is nearly constant and is treated as constant";
constexpr const char* note_441 = "Its sums of squares and crossproducts are replaced by those of a constant";
constexpr const char* note_440 = "has a very small range relative to its mean";

// A variable whose range is at most four units of 1.1e-16 of its mean is a
// constant: replaced silently when its values are all equal, with notes 439
// and 441 when they differ in the last bits; three units of 2^-52 on a mean
// near 1 (6.7e-16 of it) are data, kept without a note.
TEST_F(CentredSums, ConstantVariablesAtTheEdgeOfTheRelativeRange) {
    const double ulp = std::ldexp(1.0, -52);
    struct {
        double step;  // x alternates between 1 and 1 + step
        bool replaced, noted;
    } cases[] = {{0, true, false}, {ulp, true, true}, {2 * ulp, true, true}, {3 * ulp, false, false}};
    for (const auto& c : cases) {
        std::vector<std::vector<double>> rows;
        for (int i = 0; i < 40; ++i) rows.push_back({1 + (i % 2) * c.step, 0.5 * i + (i % 3)});
        write_rows(dir + "/edge.csv", "x,y", rows);
        const size_t before = log().size();
        run("options nothreads; proc lfx data=t.edge noprint; model y = x; run; quit;");
        const std::string notes = log().substr(before);
        SCOPED_TRACE("step " + std::to_string(c.step / ulp) + " units");
        ASSERT_FALSE(passes.empty());
        const pass_result& p = passes[0];
        const int x = column_of(p, "x"), y = column_of(p, "y");
        EXPECT_EQ(notes.find(note_439) != std::string::npos, c.noted) << notes;
        EXPECT_EQ(notes.find(note_441) != std::string::npos, c.noted) << notes;
        EXPECT_EQ(notes.find(note_440), std::string::npos) << notes;
        const double kxx = element(p.corrected, x, x);
        const double kxy = element(p.corrected, x, y);
        if (c.replaced) {
            EXPECT_EQ(kxx, 0);
            EXPECT_EQ(kxy, 0);
            // The raw sums are those of a constant: the mean times the
            // intercept's.
            const double mean = element(p.corrected, x, 0);
            EXPECT_DOUBLE_EQ(element(p.raw, x, x), mean * element(p.raw, x, 0));
        } else {
            // 20 values 3 units above the other 20: 40 (1.5 units)^2, exact.
            EXPECT_EQ(kxx, 40 * std::pow(c.step / 2, 2));
        }
    }
}

// Note 440: the corrected sum of squares at most 1.11e-6 of the sum of
// squares about the centre.  The first 32 rows, all 1000 with a small
// weight, set the centre; 1000 rows of -1 and 1 follow with weight 1.  The
// weight of the first rows moves the ratio across the threshold; the ratio
// is computed here in long double.
TEST_F(CentredSums, BadlyScaledNoteWhereTheReductionLosesSixDigits) {
    constexpr long double threshold = 1.110223024625157e-6L;
    for (double small : {3.0e-6, 3.3e-6, 3.6e-6, 3.9e-6}) {
        std::vector<std::vector<double>> rows;
        for (int i = 0; i < 32; ++i) rows.push_back({1000, static_cast<double>(i % 5), small});
        for (int i = 0; i < 1000; ++i) rows.push_back({i % 2 ? 1.0 : -1.0, static_cast<double>(i % 7), 1});
        write_rows(dir + "/scaled.csv", "x,y,w", rows);
        long double w = 0, sum = 0;
        for (const auto& r : rows) {
            w += r[2];
            sum += r[2] * static_cast<long double>(r[0]);
        }
        const long double mean = sum / w;
        long double corrected = 0, about_centre = 0;
        for (const auto& r : rows) {
            corrected += r[2] * (r[0] - mean) * (r[0] - mean);
            about_centre += r[2] * (r[0] - 1000.0L) * (r[0] - 1000.0L);
        }
        const long double ratio = corrected / about_centre;
        ASSERT_GT(std::fabs(ratio / threshold - 1), 0.003L) << "too near the threshold to tell: " << small;
        const size_t before = log().size();
        run("options nothreads; proc lfx data=t.scaled noprint; weight w; model y = x; run; quit;");
        const std::string notes = log().substr(before);
        EXPECT_EQ(notes.find(note_440) != std::string::npos, ratio <= threshold)
            << "weight " << small << ", ratio " << static_cast<double>(ratio) << notes;
        EXPECT_EQ(notes.find(note_439), std::string::npos) << notes;
        // Whatever the note, the corrected sum keeps the digits it can.
        ASSERT_FALSE(passes.empty());
        const int x = column_of(passes[0], "x");
        EXPECT_NEAR(element(passes[0].corrected, x, x), static_cast<double>(corrected), 1e-7 * static_cast<double>(corrected));
    }
}

}  // namespace
