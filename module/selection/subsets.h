// All-subsets selection (SELECTION=RSQUARE, ADJRSQ and CP, and the RSQUARE
// procedure): the search context, the best-model lists, the branch-and-bound
// search and the report of the models it keeps.
//
// The search is the leaps-and-bounds method of Furnival and Wilson
// ("Regressions by leaps and bounds", Technometrics 16, 1974): on the
// correlation-scaled crossproducts, the candidates are put in forward-
// selection order; a depth-first traversal keeps, per node, a product matrix
// (the variables fixed in, swept) and an inverse matrix (the largest model of
// the node's subtree, swept), reads every model one variable away from either
// from a single pair of entries, and skips every subtree whose largest
// model's residual, or the ranked residuals of removing one of its variables,
// cannot improve a best-model list.
//
// Everything here works on plain arrays: the search needs neither the host
// nor procedure_state (the driver and the report do), so unit tests and the
// benchmark run it on a matrix of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "matrix/double_double.h"

namespace lfx {

// Result codes of subset_search.
namespace subset_result {
inline constexpr int32_t done = 0;
inline constexpr int32_t bad_candidates = 4;    // a column outside the matrix or repeated, a blank or repeated name
inline constexpr int32_t too_many = 6;          // more candidates than the keys and tolerances can hold
inline constexpr int32_t none_can_enter = 7;    // no free candidate passes the tolerance
inline constexpr int32_t no_sigma = 10;         // Cp without SIGMA=, the full model below the tolerance
inline constexpr int32_t stopped = 11;          // step limit or interrupt: the models found so far are kept
inline constexpr int32_t constant_column = 12;  // a candidate's or the dependent's swept diagonal is zero
}  // namespace subset_result

// Criterion codes.
namespace subset_criterion {
inline constexpr int32_t rsquare = 1, adjrsq = 2, cp = 3, unit_rsquare = 4;
}

// One search per MODEL statement, run once per dependent.
struct subset_search_context {
    // --- set at creation
    const double* working_matrix = nullptr;  // packed, order `order`: the swept working matrix
    // Not null: the same matrix in double-double (a model without an
    // intercept whose sums cancel beyond doubles), which the search takes
    // instead; set by the caller after subset_search_create.
    const dd::value* precise_matrix = nullptr;
    int32_t order = 0;
    std::vector<int32_t> candidates;  // candidate_count working columns, then the dependent's
    int32_t candidate_count = 0;
    int32_t best_count = 1;
    int32_t criterion = subset_criterion::rsquare;
    int32_t n = 0;  // frequencies used, truncated
    int32_t has_intercept = 0;
    int32_t include_count = 0;   // the first include_count candidates are in every model
    double sigma_squared = 0.0;  // SIGMA= squared, 0 when not given
    int32_t start_size = 0, stop_size = 0;
    double tolerance_setting = 0.0;             // 100 x SINGULAR=
    const double* original_diagonal = nullptr;  // diagonals before the intercept was swept, by column
    double penalty = 2.0;                       // Cp penalty per regressor
    double step_limit_setting = 0.0;            // 0: no limit (2^52 steps)
    uint8_t accuracy_checks = 0;                // recompute the inverse model's residual at each node
    // Polled every few thousand steps; nonzero stops the search (result 11).
    int32_t (*interrupt_poll)() = nullptr;

    // --- per dependent, set by subset_search
    int32_t key_words = 1;                  // 64-bit words of a key; bit p of a key is candidate position p
    int32_t list_capacity = 0;              // best_count x candidate_count (criteria 1, 4) or best_count
    std::vector<double> list_values;        // criterion values, best first within each list
    std::vector<double> list_residuals;     // residual fractions 1 - R-square of the listed models
    std::vector<uint64_t> list_keys;        // key_words per entry, all zero when the entry is empty
    std::vector<double> scale;              // per position 1 / sqrt(swept diagonal)
    std::vector<int32_t> position_columns;  // working column of each position (the dependent last)
    double tolerance = 0.0;                 // pivot tolerance in use
    double tolerance_used = 0.0;
    double scaled_sigma_squared = 0.0;  // sigma^2 / the dependent's total sum of squares (given or estimated)
    uint8_t sigma_is_rounding = 0;      // estimated from a full model that fits exactly: no error variance to report
    double rounding_residual = 0.0;     // with sigma_is_rounding, the residual fraction below which a fit is exact
    double full_residual = 0.0;         // residual fraction of the model of every ordered candidate
    double penalty_used = 2.0;
    double include_residual = 1.0;      // residual fraction of the model of the forced variables
    std::vector<uint64_t> include_key;  // key of the forced variables that were pivoted
    int32_t include_size = 0;           // number of those
    uint8_t forced_collinear = 0;       // a forced variable was collinear with earlier ones
    int32_t ordered_count = 0;          // forced and ordered candidates (the rest are collinear with them)
    double last_bound = 1.0;            // tolerance of the last candidate ordered
    uint8_t ordering_stopped = 0;       // candidates were left that are not collinear with the ordered ones
    // The forced and ordered candidates: the model whose error variance
    // estimates sigma squared without SIGMA=.
    std::vector<uint64_t> ordered_key;
    int32_t error_df_base = 0;          // n minus the intercept
    double step_count = 0.0;            // nodes visited
    double pivot_count = 0.0;           // pivots done by the traversal
    int32_t accuracy_repairs = 0;       // inverse models recomputed after a failed accuracy check

    // --- work space of the traversal (kept between dependents)
    std::vector<double> work;
};

// An element s_i S_ij s_j of the correlation-scaled crossproducts, in the
// working matrix's numbers.
inline double scaled_entry(double si, double sij, double sj) { return si * sij * sj; }
inline dd::value scaled_entry(double si, dd::value sij, double sj) { return sij * si * sj; }

// Sets up the context; 0, or 1 when the arguments cannot be held.
int32_t subset_search_create(subset_search_context* ctx, const double* working_matrix, int32_t order,
                             const int32_t* candidates, int32_t candidate_count, int32_t best_count, int32_t criterion,
                             int32_t n, int32_t has_intercept, int32_t include_count, double sigma_squared,
                             int32_t start_size, int32_t stop_size, double tolerance_setting,
                             const double* original_diagonal);

// Runs the search for the dependent in ctx->candidates[candidate_count];
// a subset_result code.
int32_t subset_search(subset_search_context* ctx);

// --- lists (subsets_lists.cpp)

// Criterion value of a model of `size` regressors with residual fraction x
// (smaller is better for every criterion).
double subset_criterion_value(const subset_search_context& ctx, double x, int32_t size);
// The list of a model size: its first entry; -1 when the size has none.
int32_t subset_list_start(const subset_search_context& ctx, int32_t size);
// Whether a model of `size` with criterion value v could enter its list.
bool subset_could_enter(const subset_search_context& ctx, double v, int32_t size);
// Offers a model to its list: kept when better than the list's worst and
// not already listed (a tie with the worst is not kept; equal values keep
// the order in which they came).
void subset_list_insert(subset_search_context& ctx, double residual, int32_t size, const uint64_t* key);
// Number of bits set in a key.
int32_t subset_key_size(const uint64_t* key, int32_t words);

// The statistics of one listed model (the per-model values of the report).
struct subset_model_statistics {
    int32_t k = 0;        // regressors, forced ones included
    int32_t p = 0;        // k plus the intercept
    double edf = 0;       // error degrees of freedom n' - k
    double residual = 0;  // r: fraction of the total sum of squares left
    double rsquare = 0, adjrsq = 0, cp = 0, sse = 0, mse = 0, rmse = 0, jp = 0, pc = 0, sp = 0, gmsep = 0, aic = 0,
           bic = 0, sbc = 0;
};
// Computes them from the residual fraction x of a model of k regressors;
// `total` is the dependent's total sum of squares, `zero_fraction` the
// relative tolerance below which the error sum of squares counts as 0.
// Undefined values are the ordinary missing value.
subset_model_statistics compute_subset_statistics(const subset_search_context& ctx, double x, int32_t k, double total,
                                                  double zero_fraction);

}  // namespace lfx
