// Exact distribution of Wilks' lambda.  min(p, q) = 1: the incomplete beta
// function.  Large, unbalanced degrees of freedom: Box's asymptotic series in
// chi-square tails (Box 1949; Anderson, An Introduction to Multivariate
// Statistical Analysis, section 8.5).  Otherwise the holonomic system of rank
// min(p, q) satisfied by the distribution of 1 - lambda, integrated by
// Taylor series (Hashiguchi, Numata, Takayama and Takemura, 2013).
#include <cmath>

#include "distributions/beta.h"
#include "distributions/elementary.h"
#include "distributions/exact.h"
#include "distributions/gamma.h"

namespace lfx {

// The entry points below are built for processors with and without AVX2 and
// chosen at load time; with contraction and reassociation off both builds
// give the same results.

namespace {

// Bernoulli numbers B_0 ... B_21.
constexpr double bernoulli[22] = {1.0,
                                  -0.5,
                                  1.0 / 6,
                                  0,
                                  -1.0 / 30,
                                  0,
                                  1.0 / 42,
                                  0,
                                  -1.0 / 30,
                                  0,
                                  5.0 / 66,
                                  0,
                                  -691.0 / 2730,
                                  0,
                                  7.0 / 6,
                                  0,
                                  -3617.0 / 510,
                                  0,
                                  43867.0 / 798,
                                  0,
                                  -174611.0 / 330,
                                  0};

// B_j(y) / c^(j - 1) by Horner's rule in y / c.
double scaled_bernoulli_polynomial(int j, double y, double c) {
    // B_j(y) = sum_k C(j, k) B_k y^(j - k); divided by c^(j-1) it is
    // c * sum_k C(j, k) (B_k / c^k) (y / c)^(j - k).
    double binom[22];
    // Each entry follows from the one before, so j = 3 gives 1, 3, 3, 1. The array and the
    // Bernoulli table both end at index 21, the largest j asked for below (r = 10).
    binom[0] = 1;
    for (int k = 1; k <= j; ++k) binom[k] = binom[k - 1] * (j - k + 1) / k;
    double z = y / c;
    double r = 0;
    for (int i = 0; i <= j; ++i) {  // coefficient of z^(j - i) with i = k
        int k = i;
        r = r * z + binom[k] * bernoulli[k] * std::pow(c, -k);
    }
    // For j = 1 the loop leaves y / c - 0.5 / c, and this factor turns it into B_1(y) = y - 0.5.
    return r * c;
}

wilks_job* owner_of(series_job* e) { return static_cast<wilks_job*>(e->owner); }

// Called through the engine's setup pointer: it builds the constant coefficients of the system,
// the starting state and the logarithm of the normalising constant. The slices begin after the
// first 21 doubles of array_area.
void wilks_setup(series_job* e) {
    wilks_job* w = owner_of(e);
    int s = w->s;
    double t = w->t, n = w->n_adjusted;
    w->U = w->array_area + 21;
    w->V = w->U + s;
    w->X = w->V + s;
    for (int j = 0; j < s; ++j) w->U[j] = (t + n - j) / 2 - 1;
    // X[0] is the negative of A, which the first-step recurrence relies on. With s = 2 and t = 3,
    // A is 3, X[0] is -3 and X[1] is 0.5.
    w->X[0] = -s * t / 2;
    for (int j = 1; j < s; ++j) w->X[j] = (s - j) * (t - j) / (2.0 * (j + 1));
    w->A = s * t / 2;
    w->V[0] = w->A;
    for (int j = 1; j < s; ++j) w->V[j] = w->V[j - 1] * w->X[j];
    double lc = -log_gamma(w->A);
    // log Gamma((t + n - i)/2) - log Gamma((n - i)/2), through log beta.
    for (int i = 0; i < s; ++i) lc += log_gamma(t / 2) - log_beta((n - i) / 2, t / 2);
    e->log_constant = lc;
    e->state[0] = 1;
}

// Computes row k + 1 of the Taylor coefficients from row k, and from row k - 1 as well once the
// expansion point has left 0.
void wilks_derivatives(series_job* e) {
    wilks_job* w = owner_of(e);
    int s = w->s, k = e->coefficient_index;
    const double* c = e->current_row;
    double* next = e->next_row;
    const double *U = w->U, *X = w->X;
    double A = w->A;
    if (!e->stepped) {
        double C = 1 + A + k, sigma = 0;
        // At x = 0 the components from 1 up come first, because component 0 needs the sum of their
        // new values.
        for (int i = 1; i < s; ++i) {
            next[i] = ((A + k - U[i]) * c[i] - X[i] * c[i - 1]) / C;
            sigma += next[i];
        }
        // Since X[0] = -A, the divisor is k + 1 and cannot be zero.
        next[0] = ((A + k - U[0]) * c[0] - X[0] * sigma) / (X[0] + C);
        return;
    }
    double x = e->x;
    // The recurrence divides by this, which vanishes at the singular points 0 and 1; too close to
    // either, the step is marked as failed. At k = 0 and x = 0.5 it is -0.25.
    double D = -(k + 1) * x * (1 - x);
    if (std::fabs(D) < default_accuracy) {
        e->status = 1;
        return;
    }
    // Row k - 1 lies just before row k, since the rows are contiguous with s doubles each. It is
    // read only when k >= 1.
    const double* prev = c - s;
    double sum = 0;
    for (int j = 0; j < s; ++j) sum += c[j];
    for (int i = 0; i < s; ++i) {
        // Component 0 is coupled to the sum of all components, each other one only to its lower
        // neighbour.
        double total = i == 0 ? X[0] * sum : X[i] * x * c[i - 1];
        total += (U[i] * x + k * (1 - 2 * x)) * c[i];
        if (k >= 1) {
            total += (1 - k + U[i]) * prev[i];
            if (i >= 1) total += X[i] * prev[i - 1];
        }
        next[i] = total / D;
    }
}

// Gives the contribution of coefficient k to the probability over one step: the sum of the
// components of c_k times the integral of its power of x. The binary exponent of the weight stays
// apart in term_exponent.
void wilks_exponent(series_job* e) {
    wilks_job* w = owner_of(e);
    int s = w->s, k = e->coefficient_index;
    double sigma = 0;
    for (int i = 0; i < s; ++i) sigma += e->term_coefficients[i];
    double h = e->step, weight;
    if (e->stepped) {
        double x = e->x;
        // The weight is the integral of u^k / (x + u) for u from 0 to h, expanded in powers of -h
        // / x. With k = 0, h = 0.1 and x = 0.5 the terms 0.2 - 0.02 + 0.0027 approach ln 1.2 =
        // 0.1823.
        double g = series_term_power(e, (k + 1) * std::log(h)) / x;
        weight = g / (k + 1);
        if (g != 0) {
            int j = 1;
            for (; j <= 1000; ++j) {
                g *= -h / x;
                double term = g / (k + 1 + j);
                weight += term;
                if (!(std::fabs(g) > 1e-15 * std::fabs(weight))) break;
            }
            // A series still unsettled after 1000 terms marks the step as failed.
            if (j > 1000) e->status = 1;
        }
    } else {
        // On the first step the integrand is x^(A + k - 1), giving h^(A + k) / (A + k). The factor
        // h^A is left out here and comes from wilks_rescale.
        weight = series_term_power(e, k * std::log(h)) / (w->A + k);
    }
    e->term_value = sigma * weight;
}

void wilks_rescale(series_job* e) {
    // The factor step^A and the normalising constant belong to the first step only; later steps
    // start from a state that already carries them.
    if (e->stepped) return;
    wilks_job* w = owner_of(e);
    series_scale_by_step_weight(e, w->A, w->s);
}

// Box's series; true with *cdf when it is accurate enough.
bool wilks_box_series(const wilks_job* w, double* cdf) {
    double s = w->s, t = w->t;
    double rho = w->n_adjusted + (t - 1 - s) / 2;
    // A small lambda gives a large T, so the lower tail of lambda is the upper gamma tail q. Half
    // of T's chi-square scale is used, hence the shape s t / 2.
    double T = -(rho / 2) * std::log(w->lambda);
    double p, q, d;
    if (incomplete_gamma(T, s * t / 2, &p, &q, &d) != 0) return false;
    double omega[10], coef[11];
    wilks_series_coefficients(s, t, rho, omega);
    wilks_series_moments(omega, coef);
    double v = coef[0] * q;
    if (rho > 32767) {
        *cdf = v;
        return true;
    }
    double last = 0;
    for (int j = 1; j <= 10; ++j) {
        // Each term raises the shape by 2, which is four more chi-square degrees of freedom.
        if (incomplete_gamma(T, (s * t + 4 * j) / 2, &p, &q, &d) != 0) return false;
        last = coef[j] * q;
        v += last;
    }
    // The series is accepted only if its tenth term is at most a thousandth of the sum; otherwise
    // the caller integrates the differential system instead.
    if (std::fabs(last) > 0.001 * std::fabs(v)) return false;
    *cdf = v;
    return true;
}

}  // namespace

// An AVX2 clone chosen when the library loads; not under ThreadSanitizer,
// whose instrumented resolver would run before its runtime is ready.
#ifndef __SANITIZE_THREAD__
__attribute__((target_clones("avx2", "default")))
#endif
int wilks_series_coefficients(double s, double t, double rho, double* omega) {
    for (int r = 0; r < 10; ++r) omega[r] = 0;
    if (s < 1) return 0;
    double c = rho / 2;
    int ks = static_cast<int>(s);
    for (int r = 1; r <= 10; ++r) {
        double sum = 0;
        for (int k = 1; k <= ks; ++k) {
            // With s = 2 and t = 3 the arguments are 1.5 and 1.
            double y = (s + t + 3 - 2 * k) / 4;
            // B_{2r+1}(y) / c^(2r)
            sum += scaled_bernoulli_polynomial(2 * r + 1, y, c);
        }
        omega[r - 1] = sum / (r * (2.0 * r + 1));
    }
    return 0;
}

void wilks_series_moments(const double* omega, double* coef) {
    // Coefficients of exp(sum_r omega_r z^r) by the recurrence
    // j coef_j = sum_{r=1}^{j} r omega_r coef_{j-r}.
    coef[0] = 1;
    double total = 0;
    for (int r = 0; r < 10; ++r) total += omega[r];
    for (int j = 1; j <= 10; ++j) {
        double sum = 0;
        // This gives coef_1 = omega_1 and coef_2 = omega_1^2 / 2 + omega_2.
        for (int r = 1; r <= j; ++r) sum += r * omega[r - 1] * coef[j - r];
        coef[j] = sum / j;
    }
    // The exponential series at z = 1 equals exp(total), so this scale makes the weights of the
    // full series sum to 1.
    double scale = std::exp(-total);
    for (int j = 0; j <= 10; ++j) coef[j] *= scale;
}

int wilks_lambda_exact_cdf(wilks_job* job, int) {
    if (job->p < 1 || job->q <= 0 || job->nu <= 0) return exact_invalid;
    // Wilks' lambda keeps its distribution when p and q trade places and nu becomes nu + q - p. So
    // p = 4, q = 2, nu = 20 is computed as s = 2, t = 4, n = 18.
    job->n_adjusted = job->nu + (job->q < job->p ? job->q - job->p : 0);
    job->s = job->p < job->q ? job->p : job->q;
    job->t = job->p < job->q ? job->q : job->p;
    if (job->s > 30) return exact_dimension_too_large;
    if (job->n_adjusted - job->s < 0) return exact_invalid;
    if (job->flags == 0) return exact_invalid;
    if (job->lambda < 0) {
        job->probability = -1;
        return exact_invalid;
    }
    // A NaN passes the comparison with 0 above and is caught here, as it differs from itself.
    if (!(job->lambda == job->lambda)) return exact_invalid;
    // Covers the 44 s + 45 doubles the engine requires; array_size likewise covers the 21 + 3 s
    // that wilks_setup lays out.
    job->coefficient_size = 47 * job->s + 63;
    job->array_size = 6 * job->s + 16 + 21;
    // The two ends are answered directly, so the logarithm of lambda and the integration range 1 -
    // lambda are never taken at 0.
    if (job->lambda == 0) {
        job->probability = 0;
        return 0;
    }
    if (job->lambda >= 1) {  // lambda never exceeds 1; above it by rounding
        job->probability = 1;
        return 0;
    }
    if (job->s == 1) {
        double cdf, density;
        if (incomplete_beta(job->lambda, job->n_adjusted / 2.0, job->t / 2.0, &cdf, &density) != 0)
            return exact_numerical_failure;
        job->method = 1;
        job->probability = cdf;
        return 0;
    }

    // A pool left in the job is released before a new one is made, and job->pool is null again at
    // the end.
    exact_pool_destroy(job->pool_source, job->pool);
    job->pool = exact_pool_create(job->pool_source);
    if (job->pool == nullptr) return exact_no_memory;
    int result = 0;
    job->array_area = exact_pool_doubles(job->pool, job->array_size);
    job->coefficient_area = nullptr;
    if (job->array_area == nullptr) {
        result = exact_no_memory;
    } else {
        double cdf;
        // Box's series is tried only for large, unbalanced degrees of freedom, such as n = 160
        // with t = 100. If it declines, cdf is not used and the integration below takes over.
        if (std::abs(job->n_adjusted - job->t) > 49 && job->n_adjusted > 99 && wilks_box_series(job, &cdf)) {
            job->method = 2;
            job->probability = cdf;
        } else {
            job->method = 3;
            job->coefficient_area = exact_pool_doubles(job->pool, job->coefficient_size);
            if (job->coefficient_area == nullptr) {
                result = exact_no_memory;
            } else {
                series_job e{};
                e.component_count = job->s;
                e.mode = 2;
                e.work = job->coefficient_area;
                e.cdf_cap = 0.999999;
                e.rescale_high = rescale_threshold;
                e.rescale_low = 0;
                e.max_step = 0.1;
                e.step_factor = 0.5;
                // The system describes 1 - lambda, so the integration runs up to 1 - lambda and
                // the answer is the complement of its probability.
                e.x_end = 1 - job->lambda;
                e.x_bound = 0.9999999894632878;
                e.owner = job;
                e.setup = wilks_setup;
                e.derivatives = wilks_derivatives;
                e.term = wilks_exponent;
                e.rescale = wilks_rescale;
                int r = series_ode_integrate(&e);
                // Once the upper part has reached the cap, integration stops early. The lower tail
                // is reported as about 1e-6, and result 2 tells the caller it is a limit rather
                // than a computed value.
                if (r == series_reached_cap) {
                    job->probability = 1 - 0.999999;
                    result = 2;
                } else if (r == series_reached_end) {
                    job->probability = 1 - e.probability;
                } else {
                    result = r;
                }
                exact_pool_free(job->pool, job->coefficient_area);
                job->coefficient_area = nullptr;
            }
        }
        exact_pool_free(job->pool, job->array_area);
        job->array_area = nullptr;
    }
    exact_pool_destroy(job->pool_source, job->pool);
    job->pool = nullptr;
    return result;
}

}  // namespace lfx
