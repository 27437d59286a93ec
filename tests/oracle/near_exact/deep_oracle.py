"""Near-exact fits at a large mean, in BY groups: data/deep.csv and, in
exact rational arithmetic over the doubles read from it, deep_expected.csv.

The data: a BY variable g with three groups of 30 rows; in each, row i
(1 .. 30) has x1 = 1e7 + i + u (u uniform in 0 .. 1, three decimals), x2
uniform in 0 .. 100 (three decimals) and y = 3 x1 - 2 x2 + noise, the noise
normal with spread 1e-7 in group 1, 1 in group 2 (an ordinary fit) and
2e-8 in group 3.  y is about 3e7, so the noise of groups 1 and 3 sits in
its 15th and 16th significant digits: error sums of squares of about 1e-18
and 1e-20 of the sums about the means, and far less of the raw sums.
Every value is written with 17 significant digits, so the double read back
is the one generated.

Expected values, per group k (each computed exactly, rounded once to a
double; square roots taken on that double):
  g<k>_sse              error sum of squares of y on (1, x1, x2)
  g<k>_b_<name>         the estimates (Intercept, x1, x2)
  g<k>_se_<name>        their standard errors
  g<k>_sse_x1           error sum of squares of y on (1, x1) alone (x2
                        deleted, as a backward step removes it)
  g<k>_ss1_<name>       the sequential (Type I) sums of squares of x1, x2
  g<k>_stdp1            the standard error of the mean prediction of the
                        group's first row, full model
  g<k>_resid1           the residual of that row
  g<k>_student1         its studentized residual

Usage: /usr/bin/python3 tests/oracle/near_exact/deep_oracle.py  (from the repository root)
"""
import csv
import math
import random
from fractions import Fraction

from rational import solve

base = "tests/oracle/near_exact/"
rng = random.Random(20261217)
spreads = {1: 1e-7, 2: 1.0, 3: 2e-8}
text_rows = []
for g in (1, 2, 3):
    for i in range(1, 31):
        u = round(rng.uniform(0, 1), 3)
        x1 = 1e7 + i + u
        x2 = round(rng.uniform(0, 100), 3)
        y = 3 * x1 - 2 * x2 + rng.gauss(0, spreads[g])
        text_rows.append(["%d" % g, "%.17g" % x1, "%.17g" % x2, "%.17g" % y])
with open(base + "data/deep.csv", "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["g", "x1", "x2", "y"])
    w.writerows(text_rows)

# The doubles a reader gets, held exactly.
data = [(int(r[0]), Fraction(float(r[1])), Fraction(float(r[2])), Fraction(float(r[3]))) for r in text_rows]


def fit(X, y):
    """Least squares of y on the columns of X: estimates, inverse, SSE."""
    p = len(X[0])
    G = [[sum(x[i] * x[j] for x in X) for j in range(p)] for i in range(p)]
    Xy = [sum(x[i] * yy for x, yy in zip(X, y)) for i in range(p)]
    b = solve(G, [Xy])[0]
    unit = [[Fraction(int(i == j)) for i in range(p)] for j in range(p)]
    cols = solve(G, unit)
    inv = [[cols[j][i] for j in range(p)] for i in range(p)]
    sse = sum((yy - sum(bi * xi for bi, xi in zip(b, x))) ** 2 for x, yy in zip(X, y))
    return b, inv, sse


def signed_sqrt(q):
    """sqrt of |q| (a Fraction), with q's sign."""
    r = math.sqrt(float(abs(q)))
    return -r if q < 0 else r


out = {}
for g in (1, 2, 3):
    rows = [r for r in data if r[0] == g]
    n = len(rows)
    y = [r[3] for r in rows]
    X = [[Fraction(1), r[1], r[2]] for r in rows]
    b, inv, sse = fit(X, y)
    df = n - 3
    mse = sse / df
    k = "g%d_" % g
    out[k + "sse"] = sse
    for i, name in enumerate(["Intercept", "x1", "x2"]):
        out[k + "b_" + name] = b[i]
        out[k + "se_" + name] = math.sqrt(float(mse * inv[i][i]))
    sse_1 = fit([[Fraction(1), r[1]] for r in rows], y)[2]
    ybar = sum(y) / n
    sst = sum((v - ybar) ** 2 for v in y)
    out[k + "sse_x1"] = sse_1
    out[k + "ss1_x1"] = sst - sse_1
    out[k + "ss1_x2"] = sse_1 - sse
    x = X[0]
    h = sum(x[r] * inv[r][c] * x[c] for r in range(3) for c in range(3))
    out[k + "stdp1"] = math.sqrt(float(mse * h))
    e = y[0] - sum(bi * xi for bi, xi in zip(b, x))
    out[k + "resid1"] = e
    # e / sqrt(mse (1 - h)), rounded once: the square root of its square.
    out[k + "student1"] = signed_sqrt(e * e / (mse * (1 - h)) * (1 if e >= 0 else -1))

with open(base + "deep_expected.csv", "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["name", "value"])
    for key, v in out.items():
        w.writerow([key, repr(float(v))])
for key, v in out.items():
    print(key, float(v))
