// Exact Durbin-Watson probabilities of orders 1 to 4 against Imhof's
// formula integrated at 30 digits (tests/oracle/dw/imhof_oracle.py writes
// dw_imhof_cases.txt): designs whose row counts are multiples of every
// order, of some and of none; with and without an intercept, weighted,
// zero-padded ends, and Longley's raw columns.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "obsstats/durbin_watson.h"

namespace {

using lfx::obs::durbin_watson_job;

struct imhof_case {
    std::string name;
    int n = 0, design_count = 0, no_constant = 0, padded = 0, orders = 0;
    std::vector<double> rows;
    std::vector<double> d, p;
};

std::vector<imhof_case> load() {
    std::ifstream in(std::string(LFX_ORACLE_DIR) + "/dw/dw_imhof_cases.txt");
    std::vector<imhof_case> out;
    std::string word;
    while (in >> word && word == "case") {
        imhof_case c;
        in >> c.name >> c.n >> c.design_count >> c.no_constant >> c.padded >> c.orders;
        c.rows.resize(static_cast<size_t>(c.n) * (c.design_count + 1));
        for (double& v : c.rows) in >> v;
        for (int j = 1; j <= c.orders; ++j) {
            int order = 0;
            double d = 0, p = 0;
            in >> word >> order >> d >> p;
            c.d.push_back(d);
            c.p.push_back(p);
        }
        out.push_back(std::move(c));
    }
    return out;
}

durbin_watson_job job_for(const imhof_case& c, double* stats, double* pv) {
    durbin_watson_job job;
    job.zero_padded_ends = static_cast<int16_t>(c.padded);
    job.want_pvalues = 1;
    job.trailing_count = 1;
    job.design_count = c.design_count;
    job.no_constant_column = static_cast<int16_t>(c.no_constant);
    job.max_order = c.orders;
    job.row_count = c.n;
    job.row_stride = c.design_count + 1;
    job.rows = c.rows.data();
    job.statistics = stats;
    job.pvalues = pv;
    return job;
}

TEST(DurbinWatsonImhof, ExactProbabilitiesOfOrdersOneToFour) {
    const auto cases = load();
    ASSERT_EQ(cases.size(), 12u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> stats = c.d, pv(c.d.size());
        durbin_watson_job job = job_for(c, stats.data(), pv.data());
        ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&job), 0);
        for (int j = 0; j < c.orders; ++j) EXPECT_NEAR(pv[j], c.p[j], 1e-8) << "order " << j + 1;
    }
}

TEST(DurbinWatsonImhof, StatisticsOfTheRowsFit) {
    for (const auto& c : load()) {
        SCOPED_TRACE(c.name);
        std::vector<double> stats(c.d.size()), pv(c.d.size());
        durbin_watson_job job = job_for(c, stats.data(), pv.data());
        job.want_statistics = 1;
        job.want_pvalues = 0;
        ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&job), 0);
        for (int j = 0; j < c.orders; ++j) EXPECT_NEAR(stats[j], c.d[j], 1e-9 * c.d[j]) << "order " << j + 1;
    }
}

}  // namespace
