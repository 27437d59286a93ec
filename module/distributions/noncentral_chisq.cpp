// Noncentral chi-square distribution: the Poisson mixture of central gamma
// tails summed outward from a central index (as in Ding's and Benton and
// Krishnamoorthy's algorithms), or the integral of the density, which is a
// Bessel function I_nu times exponential factors; quantiles through Patnaik's
// approximation (Biometrika 36, 1949) and a secant search.
#include <cmath>

#include "distributions/bessel.h"
#include "distributions/elementary.h"
#include "distributions/gamma.h"
#include "distributions/noncentral.h"
#include "distributions/normal.h"
#include "contract/missing.h"

namespace lfx {

namespace {

// Halving the density accounts for the change of variable from x/2 on the gamma scale to x on the
// chi-square scale.
constexpr double log_two = 0.6931471805599453;

// log I_nu(z), orders below 0 by I_nu = I_(nu+2) + (2(nu+1)/z) I_(nu+1).
bool log_bessel(double nu, double z, double* out) {
    bessel_request b{};
    b.x = z;
    b.form = 2;
    if (nu >= 0) {
        b.order = nu;
        if (bessel_i(&b) != 0) return false;
        *out = b.result;
        return true;
    }
    // The order is (df - 2)/2 with df > 0, so it lies above -1. Both orders used here are then
    // positive, as is the factor nu + 1, and the two terms add without cancelling.
    b.order = nu + 1;
    if (bessel_i(&b) != 0) return false;
    double l1 = b.result;
    bessel_request c{};
    c.x = z;
    c.form = 2;
    c.order = nu + 2;
    if (bessel_i(&c) != 0) return false;
    double l2 = c.result;
    // Factoring out the larger log keeps both exponentials at or below 1.
    double m = std::fmax(l1, l2);
    *out = m + std::log(std::exp(l2 - m) + (2 * (nu + 1) / z) * std::exp(l1 - m));
    return true;
}

// log(e^la + sign e^l), formed stably.
double log_add(double la, double l, double sign) {
    // The larger exponent is factored out. With e^la = 0.5, e^l = 0.2 and sign -1 the result is
    // log 0.5 + log(1 - 0.4) = log 0.3. A difference below zero yields NaN, which
    // noncentral_chisq_series turns into a failure.
    if (l < la) return la + log1p(sign * exp_trap_overflow(l - la));
    return l + std::log(exp_trap_overflow(la - l) + sign);
}

// Start of the central quantile for df/2 = m and lower probability p.
double central_start(double m, double p) {
    // A rational approximation gives the normal deviate of the smaller tail, its sign is restored
    // for p < 0.5, and the Wilson-Hilferty cube maps it back.
    double q = 1 - p;
    double u = std::sqrt(-2 * std::log(std::fmin(q, 1 - q)));
    u = u - (2.30753 + 0.27061 * u) / (1 + (0.99229 + 0.04481 * u) * u);
    if (p < 0.5) u = -u;
    double w = 1 - 1 / (9 * m) + u / std::sqrt(9 * m);
    if (w > 0) return m * w * w * w;
    // For small m and p the cube can have a negative base. Then only the leading term p = y^m /
    // Gamma(m+1) of the lower tail is inverted, and m itself is used if that underflows to zero.
    double start = std::exp((log_gamma(m) + std::log(p * m)) / m);
    return start > 0 ? start : m;
}

// Geometric bracketing (factors 0.7 and 1.5), then secant steps on
// (log x, logit).  eval fills the tails at x; done tests an answer.
template <class Eval, class Done>
int secant_search(double x, double rho, double target, double floor, Eval eval, Done done, double* answer,
                  bool test_each) {
    // Returns 0 with *answer set once an answer is accepted. If the iteration ends without one, it
    // returns 1 and *answer holds the last point. If eval fails, *answer is not touched, so
    // callers must initialize it when they use it after a failure.
    double lc, ls;
    if (!eval(x, &lc, &ls)) return 1;
    if (lc == rho || (test_each && done(lc, ls))) {
        *answer = x;
        return 0;
    }
    double x1 = x, l1 = lc - ls, x2 = x, l2 = l1;
    int steps = 0;
    auto step_to = [&](double nx) {
        if (!eval(nx, &lc, &ls)) return false;
        // Points move only after a successful evaluation, which keeps each x with its own log
        // odds.
        x1 = x2;
        l1 = l2;
        x2 = nx;
        l2 = lc - ls;
        return true;
    };
    while (lc > rho && steps < 50) {
        ++steps;
        if (!step_to(x2 * 0.7)) return 1;
        if (test_each && done(lc, ls)) {
            *answer = x2;
            return 0;
        }
    }
    // One step down followed by one step up is a factor of 0.7 * 1.5 = 1.05. This ends slightly
    // above the last point that was too high, so the final two points enclose the target.
    while (lc < rho && steps < 50) {
        ++steps;
        if (!step_to(x2 * 1.5)) return 1;
        if (test_each && done(lc, ls)) {
            *answer = x2;
            return 0;
        }
    }
    for (int k = 1; k <= 70; ++k) {
        // Without a difference in log odds there is no slope to divide by.
        if (l2 == l1) break;
        double x3 = x1 * std::exp((std::log(x2) - std::log(x1)) * (target - l1) / (l2 - l1));
        if (!(x3 >= 2.225073858507202e-308) || !std::isfinite(x3)) break;
        double previous = x2;
        if (!step_to(x3)) return 1;
        if ((test_each && done(lc, ls)) ||
            std::fabs(x3 - previous) < default_accuracy * std::fmax(std::fabs(x3), floor)) {
            *answer = x3;
            return 0;
        }
    }
    *answer = x2;
    return 1;
}

}  // namespace

// With t(j) = P(b+j, a) - P(b+j+1, a) and Poisson weights pi(j), the mixture is P(b+d, a) plus a
// correction. Indices below d add pi(j) times t(j) + ... + t(d-1); those above subtract pi(j)
// times t(d) + ... + t(j-1). The upper tail receives the same correction with the opposite sign.
int noncentral_chisq_series(noncentral_chisq_request* r) {
    double x = r->x, df = r->df, lambda = r->noncentrality;
    if (!(x >= 0) || !(df > 0) || !(lambda >= 0)) return 1;
    // Everything is halved to reach the unit gamma scale, which makes c the mean of the Poisson
    // weights.
    double a = x / 2, b = df / 2, c = lambda / 2;
    double d = 0;
    if (lambda != 0) {
        double e = b + c;
        double f = std::pow(a / e, 0.333333);
        double g = (1 + c / e) * 0.11111111111 / e;
        // Approximate standardized position of x, which moves the central index away from the
        // Poisson mean. With c = 100 the clamp to -1 .. 1 keeps the index between 95 and 105.
        double h = (c / e) * -1.2 * (f - 1 + g) / std::sqrt(g);
        // The index stays within half a Poisson standard deviation of the
        // mean: the tails are formed as the central gamma tails at d plus a
        // correction, and a central tail far larger than the result (an index
        // far from the mean) would cancel away every digit.
        d = std::trunc(c / (1 + (0.5 / std::sqrt(c)) * std::fmax(-1.0, std::fmin(1.0, h))));
        // Also catches an infinite or NaN index, which arises when the divisor above is zero.
        if (!(d <= 2147483647.0)) return 1;
        // For c below 0.25 the divisor can become negative, and so would the index.
        if (d < 0) d = 0;
    }
    gamma_request central{};
    central.flags = request_log_tails;
    central.x = a;
    central.shape = b + d;
    central.accuracy = r->accuracy;
    if (gamma_distribution(&central) != 0) return 1;
    if (lambda == 0) {
        r->log_cdf = central.log_cdf;
        r->log_sdf = central.log_sdf;
        r->log_density = central.log_density - log_two;
        return 0;
    }
    // Log of t(d), which is a^(b+d) e^-a / Gamma(b+d+1), obtained from the central density already
    // computed.
    double big_f = std::log(a / (b + d)) + central.log_density;
    if (!(std::fabs(big_f) < 2147483647.0)) return 1;
    // The whole part of the log is held apart in s and added back at the end, so t(d) starts
    // between 1/e and e however small it really is.
    double s = std::trunc(big_f);
    double m = d * std::log(c) - c - log_gamma(d + 1);
    // A weight this small would underflow and wipe out the correction, so the caller has to use
    // the integral.
    if (!(big_f - s + m > exp_underflow_limit)) return 1;
    double t_d = exp_trap_overflow(big_f - s);
    double pi_d = exp_trap_overflow(m);
    // Lower side: j = d-1, d-2, ...; upper side: j = d+1, d+2, ...
    double t_low = t_d, pi_low = pi_d, sum_low = 0;  // t(j), pi(j), t(j) + ... + t(d-1)
    double t_up = t_d, pi_up = pi_d, sum_up = 0;      // t(j-1), pi(j), t(d) + ... + t(j-1)
    double positive = 0, negative = 0;
    long j_low = static_cast<long>(d), j_up = static_cast<long>(d);
    int counter = 1;
    for (;;) {
        double lower_term = 0, upper_term = 0;
        if (j_low > 0) {
            // Stepping down uses t(j-1) = t(j) (b+j)/a and pi(j-1) = pi(j) j/c. Both must use
            // j_low before it is decreased.
            t_low = t_low * (b + j_low) / a;  // t(j_low - 1)
            pi_low = pi_low * j_low / c;      // pi(j_low - 1)
            --j_low;
            sum_low += t_low;
            lower_term = pi_low * sum_low;
            positive += lower_term;
            ++counter;
        }
        ++j_up;
        // The first upper term needs t(d) itself, which t_up already holds, so the ratio applies
        // from the second term on.
        if (j_up > d + 1) t_up = t_up * a / (b + j_up - 1);  // t(j_up - 1)
        pi_up = pi_up * c / j_up;
        sum_up += t_up;
        upper_term = pi_up * sum_up;
        negative += upper_term;
        ++counter;
        double k = positive - negative;
        // Both newest terms together must be negligible beside the correction so far, because the
        // two sides need not shrink at the same rate.
        if (lower_term + upper_term < r->accuracy * std::fabs(k)) break;
        // The counter includes the terms of both sides.
        if (counter >= 1000) return -1;
        // Divides the t values and all sums by their largest sum and moves its log into s. The
        // weights pi stay unscaled, since each product contains just one scaled factor.
        if (t_low > rescale_threshold || sum_low > rescale_threshold || t_up > rescale_threshold ||
            sum_up > rescale_threshold) {
            double hmax = std::log(std::fmax(std::fmax(sum_low, sum_up), std::fmax(positive, negative)));
            double f = exp_trap_overflow(-hmax);
            t_low *= f;
            sum_low *= f;
            t_up *= f;
            sum_up *= f;
            positive *= f;
            negative *= f;
            s += hmax;
        }
    }
    double k = positive - negative;
    double sign = k < 0 ? -1.0 : 1.0;
    if (k == 0) {
        r->log_cdf = central.log_cdf;
        r->log_sdf = central.log_sdf;
        return 0;
    }
    double l = s + std::log(std::fabs(k));
    r->log_cdf = log_add(central.log_cdf, l, sign);
    // What is added to one tail is taken from the other, since they sum to 1.
    r->log_sdf = log_add(central.log_sdf, l, -sign);
    if (std::isnan(r->log_cdf) || std::isnan(r->log_sdf)) return 1;
    return 0;
}

// Integrand of both tail integrals: the noncentral density, divided by the power of e held in the
// job's exponent.
int noncentral_chisq_integrand(double x, void* request, double* value) {
    auto* r = static_cast<noncentral_chisq_request*>(request);
    quadrature_job* job = r->integral_job;
    job->boundary_fatal = 0;
    double lambda = r->noncentrality;
    double z = std::sqrt(lambda * x);
    double li;
    if (!log_bessel(r->bessel_order, z, &li)) return 1;
    double root = r->root_noncentrality - std::sqrt(x);
    // log I_nu(z) grows like z. Since -(x + lambda)/2 + z equals minus half the squared difference
    // of the roots, subtracting z from the Bessel log leaves moderate terms in place of large ones
    // that cancel.
    double y = li - z + r->half_bessel_order * std::log(x / lambda) - 0.5 * root * root;
    if (std::isnan(y)) return 1;
    if (y > job->exponent) {
        if (std::fabs(y) > 2147483646.0) return 1;
        // Rounding up by one keeps the exponential at or below 1. With y = 5.7 the exponent
        // becomes 6 and the value is 0.5 e^-0.3.
        job->exponent = static_cast<int>(std::trunc(y)) + 1;
    }
    *value = 0.5 * exp_trap_overflow(y - job->exponent);
    return 0;
}

// Tries the cheapest method first: the central gamma for lambda = 0, the Poisson mixture for
// lambda up to 500, then integration of the density if the mixture is skipped or fails in any way.
// The log density is set here for lambda = 0 only.
int noncentral_chisq_log_tails(noncentral_chisq_request* r) {
    double x = r->x, df = r->df, lambda = r->noncentrality;
    if (!(x > 0) || !(df >= 1e-8) || !(lambda >= 0)) return 1;
    r->accuracy = std::fmax(r->accuracy, 5.551115123125785e-16);
    if (lambda == 0) {
        gamma_request g{};
        g.flags = request_log_tails;
        g.x = x / 2;
        g.shape = df / 2;
        g.accuracy = r->accuracy;
        if (gamma_distribution(&g) != 0) return 1;
        r->log_cdf = g.log_cdf;
        r->log_sdf = g.log_sdf;
        r->log_density = g.log_density - log_two;
        return 0;
    }
    double m = df + lambda;
    // Rough normal deviate of x that decides which tail to integrate. With df = 10 and lambda =
    // 10, x = 5 gives about -3.7 and selects the lower tail, while x = 20 gives 0.13 and selects
    // the upper one. A small lower tail is thus not found as 1 minus a number close to 1.
    double e = (1 + lambda / m) * 0.2222222222222222 / m;
    r->small_lower_tail = (std::sqrt(x / m) - 1 + e) / std::sqrt(e) <= -2 ? 1 : 0;
    if (lambda <= 500 && noncentral_chisq_series(r) == 0) return 0;
    r->bessel_order = (df - 2) / 2;
    r->half_bessel_order = r->bessel_order / 2;
    r->root_noncentrality = std::sqrt(lambda);
    quadrature_job job{};
    job.step = 1;
    job.accuracy = r->accuracy;
    job.stop_rule = 1;
    job.max_halvings = 10;
    job.log_scale = 1;
    job.log_base = 2.718281828459045;
    job.exponent = job.current_exponent = -2147483647;
    job.boundary_fatal = 1;
    job.user_data = r;
    job.integrand = noncentral_chisq_integrand;
    if (r->small_lower_tail) {
        job.mode = 3;
        job.lower_limit = 0;
        job.upper_limit = x;
        job.centre = 0.999 * x;
    } else {
        job.mode = 2;
        job.lower_limit = x;
        job.centre = std::fmax(1 + x, lambda);
    }
    r->integral_job = &job;
    double result = 0;
    int rc = quadrature_integrate(&job, &result);
    // The job lives on this stack frame, so its address is removed before returning.
    r->integral_job = nullptr;
    if (rc != 0 || !(result > 0)) return 1;
    // The integral may exceed 1 by rounding, and a log probability must not be positive.
    log_tail_pair(std::fmin(std::log(result) + job.current_exponent, 0.0), r->small_lower_tail, &r->log_cdf,
                  &r->log_sdf);
    return 0;
}

namespace {

int chisq_log_density(noncentral_chisq_request* r) {
    double x = r->x, df = r->df, lambda = r->noncentrality;
    if (!(x >= 0) || !(df >= 1e-8) || !(lambda >= 0)) return 1;
    if (lambda == 0) {
        double l;
        if (gamma_log_density(x / 2, df / 2, &l) != 0) return 1;
        // A missing value from x = 0 is passed on unchanged, since arithmetic must not be done on
        // it.
        r->log_density = is_host_missing(l) ? l : l - log_two;
        return 0;
    }
    if (x == 0) {
        // The general formula would take the log of 0. For df = 2 the density at zero is finite
        // and equals e^(-lambda/2) / 2.
        r->log_density = df == 2 ? -log_two - lambda / 2 : missing_dot();
        return 0;
    }
    double nu = (df - 2) / 2;
    double z = std::sqrt(lambda * x);
    double li;
    if (!log_bessel(nu, z, &li)) return 1;
    double root = std::sqrt(lambda) - std::sqrt(x);
    // Uses the same grouping of terms as noncentral_chisq_integrand, but needs no scaling because
    // the result stays a log.
    r->log_density = li - log_two - z + 0.5 * nu * std::log(x / lambda) - 0.5 * root * root;
    return 0;
}

}  // namespace

// Serves the central case too: a request with noncentrality 0 goes to the gamma branch of
// noncentral_chisq_log_tails.
int noncentral_chisq_evaluate(quantile_solver_job* job) {
    auto* r = static_cast<noncentral_chisq_request*>(job->owner);
    r->x = job->trial_point;
    return noncentral_chisq_log_tails(r);
}

int chisq_quantile_evaluate(quantile_solver_job* job) { return noncentral_chisq_evaluate(job); }

int chisq_quantile_start(quantile_solver_job* job) {
    auto* r = static_cast<noncentral_chisq_request*>(job->owner);
    job->start_point = central_start(r->df / 2, 1 - r->upper_probability);
    r->up_factor = job->up_factor = 1.5;
    r->down_factor = job->down_factor = 0.7;
    return 0;
}

namespace {

// Finds x for owner->upper_probability. log_sdf is both the field holding the target at the start
// and the one each evaluation overwrites, so any earlier value in it is lost.
int solve_upper(noncentral_chisq_request* owner, quantile_solver_callback start, double* answer) {
    quantile_solver_job job{};
    job.transform = 2;
    job.interpolation = 2;
    job.accuracy = default_accuracy;
    job.value_tolerance = 1e-13;
    job.lower_bound = 0;
    owner->log_sdf = std::log(owner->upper_probability);
    job.value = &owner->log_sdf;
    job.owner = owner;
    job.start_callback = start;
    job.evaluate_callback = noncentral_chisq_evaluate;
    int rc = quantile_solver(&job);
    *answer = job.trial_point;
    return rc;
}

}  // namespace

int noncentral_chisq_quantile_start(quantile_solver_job* job) {
    auto* r = static_cast<noncentral_chisq_request*>(job->owner);
    double df = r->df, lambda = r->noncentrality;
    // Patnaik's scaled central chi-square matches mean and variance. For df = 10, lambda = 10 the
    // scale is 1.5 and the central df 13.33, giving mean 1.5 * 13.33 = 20 and variance 2 * 2.25 *
    // 13.33 = 60.
    double c = lambda / (df + lambda) + 1;
    // This inner solve runs inside the outer solver's start callback, so it works on a request of
    // its own and leaves r's tails and target alone.
    noncentral_chisq_request central{};
    central.df = (df + lambda) / c;
    central.upper_probability = r->upper_probability;
    central.accuracy = r->accuracy;
    double y;
    if (solve_upper(&central, chisq_quantile_start, &y) == 0) {
        job->start_point = c * y;
    } else {
        double z = normal_quantile(r->upper_probability);
        // Normal approximation when the inner solve fails. The absolute value keeps the start from
        // being negative.
        job->start_point = std::fabs(1 - 0.222222222222222 * c + z * std::sqrt(2 * c));
    }
    r->up_factor = job->up_factor = 1.5;
    r->down_factor = job->down_factor = 0.7;
    return 0;
}

namespace {

// Solves the central approximation first, then uses its scaled answer to start the costlier search
// on the noncentral tails. Both stages share the target log odds.
int lower_quantile(noncentral_chisq_request* r) {
    double p = r->lower_probability, df = r->df, lambda = r->noncentrality;
    if (!(df > 1e-8) || df > 2147483647.0 || !(lambda >= 0) || !(p > 0) || p > 0.9999999894632878) return 1;
    double rho = std::log(p), target = std::log(p / (1 - p));
    double c = lambda / (df + lambda) + 1, dfp = (df + lambda) / c;
    // Stage 1: Patnaik's approximation, a scaled central chi-square.
    auto central_eval = [&](double y, double* lc, double* ls) {
        gamma_request g{};
        g.flags = request_log_tails;
        g.x = y / 2;
        g.shape = dfp / 2;
        g.accuracy = r->accuracy;
        if (!(y > 0) || gamma_distribution(&g) != 0) return false;
        *lc = g.log_cdf;
        *ls = g.log_sdf;
        return true;
    };
    // Stage 1 stops on the step size or an exact hit, since an approximate start is enough.
    auto never = [](double, double) { return false; };
    double y = 0;
    double start;
    if (secant_search(central_start(dfp / 2, p), rho, target, r->relative_floor, central_eval, never, &y, false) ==
        0) {
        start = c * y;
    } else {
        double z = normal_quantile(p);
        start = std::fabs(1 - 0.222222222222222 * c + std::sqrt(2 * c) * z);
    }
    // Stage 2: the noncentral distribution itself.
    auto eval = [&](double x, double* lc, double* ls) {
        r->x = x;
        if (!(x > 0) || noncentral_chisq_log_tails(r) != 0) return false;
        *lc = r->log_cdf;
        *ls = r->log_sdf;
        return true;
    };
    auto done = [&](double lc, double ls) {
        // At p = 0.5 the target is 0 and this strict test can never hold. The search then ends
        // through the step size or an exact match of the lower tail.
        return std::fabs(target - (lc - ls)) < default_accuracy * std::fabs(target);
    };
    // If the very first evaluation fails, the search leaves x untouched, and r->x then reports the
    // start.
    double x = start;
    int rc = secant_search(start, rho, target, r->relative_floor, eval, done, &x, true);
    r->x = x;
    return rc;
}

}  // namespace

// Quantile flags return at once, flag 8 before flag 4. Otherwise the tails are computed before the
// density, and a failure there skips the density.
int noncentral_chisq_distribution(noncentral_chisq_request* r) {
    if (r->flags == 0 || r->flags > 15) return 1;
    r->accuracy = std::fmax(r->accuracy, 8.881784197001256e-16);
    r->relative_floor = std::fmax(r->relative_floor, 2.225073858507202e-308 / r->accuracy);
    if (r->flags & request_upper_quantile) {
        double q = r->upper_probability;
        if (!(q > 0 && q < 1) || !(r->df >= 1e-8) || !(r->noncentrality >= 0)) {
            r->x = missing_dot();
            return 1;
        }
        int rc;
        double answer;
        if (r->noncentrality != 0) {
            rc = solve_upper(r, noncentral_chisq_quantile_start, &answer);
        } else {
            // The central case is solved on a separate request, so just log_sdf and the quantile
            // are copied back.
            noncentral_chisq_request central{};
            central.df = r->df;
            central.upper_probability = q;
            central.accuracy = r->accuracy;
            rc = solve_upper(&central, chisq_quantile_start, &answer);
            r->log_sdf = central.log_sdf;
        }
        r->x = rc == 0 ? answer : missing_dot();
        return rc;
    }
    if (r->flags & request_lower_quantile) return lower_quantile(r);
    if ((r->flags & request_log_tails) && noncentral_chisq_log_tails(r) != 0) return 1;
    if (r->flags & request_log_density) return chisq_log_density(r);
    return 0;
}

}  // namespace lfx
