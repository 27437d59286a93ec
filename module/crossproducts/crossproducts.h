// The data pass: each BY group's observations summed once into the packed
// weighted crossproducts matrix, with the counts, minima and maxima, the
// OUTSSCP= rows and the summary statistics tables.
#pragma once

#include <cstdint>

#include "contract/data_records.h"
#include "frame/procedure_state.h"

namespace lfx {

// 2^53: the largest sum of frequencies that doubles count exactly.
inline constexpr double frequency_sum_limit = 9007199254740992.0;

// How one record counts.  `missing` marks a record with a missing weight,
// frequency or analysis value; otherwise `used_weight` > 0 when the record
// is used and 0 when it is read but not used.  `frequency` is the floored
// frequency (1 without FREQ) and `frequency_read` what the record adds to
// the frequencies read.
struct record_class {
    bool missing;
    double used_weight;
    double frequency;
    double frequency_read;
};

// The record rules: weight first, then frequency, then the analysis values
// x[1..nvars] (x[0] is the intercept's 1).  Every non-finite value (a
// missing value, a NaN, an infinity) counts as missing.
record_class classify_record(const double* weight, const double* freq, const double* x, int32_t n);

// The running sums of one pass over raw records.
struct pass_counts {
    double read = 0;              // R
    double used = 0;              // U
    double missing = 0;           // M
    double frequencies_read = 0;  // FR
    double frequencies_used = 0;  // FU
    double weights_used = 0;      // W
};

// Completion of a pass over the group's matrix: notes on constant and badly
// scaled variables (raw data), the count limit (raw data), N for later
// fits, OUTSSCP= rows, the reset of the previous data's plot and edit
// state, and the summary tables.  0 done, 1 failed, 2 skip the group.
int32_t complete_crossproducts_pass(double n_frequencies, double weights, double used_count, bool raw_data,
                                    bool after_overlay = false);

// The relative-range notes alone (raw data, weights > 0).
void relative_range_notes(procedure_state* state, double weights);

// The summary statistics tables: 0, or 1 after a pending host condition.
int32_t summary_tables(double n_frequencies, double weights, double used_count, bool after_overlay);

// The NObs table of the current counts (not for a special data set).
int64_t print_nobs_table();

// The bulk-reader path of the pass (returns as read_data_pass).
int32_t bulk_pass(procedure_state* state, int32_t n);
int64_t accumulate_record_buffer(void* context, record_buffer* buffer);
void sscp_add_weighted(const char* record, const int32_t* offsets, double u, int32_t nvar, double* S);
void sscp_add_unweighted(const char* record, const int32_t* offsets, int32_t nvar, double* S);

// True when every element of the packed matrix of order n is finite.
bool sscp_is_finite(const double* sscp, int32_t n);

}  // namespace lfx
