// The regularized incomplete beta function I_x(a, b): on the plain scale, and
// as a request for both log tails and the log density, or for a quantile.
#pragma once

#include <cstdint>

namespace lfx {

// Flags of the distribution requests.
inline constexpr int request_log_tails = 1;
inline constexpr int request_log_density = 2;
inline constexpr int request_lower_quantile = 4;
inline constexpr int request_upper_quantile = 8;

struct beta_request {
    int flags;             // 1 log tails and log density; 2 log density; 4 / 8 quantile (0 counts as 1)
    double x;              // the point; the quantile found (missing "." when the search fails)
    double a;              // first shape, > 0
    double b;              // second shape, > 0
    double log_cdf;        // out: log I_x(a, b)
    double log_sdf;        // out: log(1 - I_x(a, b))
    double log_density;    // out: log beta density at x
    double accuracy;       // in: continued-fraction tolerance, raised to 5.551115123125785e-16
    double complement_x;   // working: 1 - x of the tail computation
    double alpha;          // working: first parameter of the continued fraction (shifted)
    double beta;           // working: second parameter of the continued fraction
    int swapped;           // working: 1 when the complement tail is computed
    int shifted;           // working: 1 when the first parameter was raised by 1
    double saved_x;        // working: copy of x, a, b
    double saved_a;
    double saved_b;
    double lower_probability;  // in: target p of flag 4
    int halley;                // working: 1 when Halley steps are used
    double start;              // working: start of the quantile search
    double upper_probability;  // in: target q of flag 8
    uint8_t clamp_state;       // working: 0, 1 clamped low, 2 clamped high
    uint8_t complement;        // working: 1 when the search solves the complementary problem
    double bracket_low;        // working
    double bracket_high;       // working
    double log_target;         // working: log p, or log1p(-q) for flag 8
};

// I_x(a, b) and the beta density: 0; -1 (*cdf = -1, *density = 0) for invalid
// arguments or no convergence; 1 (outputs untouched) for a or b > 2147483647.
int incomplete_beta(double x, double a, double b, double* cdf, double* density);
// 0 on success, 1 on failure.
int beta_distribution(beta_request* r);
// The log tails and log density at r->x; 0 or 1.
int beta_cdf_request(beta_request* r);
// Log beta density: 0, or 1 for invalid arguments; "." at an infinite end.
int beta_log_density(double x, double a, double b, double* log_density);
// Bracketing and secant quantile search on -log(-log x); 0 or 1.
int beta_quantile_fallback(beta_request* r);

}  // namespace lfx
