// Multivariate test statistics of a hypothesis on several responses: Wilks'
// lambda, Pillai's trace, the Hotelling-Lawley trace and Roy's greatest
// root from the eigenvalues of (E + H)^-1 H, with their F approximations,
// exact p-values and the canonical correlations of the roots; the MultStat
// and CanCorr tables that report them.
#pragma once

#include <cstdint>

#include "distributions/exact_pool.h"

namespace lfx {

// Roots within this distance of 0 or 1 are taken as 0 or 1.
inline constexpr double multivariate_tolerance = 1.110223024625157e-13;

// The multstat record: 64 doubles.  S, M and N at 0 to 2; for statistic i
// (0 Wilks, 1 Pillai, 2 Hotelling-Lawley, 3 Roy) the value at 3 + 8i, F at
// 4 + 8i, its degrees of freedom at 5 + 8i and 6 + 8i, the p-value at 7 + 8i;
// with exact p-values the F value and degrees of freedom returned with them
// at 36 + 8i to 38 + 8i and the exact p-value at 39 + 8i ("." otherwise).
inline constexpr int32_t multstat_size = 64;
constexpr int32_t multstat_value(int32_t i) { return 3 + 8 * i; }
constexpr int32_t multstat_exact_p(int32_t i) { return 39 + 8 * i; }

// One statistic x as F with its degrees of freedom (F, nu1, nu2) and its
// p-value (returned).  b is the error df plus q plus 1; p the responses.
// Codes 'W', 'P', 'H', 'R' (either case): the F approximations of Wilks'
// lambda (Rao), Pillai's trace, the Hotelling-Lawley trace (McKeon, or the
// Pillai-Samson form where McKeon's does not apply) and Roy's root (an upper
// bound; as 'H' when min(p, q) = 1).  '1', '3', '4': exact p-values of
// Wilks' lambda, the Hotelling-Lawley trace and Roy's root (F and nu2 ".");
// '2': Pillai's F with adjusted degrees of freedom.  A missing x (it rests
// on an unknown error matrix) has F and p-value "."; an infinite one (".I",
// a root of 1) an infinite F and p-value 0.  `pools` supplies the exact
// distributions' private pools (null: the host's).
double multivariate_test_f(char code, double x, double b, int32_t q, int32_t p, double* F, double* nu1, double* nu2,
                           const exact_pool_source* pools = nullptr);

// Fills `record` (multstat_size doubles) from the eigenvalues theta[0..r-1]
// (descending) of a hypothesis of q degrees of freedom with error df nu_e;
// rc is the number of singular pivots of E + H.  Returns 1 (record not
// written) when r - rc exceeds nu_e, else 0; *exact_missing is set to 1 when
// exact p-values were asked for and that of Wilks, Pillai or Roy is missing.
// A missing root (the error matrix is unknown) makes every statistic, F
// and p-value missing.  `complement`, when given, holds 1 - theta of each
// root to its last digits (0 for a root of exactly 1): a near-exact fit
// has roots within 1e-18 of 1, whose lambda, traces and F come from them;
// without it a root within the tolerance of 1 is 1.  At a root of 1 the
// Hotelling-Lawley trace and Roy's root are infinite (".I").
int32_t compute_multivariate_tests(const double* theta, int32_t r, double nu_e, int32_t q, int32_t rc, int32_t exact,
                                   double* record, int32_t* exact_missing, const exact_pool_source* pools = nullptr,
                                   const double* complement = nullptr);

// The record from the step pool (the caller frees it with pool_free), with
// the catalogue messages: null and *status = 1 after the message that the
// error df are too few; otherwise *status = 0.
double* multivariate_tests(const double* theta, int32_t r, double nu_e, int32_t q, int32_t rc, int32_t* status,
                           int32_t exact, const double* complement = nullptr);

// One canonical correlation.
struct cancorr_row {
    double can_corr;
    double adj_can_corr;
    double std_err;
    double squ_can_corr;
    double eigenvalue;
    double difference;
    double proportion;
    double cumulative;
    double likelihood_ratio;
    double f_value;
    double num_df;
    double den_df;
    double prob_f;
    int32_t row_count;  // meaningful in the first row
};

// The rows of the min(r, q) roots into `rows` (room for that many); returns
// their number (0: nothing written).  Missing roots and `complement` as
// for compute_multivariate_tests: rows of missing values (the degrees of
// freedom kept), and eigenvalues theta / (1 - theta) from the complements.
int32_t compute_canonical_correlations(const double* theta, int32_t r, double nu_e, int32_t q, int32_t rc,
                                       cancorr_row* rows, const exact_pool_source* pools = nullptr,
                                       const double* complement = nullptr);
// The rows from the step pool, or null when min(r, q) is 0; the caller frees.
cancorr_row* canonical_correlations(const double* theta, int32_t r, double nu_e, int32_t q, int32_t rc,
                                    const double* complement = nullptr);

// The MultStat table (heading 1: with its heading text) and the CanCorr
// table through the output manager; a null template takes the default.
void print_multstat_table(const double* record, int32_t heading, void* manager, void* template_name, int32_t exact);
void print_multivariate_statistics(int32_t heading, int32_t r, const double* theta, double nu_e, int32_t q,
                                   int32_t rc, void* manager, void* template_name, int32_t exact,
                                   const double* complement = nullptr);
void print_cancorr_table(const cancorr_row* rows, void* manager, void* template_name);
void print_canonical_correlations(int32_t r, const double* theta, double nu_e, int32_t q, int32_t rc, void* manager,
                                  void* template_name, const double* complement = nullptr);

}  // namespace lfx
