"""Expectations of tests/e2e/exact_fits_rows.lfx by least squares over the
rationals (fractions.Fraction over the doubles the CSV text parses to;
square roots and p-values with mpmath at 50 digits).  Writes
tests/e2e/exact_fits_rows.expect (its first line names this script).

- LACKFIT on exact_lackfit.csv (model y = x): the pure error of replicates
  that agree to about 1e-9 (its sum of squares 3.04e-18, not 0) and the
  lack-of-fit F it divides (finite, not "I").
- RESTRICT INTERCEPT = 0 on exact_bigmean.csv (model y = x1 x2, means
  1e7): the fit through the origin, whose intercept is 0 with a standard
  error of exactly 0, and the slopes with their standard errors.
- The exact fit of y = 2 x1 on x1 x2 x3 (exact_zero.csv): the intercept,
  x2 and x3 are 0 with standard errors of 0, so their t, p-values and
  squared partial correlations are 0/0 (missing) and their Type II sums
  of squares 0; x1 has an infinite t, a p-value of 0 and squared partial
  correlations of 1.

Rerun from the repository root (after make_data.py):

    /usr/bin/python3 tests/oracle/exact_rows/exact_rows_oracle.py
"""
import os
from fractions import Fraction as F
from mpmath import mp, mpf, sqrt, betainc

mp.dps = 50
here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.join(here, "..", "..", "e2e")


def read(name):
    with open(os.path.join(e2e, "data", name)) as f:
        head = f.readline().strip().split(",")
        rows = [[F(float(v)) for v in line.strip().split(",")] for line in f]
    return {h: [r[i] for r in rows] for i, h in enumerate(head)}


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


def fit(X, y):
    k = len(X)
    A = [[sum(a * b for a, b in zip(X[i], X[j])) for j in range(k)] for i in range(k)]
    c = [sum(a * b for a, b in zip(X[i], y)) for i in range(k)]
    b = solve(A, c)
    sse = sum((yy - sum(b[j] * X[j][i] for j in range(k))) ** 2 for i, yy in enumerate(y))
    diag = [solve(A, [F(int(i == j)) for i in range(k)])[j] for j in range(k)]
    return sse, b, diag


def m(q):
    return mpf(q.numerator) / q.denominator


def prob_f(fv, d1, d2):
    return float(betainc(mpf(d2) / 2, mpf(d1) / 2, 0, mpf(d2) / (d2 + d1 * fv), regularized=True))


lines = ["# Written by tests/oracle/exact_rows/exact_rows_oracle.py: do not edit.",
         "exit 0", "nolog ERROR", "nolog WARNING"]
# The tables of the first step (LACKFIT) and the second (RESTRICT), found by name.
find = ('[t for t in (lambda walk: walk(walk, doc["steps"][%d]))(lambda walk, n: ([n] if "rows" in n else []) + '
        '[x for c in (n.get("children") or []) + (n.get("output") or []) for x in walk(walk, c)]) '
        'if t["name"] == "%s"][%d]["rows"]')

d = read("exact_lackfit.csv")
n = len(d["y"])
sse, b, _ = fit([[F(1)] * n, d["x"]], d["y"])
pe = F(0)
for x in set(d["x"]):
    ys = [y for xx, y in zip(d["x"], d["y"]) if xx == x]
    mean = sum(ys) / len(ys)
    pe += sum((y - mean) ** 2 for y in ys)
pe_df = n - len(set(d["x"]))
lof = sse - pe
lof_df = n - 2 - pe_df
fv = (lof / lof_df) / (pe / pe_df)
anova = find % (0, "ANOVA", 0)
row = '[r for r in %s if r["Source"] == "%s"][0]'
lines.append("# LACKFIT: the pure error of replicates that agree to 1e-9, and a finite F")
lines.append('json abs(%s["SS"] / %r - 1) < 1e-9' % (row % (anova, "Pure Error"), float(pe)))
lines.append('json %s["DF"] == %d' % (row % (anova, "Pure Error"), pe_df))
lines.append('json abs(%s["SS"] / %r - 1) < 1e-9' % (row % (anova, "Lack of Fit"), float(lof)))
lines.append('json abs(%s["FValue"] / %r - 1) < 1e-9' % (row % (anova, "Lack of Fit"), float(fv)))
lines.append('json abs(%s["ProbF"] / %r - 1) < 1e-8' % (row % (anova, "Lack of Fit"), prob_f(m(fv), lof_df, pe_df)))

d = read("exact_bigmean.csv")
n = len(d["y"])
sse, b, diag = fit([d["x1"], d["x2"]], d["y"])
mse = sse / (n - 2)
est = find % (1, "ParameterEstimates", 0)
lines.append("# RESTRICT INTERCEPT = 0 at means 1e7: the intercept 0 with a standard error of 0")
lines.append('json %s["Estimate"] == 0 and %s["StdErr"] == 0' % (row.replace("Source", "Variable") % (est, "Intercept"),
                                                              row.replace("Source", "Variable") % (est, "Intercept")))
for j, name in enumerate(("x1", "x2")):
    r = row.replace("Source", "Variable") % (est, name)
    lines.append('json abs(%s["Estimate"] / %r - 1) < 1e-9' % (r, float(b[j])))
    lines.append('json abs(%s["StdErr"] / %r - 1) < 1e-9' % (r, float(sqrt(m(mse * diag[j])))))
d = read("exact_zero.csv")
n = len(d["y"])
sse, b, diag = fit([[F(1)] * n, d["x1"], d["x2"], d["x3"]], d["y"])
assert sse == 0 and b == [0, 2, 0, 0]
est = find % (2, "ParameterEstimates", 0)
lines.append("# An exact fit: coefficients of exactly 0 have t, p and partial correlations 0/0")
for j, name in enumerate(("Intercept", "x1", "x2", "x3")):
    r = row.replace("Source", "Variable") % (est, name)
    if b[j] == 0:
        lines.append('json %s["Estimate"] == 0 and %s["StdErr"] == 0 and %s["tValue"] is None and '
                     '%s["Probt"] is None and %s["TypeIISS"] == 0' % (r, r, r, r, r))
        if name != "Intercept":
            lines.append('json %s["SqPartCorrTypeII"] is None and %s["SqPartCorrTypeI"] is None' % (r, r))
    else:
        lines.append('json %s["Estimate"] == %r and %s["StdErr"] == 0 and %s["tValue"] == ".I" and %s["Probt"] == 0'
                     % (r, float(b[j]), r, r, r))
        lines.append('json %s["SqPartCorrTypeII"] == 1 and %s["SqPartCorrTypeI"] == 1' % (r, r))
with open(os.path.join(e2e, "exact_fits_rows.expect"), "w") as f:
    f.write("\n".join(lines) + "\n")
print("\n".join(lines))
