#!/usr/bin/python3
"""Exact null probabilities P(D(j) <= d) of Durbin-Watson statistics of
orders j = 1..4 by Imhof's formula, for tests/module/obsstats/
durbin_watson_imhof_test.cpp.

Under uncorrelated errors the order-j statistic D = r'A r / r'r of the
residuals r = M y (M = I - X(X'X)^-1 X') is distributed as a ratio of
quadratic forms, and P(D <= d) = P(Q <= 0) with Q = sum_i (nu_i - d) z_i^2,
nu_i the n - q eigenvalues of A on the orthogonal complement of the columns
of X and z_i independent standard normal.  A is the order-j differencing
matrix: -1 at (t, t +- j), 2 on the diagonal but 1 for the first and last j
observations (2 everywhere in the zero-padded variant).  Imhof (1961):

    P(Q <= 0) = 1/2 - (1/pi) int_0^inf sin(theta(u)) / (u rho(u)) du,
    theta(u) = 1/2 sum atan(lambda_i u),
    rho(u)   = prod (1 + lambda_i^2 u^2)^(1/4),   lambda_i = nu_i - d.

The basis of the complement and the eigenvalues are computed in mpmath at
50 digits for n <= 60 (Longley's raw columns lose nine digits to their
collinearity: double precision would not do), in numpy for the two larger,
well-conditioned designs (eigenvalues to about 1e-15).  The integral is
taken by mpmath's tanh-sinh quadrature at 30 digits over intervals that
double in length from 0 up to where the integrand is below 1e-40; it is
taken again at 40 digits with the intervals' ends moved, and the script
fails unless the two agree to 1e-20.

Longley's weighted case has the weights 1, 2, 3, 1, 2, 3, ...

Writes dw_imhof_cases.txt beside this script:
    case <name> <n> <design_count> <no_constant_column> <zero_padded> <orders>
    <n rows of design_count + 1 values: the routine's row layout>
    order <j> <d(j)> <P(D(j) <= d(j))>      (one line per order)
Rows: with an intercept 1, x_1 .. x_k, y; without one 1, x_1 .. x_k, y
(the leading 1 is not a column); weighted with an intercept 1, s, s x_1 ..
s x_k, s y with s = sqrt(w).  d(j) is the statistic of the least-squares
residuals of the last value on the design columns, computed here at 50
digits and written with 17 significant digits.

Run: /usr/bin/python3 tests/oracle/dw/imhof_oracle.py (from anywhere;
needs python3-mpmath and python3-numpy).
"""
import os

import mpmath as mp
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def differencing(n, j, padded):
    A = np.zeros((n, n))
    for t in range(n - j):
        A[t, t] += 1
        A[t + j, t + j] += 1
        A[t, t + j] -= 1
        A[t + j, t] -= 1
    if padded:
        for t in range(n):
            A[t, t] = 2
    return A


def complement_eigenvalues(X, A):
    """Eigenvalues of A on the orthogonal complement of the columns of X."""
    n, q = X.shape
    if n <= 60:
        mp.mp.dps = 50
        Xm = mp.matrix(X.tolist())
        M = mp.eye(n) - Xm * mp.inverse(Xm.T * Xm) * Xm.T
        e, V = mp.eigsy(M)
        cols = [k for k in range(n) if e[k] > 0.5]
        assert len(cols) == n - q
        Z = mp.matrix(n, n - q)
        for c, k in enumerate(cols):
            for i in range(n):
                Z[i, c] = V[i, k]
        T = Z.T * mp.matrix(A.tolist()) * Z
        nu = mp.eigsy(T, eigvals_only=True)
        return [nu[i] for i in range(n - q)]
    Q, _ = np.linalg.qr(X, mode="complete")
    Z = Q[:, q:]
    nu = np.linalg.eigvalsh(Z.T @ A @ Z)
    return [mp.mpf(float(v)) for v in nu]


def imhof(lams, dps, shift):
    """P(sum lambda_i z_i^2 <= 0)."""
    with mp.workdps(dps):
        lams = [mp.mpf(v) for v in lams if v != 0]
        half = mp.mpf(1) / 2

        def f(u):
            if u == 0:
                return half * mp.fsum(lams)
            theta = half * mp.fsum(mp.atan(v * u) for v in lams)
            logrho = mp.fsum(mp.log1p((v * u) ** 2) for v in lams) / 4
            return mp.sin(theta) / (u * mp.exp(logrho))

        scale = 1 / mp.sqrt(mp.fsum(v * v for v in lams))
        points = [mp.mpf(0)]
        u = scale * shift / 8
        while True:
            points.append(u)
            if abs(1 / (u * mp.exp(mp.fsum(mp.log1p((v * u) ** 2) for v in lams) / 4))) < mp.mpf(10) ** -40:
                break
            u *= 2
        return half - mp.quad(f, points) / mp.pi


def statistics(X, y, orders):
    mp.mp.dps = 50
    Xm, ym = mp.matrix(X.tolist()), mp.matrix(y.tolist())
    b = mp.lu_solve(Xm.T * Xm, Xm.T * ym)
    r = ym - Xm * b
    n = len(y)
    ss = mp.fsum(r[i] ** 2 for i in range(n))
    return [mp.fsum((r[i] - r[i - j]) ** 2 for i in range(j, n)) / ss for j in range(1, orders + 1)]


def longley():
    rows = []
    with open("/work/shared/nist-strd/Longley.dat") as f:
        lines = f.read().splitlines()
    for line in lines[60:76]:
        rows.append([float(v) for v in line.split()])
    data = np.array(rows)
    return data[:, 1:], data[:, 0]


def main():
    rng = np.random.default_rng(20261215)
    out = open(os.path.join(HERE, "dw_imhof_cases.txt"), "w")
    worst = 0.0

    def emit(name, X, y, intercept=True, weights=None, padded=False, orders=4):
        nonlocal worst
        n, k = X.shape
        if weights is not None:
            s = np.sqrt(weights)
            design = np.column_stack([s, s[:, None] * X])
            response = s * y
            rows = np.column_stack([np.ones(n), design, response])
            no_constant = 1
        else:
            design = np.column_stack([np.ones(n), X]) if intercept else X
            response = y
            rows = np.column_stack([np.ones(n), X, y])
            no_constant = 0 if intercept else 1
        design_count = rows.shape[1] - 1
        d = statistics(design, response, orders)
        out.write("case %s %d %d %d %d %d\n" % (name, n, design_count, no_constant, int(padded), orders))
        for row in rows:
            out.write(" ".join("%.17g" % v for v in row) + "\n")
        for j in range(1, orders + 1):
            dj = float(d[j - 1])  # the double the routine is given
            nu = complement_eigenvalues(design, differencing(n, j, padded))
            lams = [v - mp.mpf(dj) for v in nu]
            p = imhof(lams, 30, 1)
            check = imhof(lams, 40, 3)
            worst = max(worst, float(abs(p - check)))
            assert abs(p - check) < 1e-20, (name, j, p, check)
            out.write("order %d %.17g %s\n" % (j, dj, mp.nstr(p, 20, strip_zeros=False)))
        out.flush()
        print(name, "done")

    def regressors(n, k):
        X = rng.standard_normal((n, k))
        X[:, 0] = np.arange(1, n + 1) / n + X[:, 0] / 4
        return X

    def response(X):
        return X @ (np.arange(1, X.shape[1] + 1) / X.shape[1]) + rng.standard_normal(X.shape[0])

    # n a multiple of every order, of some, of none; with and without an
    # intercept, weighted, zero-padded ends; Longley's raw columns.
    for name, n, k in [("n24_k2", 24, 2), ("n30_k3", 30, 3), ("n31_k1", 31, 1), ("n45_k4", 45, 4)]:
        X = regressors(n, k)
        emit(name, X, response(X))
    X = regressors(23, 2)
    emit("n23_k2_noint", X, response(X), intercept=False)
    X = regressors(26, 1)
    emit("n26_k1_weighted", X, response(X), weights=rng.uniform(0.5, 3.0, 26))
    X = regressors(21, 2)
    emit("n21_k2_weighted_noint", X, response(X), intercept=False, weights=rng.uniform(0.2, 2.0, 21))
    X = regressors(22, 2)
    emit("n22_k2_padded", X, response(X), padded=True)
    X, y = longley()
    emit("longley", X, y)
    emit("longley_weighted", X, y, weights=1.0 + np.arange(16) % 3)
    X = regressors(200, 3)
    emit("n200_k3", X, response(X), orders=3)
    X = regressors(501, 2)
    emit("n501_k2", X, response(X), orders=2)
    out.close()
    print("largest difference between the two integrations: %.3g" % worst)


if __name__ == "__main__":
    main()
