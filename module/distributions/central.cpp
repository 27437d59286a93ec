// Central tails and quantiles on top of the incomplete beta and gamma
// functions; the beta quantile by Newton or Halley steps from the start of
// AS 109 (Cran, Martin and Thomas 1977), the chi-square quantile by
// corrections after a Wilson-Hilferty start (in the manner of AS 91), the t
// quantile by a series inversion about the centre (Hill, AS 396) or the beta
// quantile.
#include "distributions/central.h"

#include <cmath>

#include "distributions/beta.h"
#include "distributions/elementary.h"
#include "distributions/gamma.h"
#include "distributions/noncentral.h"
#include "distributions/normal.h"
#include "contract/missing.h"

namespace lfx {

int f_log_tail_probs(double f, double df1, double df2, double nc, double* log_lower, double* log_upper) {
    if (!(f >= 0) || !(df1 > 0) || !(df2 > 0) || !(nc >= 0)) return f_tail_invalid;
    if (f == 0) {
        *log_lower = log_zero_value;
        *log_upper = 0;
        return 0;
    }
    noncentral_f_request r{};
    r.x = f;
    r.df1 = df1;
    r.df2 = df2;
    r.noncentrality = nc;
    r.accuracy = default_accuracy;
    r.flags = 1;
    if (noncentral_f_cdf(&r) == 0) {
        *log_lower = r.log_cdf;
        *log_upper = r.log_sdf;
        return 0;
    }
    // One degree of freedom beyond the request's range: the chi-square limit.
    if (std::isfinite(f) && ((df2 > 1e7 && df1 < 1e7) || (df1 > 1e7 && df2 < 1e7))) {
        bool numerator = df2 > 1e7;
        noncentral_chisq_request c{};
        c.x = numerator ? f * df1 : df2 / f;
        c.df = numerator ? df1 : df2;
        c.accuracy = default_accuracy;
        c.flags = 1;
        if (noncentral_chisq_distribution(&c) == 0) {
            // F(df1, inf) = chi-square(df1)/df1; F(inf, df2) = df2/chi-square(df2).
            *log_lower = numerator ? c.log_cdf : c.log_sdf;
            *log_upper = numerator ? c.log_sdf : c.log_cdf;
            return 0;
        }
    }
    double z;
    if (df2 > 4) {
        double m = df2 / (df2 - 2);
        double s = m * std::sqrt(2 * (df1 + df2 - 2) / (df1 * (df2 - 4)));
        z = (f - m) / s;
    } else {
        // Without a finite variance: the cube-root normal approximation.
        double c = std::cbrt(f);
        double a1 = 2 / (9 * df1), a2 = 2 / (9 * df2);
        z = ((1 - a2) * c - (1 - a1)) / std::sqrt(a1 + c * c * a2);
    }
    double scratch;
    return normal_log_tail_probs(z, log_lower, log_upper, &scratch) == 0 ? 0 : 1;
}

double f_upper_tail_value(double f, double df1, double df2) {
    if (!(f >= 0) || !(df2 > 0) || !(df1 > 0)) return -1;
    if (f == 0) return 1;
    double x = df2 / (f * df1 + df2);
    if (x == 0) return 0;
    double p, d;
    if (incomplete_beta(x, df2 / 2, df1 / 2, &p, &d) != 0) return -2;
    return p;
}

int f_upper_tail_status(double f, double df1, double df2, double* p) {
    if (!(f >= 0) || !(df2 > 0) || !(df1 > 0)) {
        *p = missing_dot();
        return -1;
    }
    if (f == 0) {
        *p = 1;
        return 0;
    }
    *p = missing_dot();
    double x = df2 / (f * df1 + df2);
    if (x == 0) {
        *p = 0;
        return 0;
    }
    double v, d;
    if (incomplete_beta(x, df2 / 2, df1 / 2, &v, &d) != 0) return -2;
    *p = v;
    return 0;
}

double prob_f_upper(double f, double ndf, double ddf, double* log_p) {
    double lower, upper;
    if (f_log_tail_probs(f, ndf, ddf, 0, &lower, &upper) != 0) {
        *log_p = missing_dot();
        return missing_dot();
    }
    *log_p = upper;
    if (upper < exp_underflow_limit) return 0;
    return exp_trap_overflow(upper);
}

double chisq_upper_tail(double x, int df) {
    double p, q, d;
    if (incomplete_gamma(x / 2, df / 2.0, &p, &q, &d) != 0) return missing_dot();
    return q;
}

double studentized_pvalue(double x, int n) {
    if (n > 1 && std::fabs(x) < rescale_threshold) {
        double u = std::fmin(1.0, x * x / n);
        double cdf, d;
        if (u > 0.5) {
            // 1 - I_u(1/2, (n-1)/2) = I_(1-u)((n-1)/2, 1/2), without the
            // cancellation of the difference for small p-values.
            if (incomplete_beta(1 - u, (n - 1) / 2.0, 0.5, &cdf, &d) != 0) return missing_dot();
            return cdf;
        }
        if (incomplete_beta(u, 0.5, (n - 1) / 2.0, &cdf, &d) != 0) return missing_dot();
        return 1 - cdf;
    }
    return missing_dot();
}

double studentized_pvalue_of_complement(double w, int n) {
    if (n > 1 && w >= 0 && w <= 1) {
        double cdf, d;
        if (incomplete_beta(w, (n - 1) / 2.0, 0.5, &cdf, &d) != 0) return missing_dot();
        return cdf;
    }
    return missing_dot();
}

int beta_quantile(double p, double a, double b, double* x) {
    if (!(p >= 0 && p <= 1) || !(a > 0) || !(b > 0)) {
        *x = missing_dot();
        return 1;
    }
    if (p == 0 || p == 1) {
        *x = p;
        return 0;
    }
    bool swap = p > 0.5;
    if (swap) {
        double t = a;
        a = b;
        b = t;
        p = 1 - p;
    }
    double y = std::sqrt(-2 * std::log(p));
    y = y - (0.27061 * y + 2.30753) / ((0.04481 * y + 0.99229) * y + 1);
    double x0;
    bool halley = a > 1 && b > 1;
    if (halley) {
        double h = 1 / (2 * b - 1), l = 1 / (2 * a - 1), m = 2 / (h + l), r = (y * y - 3) / 6;
        double w = y * std::sqrt(r + m) / m - (h - l) * (0.8333 + r - 0.6666 / m);
        x0 = a / (a + b * std::exp(2 * w));
    } else {
        x0 = a / (a + b) - y * std::sqrt(a * b / ((a + b) * (a + b + 1)));
        if (x0 < 1e-9) x0 = std::exp(std::log(p) / a);
    }
    *x = missing_dot();
    for (int k = 1; k <= 30; ++k) {
        double cdf, d;
        if (incomplete_beta(x0, a, b, &cdf, &d) != 0) return 1;
        double e = cdf - p;
        double x1;
        if (d < 5.562684646268004e-305) x1 = p < cdf ? 0 : 1;
        else if (halley) x1 = x0 - e / (d - 0.5 * e * ((a - 1) / x0 - (b - 1) / (1 - x0)));
        else x1 = x0 - e / d;
        if (x1 >= 1) x1 = (x0 + 1) / 2;
        else if (x1 <= 0) x1 = x0 / 2;
        if (std::fabs(e) < 1e-7 * p) {
            *x = swap ? 1 - x1 : x1;
            return 0;
        }
        x0 = x1;
    }
    return 1;
}

int chisq_quantile(double p, double df, double* x) {
    if (!(p >= 0) || p >= 0.9999999999999 || !(df > 0) || df >= 1e14) return 1;
    if (p == 0) {
        *x = 0;
        return 0;
    }
    double g = df / 2;
    double q = std::fmin(p, 1 - p);
    double tol = 1e-7 * q;
    double y = std::sqrt(-2 * std::log(q));
    double z = y - (0.27061 * y + 2.30753) / ((0.04481 * y + 0.99229) * y + 1);
    if (p < 0.5) z = -z;
    double w = 1 - 1 / (9 * g) + z / std::sqrt(9 * g);
    double x0 = w > 0 ? g * w * w * w : 0;
    if (x0 <= 0) x0 = std::exp((log_gamma(g) + std::log(g * p)) / g);
    if (!(x0 > 2.225073858507202e-308)) x0 = g;
    for (int evaluations = 1; evaluations <= 11; ++evaluations) {
        if (!(x0 > 2.225073858507202e-308)) return 1;
        double lp, uq, d;
        if (incomplete_gamma(x0, g, &lp, &uq, &d) != 0) return 1;
        if (uq == 0 || d == 0) {
            x0 = x0 / 2;
            continue;
        }
        if (lp == 0) {
            x0 = 2 * x0;
            continue;
        }
        if (lp == 1) return 1;
        double next;
        if (p < 0.2) next = x0 * std::pow(p / lp, lp / (x0 * d));
        else if (p > 0.8) next = x0 - (1 - lp) * log1p((lp - p) / (1 - lp)) / d;
        else next = x0 + (p - lp) / (d + 0.5 * (p - lp) * (std::fmax(g - 1, 0.0) / x0 - 1));
        if (std::fabs(p - lp) <= tol) {
            *x = 2 * next;
            return 0;
        }
        x0 = next;
    }
    return 1;
}

// Above this many degrees of freedom t_quantile takes the normal expansion.
constexpr double large_t_df = 1e6;

int t_quantile(double p, double df, double* t) {
    if (!(p > 0) || !(p < 1) || !(df > 0)) return 1;
    *t = 0;
    double result;
    if (df > large_t_df) {
        // Error degrees of freedom beyond a million (frequencies that
        // large): the beta quantile below takes t from 1 - x with x within
        // t^2/df of 1 and loses its digits (it fails from about 1e10 on),
        // and the centre's log_beta(0.5, df/2) cancels as well.  The
        // expansion of t in powers of 1/df about the normal quantile z is
        // exact to rounding there (Abramowitz and Stegun 26.7.5).
        const double z = p <= 0.5 ? normal_quantile(p) : -normal_quantile(1 - p);
        if (is_missing(z)) return 1;
        const double z2 = z * z;
        const double g1 = (z2 + 1) * z / 4;
        const double g2 = ((5 * z2 + 16) * z2 + 3) * z / 96;
        const double g3 = (((3 * z2 + 19) * z2 + 17) * z2 - 15) * z / 384;
        const double g4 = ((((79 * z2 + 776) * z2 + 1482) * z2 - 1920) * z2 - 945) * z / 92160;
        const double r = 1 / df;
        *t = z + r * (g1 + r * (g2 + r * (g3 + r * g4)));
        return 0;
    }
    if (std::fabs(p - 0.5) < 0.001 && df >= 1) {
        double a = (p - 0.5) * std::exp(log_beta(0.5, df / 2) + 0.5 * std::log(df));
        double c = 1 / df, e = (1 - c) * (1 + c);
        if (std::fabs(a) < default_accuracy) {
            result = a;
        } else {
            double u = a, v = a;
            for (int k = 0; k < 100; ++k) {
                double g = u * u;
                v = u - ((1 - ((1 + c) / 6 + e * g / 40) * g) * u - a) / (1 - g * (0.125 * e * g + 0.5 * (1 + c)));
                if (std::fabs(u - v) <= std::fabs(1e-7 * v)) break;
                u = v;
            }
            result = v;
        }
    } else {
        double x;
        if (beta_quantile(2 * std::fmin(p, 1 - p), df / 2, 0.5, &x) != 0) return 1;
        result = std::sqrt(df * (1 - x) / x);
        if (p <= 0.5) result = -result;
    }
    *t = result;
    return 0;
}

}  // namespace lfx
