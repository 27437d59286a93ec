"""Expected report tables of models without an intercept whose variables have
large means beside their spread (data/noint_large_means.csv,
cases_noint_large_means.json), and the expectations of the end-to-end program
tests/e2e/noint_large_means.lfx.

Usage (from the repository root):
    python3 tests/oracle/report/noint_large_means_oracle.py

Every value is computed in exact rational arithmetic (Python's fractions)
from the doubles the procedure reads (each CSV value converted to its double
first), then rounded once: the normal equations X'WX b = X'Wy solved
exactly, SSE = y'Wy - b'X'Wy, the inverse of X'WX for the standard errors,
nested fits for the sequential (Type I) sums of squares and b_j^2 / c_jj
for Type II.  Without an intercept the total is the uncorrected y'Wy on n
degrees of freedom, R-square is 1 - SSE / y'Wy and the adjusted R-square
1 - n (1 - R2) / (n - p).  p-values and confidence limits are left out
(they follow from t and the degrees of freedom, checked elsewhere).

A least-squares fit in doubles (lm's QR, or any sweep of raw sums) is itself
accurate here only to about 1e-16 times the squared ratio of mean to spread
for the error sum of squares, which is why the values are exact.
"""
import csv
import itertools
import json
import math
import os
import random
from fractions import Fraction

OUT = "tests/oracle/report"
DATA = os.path.join(OUT, "data", "noint_large_means.csv")


def make_data():
    rng = random.Random(20261216)
    noise = random.Random(7)  # x3 and x4: candidates that add little
    rows = []
    for _ in range(300):
        x1 = 1e6 + rng.gauss(0, 1)           # mean 1e6, standard deviation 1
        x2 = rng.gauss(0, 1)
        z = 1e8 + rng.gauss(0, 1)            # mean 1e8, standard deviation 1
        y = 10 * x1 + 2 * x2 + rng.gauss(0, 1)
        y8 = 3 * z + x2 + rng.gauss(0, 0.5)  # mean 3e8
        w = round(rng.uniform(0.5, 2), 3)
        f = rng.randint(1, 3)
        rows.append([x1, x2, z, y, y8, w, f, noise.gauss(0, 1), noise.gauss(0, 1)])
    with open(DATA, "w", newline="") as out:
        out.write("x1,x2,z,y,y8,w,f,x3,x4\n")
        for r in rows:
            out.write(",".join(str(v) if i == 6 else repr(float(v)) for i, v in enumerate(r)) + "\n")


def read_data():
    with open(DATA) as f:
        return [{k: Fraction(float(v)) for k, v in r.items()} for r in csv.DictReader(f)]


def solve(A, c):
    """The exact solution of A b = c (A symmetric positive definite)."""
    p = len(c)
    M = [A[i][:] + [c[i]] for i in range(p)]
    for k in range(p):
        for i in range(k + 1, p):
            f = M[i][k] / M[k][k]
            for j in range(k, p + 1):
                M[i][j] -= f * M[k][j]
    b = [Fraction(0)] * p
    for i in reversed(range(p)):
        b[i] = (M[i][p] - sum(M[i][j] * b[j] for j in range(i + 1, p))) / M[i][i]
    return b


def inverse(A):
    p = len(A)
    cols = [solve(A, [Fraction(int(i == j)) for i in range(p)]) for j in range(p)]
    return [[cols[j][i] for j in range(p)] for i in range(p)]


def sse_of(rows, dep, xs, weight):
    A = [[sum(weight(r) * r[a] * r[b] for r in rows) for b in xs] for a in xs]
    c = [sum(weight(r) * r[a] * r[dep] for r in rows) for a in xs]
    yy = sum(weight(r) * r[dep] * r[dep] for r in rows)
    b = solve(A, c)
    return yy - sum(bi * ci for bi, ci in zip(b, c)), A, b, yy


def report(rows, dep, xs, use_weight, use_freq):
    def weight(r):
        w = r["w"] if use_weight else Fraction(1)
        return w * (r["f"] if use_freq else 1)

    n = int(sum(r["f"] for r in rows)) if use_freq else len(rows)
    W = sum(weight(r) for r in rows)
    p = len(xs)
    sse, A, b, yy = sse_of(rows, dep, xs, weight)
    C = inverse(A)
    edf = n - p
    mse = sse / edf
    mss = yy - sse
    rmse = math.sqrt(float(mse))
    mean = float(sum(weight(r) * r[dep] for r in rows) / W)
    r2 = mss / yy
    # Type I: what each regressor adds to the ones before it
    type1, before = [], yy
    for k in range(1, p + 1):
        after = sse_of(rows, dep, xs[:k], weight)[0]
        type1.append(float(before - after))
        before = after
    estimates = []
    for k, name in enumerate(xs):
        se = math.sqrt(float(mse * C[k][k]))
        estimates.append({"Variable": name, "DF": 1, "Estimate": float(b[k]), "StdErr": se,
                          "tValue": float(b[k]) / se, "TypeISS": type1[k],
                          "TypeIISS": float(b[k] * b[k] / C[k][k])})
    return {
        "nobs": {"read": len(rows), "used": len(rows)},
        "ANOVA": {"model": {"DF": p, "SS": float(mss), "MS": float(mss / p), "FValue": float((mss / p) / mse)},
                  "error": {"DF": edf, "SS": float(sse), "MS": float(mse)},
                  "total": {"DF": n, "SS": float(yy)},
                  "total_label": "uncorrected"},
        "FitStatistics": {"RootMSE": rmse, "DependentMean": mean, "CoeffVar": 100 * rmse / mean,
                          "RSquare": float(r2), "AdjRSq": float(1 - n * (1 - r2) / edf)},
        "ParameterEstimates": estimates,
    }


def main():
    make_data()
    rows = read_data()
    cases = []

    def add(name, statements, note, dep, xs, use_weight=False, use_freq=False):
        cases.append({"name": name, "data": ["noint_large_means"],
                      "program": "proc lfx data=rpt.noint_large_means; model %s = %s / noint ss1 ss2; %srun; quit;"
                                 % (dep, " ".join(xs), statements),
                      "note": note,
                      "dependents": {dep: report(rows, dep, xs, use_weight, use_freq)}})

    add("noint_large_mean", "", "x1 with mean 1e6 and standard deviation 1, y near 10 x1 (mean 1e7): "
        "an error sum of squares 1e-15 of the total.", "y", ["x1", "x2"])
    add("noint_large_mean_weight_freq", "weight w; freq f; ", "The same with WEIGHT and FREQ.", "y", ["x1", "x2"],
        True, True)
    add("noint_mean_1e8", "", "z with mean 1e8 and standard deviation 1, y8 near 3 z (mean 3e8): "
        "an error sum of squares 1e-20 of the total.", "y8", ["z", "x2"])
    with open(os.path.join(OUT, "cases_noint_large_means.json"), "w") as out:
        json.dump({"cases": cases}, out, indent=1)
        out.write("\n")
    write_e2e(rows)


def write_e2e(rows):
    """tests/e2e/noint_large_means.expect: FORWARD selection (x1 enters, then
    x2; then y8 on the group {z x2} and on z and x2), RSQUARE (also with
    BEST=3 on x1 .. x4), a model that ADD grows, and OUTPUT OUT= statistics,
    on the same data."""
    one = lambda r: Fraction(1)
    sse1, A1, b1, _ = sse_of(rows, "y", ["x1"], one)
    sse2, A2, b2, _ = sse_of(rows, "y", ["x1", "x2"], one)
    n = len(rows)
    rmse1 = math.sqrt(float(sse1 / (n - 1)))
    rmse2 = math.sqrt(float(sse2 / (n - 2)))
    e = lambda v: "%.7E" % float(v)
    sse8, _, _, yy8 = sse_of(rows, "y8", ["z", "x2"], one)
    f_group = ((yy8 - sse8) / 2) / (sse8 / (n - 2))
    sse_z = sse_of(rows, "y8", ["z"], one)[0]
    # leverage and RSTUDENT of row 1 for y on x1 x2
    C2 = inverse(A2)
    r0 = rows[0]
    x = [r0["x1"], r0["x2"]]
    h = sum(x[i] * C2[i][j] * x[j] for i in range(2) for j in range(2))
    e0 = r0["y"] - b2[0] * x[0] - b2[1] * x[1]
    s2 = (sse2 - e0 * e0 / (1 - h)) / (n - 2 - 1)
    h1 = float(h)
    rstudent1 = float(e0) / math.sqrt(float(s2)) / math.sqrt(float(1 - h))
    with open(DATA) as f:
        first_row = f.read().splitlines()[1].split(",")
    f_z = (yy8 - sse_z) / (sse_z / (n - 1))
    lines = [
        "# Written by tests/oracle/report/noint_large_means_oracle.py (exact rational",
        "# arithmetic): the error sums of squares and mean squares of y on x1 and on",
        "# x1 x2 without an intercept, C(p) of RSQUARE, and the OUTEST= rows.",
        "exit 0",
        "out %s  %s" % (e(sse1), e(sse1 / (n - 1))),
        "out %s  %s" % (e(sse2), e(sse2 / (n - 2))),
        "near fwd.csv 1e-9 MODEL1,PARMS,y,%r,%r,%r,-1" % (rmse2, float(b2[0]), float(b2[1])),
        # not an exact fit: SSE is about 1e-14 of the uncorrected total
        "noout fits the dependent variable exactly",
        # RSQUARE with C(p), MSE and SSE: Cp = SSE_p / MSE(x1 x2) - (n - 2 p)
        "out %s  %s  %s  x1" % (e(sse1 / (sse2 / (n - 2)) - (n - 2)), e(sse1 / (n - 1)), e(sse1)),
        "out %s  %s  %s  x1 x2" % (e(sse2 / (sse2 / (n - 2)) - (n - 4)), e(sse2 / (n - 2)), e(sse2)),
        "near added.csv 1e-9 MODEL1,PARMS,y,%r,,%r,-1," % (rmse1, float(b1[0])),
        # FORWARD with DETAILS on the group {z x2} of y8: the F value of its
        # entry (about 5e19, printed in eight significant digits, its exponent
        # with "E" as in the columns beside it) on 2 and
        # n - 2 degrees of freedom
        "out 2     %d  %s" % (n - 2, "%.8G" % float(f_group)),
        # and, with z and x2 as variables, the F value of z's entry on 1 and
        # n - 1 degrees of freedom
        "out z              1     %d  1.0000000      1.00000000  %s" % (n - 1, "%.8G" % float(f_z)),
        # OUTPUT OUT= of y on x1 x2: the leverage and the studentized deleted
        # residual of the first row.  A residual y - x'b of y near 1e7 keeps
        # about 1e-9 of its digits with b in doubles (the last bit of b
        # times x), hence the wider tolerance.
        "near o.csv 1e-8 %s,%r,%r" % (",".join(first_row), h1, rstudent1),
        "nolog ERROR",
        "nolog WARNING",
    ]
    # RSQUARE BEST=3 on x1 .. x4: the three best models of each size and
    # their error sums of squares, by enumerating all fifteen
    names = ["x1", "x2", "x3", "x4"]
    for k in range(1, 5):
        ranked = sorted((sse_of(rows, "y", list(c), one)[0], c) for c in itertools.combinations(names, k))
        for v, c in ranked[:3]:
            lines.insert(-2, "out %s  %s" % (e(v), " ".join(c)))
    with open("tests/e2e/noint_large_means.expect", "w") as out:
        out.write("\n".join(lines) + "\n")


main()
