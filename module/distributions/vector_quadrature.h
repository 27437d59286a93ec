// Quadrature of many integrands over one range with shared points: the vector
// form of the scalar quadrature (exponential substitution onto the whole
// line, trapezoidal sums outward from a centre, step halving), its stopping
// rules steered by maximum norms over the components.
#pragma once

#include "distributions/quadrature.h"

namespace lfx {

struct vector_quadrature_job;
// Fills n values at x; reports failure by setting job->job->error_flag.
using vector_integrand = int (*)(double x, double weight, double* out, vector_quadrature_job* vjob);

struct vector_quadrature_job {
    quadrature_job* job;  // in: accuracy, limits, centre, step, mode, halvings, stop rule, log scale
    int count;            // in: n
    double* work;         // in: 6 n doubles; out: the n integrals first (mantissas in log-scale mode)
    double* estimate;
    double* values;
    double* raw;
    double* oldest;
    double* older;
    double* newest;
    vector_integrand integrand;  // in
    int first_pass;
    double step_factor;  // e^(+-h) in modes 2 and 3, +-h in mode 1
    double offset;       // first point's offset
    double point;        // current point (u, or t in mode 1)
    int side;            // 1 toward smaller t, 2 toward larger t
};

// 0 with the integrals in work[0 .. n-1]; otherwise the error flag: 1 a
// negligible centre or failing first pass, 2 / 3 a failing halving sweep,
// 4 too many halvings, 5 a running sum out of range, 6 too many points,
// 8 an unknown mode; 100000 without an integrand.
int quadrature_integrate_vector(vector_quadrature_job* vjob);
// One sweep on the current side: 0 or the failing error flag.
int quadrature_vector_sweep(vector_quadrature_job* vjob, int* points);

}  // namespace lfx
