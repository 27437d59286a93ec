// Noncentral F distribution: the central case as one incomplete beta request;
// the noncentral case as the Poisson mixture of incomplete beta functions
// summed both ways from a start index by their recurrences (Lenth, AS 226,
// and Frick, AS R84), and as last resort the integral over the noncentral
// chi-square numerator of the central gamma tail of the denominator.
#include <cmath>

#include "distributions/bessel.h"
#include "distributions/beta.h"
#include "distributions/elementary.h"
#include "distributions/gamma.h"
#include "distributions/noncentral.h"
#include "contract/missing.h"

namespace lfx {

namespace {

// The lower bound is exclusive and the upper one inclusive; a NaN fails the comparisons and is
// rejected too.
bool valid_df(double df) { return df > 0.0009765625 && df <= 2147483647.0; }

// The Poisson mixture; true on success.
bool poisson_series(noncentral_f_request* r) {
    // The floor is written back into the request, so a caller who asked for a tighter accuracy
    // finds it raised afterwards.
    r->accuracy = std::fmax(r->accuracy, 5.551115123125785e-16);
    double acc = r->accuracy;
    double f = r->x, df1 = r->df1, df2 = r->df2;
    double x, t;
    // x is f*df1/(df2 + f*df1) and t its complement. Both are formed directly, since 1 - x would
    // lose digits near x = 1. With f = 3, df1 = 4 and df2 = 2, ratio is 0.5, t is 1/7 and x is
    // 6/7.
    if (df1 < df2) {
        double m = f * df1 / df2;
        t = 1 / (1 + m);
        x = m * t;
    } else {
        double ratio = df2 / df1;
        t = ratio / (f + ratio);
        x = f / (f + ratio);
    }
    double lambda = r->noncentrality / 2, a = df1 / 2, b = df2 / 2;
    if (1.16 * lambda > 2147483647.0) return false;
    // The start index lies a little above the Poisson mean lambda: a noncentrality of 20 gives
    // lambda = 10 and k0 = 11.
    double k0 = std::fmax(0.0, std::trunc(1.16 * lambda));
    double w = a + k0;
    beta_request br{};
    br.flags = request_log_tails;
    br.accuracy = acc;
    double v, l0, u0;
    // The beta request takes the smaller of x and t. Exchanging them also exchanges the shapes and
    // the tails, so here log_sdf is the lower tail l0. v is the log of I_x(w, b) - I_x(w + 1, b),
    // the step from which the recurrences start.
    if (x > t) {
        v = log1p(-t) * w + std::log(t) * b - std::log(w) - log_beta(b, w);
        br.x = t;
        br.a = b;
        br.b = w;
        if (!(v >= exp_underflow_limit && v <= exp_overflow_limit) || beta_distribution(&br) != 0) return false;
        l0 = br.log_sdf;
        u0 = br.log_cdf;
    } else {
        v = std::log(x) * w + log1p(-x) * b - std::log(w) - log_beta(w, b);
        br.x = x;
        br.a = w;
        br.b = b;
        if (!(v >= exp_underflow_limit && v <= exp_overflow_limit) || beta_distribution(&br) != 0) return false;
        l0 = br.log_cdf;
        u0 = br.log_sdf;
    }
    double big_t = exp_trap_overflow(v);
    double b0 = k0 * std::log(lambda) - lambda - log_gamma(k0 + 1);
    if (k0 == 0) b0 = -lambda;
    if (!(b0 >= exp_underflow_limit)) return false;
    double p = exp_trap_overflow(b0);
    // The Poisson weights add up to 1, so the mixture equals the beta value at k0 plus the
    // weighted differences from it at the other indices. total collects only this correction: sd
    // (downwards, positive) and su (upwards, negative) hold the differences, td and tu the steps,
    // pd and pu the weights.
    double k = k0, kk = k0, total = 0, h = 1, j = 1, pd = p, pu = p, td = big_t, tu = big_t, sd = 0, su = 0;
    int n = 0;
    do {
        // Once h is 0 this test stays false, so a finished direction is not resumed.
        if (k > 0 && std::fabs(h) > std::fabs(acc * total)) {
            td = td * (a + k) / ((a + b + k - 1) * x);
            pd = pd * k / lambda;
            k = k - 1;
            sd = sd + td;
            h = sd * pd;
            total += h;
            ++n;
        } else {
            h = 0;
        }
        if (std::fabs(j) > std::fabs(acc * total)) {
            kk = kk + 1;
            pu = pu * lambda / kk;
            // tu still holds the step from kk - 1 to kk here and may advance only after su has
            // used it.
            su = su - tu;
            j = su * pu;
            total += j;
            tu = tu * x * (a + b + kk - 1) / (a + kk);
            ++n;
        } else {
            j = 0;
        }
    } while (std::fabs(h) + std::fabs(j) > std::fabs(acc * total) && n < 1000);
    // A zero total has no logarithm. Failing here leaves both tails unwritten, so the caller can
    // go on to the integral.
    if (n >= 1000 || total == 0 || !std::isfinite(total)) return false;
    double s = total < 0 ? -1.0 : 1.0, o = std::log(std::fabs(total));
    // The correction enters the two tails with opposite signs, the larger exponent being factored
    // out against underflow. Tails 0.6 and 0.4 with total = -0.1 become 0.5 and 0.5.
    double m = std::fmax(l0, o), mp = std::fmax(u0, o);
    double lc = std::log(std::exp(l0 - m) + s * std::exp(o - m)) + m;
    double ls = std::log(std::exp(u0 - mp) - s * std::exp(o - mp)) + mp;
    if (std::isnan(lc) || std::isnan(ls)) return false;
    r->log_cdf = std::fmin(lc, 0.0);
    r->log_sdf = std::fmin(ls, 0.0);
    return true;
}

}  // namespace

int noncentral_f_integrand(double x, void* request, double* value) {
    auto* r = static_cast<noncentral_f_request*>(request);
    quadrature_job* job = r->integral_job;
    // noncentral_f_cdf starts this at 1; from the first call on, a point that falls on the lower
    // limit counts as zero instead of ending the integration.
    job->boundary_fatal = 0;
    double nc = r->noncentrality;
    double z = std::sqrt(nc * x);
    double nu = r->bessel_order;
    double li;
    bessel_request br{};
    br.x = z;
    br.form = 2;
    // For df1 < 2 the order is negative, so I_nu comes from I_(nu+2) + 2(nu+1)/z * I_(nu+1), added
    // in logs. df1 = 1 gives nu = -0.5 and uses orders 0.5 and 1.5.
    if (nu >= 0) {
        br.order = nu;
        if (bessel_i(&br) != 0) return 1;
        li = br.result;
    } else {
        br.order = nu + 1;
        if (bessel_i(&br) != 0) return 1;
        double l1 = br.result;
        bessel_request b2{};
        b2.x = z;
        b2.form = 2;
        b2.order = nu + 2;
        if (bessel_i(&b2) != 0) return 1;
        double l2 = b2.result;
        double m = std::fmax(l1, l2);
        li = m + std::log(std::exp(l2 - m) + (2 * (nu + 1) / z) * std::exp(l1 - m));
    }
    gamma_request g{};
    g.flags = request_log_tails;
    g.x = x * r->integrand_scale;
    g.shape = r->half_df2;
    g.accuracy = 1e-13;
    if (gamma_distribution(&g) != 0) return 1;
    // F <= f means that the denominator chi-square is at least x*df2/(f*df1), so its upper tail
    // yields the lower tail of F.
    double h = r->small_lower_tail ? g.log_sdf : g.log_cdf;
    double root = r->root_noncentrality - std::sqrt(x);
    // The density's exponent -(x + nc)/2 is split into -z and -root^2/2, so that z offsets the
    // growth of the Bessel function.
    double c = li - z + (std::log(x) - r->log_noncentrality) * r->half_bessel_order - 0.5 * root * root + h;
    if (std::isnan(c)) return 1;
    // Raising the shared exponent keeps the returned mantissa small; quadrature_integrate then
    // rescales its sums to match. For c = -3.7 the exponent becomes -3 and the value
    // 0.5*exp(-0.7). The range test protects the cast to int.
    if (c > job->exponent) {
        if (std::fabs(c) > 2147483647.0) return 1;
        job->exponent = static_cast<int>(std::trunc(c));
    }
    *value = 0.5 * exp_trap_overflow(c - job->exponent);
    return 0;
}

int noncentral_f_cdf(noncentral_f_request* r) {
    double f = r->x, df1 = r->df1, df2 = r->df2, nc = r->noncentrality;
    if (!valid_df(df1) || !valid_df(df2) || !(nc >= 0) || !(f >= 0)) return 1;
    if (f == 0) {
        r->log_cdf = -largest_double;
        r->log_sdf = 0;
        r->log_density = df1 < 2 ? largest_double : df1 == 2 ? 0.0 : -largest_double;
        return 0;
    }
    // The mean needs df2 > 2 and the standard deviation df2 > 4; otherwise they are set to
    // missing. df1 = 2, df2 = 6 and nc = 0 give 1.5 and about 2.598.
    if (!r->moments_given) {
        if (df2 > 2.000000010536712) {
            r->mean = (df2 / df1) * (df1 + nc) / (df2 - 2);
            if (df2 > 4.000000010536712) {
                double u = df1 + nc;
                r->sd = std::sqrt(((df1 + 2 * nc) * (df2 - 2) / (u * u) + 1) / (df2 - 4)) * std::sqrt(2.0) * r->mean;
            } else {
                r->sd = missing_dot();
            }
        } else {
            r->mean = r->sd = missing_dot();
        }
    }
    // jac is the log derivative of f/(f + r0), which turns the beta density into that of F. It
    // holds for the exchanged argument r0/g as well, whose derivative differs only in sign.
    if (nc == 0) {
        double r0 = df2 / df1, g = f + r0;
        double jac = std::log(r0 / (g * g));
        beta_request br{};
        br.accuracy = r->accuracy;
        if (f > r0) {
            br.x = r0 / g;
            br.a = df2 / 2;
            br.b = df1 / 2;
            if (beta_distribution(&br) != 0) return 1;
            r->log_cdf = br.log_sdf;
            r->log_sdf = br.log_cdf;
        } else {
            br.x = f / g;
            br.a = df1 / 2;
            br.b = df2 / 2;
            if (beta_distribution(&br) != 0) return 1;
            r->log_cdf = br.log_cdf;
            r->log_sdf = br.log_sdf;
        }
        r->log_density = br.log_density + jac;
        return 0;
    }
    // A cube-root normal approximation whose z serves only to choose the tail to integrate: the
    // lower one when z <= -2, otherwise the upper.
    double c = std::pow(f * df1 / (df1 + nc), 0.3333333333333);
    double bb = 0.2222222222222222 / df2;
    double u = df1 + nc;
    double aa = (df1 + 2 * nc) * 0.222222222222222 / (u * u);
    double z = ((1 - bb) * c - 1 + aa) / std::sqrt(aa + c * c * bb);
    r->small_lower_tail = z <= -2 ? 1 : 0;
    if (nc <= 500 && poisson_series(r)) return 0;
    quadrature_job job{};
    r->root_noncentrality = std::sqrt(nc);
    r->log_noncentrality = std::log(nc);
    r->bessel_order = df1 / 2 - 1;
    r->half_bessel_order = (df1 / 2 - 1) / 2;
    r->half_df2 = df2 / 2;
    r->log_gamma_half_df2 = log_gamma(df2 / 2);
    r->half_df2_minus_one = df2 / 2 - 1;
    r->integrand_scale = (df2 / 2) / (f * df1);
    // job lives on this stack frame, so the pointer is cleared again once the integration ends.
    r->integral_job = &job;
    job.user_data = r;
    job.integrand = noncentral_f_integrand;
    job.mode = 2;
    job.lower_limit = 0;
    job.centre = df2 / 2;
    job.step = 0.5 / std::sqrt(df2 / 2);
    job.accuracy = 1.110223024625157e-15;
    job.max_halvings = 10;
    job.stop_rule = 1;
    job.log_scale = 1;
    job.log_base = 2.718281828459045;
    // Starting at the bottom of the range lets the first integrand value set the scale.
    job.exponent = job.current_exponent = -2147483647;
    job.boundary_fatal = 1;
    double q = 0;
    int rc = quadrature_integrate(&job, &q);
    r->integral_job = nullptr;
    if (rc != 0 || !(q > 0)) return 1;
    // The integral is q*exp(job.exponent); rounding may push it past 1, hence the cap at log 1 =
    // 0.
    log_tail_pair(std::fmin(std::log(q) + job.exponent, 0.0), r->small_lower_tail, &r->log_cdf, &r->log_sdf);
    return 0;
}

int noncentral_f_density(double f, double df1, double df2, double nc, double* log_density) {
    if (!(f >= 0) || !(df1 > 0) || !(df2 > 0) || !(nc >= 0)) return 1;
    double e = f * df1 / df2;
    double jac, x;
    if (df1 < df2) {
        jac = std::log(df1 / df2) - 2 * log1p(e);
        x = e / (1 + e);
    } else {
        jac = -log1p(e) - std::log(f + df2 / df1);
        x = 1 / (df2 / (df1 * f) + 1);
    }
    double b = df1 / 2, c = df2 / 2;
    if (nc == 0) {
        double l;
        if (beta_log_density(x, b, c, &l) != 0) return 1;
        *log_density = is_host_missing(l) ? l : l + jac;
        return 0;
    }
    // rr is the whole-number index where the summation starts, 0 if m is not positive. The sums
    // below are relative to term rr.
    double g = x * nc / 2, h = b - 1, l = 0.5 * (h + g), m = (b + c) * g - b + l * l;
    double rr = 0;
    if (m > 0) {
        double t = std::trunc(std::sqrt(m) - l);
        if (t >= 1) rr = t;
    }
    double lp, lb;
    // The gamma density of shape 1 + rr at nc/2 equals the Poisson probability of rr, so lp + lb
    // is the log of the start term.
    if (gamma_log_density(nc / 2, 1 + rr, &lp) != 0 || beta_log_density(x, b + rr, c, &lb) != 0) return 1;
    if (is_host_missing(lb) || is_host_missing(lp)) {
        *log_density = missing_dot();
        return 0;
    }
    // sum leaves out the start term, whose relative size 1 enters through log1p(sum). Both loops
    // share the limit on terms.
    double sum = 0;
    int terms = 1;
    double v = 1;
    for (double n = rr; n > 0; n -= 1) {
        // Ratio of term n - 1 to term n; the loop ends after index 0.
        v = v * (h + n) * n / ((c + h + n) * g);
        if (v < 1.110223024625157e-16 * sum) break;
        sum += v;
        if (++terms > 1001) return 1;
    }
    double w = 1;
    for (double k = rr + 1;; k += 1) {
        if (!(w > 1.110223024625157e-16 * sum)) break;
        w = w * (g / k) * (c + h + k) / (k + h);
        sum += w;
        if (++terms > 1001) return 1;
    }
    *log_density = lp + lb + jac + log1p(sum);
    return 0;
}

}  // namespace lfx
