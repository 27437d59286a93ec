// Trapezoidal rule on an infinite range after an exponential substitution
// (the "exp" transformation of Takahasi and Mori's double-exponential family,
// in its single-exponential form), with step halving by midpoints.
#include "distributions/quadrature.h"

#include <cmath>

#include "distributions/elementary.h"

namespace lfx {

namespace {

struct integrator {
    quadrature_job* job;
    double eps;
    // Relative size of a value cut off at a finite limit that counts as
    // significant.  In log-scale mode the reference is the running sum on the
    // mantissa scale and the integral is accepted at the relative accuracy of
    // the stopping rule (eps^(1/2), or eps^(3/4)), so a cut-off value is judged
    // at that accuracy; otherwise at eps.
    double cutoff_tolerance;
    // Magnitudes remembered across the points of a pass, rescaled with the sums.
    double before_last = 0, last = 0;
    double* extra = nullptr;  // a sum outside the job (midpoint sum M) that rescales too

    // Rescales the sums when the integrand raised its exponent; false on failure.
    bool rescale() {
        if (!job->log_scale || job->exponent == job->current_exponent) return true;
        double g = (static_cast<double>(job->exponent) - job->current_exponent) * -job->log_of_base;
        double f;
        if (g < exp_underflow_limit) f = 0.0;
        else if (g > exp_overflow_limit) return false;
        else f = exp_trap_overflow(g);
        job->running_sum *= f;
        job->estimate *= f;
        job->reference *= f;
        before_last *= f;
        last *= f;
        if (extra) *extra *= f;
        job->current_exponent = job->exponent;
        return true;
    }

    // The transformed value at stepping point p (t in mode 1, u otherwise).
    bool value_at(double p, double* v) {
        if (!(std::fabs(p) <= rescale_threshold)) return false;
        double x, weight;
        if (job->mode == 2) {
            x = job->lower_limit + p;
            weight = p;
        } else if (job->mode == 3) {
            x = (job->lower_limit + job->upper_limit * p) / (1 + p);
            weight = p / ((1 + p) * (1 + p));
        } else {
            x = p;
            weight = 1;
        }
        if ((job->mode == 2 && x == job->lower_limit) ||
            (job->mode == 3 && (x == job->lower_limit || x == job->upper_limit))) {
            job->boundary_hit = 1;
            job->boundary_point = x;
            job->boundary_prior_value = job->last_value;
            if (std::fabs(job->last_value) > std::fabs(job->reference) * cutoff_tolerance) {
                if (job->boundary_fatal) return false;
            } else {
                job->last_value = 0;
            }
            *v = 0;
            return true;
        }
        double f = 0;
        if (job->integrand(x, job->user_data, &f) != 0 || job->error_flag) return false;
        *v = weight * f;
        job->last_value = *v;
        return true;
    }

    // Point k of a side, k steps of size d from the start (sign gives the side).
    double point(double d) const {
        if (job->mode == 1) return job->centre + d;
        return job->centre * std::exp(d);
    }

    // One first pass on a side; false on failure.
    bool first_pass(double direction, int* count) {
        before_last = last = rescale_threshold;
        double h = job->step;
        double p = job->centre;
        double factor = std::exp(direction * h);
        for (int j = 1; j <= 10001; ++j) {
            p = job->mode == 1 ? job->centre + direction * j * h : p * factor;
            double v;
            if (!value_at(p, &v)) return false;
            if (!rescale()) return false;
            job->running_sum += v;
            if (std::fabs(job->running_sum) > rescale_threshold) {
                job->error_flag = 1;
                return false;
            }
            bool stop = std::fabs(job->tail_tolerance * job->running_sum) >= before_last + last + std::fabs(v);
            before_last = last;
            last = std::fabs(v);
            if (stop) {
                *count = j;
                return true;
            }
        }
        return true;
    }
};

}  // namespace

int quadrature_integrate(quadrature_job* job, double* result) {
    double eps = job->accuracy;
    double s = job->accuracy_mode == 1234567 ? std::pow(eps, 0.75) : std::sqrt(eps);
    integrator in{job, eps, job->log_scale ? s : eps};
    job->estimate = 0;
    job->left_count = job->right_count = 10000;
    job->tail_tolerance = 0.33333333333333 * eps;
    long side_limit = job->point_limit > 32767 ? job->point_limit : 32767;
    if (job->log_scale) {
        job->log_of_base = std::log(job->log_base);
        job->inverse_log_of_base = 1 / job->log_of_base;
    }
    double h = job->step;
    job->step_previous = job->step_half = h;
    double a = job->lower_limit, b = job->upper_limit, c = job->centre;
    if (job->mode == 2) {
        job->centre = c - a > 0 ? c - a : h;
    } else if (job->mode == 3) {
        job->width = b - a;
        if (std::fabs(c - b) < default_accuracy * std::fabs(b)) {
            job->centre = 1;
        } else {
            double ratio = (c - a) / (b - c);
            job->centre = ratio < 0 || !std::isfinite(ratio) ? 1 : ratio;
        }
    }
    if (job->mode != 1 && !(job->centre > 0 && std::isfinite(job->centre))) return 1;

    // Centre.
    job->reference = 1;
    double centre_value;
    if (!in.value_at(job->centre, &centre_value)) return 1;
    job->estimate = centre_value;
    if (job->log_scale) {
        job->current_exponent = job->exponent;
        job->reference = std::fabs(centre_value);
    }
    if (std::fabs(centre_value) < (1 / eps) / largest_double || job->error_flag) return 1;

    job->running_sum = 0;
    if (!in.first_pass(1, &job->right_count)) return 1;
    job->reference = job->running_sum;
    if (job->error_flag) return 1;
    if (!in.first_pass(-1, &job->left_count)) return 1;
    double width = job->mode == 3 ? job->width : 1;
    double e_prev = (job->running_sum + job->estimate) * h;
    job->reference = e_prev;
    e_prev *= width;
    job->estimate = e_prev;
    auto scale_of = [&](double e) {
        return job->log_scale ? std::log(std::fabs(e)) * job->inverse_log_of_base + job->current_exponent : e;
    };
    double g_prev = scale_of(e_prev);

    long right = job->right_count, left = job->left_count;
    long carried_right = right, carried_left = left;
    for (int k = 1;; ++k) {
        job->halvings = k;
        if (k > job->max_halvings) return 1;
        if (carried_right > side_limit || carried_left > side_limit) return 1;
        double previous_step = std::ldexp(h, -(k - 1));
        double half = std::ldexp(h, -k);
        job->step_previous = previous_step;
        job->step_half = half;
        double m = 0;
        in.extra = &m;
        long per_side[2] = {(right << (k - 1)) + 1, (left << (k - 1)) + 1};
        for (int side = 0; side < 2; ++side) {
            double direction = side == 0 ? 1.0 : -1.0;
            double p = job->mode == 1 ? 0 : in.point(direction * half);
            double factor = std::exp(direction * previous_step);
            for (long i = 1; i <= per_side[side]; ++i) {
                if (job->mode == 1) p = job->centre + direction * (2.0 * i - 1) * half;
                else if (i > 1) p *= factor;
                double v;
                if (!in.value_at(p, &v)) return 1;
                if (!in.rescale()) return 1;
                m += v;
                if (std::fabs(m) > rescale_threshold) {
                    job->error_flag = 1;
                    return 1;
                }
            }
        }
        in.extra = nullptr;
        double e_k = (job->estimate + previous_step * m * width) / 2;
        job->estimate = e_k;
        carried_right += right << k;
        carried_left += left << k;
        double g = scale_of(e_k);
        double delta = std::fabs(g_prev - g);
        job->relative_change = g == 0 ? rescale_threshold : delta / std::fabs(g);
        g_prev = g;
        bool finished = false;
        if (job->stop_rule == 0) finished = delta < std::fmax(s * std::fabs(g), eps);
        else if (job->stop_rule == 1)
            finished = delta < s * std::fabs(g) || (job->log_scale && job->stop_near_zero_log && std::fabs(g) < eps);
        if (finished) {
            *result = e_k;
            return 0;
        }
    }
}

}  // namespace lfx
