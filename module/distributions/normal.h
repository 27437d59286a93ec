// The standard normal distribution: distribution function, log tails with the
// log density, and quantile.  Pure functions.
#pragma once

namespace lfx {

// Phi(x).
double normal_cdf(double x);
// log Phi(x), log(1 - Phi(x)) and log phi(x); 0, or 1 when the Mills ratio
// does not settle (|x| >= 5; the log density is still written).
int normal_log_tail_probs(double x, double* log_lower, double* log_upper, double* log_density);
// Phi^-1(p) for 0 <= p <= 1; -37.64030867301702 at 0, 7.941345326170997 at 1;
// the missing value "." when the far-tail Newton search fails.
double normal_quantile(double p);

}  // namespace lfx
