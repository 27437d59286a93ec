// Taylor-series integration of a linear ODE system with the probability kept
// in mantissa and binary exponent.  Coefficients c_0 ... c_K of the local
// expansion come from the distribution's recurrence; the step is a fraction of
// the radius suggested by the growth of their norms; the state is rescaled by
// exact powers of two so that neither it nor the probability over- or
// underflows.  (Holonomic-gradient method in the manner of Hashiguchi,
// Numata, Takayama and Takemura for the largest root, with the series
// integrator of Koyama and Takemura.)
#include "distributions/series_ode.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "distributions/elementary.h"

namespace lfx {

// The entry points below are built for processors with and without AVX2 and
// chosen at load time; with contraction and reassociation off both builds
// give the same results.

namespace {

constexpr int empty_exponent = -2147483647;
constexpr int increment_empty = -10000000;
constexpr double smallest_normal = 2.225073858507202e-308;
constexpr double tiny_norm = 1.491668147e-154;
// Fewest coefficients of an expansion cut short by the range of its norms.
constexpr int min_truncated_order = 30;

// Largest magnitude; NaN when any element is NaN.
double max_abs(const double* v, int n) {
    double m = 0;
    bool nan = false;
    for (int i = 0; i < n; ++i) {
        double a = std::fabs(v[i]);
        nan |= a != a;
        if (a > m) m = a;
    }
    return nan ? std::numeric_limits<double>::quiet_NaN() : m;
}

// Adds m * 2^d into the accumulator (M, D), renormalised.
void accumulate(double* M, int* D, double m, int d) {
    if (*D < -9999999) {
        *M = m;
        *D = d;
    } else if (d < -9999999) {
        return;
    } else if (d <= *D) {
        *M += std::ldexp(m, d - *D);
    } else {
        *M = m + std::ldexp(*M, *D - d);
        *D = d;
    }
    if (*M == 0) return;
    int e;
    *M = split_exponent(*M, &e);
    *D += e;
}

// Scales the stored state, norms and rows 0 .. k + 1 by 2^-e.
void rescale_by(series_job* job, int e, int k) {
    int n = job->component_count;
    job->state_exponent += e;
    for (int i = 0; i < n; ++i) {
        job->state[i] = std::ldexp(job->state[i], -e);
        job->next_state[i] = std::ldexp(job->next_state[i], -e);
    }
    for (int j = 0; j <= k + 1 && j < 43; ++j) job->norms[j] = std::ldexp(job->norms[j], -e);
    int rows = k + 2 < job->max_coefficients ? k + 2 : job->max_coefficients;
    for (int j = 0; j < rows * n; ++j) job->coefficients[j] = std::ldexp(job->coefficients[j], -e);
    job->norm_max = std::ldexp(job->norm_max, -e);
    job->norm_min = std::ldexp(job->norm_min, -e);
    if (job->norm_min < smallest_normal) job->status = series_numerical_failure;
}

// Generates the coefficients of the step at x and takes it; false on failure.
bool advance(series_job* job) {
    int n = job->component_count;
    double* c = job->coefficients;
    for (int i = 0; i < n; ++i) c[i] = job->state[i];
    double n0 = max_abs(c, n);  // NaN fails the test below
    if (!(n0 >= smallest_normal)) return false;
    job->norms[0] = job->norm_max = job->norm_min = n0;
    if (job->rescaling) {
        int e;
        split_exponent(n0, &e);
        if (e <= -job->exponent_limit) return false;
        rescale_by(job, e, 0);
        if (job->status) return false;
    }
    int last = job->max_coefficients - 1;  // 40
    int K = last;
    for (int k = 0; k < last; ++k) {
        job->coefficient_index = k;
        job->current_row = c + k * n;
        job->next_row = c + (k + 1) * n;
        job->derivatives(job);
        if (job->status) return false;
        double nk = max_abs(job->next_row, n);
        if (!std::isfinite(nk)) return false;
        job->norms[k + 1] = nk;
        if (nk == 0) {
            K = k;
            break;
        }
        job->norm_max = std::fmax(job->norm_max, nk);
        job->norm_min = std::fmin(job->norm_min, nk);
        if (job->norm_max > rescale_threshold && job->norm_min < tiny_norm) {
            // The norms span more than the range of doubles: the expansion
            // grows so fast that the step (step_factor over the growth rate)
            // makes the terms beyond c_k negligible once k is large enough
            // (0.5^30 < 1e-9); below that it is a failure.
            if (k < min_truncated_order) return false;
            K = k;
            break;
        }
        if (job->rescaling && (nk > job->rescale_high || nk < job->rescale_low)) {
            int e;
            split_exponent(nk, &e);
            if (e <= -job->exponent_limit) return false;
            rescale_by(job, e, k);
            if (job->status) return false;
        }
    }
    job->last_coefficient = K;
    double growth = -1;
    for (int j = 0; j < K; ++j)
        if (job->norms[j] != 0) growth = std::fmax(growth, std::fabs(job->norms[j + 1] / job->norms[j]));
    double h = growth > 0 ? job->step_factor / growth : job->step_factor;
    if (h > job->max_step) h = job->max_step;
    if (job->x + h > job->x_end) {
        job->finished = 1;
        h = job->x_end - job->x;
    }
    if (h > job->x_bound - job->x) h = job->x_bound - job->x;
    job->step = h;
    series_ode_step(job);
    return job->status == 0;
}

}  // namespace

#ifndef __SANITIZE_THREAD__  // no load-time clone choice under ThreadSanitizer
__attribute__((target_clones("avx2", "default")))
#endif
void series_ode_step(series_job* job) {
    if (job->prestep) job->prestep(job);
    double h = job->step;
    if (h == 0) {
        job->status = 1;
        return;
    }
    int n = job->component_count;
    int K = job->last_coefficient;
    double* c = job->coefficients;
    job->increment_mantissa = 0;
    job->increment_exponent = increment_empty;
    for (int k = K; k >= 0; --k) {
        double* row = c + k * n;
        if (k == K) {
            for (int i = 0; i < n; ++i) job->next_state[i] = row[i];
        } else {
            for (int i = 0; i < n; ++i) job->next_state[i] = row[i] + h * job->next_state[i];
        }
        job->coefficient_index = k;
        job->term_coefficients = row;
        job->term(job);
        if (job->status) return;
        if (job->term_value != 0)
            accumulate(&job->increment_mantissa, &job->increment_exponent, job->term_value,
                       job->term_exponent + job->state_exponent);
    }
    double g = job->increment_mantissa;
    job->status = g > 0 ? 0 : 1;
    job->previous_x = job->x;
    job->x += h;
    if (g != 0) accumulate(&job->cdf_mantissa, &job->cdf_exponent, g, job->increment_exponent);
    if (job->rescale) job->rescale(job);
    for (int i = 0; i < n; ++i) job->state[i] = job->next_state[i];
}

#ifndef __SANITIZE_THREAD__  // no load-time clone choice under ThreadSanitizer
__attribute__((target_clones("avx2", "default")))
#endif
int series_ode_integrate(series_job* job) {
    int n = job->component_count;
    if (n <= 0 || job->derivatives == nullptr || job->term == nullptr || job->mode == 0) return series_unusable_job;
    if (job->status != 0) return series_numerical_failure;
    job->state_exponent = 0;
    job->finished = 0;
    job->status = 0;
    job->x = job->previous_x = 0;
    job->probability = 0;
    job->increment_mantissa = 0;
    job->increment_exponent = increment_empty;
    job->cdf_mantissa = 0;
    job->cdf_exponent = empty_exponent;
    job->stepped = 0;
    job->step_count = 0;
    job->max_coefficients = 41;
    job->exponent_limit = 1021;
    job->rescaling = 1;
    job->state = job->work;
    job->next_state = job->work + n + 1;
    job->norms = job->work + 2 * n + 2;
    job->coefficients = job->norms + 43;
    for (int i = 0; i < n; ++i) {
        job->state[i] = 0;
        job->coefficients[i] = 0;
    }
    if (job->setup) job->setup(job);
    else job->status = 1;

    while (job->probability < job->cdf_cap) {
        bool ok = job->status == 0 && advance(job);
        ++job->step_count;
        if (!ok || job->status != 0 || job->step_count > 100000) return series_numerical_failure;
        job->probability = job->cdf_exponent == empty_exponent ? 0 : std::ldexp(job->cdf_mantissa, job->cdf_exponent);
        if (!(job->probability <= 1.0000000105367122)) return series_numerical_failure;
        if (std::fabs(job->x_end) * 1e-12 >= std::fabs(job->x - job->x_end)) break;
        job->stepped = 1;
        if (job->finished) break;
    }
    return job->probability >= job->cdf_cap ? series_reached_cap : series_reached_end;
}

void series_scale_by_step_weight(series_job* e, double power, int count) {
    constexpr double log2_e = 1.4426950408889634;
    double b = (power * std::log(e->step) + e->log_constant) * log2_e;
    int whole = 0;
    if (e->rescaling) {
        whole = static_cast<int>(std::trunc(b));
        e->state_exponent += whole;
        b -= whole;
    }
    const double f = std::exp2(b);
    for (int i = 0; i < count; ++i) e->next_state[i] *= f;
    e->cdf_mantissa *= f;
    const long d = static_cast<long>(e->cdf_exponent) + whole;
    e->cdf_exponent = d < -2147483647L ? -2147483647 : static_cast<int>(d);
}

double series_term_power(series_job* e, double f) {
    constexpr double log2_e = 1.4426950408889634;
    constexpr double ln_2 = 0.6931471805599453;
    e->term_exponent = static_cast<int>(std::trunc(f * log2_e));
    return exp_trap_overflow(f - e->term_exponent * ln_2);
}

}  // namespace lfx
