// Durbin-Watson statistics and exact p-values of the stored-rows routine,
// against lmtest::dwtest (exact) and car::durbinWatsonTest
// (tests/oracle/dw/dw_oracle.R writes dw_cases.txt).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "obsstats/durbin_watson.h"

namespace {

using lfx::obs::durbin_watson_job;

struct dw_case {
    std::string name;
    int n = 0, k = 0, intercept = 1;
    std::vector<double> rows;  // n rows: 1, x_1..x_k, y
    double d = 0, p_low = 0, p_high = 0, rho = 0, d_lag[3] = {0, 0, 0};
};

std::vector<dw_case> load_cases() {
    std::ifstream in(std::string(LFX_ORACLE_DIR) + "/dw/dw_cases.txt");
    std::vector<dw_case> out;
    std::string word;
    while (in >> word) {
        if (word != "case") break;
        dw_case c;
        in >> c.name >> c.n >> c.k >> c.intercept;
        for (int i = 0; i < c.n; ++i) {
            c.rows.push_back(1);
            for (int j = 0; j <= c.k; ++j) {
                double v;
                in >> v;
                c.rows.push_back(v);
            }
        }
        in >> word >> c.d >> c.p_low >> c.p_high >> c.rho >> c.d_lag[0] >> c.d_lag[1] >> c.d_lag[2];
        out.push_back(c);
    }
    return out;
}

durbin_watson_job job_for(const dw_case& c) {
    durbin_watson_job job;
    job.want_pvalues = 1;
    job.trailing_count = 1;
    job.max_order = 1;
    // With an intercept the leading 1 is the constant column; without one it
    // is not a design column.
    job.design_count = c.k + 1;
    job.no_constant_column = c.intercept ? 0 : 1;
    job.row_count = c.n;
    job.row_stride = c.k + 2;
    job.rows = c.rows.data();
    return job;
}

TEST(DurbinWatson, StatisticsAndExactPValuesAgainstR) {
    const auto cases = load_cases();
    ASSERT_GE(cases.size(), 10u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        durbin_watson_job job = job_for(c);
        job.want_statistics = 1;
        // n10_k6 (seven columns in ten rows) leaves three residual degrees
        // of freedom: its p-value comes from the form's eigenvalues.
        ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&job), 0);
        EXPECT_NEAR(job.statistic, c.d, 1e-10 * std::max(1.0, c.d));
        EXPECT_EQ(job.used_count, c.n);
        EXPECT_NEAR(job.pvalue, c.p_low, 2e-4);
        EXPECT_NEAR(1 - job.pvalue, c.p_high, 2e-4);
        // Given D rather than computing it.
        durbin_watson_job given = job_for(c);
        given.statistic = c.d;
        ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&given), 0);
        EXPECT_NEAR(given.pvalue, job.pvalue, 1e-9);
    }
}

TEST(DurbinWatson, HigherOrderStatisticsAgainstR) {
    for (const auto& c : load_cases()) {
        SCOPED_TRACE(c.name);
        durbin_watson_job job = job_for(c);
        job.want_statistics = 1;
        job.want_pvalues = 0;
        job.max_order = 4;
        double stats[4], pv[4];
        job.statistics = stats;
        job.pvalues = pv;
        ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&job), 0);
        EXPECT_NEAR(stats[0], c.d, 1e-10);
        for (int L = 0; L < 3; ++L) EXPECT_NEAR(stats[L + 1], c.d_lag[L], 1e-10);
    }
}

TEST(DurbinWatson, HigherOrderPValuesAgainstMonteCarlo) {
    const auto cases = load_cases();
    std::ifstream in(std::string(LFX_ORACLE_DIR) + "/dw/dw_mc.txt");
    std::string name;
    int checked = 0;
    while (in >> name) {
        double p[4], se[4];
        for (double& v : p) in >> v;
        for (double& v : se) in >> v;
        SCOPED_TRACE(name);
        const dw_case* c = nullptr;
        for (const auto& k : cases)
            if (k.name == name) c = &k;
        ASSERT_NE(c, nullptr);
        durbin_watson_job job = job_for(*c);
        job.want_statistics = 1;
        job.max_order = 4;
        double stats[4], pv[4];
        job.statistics = stats;
        job.pvalues = pv;
        ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&job), 0);
        for (int L = 0; L < 4; ++L) EXPECT_NEAR(pv[L], p[L], 3 * se[L] + 1e-4) << "order " << L + 1;
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

TEST(DurbinWatson, AnOrderAboveHalfTheRowsFailsAlone) {
    // Seven usable rows: orders 1..3 are computable, order 4 (n < 2j) not.
    auto c = load_cases().at(0);  // n = 10, one regressor
    durbin_watson_job job = job_for(c);
    job.row_count = 7;
    job.want_statistics = 1;
    job.max_order = 4;
    double stats[4], pv[4];
    job.statistics = stats;
    job.pvalues = pv;
    ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&job), 0);
    for (int L = 0; L < 3; ++L) EXPECT_FALSE(std::isnan(pv[L])) << L;
    EXPECT_TRUE(std::isnan(pv[3]));
}

TEST(DurbinWatson, RowsWithAMissingValueAreSkippedAndNotNeighbours) {
    auto cases = load_cases();
    const dw_case& c = cases.at(3);  // n = 30, one regressor... any will do
    std::vector<double> rows = c.rows;
    // Insert a row with a missing response after row 5: statistics unchanged.
    const int t = c.k + 2;
    std::vector<double> bad(t, 1.0);
    bad[t - 1] = std::numeric_limits<double>::quiet_NaN();
    rows.insert(rows.begin() + 5 * t, bad.begin(), bad.end());
    durbin_watson_job job = job_for(c);
    job.rows = rows.data();
    job.row_count = c.n + 1;
    job.want_statistics = 1;
    ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&job), 0);
    EXPECT_EQ(job.used_count, c.n);
    EXPECT_NEAR(job.statistic, c.d, 1e-10);
    EXPECT_NEAR(job.pvalue, c.p_low, 2e-4);
}

TEST(DurbinWatson, FailureCodes) {
    auto c = load_cases().at(0);
    // Too few usable rows for the design and the response.
    durbin_watson_job few = job_for(c);
    few.row_count = c.k + 1;
    few.want_statistics = 1;
    EXPECT_EQ(lfx::obs::durbin_watson_pvalues(&few), 9);
    EXPECT_TRUE(std::isnan(few.pvalue));
    // A missing statistic: 9 and a missing p-value.
    durbin_watson_job miss = job_for(c);
    miss.statistic = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(lfx::obs::durbin_watson_pvalues(&miss), 9);
    EXPECT_TRUE(std::isnan(miss.pvalue));
    // k > 1 without arrays.
    durbin_watson_job arr = job_for(c);
    arr.max_order = 2;
    EXPECT_EQ(lfx::obs::durbin_watson_pvalues(&arr), -2);
    // All-zero residuals: statistics missing, the fit is computable.
    std::vector<double> rows = c.rows;
    const int t = c.k + 2;
    for (int i = 0; i < c.n; ++i) rows[i * t + t - 1] = 2 * rows[i * t + 1];
    durbin_watson_job exact = job_for(c);
    exact.rows = rows.data();
    exact.want_statistics = 1;
    EXPECT_EQ(lfx::obs::durbin_watson_pvalues(&exact), 9);
    EXPECT_TRUE(std::isnan(exact.statistic));
}

TEST(DurbinWatson, TailsAreExactlyZeroOrOne) {
    auto c = load_cases().at(3);
    for (double d : {0.01, 3.99}) {
        durbin_watson_job job = job_for(c);
        job.statistic = d;
        ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&job), 0);
        EXPECT_EQ(job.pvalue, d < 2 ? 0.0 : 1.0) << d;
    }
}

TEST(DurbinWatson, ComplexSquareRoot) {
    struct {
        double re, im, want_re, want_im;
    } cases[] = {{-4, 0, 0, 2}, {0, -2, 1, -1}, {0, 2, 1, 1}, {3, 4, 2, 1}, {-3, 4, 1, 2}, {-3, -4, 1, -2}};
    for (const auto& k : cases) {
        lfx::obs::complex_value z{k.re, k.im}, w;
        lfx::obs::complex_sqrt(&z, &w);
        EXPECT_NEAR(w.re, k.want_re, 1e-15) << k.re << " " << k.im;
        EXPECT_NEAR(w.im, k.want_im, 1e-15) << k.re << " " << k.im;
    }
    lfx::obs::complex_value big{3e200, 4e200};
    EXPECT_NEAR(lfx::obs::complex_abs(&big) / 5e200, 1.0, 1e-15);
}

}  // namespace

namespace {
int64_t polls_seen = 0;
int64_t poll_stop_at = 0;  // the look that finds an interrupt; 0 none
int32_t counting_poll() { return ++polls_seen == poll_stop_at ? 1 : 0; }
}  // namespace

TEST(DurbinWatson, AnInterruptStopsTheComputationAtAnyOfItsLooks) {
    const auto cases = load_cases();
    int inverted = 0;
    for (const auto& c : cases) {
        if (c.n < 30) continue;
        SCOPED_TRACE(c.name);
        durbin_watson_job plain = job_for(c);
        plain.want_statistics = 1;
        ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&plain), 0);
        // Looks that find nothing leave the p-value as it was, and count
        // the looks of the whole computation.
        durbin_watson_job looked = job_for(c);
        looked.want_statistics = 1;
        looked.interrupt_poll = &counting_poll;
        polls_seen = 0;
        poll_stop_at = 0;
        ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&looked), 0);
        EXPECT_EQ(looked.pvalue, plain.pvalue);
        // Fits whose p-value is 0 or 1 without an inversion are left out.
        if (looked.terms_used == 0) continue;
        ++inverted;
        const int64_t total = polls_seen, n = c.n, q = c.k + c.intercept;
        // A look a row in the passes that set up the inversion (one for the
        // columns' projections when there are two or more, one for their
        // triangular factor, one for the crossproducts), one a pivot of the
        // factorisation of the crossproducts, then a look a row in each pass
        // of the inversion and one a pivot of each frequency's factorisation.
        const int64_t before = (q > 1 ? 3 : 2) * n + q;
        ASSERT_GT(total, before + n);
        // An interrupt found at the first look, in each pass over the rows
        // or at the last looks of the factorisations stops it all.
        for (int64_t at : {int64_t{1}, n + 2, 2 * n + 3, before, before + 1, before + n / 2, total - 1, total}) {
            SCOPED_TRACE(at);
            durbin_watson_job job = job_for(c);
            job.want_statistics = 1;
            job.interrupt_poll = &counting_poll;
            polls_seen = 0;
            poll_stop_at = at;
            EXPECT_EQ(lfx::obs::durbin_watson_pvalues(&job), lfx::obs::dw_stopped);
            EXPECT_TRUE(std::isnan(job.pvalue));
        }
        poll_stop_at = 0;
    }
    EXPECT_GE(inverted, 3);
}
