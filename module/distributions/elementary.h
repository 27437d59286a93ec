// Elementary functions and special-function helpers of the distribution
// routines: an exponential that stops on overflow, e^x - 1 and log(1 + x)
// accurate near zero, binary exponent split and scaling, log gamma, log beta,
// the Stirling correction and the normal Mills ratio.  Pure functions.
#pragma once

namespace lfx {

// Largest argument of exp_trap_overflow: ln(DBL_MAX).
inline constexpr double exp_overflow_limit = 709.782712893384;
// Below this argument exp_trap_overflow returns 0.
inline constexpr double exp_underflow_limit = -708.3964185;
// The logarithm used for a zero probability by the beta routines.
inline constexpr double log_zero_value = -1.3407807929943e154;
// Threshold at which series and recurrences rescale.
inline constexpr double rescale_threshold = 1.3407807929943e154;
// Default accuracy of the distribution requests.
inline constexpr double default_accuracy = 1.053671212772351e-8;
inline constexpr double largest_double = 1.7976931348623157e308;
inline constexpr double half_log_two_pi = 0.9189385332046728;

// e^x.  Throws floating_point_fault (overflow) for x > ln(DBL_MAX).
double exp_trap_overflow(double x);
// e^x - 1.
double expm1(double x);
// Mantissa of x in [0.5, 1) with the sign of x, and the binary exponent in *e.
double split_exponent(double x, int* e);
// x * 2^n by exponent arithmetic; 0 below the normal range, +infinity above.
double scale_by_power_of_two(double x, int n);
// log(1 + x).
double log1p(double x);
// log Gamma(x) for x > 0; the missing value "." otherwise.
double log_gamma(double x);
// log Gamma(x) - ((x - 0.5) log x - x + 0.5 log 2 pi).
double stirling_correction(double x);
// log B(a, b) for a, b > 0; the missing value "." otherwise.
double log_beta(double a, double b);
// *r = (1 - Phi(x)) / phi(x); 0, or 1 when the continued fraction did not settle.
int mills_ratio(double x, double* r);
// Both tails from the log l of one: l for that tail (the lower when lower
// is true) and log(1 - e^l) for the other.
void log_tail_pair(double l, bool lower, double* log_lower, double* log_upper);

}  // namespace lfx
