// Symmetric eigen decomposition of a packed matrix: Householder reduction to
// tridiagonal form, eigenvalues by the implicit QL method with a bisection
// fallback, eigenvectors by inverse iteration and back-transformation, with
// a canonical basis for clusters of equal eigenvalues and a sign rule.
#pragma once

#include <cstdint>

namespace lfx {

// Result codes of symmetric_eigen besides the sums of -1 (bisection used)
// and the inverse-iteration code.
inline constexpr int eigen_bad_arguments = 99;
inline constexpr int eigen_values_failed = 98;
inline constexpr int eigen_cluster_failed = 97;
// Inverse iteration stopped at its iteration cap (the matrix holds values
// that no iteration settles, such as overflowing ones): the weakest code.
inline constexpr int eigen_vectors_failed = -40;
inline constexpr int inverse_iteration_cap = 200;

// All eigenvalues of the packed symmetric A (order n; overwritten with the
// reduction's Householder data) into values, largest first, and unit
// eigenvectors of the nvec largest into vectors (vector r at vectors + r*n).
// W is a caller's work array of 9n doubles.  check, when not null, is
// called between the pieces of the work (a row of the reduction, an
// eigenvector, a column of a cluster's basis), each a few milliseconds at
// order 2000: it may end the computation by not returning (a pending
// interrupt ends the step).
using eigen_check = void (*)();
int symmetric_eigen(int n, double* A, double* values, int nvec, double* vectors, double* W,
                    eigen_check check = nullptr);

void tridiagonalize_packed(int n, double* A, double* W, eigen_check check = nullptr);
int tridiagonal_ql_eigenvalues(int n, double* W, double* values, int* tags, double* scratch);
int tridiagonal_bisection(int n, double* W, double* values, int* tags, double* scratch);

int tridiagonal_eigenvectors(int n, int nvec, const double* W, const double* values, const int* tags, double* Z,
                             double* scratch, eigen_check check = nullptr);
void householder_back_transform(int n, int nvec, const double* A, double* Z, eigen_check check = nullptr);
int reorthogonalize_clusters(int n, int nvec, const double* W, const double* values, double* Z, void* scratch,
                             eigen_check check = nullptr);
int orthogonalize_cluster(int c, int n, const int* members, int* pivots, double tol, double* Z, double* qraux,
                          double* work, double* t, eigen_check check = nullptr);
void normalize_eigenvectors(int n, int nvec, double* Z);

}  // namespace lfx
