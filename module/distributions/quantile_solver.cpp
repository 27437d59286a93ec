// Bracketing by geometric steps, then secant steps on a logit scale.
#include "distributions/quantile_solver.h"

#include <cmath>

#include "distributions/elementary.h"
#include "contract/missing.h"

namespace lfx {

namespace {

// All three cases give the logit of the lower probability p. For v = log p it is log p - log(1 -
// p), and for v = log(1 - p) the sign turns round. With v = log 0.25, case 1 gives log(1/3) =
// -1.0986 and case 2 gives +1.0986, so in case 2 the result falls as v rises.
double transformed(int transform, double v) {
    if (transform == 0) return std::log(v / (1 - v));
    if (transform == 1) return v - std::log(-expm1(v));
    return std::log(-expm1(v)) - v;
}

// Evaluates at x: -1 callback failure, 1 target met, 0 otherwise.
int evaluate(quantile_solver_job* job, double x) {
    job->trial_point = x;
    if (job->evaluate_callback(job) != 0) return -1;
    double v = *job->value;
    // Keeps v off 0 and 1 (off 0 on the log scales), where the logit would be infinite and spoil
    // the secant slope.
    if (job->transform == 0) v = std::fmin(std::fmax(v, 1.110223024625157e-16), 0.999999999);
    else v = std::fmin(v, -2.220446049250314e-16);
    job->clamped_value = v;
    double tv = transformed(job->transform, v);
    // A probability is compared relative to the target. Log values are compared on the logit
    // scale, with an absolute tolerance while the target's logit is below 1 in magnitude.
    bool met = job->transform == 0
                   ? std::fabs(v - job->target) < std::fabs(job->target) * job->accuracy
                   : std::fabs(tv - job->transformed_target) < std::fmax(1.0, std::fabs(job->transformed_target)) * job->accuracy;
    job->transformed_value = tv;
    if (met) {
        job->done = 1;
        return 1;
    }
    return 0;
}

}  // namespace

int quantile_solver(quantile_solver_job* job) {
    if (job->value == nullptr || job->evaluate_callback == nullptr) return 1;
    if (job->transform < 0 || job->transform > 2) return 1;
    job->done = 0;
    job->status = 0;
    // The target must be copied out first, because each evaluation overwrites *value.
    double t = *job->value;
    job->target = t;
    job->accuracy = std::fmax(job->accuracy, default_accuracy);
    if (is_host_missing(t)) {
        job->status = 12345677;
        return 1;
    }
    double theta = transformed(job->transform, t);
    job->transformed_target = theta;
    // Runs once target and transformed_target are set, and before the start point and factors are
    // read, so it may still choose those.
    if (job->start_callback && job->start_callback(job) != 0) return 1;
    if (job->interpolation == 1) {
        int rc = evaluate(job, 0);
        if (rc < 0) return 1;
        if (rc > 0) return 0;
        // The value at 0 tells the sign of the answer, which multiplication by positive factors
        // could not change later. An upper probability falls with the point, hence the reversal.
        bool above = job->clamped_value > t;
        if (job->transform == 2) above = !above;
        if (above) {
            job->start_point = -std::fabs(job->start_point);
            // On the negative side, growing in magnitude means going down, so the factors trade
            // places: with 2 and 0.5, raising -2 now leads to -1.
            double f = job->up_factor;
            job->up_factor = job->down_factor;
            job->down_factor = f;
        } else {
            job->start_point = std::fabs(job->start_point);
        }
    }
    // Written as a negation so that a NaN start point is refused too.
    if (!(job->start_point >= job->lower_bound)) {
        job->status = 12345677;
        return 1;
    }
    double x = job->start_point;
    int rc = evaluate(job, x);
    if (rc < 0) return 1;
    if (rc > 0) return 0;
    // These factors raise or lower the value, not the point; for an upper probability the value
    // rises as the point falls.
    double raise = job->transform == 2 ? job->down_factor : job->up_factor;
    double lower = job->transform == 2 ? job->up_factor : job->down_factor;
    int evaluations = 1;
    if (job->clamped_value < t) {
        // Each point still below the target becomes the low end before x moves, so the bracket is
        // the last two points tried. At most 70 evaluations are made, counting the start point.
        while (job->clamped_value < t) {
            job->low_point = x;
            job->low_value = job->clamped_value;
            job->low_transformed = job->transformed_value;
            if (++evaluations > 70) {
                job->status = 1;
                return 1;
            }
            x *= raise;
            rc = evaluate(job, x);
            if (rc < 0) return 1;
            if (rc > 0) return 0;
        }
        job->high_point = x;
        job->high_value = job->clamped_value;
        job->high_transformed = job->transformed_value;
    } else if (job->clamped_value > t) {
        while (job->clamped_value > t) {
            job->high_point = x;
            job->high_value = job->clamped_value;
            job->high_transformed = job->transformed_value;
            if (++evaluations > 70) {
                job->status = 1;
                return 1;
            }
            x *= lower;
            rc = evaluate(job, x);
            if (rc < 0) return 1;
            if (rc > 0) return 0;
        }
        job->low_point = x;
        job->low_value = job->clamped_value;
        job->low_transformed = job->transformed_value;
    } else {
        job->low_point = job->high_point = x;
        job->low_value = job->high_value = job->clamped_value;
        job->low_transformed = job->high_transformed = job->transformed_value;
    }
    // Relative to theta, so for a probability of 0.5 both are 0 and the strict comparisons with
    // tol cannot succeed.
    double tol = std::fabs(theta) * job->accuracy;
    if (std::fabs(job->low_transformed - theta) < tol) {
        job->trial_point = job->low_point;
        return 0;
    }
    if (std::fabs(job->high_transformed - theta) < tol) {
        job->trial_point = job->high_point;
        return 0;
    }
    double xa = job->high_point, ta = job->high_transformed;
    double xb = job->low_point, tb = job->low_transformed;
    for (int step = 1; step <= 70; ++step) {
        // Equal ordinates would make the secant divide by zero.
        if (ta == tb) {
            if (std::fabs(ta - theta) < tol) {
                job->trial_point = xa;
                return 0;
            }
            job->status = 1;
            return 1;
        }
        double delta;
        if (job->interpolation == 1) {
            delta = (xa - xb) * (theta - tb) / (ta - tb);
            x = xb + delta;
        } else {
            // Interpolates log x: points 1 and 4 with logits -1 and 1 and theta 0 give delta = log
            // 2, so x = 2. The cap limits growth to e^5, about 148 times, per step.
            delta = std::fmin(5.0, std::log(xa / xb) * (theta - tb) / (ta - tb));
            x = xb * std::exp(delta);
        }
        // The step measured in the point, for both interpolations.
        if (std::fabs(x - xb) < std::fabs(x) * job->accuracy ||
            std::fabs(theta - ta) < std::fmax(std::fabs(theta), std::fabs(ta)) * job->value_tolerance) {
            // This last x is returned without being evaluated, so the value fields still belong to
            // the point before it.
            job->trial_point = x;
            return 0;
        }
        rc = evaluate(job, x);
        if (rc < 0) return 1;
        if (rc > 0) return 0;
        if (job->clamped_value < t) {
            job->low_point = x;
            job->low_value = job->clamped_value;
            job->low_transformed = job->transformed_value;
        } else if (job->clamped_value > t) {
            job->high_point = x;
            job->high_value = job->clamped_value;
            job->high_transformed = job->transformed_value;
        } else {
            job->trial_point = x;
            return 0;
        }
        // Keeps the two newest points whichever side of the target they lie on; the low and high
        // fields are recorded but do not steer the next step.
        xb = xa;
        tb = ta;
        xa = x;
        ta = job->transformed_value;
    }
    job->status = 1;
    return 1;
}

}  // namespace lfx
