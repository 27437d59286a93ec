// Durbin-Watson statistics of orders 1..k from stored rows of the weighted
// design, and their exact lower-tail probabilities P(D <= d) under
// uncorrelated errors, by inversion of the characteristic function.
#pragma once

#include <cstdint>

namespace lfx::obs {

struct complex_value {
    double re;
    double im;
};

// Reads the rows one after another from the start.  rewind() returns 0 or
// a host status; next() fills `length` doubles and returns 0 or a status.
struct dw_row_reader {
    virtual ~dw_row_reader() = default;
    virtual int32_t rewind() = 0;
    virtual int32_t next(double* row, int32_t length) = 0;
};

struct durbin_watson_job {
    int16_t zero_padded_ends = 0;
    int16_t want_pvalues = 0;
    int16_t want_statistics = 0;
    int16_t no_constant_column = 0;
    int16_t rows_in_file = 0;
    uint32_t trailing_count = 0;
    int32_t design_count = 0;
    int32_t max_order = 0;
    int32_t row_count = 0;
    int32_t row_stride = 0;
    double tolerance = 0;
    const double* rows = nullptr;
    dw_row_reader* rows_file = nullptr;
    // k = 1: statistic / pvalue; k > 1: the arrays.
    double statistic = 0;
    double pvalue = 0;
    double* statistics = nullptr;
    double* pvalues = nullptr;
    int32_t used_count = 0;
    // Derived and work.
    int32_t row_length = 0;
    int32_t regressor_count = 0;
    int32_t constant_column = 0;
    int32_t current_order = 0;
    double current_statistic = 0;
    double probability = 0;
    double accuracy = 0;
    int32_t terms_used = 0;  // frequencies summed by the last cdf call
    // When not null, asked after each row of each pass over the rows and
    // each pivot row of a factorisation (a pass costs rows times the
    // square of the design's columns for each frequency it computes):
    // nonzero stops the computation with dw_stopped.
    int32_t (*interrupt_poll)() = nullptr;
};

// The computation was stopped by job->interrupt_poll.
inline constexpr int32_t dw_stopped = 11;

// 0 done; 9 not computable; 1 a row read failed; -1 memory; -2 k > 1 with
// an output array missing; dw_stopped.
int32_t durbin_watson_pvalues(durbin_watson_job* job);

// Internals, exposed for tests.
double complex_abs(const complex_value* z);
void complex_sqrt(const complex_value* z, complex_value* root);
int32_t quadratic_form_bounds(const double* x, int32_t count, double A, double B, double* step, int32_t* direction);

// P(sum lambda_i z_i^2 <= 0) for independent standard normal z_i, from the
// m eigenvalues lambda (any order), to about 1e-12: 0 done; -1 no nonzero
// eigenvalue, one not finite, or an integration that does not settle.
int32_t quadratic_form_probability(const double* lambda, int32_t m, double* p);

}  // namespace lfx::obs
