// Vector trapezoidal quadrature after the exponential substitution of the
// scalar routine (single-exponential form of Takahasi and Mori's
// transformation), with step halving by midpoints.
#include "distributions/vector_quadrature.h"

#include <cmath>

#include "distributions/elementary.h"

namespace lfx {

// The entry points below are built for processors with and without AVX2 and
// chosen at load time; with contraction and reassociation off both builds
// give the same results.

namespace {

// The integrator gives up with flag 1 when no component at the centre reaches this magnitude,
// since the tail test needs a nonzero sum to measure against.
constexpr double tiny_value = 1.491668147e-154;

double max_abs(const double* v, int n) {
    double m = 0;
    for (int i = 0; i < n; ++i) {
        double a = std::fabs(v[i]);
        if (a > m) m = a;
    }
    return m;
}

// Evaluates the point vjob->point into out and advances the point.
void evaluate(vector_quadrature_job* v, double* out) {
    // Mode 1 steps t itself by addition. Modes 2 and 3 step u = e^t by multiplication, so equal
    // steps in t become equal ratios in u. The point advances after a usable evaluation, so
    // successive calls walk outward without the caller moving it.
    quadrature_job* q = v->job;
    int n = v->count;
    double p = v->point;
    if (q->mode == 1) {
        v->integrand(p, 1, out, v);
        v->point = p + v->step_factor;
        return;
    }
    if (q->mode != 2 && q->mode != 3) {
        q->error_flag = 8;
        for (int i = 0; i < n; ++i) out[i] = rescale_threshold;
        return;
    }
    double a = q->lower_limit, b = q->upper_limit;
    // Mode 3 maps u in (0, infinity) onto (a, b): with a = 0, b = 1 and u = 3, x is 0.75. The
    // weight 3/16 is dx/dt without its factor b - a, which the integrator applies as width.
    double x = q->mode == 2 ? a + p : (b * p + a) / (p + 1);
    // When rounding lands x on a limit, the integrand is not called there. The point counts as
    // zero, and flag 7 is one the callers let pass.
    if (x == a || (q->mode == 3 && x == b)) {
        q->error_flag = 7;
        for (int i = 0; i < n; ++i) out[i] = 0;
    } else {
        double weight = q->mode == 2 ? p : p / ((p + 1) * (p + 1));
        v->integrand(x, weight, v->raw, v);
        if (q->error_flag == 0 || q->error_flag == 7)
            for (int i = 0; i < n; ++i) out[i] = weight * v->raw[i];
    }
    v->point = p * v->step_factor;
}

}  // namespace

#ifndef __SANITIZE_THREAD__  // no load-time clone choice under ThreadSanitizer
__attribute__((target_clones("avx2", "default")))
#endif
int quadrature_vector_sweep(vector_quadrature_job* v, int* points) {
    quadrature_job* q = v->job;
    int n = v->count;
    // These huge starting magnitudes keep the three-point tail sum large until three real points
    // have replaced them, so a first pass takes at least three points.
    if (v->first_pass)
        for (int i = 0; i < n; ++i) v->oldest[i] = v->older[i] = rescale_threshold;
    double sign;
    if (v->side == 1) sign = -1;
    else if (v->side == 2) sign = 1;
    else return 1;
    // Points advance by step_previous but start step_half from the centre. With h = 1 the first
    // pass has both equal and visits distances 1, 2, 3; the next has step_half = 0.5 and visits
    // the midpoints 0.5, 1.5, 2.5.
    if (q->mode == 1) {
        v->step_factor = sign * q->step_previous;
        v->offset = sign * q->step_half;
        v->point = q->centre + v->offset;
    } else {
        v->step_factor = std::exp(sign * q->step_previous);
        v->offset = std::exp(sign * q->step_half);
        v->point = q->centre * v->offset;
    }
    // The bound is inclusive: a halving sweep given 3 takes four midpoints, the last beyond the
    // third old point.
    for (int i = 0; i <= *points; ++i) {
        evaluate(v, v->newest);
        if (q->error_flag != 0 && q->error_flag != 7) return q->error_flag;
        // The newest values already use the new exponent, so everything accumulated earlier is
        // brought to it before adding. Going from exponent 0 to 3 in base 2 multiplies the old
        // mantissas by 1/8.
        if (q->log_scale && q->exponent != q->current_exponent) {
            double f = std::pow(q->log_base, -(static_cast<double>(q->exponent) - q->current_exponent));
            for (int j = 0; j < n; ++j) {
                v->estimate[j] *= f;
                v->oldest[j] *= f;
                v->older[j] *= f;
                v->values[j] *= f;
            }
            q->current_exponent = q->exponent;
        }
        for (int j = 0; j < n; ++j) v->values[j] += v->newest[j];
        if (v->first_pass) {
            // The history rotates by swapping pointers, so the next evaluation overwrites the
            // oldest slot and no vector is copied.
            double* reused = v->oldest;
            v->oldest = v->older;
            v->older = v->newest;
            v->newest = reused;
            for (int j = 0; j < n; ++j) v->older[j] = std::fabs(v->older[j]);
            double c = max_abs(v->values, n);
            if (c > rescale_threshold) {
                q->error_flag = 5;
                return 5;
            }
            double d = 0;
            for (int j = 0; j < n; ++j) {
                double sum = v->oldest[j] + v->older[j] + v->newest[j];
                if (sum > d) d = sum;
            }
            // The newest slot now holds the reused oldest magnitudes of the
            // previous round: the three history vectors are oldest, older
            // and the one reused next.
            if (d < q->tail_tolerance * c) {
                *points = i + 1;
                break;
            }
        }
    }
    return 0;
}

#ifndef __SANITIZE_THREAD__  // no load-time clone choice under ThreadSanitizer
__attribute__((target_clones("avx2", "default")))
#endif
int quadrature_integrate_vector(vector_quadrature_job* v) {
    if (v->integrand == nullptr) return 100000;
    quadrature_job* q = v->job;
    int n = v->count;
    double eps = q->accuracy;
    q->left_count = q->right_count = 10000;
    q->tail_tolerance = 0.33333333333333 * eps;
    // This bounds the change between successive estimates, not the error itself: accuracy 1e-8
    // gives 1e-6 or 1e-4.
    double s = q->accuracy_mode == 1234567 ? std::pow(eps, 0.75) : std::sqrt(eps);
    // The estimate takes the first n doubles of work, which is where the caller finds the
    // integrals. The sweeps permute the three history pointers, so the slices are assigned afresh
    // on each call.
    v->estimate = v->work;
    v->values = v->work + n;
    v->raw = v->work + 2 * n;
    v->oldest = v->work + 3 * n;
    v->older = v->work + 4 * n;
    v->newest = v->work + 5 * n;
    v->first_pass = 1;
    double h = q->step;
    q->step_previous = q->step_half = h;
    for (int i = 0; i < n; ++i) v->estimate[i] = 0;
    q->error_flag = 0;

    // Start point, as the scalar routine places it.
    double a = q->lower_limit, b = q->upper_limit, c = q->centre;
    // The centre is overwritten by its u coordinate, so a job used again needs its centre set
    // again. Mode 3 inverts the map: a = 0, b = 1, c = 0.25 gives u = 1/3. An unusable centre
    // becomes u = 1, the middle of the range.
    if (q->mode == 2) {
        q->centre = c - a > 0 ? c - a : h;
    } else if (q->mode == 3) {
        if (std::fabs(c - b) < default_accuracy * std::fabs(b)) {
            q->centre = 1;
        } else {
            double ratio = (c - a) / (b - c);
            q->centre = ratio < 0 || !std::isfinite(ratio) ? 1 : ratio;
        }
    }
    double width = q->mode == 3 ? b - a : 1;
    v->point = q->centre;
    // A neutral step keeps the point at the centre while the centre is evaluated.
    v->step_factor = q->mode == 1 ? 0 : 1;
    evaluate(v, v->values);
    if (q->log_scale) q->current_exponent = q->exponent;
    if (q->error_flag != 0 && q->error_flag != 7) return q->error_flag;
    if (max_abs(v->values, n) < tiny_value) {
        q->error_flag = 1;
        return 1;
    }

    v->side = 1;
    if (quadrature_vector_sweep(v, &q->left_count) != 0 || (q->error_flag != 0 && q->error_flag != 7)) {
        q->error_flag = 1;
        return 1;
    }
    v->side = 2;
    if (quadrature_vector_sweep(v, &q->right_count) != 0 || (q->error_flag != 0 && q->error_flag != 7)) {
        q->error_flag = 1;
        return 1;
    }
    // The values now hold the centre plus both tails, because neither first sweep clears them.
    for (int i = 0; i < n; ++i) v->estimate[i] = q->step_previous * v->values[i] * width;
    v->first_pass = 0;
    q->step_half = q->step_previous / 2;

    int L = q->left_count, R = q->right_count;
    for (int k = 1;; ++k) {
        if (k > q->max_halvings) {
            q->error_flag = 4;
            return 4;
        }
        for (int i = 0; i < n; ++i) v->values[i] = 0;
        v->side = 1;
        if (quadrature_vector_sweep(v, &L) != 0) {
            q->error_flag = 2;
            return 2;
        }
        v->side = 2;
        if (quadrature_vector_sweep(v, &R) != 0) {
            q->error_flag = 3;
            return 3;
        }
        if (q->error_flag != 0 && q->error_flag != 7) return q->error_flag;
        for (int i = 0; i < n; ++i) {
            // Averaging the old estimate with the midpoint sum at the old step gives the
            // trapezoidal sum at half the step: 4 and 6 give 5, a change of 1. It must run before
            // step_previous is halved.
            double next = (v->estimate[i] + v->values[i] * q->step_previous * width) / 2;
            v->raw[i] = next - v->estimate[i];
            v->estimate[i] = next;
        }
        // Half the step needs twice the points for the same range, so a first count of 3 grows to
        // totals of 9 and then 21.
        L *= 2;
        R *= 2;
        q->left_count += L;
        q->right_count += R;
        if (q->left_count > 32767 || q->right_count > 32767) {
            q->error_flag = 6;
            return 6;
        }
        q->step_previous = q->step_half;
        q->step_half /= 2;
        double m = max_abs(v->raw, n);
        // A nonzero stop rule makes the change relative to the largest estimate; if all estimates
        // are zero, the absolute change is used.
        if (q->stop_rule != 0) {
            double e = max_abs(v->estimate, n);
            m = e > 0 ? m / e : m;
        }
        if (m < s) return 0;
    }
}

}  // namespace lfx
