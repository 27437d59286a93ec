"""A near-exact fit for the selection methods, and its exact values.

Run from the repository root with /usr/bin/python3:

    /usr/bin/python3 tests/oracle/selection/near_exact_oracle.py

It writes data/near_exact.csv (fixed seed): 24 rows of x1, x2, x3 (uniform
in 0..10, two decimals), y = 3 + 1.5 x1 - 2 x2 + 0.25 x3 plus noise of
spread 1e-7 (the fit of y on x1 x2 x3 leaves an error sum of squares near
1e-17 of the sums: a near-exact fit, at the level of their rounding), y2 =
1 + x1 + noise of spread 1 (an ordinary fit), and y3 as y with noise of
spread 1e-4 (its error sum of squares near 1e-11 of the sums: below half
their digits, above their rounding).  Then near_exact.json: for every subset of x1 x2 x3 and
each dependent, by least squares over the rationals (fractions.Fraction
over the doubles the CSV text parses to), the error sum of squares, the
R-square and the intercept, and for the FORWARD steps of y (x2, then x1,
then x3) the entry F statistics; all rounded to doubles at the end.

data/near_exact_big.csv (another fixed seed) is the same kind of fit at
large means: x1 = 1e7 plus a uniform 0..10 with two decimals, x2 and x3 as
above, y = 3 + 1.5 x1 - 2 x2 + 0.25 x3 plus noise of spread 1e-6; and
near_exact.json's "big" holds the intercept and slopes of every subset of
it, exactly as above.
"""
import itertools
import json
import os
import random
from fractions import Fraction

here = os.path.dirname(os.path.abspath(__file__))

rng = random.Random(85)
rng3 = random.Random(851)
text = ["x1,x2,x3,y,y2,y3"]
for i in range(24):
    x1, x2, x3 = (round(rng.uniform(0, 10), 2) for _ in range(3))
    y = 3 + 1.5 * x1 - 2 * x2 + 0.25 * x3 + rng.uniform(-1e-7, 1e-7)
    y2 = 1 + x1 + rng.gauss(0, 1)
    y3 = 3 + 1.5 * x1 - 2 * x2 + 0.25 * x3 + rng3.uniform(-1e-4, 1e-4)
    text.append("%.2f,%.2f,%.2f,%.17g,%.6f,%.10f" % (x1, x2, x3, y, y2, y3))
with open(os.path.join(here, "data/near_exact.csv"), "w") as out:
    out.write("\n".join(text) + "\n")

names = ["x1", "x2", "x3"]
rows = [[Fraction(float(v)) for v in line.split(",")] for line in text[1:]]
n = len(rows)


def fit(cols, dep):
    """Error sum of squares and coefficients (intercept first), exactly."""
    A = [[Fraction(1)] + [r[c] for c in cols] for r in rows]
    Y = [r[dep] for r in rows]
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
    sse = sum((Y[i] - sum(A[i][k] * b[k] for k in range(p))) ** 2 for i in range(n))
    return sse, b


result = {"n": n, "dependents": {}}
for dep, name in ((3, "y"), (4, "y2"), (5, "y3")):
    ybar = sum(r[dep] for r in rows) / n
    sst = sum((r[dep] - ybar) ** 2 for r in rows)
    subsets = []
    for size in (1, 2, 3):
        for cols in itertools.combinations(range(3), size):
            sse, b = fit(cols, dep)
            subsets.append({"vars": [names[c] for c in cols], "SSE": float(sse), "RSquare": float(1 - sse / sst),
                            "relative_sse": float(sse / sst), "Intercept": float(b[0]),
                            "estimates": {names[c]: float(b[k + 1]) for k, c in enumerate(cols)}})
    result["dependents"][name] = {"total_ss": float(sst), "subsets": subsets}

# FORWARD on y enters x2, x1, x3: the F of each entry, (SSE before - SSE
# after) / (SSE after / (n - p)), p counting the intercept.
ybar = sum(r[3] for r in rows) / n
before = sum((r[3] - ybar) ** 2 for r in rows)
steps = []
for k, cols in enumerate(([1], [0, 1], [0, 1, 2])):
    after, _ = fit(cols, 3)
    dfe = n - len(cols) - 1
    steps.append({"entered": names[cols[-1]] if k == 0 else names[(set(cols) - set(prev)).pop()],
                  "F": float((before - after) / (after / dfe)), "SSE": float(after)})
    before, prev = after, cols
result["forward_y"] = steps

rng = random.Random(87)
big = ["x1,x2,x3,y"]
for i in range(24):
    x1 = round(1e7 + rng.uniform(0, 10), 2)
    x2, x3 = (round(rng.uniform(0, 10), 2) for _ in range(2))
    y = 3 + 1.5 * x1 - 2 * x2 + 0.25 * x3 + rng.uniform(-1e-6, 1e-6)
    big.append("%.2f,%.2f,%.2f,%.17g" % (x1, x2, x3, y))
with open(os.path.join(here, "data/near_exact_big.csv"), "w") as out:
    out.write("\n".join(big) + "\n")
rows = [[Fraction(float(v)) for v in line.split(",")] for line in big[1:]]
subsets = []
for size in (1, 2, 3):
    for cols in itertools.combinations(range(3), size):
        sse, b = fit(cols, 3)
        subsets.append({"vars": [names[c] for c in cols], "SSE": float(sse), "Intercept": float(b[0]),
                        "estimates": {names[c]: float(b[k + 1]) for k, c in enumerate(cols)}})
result["big"] = {"subsets": subsets}
json.dump(result, open(os.path.join(here, "near_exact.json"), "w"), indent=1)
