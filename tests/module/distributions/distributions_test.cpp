// Boundaries, failure paths and fixed results of the distribution routines;
// values against independent software are in reference_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "distributions/bessel.h"
#include "distributions/beta.h"
#include "distributions/central.h"
#include "distributions/elementary.h"
#include "distributions/gamma.h"
#include "distributions/noncentral.h"
#include "distributions/normal.h"
#include "distributions/quadrature.h"
#include "distributions/quantile_solver.h"
#include "frame/fault.h"
#include "contract/missing.h"

namespace {

using namespace lfx;

// Compares bit patterns because a NaN is unequal to itself under ==, and std::isnan would accept
// other patterns too.
bool is_dot(double v) { return std::bit_cast<uint64_t>(v) == missing_dot_bits; }

// The two largest arguments differ by 1e-13, about one spacing of the doubles near 709, so they
// pin the overflow limit to neighbouring values.
TEST(Elementary, ExponentialRangeAndOverflowFault) {
    EXPECT_TRUE(std::isfinite(exp_trap_overflow(709.782712893384)));
    // Checked as a ratio because an absolute tolerance means nothing near 1.8e308. Rounding the
    // argument alone can shift e^x by about 6e-14 of its value, which 1e-13 still covers.
    EXPECT_NEAR(exp_trap_overflow(709.782712893384) / std::numeric_limits<double>::max(), 1.0, 1e-13);
    try {
        exp_trap_overflow(709.7827128933841);
        FAIL() << "no fault above ln(DBL_MAX)";
    } catch (const floating_point_fault& f) {
        EXPECT_EQ(f.kind(), fault_kind::overflow);
    }
    // The lower cut falls between this argument and the next, close to ln(DBL_MIN) =
    // -708.39641853. Past it the result is exactly 0, never a subnormal.
    EXPECT_NEAR(exp_trap_overflow(-708.3964185) / std::exp(-708.3964185), 1.0, 1e-13);
    EXPECT_EQ(exp_trap_overflow(-708.39641851), 0.0);
    EXPECT_EQ(exp_trap_overflow(1e-20), 1.0);
    for (double x : {-700.0, -30.5, -1.0, 0.3, 2.0, 50.0, 700.0})
        EXPECT_NEAR(exp_trap_overflow(x) / std::exp(x), 1.0, 1e-13) << x;
}

// The tolerance is relative and switches just past 0.01: it is 3e-16 of the value at 0.01 and
// about 4e-14 of it at 0.0100001.
TEST(Elementary, SmallArgumentFormsAgreeWithTheLibrary) {
    // Above 0.01 the form e^x - 1 loses about log2(1/x) bits to cancellation.
    for (double x : {-0.03125, -0.01, 1e-9, 0.01, 0.0100001, 0.03125, 0.2})
        EXPECT_NEAR(lfx::expm1(x), std::expm1(x), (std::fabs(x) > 0.01 ? 4e-16 / std::fabs(x) : 3e-16) * std::fabs(std::expm1(x))) << x;
    // A relative 2e-16 leaves room for at most one unit in the last place, at the larger arguments
    // as well as the tiny ones.
    for (double x : {-0.03125, -1e-10, 1e-5, 0.03125, 0.5})
        EXPECT_NEAR(lfx::log1p(x), std::log1p(x), 2e-16 * std::fabs(std::log1p(x))) << x;
}

TEST(Elementary, ExponentSplitAndScale) {
    int e = 99;
    // 6 = 0.75 * 2^3: the fraction has a magnitude in [0.5, 1).
    EXPECT_EQ(split_exponent(6, &e), 0.75);
    EXPECT_EQ(e, 3);
    // -0.1 = -0.8 * 2^-3: the sign stays with the fraction, and the exponent may be negative.
    EXPECT_EQ(split_exponent(-0.1, &e), -0.8);
    EXPECT_EQ(e, -3);
    // Zero has no normalised fraction. The exponent must still be written, otherwise the -3 of the
    // previous call would remain.
    EXPECT_EQ(split_exponent(0, &e), 0.0);
    EXPECT_EQ(e, 0);
    // 1.5 * 2^-1023 could be held as a subnormal, but the routine returns 0 for it.
    EXPECT_EQ(scale_by_power_of_two(1.5, -1023), 0.0);
    // A zero stays zero whatever the power; the overflow rule must not turn it into infinity.
    EXPECT_EQ(scale_by_power_of_two(0, 5000), 0.0);
    EXPECT_EQ(scale_by_power_of_two(-1, 1024), std::numeric_limits<double>::infinity());
    EXPECT_EQ(scale_by_power_of_two(-3, 4), -48.0);
}

TEST(Elementary, GammaAndBetaLogsAtFixedPointsAndOutsideTheirDomain) {
    EXPECT_EQ(log_gamma(1), 0.0);
    EXPECT_EQ(log_gamma(2), 0.0);
    // Doubles near 0.57 are 1.1e-16 apart, so this tolerance admits only the identical value, the
    // logarithm of the square root of pi.
    EXPECT_NEAR(log_gamma(0.5), 0.5723649429247001, 1e-16);
    EXPECT_TRUE(is_dot(log_gamma(0)));
    EXPECT_TRUE(is_dot(log_gamma(-3)));
    EXPECT_EQ(log_beta(1, 1), 0.0);
    // One argument that is not positive is enough to give the missing value, in either position.
    EXPECT_TRUE(is_dot(log_beta(0, 2)));
    EXPECT_TRUE(is_dot(log_beta(2, -1)));
}

TEST(Elementary, MillsRatioBranches) {
    double r;
    EXPECT_EQ(mills_ratio(-10.5, &r), 0);
    // The ratio is the upper tail over the density. This far left the tail is 1 to double
    // precision, so what remains is the reciprocal of the density, e^(55.125 + half_log_two_pi).
    EXPECT_EQ(r, exp_trap_overflow(0.5 * 10.5 * 10.5 + half_log_two_pi));
    // The values on both sides of 5 are in the R reference table.
    EXPECT_EQ(mills_ratio(5, &r), 0);
    EXPECT_EQ(mills_ratio(1e8, &r), 0);
    // For large x the ratio is 1/x - 1/x^3 + ...; at 1e8 the second term is 1e-24, below the
    // tolerance.
    EXPECT_NEAR(r, 1e-8, 1e-23);
}

TEST(Normal, FixedResults) {
    EXPECT_EQ(normal_cdf(0), 0.5);
    // The cdf drops to exactly 0 between -37.65 and -37.6, the interval that also holds the value
    // normal_quantile returns for probability 0.
    EXPECT_EQ(normal_cdf(-37.65), 0.0);
    EXPECT_GT(normal_cdf(-37.6), 0.0);
    EXPECT_EQ(normal_cdf(1420), 1.0);
    // The end probabilities give finite limits instead of infinities, and the two limits are not
    // symmetric.
    EXPECT_EQ(normal_quantile(0), -37.64030867301702);
    EXPECT_EQ(normal_quantile(1), 7.941345326170997);
    // 1 - 1e-17 rounds to 1 before the call, so this is the same argument as on the line above.
    EXPECT_EQ(normal_quantile(1 - 1e-17), 7.941345326170997);
    EXPECT_EQ(normal_quantile(0.5), 0.0);
    // The median comes back as minus zero. EXPECT_EQ treats both zeros as equal, so the sign needs
    // its own check.
    EXPECT_TRUE(std::signbit(normal_quantile(0.5)));
    // In the loop below the call fills lo before the conditional reads it. A failed call yields 0
    // instead, which matches no log(p) in the list, so a failure cannot pass.
    double lo, up, ld;
    EXPECT_EQ(normal_log_tail_probs(0, &lo, &up, &ld), 0);
    EXPECT_NEAR(lo, std::log(0.5), 1e-16);
    EXPECT_NEAR(up, std::log(0.5), 1e-16);
    EXPECT_EQ(ld, -half_log_two_pi);
    // The quantile inverts the distribution function on both branches.
    for (double p : {1e-200, 1e-17, 0.003, 0.2, 0.8})
        EXPECT_NEAR(normal_log_tail_probs(normal_quantile(p), &lo, &up, &ld) == 0 ? lo : 0, std::log(p),
                    1e-12 * std::fabs(std::log(p)))
            << p;
}

// The result is a logarithm only for form 2. Form 0 asks for the plain value and form 1 for the
// value times e^-x. Fields not set here stay zero.
double log_bessel(double x, double nu, int form, int* rc) {
    bessel_request r{};
    r.x = x;
    r.order = nu;
    r.form = form;
    *rc = bessel_i(&r);
    return r.result;
}

TEST(Bessel, ZeroArgumentInvalidOrderAndOverflowingForms) {
    int rc;
    EXPECT_EQ(log_bessel(0, 0, 2, &rc), 0.0);
    EXPECT_EQ(rc, 0);
    // I_0(0) is 1, but for a positive order the function is 0 at x = 0, so its logarithm is
    // replaced by the fixed log_zero_value.
    EXPECT_EQ(log_bessel(0, 0.5, 2, &rc), log_zero_value);
    EXPECT_EQ(log_bessel(0, 0.5, 0, &rc), 0.0);
    // Status 1 is shared by an invalid order and the logarithm returned in place of an overflowing
    // plain value; only the result tells them apart.
    EXPECT_EQ(log_bessel(1, -0.1, 2, &rc), -largest_double);
    EXPECT_EQ(rc, 1);
    EXPECT_NEAR(log_bessel(800, 0, 0, &rc), 795.7389, 1e-4);
    EXPECT_EQ(rc, 1);  // the plain value would overflow: its logarithm is returned
    // The scaled form stays in range: 800 + ln(0.0141069) = 795.7389, the logarithm that forms 0
    // and 2 give for the same argument.
    EXPECT_NEAR(log_bessel(800, 0, 1, &rc), 0.0141069, 1e-7);
    EXPECT_EQ(rc, 0);
    EXPECT_NEAR(log_bessel(800, 0, 2, &rc), 795.7389, 1e-4);
    EXPECT_EQ(rc, 0);
    // Plain values: I_0(1) and I_1(2.5).
    EXPECT_NEAR(log_bessel(1, 0, 0, &rc), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(log_bessel(2.5, 1, 0, &rc), 2.5167162452886984, 1e-14);
}

// The integral over the whole line is the square root of pi. The member is static so that it can
// serve as a plain function pointer.
struct gaussian {
    static int value(double x, void*, double* v) {
        *v = std::exp(-x * x);
        return 0;
    }
};

// Mode 1 integrates over the whole line and leaves both limits unused, mode 2 runs from a to
// infinity and leaves b unused, and mode 3 covers [a, b]. Fields not set here start at zero, so
// tests switch on log scaling, stop rules and user data themselves.
quadrature_job plain_job(quadrature_integrand f, int mode, double a, double b, double c) {
    quadrature_job job{};
    job.integrand = f;
    job.mode = mode;
    job.lower_limit = a;
    job.upper_limit = b;
    job.centre = c;
    job.step = 0.5;
    job.accuracy = 1e-12;
    job.max_halvings = 12;
    return job;
}

TEST(Quadrature, WholeLineHalfLineAndInterval) {
    double result = 0;
    // The centre 0.3 is off the peak at 0 on purpose: the result must not depend on where the
    // points start.
    auto whole = plain_job(gaussian::value, 1, 0, 0, 0.3);
    ASSERT_EQ(quadrature_integrate(&whole, &result), 0);
    EXPECT_NEAR(result, std::sqrt(M_PI), 1e-12);
    auto half = plain_job([](double x, void*, double* v) { *v = std::exp(-x); return 0; }, 2, 1, 0, 3);
    ASSERT_EQ(quadrature_integrate(&half, &result), 0);
    EXPECT_NEAR(result, std::exp(-1.0), 1e-12);
    auto interval = plain_job([](double x, void*, double* v) { *v = x * x; return 0; }, 3, 0, 2, 2);
    ASSERT_EQ(quadrature_integrate(&interval, &result), 0);
    EXPECT_EQ(interval.centre, 1.0);  // a centre at b starts at the midpoint
    EXPECT_NEAR(result, 8.0 / 3, 1e-11);
    auto below = plain_job([](double x, void*, double* v) { *v = std::exp(-x); return 0; }, 2, 1, 0, 0.5);
    ASSERT_EQ(quadrature_integrate(&below, &result), 0);
    EXPECT_EQ(below.centre, 0.5);  // a centre at or below a starts at u = h
}

// Only the centre point contributes, and its weight shrinks with the step, so each halving halves
// the estimate and successive estimates never agree.
TEST(Quadrature, SpikeAtTheCentreNeverSettles) {
    auto spike = plain_job([](double x, void*, double* v) { *v = x == 0.25 ? 1.0 : 0.0; return 0; }, 1, 0, 0, 0.25);
    spike.max_halvings = 6;
    double result = -1;
    EXPECT_EQ(quadrature_integrate(&spike, &result), 1);
    // On failure the caller's result is left untouched.
    EXPECT_EQ(result, -1.0);
    EXPECT_EQ(spike.right_count, 3);
    EXPECT_EQ(spike.left_count, 3);
    // The counter ends one past max_halvings, here 7 for a limit of 6.
    EXPECT_EQ(spike.halvings, 7);
}

// Integrating over ln(x - 1) multiplies the function by x - 1, leaving (x - 1)^0.001 e^-(x - 1).
// At the first double above 1, x - 1 = 2.2e-16 and this is still about 0.96, so the tail is cut
// off long before it is negligible.
TEST(Quadrature, SignificantValueCutOffAtTheLimit) {
    // (x - 1)^-0.999 e^-(x - 1) on [1, inf): the substituted integrand is
    // still near 1 where the points run into x = 1.
    auto f = [](double x, void*, double* v) {
        *v = std::pow(x - 1, -0.999) * std::exp(-(x - 1));
        return 0;
    };
    auto fatal = plain_job(f, 2, 1, 0, 2);
    // With this flag the cut-off itself ends the run with status 1; without it the cut-off is only
    // recorded.
    fatal.boundary_fatal = 1;
    double result;
    EXPECT_EQ(quadrature_integrate(&fatal, &result), 1);
    EXPECT_EQ(fatal.boundary_hit, 1);
    auto lenient = plain_job(f, 2, 1, 0, 2);
    lenient.max_halvings = 3;
    lenient.stop_rule = 2;  // never finishes: only the cut-off is of interest
    // This status 1 comes from running out of halvings, not from the cut-off.
    EXPECT_EQ(quadrature_integrate(&lenient, &result), 1);
    EXPECT_EQ(lenient.boundary_hit, 1);
    EXPECT_EQ(lenient.boundary_point, 1.0);
    EXPECT_EQ(lenient.halvings, 4);  // it reached the halvings: the cut-off values counted as 0
}

// The integrand peaks at x = 999 with logarithm about 5900.85, far beyond the range of a double.
// The callback therefore returns the value divided by e^exponent and raises the job's exponent
// whenever a larger logarithm appears.
struct log_power {
    quadrature_job* job;
    static int value(double x, void* data, double* v) {
        auto* self = static_cast<log_power*>(data);
        double y = 999 * std::log(x) - x;  // x^999 e^-x
        // The exponent only rises. At the peak trunc(5900.85) = 5900, so the value returned is
        // e^0.85, about 2.3.
        if (y > self->job->exponent) self->job->exponent = static_cast<int>(std::trunc(y));
        *v = std::exp(y - self->job->exponent);
        return 0;
    }
};

TEST(Quadrature, LogScaleModeCarriesTheExponent) {
    log_power data{};
    quadrature_job job = plain_job(log_power::value, 2, 0, 0, 999);
    // The callback reaches the exponent through this pointer, so it must point at the very job
    // that is passed to the integrator, not at a copy.
    data.job = &job;
    job.user_data = &data;
    job.log_scale = 1;
    job.log_base = 2.718281828459045;
    job.step = 0.05;
    job.stop_rule = 1;
    job.accuracy = 1e-14;
    // Starts below any logarithm that occurs, so the first point evaluated sets the real exponent.
    job.exponent = job.current_exponent = -2147483647;
    double result;
    ASSERT_EQ(quadrature_integrate(&job, &result), 0);
    // The integral is result * e^current_exponent = Gamma(1000). Its logarithm is about 5905.22,
    // so an exponent of 5900 leaves ln(result) near 5.22.
    EXPECT_NEAR(std::log(result) + job.current_exponent, std::lgamma(1000.0), 1e-9);
}

struct jumping {
    quadrature_job* job;
    static int value(double x, void* data, double* v) {
        quadrature_job* job = static_cast<jumping*>(data)->job;
        // e^-x^2 below 2; from 2 on e^(1000 - (x - 6)^2), announced by
        // raising the exponent to 1000 (beyond the rescaling range).
        if (x < 2) {
            // Applies only until the first point sets the exponent. Once it is 1000, the values
            // below 2 become e^(-x^2 - 1000) and underflow to 0.
            if (job->exponent < 0) job->exponent = 0;
            *v = std::exp(-x * x - job->exponent);
        } else {
            job->exponent = 1000;
            *v = std::exp(-(x - 6) * (x - 6));
        }
        return 0;
    }
};

TEST(Quadrature, ExponentRiseBeyondTheRangeDiscardsEarlierSums) {
    jumping data{};
    // The centre 0 lies in the low part, so sums are already gathered at exponent 0 when the
    // points first cross 2 and the exponent jumps.
    quadrature_job job = plain_job(jumping::value, 1, 0, 0, 0);
    data.job = &job;
    job.user_data = &data;
    job.log_scale = 1;
    job.log_base = 2.718281828459045;
    job.stop_rule = 1;
    job.step = 0.25;
    job.exponent = job.current_exponent = -2147483647;
    double result;
    ASSERT_EQ(quadrature_integrate(&job, &result), 0);
    // The sums are now in units of e^1000. In these units the integrand steps from 0 to e^-16,
    // about 1.1e-7, at x = 2, small against the 1e-6 allowed below.
    EXPECT_EQ(job.current_exponent, 1000);
    // The integral of e^-(x - 6)^2 over [2, inf): the part below 2 counts 0.
    EXPECT_NEAR(result, std::sqrt(M_PI) / 2 * std::erfc(-4.0), 1e-6);
}

struct exponential_owner {
    double log_upper = 0;
    int evaluations = 0;
};

// The solver sets trial_point and reads the answer through job->value, which points at the owner's
// field, so the callback must store its result there.
int exponential_evaluate(quantile_solver_job* job) {
    auto* o = static_cast<exponential_owner*>(job->owner);
    ++o->evaluations;
    o->log_upper = -job->trial_point;  // log P(X > x) of the unit exponential
    return 0;
}

TEST(QuantileSolver, LogUpperTailSearchesDownFromAFarStart) {
    exponential_owner owner;
    // The field that job.value points at holds the target on entry and is overwritten by the
    // evaluations. With log P(X > x) = -x, the target -3 has its solution at x = 3.
    owner.log_upper = -3;
    quantile_solver_job job{};
    job.transform = 2;
    job.interpolation = 2;
    job.accuracy = default_accuracy;
    job.value_tolerance = 1e-13;
    job.value = &owner.log_upper;
    job.owner = &owner;
    job.evaluate_callback = exponential_evaluate;
    job.start_point = 100;
    job.up_factor = 1.5;
    job.down_factor = 0.7;
    ASSERT_EQ(quantile_solver(&job), 0);
    EXPECT_EQ(job.status, 0);
    EXPECT_NEAR(job.trial_point, 3.0, 1e-7);
    // The points 100 * 0.7^k pass 3 between k = 9 (4.035) and k = 10 (2.825); both lie below the
    // bound 3 / 0.7 = 4.29.
    EXPECT_LT(job.low_point, 3.0 / 0.7 + 1e-9);  // reached by factors of 0.7 from 100
    EXPECT_LT(owner.evaluations, 30);
}

TEST(Beta, PlainValuesAndFailures) {
    double c, d;
    // For a = 2, b = 3 the closed forms are 6x^2 - 8x^3 + 3x^4 = 0.3483 and 12x(1 - x)^2 = 1.764
    // at x = 0.3.
    EXPECT_EQ(incomplete_beta(0.3, 2, 3, &c, &d), 0);
    EXPECT_NEAR(c, 0.3483, 1e-12);
    EXPECT_NEAR(d, 1.764, 1e-12);
    EXPECT_EQ(incomplete_beta(0.5, 0.5, 0.5, &c, &d), 0);
    EXPECT_NEAR(c, 0.5, 1e-15);
    EXPECT_NEAR(d, 2 / M_PI, 1e-15);
    EXPECT_EQ(incomplete_beta(0.9, 2, 2, &c, &d), 0);
    EXPECT_NEAR(c, 0.972, 1e-14);
    EXPECT_EQ(incomplete_beta(1, 2, 3, &c, &d), 0);
    EXPECT_EQ(c, 1.0);
    EXPECT_EQ(d, 0.0);
    // An x outside [0, 1] or a NaN gives -1 and writes -1 to the outputs; a parameter too large
    // for the routine gives 1 and leaves them alone, as the 7 shows.
    EXPECT_EQ(incomplete_beta(1.5, 2, 3, &c, &d), -1);
    EXPECT_EQ(c, -1.0);
    EXPECT_EQ(incomplete_beta(std::nan(""), 2, 3, &c, &d), -1);
    c = 7;
    EXPECT_EQ(incomplete_beta(0.5, 3e9, 2, &c, &d), 1);
    EXPECT_EQ(c, 7.0);
}

TEST(Beta, RequestEndsAndDensities) {
    beta_request r{};
    r.x = 0;
    r.a = 2;
    r.b = 3;
    // At x = 0 the request fails for a = 2, where the density is 0, but succeeds for a = 1, where
    // the density is b = 3.
    EXPECT_EQ(beta_distribution(&r), 1);
    r = beta_request{};
    r.x = 0;
    r.a = 1;
    r.b = 3;
    EXPECT_EQ(beta_distribution(&r), 0);
    EXPECT_EQ(r.log_cdf, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(r.log_sdf, 0.0);
    EXPECT_EQ(r.log_density, std::log(3.0));
    double l;
    EXPECT_EQ(beta_log_density(1, 2, 3, &l), 0);
    // A zero density is reported as missing with status 0, so callers must check the value as well
    // as the status.
    EXPECT_TRUE(is_dot(l));
    EXPECT_EQ(beta_log_density(1, 2, 1, &l), 0);
    EXPECT_EQ(l, std::log(2.0));
    EXPECT_EQ(beta_log_density(0.5, 0, 1, &l), 1);
    r = beta_request{};
    r.flags = request_upper_quantile;
    r.a = 2;
    r.b = 3;
    r.upper_probability = 0;
    EXPECT_EQ(beta_distribution(&r), 0);
    // An upper tail probability of 0 is a valid request: its quantile is the end of the support.
    EXPECT_EQ(r.x, 1.0);
    r = beta_request{};
    r.flags = request_lower_quantile;
    r.a = 2;
    r.b = 3;
    r.lower_probability = 0.7;
    EXPECT_EQ(beta_distribution(&r), 0);
    EXPECT_EQ(r.complement, 1);
}

TEST(Gamma, PlainEndsAndFailures) {
    double p, q, d;
    // Arguments are x, then shape. A shape of 0 puts all probability at 0, so the lower tail is
    // already 1 there.
    EXPECT_EQ(incomplete_gamma(0, 0, &p, &q, &d), 0);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(q, 0.0);
    EXPECT_EQ(incomplete_gamma(0, 1, &p, &q, &d), 0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(q, 1.0);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(incomplete_gamma(-1, 2, &p, &q, &d), 1);
    // Failure is marked by -2 in both tails, where incomplete_beta uses -1.
    EXPECT_EQ(p, -2.0);
    EXPECT_EQ(q, -2.0);
    EXPECT_EQ(incomplete_gamma(1, 1, &p, &q, &d), 0);
    EXPECT_NEAR(p, 1 - std::exp(-1.0), 1e-15);
    EXPECT_EQ(incomplete_gamma(3, 1, &p, &q, &d), 0);
    EXPECT_NEAR(q, std::exp(-3.0), 1e-16);
}

TEST(Gamma, RequestFlags) {
    gamma_request r{};
    r.flags = 16;
    r.x = 1;
    r.shape = 2;
    EXPECT_EQ(gamma_distribution(&r), 1);
    r.flags = 3;
    EXPECT_EQ(gamma_distribution(&r), 0);
    EXPECT_EQ(r.flags, 3u);
    // For shape 2 the upper tail is (1 + x)e^-x, or 2/e at x = 1, and the density x e^-x has
    // logarithm -1.
    EXPECT_NEAR(r.log_cdf, std::log(1 - 2 * std::exp(-1.0)), 1e-14);
    EXPECT_NEAR(r.log_sdf, std::log(2 * std::exp(-1.0)), 1e-14);
    EXPECT_NEAR(r.log_density, -1.0, 1e-15);
    r = gamma_request{};
    r.flags = request_log_tails;
    r.shape = 2;
    r.x = 0;
    EXPECT_EQ(gamma_distribution(&r), 0);
    EXPECT_EQ(r.log_cdf, -largest_double);
    // With the tails requested, the zero density at x = 0 is written as -largest_double; the
    // density-only request at the end of this test gives the missing value instead.
    EXPECT_EQ(r.log_density, -largest_double);
    r = gamma_request{};
    r.flags = request_lower_quantile;
    r.shape = 2;
    r.lower_probability = 0;
    // Unlike the beta request with its upper probability of 0, a probability of 0 is refused here.
    EXPECT_EQ(gamma_distribution(&r), 1);
    r = gamma_request{};
    r.flags = request_log_density;
    r.shape = 2;
    r.x = 0;
    EXPECT_EQ(gamma_distribution(&r), 0);
    EXPECT_TRUE(is_dot(r.log_density));
}

struct linear_owner {
    int evaluations = 0;
    double value = 0;
};

int linear_evaluate(quantile_solver_job* job) {
    auto* o = static_cast<linear_owner*>(job->owner);
    ++o->evaluations;
    o->value = job->trial_point / 10;  // a probability rising with the point
    return 0;
}

TEST(QuantileSolver, TargetsAndStarts) {
    linear_owner owner;
    quantile_solver_job job{};
    job.transform = 0;
    job.interpolation = 1;
    job.value = &owner.value;
    job.owner = &owner;
    job.evaluate_callback = linear_evaluate;
    job.start_point = 3;
    job.up_factor = 2;
    job.down_factor = 0.5;
    owner.value = 0.3;  // the start meets it at once
    EXPECT_EQ(quantile_solver(&job), 0);
    EXPECT_EQ(job.trial_point, 3.0);
    EXPECT_EQ(owner.evaluations, 2);  // x = 0, then the start
    // Assigning a fresh owner keeps its address, so job.value and job.owner stay valid; the target
    // must be set again because the evaluations overwrote it.
    owner = linear_owner{};
    owner.value = 0.55;
    job.start_point = 1;
    job.up_factor = 2;
    job.down_factor = 0.5;
    EXPECT_EQ(quantile_solver(&job), 0);
    // Doubling from 1 passes the solution between 4 and 8, and 5.5 / 10 is the target 0.55.
    EXPECT_NEAR(job.trial_point, 5.5, 1e-6);
    owner.value = missing_dot();
    EXPECT_EQ(quantile_solver(&job), 1);
    EXPECT_EQ(job.status, 12345677);
}

TEST(NoncentralChisq, CentralCaseIsTheHalvedGammaRequest) {
    noncentral_chisq_request c{};
    c.flags = request_log_tails;
    c.x = 7.3;
    c.df = 5;
    ASSERT_EQ(noncentral_chisq_distribution(&c), 0);
    gamma_request g{};
    g.flags = request_log_tails;
    // Chi-square with df degrees at x equals gamma with shape df / 2 at x / 2: 7.3 / 2 = 3.65 and
    // 5 / 2 = 2.5.
    g.x = 3.65;
    g.shape = 2.5;
    ASSERT_EQ(gamma_distribution(&g), 0);
    EXPECT_EQ(c.log_cdf, g.log_cdf);
    EXPECT_EQ(c.log_sdf, g.log_sdf);
    // The change of variable halves the density, hence the subtraction of ln 2. Exact equality
    // holds only while both requests run through the same computation.
    EXPECT_EQ(c.log_density, g.log_density - 0.6931471805599453);
    c.x = 0;
    EXPECT_EQ(noncentral_chisq_distribution(&c), 1);
    c = noncentral_chisq_request{};
    c.flags = request_lower_quantile | request_upper_quantile;
    c.df = 4;
    c.noncentrality = 2;
    c.lower_probability = 0.5;
    c.upper_probability = 0.05;
    ASSERT_EQ(noncentral_chisq_distribution(&c), 0);
    // x still holds the quantile from the previous call, so this evaluates the tails at that
    // point.
    c.flags = request_log_tails;
    ASSERT_EQ(noncentral_chisq_distribution(&c), 0);
    EXPECT_NEAR(std::exp(c.log_sdf), 0.05, 1e-8);  // flag 8 was served
    c.flags = 16;
    EXPECT_EQ(noncentral_chisq_distribution(&c), 1);
}

TEST(NoncentralF, ArgumentLimitsZeroPointAndMoments) {
    noncentral_f_request r{};
    r.x = 1;
    // This is 2^-10 and is refused, while 0.001, just above it, is accepted. The denominator limit
    // tested below is 2^31.
    r.df1 = 0.0009765625;
    r.df2 = 10;
    EXPECT_EQ(noncentral_f_cdf(&r), 1);
    r.df1 = 0.001;
    EXPECT_EQ(noncentral_f_cdf(&r), 0);
    r.df1 = 3;
    r.df2 = 2147483648.0;
    EXPECT_EQ(noncentral_f_cdf(&r), 1);
    for (double df1 : {1.0, 2.0, 3.0}) {
        noncentral_f_request z{};
        z.df1 = df1;
        z.df2 = 5;
        ASSERT_EQ(noncentral_f_cdf(&z), 0);
        // At x = 0 the F density is infinite below 2 numerator degrees, 1 at exactly 2 and 0
        // above; the infinite logarithms are written as plus or minus largest_double.
        EXPECT_EQ(z.log_density, df1 < 2 ? largest_double : df1 == 2 ? 0.0 : -largest_double);
        EXPECT_EQ(z.log_cdf, -largest_double);
    }
    r = noncentral_f_request{};
    r.x = 1;
    r.df1 = 4;
    r.df2 = 2;
    r.noncentrality = 1;
    ASSERT_EQ(noncentral_f_cdf(&r), 0);
    // The mean exists only for df2 > 2 and the standard deviation only for df2 > 4, so df2 = 2
    // lacks both and df2 = 3 lacks only the latter.
    EXPECT_TRUE(is_dot(r.mean));
    EXPECT_TRUE(is_dot(r.sd));
    r.df2 = 3;
    ASSERT_EQ(noncentral_f_cdf(&r), 0);
    EXPECT_NEAR(r.mean, 3 * 5.0 / 4, 1e-15);
    EXPECT_TRUE(is_dot(r.sd));
}

TEST(CentralTails, InvalidArgumentsAndFixedResults) {
    double lo = 5, up = 5;
    EXPECT_EQ(f_log_tail_probs(0, 3, 10, 0, &lo, &up), 0);
    EXPECT_EQ(lo, log_zero_value);
    EXPECT_EQ(up, 0.0);
    lo = up = 5;
    EXPECT_EQ(f_log_tail_probs(-1, 3, 10, 0, &lo, &up), f_tail_invalid);
    EXPECT_EQ(f_log_tail_probs(1, 0, 10, 0, &lo, &up), f_tail_invalid);
    EXPECT_EQ(f_log_tail_probs(std::nan(""), 3, 10, 0, &lo, &up), f_tail_invalid);
    // Invalid arguments leave the outputs as they were, so callers must test the status before
    // using them.
    EXPECT_EQ(lo, 5.0);
    EXPECT_EQ(f_upper_tail_value(0, 1, 1), 1.0);
    // This form signals failure by a negative probability; the status form below returns -1 and
    // writes a missing value.
    EXPECT_EQ(f_upper_tail_value(2, 1, 0), -1.0);
    double p = 0;
    EXPECT_EQ(f_upper_tail_status(0, 1, 1, &p), 0);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(f_upper_tail_status(-2, 1, 1, &p), -1);
    EXPECT_TRUE(is_dot(p));
    double lp = 0;
    // The probability is too small for the plain result, which becomes 0, but the logarithm in lp
    // is still usable.
    EXPECT_EQ(prob_f_upper(1e5, 5, 1000, &lp), 0.0);
    EXPECT_LT(lp, -708.3964185);
    EXPECT_TRUE(is_dot(prob_f_upper(1, -1, 10, &lp)));
    EXPECT_TRUE(is_dot(lp));
    EXPECT_TRUE(is_dot(studentized_pvalue(2, 1)));
    EXPECT_TRUE(is_dot(studentized_pvalue(1e155, 10)));
    EXPECT_EQ(studentized_pvalue(4, 16), 0.0);
    EXPECT_TRUE(is_dot(chisq_upper_tail(-1, 3)));
}

TEST(CentralTails, FallbacksBeyondTheRequestsRange) {
    // Degrees of freedom that the F request refuses reach the normal
    // approximation, which stays finite for a denominator of 4 or less.
    double lo, up;
    for (double df2 : {1.5, 3.0, 4.0, 30.0}) {
        ASSERT_EQ(f_log_tail_probs(2, 0.0005, df2, 0, &lo, &up), 0) << df2;
        EXPECT_TRUE(std::isfinite(lo) && std::isfinite(up) && lo <= 0 && up <= 0) << df2;
        // The tails come from separate logarithms and must still add up to 1.
        EXPECT_NEAR(std::exp(lo) + std::exp(up), 1.0, 1e-14) << df2;
    }
    // A numerator beyond the request's range takes the chi-square limit on df2.
    ASSERT_EQ(f_log_tail_probs(1.2, 3e9, 10, 0, &lo, &up), 0);
    // With a huge numerator, F tends to df2 / chi-square(df2), so F < 1.2 means chi-square > 10 /
    // 1.2 = 8.33: the lower F tail is an upper chi-square tail.
    double chisq_upper = chisq_upper_tail(10 / 1.2, 10);
    EXPECT_NEAR(std::exp(lo), chisq_upper, 1e-8 * chisq_upper);
}

TEST(CentralQuantiles, EndsAndFailures) {
    double x = 5;
    EXPECT_EQ(beta_quantile(0, 2, 3, &x), 0);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(beta_quantile(1, 2, 3, &x), 0);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(beta_quantile(0.5, -2, 3, &x), 1);
    // beta_quantile overwrites x with the missing value on failure, whereas t_quantile below
    // leaves its output unchanged.
    EXPECT_TRUE(is_dot(x));
    EXPECT_EQ(chisq_quantile(0.9999999999999, 3, &x), 1);
    EXPECT_EQ(chisq_quantile(0, 3, &x), 0);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(chisq_quantile(0.5, 1e14, &x), 1);
    double t = 9;
    EXPECT_EQ(t_quantile(0.5, 10, &t), 0);
    EXPECT_EQ(t, 0.0);
    t = 9;
    EXPECT_EQ(t_quantile(1, 10, &t), 1);
    EXPECT_EQ(t_quantile(0.3, 0, &t), 1);
    EXPECT_EQ(t, 9.0);
}

TEST(CentralTails, TSquaredIsFWithOneNumeratorDegree) {
    // The two-sided t p-value from F(1, v) at t^2 agrees with the
    // studentized form through the beta function.
    for (double v : {3.0, 12.0, 250.0}) {
        for (double t : {0.4, 2.1, 6.0}) {
            double lp;
            double from_f = prob_f_upper(t * t, 1, v, &lp);
            double c, d;
            // For v = 12 and t = 2.1 the beta argument is 12 / 16.41 = 0.731; the incomplete beta
            // there is the probability of |T| > t.
            ASSERT_EQ(incomplete_beta(v / (v + t * t), v / 2, 0.5, &c, &d), 0);
            EXPECT_NEAR(from_f, c, 2e-8 * c) << v << " " << t;
        }
    }
}

}  // namespace
