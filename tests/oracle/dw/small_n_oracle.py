#!/usr/bin/python3
"""Exact null probabilities P(D(j) <= d) of Durbin-Watson statistics for
designs that leave few residual degrees of freedom (n - q = 2 to 9, n = 3
to 16), for tests/module/obsstats/durbin_watson_imhof_test.cpp.

The eigenvalues nu_i of the differencing matrix on the orthogonal
complement of the design come from imhof_oracle.py (mpmath, 50 digits).
Each probability is computed twice, independently:

- by Imhof's integral (imhof_oracle.imhof: mpmath tanh-sinh quadrature at
  30 digits, again at 40 digits with other interval ends);
- where the form has two eigenvalues l1 < l2 (n - q = 2), by the closed
  form P(D <= d) = (2/pi) atan(sqrt((d - l1) / (l2 - d))), P = 0 for
  d <= l1 and 1 for d >= l2 (z2/z1 has the Cauchy law);
- otherwise by a seeded Monte Carlo of 400000 draws of the form, which
  must agree with the integral within five standard errors (a check of
  the integral, not written out).

The script fails unless the integral and the closed form agree to 1e-20.

The first case is the data of a four-row fit with an intercept whose
probability the inversion once missed (n - q = 2).

Writes dw_small_cases.txt beside this script, in the layout of
dw_imhof_cases.txt:
    case <name> <n> <design_count> <no_constant_column> <zero_padded> <orders>
    <n rows of design_count + 1 values>
    order <j> <d(j)> <P(D(j) <= d(j))>
and dw_small_single.txt: designs with n - q = 1, where D is a constant
(the form has one eigenvalue) and no probability exists:
    case <name> <n> <design_count> <no_constant_column> <zero_padded> 1
    <rows>

Run: /usr/bin/python3 tests/oracle/dw/small_n_oracle.py (about a minute).
"""
import os
import sys

import mpmath as mp
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from imhof_oracle import complement_eigenvalues, differencing, imhof, statistics  # noqa: E402


def closed_form(nu, d):
    l1, l2 = sorted(nu)
    if d <= l1:
        return mp.mpf(0)
    if d >= l2:
        return mp.mpf(1)
    return 2 / mp.pi * mp.atan(mp.sqrt((d - l1) / (l2 - d)))


def monte_carlo(lams, rng, draws=400000):
    lam = np.array([float(v) for v in lams])
    z = rng.standard_normal((draws, len(lam)))
    q = (z * z) @ lam
    p = float(np.mean(q <= 0))
    return p, np.sqrt(max(p * (1 - p), 1e-12) / draws)


def write_case(out, name, design, response, rows, no_constant, padded, orders, mc_rng):
    """One case: its rows, then P(D(j) <= d(j)) of the orders 1 .. orders by
    the integral, by the closed form where n - q = 2 and checked by a Monte
    Carlo otherwise."""
    n, q = design.shape
    d = statistics(design, response, orders)
    out.write("case %s %d %d %d %d %d\n" % (name, n, rows.shape[1] - 1, no_constant, int(padded), orders))
    for row in rows:
        out.write(" ".join("%.17g" % v for v in row) + "\n")
    for j in range(1, orders + 1):
        dj = float(d[j - 1])
        nu = complement_eigenvalues(design, differencing(n, j, padded))
        lams = [v - mp.mpf(dj) for v in nu]
        p = imhof(lams, 30, 1)
        check = imhof(lams, 40, 3)
        assert abs(p - check) < 1e-20, (name, j, p, check)
        if n - q == 2:
            exact = closed_form(nu, mp.mpf(dj))
            assert abs(exact - p) < 1e-20, (name, j, exact, p)
            p = exact
        else:
            mc, se = monte_carlo(lams, mc_rng)
            assert abs(mc - float(p)) < 5 * se + 1e-6, (name, j, mc, float(p), se)
        out.write("order %d %.17g %s\n" % (j, dj, mp.nstr(p, 20, strip_zeros=False)))
    out.flush()
    print(name, n, q, [float(v) for v in d], "done")


def main():
    rng = np.random.default_rng(20261216)
    mc_rng = np.random.default_rng(71)
    out = open(os.path.join(HERE, "dw_small_cases.txt"), "w")
    single = open(os.path.join(HERE, "dw_small_single.txt"), "w")

    def layout(X, y, intercept, weights):
        n, k = X.shape
        if weights is not None:
            s = np.sqrt(weights)
            design = np.column_stack([s, s[:, None] * X])
            return design, s * y, np.column_stack([np.ones(n), design, s * y]), 1
        design = np.column_stack([np.ones(n), X]) if intercept else X
        return design, y, np.column_stack([np.ones(n), X, y]), 0 if intercept else 1

    def emit(name, X, y, intercept=True, weights=None, padded=False):
        design, response, rows, no_constant = layout(X, y, intercept, weights)
        write_case(out, name, design, response, rows, no_constant, padded, min(4, X.shape[0] // 2), mc_rng)

    def emit_single(name, X, y, intercept=True):
        n = X.shape[0]
        _, _, rows, no_constant = layout(X, y, intercept, None)
        single.write("case %s %d %d %d 0 1\n" % (name, n, rows.shape[1] - 1, no_constant))
        for row in rows:
            single.write(" ".join("%.17g" % v for v in row) + "\n")

    def data(n, k):
        X = rng.standard_normal((n, k))
        X[:, 0] += np.arange(1, n + 1) / n
        y = X @ (np.arange(1, k + 1) / k) + rng.standard_normal(n)
        return X, y

    four_rows = np.array([[-0.1629178872, 0.3981696027], [-0.1142151552, 1.022843202],
                          [-0.4446593594, 1.222746962], [0.2569591711, 2.139531504]])
    emit("four_rows_k1", four_rows[:, :1], four_rows[:, 1])
    # Every n from 3 to 8 with each number of regressors that leaves two or
    # more residual degrees of freedom, with and without an intercept.
    for n in range(3, 9):
        for k in range(1, n - 2):
            X, y = data(n, k)
            emit("n%d_k%d" % (n, k), X, y)
        for k in range(1, n - 1):
            X, y = data(n, k)
            emit("n%d_k%d_noint" % (n, k), X, y, intercept=False)
    # Larger designs with n - q = 2 and many columns, and a few more.
    for n, k in [(12, 9), (16, 13), (12, 6), (16, 9), (14, 5)]:
        X, y = data(n, k)
        emit("n%d_k%d" % (n, k), X, y)
    X, y = data(7, 2)
    emit("n7_k2_weighted", X, y, weights=rng.uniform(0.5, 3.0, 7))
    X, y = data(6, 1)
    emit("n6_k1_padded", X, y, padded=True)
    X, y = data(9, 3)
    emit("n9_k3_weighted_noint", X, y, intercept=False, weights=rng.uniform(0.2, 2.0, 9))
    # n - q = 1.
    X, y = data(3, 1)
    emit_single("n3_k1", X, y)
    X, y = data(6, 4)
    emit_single("n6_k4", X, y)
    X, y = data(4, 3)
    emit_single("n4_k3_noint", X, y, intercept=False)
    out.close()
    single.close()


if __name__ == "__main__":
    main()
