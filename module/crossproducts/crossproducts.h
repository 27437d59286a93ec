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

// Rows a pass over raw data holds before it sums anything: they choose the
// centre of its sums.
inline constexpr int32_t centre_row_count = 32;

// The centre of a pass's sums from its first `count` used rows (row r at
// rows[r n], x[0] the intercept's 1) and their used weights.  Per variable:
// when the rows' weighted mean lies more than twice their weighted standard
// deviation from zero, so that sums about zero would lose digits to the
// mean, the held value nearest that mean (a value of the data, so that the
// shifted values are exact); otherwise 0, the sums taken as the values
// come.  centre[0] is 0.
void choose_centre(const double* rows, const double* weights, int32_t count, int32_t n, double* centre);

// How one record counts (common/record_rule.h, the rule every read path
// applies).  `missing` marks a record with a missing weight, frequency or
// analysis value; otherwise `used_weight` > 0 when the record is used (it
// then also enters the minima and maxima) and 0 when it is read but not
// used.  `frequency` is the floored frequency (1 without FREQ) that a used
// record adds to the frequencies used, and `frequency_read` what the record
// adds to the frequencies read.
struct record_class {
    bool missing;
    double used_weight;
    double frequency;
    double frequency_read;
};

// The record rule for the values of x[1..nvars] (x[0] is the intercept's
// 1), the weight and the frequency (null without WEIGHT or FREQ).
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

// The group's crossproducts about the means (procedure_state.corrected_sscp)
// from the pass's sums about its centre (procedure_state.sscp about
// procedure_state.sscp_centre): the offsets d of the means from the centre,
// then S(i,j) - d_i S(j,0).
void correct_crossproducts(procedure_state* state);

// The relative-range notes (raw data, weights > 0): a variable whose range
// is at most four units of 1.1e-16 of its mean is taken as constant (its
// corrected row and column become 0, its raw ones those of a constant;
// notes 439 and 441 unless its values are exactly equal); otherwise note
// 440 when its corrected sum of squares is at most 1.11e-6 of its sum of
// squares about the pass's centre (`centred_diagonal`), the reduction
// having cost six or more of its sixteen digits.
void relative_range_notes(procedure_state* state, double weights, const double* centred_diagonal);

// The raw sums in procedure_state.sscp, moved from the pass's centre to
// zero, the centre then 0; raw sums (a centre of 0) are left as they are.
// False when a rebuilt sum overflows.
bool rebuild_raw_crossproducts(procedure_state* state);

// The summary statistics tables: 0, or 1 after a pending host condition.
int32_t summary_tables(double n_frequencies, double weights, double used_count, bool after_overlay);

// The NObs table of the current counts (not for a special data set).
int64_t print_nobs_table();

// The bulk-reader path of the pass (returns as read_data_pass).
// The error for a data set that gave no observations at all (its file
// named when it has one of its own).
void report_no_observations(procedure_state* state);

int32_t bulk_pass(procedure_state* state, int32_t n);
int64_t accumulate_record_buffer(void* context, record_buffer* buffer);
// One buffered record added about the centre c (c[0] = 0) into the packed
// matrix S of order nvar + 1; `row` (nvar + 1 doubles) receives the
// shifted values.
void sscp_add_weighted(const char* record, const int32_t* offsets, const double* c, double u, int32_t nvar, double* S,
                       double* row);
void sscp_add_unweighted(const char* record, const int32_t* offsets, const double* c, int32_t nvar, double* S,
                         double* row);

// Adds the sums T about the centre t into the sums S about the centre c
// (both of order n, c[0] = t[0] = 0): T is first moved to c exactly,
// T(i,j) + e_i T(j,0) + e_j T(i,0) + T(0,0) e_i e_j with e = t - c.  When S
// holds no weight yet, S and c become T and t.
void add_sums_about_centre(double* S, double* c, const double* T, const double* t, int32_t n);

// True when every element of the packed matrix of order n is finite.
bool sscp_is_finite(const double* sscp, int32_t n);

// The error on crossproducts that overflowed (procedure_state.sscp holding
// a non-finite element): it names the variable whose sum of squares
// overflowed (or the two whose crossproduct did) and, under BY groups, the
// group's BY values.
void report_crossproducts_overflow(procedure_state* state);

// The current BY group's values as the host's BY line shows them, into
// `text` (room for 1024 characters); their length, 0 without BY groups.
int32_t by_group_text(procedure_state* state, char* text);

// The warning that the model has no usable observations, naming the BY
// group when there are BY groups.
void report_no_usable_observations(procedure_state* state);

// The note on the observations read but not used for a weight or
// frequency that is not positive (nothing for none), naming the BY group
// under BY groups.
void report_nonpositive_weights(procedure_state* state, double count);

}  // namespace lfx
