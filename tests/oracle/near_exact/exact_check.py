"""The fit of y on (1, x1, x2) for data/near.csv in exact rational
arithmetic (normal equations solved over the rationals): writes exact.csv
(the error sum of squares, the estimates and their standard errors, each
rounded once to a double) and prints them beside R's values from
expected.csv, which agree to about 1e-10 (the error sum of squares) and
4e-8 (the intercept, which R's QR on the raw columns gets to that).

Usage: /usr/bin/python3 tests/oracle/near_exact/exact_check.py  (from the repository root)
"""
import csv
from fractions import Fraction

base = "tests/oracle/near_exact/"
rows = [[Fraction(v) for v in r] for r in list(csv.reader(open(base + "data/near.csv")))[1:]]
X = [[Fraction(1), r[0], r[1]] for r in rows]
y = [r[2] for r in rows]
p = 3
G = [[sum(x[i] * x[j] for x in X) for j in range(p)] for i in range(p)]
A = [[sum(x[i] * x[j] for x in X) for j in range(p)] + [sum(x[i] * yy for x, yy in zip(X, y))] for i in range(p)]
for k in range(p):
    for i in range(p):
        if i != k:
            f = A[i][k] / A[k][k]
            A[i] = [a - f * b for a, b in zip(A[i], A[k])]
b = [A[i][p] / A[i][i] for i in range(p)]
sse = sum((yy - sum(bi * xi for bi, xi in zip(b, x))) ** 2 for x, yy in zip(X, y))
expected = {k: float(v) for k, v in list(csv.reader(open(base + "expected.csv")))[1:]}
print("exact sse %.17g  R sse %.17g  relative difference %.3g" % (float(sse), expected["sse"],
      abs(float(sse) - expected["sse"]) / float(sse)))
print("exact b0 %.17g  R b0 %.17g" % (float(b[0]), expected["b0"]))

# The inverse of X'X over the rationals, for the standard errors.
inv = [[Fraction(int(i == j)) for j in range(p)] for i in range(p)]
M = [row[:] for row in G]
for k in range(p):
    pivot = M[k][k]
    M[k] = [a / pivot for a in M[k]]
    inv[k] = [a / pivot for a in inv[k]]
    for i in range(p):
        if i != k:
            f = M[i][k]
            M[i] = [a - f * c for a, c in zip(M[i], M[k])]
            inv[i] = [a - f * c for a, c in zip(inv[i], inv[k])]
df = len(rows) - p
mse = sse / df
values = [("sse", sse), ("mse", mse)] + [("b%d" % i, b[i]) for i in range(p)]
values += [("se%d" % i, float(mse * inv[i][i]) ** 0.5) for i in range(p)]
with open(base + "exact.csv", "w") as out:
    out.write("key,value\n")
    for key, value in values:
        out.write("%s,%.17g\n" % (key, float(value)))
