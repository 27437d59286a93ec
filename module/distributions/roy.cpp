// Exact distribution of Roy's largest root theta = lambda / (1 + lambda).
// s = 1: the incomplete beta function.  Upper tail: a closed alternating
// series in the incomplete beta function.  Otherwise the holonomic system of
// rank s satisfied by the distribution of t = theta / (1 - theta)
// (Hashiguchi, Numata, Takayama and Takemura, "The holonomic gradient method
// for the distribution function of the largest root of a Wishart matrix",
// 2013, in its beta form), integrated by Taylor series whose probability
// increments are weighted power integrals from the vector quadrature.
#include <cmath>

#include "distributions/beta.h"
#include "distributions/central.h"
#include "distributions/elementary.h"
#include "distributions/exact.h"
#include "distributions/vector_quadrature.h"

namespace lfx {

namespace {

constexpr double log2_e = 1.4426950408889634;
constexpr double log_sqrt_pi = 0.5723649429247001;
constexpr double tiny_value = 1.491668147e-154;
constexpr int weight_count = 51;
constexpr int series_outside = 123456789;
// Smallest distribution value that the closed series answers.
constexpr double series_threshold = 0.99999;

roy_job* owner_of(series_job* e) { return static_cast<roy_job*>(e->owner); }

void roy_setup(series_job* e) {
    roy_job* j = owner_of(e);
    int s = j->s;
    double m = j->m, n = j->n;
    j->A0 = j->recurrence_area;
    j->R = j->A0 + s;
    j->S = j->R + s;
    j->Q = j->S + s;
    j->vector_work = j->Q + s;
    j->weights = j->vector_work;
    double* A0 = j->A0;
    double *R = j->R, *S = j->S, *Q = j->Q;
    double B1 = j->B1, C1 = j->C1;
    double ev = s - 1, f = s + 2 * m, d = 2 * m + 1, h = 2 * m, l = n + s - 1, M = 2 * n + s, o = 2 * m - 1;
    Q[0] = 0;
    R[0] = 1;
    S[0] = 0;
    A0[0] = -ev - ev * M / (d + 1);
    for (int u = 1; u <= s - 2; ++u) {
        Q[u] = u * (d + u) / 2;
        R[u] = (u + 1) * (u + 2) / 2.0;
        double Bu = h + 2 * u;
        double Cu = (s - u) * (C1 - u) * (f + u) * (d + M + u) / (2 * Bu * Bu * (d + 2 * u));
        double Du = (h + u) * (o + u);
        S[u] = o + 2 * u != 0 ? Du * Cu / (o + 2 * u) : (Du == 0 ? (2 * d - 3 + 2 * u) * Cu : 0);
        A0[u] = -ev + u * u - l * u - R[u] * (ev - u) * (M - u) / (2 * u + d + 1);
        if (Bu != 0) A0[u] += (s - u) * ((1 + u) / 2.0) * (C1 - u) * u / Bu;
    }
    int t = s - 1;
    Q[t] = t * (d + t) / 2;
    R[t] = 0;
    double Bt = h + 2 * t;
    double Ct = (s - t) / 2.0 * (C1 - t) * (t + f) * (M + t + d) / (Bt * Bt * (2 * t + d));
    double Ht = (h + t) * (o + t);
    S[t] = o + 2 * t != 0 ? Ht * Ct / (o + 2 * t) : (Ht == 0 ? (2 * d - 3 + 2 * t) * Ct : 0);
    A0[t] = ev * ev + 1 - l * t - s - (2 + t) * ((1 + t) / 2.0) * (ev - t) * (M - t) / (1 + 2 * t + d);
    if (Bt != 0) A0[t] += ((1 + t) / 2.0) * (s - t) * (C1 - t) * t / Bt;
    j->a = Q[s - 1];
    double first = s * log_sqrt_pi, second = (s - 1) * log_sqrt_pi;
    // log Gamma((B1 + C1 - i)/2) - log Gamma((C1 - i)/2) through log beta, so
    // that nothing cancels when n is large.
    for (int i = 0; i < s; ++i)
        first += log_gamma(B1 / 2) - log_beta((C1 - i) / 2, B1 / 2) - log_gamma((B1 - i) / 2) -
                 log_gamma((s - i) / 2.0);
    for (int k = 0; k <= s - 2; ++k)
        second += log_gamma((s + f - k) / 2) - log_gamma((s - k) / 2.0) - log_gamma((f - k) / 2) -
                  log_gamma((s - 1 - k) / 2.0);
    e->log_constant = first - second;
    e->state[s - 1] = 1;
}

void roy_derivatives(series_job* e) {
    roy_job* j = owner_of(e);
    int s = j->s, k = e->coefficient_index;
    const double* c = e->current_row;
    double* next = e->next_row;
    const double *A0 = j->A0, *R = j->R, *S = j->S, *Q = j->Q;
    double a = j->a;
    if (!e->stepped) {
        for (int i = 0; i < s; ++i) {
            double v = (A0[i] - a - k) * c[i];
            if (i > 0) v += S[i] * c[i - 1];
            if (i < s - 1) v += R[i] * c[i + 1];
            next[i] = v / (1 + a + k - Q[i]);
        }
        return;
    }
    double x = e->x;
    // The system is singular only at x = 0 and x = -1; after the first step
    // x > 0, so only a denominator that vanished or overflowed is refused
    // (with many error degrees of freedom x stays far below 1e-8).
    double D = x * (x + 1) * (1 + k);
    if (!(D > 0) || !std::isfinite(D)) {
        e->status = 1;
        return;
    }
    const double* prev = c - s;
    for (int i = 0; i < s; ++i) {
        double v = (Q[i] + x * A0[i] - (2 * x + 1) * k) * c[i];
        if (i > 0) v += x * S[i] * c[i - 1];
        if (i < s - 1) v += x * R[i] * c[i + 1];
        if (k > 0) {
            v += (A0[i] + 1 - k) * prev[i];
            if (i > 0) v += S[i] * prev[i - 1];
            if (i < s - 1) v += R[i] * prev[i + 1];
        }
        next[i] = v / D;
    }
}

// The integrand of the step weights: omega(t) (t - x)^j, j = 0 ... 50, with
// omega(t) = theta^m (1 - theta)^n dtheta/dt in t = theta / (1 - theta).
int roy_integrand(double t, double, double* values, vector_quadrature_job* v) {
    quadrature_job* q = v->job;
    series_job* e = static_cast<series_job*>(q->user_data);
    roy_job* j = owner_of(e);
    double x = q->lower_limit, delta = t - x;
    if (delta <= 0) {
        for (int i = 0; i < weight_count; ++i) values[i] = 0;
        return 0;
    }
    double c = j->m * std::log(t / (1 + t)) - (j->n + 2) * log1p(t);
    if (!e->stepped) c += j->a * std::log(delta / e->step);
    double power = 1;
    for (int i = 0; i < weight_count; ++i) {
        values[i] = power;
        power *= delta;
    }
    if (q->log_scale) {
        double whole = std::trunc(c);
        if (whole > q->exponent) q->exponent = static_cast<int>(whole);
        c -= q->exponent;
    }
    double f = c < exp_underflow_limit ? 0 : exp_trap_overflow(c);
    for (int i = 0; i < weight_count; ++i) values[i] *= f;
    return 0;
}

// The 51 weights of the step, as mantissas times 2^*exponent: the weight
// function may lie far below the range of doubles over the first steps when
// m is large, so the scale of the vector quadrature's log-scale mode is kept
// as a binary exponent instead of being multiplied in.
bool roy_weights(series_job* e, int* exponent) {
    roy_job* j = owner_of(e);
    double x = e->x, h = e->step;
    double end = x + h;
    double w_end = std::exp(j->m * std::log(end / (1 + end)) - (j->n + 2) * log1p(end));
    if (w_end > tiny_value) j->weight_seen = 1;
    quadrature_job q{};
    q.mode = 3;
    q.lower_limit = x;
    q.upper_limit = end;
    q.centre = x + 0.99 * h;
    q.step = 1;
    q.accuracy = default_accuracy;
    q.max_halvings = 10;
    q.stop_rule = 1;
    q.boundary_fatal = 1;
    q.log_scale = 1;
    q.log_base = 2.718281828459045;
    q.exponent = q.current_exponent = -2147483647;
    q.user_data = e;
    vector_quadrature_job v{};
    v.job = &q;
    v.count = weight_count;
    v.work = j->vector_work;
    v.integrand = roy_integrand;
    if (quadrature_integrate_vector(&v) != 0) return false;
    double b = q.exponent * log2_e;
    double whole = std::floor(b);
    if (!(std::fabs(whole) < 2e9)) return false;
    *exponent = static_cast<int>(whole);
    double f = std::exp2(b - whole);
    for (int i = 0; i < weight_count; ++i) j->weights[i] *= f;
    return true;
}

void roy_initial_value(series_job* e) {
    roy_job* j = owner_of(e);
    if (!j->weights_computed) {
        if (!roy_weights(e, &j->weight_exponent)) {
            e->status = 1;
            return;
        }
        j->weights_computed = 1;
    }
    e->term_exponent = j->weight_exponent;
    int k = e->coefficient_index;
    e->term_value = k < weight_count ? j->weights[k] * e->term_coefficients[0] : 0;
}

void roy_rescale(series_job* e) {
    roy_job* j = owner_of(e);
    if (!e->stepped) series_scale_by_step_weight(e, j->a, j->s);
    if (e->cdf_mantissa < 0) e->status = 1;
    j->weights_computed = 0;
}

}  // namespace

int roy_series(double theta, double s, double m, double n, double* cdf) {
    if (m + n <= 0) return series_outside;
    beta_request r{};
    r.flags = 0;
    r.x = theta;
    r.a = m + 1;
    r.b = n + 1;
    r.accuracy = 1e-12;
    if (beta_distribution(&r) != 0) return 1;
    double L = r.log_cdf;
    int si = static_cast<int>(s);
    double w0 = si % 2 == 1 ? std::exp(L) : 1;
    double o = (s - 1 + m) * std::log(theta) + log_gamma(0.5) - log_gamma(s / 2) + log_gamma(s / 2 - 0.5) -
               log_beta(1 + s / 2 + m + n, s / 2 - 0.5) - log_beta(m + 0.5 + s / 2, n + 0.5 + s / 2) +
               (n + 1) * std::log(1 - theta);
    double T = std::trunc(o);
    o -= T;
    double A = 0, w = 1, sign = -1, sum = 0, E = 1, mag = 0;
    for (int i = 1; i <= si - 1; ++i) {
        A = ((m + n) * w - A * (s + 1 + m - i)) / (n + s + 1 + m - i);
        sum += std::exp(o) * A * sign;
        mag = std::fabs(sum);
        E = std::fmax(E, mag);
        sign = -sign;
        w = w * (s - i) * (s + 1 + 2 * m - i) / (i * (2 * s + 1 + 2 * m + 2 * n - i));
        o -= std::log(theta);
    }
    double c = w0 + sum * std::exp(T) / (m + n);
    if (!(c >= 1e-6)) c = 1e-6;
    if (c > 0.999999) c = 0.999999;
    *cdf = c;
    if (*cdf > std::exp(s * L) || *cdf < 0.85) return series_outside;
    return mag / E <= 1.110223024625157e-14 ? 1 : 0;
}

int roy_root_exact_cdf(roy_job* job, int) {
    if (job->s < 1 || !(job->m > -1) || !(job->n > -1)) return exact_invalid;
    if (job->s > 30) return exact_dimension_too_large;
    job->coefficient_size = 57 * job->s + 73;
    job->recurrence_size = 6 * job->s + 418;
    if (job->flags == 0) return exact_invalid;
    if (!(job->theta >= 0 && job->theta <= 1)) return exact_invalid;
    if (job->theta == 0) {
        job->probability = 0;
        return 0;
    }
    if (job->theta == 1) {
        job->probability = 1;
        return 0;
    }
    if (job->s == 1) {
        double cdf, density;
        if (incomplete_beta(job->theta, job->m + 1, job->n + 1, &cdf, &density) != 0) return exact_numerical_failure;
        job->method = 1;
        job->probability = cdf;
        return 0;
    }
    // The closed series omits terms of the order of the squared upper tail:
    // it answers only where that tail is below 1e-5, so that it agrees with
    // the integration to about 1e-9.  Anywhere else, and when its sum
    // cancelled, the system is integrated.
    job->switch_point = rescale_threshold;
    {
        double cdf;
        if (roy_series(job->theta, job->s, job->m, job->n, &cdf) == 0 && cdf >= series_threshold) {
            job->switch_point = job->theta;
            job->method = 2;
            job->probability = cdf;
            return 0;
        }
    }
    exact_pool_destroy(job->pool_source, job->pool);
    job->pool = exact_pool_create(job->pool_source);
    if (job->pool == nullptr) return exact_no_memory;
    int result;
    job->probability = 0;
    job->method = 3;
    job->coefficient_area = exact_pool_doubles(job->pool, job->coefficient_size);
    job->recurrence_area = exact_pool_doubles(job->pool, job->recurrence_size);
    if (job->coefficient_area == nullptr || job->recurrence_area == nullptr) {
        result = exact_no_memory;
    } else {
        job->s_value = job->s;
        job->B1 = job->s + 1 + 2 * job->m;
        job->C1 = 2 * job->n + job->s + 1;
        job->weight_seen = 0;
        job->weights_computed = 0;
        series_job e{};
        e.component_count = job->s;
        e.mode = 2;
        e.work = job->coefficient_area;
        e.cdf_cap = 0.999999;
        e.rescale_high = rescale_threshold;
        e.rescale_low = 0;
        e.max_step = 1;
        e.step_factor = 0.5;
        e.x_end = job->theta / (1 - job->theta);
        e.x_bound = rescale_threshold;
        e.owner = job;
        e.setup = roy_setup;
        e.derivatives = roy_derivatives;
        e.term = roy_initial_value;
        e.rescale = roy_rescale;
        result = series_ode_integrate(&e);
        if (result == series_reached_cap) {
            job->probability = 0.999999;
            result = 0;
        } else if (result == series_reached_end) {
            job->probability = e.probability;
        }
    }
    exact_pool_free(job->pool, job->coefficient_area);
    exact_pool_free(job->pool, job->recurrence_area);
    job->coefficient_area = job->recurrence_area = nullptr;
    exact_pool_destroy(job->pool_source, job->pool);
    job->pool = nullptr;
    return result;
}

}  // namespace lfx
