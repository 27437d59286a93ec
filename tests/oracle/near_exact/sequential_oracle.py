"""Sequential and partial sums of squares of near-exact fits:
data/sequential.csv and, in exact rational arithmetic over the doubles
read from it, sequential_expected.json.

The data: 30 rows, x1, x2, x3 uniform in 0 .. 100 with three decimals, a
uniform in 1e3 .. 1e5 with two decimals, and four dependents, each with
normal noise of spread 1e-7:
  y  = 1 + 2 x1 + 3 x2 + 0.0001 x3   (x3 explains less than sums in
       doubles hold: every model from (x1, x2) on is near-exact)
  yb = -x1 + 0.5 x2 + 0.00003 x3     (an intercept of 0: its Type II sum
       of squares is of the size of the noise)
  y2 = 1e7 + 8 x1 + 8 x2 + 300 x3    (only the full model is near-exact;
       the Type I sums of x1 and x2 are below the precision of the sums
       but the errors they lie between are not)

For each fit the expected.json entry "<dependent>" (y, yb, y2 on x1 x2
x3) holds:
  n, d (the uncorrected sum of squares of the dependent, the scale of
  what sums in doubles hold; the corrected total where they are summed
  about the means, as the database does), total (corrected), sse, edf;
  rss: the residual sum of squares after the intercept and after each
  regressor in order; ss1, ss2 (Type I and II sums of squares, the
  intercept first); f1, seqf (the F of each Type I sum against the error
  mean square and against the residual after it), partial1, partial2,
  cumrsq (the running R-square); and for each of these the error sum of
  squares it rests on (rests_<name>): the larger of the two errors a sum
  of squares lies between, the error a ratio divides by.
"restrict_y_a" (y on x1 x2 x3 a, RESTRICT a = 1.07) and "restrict_y2_x1"
(y2 on x1 x2, RESTRICT x1 = 1000): the restricted and unrestricted error
sums of squares, the error degrees of freedom and the restriction's t and
p (p = I_w((df - 1) / 2, 1/2), w the unrestricted error over the
restricted one, from mpmath), and the error the p-value rests on (the
unrestricted one), with d and total.  Every error a value rests on is
either far below 2^-26 d (and 2^-26 total) or far above it (the script
checks a margin of 10), so that the
values sums alone give and those they cannot are told apart without
doubt.

Usage: /usr/bin/python3 tests/oracle/near_exact/sequential_oracle.py  (from the repository root)
"""
import json
import random
from fractions import Fraction

import mpmath

from rational import solve

base = "tests/oracle/near_exact/"
rng = random.Random(93)
names = ["x1", "x2", "x3", "a", "y", "yb", "y2"]
rows = []
for _ in range(30):
    x1, x2, x3 = (round(rng.uniform(0, 100), 3) for _ in range(3))
    a = round(rng.uniform(1000, 100000), 2)
    y = 1 + 2 * x1 + 3 * x2 + 0.0001 * x3 + rng.gauss(0, 1e-7)
    yb = -x1 + 0.5 * x2 + 0.00003 * x3 + rng.gauss(0, 1e-7)
    y2 = 1e7 + 8 * x1 + 8 * x2 + 300 * x3 + rng.gauss(0, 1e-7)
    rows.append([x1, x2, x3, a, y, yb, y2])
text = [["%.17g" % v for v in r] for r in rows]
with open(base + "data/sequential.csv", "w") as fh:
    fh.write(",".join(names) + "\n")
    for r in text:
        fh.write(",".join(r) + "\n")

# The doubles as read.
col = {name: [Fraction(float(r[i])) for r in text] for i, name in enumerate(names)}
n = len(rows)
ones = [Fraction(1)] * n
FRACTION = Fraction(1, 2 ** 26)


def sse_of(columns, y):
    """The error sum of squares of y on the columns (lists of values)."""
    if not columns:
        return sum(v * v for v in y)
    p = len(columns)
    A = [[sum(a * b for a, b in zip(columns[i], columns[j])) for j in range(p)] for i in range(p)]
    B = [sum(a * b for a, b in zip(columns[i], y)) for i in range(p)]
    b = solve(A, [B])[0]
    return sum((v - sum(bj * c[i] for bj, c in zip(b, columns))) ** 2 for i, v in enumerate(y))


def fl(q):
    return float(mpmath.mpf(q.numerator) / q.denominator)


def prob_f1(f, df):
    """P(F(1, df) > f) = I_{df / (df + f)}(df / 2, 1 / 2)."""
    f = mpmath.mpf(f.numerator) / f.denominator
    return float(mpmath.betainc(mpmath.mpf(df) / 2, mpmath.mpf(1) / 2, 0, df / (df + f), regularized=True))


mpmath.mp.prec = 200
out = {}
margins = []


def fit(dep):
    y = col[dep]
    X = [ones, col["x1"], col["x2"], col["x3"]]
    d = sum(v * v for v in y)
    rss = [sse_of(X[:k + 1], y) for k in range(4)]  # after the intercept, x1, x2, x3
    before = [d] + rss[:3]
    sse, edf = rss[3], n - 4
    total = rss[0]
    ss1 = [b - a for b, a in zip(before, rss)]
    ss2 = [sse_of(X[:k] + X[k + 1:], y) - sse for k in range(4)]
    e = {"n": n, "d": fl(d), "total": fl(total), "sse": fl(sse), "edf": edf, "rss": [fl(v) for v in rss],
         "ss1": [fl(v) for v in ss1], "ss2": [fl(v) for v in ss2]}
    e["rests_ss1"] = [fl(v) for v in before]
    e["rests_ss2"] = [fl(sse + v) for v in ss2]
    e["f1"] = [None] + [fl(v / (sse / edf)) for v in ss1[1:]]
    e["rests_f1"] = [fl(sse)] * 4
    e["probf1"] = [None] + [prob_f1(v / (sse / edf), edf) for v in ss1[1:]]
    # the sequential test of x_k: its Type I sum against the residual after
    # it, on n - 1 - k degrees of freedom
    e["seqf"] = [None] + [fl(ss1[k] / (rss[k] / (n - 1 - k))) for k in range(1, 4)]
    e["seqprobf"] = [None] + [prob_f1(ss1[k] / (rss[k] / (n - 1 - k)), n - 1 - k) for k in range(1, 4)]
    e["rests_seqf"] = [fl(v) for v in rss]
    e["partial1"] = [None] + [fl(ss1[k] / before[k]) for k in range(1, 4)]
    e["rests_partial1"] = [fl(v) for v in rss]
    e["partial2"] = [None] + [fl(ss2[k] / (sse + ss2[k])) for k in range(1, 4)]
    e["rests_partial2"] = [fl(sse)] * 4
    e["cumrsq"] = [0.0] + [fl(1 - rss[k] / total) for k in range(1, 4)]
    e["rests_cumrsq"] = [fl(v) for v in rss]
    for key in ("ss1", "ss2", "f1", "seqf", "partial1", "partial2", "cumrsq"):
        for v in e["rests_" + key]:
            margins.append((dep + " " + key, Fraction(v), d, total))
    return e


for dep in ("y", "yb", "y2"):
    out[dep] = fit(dep)


def restricted(key, dep, columns, fixed, value):
    """dep on the columns with the coefficient of `fixed` set to value."""
    y = col[dep]
    X = [ones] + [col[c] for c in columns]
    free = [ones] + [col[c] for c in columns if c != fixed]
    sse = sse_of(X, y)
    res = sse_of(free, [v - value * x for v, x in zip(y, col[fixed])])
    df = n - len(X) + 1
    w = sse / res
    wf = mpmath.mpf(w.numerator) / w.denominator
    t = mpmath.sqrt(df * (1 - wf))
    p = mpmath.betainc((df - 1) / mpmath.mpf(2), mpmath.mpf(1) / 2, 0, wf, regularized=True)
    d, total = sum(v * v for v in y), sse_of([ones], y)
    margins.append((key, sse, d, total))
    margins.append((key + " restricted", res, d, total))
    out[key] = {"sse": fl(sse), "restricted_sse": fl(res), "df": df, "t": float(t), "p": float(p),
                "rests_p": fl(sse), "d": fl(d), "total": fl(total)}


restricted("restrict_y_a", "y", ["x1", "x2", "x3", "a"], "a", Fraction(107, 100))
restricted("restrict_y2_x1", "y2", ["x1", "x2"], "x1", Fraction(1000))

# Sums in doubles hold 2^-26 of the dependent's raw sum of squares, or of
# its sum about the mean where they are summed about the means (in the
# database).
for what, value, d, total in margins:
    for scale in (d, total):
        m = value / (FRACTION * scale)
        assert m < Fraction(1, 10) or m > 10, "%s: %s of the precision of the sums" % (what, float(m))
with open(base + "sequential_expected.json", "w") as fh:
    json.dump(out, fh, indent=1)
    fh.write("\n")
for k, v in out.items():
    print(k, v)
