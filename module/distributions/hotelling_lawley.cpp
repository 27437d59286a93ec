// Exact distribution of the Hotelling-Lawley trace: the holonomic system of
// rank s + 1 satisfied by the density of the trace of the F-matrix
// (Hashiguchi, Takayama and Takemura, "Distribution of the ratio of two
// Wishart matrices and cumulative probability evaluation by the holonomic
// gradient method", 2017), integrated by Taylor series.
#include <cmath>

#include "distributions/elementary.h"
#include "distributions/exact.h"

namespace lfx {

namespace {

hl_job* owner_of(series_job* e) { return static_cast<hl_job*>(e->owner); }

// Fills the coefficients of a system that couples each component to its two neighbours: S
// multiplies the one below, Q the component itself, R the one above. The three arrays of s + 1
// doubles lie one after another in recurrence_area. S[0] is left unset and is never read.
void hl_setup(series_job* e) {
    hl_job* j = owner_of(e);
    int s = j->s;
    double P = j->p_larger, N = j->n_adjusted;
    j->Q = j->recurrence_area;
    j->R = j->Q + s + 1;
    j->S = j->R + s + 1;
    // The density starts as x^(A-1) at zero. For s = 2, P = 3, N = 10 this gives A = 3, Q[0] = A -
    // 1 = 2, R[0] = 6.5, S[1] = -3, R[1] = 12 and Q[1] = -6.5.
    j->A = std::trunc(P * s) / 2;
    j->half_n = N / 2;
    j->half_np = (N + P) / 2;
    j->components = s + 1;
    j->Q[0] = (P * s - 2) / 2;
    j->R[0] = (P + N) / 2;
    for (int i = 1; i <= s; ++i) {
        j->S[i] = -(s + 1 - i) * (P + 1 - i) / 2;
        j->R[i] = (i + 1) * (P + N - i) / 2;
        j->Q[i] = (2.0 * i * i - N * i + (s - 2 * i) * P - 2 - i - i * s) / 2;
    }
    double lc = -log_gamma(j->A);
    // log Gamma((N + P - i)/2) - log Gamma((N - i)/2), through log beta so
    // that nothing cancels when N is large.
    for (int i = 0; i < s; ++i) lc += log_gamma(P / 2) - log_beta(N / 2 - i / 2.0, P / 2);
    e->log_constant = lc;
    // The normalizing constant is kept apart as a log, so the leading coefficient can be 1.
    e->state[0] = 1;
}

// Computes the Taylor coefficients of order k + 1 from those of order k, by matching powers in (i
// + x) f_i' = S_i f_(i-1) + Q_i f_i + R_i f_(i+1). Zero is a singular point, so the first
// expansion, with x^(A-1) factored out, needs its own recurrence.
void hl_derivatives(series_job* e) {
    hl_job* j = owner_of(e);
    int s = j->s, k = e->coefficient_index;
    const double* c = e->current_row;
    double* next = e->next_row;
    const double *Q = j->Q, *R = j->R, *S = j->S;
    if (!e->stepped) {
        double A = j->A;
        for (int i = 1; i <= s; ++i) {
            double v = S[i] * c[i - 1] + (1 - k - A + Q[i]) * c[i];
            if (i < s) v += R[i] * c[i + 1];
            next[i] = v / (i * (A + k));
        }
        // For component 0 the general divisor i (A + k) is zero. Its equation instead yields the
        // new coefficient from the new coefficient of component 1, so the loop has to run first.
        next[0] = j->half_np * next[1] / (k + 1);
        return;
    }
    double x = e->x;
    for (int i = 0; i <= s; ++i) {
        double v = (Q[i] - k) * c[i];
        if (i > 0) v += S[i] * c[i - 1];
        if (i < s) v += R[i] * c[i + 1];
        // Component 0 is divided by x, so this form holds only away from zero.
        next[i] = v / ((k + 1) * (i + x));
    }
}

// Term of the density integrated over the step. An ordinary power k integrates with divisor k + 1,
// while in the first expansion the power is k + A - 1 and the divisor k + A. For k = 2, A = 3
// these are 3 and 5.
void hl_exponent(series_job* e) {
    hl_job* j = owner_of(e);
    int k = e->coefficient_index;
    double D = e->stepped ? k + 1 : k + j->A;
    e->term_value = series_term_power(e, (k + 1) * std::log(e->step)) * e->term_coefficients[0] / D;
}

// The first expansion leaves out the factor x^(A-1), which must be put back into all s + 1
// components before later steps continue from them.
void hl_rescale(series_job* e) {
    if (e->stepped) return;
    hl_job* j = owner_of(e);
    series_scale_by_step_weight(e, j->A - 1, j->s + 1);
}

bool whole_number(double v) { return std::isfinite(v) && v == std::trunc(v); }

}  // namespace

int hotelling_lawley_exact_cdf(hl_job* job, int) {
    if (job->p <= 0 || !(job->m > 0) || !(job->n > 0) || !whole_number(job->m) || !whole_number(job->n))
        return exact_invalid;
    // Exchanges the roles of the dimensions so that s is the smaller one. p = 5, m = 3, n = 20
    // becomes s = 3, P = 5, N = 18, while p = 2, m = 3, n = 10 keeps N = 10.
    if (job->p > job->m) {
        job->s = static_cast<int>(job->m);
        job->p_larger = job->p;
        job->n_adjusted = job->m - job->p + job->n;
    } else {
        job->s = job->p;
        job->p_larger = job->m;
        job->n_adjusted = job->n;
    }
    if (job->s > 30) return exact_dimension_too_large;
    // With p > m + n the F-matrix is singular and the trace has no density.
    if (!(job->n_adjusted > job->s - 1)) return exact_invalid;
    double g = (job->p > job->m ? job->p : job->m) + 2;
    job->coefficient_size = static_cast<int>(47 * g + 16);
    // The setup needs 3(s + 1) doubles. For p = 2, m = 3 that is 9 out of 30.
    job->recurrence_size = static_cast<int>(4 * g + 10);
    if (job->flags == 0) return exact_invalid;
    if (!(job->statistic >= 0)) return exact_invalid;
    if (job->statistic == 0) {
        job->probability = 0;
        return 0;
    }
    // Drops a pool left in the job by an earlier call, so the field must be null or hold a live
    // pool from the same source.
    exact_pool_destroy(job->pool_source, job->pool);
    job->pool = exact_pool_create(job->pool_source);
    if (job->pool == nullptr) return exact_no_memory;
    int result;
    job->coefficient_area = exact_pool_doubles(job->pool, job->coefficient_size);
    job->recurrence_area = exact_pool_doubles(job->pool, job->recurrence_size);
    if (job->coefficient_area == nullptr || job->recurrence_area == nullptr) {
        result = exact_no_memory;
    } else {
        series_job e{};
        e.component_count = job->s + 1;
        e.mode = 2;
        e.work = job->coefficient_area;
        e.cdf_cap = 0.99999;
        e.rescale_high = rescale_threshold;
        e.rescale_low = 0;
        e.max_step = 0.8;
        e.step_factor = 0.5;
        // The system is written for the unscaled trace, so the statistic is multiplied by m/n.
        e.x_end = job->statistic * job->m / job->n;
        e.x_bound = rescale_threshold;
        e.owner = job;
        e.setup = hl_setup;
        e.derivatives = hl_derivatives;
        e.term = hl_exponent;
        e.rescale = hl_rescale;
        // Reaching the end or the cap sets a probability. Any other code leaves the field as it
        // was, and the caller has to look at the returned code.
        result = series_ode_integrate(&e);
        if (result == series_reached_end) job->probability = e.probability;
        else if (result == series_reached_cap) job->probability = 0.99999;
    }
    // Either block may be null if its allocation failed; exact_pool_free accepts that.
    exact_pool_free(job->pool, job->coefficient_area);
    exact_pool_free(job->pool, job->recurrence_area);
    job->coefficient_area = job->recurrence_area = nullptr;
    exact_pool_destroy(job->pool_source, job->pool);
    job->pool = nullptr;
    return result;
}

}  // namespace lfx
