"""Near-exact fits whose rows are summed again in every form the precise
sums take: data/forms.csv and, in exact rational arithmetic over the
doubles read from it, forms_expected.csv.

The data: 1501 rows.  x1 uniform in -5 .. 5 with six decimals (its range
spans 0), x2 = 1e7 + uniform 0 .. 100 with four decimals (a narrow range
far from 0), y = 3 x1 - 2 x2 + noise in +-1e-3 held to 17 significant
digits (an error sum of squares about 1e-10 of the total about the mean,
1e-18 with row 701); w = 1 and v one of 0.1, 0.3, 1.7, 2.9 (weights whose
products with a deviation are not exact doubles); x3 uniform in 1e100 ..
9e100 and y3 = 2 x3 (1 + 1e-9 u), u in -1 .. 1 (sums near 1e205).
Row 701 (1-based) has x2 = 0.123456789, far below the others, and w = v =
0: it is out of every fit that weighs by w or v, until REWEIGHT gives it a
weight.

Expected values (each computed exactly, rounded once to a double; square
roots taken on that double), each fit's sse, rmse, b_<name> and
se_<name>:
  plain_  y = x1 x2 weighted by w (row 701 out)
  wv_     y = x1 x2 weighted by v (row 701 out)
  all_    y = x1 x2 over every row, unweighted (also WEIGHT w and then
          REWEIGHT OBS. = 701 / WEIGHT = 1)
  large_   y3 = x3 over every row, unweighted
  restricted_  all_ restricted to its own slopes rounded to doubles
          (RESTRICT x1 = b1, x2 = b2): rmse and b_Intercept

Usage: /usr/bin/python3 tests/oracle/near_exact/forms_oracle.py  (from the repository root)
"""
import csv
import math
import random
from decimal import Decimal
from fractions import Fraction

from rational import solve

base = "tests/oracle/near_exact/"
rng = random.Random(2026)
special = 700  # 0-based
rows = []
for i in range(1501):
    x1 = Decimal(rng.randint(-5000000, 5000000)) / 1000000
    x2 = Decimal(10000000) + Decimal(rng.randint(0, 1000000)) / 10000
    if i == special:
        x2 = Decimal("0.123456789")
    noise = Decimal(rng.randint(-10**6, 10**6)) / 10**9
    y = 3 * x1 - 2 * x2 + noise
    w = "0" if i == special else "1"
    v = "0" if i == special else rng.choice(["0.1", "0.3", "1.7", "2.9"])
    x3 = rng.uniform(1, 9) * 1e100
    y3 = 2 * x3 * (1 + 1e-9 * rng.uniform(-1, 1))
    rows.append([str(x1), str(x2), "%.17g" % float(y), w, v, "%.17g" % x3, "%.17g" % y3])
with open(base + "data/forms.csv", "w", newline="") as fh:
    out = csv.writer(fh, lineterminator="\n")
    out.writerow(["x1", "x2", "y", "w", "v", "x3", "y3"])
    out.writerows(rows)

names = ["x1", "x2", "y", "w", "v", "x3", "y3"]
data = [{k: Fraction(float(s)) for k, s in zip(names, r)} for r in rows]


expected = {}


def fit(prefix, dependent, regressors, weight):
    a = [weight(r) for r in data]
    used = [i for i, ai in enumerate(a) if ai > 0]
    X = [[Fraction(1)] + [data[i][c] for c in regressors] for i in used]
    y = [data[i][dependent] for i in used]
    a = [a[i] for i in used]
    p = len(X[0])
    G = [[sum(ai * x[j] * x[k] for ai, x in zip(a, X)) for k in range(p)] for j in range(p)]
    Xy = [sum(ai * x[j] * yy for ai, x, yy in zip(a, X, y)) for j in range(p)]
    b = solve(G, [Xy])[0]
    inverse = solve(G, [[Fraction(int(j == k)) for j in range(p)] for k in range(p)])
    sse = sum(ai * (yy - sum(bj * xj for bj, xj in zip(b, x))) ** 2 for ai, x, yy in zip(a, X, y))
    mse = sse / (len(used) - p)
    expected[prefix + "sse"] = sse
    expected[prefix + "rmse"] = math.sqrt(float(mse))
    for j, name in enumerate(["Intercept"] + regressors):
        expected[prefix + "b_" + name] = b[j]
        expected[prefix + "se_" + name] = math.sqrt(float(mse * inverse[j][j]))


fit("plain_", "y", ["x1", "x2"], lambda r: r["w"])
fit("wv_", "y", ["x1", "x2"], lambda r: r["v"])
fit("all_", "y", ["x1", "x2"], lambda r: Fraction(1))
fit("large_", "y3", ["x3"], lambda r: Fraction(1))

# restricted_: all_'s model with RESTRICT x1 = b1, x2 = b2, the all_ slopes
# rounded to doubles: only the intercept is free (error df n - 1).
b1 = Fraction(float(expected["all_b_x1"]))
b2 = Fraction(float(expected["all_b_x2"]))
r = [d["y"] - b1 * d["x1"] - b2 * d["x2"] for d in data]
b0 = sum(r) / len(r)
sse = sum((v - b0) ** 2 for v in r)
expected["restricted_rmse"] = math.sqrt(float(sse / (len(r) - 1)))
expected["restricted_b_Intercept"] = b0

with open(base + "forms_expected.csv", "w", newline="") as fh:
    out = csv.writer(fh, lineterminator="\n")
    out.writerow(["name", "value"])
    for k, value in expected.items():
        out.writerow([k, repr(float(value))])
for k, value in expected.items():
    print(k, float(value))
