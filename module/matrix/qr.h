// Householder QR decomposition of a matrix stored by rows, column by column
// in the given order (LINPACK DQRDC without pivoting, with a tolerance for
// negligible columns).
#pragma once

namespace lfx {

// X: m rows of p doubles, element (i, j) at X[i*ldx + j].  For each column
// l < min(m, p): when the norm of rows l..m-1 exceeds tol the column is
// reflected, diagonal[l] = -(sign of X(l,l)) * norm (the diagonal of R), X
// keeps the Householder vector from row l down and row l right of the
// diagonal holds R; otherwise diagonal[l] = 0, X(l, l) = 0 and nothing else
// changes at that step.  norms[j] receives each column's norm over all m
// rows; diagonal[l] for l >= min(m, p) is that norm too.  Pivoting and
// right-hand sides are not offered: zero3 and zero5 must be 0 and pivots
// and rhs null, else the result is -1 (the complement of column 0).
// Returns the number of negligible columns.
int qr_decompose_pivoted(int m, int p, int zero3, int ldx, int zero5, int* pivots, double tol, double* X,
                         double* rhs, double* diagonal, double* norms);

// The same with the diagonal and the norms in one array (qraux).
int qr_decompose_pivoted(int m, int p, int ldx, double tol, double* X, double* qraux);

}  // namespace lfx
