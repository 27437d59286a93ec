"""Writes the data of the end-to-end program tests/e2e/exact_fits_rows.lfx
(fixed seed) into tests/e2e/data/:

exact_lackfit.csv: x = 1..6, each twice; y = x^2 / 4 on the first copy
and that plus k 2^-31 (k = 1, 3, 2, 1, 2, 3) on the second, so that the
replicates agree to about 1e-9 and every value, mean and deviation is a
short binary fraction.

exact_bigmean.csv: 20 rows, x1 = 1e7 + i + u (u uniform on 0..1 with two
decimals), x2 uniform on 0..100 with two decimals, y = 2 x1 + 0.37 x2 +
noise of spread 1e-7 (printed with 17 significant digits): a fit whose
error sum of squares is about 1e-30 of the dependent's sum of squares.

exact_zero.csv: the 24 rows of x1..x3 of near_exact_sums/data/rows.csv
(uniform on 0..10 with two decimals) and y = 2 x1 (exact in doubles): an exact fit in which the intercept, x2 and
x3 have coefficients of exactly 0.

Rerun from the repository root:

    /usr/bin/python3 tests/oracle/exact_rows/make_data.py
    /usr/bin/python3 tests/oracle/exact_rows/exact_rows_oracle.py
"""
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "..", "..", "e2e", "data")

with open(os.path.join(data, "exact_lackfit.csv"), "w") as f:
    f.write("x,y\n")
    for x, k in zip(range(1, 7), (1, 3, 2, 1, 2, 3)):
        base = x * x / 4
        f.write("%d,%r\n" % (x, base))
        f.write("%d,%r\n" % (x, base + k * 2.0 ** -31))

rng = random.Random(7)
with open(os.path.join(data, "exact_bigmean.csv"), "w") as f:
    f.write("x1,x2,y\n")
    for i in range(1, 21):
        x1 = 1e7 + i + rng.randint(0, 100) / 100
        x2 = rng.randint(0, 10000) / 100
        y = 2 * x1 + 0.37 * x2 + rng.uniform(-1, 1) * 1e-7
        f.write("%r,%r,%s\n" % (x1, x2, "%.17g" % y))

# The regressors of the sums-alone table's rows (near_exact_sums/data/rows.csv).
with open(os.path.join(here, "..", "near_exact_sums", "data", "rows.csv")) as source:
    source.readline()
    regressors = [line.strip().split(",")[:3] for line in source]
with open(os.path.join(data, "exact_zero.csv"), "w") as f:
    f.write("x1,x2,x3,y\n")
    for x1, x2, x3 in regressors:
        f.write("%s,%s,%s,%r\n" % (x1, x2, x3, 2 * float(x1)))
