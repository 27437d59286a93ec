// Integration of a linear system of ordinary differential equations by Taylor
// series from a regular-singular start at x = 0, accumulating the integral of
// a density carried by the solution: the engine of the exact distributions of
// Wilks' lambda, the Hotelling-Lawley trace and Roy's largest root.
#pragma once

namespace lfx {

struct series_job;
using series_callback = void (*)(series_job* job);

// Results of series_ode_integrate.
inline constexpr int series_reached_end = 0;
inline constexpr int series_reached_cap = 1;
inline constexpr int series_numerical_failure = 20002;
inline constexpr int series_unusable_job = 20003;

struct series_job {
    int component_count;     // in: n > 0
    int mode;                // in: 2 integrates from 0 to x_end
    int finished;            // out: the step was clipped to x_end
    int status;              // nonzero after a failure of a step or callback
    double* current_row;     // c_k handed to the derivative callback
    double* next_row;        // c_{k+1} written by it
    int stepped;             // 0 until the first step has been taken
    int rescaling;           // 1: power-of-two rescaling of the state
    int state_exponent;      // true state = stored state * 2^state_exponent
    int coefficient_index;   // k
    int last_coefficient;    // K of the current step
    double* state;           // y
    double* next_state;      // y after the step
    double* work;            // in: at least 44 n + 45 doubles
    double* coefficients;    // rows c_0, c_1, ... of n doubles inside work
    double* norms;           // max |c_k| inside work
    double cdf_cap;          // in: stop once the probability reaches this
    double rescale_high;     // in
    double rescale_low;      // in
    double max_step;         // in
    double probability;      // out
    double cdf_mantissa;     // S = cdf_mantissa * 2^cdf_exponent
    int cdf_exponent;
    double increment_mantissa;
    int increment_exponent;
    double x_end;            // in
    double step;             // h
    double x;
    double previous_x;
    double x_bound;          // in: absolute upper bound of x
    double log_constant;     // set by the set-up callback
    double step_factor;      // in: h = step_factor / coefficient growth rate
    int term_exponent;       // term callback result: term_value * 2^term_exponent
    double term_value;
    double* term_coefficients;  // c_k handed to the term callback
    void* owner;                // the distribution's job
    series_callback prestep;
    series_callback rescale;
    series_callback derivatives;
    series_callback setup;
    series_callback term;
    int step_count;
    int max_coefficients;  // 41
    int exponent_limit;    // 1021
    double norm_max;
    double norm_min;
};

// 0 at x_end, 1 when the probability reached cdf_cap first, 20002 on a
// numerical failure, 20003 for an unusable job.
int series_ode_integrate(series_job* job);
// One step of length job->step from job->x.
void series_ode_step(series_job* job);
// Scales the first `count` state values and the distribution's mantissa by
// step^power * exp(log_constant), the step's weight; with rescaling on, the
// whole binary exponent of that factor goes to the state and distribution
// exponents instead, so the values stay in range.
void series_scale_by_step_weight(series_job* job, double power, int count);
// e^f split for a term callback: job->term_exponent takes its binary
// exponent (truncated toward zero) and the result is the rest,
// e^(f - term_exponent ln 2).
double series_term_power(series_job* job, double f);

}  // namespace lfx
