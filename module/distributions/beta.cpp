// Incomplete beta function by a continued fraction in its even/odd
// contracted form (the expansion of Abramowitz and Stegun 26.5.8 as used by
// TOMS 179 and AS 63), on the tail where it converges fast, with a shift of
// the first parameter below 1; the quantile by Newton or Halley steps from the
// start of AS 109, and a secant search on a log-log scale as a fallback.
#include "distributions/beta.h"

#include <cmath>

#include "distributions/elementary.h"
#include "distributions/normal.h"
#include "contract/missing.h"

namespace lfx {

namespace {

// Shapes above this limit are turned down by both CDF routines before evaluation.
constexpr double int_limit = 2147483647.0;

// The continued fraction at t in (0, 1); true when it converged in 399 updates.
bool beta_fraction(double t, double alpha, double beta, double tau, double* w_out) {
    double y = (1 - t) / t, u = 2 * y, v = alpha + beta;
    // A to E and J are the running coefficients, advanced by additions instead of being recomputed
    // from n. With beta = 1, B starts at 0, G and F stay equal in the first update, and w = 1 is
    // accepted at the next test.
    double A = alpha * (alpha + 1) * y, B = -(beta - 1) * alpha, C = alpha * u, D = v, E = v, J = alpha - beta;
    double F = 1, H = 1, G = 1, S = 0;
    double w = 1, w_prev = 0;
    for (int n = 0;; ++n) {
        // w_prev starts at 0 and w at 1, so at least one update runs for a tolerance below 1.
        if (std::fabs(w - w_prev) < tau * w) {
            *w_out = w;
            return true;
        }
        if (n == 399) break;
        double rho = B / A, L = A + C + u, M = E / L;
        H = rho * H + F;
        F = M * F + H;
        S = G + rho * S;
        G = S + M * G;
        C = C + 2 * u;
        A = L + C;
        J = J + 2;
        D = D + 2;
        B = B + J;
        E = E + D;
        if (F != 0) {
            int e;
            double m = split_exponent(F, &e);
            // F, G, H and S share one scale factor, so dividing them by the same power of two
            // leaves G / F unchanged while keeping them in range.
            if (e > 354 || e < -354) {
                F = m;
                G = scale_by_power_of_two(G, -e);
                H = scale_by_power_of_two(H, -e);
                S = scale_by_power_of_two(S, -e);
            }
        }
        w_prev = w;
        w = F != 0 ? G / F : largest_double;
    }
    *w_out = w;
    return false;
}

// The tail to evaluate: t is x or 1 - x, alpha0 and beta are the shapes in matching order, and
// alpha is the first shape the fraction sees. complement means the value is the upper tail of the
// original problem.
struct tail_setup {
    double t;
    double alpha0;
    double alpha;
    double beta;
    bool complement;
};

tail_setup choose_tail(double x, double a, double b) {
    double s = a + b;
    tail_setup ts;
    // Switches to I_x(a, b) = 1 - I_(1-x)(b, a) when x is over two standard deviations above the
    // mean a / s, or above (a + 3) / (s + 6). For a = b = 2 the second bound is 0.5, so x = 0.6
    // gives t = 0.4 with complement set.
    ts.complement = x * s > a + 2 * std::sqrt(a * b / (s + 1)) || x * s + 6 * x > a + 3;
    if (ts.complement) {
        ts.t = 1 - x;
        ts.alpha0 = b;
        ts.beta = a;
    } else {
        ts.t = x;
        ts.alpha0 = a;
        ts.beta = b;
    }
    ts.alpha = ts.alpha0 < 1 ? ts.alpha0 + 1 : ts.alpha0;
    return ts;
}

// K of the tail value I = t f K.
double tail_factor(const tail_setup& ts, double w) {
    if (ts.alpha == ts.alpha0) return w / ts.alpha;
    // Undoes the shift with I_t(alpha0, beta) = t f (1 - t) / alpha0 + I_t(alpha0 + 1, beta). The
    // factor (alpha0 + beta) t / alpha0 turns the density at alpha0 into the one at alpha0 + 1.
    return ((1 - ts.t) + (ts.alpha0 + ts.beta) * ts.t * w / ts.alpha) / ts.alpha0;
}

// Gates the normal approximation used when the fraction runs out of updates; with smaller shapes
// that is reported as failure.
bool large_shapes(double a, double b) { return (a > 5000 && b > 100) || (b > 5000 && a > 100); }

// The cube-root normal approximation of the F distribution with 2a and 2b
// degrees of freedom (Paulson 1942) at the beta point x.
double cube_root_normal_z(double x, double a, double b) {
    // c is the cube root of the F ratio. At x = a / (a + b) it is 1, and z is then 0 if a = b.
    double c = std::cbrt(b * x / (a * (1 - x)));
    return ((1 - 1 / (9 * b)) * c - 1 + 1 / (9 * a)) / std::sqrt(1 / (9 * a) + c * c / (9 * b));
}

// Needs x strictly between 0 and 1; callers handle the end points, where a zero coefficient times
// an infinite logarithm would give NaN. log1p keeps digits when x is tiny.
double density_log(double x, double a, double b) {
    return (a - 1) * std::log(x) + (b - 1) * log1p(-x) - log_beta(a, b);
}

}  // namespace

// Returns 0 on success, 1 for a shape over the limit with the outputs untouched, and -1 for bad
// arguments or no convergence with *cdf = -1 and *density = 0.
int incomplete_beta(double x, double a, double b, double* cdf, double* density) {
    if (a > int_limit || b > int_limit) return 1;
    if (!(x >= 0 && x <= 1) || !(a > 0) || !(b > 0)) {
        *cdf = -1;
        *density = 0;
        return -1;
    }
    if (x == 0 || x == 1) {
        *cdf = x;
        *density = 0;
        return 0;
    }
    double l = density_log(x, a, b);
    // The density would underflow, so x is far out in a tail and the side of the mean decides
    // between 0 and 1.
    if (l < exp_underflow_limit) {
        *density = 0;
        *cdf = x > a / (a + b) ? 1 : 0;
        return 0;
    }
    double f = exp_trap_overflow(l);
    tail_setup ts = choose_tail(x, a, b);
    double w;
    double value;
    if (beta_fraction(ts.t, ts.alpha, ts.beta, 8.881784197001256e-16, &w)) {
        // The density at x for (a, b) equals that at 1 - x for (b, a), so f serves either tail.
        double tail = ts.t * f * tail_factor(ts, w);
        value = ts.complement ? 1 - tail : tail;
    } else if (large_shapes(a, b)) {
        value = normal_cdf(cube_root_normal_z(x, a, b));
    } else {
        *cdf = -1;
        *density = 0;
        return -1;
    }
    *cdf = std::fmin(1.0, std::fmax(0.0, value));
    *density = f;
    return 0;
}

// Log-scale counterpart of incomplete_beta, which keeps tails too small for a plain double. It
// raises r->accuracy to its floor in place, and a return of 1 means log_cdf and log_sdf are not to
// be used.
int beta_cdf_request(beta_request* r) {
    r->accuracy = std::fmax(r->accuracy, 5.551115123125785e-16);
    double x = r->x, a = r->a, b = r->b;
    r->saved_x = x;
    r->saved_a = a;
    r->saved_b = b;
    if (a > int_limit || b > int_limit || !(x >= 0 && x <= 1) || !(a > 0) || !(b > 0)) return 1;
    // At an end point the density is finite and nonzero only if the matching shape is 1; otherwise
    // its logarithm does not exist.
    if ((x == 0 && a != 1) || (x == 1 && b != 1)) return 1;
    if (x == 0) r->log_density = std::log(b);
    else if (x == 1) r->log_density = std::log(a);
    else r->log_density = density_log(x, a, b);
    tail_setup ts = choose_tail(x, a, b);
    r->complement_x = ts.t;
    r->alpha = ts.alpha;
    r->beta = ts.beta;
    r->swapped = ts.complement;
    r->shifted = ts.alpha != ts.alpha0;
    double w = 1;
    // At t = 0 the fraction would divide by zero, so it is skipped with w = 1, and log(t) makes
    // the tail's logarithm minus infinity.
    if (ts.t > 2.225073858507202e-308 && !beta_fraction(ts.t, ts.alpha, ts.beta, r->accuracy, &w)) {
        // Not converged (both shapes large): the cube-root normal approximation.
        if (!large_shapes(a, b)) return 1;
        double ld;
        if (normal_log_tail_probs(cube_root_normal_z(x, a, b), &r->log_cdf, &r->log_sdf, &ld) != 0) return 1;
        return 0;
    }
    double lambda = std::log(ts.t) + std::log(tail_factor(ts, w)) + r->log_density;
    // lambda is the lower tail unless complement is set; the other tail is derived from it.
    log_tail_pair(lambda, !ts.complement, &r->log_cdf, &r->log_sdf);
    return 0;
}

int beta_log_density(double x, double a, double b, double* log_density) {
    // An infinite or zero density at an end point gives a missing value with return code 0, unlike
    // invalid arguments, which return 1.
    if (!(x >= 0 && x <= 1) || !(a > 0) || !(b > 0)) return 1;
    if (x == 0) *log_density = a == 1 ? std::log(b) : missing_dot();
    else if (x == 1) *log_density = b == 1 ? std::log(a) : missing_dot();
    else *log_density = density_log(x, a, b);
    return 0;
}

// Solves for eta = -log(-log x) against the log odds log_cdf - log_sdf. The caller must have set
// start, complement, log_target and both bracket ends. On success r->x holds the last point
// evaluated.
int beta_quantile_fallback(beta_request* r) {
    double a = r->a, b = r->b;
    if (a < 1e-12 || b < 0.001) return 1;
    double lambda_target;
    if (r->flags & request_upper_quantile) {
        double q = r->upper_probability;
        if (q == 0 || q > 0.9999999894632878) return 1;
        lambda_target = std::log((1 - q) / q);
    } else {
        double p = r->lower_probability;
        if (p == 0 || p > 0.9999999894632878) return 1;
        lambda_target = std::log(p / (1 - p));
    }
    // start belongs to the swapped problem when complement is set, so it is turned back to the
    // original x.
    double start = r->complement ? 1 - r->start : r->start;
    start = std::fmin(std::fmax(start, r->bracket_low), r->bracket_high);
    // Evaluation at eta; false on failure.
    auto evaluate = [&](double eta) {
        double x = std::exp(-std::exp(-eta));
        r->clamp_state = 0;
        if (x < r->bracket_low) {
            x = r->bracket_low;
            r->clamp_state = 1;
        } else if (x > r->bracket_high) {
            x = r->bracket_high;
            r->clamp_state = 2;
        }
        r->x = x;
        if (beta_cdf_request(r) != 0) return false;
        // A clamped point is acceptable only if the target still lies inside the bracket;
        // otherwise no solution can be reached.
        if (r->clamp_state == 1 && r->log_cdf > r->log_target) return false;
        if (r->clamp_state == 2 && r->log_cdf < r->log_target) return false;
        return true;
    };
    double eta = -std::log(-std::log(start));
    if (!evaluate(eta)) return 1;
    if (r->log_cdf == r->log_target) return 0;
    double eta1 = eta, l1 = r->log_cdf - r->log_sdf;
    bool below = r->log_cdf < r->log_target;
    // x rises with eta, so unit steps go towards the target until it is crossed. From x = 0.5, eta
    // is about 0.367 and one step up gives x near 0.775. eta1 keeps the point before the last step
    // for the secant.
    for (int step = 0; step < 30; ++step) {
        eta1 = eta;
        l1 = r->log_cdf - r->log_sdf;
        eta = below ? eta + 1 : eta - 1;
        if (!evaluate(eta)) return 1;
        if (below ? r->log_cdf >= r->log_target : r->log_cdf <= r->log_target) break;
    }
    double eta2 = eta, l2 = r->log_cdf - r->log_sdf;
    for (int step = 0; step < 30; ++step) {
        if (std::fabs(l2 - l1) < std::fabs(lambda_target) * r->accuracy) return 0;
        // Secant step through the last two points, aimed at the target log odds.
        double eta3 = eta2 + (lambda_target - l2) * (eta1 - eta2) / (l1 - l2);
        if (!evaluate(eta3)) return 1;
        if (std::fabs(eta2 - eta3) < 1e-7 * std::fabs(eta3)) return 0;
        eta1 = eta2;
        l1 = l2;
        eta2 = eta3;
        l2 = r->log_cdf - r->log_sdf;
    }
    return 1;
}

namespace {

int beta_quantile_search(beta_request* r) {
    r->bracket_low = 2.225073858507202e-293;
    r->bracket_high = 0.999999999999889;
    double target = r->log_target;
    r->x = r->bracket_low;
    // Checks that the target lies between the values at the two ends, and leaves the bracket in r
    // for the fallback.
    if (beta_cdf_request(r) != 0 || r->log_cdf > target) return 1;
    r->x = r->bracket_high;
    if (beta_cdf_request(r) != 0 || r->log_cdf < target) return 1;
    double p = r->lower_probability;
    // A supplied upper probability is used directly: for 1e-20 the lower one rounds to 1, and 1 -
    // p would be 0.
    double q = (r->flags & request_upper_quantile) ? r->upper_probability : 1 - p;
    double l = r->a, g = r->b, rt = p;
    r->complement = 0;
    // Works on the smaller tail by swapping the shapes, so rt is at most 0.5 and the relative test
    // on d stays meaningful.
    if (p > 0.5) {
        r->complement = 1;
        l = r->b;
        g = r->a;
        rt = q;
    }
    // Approximate normal deviate with upper tail rt; 0.025 gives s near 1.960.
    double s = std::sqrt(-2 * std::log(rt));
    s = s - (2.30753 + 0.27061 * s) / (1 + (0.99229 + 0.04481 * s) * s);
    double w0;
    if (l > 1 && g > 1) {
        r->halley = 1;
        double h = (s * s - 3) / 6, pp = 1 / (2 * l - 1), qq = 1 / (2 * g - 1), hh = 2 / (pp + qq);
        double omega = s * std::sqrt(h + hh) / hh - (qq - pp) * (h + 0.8333 - 0.6666 / hh);
        w0 = l / (l + g * std::exp(2 * omega));
    } else {
        r->halley = 0;
        w0 = l / (l + g) - s * std::sqrt(l * g / ((l + g) * (l + g + 1)));
        // Mean minus s standard deviations can fall to zero or below when a shape is small; the
        // power law w^l = rt then gives a positive start. For l = 0.5 and rt = 0.01 that is
        // 0.0001.
        if (w0 < 1e-9) w0 = std::exp(std::log(rt) / l);
    }
    r->start = w0;
    r->x = -1;
    double w = w0;
    for (int k = 1; k <= 30; ++k) {
        if (w < 0 || w > 1) break;
        double F, f;
        if (incomplete_beta(w, l, g, &F, &f) != 0) return beta_quantile_fallback(r);
        double d = F - rt;
        double next;
        if (f < 5.562684646268004e-305) {
            // With almost no density the Newton quotient is useless, so next names the end where
            // the root lies and the test below turns that into a halfway move.
            next = rt < F ? 0 : 1;
        } else if (r->halley) {
            // The bracket after 0.5 * d is f' / f, the slope of the log density, which gives
            // Halley's correction.
            next = w - d / (f - 0.5 * d * ((l - 1) / w - (g - 1) / (1 - w)));
        } else {
            next = w - d / f;
        }
        // A step out of (0, 1) goes halfway to the end it passed, so w stays strictly inside.
        if (next >= 1) next = (w + 1) / 2;
        else if (next <= 0) next = w / 2;
        // The test applies to w, but the already computed next is returned as the better point.
        if (std::fabs(d) < 1e-7 * rt) {
            if (k == 30) break;
            r->x = r->complement ? 1 - next : next;
            return 0;
        }
        w = next;
    }
    return beta_quantile_fallback(r);
}

}  // namespace

// One request is served per call: log tails come first, then a quantile, then the log density,
// with the upper quantile ahead of the lower. Empty flags are rewritten to request log tails.
int beta_distribution(beta_request* r) {
    if (r->flags == 0) r->flags = request_log_tails;
    if (!(r->a > 0) || !(r->b > 0)) return 1;
    if ((r->flags & request_log_tails) && !(r->x >= 0 && r->x <= 1)) return 1;
    if ((r->flags & request_lower_quantile) && !(r->lower_probability >= 0 && r->lower_probability <= 1)) return 1;
    if (r->flags & request_log_tails) return beta_cdf_request(r);
    if (!(r->flags & (request_lower_quantile | request_upper_quantile))) {
        if (r->flags & request_log_density) return beta_log_density(r->x, r->a, r->b, &r->log_density);
        return 0;
    }
    if (r->flags & request_upper_quantile) {
        double q = r->upper_probability;
        if (!(q >= 0 && q <= 1)) return 1;
        if (q == 0 || q == 1) {
            r->x = q == 0 ? 1 : 0;
            return 0;
        }
        r->lower_probability = 1 - q;
        // log1p keeps a tiny q: for 1e-20 the target is -1e-20, where log(1 - q) would be 0.
        r->log_target = log1p(-q);
    } else {
        double p = r->lower_probability;
        if (p == 0 || p == 1) {
            r->x = p;
            return 0;
        }
        r->log_target = std::log(p);
    }
    int rc = beta_quantile_search(r);
    if (rc != 0) r->x = missing_dot();
    return rc;
}

}  // namespace lfx
