// The regularized incomplete gamma functions P(s, x), Q(s, x) of unit scale:
// on the plain scale, and as a request for the log tails and log density, or
// for a quantile.
#pragma once

#include "distributions/beta.h"
#include "distributions/quadrature.h"
#include "distributions/quantile_solver.h"

namespace lfx {

struct gamma_request {
    unsigned int flags;        // 1 log tails and density; 2 log density; 4 / 8 quantile; 0 and >= 16 refused
    double lower_probability;  // in: target p of flag 4
    double x;                  // the point; the quantile found
    double shape;              // s > 1e-9
    double log_cdf;            // out: log P(s, x)
    double log_sdf;            // out: log Q(s, x); the solver's value slot in flag 8
    double log_density;        // out: log of x^(s-1) e^-x / Gamma(s)
    double accuracy;           // in: raised to at least 8.881784197001256e-16
    double upper_probability;  // in: target q of flag 8
    double shape_term;         // working
    double fraction_value;     // working: the last series or continued-fraction value
    double up_factor;          // working
    double down_factor;        // working
    quadrature_job* integral_job;  // working: the running integration
    double relative_floor;         // working
};

// P, Q and the density: 0; 1 with *p = *q = -2 and *density = 0 for x < 0,
// s < 0 or no convergence.
int incomplete_gamma(double x, double s, double* p, double* q, double* density);
// 0 on success, 1 on failure; flags unchanged.
int gamma_distribution(gamma_request* r);
int gamma_log_cdf_fraction(gamma_request* r);
int gamma_log_cdf_integral(gamma_request* r);
int gamma_integrand(double x, void* request, double* value);
// 0, or 1 for x < 0 or s <= 0; "." at x = 0 unless s = 1.
int gamma_log_density(double x, double s, double* log_density);
int gamma_quantile_start(quantile_solver_job* job);
int gamma_quantile_evaluate(quantile_solver_job* job);
// The log tails, log density at (r->x, r->shape): 0 or 1.
int gamma_log_tails(gamma_request* r);

}  // namespace lfx
