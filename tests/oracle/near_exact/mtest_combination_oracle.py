"""MTEST where a combination of ordinary dependents is near-exact: the data
members and, in exact rational arithmetic over the doubles read,
mtest_combination_expected.json.

Members (fixed seed; every value written with 17 significant digits, so the
double read back is the one generated):
  data/mtest_two.csv    30 rows: x1, x2 = round(uniform(0, 100), 3);
      y1 = 1000 + 2 x1 + 3 x2 + N(0, 1); y2 = y1 - 500 - 3e-8 x1 +
      N(0, 1e-7): two measurements of one quantity, neither near-exact on
      its own, whose difference is.
  data/mtest_cents.csv  30 rows: x1, x2 as above; two parts p1 = round(1e5
      + 300 x1 + N(0, 5000), 2), p2 = round(5e4 + 200 x2 + N(0, 5000), 2)
      and their total rounded to cents from the unrounded parts: total -
      p1 - p2 is the cents' rounding.
  data/mtest_mtcars.csv R's mtcars (mpg, qsec, wt, hp), for a hypothesis
      with a constant and a transform whose coefficients do not sum to 0.

Cases (one MTEST statement each; L over the parameters with the intercept
first, its constants c, and M over the dependents): E = M E0 M' and H = M
(L B - c)' (L (X'X)^-1 L')^-1 (L B - c) M'; Wilks' lambda det E / det(E +
H), Pillai's trace tr H (E + H)^-1, the Hotelling-Lawley trace tr E^-1 H
(exact fractions); Roy's greatest root and the eigenvalues theta of (E +
H)^-1 H from mpmath at 80 digits; Rao's F of Wilks' lambda with its
degrees of freedom and p-value (the regularised incomplete beta function
of mpmath); with one root (s = 1) the exact F of every statistic.

Usage: /usr/bin/python3 tests/oracle/near_exact/mtest_combination_oracle.py  (from the repository root)
"""
import csv
import json
import os
import random
import sys
from fractions import Fraction

import mpmath as mp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rational import solve  # noqa: E402

mp.mp.dps = 80
base = os.path.join(os.path.dirname(os.path.abspath(__file__)), "")
rng = random.Random(93001)


def g17(x):
    return "%.17g" % x


def write_member(name, header, rows):
    with open(base + "data/" + name, "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)


two = []
for i in range(30):
    x1 = round(rng.uniform(0, 100), 3)
    x2 = round(rng.uniform(0, 100), 3)
    y1 = 1000 + 2 * x1 + 3 * x2 + rng.gauss(0, 1)
    y2 = y1 - 500 - 3e-8 * x1 + rng.gauss(0, 1) * 1e-7
    two.append([g17(x1), g17(x2), g17(y1), g17(y2)])
write_member("mtest_two.csv", ["x1", "x2", "y1", "y2"], two)

cents = []
for i in range(30):
    x1 = round(rng.uniform(0, 100), 3)
    x2 = round(rng.uniform(0, 100), 3)
    a = 1e5 + 300 * x1 + rng.gauss(0, 5000)
    b = 5e4 + 200 * x2 + rng.gauss(0, 5000)
    cents.append([g17(x1), g17(x2), "%.2f" % a, "%.2f" % b, "%.2f" % (a + b)])
write_member("mtest_cents.csv", ["x1", "x2", "p1", "p2", "total"], cents)

# mtcars (R's datasets): mpg, qsec, wt, hp.
MTCARS = """21 16.46 2.62 110
21 17.02 2.875 110
22.8 18.61 2.32 93
21.4 19.44 3.215 110
18.7 17.02 3.44 175
18.1 20.22 3.46 105
14.3 15.84 3.57 245
24.4 20 3.19 62
22.8 22.9 3.15 95
19.2 18.3 3.44 123
17.8 18.9 3.44 123
16.4 17.4 4.07 180
17.3 17.6 3.73 180
15.2 18 3.78 180
10.4 17.98 5.25 205
10.4 17.82 5.424 215
14.7 17.42 5.345 230
32.4 19.47 2.2 66
30.4 18.52 1.615 52
33.9 19.9 1.835 65
21.5 20.01 2.465 97
15.5 16.87 3.52 150
15.2 17.3 3.435 150
13.3 15.41 3.84 245
19.2 17.05 3.845 175
27.3 18.9 1.935 66
26 16.7 2.14 91
30.4 16.9 1.513 113
15.8 14.5 3.17 264
19.7 15.5 2.77 175
15 14.6 3.57 335
21.4 18.6 2.78 109"""
write_member("mtest_mtcars.csv", ["mpg", "qsec", "wt", "hp"], [line.split() for line in MTCARS.splitlines()])


def read(name):
    with open(base + "data/" + name) as fh:
        rows = list(csv.reader(fh))
    return rows[0], [[Fraction(float(v)) for v in r] for r in rows[1:]]


# --- exact linear algebra ---------------------------------------------------

def tr(A):
    return [list(r) for r in zip(*A)]


def mul(A, B):
    return [[sum((a * b for a, b in zip(r, c)), Fraction(0)) for c in zip(*B)] for r in A]


def inverse(A):
    n = len(A)
    cols = solve(A, [[Fraction(int(i == j)) for i in range(n)] for j in range(n)])
    return tr(cols)


def det(A):
    A = [list(r) for r in A]
    n, d = len(A), Fraction(1)
    for k in range(n):
        piv = next((i for i in range(k, n) if A[i][k] != 0), None)
        if piv is None:
            return Fraction(0)
        if piv != k:
            A[k], A[piv] = A[piv], A[k]
            d = -d
        d *= A[k][k]
        for i in range(k + 1, n):
            f = A[i][k] / A[k][k]
            A[i] = [a - f * b for a, b in zip(A[i], A[k])]
    return d


def mpf(x):
    return mp.mpf(x.numerator) / x.denominator


def f_upper(f, d1, d2):
    f, d1, d2 = mp.mpf(f), mp.mpf(d1), mp.mpf(d2)
    return mp.betainc(d2 / 2, d1 / 2, 0, d2 / (d2 + d1 * f), regularized=True)


def case(member, ys, xs, L, c, M):
    header, data = read(member)
    X = [[Fraction(1)] + [r[header.index(x)] for x in xs] for r in data]
    Y = [[r[header.index(y)] for y in ys] for r in data]
    n, p_ = len(X), len(X[0])
    XtXi = inverse(mul(tr(X), X))
    B = mul(XtXi, mul(tr(X), Y))
    R = [[Y[i][m] - sum(X[i][j] * B[j][m] for j in range(p_)) for m in range(len(ys))] for i in range(n)]
    E0 = mul(tr(R), R)
    L = [[Fraction(v) for v in row] for row in L]
    M = [[Fraction(v) for v in row] for row in M]
    D = [[v - Fraction(cc) for v in row] for row, cc in zip(mul(L, B), c)]
    H0 = mul(mul(tr(D), inverse(mul(mul(L, XtXi), tr(L)))), D)
    E = mul(mul(M, E0), tr(M))
    H = mul(mul(M, H0), tr(M))
    r, q, dfe = len(M), len(L), n - p_
    EH = [[E[i][j] + H[i][j] for j in range(r)] for i in range(r)]
    wilks = det(E) / det(EH)
    pillai = sum(mul(H, inverse(EH))[i][i] for i in range(r))
    EiH = mul(inverse(E), H)
    hl = sum(EiH[i][i] for i in range(r))
    lam = sorted((mp.re(v) for v in mp.eig(mp.matrix([[mpf(v) for v in row] for row in EiH]))[0]), reverse=True)
    theta = [v / (1 + v) for v in lam]
    s = min(r, q)
    out = {"E": [[float(v) for v in row] for row in E], "H": [[float(v) for v in row] for row in H],
           "theta": [float(t) for t in theta[:s]], "eigenvalue": [float(v) for v in lam[:s]],
           "cancorr": [float(mp.sqrt(t)) for t in theta[:s]],
           "wilks": float(wilks), "pillai": float(pillai), "hl": float(hl), "roy": float(lam[0]),
           "error_df": dfe, "q": q, "p": r}
    den = r * r + q * q - 5
    t = mp.sqrt(mp.mpf(r * r * q * q - 4) / den) if den > 0 else mp.mpf(1)
    df1 = r * q
    df2 = 1 - mp.mpf(r * q) / 2 + (dfe + q + 1 - mp.mpf(r + q + 3) / 2) * t
    y = mp.power(mpf(wilks), 1 / t)
    f = (1 / y - 1) * df2 / df1
    out["wilks_f"] = [float(f), df1, float(df2), float(f_upper(f, df1, df2))]
    if s == 1:
        d2 = dfe - r + 1
        f = lam[0] * d2 / max(r, q)
        out["f"] = [float(f), max(r, q), d2, float(f_upper(f, max(r, q), d2))]
    return out


ALL2 = [[0, 1, 0], [0, 0, 1]]
X1 = [[0, 1, 0]]
expected = {
    # model y1 y2 = x1 x2; m1: mtest y1 - y2 / print canprint;
    "two_difference": case("mtest_two.csv", ["y1", "y2"], ["x1", "x2"], ALL2, [0, 0], [[1, -1]]),
    # m2: mtest x1, y1 - y2;
    "two_x1_difference": case("mtest_two.csv", ["y1", "y2"], ["x1", "x2"], X1, [0], [[1, -1]]),
    # m3: mtest x1 = 2 / print;  (no M)
    "two_x1_is_2": case("mtest_two.csv", ["y1", "y2"], ["x1", "x2"], X1, [2], [[1, 0], [0, 1]]),
    # m4: mtest / canprint;  (no L, no M)
    "two_all": case("mtest_two.csv", ["y1", "y2"], ["x1", "x2"], ALL2, [0, 0], [[1, 0], [0, 1]]),
    # m5: mtest x1, y1;  (no near-exact direction: known from sums too)
    "two_x1_y1": case("mtest_two.csv", ["y1", "y2"], ["x1", "x2"], X1, [0], [[1, 0]]),
    # model p1 p2 total = x1 x2; c1: mtest total - p1 - p2 / print;
    "cents_rounding": case("mtest_cents.csv", ["p1", "p2", "total"], ["x1", "x2"], ALL2, [0, 0], [[-1, -1, 1]]),
    # c2: mtest x1 / print;  (no M: three dependents)
    "cents_x1": case("mtest_cents.csv", ["p1", "p2", "total"], ["x1", "x2"], X1, [0],
                     [[1, 0, 0], [0, 1, 0], [0, 0, 1]]),
    # c3: mtest x2, total - p1, p2;
    "cents_x2_parts": case("mtest_cents.csv", ["p1", "p2", "total"], ["x1", "x2"], [[0, 0, 1]], [0],
                           [[-1, 0, 1], [0, 1, 0]]),
    # model mpg qsec = wt hp; mtest mpg + qsec, wt = -1.5 / print;
    "mtcars_sum": case("mtest_mtcars.csv", ["mpg", "qsec"], ["wt", "hp"], X1, [Fraction(-3, 2)], [[1, 1]]),
}
with open(base + "mtest_combination_expected.json", "w") as fh:
    json.dump(expected, fh, indent=1, sort_keys=True)
    fh.write("\n")
