// Cholesky reduction of the generalized symmetric eigenproblem
// H v = lambda E v to standard form, its back substitution, and the
// conversion of a covariance matrix to correlations, on packed matrices.
#pragma once

#include "matrix/eigen.h"

namespace lfx {

// Factors E = L L' in place (lower triangle by rows) and turns H into
// L^-1 H L^-T in place.  A pivot at or below tol times its entry diagonal
// is singular: its row and column of H and its column of E from the
// diagonal down become 0.  work: 3n doubles.  Returns the singular count.
// check, when not null, is called after each pivot (a few milliseconds at
// order 2000) and may end the computation by not returning.
int cholesky_reduce_packed(int n, double* H, double* E, double* work, double tol, eigen_check check = nullptr);

// Solves L' v = x in place for a packed lower-triangular L; a zero diagonal
// (singular pivot) gives 0 in that position.
void packed_back_substitution(int n, const double* L, double* x);

// H v = lambda E v: eigenvalues of the reduced pair largest first, min(n,
// nvec) vectors mapped back.  work: 9n doubles.  Returns the number of
// singular pivots of E, or a symmetric_eigen result at or below -30.
// check, when not null, is called between the pieces of the work (a pivot
// of the reduction, the pieces symmetric_eigen names, a vector mapped back)
// and may end the computation by not returning (a pending interrupt ends
// the step).
int gen_sym_eigen(int n, double* H, double* E, double* values, int nvec, double* vectors, double* work, double tol,
                  eigen_check check = nullptr);

// Covariances to correlations in place; standard deviations into stddev
// (0 for a variance that is not positive, whose row and column become 0).
void covariance_to_correlation(int n, double* S, double* stddev);

}  // namespace lfx
