// The exact distributions of Wilks' lambda, the Hotelling-Lawley trace and
// Roy's largest root against tables from independent software (scipy,
// mpmath quadrature, the Pfaffian form of the largest root, Monte Carlo);
// the generating scripts sit beside the tables in tests/oracle/exact.  Also
// the result codes, the release of the private pool on every path, the
// series integrator and the vector quadrature.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "distributions/beta.h"
#include "distributions/exact.h"
#include "distributions/series_ode.h"
#include "distributions/vector_quadrature.h"

namespace {

using namespace lfx;

// A stand-in for the host's private pools: tracks the pools alive and can
// refuse a pool or the n-th allocation.
struct fake_pools {
    // Derives from memory_pool so that the static callbacks, which receive the base pointer, can
    // cast back to reach the owner and the block list.
    struct pool : memory_pool {
        fake_pools* owner;
        std::vector<void*> blocks;
    };
    int alive = 0;
    int created = 0;
    bool refuse_pool = false;
    int fail_at = 0;  // the n-th allocation fails (0: none)
    // Counts over the whole life of the fake_pools object, across its pools, and is not reset; a
    // test that sets fail_at therefore needs a fresh object for each case.
    int allocations = 0;
    // Carries the address of this object as the callbacks' data. A copied fake_pools would still
    // count into the original, so the helpers take it by reference.
    exact_pool_source source{&create, &destroy, this};

    static void* allocate(memory_pool* p, int64_t size, int64_t) {
        auto* self = static_cast<pool*>(p);
        // The count is raised before the comparison, so the first request is number 1 and a
        // fail_at of 0 matches none.
        if (++self->owner->allocations == self->owner->fail_at) return nullptr;
        void* b = std::calloc(1, static_cast<size_t>(size));
        // The pool remembers the block because release does not free it; destroy does that for the
        // whole list.
        self->blocks.push_back(b);
        return b;
    }
    // Reports success and leaves the block alone. Freeing it here as well would make destroy free
    // it a second time.
    static int64_t release(memory_pool*, void*, int64_t, int64_t) { return 0; }
    static memory_pool* create(void* data) {
        auto* self = static_cast<fake_pools*>(data);
        // Returns before the counters change, so a refused pool counts neither as created nor as
        // alive.
        if (self->refuse_pool) return nullptr;
        auto* p = new pool;
        p->allocate = allocate;
        p->free = release;
        p->owner = self;
        ++self->alive;
        ++self->created;
        return p;
    }
    // The blocks go first because their list lives inside the pool. The alive count is lowered
    // through data, since the pool is already deleted by then; a routine that forgets to destroy
    // its pool leaves the count above 0.
    static void destroy(memory_pool* p, void* data) {
        auto* self = static_cast<pool*>(p);
        for (void* b : self->blocks) std::free(b);
        delete self;
        --static_cast<fake_pools*>(data)->alive;
    }
};

// Splits each line into words at white space and skips blank lines and lines starting with '#'. A
// file that cannot be opened yields no rows rather than an error, which is why the tests assert a
// minimum number of rows before looping.
std::vector<std::vector<std::string>> read_rows(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(std::string(LFX_ORACLE_DIR "/exact/") + name);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        rows.push_back(row);
    }
    return rows;
}

double num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// Fills a complete job with flags 1 and the fake pools. The job is copied to out whatever the
// result code, so a test can also look at the probability left by a rejected request.
int wilks(double lambda, int p, int q, int nu, fake_pools& pools, wilks_job* out = nullptr) {
    wilks_job j{};
    j.flags = 1;
    j.lambda = lambda;
    j.p = p;
    j.q = q;
    j.nu = nu;
    j.pool_source = &pools.source;
    int rc = wilks_lambda_exact_cdf(&j, 0);
    if (out) *out = j;
    return rc;
}

// Takes u and converts it to the job's statistic u * n / m: u = 0.5 with m = 3 and n = 20 gives
// about 3.33. Here m and n are doubles so that the tests can pass fractional values, which the
// routine must reject.
int hotelling(double u, int p, double m, double n, fake_pools& pools, hl_job* out = nullptr) {
    hl_job j{};
    j.flags = 1;
    j.statistic = u * n / m;
    j.p = p;
    j.m = m;
    j.n = n;
    j.pool_source = &pools.source;
    int rc = hotelling_lawley_exact_cdf(&j, 0);
    if (out) *out = j;
    return rc;
}

// Here fractional m and n are legitimate, as in the case s = 2, m = 0.5, n = 30 below, unlike in
// the Hotelling-Lawley helper.
int roy(double theta, int s, double m, double n, fake_pools& pools, roy_job* out = nullptr) {
    roy_job j{};
    j.flags = 1;
    j.theta = theta;
    j.s = s;
    j.m = m;
    j.n = n;
    j.pool_source = &pools.source;
    int rc = roy_root_exact_cdf(&j, 0);
    if (out) *out = j;
    return rc;
}

TEST(ExactWilks, MatchesBetaClosedFormAndNestedQuadrature) {
    auto rows = read_rows("wilks_reference.txt");
    ASSERT_GE(rows.size(), 20u);
    fake_pools pools;
    // Indexed by the method the job reports, 1 to 3; slot 0 is there so that the number can be
    // used directly.
    int by_method[4] = {};
    for (const auto& r : rows) {
        wilks_job j;
        // The columns are p, q, nu, lambda and the expected probability, while the helper takes
        // lambda first.
        int rc = wilks(num(r[3]), std::atoi(r[0].c_str()), std::atoi(r[1].c_str()), std::atoi(r[2].c_str()), pools, &j);
        double expected = num(r[4]);
        std::string where = r[0] + " " + r[1] + " " + r[2] + " " + r[3];
        if (expected < 1e-6) {  // beyond the integration's cap: the capped value, flagged
            EXPECT_EQ(rc, 2) << where;
            EXPECT_NEAR(j.probability, 1e-6, 1e-15) << where;
            // Capped rows do not count towards the methods tallied below.
            continue;
        }
        // Fatal, so that neither the probability nor the method, which serves as an index below,
        // is used after a failed call.
        ASSERT_EQ(rc, 0) << where;
        EXPECT_NEAR(j.probability, expected, 1e-8) << where << " method " << j.method;
        ++by_method[j.method];
    }
    EXPECT_GE(by_method[1], 4);  // incomplete beta
    EXPECT_GE(by_method[2], 4);  // Box's series
    EXPECT_GE(by_method[3], 10);  // integration
    EXPECT_EQ(pools.alive, 0);
}

TEST(ExactHotellingLawley, MatchesExactFAndTwoDimensionalQuadrature) {
    auto rows = read_rows("hotelling_lawley_reference.txt");
    ASSERT_GE(rows.size(), 10u);
    fake_pools pools;
    for (const auto& r : rows) {
        hl_job j;
        // The columns are p, m, n, u and the expected probability; u becomes the statistic inside
        // the helper.
        int rc = hotelling(num(r[3]), std::atoi(r[0].c_str()), num(r[1]), num(r[2]), pools, &j);
        ASSERT_EQ(rc, 0) << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
        EXPECT_NEAR(j.probability, num(r[4]), 1e-7) << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
    }
    EXPECT_EQ(pools.alive, 0);
}

TEST(ExactRoy, MatchesBetaAndPfaffianForm) {
    auto rows = read_rows("roy_reference.txt");
    ASSERT_GE(rows.size(), 25u);
    fake_pools pools;
    int series = 0;
    for (const auto& r : rows) {
        roy_job j;
        int s = std::atoi(r[1].c_str());
        // The columns are theta, s, m, n and the expected probability.
        int rc = roy(num(r[0]), s, num(r[2]), num(r[3]), pools, &j);
        std::string where = r[0] + " " + r[1] + " " + r[2] + " " + r[3];
        ASSERT_EQ(rc, 0) << where;
        double expected = num(r[4]);
        if (s == 1) {  // the incomplete beta function itself
            double cdf, density;
            // With s = 1 the largest root is the only root and follows a beta distribution with
            // parameters m + 1 and n + 1. The next check asks for equality to the last bit, so the
            // routine must hand back this function's value unaltered.
            ASSERT_EQ(incomplete_beta(num(r[0]), num(r[2]) + 1, num(r[3]) + 1, &cdf, &density), 0);
            EXPECT_EQ(j.probability, cdf) << where;
            EXPECT_NEAR(j.probability, expected, 1e-15) << where;
        } else if (expected > 0.999999) {  // probabilities are held below 1 - 1e-6
            EXPECT_DOUBLE_EQ(j.probability, 0.999999) << where;
        } else {
            EXPECT_NEAR(j.probability, expected, 1e-7) << where << " method " << j.method;
        }
        // Adds 1 for each row answered by method 2, the closed series, so that the table is known
        // to exercise it.
        series += j.method == 2;
    }
    EXPECT_GE(series, 3);
    EXPECT_EQ(pools.alive, 0);
}

// Where the closed series takes over from the integration the two agree.
TEST(ExactRoy, ContinuousAcrossTheSwitchToTheSeries) {
    fake_pools pools;
    struct parameters {
        int s;
        double m, n;
    } cases[] = {{2, 1, 5}, {2, 0.5, 30}, {3, 0, 8}, {4, 0.5, 10}};
    for (const auto& c : cases) {
        // Each case must start with the integration (method 3) at 0.3 and the series (method 2) at
        // 0.999, so that the switch lies between the two and can be found by bisection.
        double lo = 0.3, hi = 0.999;
        roy_job j;
        ASSERT_EQ(roy(hi, c.s, c.m, c.n, pools, &j), 0);
        ASSERT_EQ(j.method, 2) << c.s << " " << c.m << " " << c.n;
        ASSERT_EQ(roy(lo, c.s, c.m, c.n, pools, &j), 0);
        ASSERT_EQ(j.method, 3);
        // Bisects on the method instead of on a function value: method 2 pulls hi down, anything
        // else pushes lo up. After 40 halvings the gap of 0.699 has shrunk to about 6e-13, so a
        // difference between the two probabilities comes from the methods and not from theta.
        for (int i = 0; i < 40; ++i) {
            double mid = (lo + hi) / 2;
            ASSERT_EQ(roy(mid, c.s, c.m, c.n, pools, &j), 0);
            (j.method == 2 ? hi : lo) = mid;
        }
        // Both ends are evaluated afresh because j holds the last midpoint, which may be on either
        // side of the switch.
        roy_job below, above;
        ASSERT_EQ(roy(lo, c.s, c.m, c.n, pools, &below), 0);
        ASSERT_EQ(roy(hi, c.s, c.m, c.n, pools, &above), 0);
        EXPECT_EQ(below.method, 3);
        EXPECT_EQ(above.method, 2);
        EXPECT_NEAR(below.probability, above.probability, 1e-7) << c.s << " " << c.m << " " << c.n << " at " << hi;
    }
    EXPECT_EQ(pools.alive, 0);
}

TEST(ExactMonteCarlo, HotellingLawleyAndRoyWithinFourAndAHalfStandardErrors) {
    // The columns are the statistic's kind, the dimension, m, n, the argument (u or theta), the
    // simulated probability and its standard error.
    auto rows = read_rows("monte_carlo_reference.txt");
    ASSERT_GE(rows.size(), 15u);
    fake_pools pools;
    for (const auto& r : rows) {
        double probability;
        int rc;
        if (r[0] == "hl") {
            hl_job j;
            rc = hotelling(num(r[4]), std::atoi(r[1].c_str()), num(r[2]), num(r[3]), pools, &j);
            // Read ahead of the check of rc; the helper fills the job on failure too, so the value
            // is defined.
            probability = j.probability;
        } else {
            roy_job j;
            rc = roy(num(r[4]), std::atoi(r[1].c_str()), num(r[2]), num(r[3]), pools, &j);
            probability = j.probability;
        }
        std::string where = r[0] + " " + r[1] + " " + r[2] + " " + r[3] + " " + r[4];
        ASSERT_EQ(rc, 0) << where;
        // The tolerance follows the precision of the simulation: a standard error of 0.001 allows
        // a difference of 0.0045.
        EXPECT_LE(std::fabs(probability - num(r[5])), 4.5 * num(r[6])) << where << " got " << probability;
    }
}

TEST(ExactCodes, InvalidRequestsAndLargeDimensions) {
    fake_pools pools;
    wilks_job w;
    EXPECT_EQ(wilks(0.5, 0, 3, 20, pools), exact_invalid);
    EXPECT_EQ(wilks(0.5, 2, 0, 20, pools), exact_invalid);
    EXPECT_EQ(wilks(0.5, 2, 3, 0, pools), exact_invalid);
    EXPECT_EQ(wilks(0.5, 5, 3, 2, pools), exact_invalid);  // n' = 0 < s = 3
    EXPECT_EQ(wilks(-0.1, 2, 3, 20, pools, &w), exact_invalid);
    EXPECT_EQ(w.probability, -1);
    // The request is otherwise well formed, but a dimension of 31 is too large; this has a result
    // code of its own, distinct from exact_invalid.
    EXPECT_EQ(wilks(0.5, 31, 40, 100, pools), exact_dimension_too_large);
    // The end points of the range are valid requests: lambda 0 and 1 return 0 with probabilities
    // of exactly 0 and 1.
    EXPECT_EQ(wilks(0, 2, 3, 20, pools, &w), 0);
    EXPECT_EQ(w.probability, 0);
    EXPECT_EQ(wilks(1, 2, 3, 20, pools, &w), 0);
    EXPECT_EQ(w.probability, 1);
    // Built by hand because the helper sets flags to 1. The numbers are those of a valid request,
    // so the zero flags are the reason for the refusal.
    w = wilks_job{};
    w.lambda = 0.5, w.p = 2, w.q = 3, w.nu = 20, w.pool_source = &pools.source;
    EXPECT_EQ(wilks_lambda_exact_cdf(&w, 0), exact_invalid);  // flags 0

    hl_job h;
    EXPECT_EQ(hotelling(0.5, 0, 3, 20, pools), exact_invalid);
    // Fractional degrees of freedom are refused, here for m and in the next call for n.
    EXPECT_EQ(hotelling(0.5, 2, 2.5, 20, pools), exact_invalid);
    EXPECT_EQ(hotelling(0.5, 2, 3, 20.5, pools), exact_invalid);
    EXPECT_EQ(hotelling(0.5, 6, 3, 4, pools), exact_invalid);  // fewer error df than responses
    EXPECT_EQ(hotelling(-0.1, 2, 3, 20, pools), exact_invalid);
    EXPECT_EQ(hotelling(0.5, 31, 40, 100, pools), exact_dimension_too_large);
    EXPECT_EQ(hotelling(0, 2, 3, 20, pools, &h), 0);
    EXPECT_EQ(h.probability, 0);
    h = hl_job{};
    h.statistic = 1, h.p = 2, h.m = 3, h.n = 20, h.pool_source = &pools.source;
    EXPECT_EQ(hotelling_lawley_exact_cdf(&h, 0), exact_invalid);  // flags 0, told apart from the cap

    roy_job r;
    EXPECT_EQ(roy(0.5, 0, 1, 5, pools), exact_invalid);
    EXPECT_EQ(roy(0.5, 2, -1, 5, pools), exact_invalid);
    EXPECT_EQ(roy(0.5, 2, 1, -1, pools), exact_invalid);
    EXPECT_EQ(roy(1.2, 2, 1, 5, pools), exact_invalid);
    EXPECT_EQ(roy(-0.2, 2, 1, 5, pools), exact_invalid);
    EXPECT_EQ(roy(0.5, 31, 1, 5, pools), exact_dimension_too_large);
    // As for lambda, theta 0 and 1 are answered exactly and without working memory.
    EXPECT_EQ(roy(0, 3, 1, 5, pools, &r), 0);
    EXPECT_EQ(r.probability, 0);
    EXPECT_EQ(roy(1, 3, 1, 5, pools, &r), 0);
    EXPECT_EQ(r.probability, 1);
    r = roy_job{};
    r.theta = 0.5, r.s = 2, r.m = 1, r.n = 5, r.pool_source = &pools.source;
    EXPECT_EQ(roy_root_exact_cdf(&r, -1), exact_invalid);  // flags 0

    // Has to stay ahead of the call below, which gets as far as the computation and may create a
    // pool.
    EXPECT_EQ(pools.created, 0);  // none of these needed memory

    // A capped value is told apart by the result code 1, with the probability held at 0.99999.
    // Wilks reports its cap with 2, at the lower end of the distribution.
    EXPECT_EQ(hotelling(1e6, 2, 3, 20, pools, &h), 1);  // the cap: distribution value 1
    EXPECT_EQ(h.probability, 0.99999);
    EXPECT_EQ(pools.alive, 0);
}

// Every allocation of each routine refused in turn: 123456 and no pool left.
TEST(ExactCodes, NoMemoryReleasesThePoolOnEveryPath) {
    for (int which = 0; which < 3; ++which) {
        // Round 0 refuses the pool itself; rounds 1 and 2 let it be created and refuse its first
        // or second allocation. Expecting a failure in round 2 also requires that each routine
        // allocates at least twice.
        for (int fail = 0; fail <= 2; ++fail) {
            // Created anew in each round, because the allocation count that fail_at is compared
            // with must start from 0.
            fake_pools pools;
            if (fail == 0) pools.refuse_pool = true;
            else pools.fail_at = fail;
            int rc = which == 0 ? wilks(0.5, 2, 3, 20, pools) : which == 1 ? hotelling(0.5, 2, 3, 20, pools) : roy(0.5, 2, 1, 5, pools);
            EXPECT_EQ(rc, exact_no_memory) << which << " " << fail;
            EXPECT_EQ(pools.alive, 0) << which << " " << fail;
        }
    }
}

// A one-component system with a constant density: c_1 = 0, so each step is
// min(step_factor, max_step), and the probability grows by the state times h.
struct constant_density {
    // The job's owner points at the density, which becomes the starting state.
    static void setup(series_job* e) { e->state[0] = *static_cast<double*>(e->owner); }
    // The derivative of a constant is zero, so every Taylor coefficient after the first vanishes.
    static void derivatives(series_job* e) { e->next_row[0] = 0; }
    // The integral over one step is the density times the step, and it comes entirely from
    // coefficient 0; later terms add nothing. A density of 0.1 and a step of 0.3 give 0.03.
    static void term(series_job* e) {
        e->term_exponent = 0;
        e->term_value = e->coefficient_index == 0 ? e->term_coefficients[0] * e->step : 0;
    }
};

// Prepares a one-component job starting at x = 0. The density is kept by address, so the caller's
// variable must outlive the job, and changing it affects the next run.
series_job constant_job(double* density, double x_end, double cap) {
    // Static, so that it outlives the returned job. All jobs made here share it, which means that
    // they have to run one after the other.
    static double work[200];
    series_job e{};
    e.component_count = 1;
    e.mode = 2;
    e.work = work;
    e.cdf_cap = cap;
    e.rescale_high = 1.3407807929943e154;
    // The smaller of this and step_factor governs the step: min(0.5, 0.3) = 0.3.
    e.max_step = 0.3;
    e.step_factor = 0.5;
    e.x_end = x_end;
    e.x_bound = 1e300;
    e.owner = density;
    e.setup = constant_density::setup;
    e.derivatives = constant_density::derivatives;
    e.term = constant_density::term;
    return e;
}

TEST(SeriesIntegrator, EndPointCapAndFailures) {
    double density = 0.1;
    series_job e = constant_job(&density, 5, 0.99);
    EXPECT_EQ(series_ode_integrate(&e), series_reached_end);
    // Density 0.1 over a length of 5, well below the cap of 0.99, so the end point stops the run.
    EXPECT_NEAR(e.probability, 0.5, 1e-15);
    EXPECT_EQ(e.step_count, 17);  // 16 steps of 0.3 and the clipped last one
    EXPECT_DOUBLE_EQ(e.x, 5);

    // The job is rebuilt before each run because the integrator writes its progress into it. At
    // 0.03 a step the cap of 0.3 is met after about ten steps, near x = 3 and short of the end
    // point.
    e = constant_job(&density, 5, 0.3);
    EXPECT_EQ(series_ode_integrate(&e), series_reached_cap);
    EXPECT_GE(e.probability, 0.3);

    density = 1;  // a density whose integral passes 1: a wrong normalising constant
    // The cap is put at 2 so that it cannot end the run first: at 0.3 a step the sum passes 1 in
    // the fourth step, and this must be reported as a failure.
    e = constant_job(&density, 5, 2);
    EXPECT_EQ(series_ode_integrate(&e), series_numerical_failure);

    e = constant_job(&density, 5, 0.9);
    // A job without components or without a term callback is refused as unusable, whereas the lack
    // of a set-up, tried below, counts as a numerical failure.
    e.component_count = 0;
    EXPECT_EQ(series_ode_integrate(&e), series_unusable_job);
    e = constant_job(&density, 5, 0.9);
    e.term = nullptr;
    EXPECT_EQ(series_ode_integrate(&e), series_unusable_job);
    e = constant_job(&density, 5, 0.9);
    e.setup = nullptr;  // without a set-up the first step fails
    EXPECT_EQ(series_ode_integrate(&e), series_numerical_failure);
    density = 0;  // a zero state cannot start
    e = constant_job(&density, 5, 0.9);
    EXPECT_EQ(series_ode_integrate(&e), series_numerical_failure);
}

// The exponential density rate * e^(-rate x) with a rate of 1e10: its Taylor
// coefficients shrink and grow by the rate per term, so that their norms
// span more than the range of doubles within 40 terms; the expansion is cut
// short there instead of failing, and the step of half the radius keeps the
// dropped terms negligible.
struct fast_exponential {
    static constexpr double rate = 1e10;
    // The smallest expansion seen over all steps. It starts above the 40 that the test compares
    // with, so the test also fails if prestep is not called at all.
    static inline int fewest_terms = 99;
    static void prestep(series_job* e) { fewest_terms = std::min(fewest_terms, e->last_coefficient); }
    static void setup(series_job* e) { e->state[0] = rate; }
    // From f' = -rate * f follows c(k+1) = -rate * c(k) / (k + 1). With the rate 1e10 the
    // coefficients begin 1e10, -1e20, 5e29, which shows how quickly they spread.
    static void derivatives(series_job* e) {
        e->next_row[0] = -rate * e->current_row[0] / (e->coefficient_index + 1);
    }
    // Integrates c(k) * t^k from 0 to the step h, giving c(k) * h^(k+1) / (k+1). The whole value
    // goes into term_value, with the exponent left at 0.
    static void term(series_job* e) {
        int k = e->coefficient_index;
        e->term_exponent = 0;
        e->term_value = e->term_coefficients[0] * std::pow(e->step, k + 1) / (k + 1);
    }
};

TEST(SeriesIntegrator, ExpansionCutShortWhenItsNormsSpanTooWide) {
    double work[200];
    series_job e{};
    e.component_count = 1;
    e.mode = 2;
    e.work = work;
    e.cdf_cap = 0.99999;
    e.rescale_high = 1.3407807929943e154;
    e.max_step = 1;
    e.step_factor = 0.5;
    // Equals 5e-10, so that rate * x reaches 5. The expected probability 1 - e^-5, about 0.99326,
    // stays below the cap of 0.99999, and max_step, at 1, is far too long to limit a step.
    e.x_end = 5 / fast_exponential::rate;
    e.x_bound = 1e300;
    e.setup = fast_exponential::setup;
    e.derivatives = fast_exponential::derivatives;
    e.term = fast_exponential::term;
    e.prestep = fast_exponential::prestep;
    ASSERT_EQ(series_ode_integrate(&e), series_reached_end);
    EXPECT_LT(fast_exponential::fewest_terms, 40);
    // std::expm1 gives e^-5 - 1 directly, without rounding the exponential first.
    EXPECT_NEAR(e.probability, -std::expm1(-5.0), 1e-12);
}

// Integrands x^j e^x on [0, 1], j = 0 .. 3, in one run.
int powers_times_exp(double x, double, double* out, vector_quadrature_job* v) {
    // std::pow(0, 0) is 1, so the first integrand is e^x at the lower limit too.
    for (int j = 0; j < v->count; ++j) out[j] = std::pow(x, j) * std::exp(x);
    return 0;
}
// Integrands so small that the quadrature is expected to return 1 instead of 0 for them.
int negligible(double, double, double* out, vector_quadrature_job* v) {
    for (int j = 0; j < v->count; ++j) out[j] = 1e-200;
    return 0;
}

TEST(VectorQuadrature, SharedPointsForManyIntegrands) {
    const double e = std::exp(1.0);
    // Integration by parts gives I(j) = e - j * I(j-1), starting from I(0) = e - 1. So I(1) = 1,
    // I(2) = e - 2 and I(3) = e - 3 * (e - 2) = 6 - 2e, about 0.563.
    const double expected[4] = {e - 1, 1, e - 2, 6 - 2 * e};  // int_0^1 x^j e^x dx
    // The same integrands and the same expected values serve both settings of log_scale; switching
    // it must not change the integrals.
    for (int log_scale = 0; log_scale < 2; ++log_scale) {
        quadrature_job q{};
        q.mode = 3;
        q.lower_limit = 0;
        q.upper_limit = 1;
        q.centre = 0.5;
        q.step = 1;
        q.accuracy = 1.053671212772351e-8;
        q.max_halvings = 10;
        q.stop_rule = 1;
        q.log_scale = log_scale;
        q.log_base = 2.718281828459045;
        // On return the first count elements hold the integrals, in the order in which the
        // integrand writes them.
        double work[24];
        vector_quadrature_job v{};
        v.job = &q;
        v.count = 4;
        v.work = work;
        v.integrand = powers_times_exp;
        ASSERT_EQ(quadrature_integrate_vector(&v), 0);
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(work[j], expected[j], 1e-9 * expected[j]) << j;
    }
    // One job is reused for the three failures below: no integrand, negligible integrands and an
    // unknown mode.
    quadrature_job q{};
    q.mode = 3;
    q.upper_limit = 1;
    q.centre = 0.5;
    q.step = 1;
    q.accuracy = 1e-8;
    q.max_halvings = 10;
    double work[24];
    vector_quadrature_job v{};
    v.job = &q;
    v.count = 4;
    v.work = work;
    EXPECT_EQ(quadrature_integrate_vector(&v), 100000);
    v.integrand = negligible;
    EXPECT_EQ(quadrature_integrate_vector(&v), 1);
    q.mode = 5;
    // A proper integrand is put back so that mode 5 is the one thing left to object to.
    v.integrand = powers_times_exp;
    EXPECT_EQ(quadrature_integrate_vector(&v), 8);
}

}  // namespace
