"""Parameters a restriction fixes: data/fixed.csv (40 rows, x1 = 1e7 + u
with u uniform in 0 .. 100 rounded to two decimals, x2 uniform in 0 .. 10
rounded to three, y = 5 + 2 x1 - 3 x2 + N(0, 1) rounded to three
decimals, a frequency f of 1, 2 or 3) and fixed_expected.csv: the fit of
y on (x1, x2) with the intercept restricted to 0 (a fit without an
intercept), the rows counted f times: the estimates, their covariance
(mean square error times (X'FX)^-1) and the heteroscedasticity-consistent
covariance (X'FX)^-1 X'F diag(e^2) X (X'FX)^-1, in exact rational
arithmetic over the doubles read.  The intercept's row and column of
both are exact zeros.

Usage: /usr/bin/python3 tests/oracle/near_exact/fixed_oracle.py  (from the repository root)
"""
import csv
import random
import sys
from fractions import Fraction

sys.path.insert(0, "tests/oracle/near_exact")
from rational import solve  # noqa: E402

base = "tests/oracle/near_exact/"
rng = random.Random(5)
rows = []
for i in range(40):
    x1 = 1e7 + round(rng.uniform(0, 100), 2)
    x2 = round(rng.uniform(0, 10), 3)
    y = round(5 + 2 * x1 - 3 * x2 + rng.gauss(0, 1), 3)
    rows.append(("%.2f" % x1, "%.3f" % x2, "%.3f" % y, str(rng.choice([1, 2, 3]))))
with open(base + "data/fixed.csv", "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["x1", "x2", "y", "f"])
    w.writerows(rows)

X = [[Fraction(float(a)), Fraction(float(b))] for a, b, _, _ in rows]
y = [Fraction(float(c)) for _, _, c, _ in rows]
f = [int(d) for _, _, _, d in rows]
p = 2
A = [[sum(k * r[i] * r[j] for r, k in zip(X, f)) for j in range(p)] for i in range(p)]
cols = solve(A, [[1 if i == j else 0 for i in range(p)] for j in range(p)])
C = [[cols[j][i] for j in range(p)] for i in range(p)]
b = [sum(C[i][j] * sum(k * r[j] * v for r, v, k in zip(X, y, f)) for j in range(p)) for i in range(p)]
e = [v - sum(bk * xk for bk, xk in zip(b, r)) for r, v in zip(X, y)]
n = sum(f)
mse = sum(k * v * v for v, k in zip(e, f)) / (n - p)
M = [[sum(k * v * v * r[i] * r[j] for r, v, k in zip(X, e, f)) for j in range(p)] for i in range(p)]
H = [[sum(C[i][a] * M[a][c] * C[c][j] for a in range(p) for c in range(p)) for j in range(p)] for i in range(p)]
names = ["x1", "x2"]
with open(base + "fixed_expected.csv", "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["quantity", "row", "column", "value"])
    for i in range(p):
        w.writerow(["estimate", names[i], "", repr(float(b[i]))])
    for i in range(p):
        for j in range(p):
            w.writerow(["cov", names[i], names[j], repr(float(mse * C[i][j]))])
            w.writerow(["hc", names[i], names[j], repr(float(H[i][j]))])
print(open(base + "fixed_expected.csv").read())
