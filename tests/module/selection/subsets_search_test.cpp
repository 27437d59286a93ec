// The all-subsets search against an exhaustive enumeration of every subset
// on generated data: the lists hold the best models of each size (or
// overall), in order, whatever the correlation of the candidates, with
// forced variables, size limits and collinear candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "selection/subsets.h"

namespace lfx {
namespace {

// Builds regression problems from seeded random numbers, finds the residual of every subset by
// brute force, and holds the search's lists against that ranking. make_problem packs the
// crossproducts into a lower triangle, which run hands to the search and every_subset eliminates
// for itself; expected then ranks the brute-force residuals under the same limits. Both sides name
// a model by a mask whose bit j stands for matrix column j + 1. Packed indexing is symmetric: (2,
// 1) and (1, 2) both give 2 * 3 / 2 + 1 = 4.
int64_t pk(int i, int j) { return i >= j ? int64_t{i} * (i + 1) / 2 + j : int64_t{j} * (j + 1) / 2 + i; }

// Working matrix of order K + 2 (column 0 the intercept, 1..K the
// candidates, K + 1 the dependent): corrected crossproducts.
struct problem {
    int K = 0, n = 0;
    // diag is indexed by the same columns as W and keeps the uncorrected sums of squares; its
    // entry 0 stays zero.
    std::vector<double> W, diag;
};

// Each candidate is rho times the one before plus fresh noise, scaled so that the variance stays
// 1; columns d apart therefore correlate as rho to the power d.
problem make_problem(int K, int n, double rho, unsigned seed, int collinear_with = -1) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    std::vector<std::vector<double>> x(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(K + 1)));
    for (int i = 0; i < n; ++i) {
        double prev = z(g);
        for (int j = 0; j < K; ++j) {
            prev = rho * prev + std::sqrt(1 - rho * rho) * z(g);
            x[i][j] = prev;
        }
        // Columns 0 and 1 are the summands, so only an index of 2 or more can be replaced; -1
        // leaves the data alone. The dependent is formed afterwards and so uses the replaced
        // values.
        if (collinear_with >= 2) x[i][collinear_with] = x[i][0] + x[i][1];
        double yv = z(g);
        // Weights 0.5, 1.0, 1.5 and so on go to every second column, wrapping round at K. With K =
        // 12 they fall on columns 0, 2, 4, 6, 8; with K = 4 on 0, 2, 0, 2, which adds up to 2.0
        // for column 0 and 3.0 for column 2.
        for (int j = 0; j < std::min(K, 5); ++j) yv += 0.5 * (j + 1) * x[i][j * 2 % K];
        x[i][K] = yv;
    }
    problem p;
    p.K = K;
    p.n = n;
    const int m = K + 2;
    p.W.assign(static_cast<size_t>(m) * (m + 1) / 2, 0.0);
    p.diag.assign(static_cast<size_t>(m), 0.0);
    std::vector<double> mean(static_cast<size_t>(K + 1), 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= K; ++j) mean[j] += x[i][j] / n;
    for (int a = 0; a <= K; ++a)
        for (int b = 0; b <= a; ++b) {
            double s = 0, raw = 0;
            for (int i = 0; i < n; ++i) {
                s += (x[i][a] - mean[a]) * (x[i][b] - mean[b]);
                raw += x[i][a] * x[i][b];
            }
            p.W[pk(a + 1, b + 1)] = s;
            if (a == b) p.diag[a + 1] = raw;
        }
    // The corner is what sweeping the intercept leaves there; the crossproducts above are already
    // corrected for the mean, and the rest of column 0 stays zero.
    p.W[0] = -1.0 / n;
    return p;
}

// Residual fraction of every subset, by sweeping the scaled matrix.
std::vector<double> every_subset(const problem& p) {
    const int K = p.K, m = K + 1;
    // Dividing by the roots of both diagonals gives correlations, so the dependent starts at 1 and
    // what elimination leaves of it is 1 - R-square.
    std::vector<double> scaled(static_cast<size_t>(m) * (m + 1) / 2);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j)
            scaled[pk(i, j)] = p.W[pk(i + 1, j + 1)] / std::sqrt(p.W[pk(i + 1, i + 1)] * p.W[pk(j + 1, j + 1)]);
    std::vector<double> rss(size_t{1} << K, 1.0);
    for (uint32_t mask = 1; mask < (1u << K); ++mask) {
        std::vector<double> A(scaled);
        bool ok = true;
        for (int v = 0; v < K && ok; ++v) {
            if (!((mask >> v) & 1)) continue;
            const double d = A[pk(v, v)];
            // On this scale a pivot is the share of a candidate's variance that the earlier ones
            // in the mask leave unexplained. Below 1e-7 the subset counts as singular and its
            // entry becomes NaN.
            if (d < 1e-7) {
                ok = false;
                break;
            }
            for (int i = 0; i < m; ++i) {
                if (i == v) continue;
                const double f = A[pk(i, v)] / d;
                // Row and column v stay untouched while the other rows change, because the factor
                // of each later row still reads them.
                for (int j = 0; j <= i; ++j)
                    if (j != v) A[pk(i, j)] -= f * A[pk(j, v)];
            }
            A[pk(v, v)] = -d;
        }
        rss[mask] = ok ? A[pk(K, K)] : std::nan("");
    }
    return rss;
}

// value is the residual fraction under every criterion, not the criterion itself, so an entry can
// be checked directly against every_subset.
struct listed {
    double value;
    uint32_t mask;
};

// Runs the search; the listed models per list, as candidate masks.
std::vector<std::vector<listed>> run(const problem& p, int criterion, int best, int include, int start, int stop,
                                     double sigma2, int32_t* result, subset_search_context* out = nullptr) {
    std::vector<int32_t> candidates;
    for (int j = 1; j <= p.K + 1; ++j) candidates.push_back(j);
    subset_search_context local;
    subset_search_context& c = out != nullptr ? *out : local;
    EXPECT_EQ(0, subset_search_create(&c, p.W.data(), p.K + 2, candidates.data(), p.K, best, criterion, p.n, 1, include,
                                      sigma2, start, stop, 1.110223024625157e-7, p.diag.data()));
    *result = subset_search(&c);
    // Criterion 1 keeps a list for each model size, list l holding size l + 1; the others keep one
    // list over all sizes.
    const int lists = criterion == 1 ? p.K : 1;
    std::vector<std::vector<listed>> r(static_cast<size_t>(lists));
    for (int l = 0; l < lists; ++l)
        for (int e = 0; e < best; ++e) {
            // Lists lie end to end with best slots each: with best = 3, entry 1 of list 2 is slot
            // 7.
            const size_t at = static_cast<size_t>(l * best + e);
            // An infinite value marks a slot that was not filled, so a list can come out shorter
            // than best.
            if (std::isinf(c.list_values[at])) continue;
            r[l].push_back({c.list_residuals[at], static_cast<uint32_t>(c.list_keys[at])});
        }
    return r;
}

// Lower is better in each branch. 2 is the error mean square, which falls as adjusted R-square
// rises, with 1.0 where no error degrees of freedom remain. 3 gives Cp's order without its
// constant terms: a residual of 0.30 with four variables and P = 0.01 scores 0.30 + 2 * 4 * 0.01 =
// 0.38.
double criterion_of(int criterion, double x, int size, int n1, double P) {
    if (criterion == 2) return n1 - size > 0 ? x / (n1 - size) : 1.0;
    if (criterion == 3) return x + 2.0 * size * P;
    return x;
}

// The brute-force lists: models containing the forced ones, sizes in range
// (the model of the forced ones alone is the summary's, not the search's).
std::vector<std::vector<listed>> expected(const problem& p, const std::vector<double>& rss, int criterion, int best,
                                          int include, int start, int stop, double P) {
    const int lists = criterion == 1 ? p.K : 1;
    std::vector<std::vector<std::pair<double, uint32_t>>> all(static_cast<size_t>(lists));
    const uint32_t forced = (1u << include) - 1;
    for (uint32_t mask = 1; mask < (1u << p.K); ++mask) {
        // Dropping NaN here also keeps the sort below valid, since NaN has no order.
        if ((mask & forced) != forced || (include > 0 && mask == forced) || std::isnan(rss[mask])) continue;
        const int s = std::popcount(mask);
        if (s < start || s > stop || s < 1) continue;
        const double v = criterion_of(criterion, rss[mask], s, p.n - 1, P);
        all[criterion == 1 ? s - 1 : 0].push_back({v, mask});
    }
    std::vector<std::vector<listed>> r(static_cast<size_t>(lists));
    for (int l = 0; l < lists; ++l) {
        std::sort(all[l].begin(), all[l].end());
        for (size_t e = 0; e < all[l].size() && static_cast<int>(e) < best; ++e)
            r[l].push_back({rss[all[l][e].second], all[l][e].second});
    }
    return r;
}

// Entry by entry the same residual, and a model of that residual: models
// that tie (a collinear candidate spans what two others span) may come in
// either order.
void expect_same(const std::vector<std::vector<listed>>& got, const std::vector<std::vector<listed>>& want,
                 const std::vector<double>& rss) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t l = 0; l < got.size(); ++l) {
        ASSERT_EQ(got[l].size(), want[l].size()) << "list " << l;
        for (size_t e = 0; e < got[l].size(); ++e) {
            EXPECT_NEAR(got[l][e].value, want[l][e].value, 1e-12) << "list " << l << " entry " << e;
            EXPECT_NEAR(rss[got[l][e].mask], got[l][e].value, 1e-12) << "list " << l << " entry " << e;
            // The mask is compared only when both neighbours are more than 1e-9 away, because tied
            // models may swap places. The last entry is measured against 9, which no residual
            // fraction reaches, so it counts as apart on that side.
            if (std::fabs(want[l][e].value - (e + 1 < want[l].size() ? want[l][e + 1].value : 9)) > 1e-9 &&
                (e == 0 || std::fabs(want[l][e].value - want[l][e - 1].value) > 1e-9)) {
                EXPECT_EQ(got[l][e].mask, want[l][e].mask) << "list " << l << " entry " << e;
            }
            // Without this, one model listed twice could pass for a tied pair.
            for (size_t f = 0; f < e; ++f) EXPECT_NE(got[l][e].mask, got[l][f].mask);
        }
    }
}

// The same lists up to models that tie: entry by entry the same value, each
// entry a model the list may hold (the forced variables in it, a size in
// range, the list's own size) whose residual is that value, none twice.
void expect_equivalent(const std::vector<std::vector<listed>>& got, const std::vector<std::vector<listed>>& want,
                       const std::vector<double>& rss, int criterion, int include, int start, int stop) {
    ASSERT_EQ(got.size(), want.size());
    const uint32_t forced = (1u << include) - 1;
    for (size_t l = 0; l < got.size(); ++l) {
        ASSERT_EQ(got[l].size(), want[l].size()) << "list " << l;
        for (size_t e = 0; e < got[l].size(); ++e) {
            const uint32_t mask = got[l][e].mask;
            const int size = std::popcount(mask);
            EXPECT_NEAR(got[l][e].value, want[l][e].value, 1e-12) << "list " << l << " entry " << e;
            // A mask that brute force found singular has NaN in rss, and that fails the comparison
            // as well.
            EXPECT_NEAR(rss[mask], got[l][e].value, 1e-12) << "list " << l << " entry " << e;
            EXPECT_EQ(mask & forced, forced) << "list " << l << " entry " << e;
            EXPECT_TRUE(size >= std::max(start, 1) && size <= stop && (criterion != 1 || size == static_cast<int>(l) + 1))
                << "list " << l << " entry " << e << ": size " << size;
            for (size_t f = 0; f < e; ++f) EXPECT_NE(mask, got[l][f].mask);
        }
    }
}

// collinear is the column index for make_problem, -1 for none. sigma2 goes to the search as given,
// while the ranking uses the scaled value read from the context.
struct search_case {
    const char* name;
    int K, n;
    double rho;
    int criterion, best, include, start, stop;
    double sigma2;
    int collinear;
};

TEST(SubsetSearch, ListsMatchEveryModelFitted) {
    const search_case cases[] = {
        {"independent, R-square, best 3", 12, 60, 0.0, 1, 3, 0, 0, 12, 0, -1},
        {"correlated 0.9, R-square, best 5", 12, 60, 0.9, 1, 5, 0, 0, 12, 0, -1},
        {"correlated, R-square, best 1", 11, 40, 0.9, 1, 1, 0, 0, 11, 0, -1},
        {"forced two, start 3 stop 8", 12, 60, 0.5, 1, 4, 2, 3, 8, 0, -1},
        {"adjusted R-square, best 10", 12, 60, 0.9, 2, 10, 0, 0, 12, 0, -1},
        {"Cp, best 10", 12, 60, 0.9, 3, 10, 0, 0, 12, 0, -1},
        {"Cp with sigma, forced one", 10, 50, 0.3, 3, 6, 1, 1, 10, 2.5, -1},
        {"collinear candidate", 9, 50, 0.2, 1, 3, 0, 0, 9, 0, 5},
        {"collinear candidate, adjusted", 9, 50, 0.2, 2, 8, 0, 0, 9, 0, 4},
        {"three candidates, every model", 3, 20, 0.3, 1, 3, 0, 1, 3, 0, -1},
        {"few observations", 8, 10, 0.4, 2, 20, 0, 0, 8, 0, -1},
    };
    unsigned seed = 7;
    for (const search_case& t : cases) {
        SCOPED_TRACE(t.name);
        const problem p = make_problem(t.K, t.n, t.rho, seed++, t.collinear);
        const std::vector<double> rss = every_subset(p);
        int32_t result = -1;
        subset_search_context c;
        // The search has to run before expected is called, because the ranking takes
        // scaled_sigma_squared from c.
        const auto got = run(p, t.criterion, t.best, t.include, t.start, t.stop, t.sigma2, &result, &c);
        ASSERT_EQ(result, 0);
        expect_same(got, expected(p, rss, t.criterion, t.best, t.include, t.start, t.stop, c.scaled_sigma_squared),
                    rss);
    }
}

// Many small random problems, each against every subset: the lists must be
// full and right in every one, so that a bound that cuts off a subtree
// holding a listed model shows (a few hand-picked cases may never need the
// subtree it cuts).  Strong signals in a few candidates, suppressors and
// near-collinear pairs are what make the ranked bounds tight.
TEST(SubsetSearch, RandomProblemsMatchEveryModelFitted) {
    std::mt19937_64 g(20261216);
    // The settings come from one generator in a fixed order, so adding, removing or moving a pick
    // changes the trials that follow.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    const double rhos[] = {0.0, 0.5, 0.9, 0.99, -0.6};
    for (int trial = 0; trial < 400; ++trial) {
        const int K = pick(3, 11);
        // At least K + 3 observations, so the full model keeps two or more error degrees of
        // freedom.
        const int n = K + pick(3, 40);
        const double rho = rhos[pick(0, 4)];
        const int criterion = pick(1, 3);
        const int best = pick(1, criterion == 1 ? 4 : 12);
        const int include = pick(0, 3) == 0 ? pick(1, 2) : 0;
        const int start = pick(0, 2) == 0 ? pick(include, K) : 0;
        // Both limits respect the forced count and each other, so the size range is never empty.
        const int stop = pick(0, 2) == 0 ? pick(std::max(start, include), K) : K;
        // When columns 0 and 1 are also forced, no model with the summed column can be fitted, and
        // the lists may be shorter on both sides.
        const int collinear = K >= 4 && pick(0, 5) == 0 ? pick(2, K - 1) : -1;
        SCOPED_TRACE("trial " + std::to_string(trial) + ": K=" + std::to_string(K) + " n=" + std::to_string(n) +
                     " rho=" + std::to_string(rho) + " criterion=" + std::to_string(criterion) + " best=" +
                     std::to_string(best) + " include=" + std::to_string(include) + " sizes " +
                     std::to_string(start) + ".." + std::to_string(stop) + " collinear " + std::to_string(collinear));
        const problem p = make_problem(K, n, rho, static_cast<unsigned>(1000 + trial), collinear);
        const std::vector<double> rss = every_subset(p);
        int32_t result = -1;
        subset_search_context c;
        const auto got = run(p, criterion, best, include, start, stop, 0, &result, &c);
        ASSERT_EQ(result, 0);
        expect_equivalent(got, expected(p, rss, criterion, best, include, start, stop, c.scaled_sigma_squared), rss,
                          criterion, include, start, stop);
        // Stops at the first trial with a failure, so its trace is not buried under those of later
        // trials.
        if (::testing::Test::HasFailure()) break;
    }
}

TEST(SubsetSearch, ResultCodes) {
    problem p = make_problem(6, 30, 0.2, 99);
    int32_t result = -1;
    // A constant dependent: its corrected sum of squares is zero.
    problem constant = p;
    // Row 7 is the dependent when K = 6. Only the copy is changed, as the blocks below still need
    // p.
    for (int j = 0; j <= 7; ++j) constant.W[pk(7, j)] = 0.0;
    run(constant, 1, 2, 0, 0, 6, 0, &result);
    EXPECT_EQ(result, subset_result::constant_column);
    // The step limit keeps the models found so far.
    subset_search_context c;
    std::vector<int32_t> candidates = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(0, subset_search_create(&c, p.W.data(), 8, candidates.data(), 6, 2, 1, 30, 1, 0, 0, 0, 6, 1.1e-7,
                                      p.diag.data()));
    // Set between create and search; two steps are too few to finish six candidates.
    c.step_limit_setting = 2;
    EXPECT_EQ(subset_search(&c), subset_result::stopped);
    // A repeated column.
    candidates = {1, 2, 2, 4, 5, 6, 7};
    // Column 2 is now listed twice, which has to be reported rather than searched as a collinear
    // pair.
    ASSERT_EQ(0, subset_search_create(&c, p.W.data(), 8, candidates.data(), 6, 2, 1, 30, 1, 0, 0, 0, 6, 1.1e-7,
                                      p.diag.data()));
    EXPECT_EQ(subset_search(&c), subset_result::bad_candidates);
}

TEST(SubsetSearch, InterruptStopsTheSearch) {
    const problem p = make_problem(14, 40, 0.0, 3);
    std::vector<int32_t> candidates;
    for (int j = 1; j <= 15; ++j) candidates.push_back(j);
    subset_search_context c;
    ASSERT_EQ(0, subset_search_create(&c, p.W.data(), 16, candidates.data(), 14, 50, 1, 40, 1, 0, 0, 0, 14, 1.1e-7,
                                      p.diag.data()));
    // Answers 1 on its first call, so a single poll has to be enough to stop the search, with the
    // same code as the step limit.
    c.interrupt_poll = [] { return int32_t{1}; };
    EXPECT_EQ(subset_search(&c), subset_result::stopped);
}

// The collinear candidate makes ties, and keys are compared position by position, so even the
// order among tied models has to be the same with the checks on.
TEST(SubsetSearch, AccuracyChecksLeaveTheListsAlone) {
    const problem p = make_problem(9, 50, 0.2, 11, 5);
    int32_t plain = -1;
    const auto a = run(p, 1, 3, 0, 0, 9, 0, &plain);
    std::vector<int32_t> candidates;
    for (int j = 1; j <= 10; ++j) candidates.push_back(j);
    subset_search_context c;
    ASSERT_EQ(0, subset_search_create(&c, p.W.data(), 11, candidates.data(), 9, 3, 1, 50, 1, 0, 0, 0, 9, 1.1e-7,
                                      p.diag.data()));
    c.accuracy_checks = 1;
    ASSERT_EQ(subset_search(&c), 0);
    // Only entries that the plain run filled are compared; the 3 in the slot number is the best
    // given to both runs.
    for (int l = 0; l < 9; ++l)
        for (size_t e = 0; e < a[l].size(); ++e) EXPECT_EQ(static_cast<uint32_t>(c.list_keys[l * 3 + e]), a[l][e].mask);
}

}  // namespace
}  // namespace lfx
