#!/usr/bin/python3
"""Observation statistics of restricted fits at regressor means 1e8 (spread
about 10), in exact rational arithmetic (fractions; the square roots with
mpmath at 60 digits).

Writes data/large_means.csv (30 rows: x1 x2 x3 near 1e8, y near 5) and
data/restricted_leverage.csv (case,obs,statistic,value) for two restricted
fits, each computed as the equivalent unrestricted fit on the data's exact
binary values:
  x3_zero:  restrict x3 = 0      ->  y on 1, x1, x2
  x1_is_x2: restrict x1 = x2     ->  y on 1, x1 + x2, x3
Statistics (p = the restricted fit's parameters, s2 = SSE / (n - p)):
  h, stdp = sqrt(h s2), student = e / sqrt(s2 (1 - h)), press = e / (1 - h),
  cookd = h e^2 / ((1 - h)^2 p s2), rstudent, dffits, covratio,
  lclm/uclm = yhat -/+ t(0.975, n - p) stdp, lcl/ucl = yhat -/+ t stdi with
  stdi = sqrt((1 + h) s2) (t from scipy); for x3_zero also the DFBETAS of
  the intercept, x1 and x2 (dfb_NAME = (C x)_k e / ((1 - h) sqrt(s2_(i) C_kk)),
  C the inverse of X'X, s2_(i) the error variance without observation i).
Rerun from anywhere: /usr/bin/python3 tests/oracle/revisions/restricted_leverage_oracle.py
"""
import csv
import os
import random
from fractions import Fraction as F

import mpmath
from scipy import stats

mpmath.mp.dps = 60
here = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20261217)
n = 30
rows = []
for i in range(n):
    x = ["%.2f" % (1e8 + rng.uniform(-10, 10)) for _ in range(3)]
    d = [float(v) - 1e8 for v in x]
    y = "%.3f" % (5 + 0.3 * d[0] - 0.2 * d[1] + 0.1 * d[2] + rng.gauss(0, 1))
    rows.append(x + [y])
with open(os.path.join(here, "data", "large_means.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["x1", "x2", "x3", "y"])
    w.writerows(rows)

# The exact values of the doubles the CSV reader gives.
X = [[F(float(v)) for v in r[:3]] for r in rows]
Y = [F(float(r[3])) for r in rows]


def solve(A, b):
    m = len(A)
    M = [list(A[i]) + [b[i]] for i in range(m)]
    for c in range(m):
        p = next(r for r in range(c, m) if M[r][c] != 0)
        M[c], M[p] = M[p], M[c]
        for r in range(m):
            if r != c and M[r][c] != 0:
                f = M[r][c] / M[c][c]
                M[r] = [a - f * b for a, b in zip(M[r], M[c])]
    return [M[i][m] / M[i][i] for i in range(m)]


def inverse(A):
    m = len(A)
    cols = [solve(A, [F(int(i == j)) for i in range(m)]) for j in range(m)]
    return [[cols[j][i] for j in range(m)] for i in range(m)]


def fit(design, names=None):
    p = len(design[0])
    XtX = [[sum(r[i] * r[j] for r in design) for j in range(p)] for i in range(p)]
    C = inverse(XtX)
    b = [sum(C[i][j] * sum(r[j] * y for r, y in zip(design, Y)) for j in range(p)) for i in range(p)]
    yhat = [sum(bi * xi for bi, xi in zip(b, r)) for r in design]
    e = [y - f for y, f in zip(Y, yhat)]
    h = [sum(r[i] * C[i][j] * r[j] for i in range(p) for j in range(p)) for r in design]
    sse = sum(v * v for v in e)
    df = n - p
    s2 = sse / df
    t = mpmath.mpf(stats.t.ppf(0.975, df))
    out = []
    for i in range(n):
        hi, ei = h[i], e[i]
        s2i = (sse - ei * ei / (1 - hi)) / (df - 1)
        m = lambda q: mpmath.mpf(q.numerator) / q.denominator
        stdp = mpmath.sqrt(m(hi * s2))
        rstudent = m(ei) / mpmath.sqrt(m(s2i * (1 - hi)))
        stdi = mpmath.sqrt(m((1 + hi) * s2))
        extra = {}
        for k, name in enumerate(names or []):
            cx = sum(C[k][j] * design[i][j] for j in range(p))
            extra["dfb_" + name] = m(cx * ei / (1 - hi)) / mpmath.sqrt(m(s2i * C[k][k]))
        out.append(dict(extra, **{
            "h": m(hi),
            "stdp": stdp,
            "student": m(ei) / mpmath.sqrt(m(s2 * (1 - hi))),
            "press": m(ei / (1 - hi)),
            "cookd": m(hi * ei * ei / ((1 - hi) ** 2 * p * s2)),
            "rstudent": rstudent,
            "dffits": rstudent * mpmath.sqrt(m(hi / (1 - hi))),
            "covratio": m((s2i / s2) ** p / (1 - hi)),
            "lclm": m(yhat[i]) - t * stdp,
            "uclm": m(yhat[i]) + t * stdp,
            "lcl": m(yhat[i]) - t * stdi,
            "ucl": m(yhat[i]) + t * stdi,
        }))
    return out


cases = {
    "x3_zero": [[F(1), r[0], r[1]] for r in X],
    "x1_is_x2": [[F(1), r[0] + r[1], r[2]] for r in X],
}
with open(os.path.join(here, "data", "restricted_leverage.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["case", "obs", "statistic", "value"])
    for name, design in cases.items():
        names = ["Intercept", "x1", "x2"] if name == "x3_zero" else None
        for i, st in enumerate(fit(design, names), start=1):
            for k, v in st.items():
                w.writerow([name, i, k, mpmath.nstr(v, 20)])
