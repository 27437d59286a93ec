// Scalar quadrature over the whole line, a half-line [a, inf) or an interval
// [a, b]: exponential substitution onto the whole line, trapezoidal sums
// outward from a centre, step halving until two estimates agree; a log-scale
// mode for integrands whose values over- or underflow.
#pragma once

namespace lfx {

using quadrature_integrand = int (*)(double x, void* user_data, double* value);

struct quadrature_job {
    double running_sum;           // out: sum of the transformed values of the current pass
    double accuracy;              // in: accuracy eps
    double tail_tolerance;        // out: eps/3
    double last_value;            // out: last transformed integrand value
    double reference;             // out: magnitude against which a cut-off value is judged
    double lower_limit;           // in: a (modes 2, 3)
    double upper_limit;           // in: b (mode 3)
    double width;                 // out: b - a (mode 3)
    double estimate;              // out: centre value during the first passes, then the estimate
    int left_count;               // out: points used on the left
    int right_count;              // out: points used on the right
    int error_flag;               // in/out: nonzero stops the integration with failure
    int boundary_fatal;           // in: a significant value cut off at a limit is a failure
    double centre;                // in: start point c (modes 2, 3: replaced by u0)
    double step;                  // in: initial step h
    double step_previous;         // out: step of the previous level
    double step_half;             // out: current step
    int max_halvings;             // in: greatest number of halvings
    int halvings;                 // out: halvings done
    int mode;                     // in: 1 whole line, 2 [a, inf), 3 [a, b]
    int stop_rule;                // in: 0 or 1
    double relative_change;       // out: last |delta| / |estimate|
    double log_base;              // in: base of the log-scale mode
    double inverse_log_of_base;   // out: 1 / log base
    int current_exponent;         // out: exponent to which the sums are scaled
    int exponent;                 // in/out: exponent announced by the integrand
    int log_scale;                // in: nonzero selects the log-scale mode
    void* user_data;              // in: passed to the integrand
    quadrature_integrand integrand;  // in
    double log_of_base;           // out: log base
    int point_limit;              // in: points per side (at least 32767)
    int stop_near_zero_log;       // in: with stop rule 1 in log-scale mode, stop when |log estimate| < eps
    int accuracy_mode;            // in: 1234567 selects eps^(3/4) in place of eps^(1/2)
    int boundary_hit;             // out: 1 once a point fell on a finite limit
    double boundary_point;        // out: that point
    double boundary_prior_value;  // out: the last value before it
};

// 0 with the integral (its mantissa in log-scale mode, to be multiplied by
// base^current_exponent) in *result; 1 on failure, *result untouched.
int quadrature_integrate(quadrature_job* job, double* result);

}  // namespace lfx
