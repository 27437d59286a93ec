// Modified Bessel function I_nu(x) on the log scale, by region: the ascending
// power series, Hankel's large-argument expansion, the uniform (Debye)
// expansion for large orders (Abramowitz and Stegun 9.7.7), and Miller-style
// downward recurrence I_(mu-1) = (2 mu/x) I_mu + I_(mu+1) from seeds at
// higher orders.
#include "distributions/bessel.h"

#include <cmath>

#include "distributions/elementary.h"

namespace lfx {

namespace {

// u_1(t) .. u_11(t): coefficients of t^k, t^(k+2), ..., t^(3k), polynomial
// after polynomial.
constexpr double debye_coefficients[77] = {
    0.125, -0.20833333333333334, 0.0703125, -0.4010416666666667,
    0.3342013888888889, 0.0732421875, -0.8912109375, 1.8464626736111112,
    -1.0258125964506173, 0.112152099609375, -2.3640869140625, 8.78912353515625,
    -11.207002616222994, 4.669584423426247, 0.22710800170898438, -7.368794359479632,
    42.53499874538846, -91.81824154324002, 84.63621767460073, -28.212072558200244,
    0.5725014209747314, -26.491430486951554, 218.1905117442116, -699.5796273761325,
    1059.9904525279999, -765.2524681411817, 212.57013003921713, 1.7277275025844574,
    -108.09091978839466, 1200.9029132163525, -5305.646978613403, 11655.393336864534,
    -13586.550006434138, 8061.722181737309, -1919.457662318407, 6.074042001273483,
    -493.915304773088, 7109.514302489364, -41192.65496889755, 122200.46498301746,
    -203400.17728041555, 192547.00123253153, -96980.59838863752, 20204.29133096615,
    24.380529699556064, -2499.8304818112097, 45218.76898136273, -331645.1724845636,
    1268365.2733216248, -2813563.226586534, 3763271.297656404, -2998015.9185381066,
    1311763.6146629772, -242919.18790055133, 110.01714026924674, -13886.08975371704,
    308186.4046126624, -2785618.1280864547, 13288767.166421818, -37567176.66076335,
    66344512.27472903, -74105148.21153265, 50952602.49266464, -19706819.118432228,
    3284469.853072038, 551.3358961220206, -84005.43360302408, 2243768.1779224495,
    -24474062.72573873, 142062907.7975331, -495889784.2750303, 1106842816.8230145,
    -1621080552.1083372, 1553596899.57058, -939462359.6815784, 325573074.18576574,
    -49329253.66450996,
};

// Takes mu separately from r->order because recurrence_log also calls this for its seeds. It sets
// not_converged but does not clear it, so a failure in either seed survives until bessel_i resets
// the flag.
double power_series_log(bessel_request* r, double mu) {
    r->working_order = mu;
    double p;
    if (mu < 15) {
        p = mu * std::log(r->half_x) - log_gamma(mu + 1);
    } else {
        // From order 15 up, Stirling's form of log_gamma is merged in, so large logarithms combine
        // before the multiplication by the order instead of being subtracted after it.
        p = (std::log(r->half_x / (mu + 1)) + 1) * (mu + 0.5) - half_log_two_pi - 0.5 * (std::log(r->half_x) - 1) -
            stirling_correction(mu + 1);
    }
    double q = r->quarter_x_squared;
    double t = 1, s = 0;
    int added = 0;
    // s omits the leading 1 of the series, which log1p(s) restores. For mu = 0 and x = 2, p is 0
    // and the terms are 1, 1/4, 1/36, ..., so s is near 1.2796 and the result near log 2.2796.
    for (int k = 1; k <= 100; ++k) {
        if (!(std::fabs(t) > (std::fabs(p) + s) * 1.110223024625157e-17)) break;
        t = t * q / (k * (mu + k));
        s += t;
        ++added;
    }
    if (added >= 99) r->not_converged = 1;
    r->scaled = 0;
    return p + log1p(s);
}

// Divides by powers of mu, so mu must be large; bessel_i passes orders above 35 and recurrence_log
// passes 35 or more.
double debye_log(bessel_request* r, double mu) {
    r->working_order = mu;
    double z = r->x / mu;
    double s = std::sqrt(1 + z * z);
    double t = 1 / s;
    double t2 = t * t;
    double sum = 1, tk = 1, mk = 1;
    const double* c = debye_coefficients;
    for (int k = 1; k <= 11; ++k) {
        tk *= t;
        mk *= mu;
        double poly = c[k];
        // Horner's rule in t^2 from the highest coefficient down; tk supplies the common factor
        // t^k. Polynomial k has k + 1 coefficients, which is how far c then moves.
        for (int j = k - 1; j >= 0; --j) poly = poly * t2 + c[j];
        sum += tk * poly / mk;
        c += k + 1;
    }
    r->scaled = 0;
    return mu * (s + std::log(z / (1 + s))) + std::log(sum) - 0.5 * std::log(6.283185307179586 * s * mu);
}

// The factor e^x is left out of the sum and scaled = 1 records that, so bessel_i must add x back
// for the other forms. At order 1/2 the first correction is 0 and w stays 1.
double large_argument_log(bessel_request* r) {
    double x = r->x;
    double m4 = 4 * r->order * r->order;
    double t = (1 - m4) / (8 * x);
    double w = 1 + t;
    int added = 1;
    for (int k = 2; k <= 50 && std::fabs(t) > 1e-12 * std::fabs(w); ++k) {
        double odd = 2.0 * k - 1;
        t = -t * (m4 - odd * odd) / (8 * x * k);
        w += t;
        ++added;
    }
    if (added >= 49) r->not_converged = 1;
    r->scaled = 1;
    return std::log(w) - half_log_two_pi - 0.5 * std::log(x);
}

double recurrence_log(bessel_request* r) {
    double x = r->x;
    double frac = r->order_fraction;
    if (x <= 12) {
        // Puts both seed orders where the power series is quick: x = 10 gives (x/2)^2 = 25 and m =
        // 26. The caller has nu + 1 <= 25 there, so the seeds lie above the wanted order.
        int m = static_cast<int>(std::ceil(r->quarter_x_squared + 1));
        r->log_seed_high = power_series_log(r, frac + m + 1);
        r->log_seed_low = power_series_log(r, frac + m);
        r->seed_order = m;
    } else {
        r->log_seed_high = debye_log(r, 36 + frac);
        r->log_seed_low = debye_log(r, 35 + frac);
        r->seed_order = 35;
    }
    r->two_over_x = 2 / x;
    // The larger seed becomes 1 and its logarithm moves to e, so neither seed overflows when
    // exponentiated.
    double e = std::fmax(r->log_seed_high, r->log_seed_low);
    double a = exp_trap_overflow(r->log_seed_high - e);
    double b = exp_trap_overflow(r->log_seed_low - e);
    double factor = r->two_over_x * (r->seed_order + frac);
    // On entry b belongs to order mu + frac and a to the order above. The terms are positive, so
    // nothing cancels on the way down. When seed_order equals order_floor the loop is skipped and
    // the lower seed is the answer.
    for (int mu = r->seed_order; mu > r->order_floor; --mu) {
        double c = factor * b + a;
        if (c > rescale_threshold) {
            int ex;
            c = split_exponent(c, &ex);
            // b must shrink by the same power of two as c, because their ratio drives the next
            // step; e gains the removed exponent times log 2.
            b = scale_by_power_of_two(b, -ex);
            e += ex * 0.6931471805599453;
        }
        a = b;
        b = c;
        factor -= r->two_over_x;
    }
    r->scaled = 0;
    return std::log(b) + e;
}

}  // namespace

int bessel_i(bessel_request* r) {
    double x = r->x, nu = r->order;
    r->half_x = x / 2;
    r->quarter_x_squared = r->half_x * r->half_x;
    r->not_converged = 0;
    // The negated comparisons also catch NaN.
    if (!(nu >= 0) || !(x >= 0)) {
        r->scaled = 0;
        r->result = -largest_double;
        r->not_converged = 1;
        return 1;
    }
    double l;
    if (x == 0) {
        l = nu == 0 ? 0.0 : log_zero_value;
        r->scaled = 0;
    } else {
        r->order_floor = nu < 2147483647.0 ? static_cast<int>(std::trunc(nu)) : 2147483647;
        r->order_fraction = nu - r->order_floor;
        double q = r->quarter_x_squared;
        // The series is chosen where its terms shrink from the start. At x = 20, (x/2)^2 is 100
        // and 1.348 sqrt(x) about 6.03, so order 5 takes the large-argument expansion, 10 the
        // recurrence, 50 the Debye expansion and 100 the series.
        if (x < 2 || nu + 1 > q) {
            l = power_series_log(r, nu);
        } else if (x >= 17 && nu < 1.348 * std::sqrt(x)) {
            l = large_argument_log(r);
        } else if (nu <= 35) {
            l = recurrence_log(r);
        } else {
            l = debye_log(r, nu);
        }
    }
    double argument;
    if (r->scaled) {
        if (r->form == 2) {
            r->result = l + x;
            return r->not_converged;
        }
        argument = r->form == 1 ? l : l + x;
    } else {
        if (r->form == 2) {
            r->result = l;
            return r->not_converged;
        }
        argument = r->form == 1 ? l - x : l;
    }
    // On overflow the result holds the logarithm of the requested value, not the value, and the
    // flag tells the caller so.
    if (argument >= exp_overflow_limit) {
        r->result = argument;
        r->not_converged = 1;
        return 1;
    }
    r->result = exp_trap_overflow(argument);
    return r->not_converged;
}

}  // namespace lfx
