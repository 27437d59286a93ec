"""Writes the members of the near-exact table (fixed seeds): run from the
repository root with /usr/bin/python3 tests/oracle/near_exact_table/make_data.py.

cents.csv: 48 rows of a, b (uniform in 1e3..1e5, two decimals), c (uniform
in 0..100, two decimals), total = round(1.0725 a + 0.98 b, 2) and total2 =
round(0.5 a - 0.25 b + 0.01 c, 2) (both near-exact), noisy = total plus
noise of spread 200 (an ordinary fit), mixed (total in the rows of BY
group g = 1, noisy in those of g = 2, so that one group is near-exact and
the other ordinary), w (a weight in 0.5..3 in halves), f
(a frequency 1..3) and g (1 in the first 24 rows, 2 in the others).
reps.csv: the first 16 rows of a, b, c and total twice, the second copy's
total one cent higher in every other row (replicates for lack of fit).
big.csv: 30 rows of x1 = 1e7 + i and y = 3 x1 + noise of spread 10 (two
decimals), x2 a small regressor, yx = round(2 x1 + 0.37 x2, 2) (a
near-exact fit at mean 1e7).
"""
import random

base = "tests/oracle/near_exact_table/data/"


def cents(v):
    return round(v, 2)


rng = random.Random(78)
rows = []
for i in range(48):
    a = cents(rng.uniform(1e3, 1e5))
    b = cents(rng.uniform(1e3, 1e5))
    c = cents(rng.uniform(0, 100))
    total = cents(1.0725 * a + 0.98 * b)
    total2 = cents(0.5 * a - 0.25 * b + 0.01 * c)
    noise = cents(rng.uniform(-200, 200))
    noisy = cents(total + noise)
    w = rng.randint(1, 6) / 2
    f = rng.randint(1, 3)
    g = 1 if i < 24 else 2
    mixed = total if g == 1 else noisy
    rows.append((g, a, b, c, total, total2, noisy, mixed, w, f))
with open(base + "cents.csv", "w") as out:
    out.write("g,a,b,c,total,total2,noisy,mixed,w,f\n")
    for r in rows:
        out.write("%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%g,%d\n" % r)

# Lack of fit: the first 16 rows of cents twice, the copy's total one cent
# higher in every other row.
with open(base + "reps.csv", "w") as out:
    out.write("a,b,c,total\n")
    for copy in (0, 1):
        for i, r in enumerate(rows[:16]):
            out.write("%.2f,%.2f,%.2f,%.2f\n" % (r[1], r[2], r[3], r[4] + (0.01 if copy and i % 2 == 0 else 0)))

rng = random.Random(1007)
with open(base + "big.csv", "w") as out:
    out.write("x1,x2,y,yx\n")
    for i in range(30):
        x1 = 1e7 + i
        x2 = cents(rng.uniform(-50, 50))
        y = cents(3 * x1 + rng.uniform(-17.3, 17.3))
        yx = cents(2 * x1 + 0.37 * x2)
        out.write("%d,%.2f,%.2f,%.2f\n" % (x1, x2, y, yx))

# var.csv: 30 rows of x1, x2, x3 (uniform in 0..10, three decimals), y =
# 1000 + 2 x1 + 3 x2 + noise of spread 1e-7 (17 significant digits: a
# near-exact fit on x1 and x2, an ordinary one on x1 alone or with x3) and
# w (a weight in 0.5..3 in halves).  The near-exact model is reached by
# ADD of a VAR column, and refitted from sums by DELETE and ADD.
rng = random.Random(84)
with open(base + "var.csv", "w") as out:
    out.write("x1,x2,x3,y,w\n")
    for i in range(30):
        x1 = round(rng.uniform(0, 10), 3)
        x2 = round(rng.uniform(0, 10), 3)
        x3 = round(rng.uniform(0, 10), 3)
        y = 1000 + 2 * x1 + 3 * x2 + rng.gauss(0, 1e-7)
        w = rng.randint(1, 6) / 2
        out.write("%.3f,%.3f,%.3f,%.17g,%g\n" % (x1, x2, x3, y, w))

# deep.csv: 30 rows of u = 1e6 + (0..10) and v (0..10), three decimals;
# yu = 3 u - 2 v + noise of spread 3e-4 (a near-exact fit without an
# intercept at mean 1e6); yr = 2.5 + 3 u - 2 v + noise of spread 1e-6 (the
# intercept plus v's coefficient is 0.5); z = 1e8 + (0..10), three
# decimals, and yz = 2 z + 0.5 v + noise of spread 1e-7 (a near-exact fit
# at mean 1e8), with a fractional frequency f in 1.5, 2, ..., 3.5.
rng = random.Random(8407)
with open(base + "deep.csv", "w") as out:
    out.write("u,v,z,yu,yr,yz,f\n")
    for i in range(30):
        u = 1e6 + round(rng.uniform(0, 10), 3)
        v = round(rng.uniform(0, 10), 3)
        z = 1e8 + round(rng.uniform(0, 10), 3)
        yu = 3 * u - 2 * v + rng.gauss(0, 3e-4)
        yr = 2.5 + 3 * u - 2 * v + rng.gauss(0, 1e-6)
        yz = 2 * z + 0.5 * v + rng.gauss(0, 1e-7)
        f = rng.randint(3, 7) / 2
        out.write("%.3f,%.3f,%.3f,%.17g,%.17g,%.17g,%g\n" % (u, v, z, yu, yr, yz, f))
