"""Expected values of the sums-alone table, by least squares over the
rationals (fractions.Fraction over the doubles data/rows.csv parses to);
square roots, eigenvectors and p-values with mpmath at 50 digits.

Writes expected.json: for each dependent of MODEL y y2 = x1 x2 x3 (on all
24 rows) and of MODEL e = t (on the twelve rows of the exact set): the
error sum of squares, the estimates and their standard errors, the Type I
and Type II sums of squares, the numerator mean squares and F of the
tests t1 (x2 = -2) and t2 (x2 + 2 = 0, x3 = 0.25), and the root mean
squared error of the ridge rows at 0.05 and of the principal-component row
omitting one component.  Rerun from the repository root:

    /usr/bin/python3 tests/oracle/near_exact_sums/near_exact_sums_oracle.py
"""
import json
import os
from fractions import Fraction as F
from mpmath import mp, mpf, sqrt, matrix, eigsy, fdiv
from mpmath import betainc

mp.dps = 50
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "data", "rows.csv")) as f:
    head = f.readline().strip().split(",")
    rows = [[None if v == "" else F(float(v)) for v in line.strip().split(",")] for line in f]
col = {h: [r[i] for r in rows] for i, h in enumerate(head)}


def solve(A, b):
    n = len(A)
    M = [list(A[i]) + [b[i]] for i in range(n)]
    for c in range(n):
        p = next(r for r in range(c, n) if M[r][c] != 0)
        M[c], M[p] = M[p], M[c]
        for r in range(n):
            if r != c and M[r][c] != 0:
                f = M[r][c] / M[c][c]
                M[r] = [a - f * bb for a, bb in zip(M[r], M[c])]
    return [M[i][n] / M[i][i] for i in range(n)]


def inverse(A):
    n = len(A)
    return [list(c) for c in zip(*[solve(A, [F(int(i == j)) for i in range(n)]) for j in range(n)])]


def fit(X, y):
    """X: list of columns (intercept first).  SSE, b, inverse of X'X."""
    k = len(X)
    A = [[sum(a * b for a, b in zip(X[i], X[j])) for j in range(k)] for i in range(k)]
    c = [sum(a * b for a, b in zip(X[i], y)) for i in range(k)]
    b = solve(A, c)
    sse = sum((yy - sum(b[j] * X[j][i] for j in range(k))) ** 2 for i, yy in enumerate(y))
    return sse, b, inverse(A)


def fl(q):
    return float(mpf(q.numerator) / q.denominator) if isinstance(q, F) else float(q)


def fsqrt(q):
    return float(sqrt(mpf(q.numerator) / q.denominator))


def prob_f(fv, d1, d2):
    x = mpf(d2) / (d2 + d1 * fv)
    return float(betainc(mpf(d2) / 2, mpf(d1) / 2, 0, x, regularized=True))


def model(names, yname, n_rows):
    X = [[F(1)] * n_rows] + [col[v][:n_rows] for v in names]
    y = col[yname][:n_rows]
    n = n_rows
    k = len(X)
    sse, b, C = fit(X, y)
    edf = n - k
    out = {"sse": fl(sse), "estimates": [fl(v) for v in b]}
    mse = sse / edf
    out["stderr"] = [fsqrt(mse * C[j][j]) for j in range(k)]
    # Type I: the reductions in order; Type II: each regressor last.
    ss1 = []
    prev = sum((v - sum(y) / n) ** 2 for v in y)
    total = prev
    ss1.append(sum(y) ** 2 / n)
    for j in range(1, k):
        s_j, _, _ = fit(X[: j + 1], y)
        ss1.append(prev - s_j)
        prev = s_j
    ss2 = []
    for j in range(k):
        s_j, _, _ = fit(X[:j] + X[j + 1:], y)
        ss2.append(s_j - sse)
    out["ss1"] = [fl(v) for v in ss1]
    out["ss2"] = [fl(v) for v in ss2]
    out["total"] = fl(total)

    def test(L, c):
        # numerator SS = (Lb - c)' (L C L')^-1 (Lb - c)
        r = [sum(Li[j] * b[j] for j in range(k)) - ci for Li, ci in zip(L, c)]
        LCL = [[sum(L[i][a] * C[a][bb] * L[j][bb] for a in range(k) for bb in range(k)) for j in range(len(L))]
               for i in range(len(L))]
        ss = sum(ri * si for ri, si in zip(r, solve(LCL, r)))
        ms = ss / len(L)
        res = {"ms": fl(ms)}
        if sse > 0:
            fv = ms / mse
            res["f"] = fl(fv)
            res["p"] = prob_f(mpf(fv.numerator) / fv.denominator, len(L), edf)
        return res

    if names == ["x1", "x2", "x3"]:
        out["t1"] = test([[0, 0, 1, 0]], [F(-2)])
        out["t2"] = test([[0, 0, 1, 0], [0, 0, 0, 1]], [F(-2), F(1, 4)])
        out["ridge"] = ridge(X[1:], y, n)
    return out


def ridge(X, y, n):
    """RMSE of the ridge fit at k = 0.05 and of the fit omitting the smallest component."""
    N = len(X)
    means = [sum(c) / n for c in X]
    ym = sum(y) / n
    Cxx = [[sum((a - means[i]) * (bb - means[j]) for a, bb in zip(X[i], X[j])) for j in range(N)] for i in range(N)]
    cxy = [sum((a - means[i]) * (v - ym) for a, v in zip(X[i], y)) for i in range(N)]
    cyy = sum((v - ym) ** 2 for v in y)
    res = {}
    # Ridge on the correlation scale: (R + kI) z = r, b_j = z_j sqrt(syy / sjj) -> in raw units
    # b = D^-1 (R + kI)^-1 D^-1 cxy with D = diag(sqrt(Cjj)).
    k = F(1, 20)
    d = [sqrt(mpf(Cxx[j][j].numerator) / Cxx[j][j].denominator) for j in range(N)]
    R = matrix(N, N)
    for i in range(N):
        for j in range(N):
            R[i, j] = mpf(Cxx[i][j].numerator) / Cxx[i][j].denominator / (d[i] * d[j])
    r = matrix(N, 1)
    for i in range(N):
        r[i] = mpf(cxy[i].numerator) / cxy[i].denominator / d[i]
    Cm = matrix(N, N)
    for i in range(N):
        for j in range(N):
            Cm[i, j] = mpf(Cxx[i][j].numerator) / Cxx[i][j].denominator
    cx = matrix(N, 1)
    for i in range(N):
        cx[i] = mpf(cxy[i].numerator) / cxy[i].denominator
    yy = mpf(cyy.numerator) / cyy.denominator

    def sse_of(bstd):
        bb = matrix(N, 1)
        for j in range(N):
            bb[j] = bstd[j] / d[j]
        return yy - 2 * (bb.T * cx)[0] + (bb.T * Cm * bb)[0]

    z = mp.lu_solve(R + mpf(k.numerator) / k.denominator * mp.eye(N), r)
    res["ridge_0.05_rmse"] = float(sqrt(sse_of(z) / (n - 1 - N)))
    E, Q = eigsy(R)
    order = sorted(range(N), key=lambda l: -E[l])
    z = matrix(N, 1)
    for l in order[:-1]:
        v = Q[:, l]
        z += v * ((v.T * r)[0] / E[l])
    res["pcomit_1_rmse"] = float(sqrt(sse_of(z) / (n - 1 - (N - 1))))
    return res


expected = {
    "y": model(["x1", "x2", "x3"], "y", 24),
    "y2": model(["x1", "x2", "x3"], "y2", 24),
    "e": model(["t"], "e", 12),
}
with open(os.path.join(here, "expected.json"), "w") as f:
    json.dump(expected, f, indent=1)
    f.write("\n")
print(json.dumps(expected, indent=1))
