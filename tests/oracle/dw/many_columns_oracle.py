#!/usr/bin/python3
"""Exact null probabilities P(D(j) <= d) of Durbin-Watson statistics for
designs of many columns beside their rows (60 rows and 31 columns, 80 rows
and 51, 64 rows and 36 without an intercept: 25 to 29 residual degrees of
freedom), where every interval known to hold an eigenvalue of the residual
form straddles d and the inversion has no bounds to work with; for
tests/module/obsstats/durbin_watson_imhof_test.cpp.

Probabilities by Imhof's integral from the eigenvalues on the complement of
the design (imhof_oracle.py: mpmath eigenvalues at 50 digits for up to 60
rows, numpy above; tanh-sinh quadrature at 30 digits, again at 40 with
other interval ends, agreeing to 1e-20), each checked against a seeded
Monte Carlo of 400000 draws within five standard errors.

Writes dw_many_columns_cases.txt beside this script, in the layout of
dw_imhof_cases.txt.

Run: /usr/bin/python3 tests/oracle/dw/many_columns_oracle.py (minutes).
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from small_n_oracle import write_case  # noqa: E402


def main():
    rng = np.random.default_rng(20261217)
    mc_rng = np.random.default_rng(72)
    out = open(os.path.join(HERE, "dw_many_columns_cases.txt"), "w")
    for name, n, k, intercept in [("n60_k30", 60, 30, True), ("n80_k50", 80, 50, True),
                                  ("n64_k36_noint", 64, 36, False)]:
        X = rng.standard_normal((n, k))
        X[:, 0] += np.arange(1, n + 1) / n
        y = X @ (np.arange(1, k + 1) / k) + rng.standard_normal(n)
        design = np.column_stack([np.ones(n), X]) if intercept else X
        rows = np.column_stack([np.ones(n), X, y])
        write_case(out, name, design, y, rows, 0 if intercept else 1, False, 2, mc_rng)
    out.close()


if __name__ == "__main__":
    main()
