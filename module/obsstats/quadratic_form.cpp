// P(Q <= 0) for a quadratic form Q = sum lambda_i z_i^2 in independent
// standard normal z_i, from its eigenvalues: exact for one sign and for two
// eigenvalues, else Imhof's integral (Computing the distribution of
// quadratic forms in normal variables, Biometrika 48, 1961)
//
//     P(Q <= 0) = 1/2 - (1/pi) int_0^inf sin(theta(u)) / (u rho(u)) du,
//     theta(u) = 1/2 sum atan(lambda_i u),
//     rho(u) = prod (1 + lambda_i^2 u^2)^(1/4),
//
// taken in the variable t = ln u.  There the integrand is smooth, falls off
// exponentially at both ends (like e^t below, like e^(-m t / 2) above: theta
// stays bounded, so nothing oscillates without end) and is analytic in the
// strip |Im t| < pi/2, so that the trapezoidal rule converges geometrically
// in the number of points; the step is halved until two rules agree.
#include <algorithm>
#include <cmath>
#include <vector>

#include "obsstats/durbin_watson.h"

namespace lfx::obs {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Each tail of the integral left out is below this bound.
constexpr double kTail = 1e-17;
// Two trapezoidal sums that differ by no more than this end the halving:
// the finer one is then correct to far fewer digits' error.
constexpr double kAgree = 1e-12;

}  // namespace

int32_t quadratic_form_probability(const double* lambda, int32_t m, double* p) {
    double big = 0;
    for (int32_t i = 0; i < m; ++i) {
        if (!std::isfinite(lambda[i])) return -1;
        big = std::max(big, std::fabs(lambda[i]));
    }
    if (!(big > 0)) return -1;
    // The probability does not change with a positive scale.
    std::vector<double> l;
    double negative = 0, positive = 0;
    for (int32_t i = 0; i < m; ++i) {
        const double v = lambda[i] / big;
        if (v == 0) continue;
        l.push_back(v);
        if (v < 0)
            negative = v;
        else
            positive = v;
    }
    if (positive == 0) {
        *p = 1;
        return 0;
    }
    if (negative == 0) {
        *p = 0;
        return 0;
    }
    if (l.size() == 2) {
        // P(-negative z1^2 >= positive z2^2) = P(|z2 / z1| <= sqrt(-negative
        // / positive)), z2 / z1 having the Cauchy law.
        *p = 2 / kPi * std::atan2(std::sqrt(-negative), std::sqrt(positive));
        return 0;
    }
    // Below t_lo: |sin theta| <= |theta| <= u sum |lambda| / 2 and rho >= 1.
    double sum_abs = 0;
    for (double v : l) sum_abs += std::fabs(v);
    const double t_lo = std::log(2 * kTail / sum_abs);
    // Above t_hi: rho(u) >= prod over the eigenvalues kept (|lambda| u)^(1/2),
    // those of |lambda| >= 1e-6 (the largest among them).
    double kept = 0, log_product = 0;
    for (double v : l) {
        if (std::fabs(v) >= 1e-6) {
            kept += 1;
            log_product += std::log(std::fabs(v));
        }
    }
    const double t_hi = std::max(t_lo, 2 / kept * (std::log(2 / kept) - log_product / 2 - std::log(kTail)));
    const auto integrand = [&](double t) {
        const double u = std::exp(t);
        double theta = 0, log_rho = 0;
        for (double v : l) {
            theta += std::atan(v * u);
            log_rho += std::log1p((v * u) * (v * u));
        }
        return std::sin(theta / 2) * std::exp(-log_rho / 4);
    };
    double h = 0.5;
    int64_t points = static_cast<int64_t>(std::ceil((t_hi - t_lo) / h));
    double sum = 0;
    for (int64_t i = 0; i <= points; ++i) sum += integrand(t_lo + i * h);
    double estimate = h * sum;
    bool converged = false;
    for (int halvings = 0; halvings < 10 && !converged; ++halvings) {
        for (int64_t i = 0; i < points; ++i) sum += integrand(t_lo + (i + 0.5) * h);
        h /= 2;
        points *= 2;
        const double finer = h * sum;
        converged = halvings >= 1 && std::fabs(finer - estimate) <= kAgree;
        estimate = finer;
    }
    if (!converged || !std::isfinite(estimate)) return -1;
    *p = std::clamp(0.5 - estimate / kPi, 0.0, 1.0);
    return 0;
}

}  // namespace lfx::obs
