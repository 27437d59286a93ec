// The noncentral chi-square and noncentral F distributions on the log scale:
// caller-owned requests for the log tails, the log density or a quantile.
#pragma once

#include "distributions/quadrature.h"
#include "distributions/quantile_solver.h"

namespace lfx {

struct noncentral_chisq_request {
    double lower_probability;     // in: target p of flag 4
    double x;                     // the point; the quantile found
    double df;                    // degrees of freedom, at least 1e-8
    double noncentrality;         // lambda >= 0
    double log_cdf;               // out
    double log_sdf;               // out
    double log_density;           // out (flag 2, and flag 1 when lambda = 0)
    double accuracy;              // in: raised to at least 8.881784197001256e-16
    double upper_probability;     // in: target q of flag 8
    unsigned int small_lower_tail;  // working
    unsigned int flags;           // 1 log tails, 2 log density, 4 / 8 quantile; 0 and > 15 refused
    double bessel_order;          // working: (df - 2)/2
    double half_bessel_order;     // working
    double root_noncentrality;    // working
    double up_factor;             // working
    double down_factor;           // working
    quadrature_job* integral_job;  // working
    double relative_floor;         // working
};

int noncentral_chisq_distribution(noncentral_chisq_request* r);
int noncentral_chisq_log_tails(noncentral_chisq_request* r);
// 0; 1 for bad input or an unusable central term; -1 when 1000 terms or more are needed.
int noncentral_chisq_series(noncentral_chisq_request* r);
int noncentral_chisq_integrand(double x, void* request, double* value);
int noncentral_chisq_evaluate(quantile_solver_job* job);
int chisq_quantile_evaluate(quantile_solver_job* job);
int chisq_quantile_start(quantile_solver_job* job);
int noncentral_chisq_quantile_start(quantile_solver_job* job);

struct noncentral_f_request {
    double x;              // the F value (in)
    double df1;            // numerator degrees of freedom (in)
    double df2;            // denominator degrees of freedom (in)
    double noncentrality;  // (in)
    double log_cdf;        // out: log P(F <= f)
    double log_sdf;        // out: log P(F > f)
    double log_density;    // out (f = 0, and nc = 0)
    double accuracy;       // in
    int small_lower_tail;  // written: the lower tail is the one integrated
    int flags;             // 1 tails, 2 log density as well
    double integrand_scale;
    double bessel_order;
    double half_bessel_order;
    double half_df2;
    double half_df2_minus_one;
    double root_noncentrality;
    double log_gamma_half_df2;
    double log_noncentrality;
    quadrature_job* integral_job;
    int moments_given;  // nonzero: mean and sd are not computed
    double mean;        // out
    double sd;          // out
};

// 0, or 1 for invalid arguments and failure.
int noncentral_f_cdf(noncentral_f_request* r);
// 0, or 1 for invalid arguments or a series that does not settle.
int noncentral_f_density(double f, double df1, double df2, double nc, double* log_density);
int noncentral_f_integrand(double x, void* request, double* value);

}  // namespace lfx
