// Normal distribution through W. J. Cody's rational Chebyshev approximations
// of erf and erfc (Math. Comp. 23, 1969, as in his routine CALERF).
#include "distributions/normal.h"

#include <cmath>

#include "distributions/elementary.h"
#include "contract/missing.h"

namespace lfx {

namespace {

// In the numerator tables of erf and erfc the last entry is the leading coefficient and the one
// before it the constant term. The denominators have an implied leading 1, so the entries must not
// be reordered.
constexpr double erf_a[] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                            3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double erf_b[] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                            2.84423683343917062e03};
constexpr double erfc_c[] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                             2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                             2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double erfc_d[] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                             1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                             3.43936767414372164e03, 1.23033935480374942e03};
constexpr double erfc_p[] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                             1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double erfc_q[] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                             6.05183413124413191e-2, 2.33520497626869185e-3};

// erf(y) for |y| <= 0.46875.
double erf_small(double y) {
    double u = std::fabs(y);
    // For tiny y the square is dropped, and the result reduces to y*erf_a[3]/erf_b[3], that is y
    // times 2/sqrt(pi), about 1.128379.
    double z = u > 4.2e-16 ? y * y : 0.0;
    double num = erf_a[4] * z, den = z;
    for (int i = 0; i < 3; ++i) {
        num = (num + erf_a[i]) * z;
        den = (den + erf_b[i]) * z;
    }
    return y * (num + erf_a[3]) / (den + erf_b[3]);
}

// erfc(u) for u > 0.46875.
double erfc_large(double u) {
    if (u <= 4) {
        double num = erfc_c[8] * u, den = u;
        for (int i = 0; i < 7; ++i) {
            num = (num + erfc_c[i]) * u;
            den = (den + erfc_d[i]) * u;
        }
        return exp_trap_overflow(-u * u) * (num + erfc_c[7]) / (den + erfc_d[7]);
    }
    // Returning zero here keeps the exponential below from being asked for a value under its
    // underflow limit.
    if (u > 1003.7843389117924 || -u * u < exp_underflow_limit) return 0.0;
    // Beyond 4 the polynomials run in 1/u^2 and correct the leading behaviour
    // exp(-u^2)/(u*sqrt(pi)); 0.5641895835477563 is 1/sqrt(pi).
    double w = 1 / (u * u);
    double num = erfc_p[5] * w, den = w;
    for (int i = 0; i < 4; ++i) {
        num = (num + erfc_p[i]) * w;
        den = (den + erfc_q[i]) * w;
    }
    return (exp_trap_overflow(-u * u) / u) * (0.5641895835477563 - w * (num + erfc_p[4]) / (den + erfc_q[4]));
}

}  // namespace

// Phi(x) is (1 + erf(x/sqrt(2)))/2, and scaling by the power -1 does the halving. Away from the
// centre a negative x uses erfc/2 directly, which keeps the digits of a small tail. x = -2 gives e
// = 0.0455 and 0.02275, x = 2 gives 0.97725.
double normal_cdf(double x) {
    double y = 0.7071067811865476 * x;
    double u = std::fabs(y);
    if (u <= 0.46875) return scale_by_power_of_two(1 + erf_small(y), -1);
    double e = erfc_large(u);
    return x > 0 ? scale_by_power_of_two(1 + (1 - e), -1) : scale_by_power_of_two(e, -1);
}

int normal_log_tail_probs(double x, double* log_lower, double* log_upper, double* log_density) {
    *log_density = -0.5 * x * x - half_log_two_pi;
    double a = std::fabs(x);
    double s;
    // s is the log of the tail beyond |x|. From 5 on it is the log of the Mills ratio, tail over
    // density, plus the log density, so the tail itself is never formed and cannot underflow.
    if (a >= 5) {
        double r;
        if (mills_ratio(a, &r) != 0) return 1;
        s = std::log(r) + *log_density;
    } else {
        double u = 0.7071067811865476 * a;
        double e = u <= 0.46875 ? 1 - erf_small(u) : erfc_large(u);
        s = std::log(0.5 * e);
    }
    // s belongs to the lower tail when x <= 0 and to the upper one otherwise; log_tail_pair is
    // told which.
    log_tail_pair(s, x <= 0, log_lower, log_upper);
    return 0;
}

// Quantile: rational forms in r = sqrt(-2 log q) about the centre and the
// tails; below 1e-16 Newton's method on log Phi.
double normal_quantile(double p) {
    if (p == 0) return -37.64030867301702;
    if (p == 1) return 7.941345326170997;
    // Only the lower side can come here: for p > 0.5 the smallest nonzero 1 - p is about 1.1e-16.
    if (p > 0 && p < 1e-16) {
        double l = std::log(p);
        double tol = 1e-12 * std::fabs(l);
        // Start from the leading term of the tail expansion; p = 1e-20 gives l = -46.05 and z =
        // -9.6.
        double z = -std::sqrt(-2 * l);
        for (int k = 1; k <= 30; ++k) {
            double lo, up, ld;
            if (normal_log_tail_probs(z, &lo, &up, &ld) != 0) return missing_dot();
            double d = lo - l;
            // The derivative of log Phi is phi/Phi = exp(ld - lo), so the Newton step is d*exp(lo
            // - ld). The test that follows uses the d from before this step, so the returned z is
            // already one step better. Meeting the tolerance only in round 30 still counts as
            // failure.
            z = z - exp_trap_overflow(lo - ld) * d;
            if (std::fabs(d) < tol) return k < 30 ? z : missing_dot();
        }
        return missing_dot();
    }
    static constexpr double n1[] = {1.4756646266356057, 3.827787912267809,   3.926527220876258,
                                    2.0524292014826053, 0.5906175347671243,  0.09433047102597236,
                                    0.007748014532123519, 0.00023850990628812184};
    static constexpr double d1[] = {1, 2.757985744718407, 3.0193046324086072, 1.6853868285749263,
                                    0.5155497927835685, 0.08675117268832777, 0.007472090148248392,
                                    0.00023846672191006805};
    static constexpr double n2[] = {1.3896718225467155e-05, 0.0009933095513250212, 0.021322238814693088,
                                    0.1971184884114817,     0.9208235553699621,    2.302486886454419,
                                    2.9349133839409465,     1.4756630668977935,    2.2366406817573622e-07};
    static constexpr double d2[] = {1.389640654034189e-05, 0.000977052221781334, 0.020255719894916695,
                                    0.1775558927085442,    0.7785719242838022,   1.8195065884540687,
                                    2.152916059924272,     1};
    // The smaller tail q is used and the sign restored at the end. The constant is sqrt(2 log 2),
    // which makes r, and so the quantile, zero at p = 0.5. For p = 0.975, q is 0.025 and r about
    // 1.539.
    double q = p > 0.5 ? 1 - p : p;
    double r = std::sqrt(-2 * std::log(q)) - 1.1774100225154747;
    double v;
    if (q > 0.01) {
        // These tables run from the constant term upwards, unlike those of erf, so Horner's rule
        // starts at the last entry.
        double pn = n1[7], pd = d1[7];
        for (int i = 6; i >= 0; --i) {
            pn = pn * r + n1[i];
            pd = pd * r + d1[i];
        }
        v = r * pn / pd;
    } else {
        // q <= 0.01 makes r at least about 1.857, so the division is well defined. n2 has one
        // coefficient more than d2, hence the separate loops.
        double s = 1 / r;
        double pn = n2[8], pd = d2[7];
        for (int i = 7; i >= 0; --i) pn = pn * s + n2[i];
        for (int i = 6; i >= 0; --i) pd = pd * s + d2[i];
        v = r * pn / pd;
    }
    return p > 0.5 ? v : -v;
}

}  // namespace lfx
