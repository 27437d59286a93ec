"""A regressor at mean 1e7 with a restricted intercept: data/bigmean.csv
(x1 = 1e7 + i, i = 0 .. 29, y = 3 x1 + uniform noise in +-10, y rounded to
three decimals) and bigmean_expected.csv: the fit of y on x1 without an
intercept (what RESTRICT INTERCEPT = 0 fits) in exact rational arithmetic
over the doubles read: b, its standard error, the root mean square error.

Usage: /usr/bin/python3 tests/oracle/near_exact/restricted_intercept_oracle.py  (from the repository root)
"""
import csv
import math
import random
from fractions import Fraction

base = "tests/oracle/near_exact/"
rng = random.Random(8)
text = [("%d" % (10000000 + i), "%.3f" % (3 * (10000000 + i) + rng.uniform(-10, 10))) for i in range(30)]
with open(base + "data/bigmean.csv", "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["x1", "y"])
    w.writerows(text)
x = [Fraction(float(a)) for a, _ in text]
y = [Fraction(float(b)) for _, b in text]
sxx = sum(v * v for v in x)
b = sum(u * v for u, v in zip(x, y)) / sxx
sse = sum((v - b * u) ** 2 for u, v in zip(x, y))
mse = sse / (len(x) - 1)
out = {"b": float(b), "se": math.sqrt(float(mse / sxx)), "rmse": math.sqrt(float(mse))}
with open(base + "bigmean_expected.csv", "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["name", "value"])
    for k, v in out.items():
        w.writerow([k, repr(v)])
print(out)
