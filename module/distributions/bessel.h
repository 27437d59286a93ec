// Modified Bessel function of the first kind I_nu(x) of real order nu >= 0 and
// argument x >= 0: plain, scaled by e^-x, or its logarithm.
#pragma once

namespace lfx {

struct bessel_request {
    double x;                  // argument; input
    double half_x;             // x/2
    double quarter_x_squared;  // (x/2)^2
    double order;              // order nu; input
    double order_fraction;     // nu - trunc(nu)
    double two_over_x;         // 2/x (recurrence)
    double working_order;      // order of the series or expansion being evaluated
    double log_seed_high;      // log I at the higher seed order of the recurrence
    double log_seed_low;       // log I at the lower seed order
    double result;             // output in the requested form
    int order_floor;           // trunc(nu)
    int seed_order;            // integer part of the lower seed order
    int scaled;                // 1 when the logarithm is that of e^-x I_nu(x)
    int form;                  // 0 plain, 1 scaled by e^-x, 2 natural logarithm; input
    int not_converged;         // 1 on a term limit, invalid input or overflow; output
};

// Fills result and not_converged from x, order and form; returns not_converged.
int bessel_i(bessel_request* r);

}  // namespace lfx
