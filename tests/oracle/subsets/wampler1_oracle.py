"""Exact error sums of squares of every subset of x, x^2, ..., x^5 for the
NIST StRD data set Wampler1 (y = 1 + x + x^2 + x^3 + x^4 + x^5 exactly,
x = 0..20), by least squares over the rationals.

Run from the repository root with /usr/bin/python3:

    /usr/bin/python3 tests/oracle/subsets/wampler1_oracle.py [path/to/Wampler1.dat]

It writes data/wampler1.csv (y, x, x2 .. x5) and wampler1.json: per subset
(with an intercept) its variables, SSE and R-square, exactly rounded to
doubles.  The full model fits exactly (SSE 0); every smaller subset has a
positive SSE, some of them below 1e-9 of the total sum of squares.
"""
import itertools
import json
import os
import sys
from fractions import Fraction

here = os.path.dirname(os.path.abspath(__file__))
# The repository's ../shared/nist-strd (a checkout beside it, or a worktree
# one level deeper).
candidates = [os.path.join(here, up, "shared/nist-strd/Wampler1.dat") for up in ("../../../..", "../../../../..")]
source = sys.argv[1] if len(sys.argv) > 1 else next((c for c in candidates if os.path.exists(c)), candidates[0])

lines = open(source).read().split("\n")
start = [k for k, l in enumerate(lines) if l.strip().startswith("Data:")][-1]
pairs = [l.split() for l in lines[start + 1:] if len(l.split()) == 2]
names = ["x", "x2", "x3", "x4", "x5"]
rows = []
for y, x in pairs:
    x = int(x)
    rows.append((int(y), [x, x**2, x**3, x**4, x**5]))
assert len(rows) == 21
with open(os.path.join(here, "data/wampler1.csv"), "w") as out:
    out.write("y," + ",".join(names) + "\n")
    for y, xs in rows:
        out.write("%d,%s\n" % (y, ",".join(str(v) for v in xs)))

n = len(rows)
Y = [Fraction(y) for y, _ in rows]
ybar = sum(Y) / n
sst = sum((y - ybar) ** 2 for y in Y)


def sse(cols):
    """Residual sum of squares of y on an intercept and `cols`, exactly."""
    A = [[Fraction(1)] + [Fraction(xs[c]) for c in cols] for _, xs in rows]
    p = len(cols) + 1
    M = [[sum(A[i][a] * A[i][b] for i in range(n)) for b in range(p)] + [sum(A[i][a] * Y[i] for i in range(n))]
         for a in range(p)]
    for c in range(p):
        r = next(r for r in range(c, p) if M[r][c] != 0)
        M[c], M[r] = M[r], M[c]
        for r in range(p):
            if r != c and M[r][c] != 0:
                f = M[r][c] / M[c][c]
                M[r] = [a - f * b for a, b in zip(M[r], M[c])]
    b = [M[k][p] / M[k][k] for k in range(p)]
    return sum((Y[i] - sum(A[i][k] * b[k] for k in range(p))) ** 2 for i in range(n))


subsets = []
for size in range(1, 6):
    for cols in itertools.combinations(range(5), size):
        e = sse(cols)
        subsets.append({"vars": [names[c] for c in cols], "SSE": float(e), "RSquare": float(1 - e / sst)})
json.dump({"source": "NIST StRD Wampler1, exact rational least squares", "total_ss": float(sst), "subsets": subsets},
          open(os.path.join(here, "wampler1.json"), "w"), indent=1)
