"""A near-exact fit with a restriction far from the data: data/houses_near.csv
and, in exact rational arithmetic over the doubles read from it,
restricted_houses_expected.csv.

The data: examples/data/houses.csv with price replaced by 12.5 + 1.25 area
+ 7.75 rooms - 0.5 age - 2.25 distance + 1e-9 ((7919 i) mod 19 - 9) / 9
(i the 0-based row), held to 17 significant digits: an error sum of
squares about 1e-24 of the total.  RESTRICT age = distance moves the fit
far from it, so that the restriction's t is within about 1e-21 of the
square root of its error degrees of freedom, and its p-value rests on the
share of the restricted error sum of squares that the unrestricted fit
leaves, w = SSE / SSE_restricted: p = I_w((df - 1) / 2, 1/2) (mpmath).

Expected: sse (unrestricted), restricted_sse, restricted_df, w, and the
restriction's t and p.

Usage: /usr/bin/python3 tests/oracle/near_exact/restricted_houses_oracle.py  (from the repository root)
"""
import csv
import math
from fractions import Fraction

import mpmath

from rational import solve

base = "tests/oracle/near_exact/"
with open("examples/data/houses.csv") as fh:
    rows = list(csv.reader(fh))
names = rows[0]
data = []
for i, r in enumerate(rows[1:]):
    area, rooms, age, distance = (float(v) for v in r[1:])
    price = 12.5 + 1.25 * area + 7.75 * rooms - 0.5 * age - 2.25 * distance + 1e-9 * ((i * 7919) % 19 - 9) / 9
    data.append(["%.17g" % price] + r[1:])
with open(base + "data/houses_near.csv", "w") as fh:
    fh.write(",".join(names) + "\n")
    for r in data:
        fh.write(",".join(r) + "\n")

# The doubles as read.
values = [[Fraction(float(v)) for v in r] for r in data]
y = [r[0] for r in values]


def sse_of(columns):
    X = [[Fraction(1)] + [c(r) for c in columns] for r in values]
    p = len(X[0])
    A = [[sum(x[i] * x[j] for x in X) for j in range(p)] for i in range(p)]
    B = [sum(x[i] * v for x, v in zip(X, y)) for i in range(p)]
    b = solve(A, [B])[0]
    return sum((v - sum(bj * xj for bj, xj in zip(b, x))) ** 2 for x, v in zip(X, y))


area, rooms, age, distance = (lambda r: r[1]), (lambda r: r[2]), (lambda r: r[3]), (lambda r: r[4])
sse = sse_of([area, rooms, age, distance])
restricted = sse_of([area, rooms, lambda r: r[3] + r[4]])  # age = distance: one slope for both
df = len(values) - 4
w = sse / restricted
mpmath.mp.prec = 200
t = mpmath.sqrt(df * (1 - mpmath.mpf(w.numerator) / w.denominator))
p = mpmath.betainc((df - 1) / mpmath.mpf(2), mpmath.mpf(1) / 2, 0, mpmath.mpf(w.numerator) / w.denominator,
                   regularized=True)
expected = {"sse": float(sse), "restricted_sse": float(restricted), "restricted_df": df, "w": float(w),
            "t": float(t), "p": float(p)}
with open(base + "restricted_houses_expected.csv", "w", newline="") as fh:
    out = csv.writer(fh, lineterminator="\n")
    out.writerow(["name", "value"])
    for k, value in expected.items():
        out.writerow([k, repr(value)])
for k, value in expected.items():
    print(k, value)
