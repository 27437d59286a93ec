// Partial regression (added-variable) residuals, summed by the observation
// statistics pass under MODEL option PARTIAL: for every partial column (the
// intercept, each MODEL regressor whether it is in the fit or not, then any
// further column swept in) the residual u of that column on the other model
// columns and the residual v of the dependent on them, written into the
// records of a mode-0 file, with their ranges per dependent.
//
// For a column c in the fit, u = (Cx)_c / C_cc (the residual of c on the
// other model columns, from the inverse alone) and v = e + u b_c; for a
// regressor left out, u = x_c - sum_k g_k x_k with g the coefficients of its
// regression on the model columns (the swept matrix's row and column of c)
// and v = e.
//
// partial_ranges: per dependent a block of 4m doubles: [0, m) the maxima of
// u, [m, 2m) the minima of u, [2m, 3m) the maxima of v, [3m, 4m) the minima
// of v; the first q entries of each quarter are the partial columns', "."
// when no observation was used.
#pragma once

#include <cstdint>

#include "frame/procedure_state.h"

namespace lfx::obs {

class partial_residuals {
public:
    partial_residuals() = default;
    ~partial_residuals();
    partial_residuals(const partial_residuals&) = delete;
    partial_residuals& operator=(const partial_residuals&) = delete;

    // Allocates the work and the ranges (stored through ranges_out); 0, or
    // 1 after reporting a pending host condition.  record_slots: the
    // records have the partial part (mode 0).
    int32_t set_up(procedure_state* s, int32_t m, void** ranges_out, bool record_slots);
    void start_dependent(int32_t d, const char* status, const double* C, int32_t p, int32_t column);
    // One used observation: values by working column, x the p model values,
    // e the residual; writes u and v into the record when it has the slots.
    void observation(int32_t d, const double* values, const double* x, double e, double* record);
    void finish_dependent(int32_t d);
    int32_t columns() const { return q_; }

private:
    procedure_state* s_ = nullptr;
    int32_t m_ = 0;
    int32_t q_ = 0;
    int32_t p_ = 0;
    bool slots_ = false;
    int32_t* column_ = nullptr;     // q working columns
    double* coefficients_ = nullptr;  // q rows of m: against the model values
    double* own_ = nullptr;           // q: coefficient of the column's own value (1 when left out)
    double* estimate_ = nullptr;      // q: b of a fitted column, missing for one left out
    double* ranges_ = nullptr;
    double* u_ = nullptr;
    double* v_ = nullptr;
    const double* C_ = nullptr;
    bool first_ = true;
    double emin_ = 0, emax_ = 0;
};

}  // namespace lfx::obs
