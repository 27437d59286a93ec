// Tail probabilities, p-values and quantiles of the central F, chi-square, t
// and beta distributions, as the reports use them.  Pure functions.
#pragma once

namespace lfx {

// Invalid arguments of f_log_tail_probs.
inline constexpr int f_tail_invalid = 1234567;

// log P(F <= f) and log P(F > f) of the (noncentral) F distribution; 0,
// 1234567 for invalid arguments (nothing written), 1 when every method failed.
int f_log_tail_probs(double f, double df1, double df2, double nc, double* log_lower, double* log_upper);
// P(F > f): -1 for invalid arguments, -2 on failure.
double f_upper_tail_value(double f, double df1, double df2);
// P(F > f) through *p: 0; -1 invalid (*p = "."); -2 failure (*p = ".").
int f_upper_tail_status(double f, double df1, double df2, double* p);
// P(F > f), its logarithm through *log_p; "." (and *log_p = ".") on failure;
// 0 when the log tail is below the exponential's range.
double prob_f_upper(double f, double ndf, double ddf, double* log_p);
// P(chi-square(df) > x); "." on failure.
double chisq_upper_tail(double x, int df);
// 1 - I(min(1, x^2/n); 1/2, (n - 1)/2); "." when not computable.
double studentized_pvalue(double x, int n);

// The same p-value from w = 1 - x^2/n, where the caller knows w better than
// the square of x would give it (x near sqrt(n), w small): I_w((n-1)/2,
// 1/2) for n > 1 and w in [0, 1], else missing.
double studentized_pvalue_of_complement(double w, int n);
// x with I_x(a, b) = p: 0, or 1 with *x = "." on failure.
int beta_quantile(double p, double a, double b, double* x);
// x with P(chi-square(df) <= x) = p: 0, or 1 (*x untouched).
int chisq_quantile(double p, double df, double* x);
// t with P(T(df) <= t) = p: 0, or 1 (t untouched for invalid arguments).
int t_quantile(double p, double df, double* t);

}  // namespace lfx
