// DW DWPROB through a whole step: the statistic and its exact p-value
// against Imhof's formula (tests/oracle/dw/imhof_oracle.py writes
// dw_imhof_cases.txt), Longley's raw regressors with and without weights
// among them; the rows of the weighted design go to the Durbin-Watson
// utility file and are read back from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "contract/missing.h"
#include "files/utility_files.h"
#include "obsstats/durbin_watson.h"
#include "output/output_system.h"
#include "model_harness.h"
#include "program_runner.h"

namespace {

using lfxhost::output::node;

using lfxhost::output::node_type;
using lfxhost::output::value;

// Order 1 of a case of the Imhof table: the data as the routine's rows
// (1, the design values, the response) and D, P(D <= d).
struct imhof_case {
    int n = 0, design_count = 0;
    std::vector<double> rows;
    double d = 0, p = 0;
};

imhof_case load(const std::string& name) {
    std::ifstream in(std::string(LFX_ORACLE_DIR) + "/dw/dw_imhof_cases.txt");
    std::string word, found;
    imhof_case c;
    while (in >> word && word == "case") {
        int no_constant = 0, padded = 0, orders = 0;
        in >> found >> c.n >> c.design_count >> no_constant >> padded >> orders;
        c.rows.assign(static_cast<size_t>(c.n) * (c.design_count + 1), 0.0);
        for (double& v : c.rows) in >> v;
        for (int j = 1; j <= orders; ++j) {
            int order = 0;
            double d = 0, p = 0;
            in >> word >> order >> d >> p;
            if (j == 1) c.d = d, c.p = p;
        }
        if (found == name) return c;
    }
    ADD_FAILURE() << "no case " << name;
    return c;
}

struct DurbinWatsonProgram : ::testing::Test, lfxtest::program_host {
    DurbinWatsonProgram() : program_host("dw") {}

    // Writes WORK.name with the columns x1 .. xk, y (and w when weights are
    // given) from rows 1, x_1 .. x_k, y.
    void write_member(const std::string& name, const std::vector<double>& rows, int width,
                      const std::vector<double>& weights = {}) {
        std::FILE* f = std::fopen((dir + "/work/" + name + ".csv").c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (int k = 1; k < width - 1; ++k) std::fprintf(f, "x%d,", k);
        std::fprintf(f, weights.empty() ? "y\n" : "y,w\n");
        const size_t n = rows.size() / static_cast<size_t>(width);
        for (size_t i = 0; i < n; ++i) {
            for (int k = 1; k < width; ++k)
                std::fprintf(f, "%.17g%s", rows[i * width + k], k + 1 < width || !weights.empty() ? "," : "");
            if (!weights.empty()) std::fprintf(f, "%.17g", weights[i]);
            std::fprintf(f, "\n");
        }
        std::fclose(f);
    }

    std::vector<lfxhost::step_outcome> run(const std::string& program) {
        return lfxtest::run_program_in_process(session, program);
    }

    // The values of the last step's DWStatistic by label.
    std::vector<std::pair<std::string, double>> dw_entries() const {
        std::vector<std::pair<std::string, double>> out;
        const auto& steps = output->tree().steps;
        if (steps.empty()) return out;
        auto walk = [&](auto&& self, const node& n) -> void {
            if (n.type == node_type::level) {
                for (const auto& child : n.children) self(self, *child);
            } else if (n.name == "DWStatistic") {
                for (const auto& row : n.rows) {
                    std::string label;
                    double v = std::nan("");
                    for (size_t j = 0; j < n.columns.size() && j < row.size(); ++j) {
                        if (n.columns[j].name == "Label") label = row[j].text;
                        if (n.columns[j].name == "Value")
                            v = row[j].t == value::type::integer ? static_cast<double>(row[j].integer) : row[j].number;
                    }
                    out.emplace_back(label, v);
                }
            }
        };
        for (const auto& n : steps.back().nodes) walk(walk, *n);
        return out;
    }
    // The entry of the last DWStatistic that has it.
    double entry(const std::string& label) const {
        const auto entries = dw_entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->first == label) return it->second;
        ADD_FAILURE() << "no entry " << label;
        return std::nan("");
    }
};

TEST_F(DurbinWatsonProgram, ExactPValuesMatchImhof) {
    const imhof_case longley = load("longley"), weighted = load("longley_weighted"), noint = load("n23_k2_noint"),
                     large = load("n501_k2");
    std::vector<double> w(16);
    for (int i = 0; i < 16; ++i) w[i] = 1 + i % 3;
    write_member("longley", longley.rows, 8, w);
    write_member("noint", noint.rows, 4);
    write_member("large", large.rows, 4);
    const struct {
        const char* program;
        const imhof_case* expected;
    } runs[] = {
        {"proc lfx data=longley plots=none; model y = x1-x6 / dw dwprob; run; quit;", &longley},
        {"proc lfx data=longley plots=none; weight w; model y = x1-x6 / dw dwprob; run; quit;", &weighted},
        {"proc lfx data=noint plots=none; model y = x1 x2 / noint dw dwprob; run; quit;", &noint},
        {"proc lfx data=large plots=none; model y = x1 x2 / dw dwprob; run; quit;", &large},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.program);
        const auto outcomes = run(r.program);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].return_code, 0) << session.log().copy();
        EXPECT_NEAR(entry("Durbin-Watson D"), r.expected->d, 1e-9 * r.expected->d);
        EXPECT_NEAR(entry("Pr < DW"), r.expected->p, 1e-8);
        EXPECT_NEAR(entry("Pr > DW"), 1 - r.expected->p, 1e-8);
    }
}

// The exact p-value of fits whose design the old rows did not describe:
// after REWEIGHT gives observations 1 to 6 weight 30 (the rows scaled by
// the square roots of the weights, as for a WEIGHT variable), and a nearly
// collinear design (1 - R^2 of x3 on x1 and x2 about 4e-8) that the fit
// accepts.  Expected: lmtest::dwtest and Imhof's formula
// (tests/oracle/refits/refits_oracle.R).
TEST_F(DurbinWatsonProgram, ExactPValuesAfterReweightAndOnCollinearDesigns) {
    const auto e = model_test::read_expected(LFX_ORACLE_DIR "/refits/data/expected.csv");
    const struct {
        const char* key;
        const char* program;
    } runs[] = {
        {"dw_weighted",
         "proc lfx data=f.stackloss plots=none; model stack_loss = air_flow water_temp acid_conc / dw dwprob; run;"
         " reweight obs. <= 6 / weight=30; run; quit;"},
        {"dw_collinear", "proc lfx data=f.collinear plots=none; model y = x1 x2 x3 / dw dwprob; run; quit;"},
    };
    ASSERT_LT(e.at("collinear.one_minus_r2"), 1e-7);
    for (const auto& r : runs) {
        SCOPED_TRACE(r.key);
        const size_t from = session.log().copy().size();
        run(std::string("libname f '" LFX_ORACLE_DIR "/refits/data';\n") + r.program);
        const std::string log = session.log().copy().substr(from);
        const std::string key = r.key;
        EXPECT_NEAR(entry("Durbin-Watson D"), e.at(key + ".d"), 1e-9 * e.at(key + ".d")) << log;
        EXPECT_NEAR(entry("Pr < DW"), e.at(key + ".p"), 1e-8) << log;
        EXPECT_EQ(log.find("could not be computed"), std::string::npos) << log;
    }
}

// A model without regressors or intercept leaves no residual to take
// differences of: D and the autocorrelation are missing, not 0, and no
// p-value is attempted.
TEST_F(DurbinWatsonProgram, NoStatisticWithoutResiduals) {
    write_member("few", {1, 1, 2, 3, 1, 2, 1, 4, 1, 3, 5, 2, 1, 4, 3, 6}, 4);
    run("proc lfx data=few plots=none; model y = / noint dw dwprob; run; quit;");
    EXPECT_TRUE(lfx::is_missing(entry("Durbin-Watson D")));
    EXPECT_TRUE(lfx::is_missing(entry("1st Order Autocorrelation")));
    EXPECT_EQ(entry("Number of Observations"), 0);
    EXPECT_EQ(session.log().copy().find("could not be computed"), std::string::npos) << session.log().copy();
}

// Rows of several buffer loads: written to the utility file (a failing write
// ends the step with an error) and read back to the same p-value as rows
// held in memory.
TEST_F(DurbinWatsonProgram, RowsGoThroughTheUtilityFile) {
    const int n = 30000;
    std::vector<double> rows(static_cast<size_t>(n) * 4);
    uint64_t seed = 99;
    auto uniform = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < n; ++i) {
        const double x1 = 1e6 + uniform(), x2 = static_cast<double>(i) / n + uniform();
        rows[4 * i] = 1;
        rows[4 * i + 1] = x1;
        rows[4 * i + 2] = x2;
        rows[4 * i + 3] = 3 + x1 - 2 * x2 + uniform();
    }
    write_member("big", rows, 4);
    const std::string program = "proc lfx data=big plots=none; model y = x1 x2 / dw%s; run; quit;";
    char text[128];
    std::snprintf(text, sizeof text, program.c_str(), "");
    int64_t before = lfxhost::utility_files::writes_counted();
    run(text);
    const int64_t without = lfxhost::utility_files::writes_counted() - before;
    std::snprintf(text, sizeof text, program.c_str(), " dwprob");
    before = lfxhost::utility_files::writes_counted();
    auto outcomes = run(text);
    const int64_t with = lfxhost::utility_files::writes_counted() - before;
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].return_code, 0);
    // 30000 rows of four values: several loads of the writer's buffer.
    EXPECT_GE(with - without, 3);
    const double p = entry("Pr < DW");

    lfx::obs::durbin_watson_job job;
    job.want_pvalues = 1;
    job.trailing_count = 1;
    job.max_order = 1;
    job.design_count = 3;
    job.row_count = n;
    job.row_stride = 4;
    job.rows = rows.data();
    job.statistic = entry("Durbin-Watson D");
    ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&job), 0);
    EXPECT_NEAR(p, job.pvalue, 1e-12);
    EXPECT_GT(p, 0.01);
    EXPECT_LT(p, 0.99);

    // The first write of the rows fails as on a full disk.
    lfxhost::utility_files::fail_write_at(without + 1);
    outcomes = run(text);
    lfxhost::utility_files::fail_write_at(0);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_GE(outcomes[0].severity, 2);
    EXPECT_NE(session.log().copy().find("cannot be written: no space is left on the device of WORK."),
              std::string::npos);
    EXPECT_EQ(session.log().copy().find("A host request failed"), std::string::npos);
}

}  // namespace
