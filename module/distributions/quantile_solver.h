// Inverts a distribution function given as a start callback and an
// evaluation callback: brackets the target by repeated multiplication and
// interpolates on a logit scale, linearly in the point or in its logarithm.
#pragma once

#include <cstdint>

namespace lfx {

struct quantile_solver_job;
using quantile_solver_callback = int (*)(quantile_solver_job* job);

struct quantile_solver_job {
    int transform;      // 0 probability, 1 log probability, 2 log upper probability
    int interpolation;  // 1 linear in the point, 2 linear in its logarithm
    int status;         // out: 0 success, 1 no bracket or no convergence, 12345677 unusable target or start
    double accuracy;    // raised to at least 1.053671212772351e-8
    double value_tolerance;  // relative tolerance on the transformed value
    double* value;           // where the evaluation leaves its value; holds the target on entry
    double clamped_value;
    double low_value;
    double high_value;
    double transformed_value;
    double low_transformed;
    double high_transformed;
    double transformed_target;
    double target;
    double up_factor;
    double down_factor;
    double low_point;
    double trial_point;  // point to evaluate; out: the answer
    double high_point;
    double start_point;
    double lower_bound;
    void* owner;  // the request the callbacks work on
    uint8_t done;
    quantile_solver_callback start_callback;     // may be null
    quantile_solver_callback evaluate_callback;  // required
};

// 0 with the answer in trial_point; 1 on failure (reason in status).
int quantile_solver(quantile_solver_job* job);

}  // namespace lfx
