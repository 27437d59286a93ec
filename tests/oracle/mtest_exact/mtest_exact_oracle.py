"""Multivariate tests on near-exact and exact fits: the data members under
data/ and, in exact rational arithmetic over the doubles read from them,
expected.json.

Members (fixed seed; every value written with 17 significant digits, so the
double read back is the one generated):
  two.csv    30 rows: x1, x2 small integers; y1 = 1000 + 2 x1 + 3 x2 and
             y2 = 700 + 2 x1 + 3 x2, each plus normal noise of spread 1e-7
             (two near-exact dependents whose difference does not depend
             on x1 or x2); y3 = 10 + x1 - x2 + noise of spread 2 (an
             ordinary one); ye = 5 + 2 x1 - x2 (fitted exactly).
  big.csv    a BY variable g, three groups of 30 rows: x1 = 1e6 + i + u,
             x2 = 1e6 + v (u, v uniform in 0 .. 10, three decimals);
             y1 = 3 x1 - 2 x2 and y2 = 3 x1 - 2 x2 + 5, each plus noise of
             spread 1e-7.
  sums.csv   24 rows: x1, x2, x3 uniform in 0 .. 10 with two decimals;
             y = 3 + 1.5 x1 - 2 x2 + 0.25 x3 + noise of spread 1e-7;
             y2 = 1 + 1.5 x1 - 2 x2 - x3 + noise of spread 0.5.
  sums_sscp.csv (TYPE=SSCP): the raw sums of sums.csv over (Intercept, x1,
             x2, x3, y, y2), each summed exactly and rounded once.

expected.json maps a case name to its checks; a case is one MTEST statement
on one model (the model, L with its constants and M are given beside the
numbers).  Per case: E and H of the transformed responses (M E M' and
M H M', H = (L B - c)' (L (X'X)^-1 L')^-1 (L B - c)); the eigenvalues theta
of (E + H)^-1 H and lambda = theta / (1 - theta) of E^-1 H; Wilks' lambda
det E / det(E + H), Pillai's trace, the Hotelling-Lawley trace and Roy's
greatest root ("inf" where E is singular in a direction H is not); Rao's F
for Wilks' lambda with its degrees of freedom and p-value; with one root
(s = 1) the exact F of every statistic, lambda (error df - p + 1) / q, and
its p-value.  Exact values are rounded once to doubles; roots, powers and
p-values (the regularised incomplete beta function) come from mpmath at 60
digits.

Usage: /usr/bin/python3 tests/oracle/mtest_exact/mtest_exact_oracle.py  (from the repository root)
"""
import csv
import json
import random
from fractions import Fraction

import mpmath as mp

mp.mp.dps = 60
base = "tests/oracle/mtest_exact/"
rng = random.Random(20261217)


def write_member(name, header, rows):
    with open(base + "data/" + name, "w", newline="") as fh:
        w = csv.writer(fh, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)


def g17(x):
    return "%.17g" % x


two_rows = []
for i in range(30):
    x1 = rng.randint(1, 60)
    x2 = rng.randint(0, 50)
    y1 = 1000 + 2 * x1 + 3 * x2 + rng.gauss(0, 1e-7)
    y2 = 700 + 2 * x1 + 3 * x2 + rng.gauss(0, 1e-7)
    y3 = 10 + x1 - x2 + rng.gauss(0, 2)
    ye = 5 + 2 * x1 - x2
    two_rows.append([str(x1), str(x2), g17(y1), g17(y2), g17(y3), str(ye)])
write_member("two.csv", ["x1", "x2", "y1", "y2", "y3", "ye"], two_rows)

big_rows = []
for g in (1, 2, 3):
    for i in range(1, 31):
        x1 = 1e6 + i + round(rng.uniform(0, 10), 3)
        x2 = 1e6 + round(rng.uniform(0, 10), 3)
        y1 = 3 * x1 - 2 * x2 + rng.gauss(0, 1e-7)
        y2 = 3 * x1 - 2 * x2 + 5 + rng.gauss(0, 1e-7)
        big_rows.append([str(g), g17(x1), g17(x2), g17(y1), g17(y2)])
write_member("big.csv", ["g", "x1", "x2", "y1", "y2"], big_rows)

sums_rows = []
for i in range(24):
    x1, x2, x3 = (round(rng.uniform(0, 10), 2) for _ in range(3))
    y = 3 + 1.5 * x1 - 2 * x2 + 0.25 * x3 + rng.gauss(0, 1e-7)
    y2 = 1 + 1.5 * x1 - 2 * x2 - x3 + rng.gauss(0, 0.5)
    sums_rows.append([g17(x1), g17(x2), g17(x3), g17(y), g17(y2)])
write_member("sums.csv", ["x1", "x2", "x3", "y", "y2"], sums_rows)


def doubles(rows, header, names):
    """The named columns of the rows as exact rationals of the doubles read."""
    at = [header.index(n) for n in names]
    return [[Fraction(float(r[j])) for j in at] for r in rows]


# The SSCP member: raw sums with the intercept, each exact and rounded once.
sums_names = ["x1", "x2", "x3", "y", "y2"]
cols = [[Fraction(1)] + r for r in doubles(sums_rows, sums_names, sums_names)]
labels = ["Intercept"] + sums_names
sscp = [["SSCP", labels[a]] + [g17(float(sum(c[a] * c[b] for c in cols))) for b in range(len(labels))]
        for a in range(len(labels))]
sscp.append(["N", ""] + [str(len(cols))] * len(labels))
write_member("sums_sscp.csv", ["_TYPE_", "_NAME_"] + labels, sscp)
with open(base + "data/sums_sscp.csv-metadata.json", "w") as fh:
    fh.write('{"type": "SSCP"}\n')


# --- exact linear algebra ---------------------------------------------------

def tr(A):
    return [list(r) for r in zip(*A)]


def mul(A, B):
    return [[sum(a * b for a, b in zip(r, c)) for c in zip(*B)] for r in A]


def inverse(A):
    n = len(A)
    M = [list(A[i]) + [Fraction(int(i == j)) for j in range(n)] for i in range(n)]
    for k in range(n):
        piv = next(i for i in range(k, n) if M[i][k] != 0)
        M[k], M[piv] = M[piv], M[k]
        d = M[k][k]
        M[k] = [v / d for v in M[k]]
        for i in range(n):
            if i != k and M[i][k] != 0:
                f = M[i][k]
                M[i] = [a - f * b for a, b in zip(M[i], M[k])]
    return [r[n:] for r in M]


def det(A):
    if len(A) == 1:
        return A[0][0]
    return A[0][0] * A[1][1] - A[0][1] * A[1][0]


def roots(H, D):
    """The roots of det(H - x D) = 0, largest first (order 1 or 2)."""
    if len(H) == 1:
        return [mp.mpf(H[0][0].numerator) / H[0][0].denominator / (mp.mpf(D[0][0].numerator) / D[0][0].denominator)]
    a = det(D)
    b = -(D[0][0] * H[1][1] + D[1][1] * H[0][0] - 2 * D[0][1] * H[0][1])
    c = det(H)
    a, b, c = (mp.mpf(v.numerator) / v.denominator for v in (a, b, c))
    d = mp.sqrt(b * b - 4 * a * c)
    return sorted([(-b + d) / (2 * a), (-b - d) / (2 * a)], reverse=True)


def f_upper(f, d1, d2):
    f, d1, d2 = mp.mpf(f), mp.mpf(d1), mp.mpf(d2)
    return mp.betainc(d2 / 2, d1 / 2, 0, d2 / (d2 + d1 * f), regularized=True)


def num(x):
    if x == mp.inf:
        return "inf"
    if isinstance(x, Fraction):
        return float(x)
    return float(x)


def case(rows, header, ys, xs, L, c, M, intercept=True):
    """One MTEST: L and c over the parameters (intercept first), M over ys."""
    data = doubles(rows, header, xs + ys)
    X = [([Fraction(1)] if intercept else []) + r[:len(xs)] for r in data]
    Y = [r[len(xs):] for r in data]
    n, p_ = len(X), len(X[0])
    XtXi = inverse(mul(tr(X), X))
    B = mul(XtXi, mul(tr(X), Y))
    R = [[Y[i][m] - sum(X[i][j] * B[j][m] for j in range(p_)) for m in range(len(ys))] for i in range(n)]
    E0 = mul(tr(R), R)
    D = [[v - cc for v in row] for row, cc in zip(mul(L, B), c)]
    H0 = mul(mul(tr(D), inverse(mul(mul(L, XtXi), tr(L)))), D)
    E = mul(mul(M, E0), tr(M))
    H = mul(mul(M, H0), tr(M))
    r, q, dfe = len(M), len(L), n - p_
    EH = [[E[i][j] + H[i][j] for j in range(r)] for i in range(r)]
    theta = roots(H, EH)
    singular = det(E) == 0
    lam = [mp.inf if abs(1 - t) < mp.mpf(10) ** -40 else t / (1 - t) for t in theta] if singular else roots(H, E)
    wilks = det(E) / det(EH)
    pillai = sum(mul(H, inverse(EH))[i][i] for i in range(r))
    hl = mp.inf if singular else sum(mul(inverse(E), H)[i][i] for i in range(r))
    roy = lam[0]
    out = {"E": [[num(v) for v in row] for row in E], "H": [[num(v) for v in row] for row in H],
           "theta": [num(t) for t in theta], "eigenvalue": [num(v) for v in lam],
           "wilks": num(wilks), "pillai": num(pillai), "hl": num(hl), "roy": num(roy),
           "error_df": dfe, "q": q, "p": r}
    s = min(r, q)
    # Rao's F of Wilks' lambda.
    den = r * r + q * q - 5
    t = mp.sqrt(mp.mpf(r * r * q * q - 4) / den) if den > 0 else mp.mpf(1)
    df1 = r * q
    df2 = 1 - mp.mpf(r * q) / 2 + (dfe + q + 1 - mp.mpf(r + q + 3) / 2) * t
    if wilks > 0:
        y = mp.power(mp.mpf(wilks.numerator) / wilks.denominator, 1 / t)
        f = (1 / y - 1) * df2 / df1
        out["wilks_f"] = [num(f), df1, num(df2), num(f_upper(f, df1, df2))]
    else:
        out["wilks_f"] = ["inf", df1, num(df2), 0.0]
    if s == 1:
        d2 = dfe - r + 1
        if lam[0] == mp.inf:
            out["f"] = ["inf", max(r, q), d2, 0.0]
        else:
            f = lam[0] * d2 / max(r, q)
            out["f"] = [num(f), max(r, q), d2, num(f_upper(f, max(r, q), d2))]
    return out


two_header = ["x1", "x2", "y1", "y2", "y3", "ye"]
sums_header = sums_names
I2 = [[Fraction(0), Fraction(1), Fraction(0)], [Fraction(0), Fraction(0), Fraction(1)]]
z2 = [Fraction(0), Fraction(0)]
x1_row = [[Fraction(0), Fraction(1), Fraction(0)]]
expected = {
    # model y1 y2 = x1 x2; mtest y1 - y2;  (L the identity on x1, x2)
    "difference": case(two_rows, two_header, ["y1", "y2"], ["x1", "x2"], I2, z2, [[1, -1]]),
    # mtest x1, y1 - y2;
    "x1_difference": case(two_rows, two_header, ["y1", "y2"], ["x1", "x2"], x1_row, [0], [[1, -1]]),
    # model y1 y3 = x1 x2; mtest;  (one near-exact dependent beside an ordinary one)
    "near_ordinary": case(two_rows, two_header, ["y1", "y3"], ["x1", "x2"], I2, z2, [[1, 0], [0, 1]]),
    # model y1 = x1 x2; mtest x1, x2;
    "near_alone": case(two_rows, two_header, ["y1"], ["x1", "x2"], I2, z2, [[1]]),
    # model ye y3 = x1 x2; mtest;  (ye fitted exactly)
    "exact_ordinary": case(two_rows, two_header, ["ye", "y3"], ["x1", "x2"], I2, z2, [[1, 0], [0, 1]]),
    # model y = x1 x2 x3; mtest x1 - 1.5, x2 + 2 / mstat=exact;  (the rows of the sums)
    "sums_near": case(sums_rows, sums_header, ["y"], ["x1", "x2", "x3"],
                      [[0, 1, 0, 0], [0, 0, 1, 0]], [Fraction(3, 2), Fraction(-2)], [[1]]),
    # model y y2 = x1 x2 x3; mtest y - y2, x3;
    "sums_difference": case(sums_rows, sums_header, ["y", "y2"], ["x1", "x2", "x3"],
                            [[0, 0, 0, 1]], [0], [[1, -1]]),
}
for g in (1, 2, 3):
    group = [r[1:] for r in big_rows if r[0] == str(g)]
    expected["big_difference_g%d" % g] = case(group, ["x1", "x2", "y1", "y2"], ["y1", "y2"], ["x1", "x2"],
                                              I2, z2, [[1, -1]])
with open(base + "expected.json", "w") as fh:
    json.dump(expected, fh, indent=1, sort_keys=True)
    fh.write("\n")
