/*
 * Computes exponentials, logarithms, log gamma, log beta and the normal Mills ratio, switching by
 * argument range between direct formulas and series or rational forms so that digits are not lost
 * to cancellation. Exponent-field helpers underlie the scaling by powers of two, which the
 * exponential uses to put back the factor it removed. Log beta joins log gamma with the Stirling
 * correction, and the tail pair chains the exponential into the logarithm near one. Nothing is
 * kept between calls; a bad argument gives the missing value or, in the exponential, a raised
 * fault.
 */
#include "distributions/elementary.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "distributions/normal.h"
#include "frame/fault.h"
#include "contract/missing.h"

namespace lfx {

namespace {

constexpr uint64_t exponent_mask = 0x7FF0000000000000ULL;

// Gives 0 for zero and subnormals and 2047 for infinities and NaN, so callers screen those before
// using the field.
int biased_exponent(double x) { return static_cast<int>((std::bit_cast<uint64_t>(x) & exponent_mask) >> 52); }

// Sign and fraction bits stay as they are. k must lie in 1 to 2046 for a normal result; a wider
// value would spill into the sign bit.
double with_biased_exponent(double x, int k) {
    uint64_t bits = std::bit_cast<uint64_t>(x) & ~exponent_mask;
    return std::bit_cast<double>(bits | (static_cast<uint64_t>(k) << 52));
}

}  // namespace

// Cody and Waite's exponential (Software Manual for the Elementary Functions,
// 1980): reduction by N ln 2 and a (2,2)-degree rational form in g^2.
double exp_trap_overflow(double x) {
    if (x > exp_overflow_limit) raise_floating_point_fault(fault_kind::overflow, "the exponential function");
    if (x < exp_underflow_limit) return 0.0;
    if (std::fabs(x) < 2.710505e-20) return 1.0;
    // n is x / ln 2 rounded to nearest, halves away from zero: x = 1 gives trunc(1.94) = 1 and g =
    // 0.307, so |g| stays within about 0.347.
    double n = std::trunc(std::fabs(x) * 1.4426950408889634 + 0.5);
    if (x < 0) n = -n;
    double g = x + n * -0.6931471805599453;
    double z = g * g;
    double p = g * ((1.6520330026827912e-05 * z + 0.006943600015117929) * z + 0.25);
    double q = (0.0004958628849054413 * z + 0.05555386669690012) * z + 0.5;
    // The bracket is e^g / 2, hence the scaling by n + 1 rather than n.
    double result = scale_by_power_of_two(0.5 + p / (q - p), static_cast<int>(n) + 1);
    // Within a few units of the last place below ln(DBL_MAX) the single-constant
    // reduction rounds up to 2^1024; the true value there is at most DBL_MAX.
    return result == HUGE_VAL ? largest_double : result;
}

double expm1(double x) {
    // Subtracting 1 costs about two digits at 0.01 and more below, where the nested Taylor sum
    // through x^6/720 takes over.
    if (std::fabs(x) > 0.01) return exp_trap_overflow(x) - 1.0;
    return x * (1 + (x / 2) * (1 + (x / 3) * (1 + (x / 4) * (1 + (x / 5) * (1 + x / 6)))));
}

double split_exponent(double x, int* e) {
    if (x == 0.0 || !std::isfinite(x)) {
        *e = 0;
        return x == 0.0 ? 0.0 : x;
    }
    if (biased_exponent(x) == 0) return std::frexp(x, e);  // subnormal
    *e = biased_exponent(x) - 1022;
    // Biased exponent 1022 means [0.5, 1): 8 has field 1026, giving e = 4 and mantissa 0.5.
    return with_biased_exponent(x, 1022);
}

double scale_by_power_of_two(double x, int n) {
    if (x == 0.0 || !std::isfinite(x)) return x;
    int field = biased_exponent(x);
    if (field == 0) return std::ldexp(x, n);  // subnormal
    long k = static_cast<long>(field) + n;
    if (k > 2046) {
        // volatile keeps the product a run-time operation, so the overflow really happens.
        volatile double big = largest_double;
        return big * big;
    }
    if (k < 1) return 0.0;
    return with_biased_exponent(x, static_cast<int>(k));
}

double log1p(double x) {
    if (std::fabs(x) > 0.03125) return std::log(1 + x);
    // With this u, log(1 + x) = 2 atanh(u / 2) = u + u^3/12 + ..., a series in odd powers only.
    double u = x / (1 + 0.5 * x);
    double u2 = u * u;
    return u + u * u2 * (0.08333333333333427 - 0.0023812878804825234 * u2) / (1 - 0.178575454351365 * u2);
}

// log Gamma: Stirling's series from 15 on; below, reduction to (1, 2] and
// rational minimax forms about 1 and 2.
double log_gamma(double x) {
    if (!(x > 2.225073858507202e-308)) return missing_dot();
    if (std::fabs(x - 1) < 1.110223024625157e-16 || std::fabs(x - 2) < 1.110223024625157e-16) return 0.0;
    if (x >= 15) return (x - 0.5) * std::log(x) - x + half_log_two_pi + stirling_correction(x);
    // Invariant of both loops: Gamma(x) = a * Gamma(y). For x = 3.5, y steps to 2.5 and 1.5 while
    // a becomes 2.5, then 3.75.
    double a = 1, y = x;
    while (y < 1) {
        a = a / y;
        y = y + 1;
    }
    while (y > 2) {
        y = y - 1;
        a = a * y;
    }
    // Half-integers all reduce to y = 1.5, so the constant log Gamma(1.5) replaces the rational
    // form.
    if (std::fabs(x - 0.5 - std::trunc(x)) < 1.110223024625157e-16) return std::log(a) - 0.12078223763524522;
    static constexpr double n1[] = {-0.5772156649015329, -0.8017986934675778, 0.2079812846119617, 0.7494577256954738,
                                    0.36252537533106266, 0.05692342633165193, 0.002126546376940967};
    static constexpr double d1[] = {1, 2.8139668163177345, 2.9550965510668346, 1.4276752135116328,
                                    0.31469269123782706, 0.026724016735058816, 0.0005124543681927987};
    static constexpr double n2[] = {0.42278433509846713, 0.9712118746069075, 0.8058203645027399, 0.3098673634213962,
                                    0.05678875296955259, 0.004410493669232917, 9.627912858833401e-05};
    static constexpr double d2[] = {1, 1.5344580849517535, 0.8949255863507323, 0.24611091348667924,
                                    0.03194668377437606, 0.0016767266689027731, 2.1326962979603636e-05};
    const double *num = n2, *den = d2;
    double c = y - 2;
    if (y < 1.5) {
        num = n1;
        den = d1;
        c = y - 1;
    }
    double pn = num[6], pd = den[6];
    for (int i = 5; i >= 0; --i) {
        pn = pn * c + num[i];
        pd = pd * c + den[i];
    }
    // The factor c makes the second term exactly zero at y = 1 and y = 2, where log Gamma
    // vanishes.
    return std::log(a) + c * pn / pd;
}

double stirling_correction(double x) {
    double w = 1 / (x * x);
    return (1 / x) * (0.08333333333333333 +
                      w * (-0.002777777777777778 +
                           w * (0.0007936507936507937 +
                                w * (-0.0005952380952380953 + w * (0.0008417508417508417 + w * -0.0019175269175269176)))));
}

double log_beta(double a, double b) {
    if (!(a > 0) || !(b > 0)) return missing_dot();
    double p = std::fmin(a, b), q = std::fmax(a, b);
    if (q < 15) return log_gamma(q) + log_gamma(p) - log_gamma(p + q);
    // Stirling's forms of log Gamma(q) and log Gamma(p + q) are subtracted on paper, so their
    // large terms never meet in floating point; log1p supplies log(q / (p + q)).
    return (q - 0.5 + p) * log1p(-p / (p + q)) + p - p * std::log(q) + log_gamma(p) + stirling_correction(q) -
           stirling_correction(p + q);
}

// Mills ratio: 1/phi times the normal upper tail below 5, Laplace's continued
// fraction (forward recurrence scaled by 1/x) from 5 on.
int mills_ratio(double x, double* r) {
    if (x < 5) {
        double v = exp_trap_overflow(0.5 * x * x + half_log_two_pi);
        // Below -10 the upper tail is 1 to double precision, so the factor is skipped. Below about
        // -37.6 the exponential above overflows and raises its fault.
        if (x >= -10) v = v * normal_cdf(-x);
        *r = v;
        return 0;
    }
    double x2 = 1 / (x * x);
    double a_prev = 0, a = 1 / x, b_prev = 1, b = 1, h = 1 / x;
    for (int k = 1; k <= 101; ++k) {
        // Successive convergents a / b: x = 5 starts at 0.2, then gives 0.1923 and 0.19286.
        double an = a + k * x2 * a_prev;
        double bn = b + k * x2 * b_prev;
        a_prev = a;
        a = an;
        b_prev = b;
        b = bn;
        double hn = a / b;
        bool settled = std::fabs(hn - h) <= 5.551115123125785e-16 * hn;
        h = hn;
        if (settled) {
            *r = h;
            // Settling only at step 101 still counts as failure, though *r holds the last
            // convergent either way.
            return k <= 100 ? 0 : 1;
        }
    }
    *r = h;
    return 1;
}

// l must be at most 0. At l = 0 the other tail's log is minus infinity; far below the
// exponential's range it is 0.
void log_tail_pair(double l, bool lower, double* log_lower, double* log_upper) {
    const double other = log1p(-exp_trap_overflow(l));
    *(lower ? log_lower : log_upper) = l;
    *(lower ? log_upper : log_lower) = other;
}

}  // namespace lfx
