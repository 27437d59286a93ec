"""A gross outlier in near-exact data: data/outlier.csv (30 rows, x1 and x2
uniform in 0 .. 100 rounded to three decimals, yo = 1 + 2 x1 + 3 x2 +
N(0, 2e-6) with 5 added to row 5, written with 17 significant digits) and
outlier_expected.csv: per row the residual, leverage, studentized deleted
residual, DFFITS and covariance ratio of the fit of yo on (1, x1, x2), in
exact rational arithmetic over the doubles read (square roots and powers
of the exact ratios to 50 digits with mpmath).

Usage: /usr/bin/python3 tests/oracle/near_exact/outlier_oracle.py  (from the repository root)
"""
import csv
import random
import sys
from fractions import Fraction

import mpmath

sys.path.insert(0, "tests/oracle/near_exact")
from rational import solve  # noqa: E402

mpmath.mp.dps = 50
base = "tests/oracle/near_exact/"
rng = random.Random(93)
rows = []
for i in range(30):
    x1 = round(rng.uniform(0, 100), 3)
    x2 = round(rng.uniform(0, 100), 3)
    y = 1 + 2 * x1 + 3 * x2 + rng.gauss(0, 2e-6)
    if i == 4:
        y += 5
    rows.append(("%.3f" % x1, "%.3f" % x2, "%.17g" % y))
with open(base + "data/outlier.csv", "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["x1", "x2", "yo"])
    w.writerows(rows)

X = [[Fraction(1), Fraction(float(a)), Fraction(float(b))] for a, b, _ in rows]
y = [Fraction(float(c)) for _, _, c in rows]
n, p = len(X), 3
A = [[sum(r[i] * r[j] for r in X) for j in range(p)] for i in range(p)]
cols = solve(A, [[1 if i == j else 0 for i in range(p)] for j in range(p)])
C = [[cols[j][i] for j in range(p)] for i in range(p)]
b = solve(A, [[sum(r[i] * v for r, v in zip(X, y)) for i in range(p)]])[0]
e = [v - sum(bk * xk for bk, xk in zip(b, r)) for r, v in zip(X, y)]
sse = sum(v * v for v in e)
df = n - p
s2 = sse / df


def dec(v):
    return mpmath.mpf(v.numerator) / v.denominator


with open(base + "outlier_expected.csv", "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["row", "residual", "h", "rstudent", "dffits", "covratio"])
    for i, r in enumerate(X):
        h = sum(r[a] * C[a][c] * r[c] for a in range(p) for c in range(p))
        q = 1 - h
        s2i = (sse - e[i] * e[i] / q) / (df - 1)
        rst = dec(e[i]) / mpmath.sqrt(dec(s2i * q))
        dff = mpmath.sqrt(dec(h / q)) * rst
        cov = dec(s2i / s2) ** p / dec(q)
        w.writerow([i + 1, repr(float(e[i])), repr(float(h)), mpmath.nstr(rst, 20), mpmath.nstr(dff, 20),
                    mpmath.nstr(cov, 20)])
print("sse", float(sse), "row 5 rstudent", open(base + "outlier_expected.csv").read().splitlines()[5])
