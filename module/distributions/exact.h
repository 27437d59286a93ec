// Exact null distributions of Wilks' lambda, the Hotelling-Lawley trace and
// Roy's largest root, for exact multivariate test p-values.
//
// Result codes shared by the three routines: 0 success (probability set);
// 1 and 2 the distribution value is 1 or 0 to working accuracy (the
// integration reached its cap, probability holding the capped value: 2 from
// Wilks' lambda, 1 from the Hotelling-Lawley trace; the largest root returns
// 0 with its cap 0.999999); 1001 an invalid request; 987654321 a dimension
// above 30; 123456 no memory; 20002 a numerical failure; 20003 an unusable
// integration job.  Every code but 0, 1 and 2 is a failure that the caller
// shows as a missing p-value.
#pragma once

#include "distributions/exact_pool.h"
#include "distributions/series_ode.h"

namespace lfx {

inline constexpr int exact_invalid = 1001;
inline constexpr int exact_dimension_too_large = 987654321;
inline constexpr int exact_no_memory = 123456;
inline constexpr int exact_numerical_failure = series_numerical_failure;

struct wilks_job {
    int flags;            // in: 1 distribution function
    double lambda;        // in: observed lambda
    double probability;   // out: P(Lambda <= lambda)
    int p, q, nu;         // in: variables, hypothesis and error degrees of freedom
    int s, t;             // min(p, q), max(p, q)
    int n_adjusted;       // nu, less p - q when q < p
    int coefficient_size, array_size;
    double* coefficient_area;
    double* array_area;
    memory_pool* pool;
    double* U;
    double* V;
    double* X;
    double A;  // s t / 2
    const exact_pool_source* pool_source;  // null: the host's pools
    int method;  // out: 1 incomplete beta, 2 Box's series, 3 integration
};

struct hl_job {
    unsigned int flags;   // in: 1 distribution function
    double statistic;     // in: trace * n / m
    double probability;   // out
    int p;                // in: responses
    double m;             // in: hypothesis degrees of freedom, whole
    double n;             // in: error degrees of freedom, whole
    double* coefficient_area;
    double* recurrence_area;
    int s;
    double p_larger;      // P
    double n_adjusted;    // N
    int coefficient_size, recurrence_size;
    memory_pool* pool;
    double A, half_n, half_np;
    int components;
    double* Q;
    double* R;
    double* S;
    const exact_pool_source* pool_source;
};

struct roy_job {
    unsigned int flags;   // in: 1 distribution function
    double theta;         // in: largest root as a proportion, in [0, 1]
    double probability;   // out: P(largest root <= theta)
    int s;                // in: min(p, q)
    double m;             // in: (|p - q| - 1) / 2
    double n;             // in: (nu - p - 1) / 2
    double switch_point;  // theta above which the closed series answers
    int coefficient_size, recurrence_size;
    double* coefficient_area;
    double* recurrence_area;
    memory_pool* pool;
    double s_value, B1, C1;
    double* A0;
    double* R;
    double* S;
    double* Q;
    double a;
    int weight_seen;
    int weights_computed;
    int weight_exponent;  // the step weights are weights * 2^weight_exponent
    double* weights;      // the 51 step weights
    double* vector_work;
    const exact_pool_source* pool_source;
    int method;  // out: 1 incomplete beta, 2 closed series, 3 integration
};

// Wilks' lambda: P(Lambda <= lambda), used directly as the p-value.  The
// second argument is not read.
int wilks_lambda_exact_cdf(wilks_job* job, int flag);
// Hotelling-Lawley trace: the distribution function at statistic * m / n.
int hotelling_lawley_exact_cdf(hl_job* job, int flag);
// Roy's largest root: P(largest root <= theta).  flag is -1 when q < p; the
// distribution depends on s, m and n only, so it is not read.
int roy_root_exact_cdf(roy_job* job, int flag);

// Box's asymptotic series of Wilks' lambda: the ten omega values and the
// eleven coefficients of the chi-square mixture.
int wilks_series_coefficients(double s, double t, double rho, double* omega);
void wilks_series_moments(const double* omega, double* coef);
// Closed series of Roy's largest root in its upper tail: 0 with *cdf; 1 when
// the beta request failed or the alternating sum cancelled; 123456789 when
// m + n <= 0 or the value lies outside the range where the series is used.
int roy_series(double theta, double s, double m, double n, double* cdf);

}  // namespace lfx
