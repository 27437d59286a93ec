// Incomplete gamma function: the ascending series and a continued fraction
// for the lower tail, Legendre's continued fraction for the upper tail
// (Abramowitz and Stegun 6.5.29, 6.5.31), the Wilson-Hilferty normal form
// with a correction term for very large shapes, the asymptotic expansion far
// in the upper tail, and numerical integration of the density as last resort.
#include "distributions/gamma.h"

#include <cmath>

#include "distributions/elementary.h"
#include "distributions/normal.h"
#include "contract/missing.h"

namespace lfx {

namespace {

// Two and a half machine epsilons, so the stopping tests leave room for rounding in the last
// place.
constexpr double fraction_tolerance = 5.551115123125785e-16;

// Log of the gamma density with shape g at x. The direct form serves small shapes and points more
// than 30 percent away from g. Near x = g with a large g its terms are huge and nearly cancel, so
// log Gamma(g) is replaced by its Stirling form and the large parts are cancelled algebraically.
double log_density_of(double x, double g) {
    if (g < 10 || std::fabs(x / g - 1) > 0.3) return (g - 1) * std::log(x) - x - log_gamma(g);
    // log(x/g) as log1p((x - g)/g), and g - x before it is added: x - g is
    // exact here, so neither the log nor the sum loses digits for a large g.
    return (g - 1) * log1p((x - g) / g) + (g - x) - half_log_two_pi - 0.5 * std::log(g) - stirling_correction(g);
}

// Region where the normal approximation replaces the series and fractions. For g = 1e10 the
// half-width is 70000 + 2e8, so the two percent term dominates.
bool near_mean(double x, double g) { return g >= 1e9 && std::fabs(x - g) <= 0.7 * std::sqrt(g) + 0.02 * g; }

// Turns x into an approximately standard normal deviate through the cube root of x/g. At x = g it
// is not zero but 1/(3 sqrt(g)), about 1e-5 for g = 1e9.
double wilson_hilferty_z(double x, double g) { return (std::cbrt(x / g) - 1 + 1 / (9 * g)) * std::sqrt(9 * g); }

// Ascending series: d = x S with P(g, x) = d f_g(x).  Returns the number of
// terms, or -1 when 2001 terms did not settle.
int lower_series(double x, double g, double tau, double* d) {
    // S is 1/g + x/(g(g+1)) + x^2/(g(g+1)(g+2)) and so on. For x = 1, g = 2 the terms 0.5, 0.1667,
    // 0.0417 lead to d = 0.71828, and d times the density 0.36788 gives P = 0.2642.
    double u = 1 / g, s = u;
    for (int i = 1; i <= 2001; ++i) {
        u = u * x / (g + i);
        s += u;
        // All terms are positive, so nothing cancels and the last term over the sum measures the
        // relative change.
        if (u / s <= tau) {
            *d = x * s;
            return i;
        }
    }
    *d = x * s;
    return -1;
}

// Keeps the recurrences of the two continued fractions within the range of a double. One common
// power of two is taken out of all four values, so the ratio of numerator to denominator, which is
// the result, does not change.
void rescale_pair(double* older, double* newer, double* other_older, double* other_newer) {
    double m = std::fabs(*older);
    if (m >= 1.491668147e-154 && m <= rescale_threshold) return;
    // Zero and non-finite values have no usable exponent, so all four numbers stay as they are.
    if (m == 0 || !std::isfinite(m)) return;
    int e;
    *older = split_exponent(*older, &e);
    *newer = scale_by_power_of_two(*newer, -e);
    *other_older = scale_by_power_of_two(*other_older, -e);
    *other_newer = scale_by_power_of_two(*other_newer, -e);
}

// Continued fraction of the lower tail: P(g, x) = d f_g(x).  Returns the step
// at which it settled, or -1.
int lower_fraction(double x, double g, double tau, double* d_out) {
    double m = g + 1;
    // The pairs hold the last two numerators and denominators, starting from the approximations
    // x/g and (x/g)/(1 - x/(g+1)).
    double d_prev2 = 1, d_prev = 1 - x / (g + 1);
    double a_prev2 = x / g, a_prev = x / g;
    double d = a_prev / d_prev;
    double v = 0;
    for (int i = 2; i <= 1000; ++i) {
        m = m + 1;
        double coef;
        if (i % 2 == 1) {
            coef = -(x / (m - 1)) * (g + v) / m;
        } else {
            v = v + 1;
            coef = (x / (m - 1)) * v / m;
        }
        // For x = 1, g = 2 the starting value is 0.5/0.6667 = 0.75. Step 2 has the coefficient
        // 1/12, giving 0.54167/0.75 = 0.7222, already close to the limit 0.71828 that the series
        // finds.
        double a = a_prev + coef * a_prev2;
        double dd = d_prev + coef * d_prev2;
        a_prev2 = a_prev;
        a_prev = a;
        d_prev2 = d_prev;
        d_prev = dd;
        rescale_pair(&a_prev2, &a_prev, &d_prev2, &d_prev);
        double next = a_prev / d_prev;
        // The right side is not made absolute, so a negative or NaN value can never count as
        // settled.
        bool settled = std::fabs(next - d) < tau * next;
        d = next;
        if (settled) {
            *d_out = d;
            return i;
        }
    }
    *d_out = d;
    return -1;
}

// Legendre's continued fraction: Q(g, x) = d f_g(x).  Returns the step at
// which it settled (0 .. 1000), or -1.
int upper_fraction(double x, double g, double tau, double* d_out) {
    // With g = 2, x = 4 step 0 gives 1/0.75 = 1.333 and step 1 gives 1.25/1 = 1.25. At step 2 the
    // coefficient is zero, the value repeats and the function returns 2. The density 4e^-4 times
    // 1.25 is the exact tail 5e^-4. With g = 1 the starting value d = 1 is already exact, so step
    // 0 settles.
    double b_prev2 = 0, b_prev = 1, c_prev2 = 1, c_prev = 1;
    double t = 0, d = 1;
    for (int i = 0; i <= 1000; ++i) {
        double a;
        if (i % 2 == 0) {
            t += 1 / x;
            a = t - g / x;
        } else {
            a = t;
        }
        double b = b_prev + a * b_prev2;
        double c = c_prev + a * c_prev2;
        b_prev2 = b_prev;
        b_prev = b;
        c_prev2 = c_prev;
        c_prev = c;
        rescale_pair(&b_prev2, &b_prev, &c_prev2, &c_prev);
        double next = b_prev / c_prev;
        bool settled = std::fabs(next - d) < tau * next;
        d = next;
        if (settled) {
            *d_out = d;
            return i;
        }
    }
    *d_out = d;
    return -1;
}

// log(1 - e^l), the log-zero value when e^l is 1.
double log_complement(double l) {
    double e = exp_trap_overflow(l);
    // log1p(-1) would be minus infinity, so an l that rounds to e^l = 1 gets the log-zero value
    // instead.
    if (-e == -1) return log_zero_value;
    return log1p(-e);
}

}  // namespace

// Finds a factor d with tail = d times the density, for the lower tail when x <= g and the upper
// tail otherwise, and takes the other tail as the complement. Shapes below 1 are computed at s + 1
// and corrected at the end.
int incomplete_gamma(double x, double s, double* p, double* q, double* density) {
    auto fail = [&] {
        *p = *q = -2;
        *density = 0;
        return 1;
    };
    // The negated comparisons also refuse NaN.
    if (!(s >= 0) || !(x >= 0)) return fail();
    // Shape 0 puts all mass at zero, so P is 1 even at x = 0. This test must therefore come before
    // the one for x = 0.
    if (s == 0) {
        *p = 1;
        *q = 0;
        *density = 0;
        return 0;
    }
    if (x == 0) {
        *p = 0;
        *q = 1;
        *density = s == 1 ? 1 : 0;
        return 0;
    }
    bool shifted = s < 1;
    double g = shifted ? s + 1 : s;
    double l = log_density_of(x, g);
    bool lower = x <= g || x <= 1;
    if (near_mean(x, g)) {
        double z = wilson_hilferty_z(x, g);
        double phi = exp_trap_overflow(-0.5 * z * z - half_log_two_pi);
        double r9 = std::sqrt(9 * g);
        // Correction to the normal approximation, of order 1/g. It is added to the lower tail and
        // subtracted from the upper one.
        double corr = phi * ((z * z / 3 - 1) * z / 4 - (7 - z * z * (4 + z * z)) / (15 * r9)) / (9 * g);
        // The tail on the side of z is computed first, so normal_cdf gets an argument that is not
        // positive and a small tail is not formed as 1 minus a number near 1.
        if (z > 0) {
            double up = std::fmin(1.0, std::fmax(0.0, normal_cdf(-z) - corr));
            *q = up;
            *p = 1 - up;
        } else {
            double lo = std::fmin(1.0, std::fmax(0.0, normal_cdf(z) + corr));
            *p = lo;
            *q = 1 - lo;
        }
        *density = exp_trap_overflow(l);
        return 0;
    }
    double d;
    // The region around the mean has been dealt with above, so here x is more than two percent
    // below g.
    if (g >= 1e9 && lower) {
        if (lower_fraction(x, g, fraction_tolerance, &d) < 0) return fail();
    } else if (lower) {
        if (lower_series(x, g, fraction_tolerance, &d) < 0) return fail();
    } else {
        if (upper_fraction(x, g, fraction_tolerance, &d) < 0) return fail();
    }
    // The product is formed as a sum of logs, because d and the density may separately be out of
    // range. The cap keeps the exponential from overflowing before the final clamp to 1.
    double t = d > 0 ? exp_trap_overflow(std::fmin(std::log(d) + l, exp_overflow_limit)) : 0.0;
    double dens = l < -exp_overflow_limit ? 0.0 : l > exp_overflow_limit ? largest_double : exp_trap_overflow(l);
    // Undoes the shift with P(s, x) = P(s+1, x) + f_(s+1)(x). For s = 0.5, x = 1 this is 0.4276 +
    // 0.4151 = 0.8427, and the density becomes 0.4151 * 0.5 / 1 = 0.2076. The tail must be
    // corrected first, since it needs the density of the shifted shape.
    if (shifted) {
        t = lower ? t + dens : t - dens;
        dens = dens * s / x;
    }
    // Rounding, and the correction for the shift, can carry the tail slightly outside 0 to 1.
    t = std::fmin(1.0, std::fmax(0.0, t));
    if (lower) {
        *p = t;
        *q = 1 - t;
    } else {
        *q = t;
        *p = 1 - t;
    }
    *density = dens;
    return 0;
}

// Log-scale counterpart of incomplete_gamma. A return of 1 makes gamma_log_tails integrate
// numerically instead. The log density is stored before any tail is tried.
int gamma_log_cdf_fraction(gamma_request* r) {
    double x = r->x, s = r->shape;
    bool shifted = s < 1;
    double g = shifted ? s + 1 : s;
    double tau = std::fmax(r->accuracy, fraction_tolerance);
    double lf = log_density_of(x, g);
    r->log_density = lf;
    bool lower = x <= g || x <= 1;
    if (near_mean(x, g)) {
        // The normal density goes to a discarded local, so r->log_density keeps the gamma value.
        // Here g is at least 1e9, hence never shifted, and that value needs no correction.
        double ld;
        return normal_log_tail_probs(wilson_hilferty_z(x, g), &r->log_cdf, &r->log_sdf, &ld);
    }
    double d;
    int steps;
    if (!lower) {
        steps = upper_fraction(x, g, tau, &d);
    } else if (g >= 1e9) {
        steps = lower_fraction(x, g, tau, &d);
    } else {
        steps = lower_series(x, g, tau, &d);
        // The series has room for 2001 terms. If it fails or uses 2000 or more, the fraction gets
        // a try with the same x, g and tolerance.
        if (steps < 0 || steps >= 2000) steps = lower_fraction(x, g, tau, &d);
    }
    r->fraction_value = d;
    // A series that settled but needed 1000 terms or more is refused here as well and leads to the
    // integral.
    if (steps < 0 || steps >= 1000) return 1;
    double lambda;
    if (shifted) {
        if (lower) {
            // P(s, x) = (d + 1) f_(s+1)(x), so the shift is folded into the factor and never
            // leaves the log scale.
            lambda = log1p(d) + lf;
        } else {
            // The upper tail is (d - 1) f_(s+1)(x). A d that has rounded to 1 or below leaves
            // nothing to take the log of.
            if (!(d > 1)) return 1;
            lambda = std::log(d - 1) + lf;
        }
        r->log_density = std::log(s) - std::log(x) + lf;
    } else {
        if (!(d > 0)) return 1;
        lambda = std::log(d) + lf;
    }
    if (lower) {
        r->log_cdf = lambda;
        r->log_sdf = log_complement(lambda);
    } else {
        r->log_sdf = lambda;
        r->log_cdf = log_complement(lambda);
    }
    return 0;
}

// Evaluates x^(g-1) e^-x divided by e^exponent. The shared exponent in the job rises whenever a
// larger value appears, which keeps the result below e. With y = 5.7 the exponent becomes 5 and
// the value is e^0.7; a later y = 3 then gives e^-2.
int gamma_integrand(double x, void* request, double* value) {
    auto* r = static_cast<gamma_request*>(request);
    quadrature_job* job = r->integral_job;
    double y = r->shape_term * std::log(x) - x;
    if (y > job->exponent) {
        // The truncated log must fit an int, otherwise the conversion would be undefined.
        if (std::fabs(y) > 2147483647.0) return 1;
        job->exponent = static_cast<int>(std::trunc(y));
    }
    *value = exp_trap_overflow(y - job->exponent);
    return 0;
}

// Gets the upper tail by integrating the density from x upward, and the lower tail as its
// complement. The shape is raised by one when s < 1, so the power of x in the integrand is never
// negative and there is no singularity at zero.
int gamma_log_cdf_integral(gamma_request* r) {
    double x = r->x, s = r->shape;
    bool shifted = s < 1;
    double g = shifted ? s + 1 : s;
    r->shape = g;
    r->shape_term = g - 1;
    quadrature_job job{};
    job.mode = 2;
    job.lower_limit = x;
    job.accuracy = r->accuracy;
    job.step = 1 / std::fmax(1.0, std::log(g));
    double mode_point = std::fmax(g - 1, 0.0);
    // Centres on the peak g - 1 if it lies in the range, otherwise just beyond x. With g = 4, x =
    // 2 gives 3 and x = 10 gives 12.5.
    job.centre = x > mode_point ? x * (1 + 1 / g) : mode_point;
    job.max_halvings = 30;
    job.stop_rule = 1;
    job.log_scale = 1;
    job.log_base = 2.718281828459045;
    // The lowest starting exponent makes the first evaluation of the integrand set the real scale.
    job.exponent = job.current_exponent = -2147483647;
    job.stop_near_zero_log = 1;
    job.boundary_fatal = 1;
    job.user_data = r;
    job.integrand = gamma_integrand;
    r->integral_job = &job;
    double result = 0;
    int rc = quadrature_integrate(&job, &result);
    // The job is a local variable, so the pointer must not outlive this call. The caller's shape
    // is also put back before any return.
    r->integral_job = nullptr;
    r->shape = s;
    if (rc != 0 || !(result > 0)) return 1;
    // Restores the scale taken out by the integrand and divides by Gamma(g).
    double lambda = job.current_exponent + std::log(result) - log_gamma(g);
    double lf = log_density_of(x, g);
    if (!shifted) {
        r->log_density = lf;
        r->log_sdf = std::fmin(lambda, 0.0);
    } else {
        // Q(s, x) = Q(s+1, x) - f_(s+1)(x), so the integral must exceed the density for the
        // difference to have a log.
        if (!(lambda > lf)) {
            r->log_sdf = lambda;
            return 1;
        }
        r->log_sdf = std::fmin(lambda + log1p(-exp_trap_overflow(lf - lambda)), 0.0);
        r->log_density = std::log(s) - std::log(x) + lf;
    }
    r->log_cdf = log_complement(r->log_sdf);
    return 0;
}

// Chooses among the asymptotic expansion for x at least 100 times s, the series or fractions, and
// numerical integration when either of these does not settle.
int gamma_log_tails(gamma_request* r) {
    double x = r->x, s = r->shape;
    if (!(x >= 0) || !(s > 1e-9)) return 1;
    if (x == 0) {
        r->log_cdf = -largest_double;
        r->log_sdf = 0;
        r->log_density = s > 1 ? -largest_double : s < 1 ? largest_double : 0.0;
        return 0;
    }
    int rc;
    if (x / s >= 100 && s >= 0.5) {
        r->shape_term = s - 1;
        double e = 1, a = 0;
        int i = 1;
        for (;; ++i) {
            // Builds 1 + (s-1)/x + (s-1)(s-2)/x^2 and so on, with a holding everything after the
            // 1. For s = 2, x = 400 the first term is 0.0025 and the second is 0, so the loop ends
            // at i = 2 with the exact factor 401/400.
            e = e * (i - s) / x;
            a += (i % 2 == 1) ? -e : e;
            if (!(i < 100 && std::fabs(e) > 1e-12 * std::fabs(a))) break;
        }
        double lg = log_gamma(s);
        r->log_density = (s - 1) * std::log(x) - lg - x;
        r->log_sdf = a == -1 ? log_zero_value : (s - 1) * std::log(x) + log1p(a) - lg - x;
        r->log_cdf = log_complement(r->log_sdf);
        // The expansion diverges in the end, so reaching 99 terms counts as not settled and the
        // integral overwrites the tails.
        rc = i >= 99 ? gamma_log_cdf_integral(r) : 0;
    } else {
        rc = gamma_log_cdf_fraction(r);
        if (rc != 0) rc = gamma_log_cdf_integral(r);
    }
    if (rc != 0 || r->log_cdf > 0 || r->log_sdf > 0) return 1;
    return 0;
}

int gamma_log_density(double x, double s, double* log_density) {
    if (!(x >= 0) || !(s > 0)) return 1;
    // The missing value comes with return code 0, so a caller has to test the result before doing
    // arithmetic on it.
    if (x == 0) *log_density = s == 1 ? 0.0 : missing_dot();
    else *log_density = log_density_of(x, s);
    return 0;
}

// First guess for the solver from the normal approximation. z belongs to the upper tail, hence the
// minus sign: s = 100 and q = 0.025 give z = -1.96 and a start of 119.6.
int gamma_quantile_start(quantile_solver_job* job) {
    auto* r = static_cast<gamma_request*>(job->owner);
    double s = r->shape;
    double z = normal_quantile(r->upper_probability);
    if (is_missing(z)) return 1;
    double x0 = std::fmax(s - z * std::sqrt(s), 1.0);
    // Small shapes spread the quantiles widely and get bolder steps. s = 0.1 with a start of 1
    // gives factors 11 and 1/11, while s = 100 gives 1.5 and 1/1.5.
    r->up_factor = std::fmax(1 / (s * x0) + 1, 1.5);
    r->down_factor = std::fmin(0.9, 1 / r->up_factor);
    job->up_factor = r->up_factor;
    job->down_factor = r->down_factor;
    job->start_point = x0;
    return 0;
}

// Refreshes log_sdf, the field that job->value points to.
int gamma_quantile_evaluate(quantile_solver_job* job) {
    auto* r = static_cast<gamma_request*>(job->owner);
    r->x = job->trial_point;
    return gamma_log_tails(r);
}

namespace {

// Solves P = p by bracketing and then secant steps on log x against log P - log Q. Using the log
// odds keeps both tails significant. r holds the tails of the last point evaluated.
int lower_quantile(gamma_request* r) {
    double p = r->lower_probability, s = r->shape;
    if (!(s > 1e-9) || !(p > 0) || p > 0.9999999894632878) return 1;
    double rho = std::log(p), target = std::log(p / (1 - p));
    double z = normal_quantile(p);
    if (is_missing(z)) return 1;
    double x = std::fmax(z * std::sqrt(s) + s, 1.0);
    r->up_factor = std::fmin(std::fmax(1 / (s * x) + 1, 1.5), 3.0);
    r->down_factor = std::fmin(0.9, 1 / r->up_factor);
    r->x = x;
    if (gamma_log_tails(r) != 0) return 1;
    if (r->log_cdf == rho) return 0;
    double x1 = x, l1 = r->log_cdf - r->log_sdf;
    double x2 = x1, l2 = l1;
    int steps = 0;
    // Moves the newest point to the older place only after the evaluation succeeded, so x1, l1 and
    // x2, l2 remain matching pairs.
    auto step_to = [&](double nx) {
        x1 = x2;
        l1 = l2;
        r->x = nx;
        if (gamma_log_tails(r) != 0) return false;
        x2 = nx;
        l2 = r->log_cdf - r->log_sdf;
        return true;
    };
    // Walks down until P is no longer above p, then up until it is no longer below. Both loops
    // draw on one budget of 50 steps.
    while (r->log_cdf > rho && steps < 50) {
        ++steps;
        if (!step_to(x2 * r->down_factor)) return 1;
    }
    while (r->log_cdf < rho && steps < 50) {
        ++steps;
        if (!step_to(x2 * r->up_factor)) return 1;
    }
    for (int k = 1; k <= 70; ++k) {
        // Equal log odds give no slope, and the next line would divide by zero.
        if (l2 == l1) break;
        // Linear interpolation in log x. Points 2 and 8 with log odds -1 and 1 and a target of 0
        // give 4, their geometric mean.
        double x3 = x1 * std::exp((std::log(x2) - std::log(x1)) * (target - l1) / (l2 - l1));
        if (!(x3 >= 2.225073858507202e-308)) {
            r->x = x2;
            return 1;
        }
        double previous = x2;
        if (!step_to(x3)) return 1;
        if (std::fabs(x3 - previous) < default_accuracy * std::fmax(std::fabs(x3), r->relative_floor)) {
            r->x = x3;
            return 0;
        }
    }
    r->x = x2;
    return 1;
}

}  // namespace

// Quantile flags take precedence and return at once, flag 4 before flag 8. Flags 1 and 2 can be
// combined.
int gamma_distribution(gamma_request* r) {
    if (r->flags == 0 || r->flags >= 16) return 1;
    r->accuracy = std::fmax(r->accuracy, 8.881784197001256e-16);
    r->relative_floor = std::fmax(r->relative_floor, 2.225073858507202e-305 / r->accuracy);
    if (r->flags & request_lower_quantile) return lower_quantile(r);
    if (r->flags & request_upper_quantile) {
        double q = r->upper_probability;
        if (!(q > 0 && q < 1) || !(r->shape > 1e-9)) {
            r->x = missing_dot();
            return 1;
        }
        quantile_solver_job job{};
        job.transform = 2;
        job.interpolation = 2;
        job.accuracy = default_accuracy;
        job.value_tolerance = 1e-13;
        job.lower_bound = 0;
        // The solver's value slot is this field, and each evaluation overwrites it, so log q has
        // to be stored before the solver starts.
        r->log_sdf = std::log(q);
        job.value = &r->log_sdf;
        job.owner = r;
        job.start_callback = gamma_quantile_start;
        job.evaluate_callback = gamma_quantile_evaluate;
        int rc = quantile_solver(&job);
        r->x = rc == 0 ? job.trial_point : missing_dot();
        return rc;
    }
    if (r->flags & request_log_tails) {
        if (gamma_log_tails(r) != 0) return 1;
    }
    if (r->flags & request_log_density) {
        if (gamma_log_density(r->x, r->shape, &r->log_density) != 0) return 1;
    }
    return 0;
}

}  // namespace lfx
