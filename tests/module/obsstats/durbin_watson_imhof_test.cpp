// Exact Durbin-Watson probabilities of orders 1 to 4 against Imhof's
// formula integrated at 30 digits (tests/oracle/dw/imhof_oracle.py writes
// dw_imhof_cases.txt): designs whose row counts are multiples of every
// order, of some and of none; with and without an intercept, weighted,
// zero-padded ends, and Longley's raw columns.  Designs of 3 to 16 rows
// that leave 2 to 9 residual degrees of freedom against the closed form
// (two) or the same integral (small_n_oracle.py writes dw_small_cases.txt),
// and designs of many columns beside their rows (many_columns_oracle.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <initializer_list>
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

std::vector<imhof_case> load(const char* file = "dw_imhof_cases.txt") {
    std::ifstream in(std::string(LFX_ORACLE_DIR) + "/dw/" + file);
    std::vector<imhof_case> out;
    std::string word;
    in >> word;
    while (word == "case") {
        imhof_case c;
        in >> c.name >> c.n >> c.design_count >> c.no_constant >> c.padded >> c.orders;
        c.rows.resize(static_cast<size_t>(c.n) * (c.design_count + 1));
        for (double& v : c.rows) in >> v;
        // "order j d p" lines, as many as the case has probabilities.
        word.clear();
        while (in >> word && word == "order") {
            int order = 0;
            double d = 0, p = 0;
            in >> order >> d >> p;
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

// The job of a case, its probabilities of every order into pv (the
// statistics computed from the rows as well when `statistics` is set).
int32_t run_case(const imhof_case& c, std::vector<double>& pv, bool statistics) {
    std::vector<double> stats = c.d;
    stats.resize(static_cast<size_t>(c.orders));
    pv.assign(static_cast<size_t>(c.orders), 0.0);
    durbin_watson_job job = job_for(c, stats.data(), pv.data());
    job.want_statistics = statistics ? 1 : 0;
    if (c.orders == 1) {
        job.statistic = stats[0];
        const int32_t rc = lfx::obs::durbin_watson_pvalues(&job);
        pv[0] = job.pvalue;
        return rc;
    }
    return lfx::obs::durbin_watson_pvalues(&job);
}

// Every order of every case of an oracle file within 1e-9.
void expect_oracle_probabilities(const std::vector<imhof_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> pv;
        ASSERT_EQ(run_case(c, pv, false), 0);
        for (int j = 0; j < c.orders; ++j) EXPECT_NEAR(pv[j], c.p[j], 1e-9) << "order " << j + 1;
    }
}

// Few residual degrees of freedom: a form of few eigenvalues, whose
// characteristic function decays slowly.  n - q = 2 is the closed form.
TEST(DurbinWatsonImhof, DesignsWithFewResidualDegreesOfFreedom) {
    const auto cases = load("dw_small_cases.txt");
    ASSERT_GE(cases.size(), 40u);
    expect_oracle_probabilities(cases);
    // The four rows of the first case: D = 0.84066 has P(D <= d) = 0.0012,
    // (2/pi) atan(sqrt((d - l1) / (l2 - d))).
    EXPECT_EQ(cases[0].name, "four_rows_k1");
    EXPECT_NEAR(cases[0].p[0], 0.0012, 5e-5);
}

// Many columns beside the rows (25 to 29 residual degrees of freedom):
// every interval known to hold an eigenvalue of the form straddles d, the
// inversion has no bounds, and the eigenvalues give the probability.
TEST(DurbinWatsonImhof, DesignsOfManyColumnsBesideTheirRows) {
    const auto cases = load("dw_many_columns_cases.txt");
    ASSERT_EQ(cases.size(), 3u);
    expect_oracle_probabilities(cases);
}

// One residual degree of freedom: D is a constant, and has no probability.
TEST(DurbinWatsonImhof, OneResidualDegreeOfFreedomHasNoProbability) {
    const auto cases = load("dw_small_single.txt");
    ASSERT_EQ(cases.size(), 3u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> pv;
        EXPECT_EQ(run_case(c, pv, true), 9);
        EXPECT_TRUE(std::isnan(pv[0]));
    }
}

// Forms whose law is known in closed form: one positive and one negative
// eigenvalue (z2/z1 is Cauchy); (1, -a, -a): z^2 / (chi2_2 / 2) is F(1, 2),
// P = sqrt(a / (1 + a)); k values 1 and k values -a with k even: chi2_k /
// chi2_k is F(k, k), P = I_{a/(1+a)}(k/2, k/2), a finite binomial sum.
TEST(DurbinWatsonImhof, QuadraticFormsOfKnownLaw) {
    const double pi = 3.14159265358979323846;
    double p = -1;
    for (double a : {1e-6, 0.01, 0.3, 1.0, 7.0, 1e4}) {
        SCOPED_TRACE(a);
        const double two[] = {1, -a};
        ASSERT_EQ(lfx::obs::quadratic_form_probability(two, 2, &p), 0);
        EXPECT_NEAR(p, 2 / pi * std::atan(std::sqrt(a)), 1e-14);
        const double three[] = {-a, 1, -a};
        ASSERT_EQ(lfx::obs::quadratic_form_probability(three, 3, &p), 0);
        EXPECT_NEAR(p, std::sqrt(a / (1 + a)), 1e-10);
        for (int k : {2, 4, 10, 40}) {
            std::vector<double> values;
            for (int i = 0; i < k; ++i) {
                values.push_back(2.5);  // a scale: the law does not change
                values.push_back(-2.5 * a);
            }
            ASSERT_EQ(lfx::obs::quadratic_form_probability(values.data(), static_cast<int32_t>(values.size()), &p), 0);
            const int n = k / 2;
            const double x = a / (1 + a);
            double want = 0;
            for (int j = n; j <= 2 * n - 1; ++j)
                want += std::exp(std::lgamma(2 * n) - std::lgamma(j + 1) - std::lgamma(2 * n - j) + j * std::log(x) +
                                 (2 * n - 1 - j) * std::log1p(-x));
            EXPECT_NEAR(p, want, 1e-10) << k;
        }
    }
    // One sign only: 0 or 1 without an integral; nothing nonzero: refused.
    const double positive[] = {0.5, 2, 0};
    ASSERT_EQ(lfx::obs::quadratic_form_probability(positive, 3, &p), 0);
    EXPECT_EQ(p, 0);
    const double negative[] = {-0.5, -2, -1};
    ASSERT_EQ(lfx::obs::quadratic_form_probability(negative, 3, &p), 0);
    EXPECT_EQ(p, 1);
    const double zero[] = {0, 0};
    EXPECT_EQ(lfx::obs::quadratic_form_probability(zero, 2, &p), -1);
}

int64_t polls_seen = 0;
int64_t poll_stop_at = 0;  // the look that finds an interrupt; 0 none
int32_t counting_poll() { return ++polls_seen == poll_stop_at ? 1 : 0; }

// The eigenvalue path looks for an interrupt as the inversion does: a row
// of each pass, a column of the basis, an order; one found at any of those
// looks stops the computation.
TEST(DurbinWatsonImhof, AnInterruptStopsTheEigenvaluePath) {
    const auto cases = load("dw_small_cases.txt");
    int checked = 0;
    for (const auto& c : cases) {
        if (c.n < 12 || c.orders < 4) continue;
        SCOPED_TRACE(c.name);
        std::vector<double> stats(4), pv(4);
        durbin_watson_job looked = job_for(c, stats.data(), pv.data());
        looked.want_statistics = 1;
        looked.interrupt_poll = &counting_poll;
        polls_seen = 0;
        poll_stop_at = 0;
        ASSERT_EQ(lfx::obs::durbin_watson_pvalues(&looked), 0);
        const int64_t total = polls_seen;
        ASSERT_GT(total, 3 * c.n);
        for (int64_t at : {int64_t{1}, total / 2, total - 1, total}) {
            SCOPED_TRACE(at);
            durbin_watson_job job = job_for(c, stats.data(), pv.data());
            job.want_statistics = 1;
            job.interrupt_poll = &counting_poll;
            polls_seen = 0;
            poll_stop_at = at;
            EXPECT_EQ(lfx::obs::durbin_watson_pvalues(&job), lfx::obs::dw_stopped);
        }
        poll_stop_at = 0;
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

}  // namespace
