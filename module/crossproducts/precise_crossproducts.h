// The BY group's crossproducts summed once more from its rows in
// double-double numbers, for a group whose fit is near-exact.
//
// A dependent's error sum of squares comes out of the sweep as the small
// difference of its sum of squares and the part the model explains, both
// known to the last bits of the double sums they come from.  When it is
// below 2^-26 of those sums (half of its digits gone), the double sums
// cannot hold it.  The group's rows are then read again: the crossproducts
// about centres m (chosen from the range of the first pass so that the
// deviations x - m are exact doubles, see sum_precise_crossproducts), the
// first moments about them D = sum w (x - m) and the weights W are summed in
// double-double, and the raw crossproducts K + m D' + D m' + W m m' kept to
// about 106 bits.
// The rows are summed in blocks of a fixed number of rows on the
// procedure's threads, and the blocks added in the order of their rows:
// the sums are the same to the bit whatever the number of threads.  Every
// model of the group then sweeps its precise working copy from these sums
// (crossproducts/precise_working.h), so that every reader of the working
// matrix (fit, sequential sums, selection, restrictions, hypotheses,
// observation statistics, OUTEST=) reads the same precise numbers.
#pragma once

#include <cstdint>

namespace lfx {

struct procedure_state;
namespace dd {
struct value;
}

// The weight a row takes from the observation edits in force (REWEIGHT):
// begin() before each pass, weight(i, own) for observation i (1-based,
// ascending) whose own weight is `own`.
struct row_weight_rule {
    virtual bool begin() = 0;
    virtual double weight(int32_t observation, double own) = 0;

  protected:
    ~row_weight_rule() = default;
};

// The group's precise sums (in procedure_state; blocks of the procedure's
// pool).
struct precise_crossproducts_state {
    dd::value* sums = nullptr;     // packed, full-matrix order, `order` columns
    dd::value* centred = nullptr;  // the same about the centres: W, then (r, 0) D_r, (r, c) K_rc
    double* centres = nullptr;     // m, `order` of them (0 for the intercept's column)
    int64_t capacity = 0;
    int32_t order = 0;
    uint8_t valid = 0;   // sums belong to the current group (and edits)
    uint8_t edited = 0;  // summed with the observation edits' weights
    // The fits whose error sum of squares was refused from sums: a number
    // for each fit (a group's pass, a MODEL statement, a refit by ADD,
    // DELETE or RESTRICT), and the last fit and dependent column warned of,
    // so that the sweeps repeated for one fit's tables warn once.
    int64_t fit_serial = 0;
    int64_t warned_serial = -1;
    int32_t warned_column = 0;
};

// 2^-26: an error sum of squares below this fraction of the sums it comes
// from has lost at least half its digits to their rounding.
inline constexpr double near_exact_fraction = 0x1p-26;

// 2^-20: the group's rows are summed again when an error sum of squares
// from the double sums (a dependent's, or that of a combination of the
// dependents) is below this fraction of the sums it comes from.  Their
// rounding (about 2^-52 of the sums) is then above 2^-32 of the error sum
// of squares, the fit's statistics would carry more than 1e-10 of relative
// error, and the precise sums give them their last digits back.  (Above it
// a fit pays no second pass and keeps what the double sums give: about
// eleven good digits on thousands of rows, fewer on hundreds of thousands,
// as the rounding of a sum grows with the rows it adds -- nine on 300,000
// rows whose error is 3e-5 of the sums.)
inline constexpr double precise_pass_fraction = 0x1p-20;

// The smallest error sum of squares of a combination of r responses,
// relative to the sums it comes from: the least eigenvalue of D^-1 E D^-1,
// E their error SSCP (packed, order r) and D_ii = scale[i] the square root
// of the sum of squares that bounds the rounding of response i's sums (a
// combination a'y is summed to about (|a|' D 1)^2, so a'Ea below f times
// that for some a is below f of its sums).  A direction is near-exact when
// this is at most precise_pass_fraction, and lost from sums alone at
// near_exact_fraction.  Responses whose scale is not positive are left
// out; 1 when none is left, 0 when E holds a value that is not finite.
double smallest_scaled_error(int32_t r, const double* E, const double* scale);

namespace detail {
// The double-double sums of `count` rows of n values (row i at rows + i n,
// its column 0 unused, every value finite) with weights `weights` (> 0),
// about `centre` (n values, centre[0] unused), in blocks as a pass sums
// them: the crossproducts packed in `sums` (order n; element 0 the total
// weight, (r, 0) the first moments).  With the vector instructions of
// `vector_level` (as fma_vector_level numbers them; -1, the processor's
// widest).  For the kernel's benchmark and tests.
void precise_rows_sums(const double* rows, const double* weights, int64_t count, int32_t n, const double* centre,
                       dd::value* sums, int vector_level = -1);
}  // namespace detail

// Forgets the group's precise sums (a new group's pass).
void forget_precise_crossproducts(procedure_state* s);

// Sums the group's precise crossproducts from its rows, with the weights
// of `edits` when given; false when the rows cannot be read (the caller
// then goes on with the double sums).
bool sum_precise_crossproducts(procedure_state* s, row_weight_rule* edits);

// The precise sums when they are the current group's (and were summed with
// edits or without them as `edited` says), else null.
const dd::value* precise_crossproducts(const procedure_state* s, bool edited);

// Rounds the group's precise sums (summed without edits) into its double
// sums: the raw crossproducts `sscp` and the crossproducts about the means
// `corrected_sscp` with the means' low parts.  The double sums come from a
// pass whose order of additions follows the threads; these do not, so that
// every quantity read from the double sums (totals, means, the centred
// inverse of the observation statistics, White's test) is the same to the
// bit whatever the threads.  False when nothing changed (no precise sums,
// or the double sums are already their rounding, or a column the pass took
// for a constant).
bool round_precise_into_sums(procedure_state* s);

// The precise sums about the centres (W at element 0, the first moments
// D_r at (r, 0), the crossproducts about the centres at (r, c)) and the
// centres themselves, under the same conditions.
const dd::value* precise_centred_crossproducts(const procedure_state* s, bool edited, const double** centres);

// Whether the step can read the group's rows again.
bool rows_can_be_read(const procedure_state* s);

// Where only sums exist: sets the error sum of squares of dependent column
// j of the swept working matrix to missing (with the log's warning, once
// for each fit, naming the BY group) when it is below the precision of its
// sums.
void refuse_near_exact_from_sums(procedure_state* s, int32_t j);

// Whether the model's swept working matrix holds such a missing error sum
// of squares.  It belongs to the model it was decided for: a refit that
// would sweep on from that matrix (ADD, DELETE) starts from the unswept
// copy instead, and its own model is judged afresh.
bool holds_refused_error_sum(const procedure_state* s);

// A new fit begins (a group's pass, a MODEL statement, a refit that
// changes the model): its refusal is warned of again.
void begin_near_exact_fit(procedure_state* s);

// The one rule for what sums alone give, which every report asks with the
// number it prints: whether that number rests on an error sum of squares
// of dependent column j that the sums cannot hold.  That error sum of
// squares is error_ss + added: the working model's error (a selection
// step's, a submodel's in the sequence of Type I sums) and the sum of
// squares by which the model the number also rests on exceeds it (the
// model without a column for its Type II sum of squares, the model before
// a column entered for its Type I sum, a hypothesis's or a restriction's
// model for its numerator); added is 0 for a number that rests on error_ss
// alone (a mean square, an F test, a partial R-square).  True when only
// sums exist (no rows are read) and it is at most near_exact_fraction of
// the column's sum of squares; an error_ss that is missing (refused
// already) or itself below that precision counts as 0.  A missing `added`
// decides nothing (false).
bool unknown_from_sums(const procedure_state* s, int32_t j, double error_ss, double added = 0);

}  // namespace lfx
