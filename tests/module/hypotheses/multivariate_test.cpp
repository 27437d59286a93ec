// The multivariate statistics, their F approximations, exact p-values and
// the canonical correlation rows, computed from the error and hypothesis
// SSCP matrices of seeded regressions.  Expected values: car's
// linearHypothesis and cancor (tests/oracle/mtest/mtest_oracle.R),
// statsmodels' multivariate_stats for McKeon's form of the Hotelling-Lawley
// trace (mtest_statsmodels.py) and a seeded Monte Carlo of the null
// distributions (mtest_mc.txt).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "contract/missing.h"
#include "hypotheses/multivariate.h"
#include "matrix/cholesky.h"
#include "matrix/packed.h"

namespace {

using namespace lfx;

// Private pools of the exact distributions, from the C heap.
struct heap_pools {
    struct pool : memory_pool {
        std::vector<void*> blocks;
    };
    exact_pool_source source{&create, &destroy, this};
    static void* allocate(memory_pool* p, int64_t size, int64_t) {
        void* b = std::calloc(1, static_cast<size_t>(size));
        static_cast<pool*>(p)->blocks.push_back(b);
        return b;
    }
    static int64_t release(memory_pool*, void*, int64_t, int64_t) { return 0; }
    static memory_pool* create(void*) {
        auto* p = new pool;
        p->allocate = allocate;
        p->free = release;
        return p;
    }
    static void destroy(memory_pool* p, void*) {
        auto* self = static_cast<pool*>(p);
        for (void* b : self->blocks) std::free(b);
        delete self;
    }
};

struct oracle_case {
    std::string name, hl_form;
    int p = 0, q = 0, ve = 0;
    std::vector<double> E, H, theta, cancor;
    std::vector<std::vector<double>> stats, canrows;
};

std::vector<double> numbers(std::istringstream& in) {
    std::vector<double> v;
    for (std::string w; in >> w;) v.push_back(w == "NA" ? missing_dot() : std::strtod(w.c_str(), nullptr));
    return v;
}

std::vector<oracle_case> read_cases() {
    std::vector<oracle_case> cases;
    std::ifstream in(LFX_ORACLE_DIR "/mtest/mtest_cases.txt");
    std::string line;
    oracle_case c;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "case") {
            c = oracle_case{};
            words >> c.name >> c.p >> c.q >> c.ve >> c.hl_form;
        } else if (tag == "E") {
            c.E = numbers(words);
        } else if (tag == "H") {
            c.H = numbers(words);
        } else if (tag == "theta") {
            c.theta = numbers(words);
        } else if (tag == "cancor") {
            c.cancor = numbers(words);
        } else if (tag == "stat") {
            std::vector<double> row = numbers(words);
            c.stats.emplace_back(row.begin() + 1, row.end());  // after the statistic's number
        } else if (tag == "canrow") {
            c.canrows.push_back(numbers(words));
        } else if (tag == "end") {
            cases.push_back(c);
        }
    }
    return cases;
}

std::map<std::string, std::vector<double>> read_statsmodels() {
    std::map<std::string, std::vector<double>> rows;
    std::ifstream in(LFX_ORACLE_DIR "/mtest/mtest_statsmodels.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag, name;
        words >> tag >> name;
        if (tag == "hl") rows[name] = numbers(words);
    }
    return rows;
}

std::vector<double> packed(const std::vector<double>& full, int p) {
    std::vector<double> out(static_cast<size_t>(packed_size(p)));
    for (int i = 0; i < p; ++i)
        for (int j = 0; j <= i; ++j) out[static_cast<size_t>(packed_index(i, j))] = full[static_cast<size_t>(i * p + j)];
    return out;
}

// Eigenvalues of (E + H)^-1 H and the singular count, as the statement
// gets them.
std::vector<double> roots(const oracle_case& c, int* rc) {
    std::vector<double> H = packed(c.H, c.p), T = packed(c.E, c.p);
    for (size_t i = 0; i < T.size(); ++i) T[i] += H[i];
    std::vector<double> values(static_cast<size_t>(c.p)), vectors(static_cast<size_t>(c.p * c.p)),
        work(static_cast<size_t>(9 * c.p));
    *rc = gen_sym_eigen(c.p, H.data(), T.data(), values.data(), c.p, vectors.data(), work.data(), 1e-9);
    return values;
}

bool is_dot(double x) { return std::bit_cast<uint64_t>(x) == missing_bits('.'); }
bool is_code(double x, char c) { return std::bit_cast<uint64_t>(x) == missing_bits(c); }

void expect_close(double actual, double expected, double tolerance, const std::string& where) {
    if (is_missing(expected)) {
        EXPECT_TRUE(is_dot(actual)) << where << " got " << actual;
        return;
    }
    EXPECT_NEAR(actual, expected, tolerance * std::max(1.0, std::fabs(expected))) << where;
}

const char* const statistic_names[4] = {"Wilks", "Pillai", "Hotelling-Lawley", "Roy"};

TEST(MultivariateTests, StatisticsMatchCarAndStatsmodels) {
    const auto cases = read_cases();
    const auto mckeon = read_statsmodels();
    ASSERT_EQ(cases.size(), 6u);
    for (const oracle_case& c : cases) {
        int rc = -1;
        const std::vector<double> theta = roots(c, &rc);
        EXPECT_EQ(rc, 0) << c.name;
        for (int i = 0; i < c.p; ++i) {
            EXPECT_NEAR(theta[static_cast<size_t>(i)], c.theta[static_cast<size_t>(i)], 1e-10) << c.name << " root " << i;
            if (i > 0) {
                EXPECT_GE(theta[static_cast<size_t>(i - 1)], theta[static_cast<size_t>(i)]) << c.name;
            }
        }
        double record[multstat_size];
        int32_t missing = 0;
        ASSERT_EQ(compute_multivariate_tests(theta.data(), c.p, c.ve, c.q, rc, 0, record, &missing), 0);
        EXPECT_EQ(record[0], std::min(c.p, c.q));
        for (int i = 0; i < 4; ++i) {
            std::vector<double> expected = c.stats[static_cast<size_t>(i)];
            if (i == 2 && c.hl_form == "mckeon") {
                ASSERT_TRUE(mckeon.count(c.name)) << c.name;
                expected = mckeon.at(c.name);
            }
            const double* at = record + multstat_value(i);
            const std::string where = c.name + " " + statistic_names[i];
            expect_close(at[0], expected[0], 1e-8, where + " value");
            expect_close(at[1], expected[1], 1e-8, where + " F");
            expect_close(at[2], expected[2], 1e-12, where + " df1");
            expect_close(at[3], expected[3], 1e-12, where + " df2");
            expect_close(at[4], expected[4], 1e-8, where + " p");
            EXPECT_TRUE(is_dot(record[multstat_exact_p(i)])) << where;
        }
    }
}

TEST(MultivariateTests, CanonicalCorrelationRowsMatchCancorAndTheirFormulas) {
    for (const oracle_case& c : read_cases()) {
        int rc = -1;
        const std::vector<double> theta = roots(c, &rc);
        for (size_t i = 0; i < c.cancor.size(); ++i)
            EXPECT_NEAR(theta[i], c.cancor[i], 1e-10) << c.name << " squared canonical correlation " << i;
        std::vector<cancorr_row> rows(static_cast<size_t>(c.p));
        const int32_t t = compute_canonical_correlations(theta.data(), c.p, c.ve, c.q, rc, rows.data());
        ASSERT_EQ(t, std::min(c.p, c.q)) << c.name;
        ASSERT_EQ(static_cast<size_t>(t), c.canrows.size()) << c.name;
        EXPECT_EQ(rows[0].row_count, t);
        double sum = 0;
        for (int i = 0; i < t; ++i) sum += theta[static_cast<size_t>(i)] / (1 - theta[static_cast<size_t>(i)]);
        for (int i = 0; i < t; ++i) {
            const cancorr_row& row = rows[static_cast<size_t>(i)];
            const std::vector<double>& e = c.canrows[static_cast<size_t>(i)];
            const std::string where = c.name + " row " + std::to_string(i);
            expect_close(row.can_corr, e[1], 1e-9, where + " CanCorr");
            expect_close(row.adj_can_corr, e[2], 1e-9, where + " AdjCanCorr");
            expect_close(row.std_err, e[3], 1e-9, where + " StdErr");
            expect_close(row.likelihood_ratio, e[4], 1e-9, where + " LikelihoodRatio");
            expect_close(row.f_value, e[5], 1e-8, where + " F");
            expect_close(row.num_df, e[6], 1e-12, where + " NumDF");
            expect_close(row.den_df, e[7], 1e-12, where + " DenDF");
            expect_close(row.prob_f, e[8], 1e-8, where + " ProbF");
            EXPECT_NEAR(row.eigenvalue, theta[static_cast<size_t>(i)] / (1 - theta[static_cast<size_t>(i)]), 1e-12);
            EXPECT_NEAR(row.proportion, row.eigenvalue / sum, 1e-12) << where;
            if (i + 1 < t) {
                EXPECT_NEAR(row.difference, row.eigenvalue - rows[static_cast<size_t>(i + 1)].eigenvalue, 1e-12);
            }
        }
        EXPECT_TRUE(is_code(rows[static_cast<size_t>(t - 1)].difference, '_')) << c.name;
        EXPECT_NEAR(rows[static_cast<size_t>(t - 1)].cumulative, 1, 1e-12) << c.name;
        // The first row's likelihood ratio is Wilks' lambda with its F.
        double record[multstat_size];
        int32_t missing = 0;
        compute_multivariate_tests(theta.data(), c.p, c.ve, c.q, rc, 0, record, &missing);
        EXPECT_NEAR(rows[0].f_value, record[4], 1e-10 * record[4]) << c.name;
    }
}

TEST(MultivariateTests, ExactPValues) {
    heap_pools pools;
    // s = 1: the exact distributions of Wilks' lambda, the Hotelling-Lawley
    // trace and Roy's root are the F distribution of the approximation, and
    // Pillai's adjusted degrees of freedom are its own.
    for (const oracle_case& c : read_cases()) {
        if (std::min(c.p, c.q) != 1) continue;
        int rc = -1;
        const std::vector<double> theta = roots(c, &rc);
        double record[multstat_size];
        int32_t missing = 1;
        ASSERT_EQ(compute_multivariate_tests(theta.data(), c.p, c.ve, c.q, rc, 1, record, &missing, &pools.source), 0);
        EXPECT_EQ(missing, 0);
        for (int i = 0; i < 4; ++i) {
            const double approximate = record[multstat_value(i) + 4];
            EXPECT_NEAR(record[multstat_exact_p(i)], approximate, 1e-8 * approximate) << c.name << " " << statistic_names[i];
        }
        EXPECT_EQ(record[37 + 8], record[5 + 8]) << c.name;  // Pillai: the same degrees of freedom
        EXPECT_EQ(record[38 + 8], record[6 + 8]) << c.name;
    }
    // s = 2 and 3: against the Monte Carlo of the null within 4 standard errors.
    std::ifstream in(LFX_ORACLE_DIR "/mtest/mtest_mc.txt");
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        int code = 0, p = 0, q = 0, ve = 0;
        double x = 0, P = 0, se = 0;
        words >> tag >> code >> p >> q >> ve >> x >> P >> se;
        if (tag != "mc") continue;
        double F = 0, nu1 = 0, nu2 = 0;
        const double pvalue = multivariate_test_f(static_cast<char>('0' + code), x, ve + q + 1, q, p, &F, &nu1, &nu2,
                                                  &pools.source);
        EXPECT_NEAR(pvalue, P, 4 * se) << line;
        EXPECT_TRUE(is_dot(F) && is_dot(nu2)) << line;
        EXPECT_EQ(nu1, p * q) << line;
        ++checked;
    }
    EXPECT_EQ(checked, 24);
}

TEST(MultivariateTests, PillaiAdjustedDegreesOfFreedomKeepItsF) {
    heap_pools pools;
    const double theta[3] = {0.6, 0.3, 0.1};
    double record[multstat_size];
    int32_t missing = 0;
    ASSERT_EQ(compute_multivariate_tests(theta, 3, 16, 3, 0, 1, record, &missing, &pools.source), 0);
    EXPECT_EQ(record[44], record[12]);  // the same F value
    EXPECT_NE(record[45], record[13]);  // other degrees of freedom
    EXPECT_NE(record[46], record[14]);
    EXPECT_NEAR(record[45] / record[13], record[46] / record[14], 1e-12);  // both scaled by one factor
}

// An exact distribution that cannot answer (Roy's root beyond 30 roots)
// leaves its p-value missing and flags the note, while the F
// approximations stand.
TEST(MultivariateTests, MissingExactPValueIsFlagged) {
    heap_pools pools;
    std::vector<double> theta(31, 0.1);
    double record[multstat_size];
    int32_t missing = 0;
    ASSERT_EQ(compute_multivariate_tests(theta.data(), 31, 100, 31, 0, 1, record, &missing, &pools.source), 0);
    EXPECT_EQ(missing, 1);
    EXPECT_TRUE(is_dot(record[multstat_exact_p(3)]));
    EXPECT_FALSE(is_missing(record[multstat_value(3) + 4]));
}

TEST(MultivariateTests, DegenerateInputs) {
    double record[multstat_size];
    int32_t missing = 0;
    // q = 0: Lambda 1, traces 0, every F, df and p-value missing.
    const double zeros[2] = {0, 0};
    ASSERT_EQ(compute_multivariate_tests(zeros, 2, 10, 0, 0, 0, record, &missing), 0);
    EXPECT_EQ(record[3], 1);
    EXPECT_EQ(record[11], 0);
    EXPECT_EQ(record[19], 0);
    for (int i = 0; i < 4; ++i)
        for (int k = 1; k <= 4; ++k) EXPECT_TRUE(is_dot(record[multstat_value(i) + k])) << i << " " << k;
    // A root of exactly 1: Lambda 0 with F ".I" and p 0; the Hotelling-Lawley
    // trace and Roy's root infinite, with F ".I" and p 0 (exact p 0 too).
    const double one[2] = {1, 0.3};
    ASSERT_EQ(compute_multivariate_tests(one, 2, 10, 2, 0, 1, record, &missing), 0);
    EXPECT_EQ(record[3], 0);
    EXPECT_TRUE(is_code(record[4], 'I'));
    EXPECT_EQ(record[7], 0);
    for (int i : {2, 3}) {
        const double* at = record + multstat_value(i);
        EXPECT_TRUE(is_code(at[0], 'I') && is_code(at[1], 'I')) << i;
        EXPECT_EQ(at[4], 0) << i;
        EXPECT_EQ(record[multstat_exact_p(i)], 0) << i;
    }
    EXPECT_FALSE(is_missing(record[12]));  // Pillai stays finite
    // Missing roots (an unknown error matrix): every value, F and p-value
    // missing, exact p-values too, without the message of a failed exact
    // p-value; the degrees of freedom stay.
    const double unknown[2] = {missing_dot(), missing_dot()};
    ASSERT_EQ(compute_multivariate_tests(unknown, 2, 10, 2, 0, 1, record, &missing), 0);
    EXPECT_EQ(missing, 0);
    for (int i = 0; i < 4; ++i) {
        const double* at = record + multstat_value(i);
        EXPECT_TRUE(is_dot(at[0]) && is_dot(at[1]) && is_dot(at[4])) << i;
        EXPECT_TRUE(is_dot(record[multstat_exact_p(i)])) << i;
        EXPECT_FALSE(is_missing(at[2]) || is_missing(at[3])) << i;
    }
    // Complements given to their last digits: a root within 1e-18 of 1 is
    // not 1.  Lambda = 1e-18 * 0.7, the Hotelling-Lawley trace 1e18 + 3/7,
    // Roy's root 1e18, Rao's F (t = 2: (1 / sqrt(lambda) - 1) nu2 / nu1)
    // and Pillai's F from s - V = 1e-18 + 0.7.
    const double near[2] = {1, 0.3};
    const double rest[2] = {1e-18, 0.7};
    ASSERT_EQ(compute_multivariate_tests(near, 2, 10, 2, 0, 0, record, &missing, nullptr, rest), 0);
    EXPECT_NEAR(record[3], 0.7e-18, 1e-30);
    EXPECT_NEAR(record[19], 1e18, 1e4);
    EXPECT_NEAR(record[27], 1e18, 1e4);
    const double rao_nu2 = 1 - 2 + (13 - 3.5) * 2;
    EXPECT_NEAR(record[4], (1 / std::sqrt(0.7e-18) - 1) * rao_nu2 / 4, 1e-6 * record[4]);
    EXPECT_NEAR(record[12], 20.0 / 4 * 1.3 / 0.7, 1e-12);  // Pillai: nu2 = 2 (10 - 2 + 2), s - V = 0.7
    // More responses than error degrees of freedom; as many is accepted.
    const double some[3] = {0.5, 0.2, 0.1};
    EXPECT_EQ(compute_multivariate_tests(some, 3, 2, 2, 0, 0, record, &missing), 1);
    EXPECT_EQ(compute_multivariate_tests(some, 3, 3, 2, 0, 0, record, &missing), 0);
    // The singular pivots of E + H reduce the responses.
    EXPECT_EQ(compute_multivariate_tests(some, 3, 2, 2, 1, 0, record, &missing), 0);
    EXPECT_EQ(record[0], 2);
    // s = 1: Roy's F, df and p-value are those of the Hotelling-Lawley trace.
    const double single[1] = {0.4};
    ASSERT_EQ(compute_multivariate_tests(single, 1, 12, 3, 0, 0, record, &missing), 0);
    for (int k = 0; k <= 4; ++k) EXPECT_EQ(record[multstat_value(3) + k], record[multstat_value(2) + k]) << k;
    // An unknown code and a negative statistic.
    double F = 0, nu1 = 0, nu2 = 0;
    EXPECT_TRUE(is_dot(multivariate_test_f('X', 0.5, 20, 2, 3, &F, &nu1, &nu2)));
    EXPECT_EQ(nu1, 6);
    EXPECT_TRUE(is_dot(multivariate_test_f('P', -0.5, 20, 2, 3, &F, &nu1, &nu2)));
    EXPECT_TRUE(is_dot(nu1) && is_dot(F));
    // Lower-case codes are the same approximations.
    double F2 = 0;
    EXPECT_EQ(multivariate_test_f('w', 0.4, 20, 2, 3, &F, &nu1, &nu2), multivariate_test_f('W', 0.4, 20, 2, 3, &F2, &nu1, &nu2));
}

TEST(MultivariateTests, DegenerateCanonicalRows) {
    cancorr_row rows[3];
    // A root of 1: Eigenvalue ".I", Proportion and Cumulative ".", the
    // previous row's Difference "."; the likelihood ratios up to it are 0,
    // so their F is ".I" with p-value 0.
    const double with_one[3] = {1, 0.5, 0.2};
    ASSERT_EQ(compute_canonical_correlations(with_one, 3, 20, 3, 0, rows), 3);
    EXPECT_TRUE(is_code(rows[0].eigenvalue, 'I'));
    EXPECT_TRUE(is_dot(rows[0].proportion) && is_dot(rows[0].cumulative));
    EXPECT_EQ(rows[0].likelihood_ratio, 0);
    EXPECT_TRUE(is_code(rows[0].f_value, 'I'));
    EXPECT_EQ(rows[0].prob_f, 0);
    EXPECT_NEAR(rows[1].proportion, 1.0 / (1 + 0.25), 1e-12);  // 1 / (1 + 0.2 / 0.8)
    const double later[3] = {0.5, 1, 0.2};  // unsorted on purpose: a later root of 1
    compute_canonical_correlations(later, 3, 20, 3, 0, rows);
    EXPECT_TRUE(is_dot(rows[0].difference));
    // All roots 0: proportions 0, likelihood ratios 1.
    const double zeros[3] = {0, 0, 0};
    compute_canonical_correlations(zeros, 3, 20, 3, 0, rows);
    for (const cancorr_row& row : rows) {
        EXPECT_EQ(row.proportion, 0);
        EXPECT_EQ(row.cumulative, 0);
        EXPECT_EQ(row.likelihood_ratio, 1);
        EXPECT_TRUE(is_dot(row.adj_can_corr));  // below 0.0001
    }
    // Two roots closer than 0.02: both adjusted correlations missing.
    const double close[3] = {0.5, 0.49, 0.1};
    compute_canonical_correlations(close, 3, 20, 3, 0, rows);
    EXPECT_TRUE(is_dot(rows[0].adj_can_corr) && is_dot(rows[1].adj_can_corr));
    // One root: its Difference is blank; fewer hypothesis rows than responses
    // give only q rows; none gives no rows.
    EXPECT_EQ(compute_canonical_correlations(close, 3, 20, 1, 0, rows), 1);
    EXPECT_TRUE(is_code(rows[0].difference, '_'));
    EXPECT_EQ(compute_canonical_correlations(close, 3, 20, 0, 0, rows), 0);
    // Missing roots: every value missing, never ".I", and no p-value; the
    // degrees of freedom stay.
    const double unknown[2] = {missing_dot(), missing_dot()};
    ASSERT_EQ(compute_canonical_correlations(unknown, 2, 20, 3, 0, rows), 2);
    for (int i = 0; i < 2; ++i) {
        for (double v : {rows[i].can_corr, rows[i].squ_can_corr, rows[i].eigenvalue, rows[i].proportion,
                         rows[i].likelihood_ratio, rows[i].f_value, rows[i].prob_f})
            EXPECT_TRUE(is_dot(v)) << i;
        EXPECT_FALSE(is_missing(rows[i].num_df) || is_missing(rows[i].den_df)) << i;
    }
    // Complements to their last digits: eigenvalue theta / (1 - theta) of a
    // root within 1e-18 of 1, and a likelihood ratio of 1e-18 * 0.5.
    const double near[2] = {1, 0.5};
    const double rest[2] = {1e-18, 0.5};
    compute_canonical_correlations(near, 2, 20, 3, 0, rows, nullptr, rest);
    EXPECT_NEAR(rows[0].eigenvalue, 1e18, 1e4);
    EXPECT_NEAR(rows[0].likelihood_ratio, 0.5e-18, 1e-30);
    EXPECT_FALSE(is_missing(rows[0].f_value));
    EXPECT_NEAR(rows[1].eigenvalue, 1, 1e-15);
}

}  // namespace
