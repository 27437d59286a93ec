// Householder QR after LINPACK DQRDC (Dongarra, Bunch, Moler and Stewart,
// LINPACK Users' Guide, 1979, ch. 9), on row-major storage, with true
// divisions by the column norm and column norms scaled against overflow.
#include "matrix/qr.h"

#include <cmath>

#include "matrix/packed.h"

namespace lfx {

// Columns are reduced left to right, and each reflection is applied at once to the columns on its
// right, so step l measures a column already changed by the earlier steps.
int qr_decompose_pivoted(int m, int p, int zero3, int ldx, int zero5, int* pivots, double tol, double* X,
                         double* rhs, double* diagonal, double* norms) {
    if (zero3 != 0 || zero5 != 0 || pivots != nullptr || rhs != nullptr) return -1;
    if (m <= 0 || p <= 0) return 0;
    const int64_t ld = ldx;
    auto x = [&](int64_t i, int64_t j) -> double& { return X[i * ld + j]; };
    for (int j = 0; j < p; ++j) norms[j] = scaled_norm2(m, ldx, X + j);
    // When both names point to one array, the steps below overwrite its first min(m, p) norms.
    if (diagonal != norms)
        for (int j = 0; j < p; ++j) diagonal[j] = norms[j];
    const int steps = m < p ? m : p;
    int negligible = 0;
    for (int l = 0; l < steps; ++l) {
        diagonal[l] = 0;
        double nrm = scaled_norm2(m - l, ldx, &x(l, l));
        if (nrm <= tol) {
            x(l, l) = 0;
            ++negligible;
            continue;
        }
        // Giving the norm the sign of x(l, l) makes the scaled head nonnegative, so adding 1
        // cannot cancel and the pivot's divisor is at least 1. Column (3, 4) has norm 5, becomes
        // (1.6, 0.8), and gives diagonal -5 and pivot -0.625.
        if (x(l, l) < 0) nrm = -nrm;
        for (int64_t i = l; i < m; ++i) x(i, l) = x(i, l) / nrm;
        x(l, l) = 1 + x(l, l);
        diagonal[l] = -nrm;
        const double pivot = -1 / x(l, l);
        for (int64_t j = l + 1; j < p; ++j) {
            double t0 = 0, t1 = 0;
            int64_t i = l;
            for (; i + 1 < m; i += 2) {
                t0 += x(i, l) * x(i, j);
                t1 += x(i + 1, l) * x(i + 1, j);
            }
            // An odd number of rows leaves one over, which joins the first sum.
            if (i < m) t0 += x(i, l) * x(i, j);
            const double t = t0 + t1;
            for (i = l; i < m; ++i) x(i, j) = pivot * t * x(i, l) + x(i, j);
        }
    }
    return negligible;
}

int qr_decompose_pivoted(int m, int p, int ldx, double tol, double* X, double* qraux) {
    return qr_decompose_pivoted(m, p, 0, ldx, 0, nullptr, tol, X, nullptr, qraux, qraux);
}

}  // namespace lfx
