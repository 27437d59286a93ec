"""An identity rounded to cents: data/cents.csv and, in exact rational
arithmetic over the doubles read from it, cents_expected.csv.

The data: 50 rows, a and b uniform in 1e3 .. 1e5 with two decimals, c
uniform in 0 .. 100 with two decimals, total = round(1.0725 a + 0.98 b, 2)
(decimal rounding, half away from zero): the model total = a b c fits to
the cents, an error sum of squares about 1e-14 of the total.

Expected values (each computed exactly, rounded once to a double; square
roots and F probabilities (mpmath's incomplete beta) taken on that
double):
  full_*      model total = a b c: sse, rmse, b_<name>, se_<name>, and the
              sequential (Type I) sums of squares ss1_<name>
  nc_*        model total = a b (also RESTRICT c = 0): sse, rmse, se_<name>
  stdp_<i>    the standard error of the mean prediction of row i (1-based)
              of the full model, for the first five rows
  wf_*        with WEIGHT w and FREQ f: rmse, b_<name>, se_<name>
  wf1_*       that fit after REWEIGHT OBS. = 1 (row 1 out)
  rw_*        the plain fit after REWEIGHT OBS. = 3 (row 3 out)
  rw3_*       the plain fit after REWEIGHT OBS. = 3 / WEIGHT = 3
  back_*      BACKWARD elimination with SLSTAY=0.2 from the full model:
              the p-value of each removal test, and the columns kept

Usage: /usr/bin/python3 tests/oracle/near_exact/cents_oracle.py  (from the repository root)
"""
import csv
import math
import random
from decimal import Decimal, ROUND_HALF_UP
from fractions import Fraction

import mpmath

from rational import solve

base = "tests/oracle/near_exact/"
rng = random.Random(78)
rows = []
for _ in range(50):
    a = Decimal(rng.randint(100000, 10000000)) / 100
    b = Decimal(rng.randint(100000, 10000000)) / 100
    c = Decimal(rng.randint(0, 10000)) / 100
    total = (Decimal("1.0725") * a + Decimal("0.98") * b).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
    rows.append((a, b, c, total))
# A weight in 0.5 .. 3 and a frequency in 1 .. 3 per row.
extra = random.Random(79)
rows = [r + (Decimal(extra.randint(1, 6)) / 2, extra.randint(1, 3)) for r in rows]
with open(base + "data/cents.csv", "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["a", "b", "c", "total", "w", "f"])
    for r in rows:
        w.writerow([str(v) for v in r])

# The doubles a reader gets, held exactly.
data = [{k: Fraction(float(v)) for k, v in zip(["a", "b", "c", "total", "w", "f"], r)} for r in rows]
n = len(data)


def fit(names, weights=None, count=None):
    """Weighted least squares (weights a per row, 1 without); the error
    degrees of freedom are count - p (count n without)."""
    a = weights or [Fraction(1)] * n
    X = [[Fraction(1)] + [r[v] for v in names] for r in data]
    y = [r["total"] for r in data]
    p = len(X[0])
    G = [[sum(ai * x[i] * x[j] for ai, x in zip(a, X)) for j in range(p)] for i in range(p)]
    Xy = [sum(ai * x[i] * yy for ai, x, yy in zip(a, X, y)) for i in range(p)]
    unit = [[Fraction(int(i == j)) for i in range(p)] for j in range(p)]
    b = solve(G, [Xy])[0]
    inv_cols = solve(G, unit)
    inv = [[inv_cols[j][i] for j in range(p)] for i in range(p)]
    sse = sum(ai * (yy - sum(bi * xi for bi, xi in zip(b, x))) ** 2 for ai, x, yy in zip(a, X, y))
    return X, b, inv, sse, (count if count is not None else n) - p


out = {}
X, b, inv, sse, df = fit(["a", "b", "c"])
mse = sse / df
out["full_sse"] = sse
out["full_rmse"] = math.sqrt(float(mse))
for i, name in enumerate(["Intercept", "a", "b", "c"]):
    out["full_b_" + name] = b[i]
    out["full_se_" + name] = math.sqrt(float(mse * inv[i][i]))
previous = fit([])[3]
for k, name in enumerate(["a", "b", "c"]):
    now = fit(["a", "b", "c"][: k + 1])[3]
    out["full_ss1_" + name] = previous - now
    previous = now
for i in range(5):
    x = X[i]
    q = sum(x[r] * inv[r][c] * x[c] for r in range(4) for c in range(4))
    out["stdp_%d" % (i + 1)] = math.sqrt(float(mse * q))
Xn, bn, invn, ssen, dfn = fit(["a", "b"])
out["nc_sse"] = ssen
out["nc_rmse"] = math.sqrt(float(ssen / dfn))
for i, name in enumerate(["Intercept", "a", "b"]):
    out["nc_se_" + name] = math.sqrt(float(ssen / dfn * invn[i][i]))

def weighted(prefix, a, count):
    _, b, inv, sse, df = fit(["a", "b", "c"], a, count)
    mse = sse / df
    out[prefix + "rmse"] = math.sqrt(float(mse))
    for i, name in enumerate(["Intercept", "a", "b", "c"]):
        out[prefix + "b_" + name] = b[i]
        out[prefix + "se_" + name] = math.sqrt(float(mse * inv[i][i]))


# WEIGHT w and FREQ f: each row counts w f in the sums, f in the count.
weighted("wf_", [r["w"] * r["f"] for r in data], int(sum(r["f"] for r in data)))
# REWEIGHT OBS. = 1 of that fit: row 1 weighs 0 (out of the sums and the
# count).
weighted("wf1_", [Fraction(0) if i == 0 else r["w"] * r["f"] for i, r in enumerate(data)],
         int(sum(r["f"] for r in data[1:])))
# REWEIGHT OBS. = 3 of the plain fit: row 3 out; WEIGHT = 3 instead.
weighted("rw_", [Fraction(0) if i == 2 else Fraction(1) for i in range(n)], n - 1)
weighted("rw3_", [Fraction(3) if i == 2 else Fraction(1) for i in range(n)], n)

# BACKWARD, SLSTAY=0.2: remove the column of largest p-value while it is
# above 0.2 (F test of the column given the others, on the current model).
kept = ["a", "b", "c"]
step = 0
while kept:
    _, _, _, s_full, df_full = fit(kept)
    worst, worst_p = None, -1.0
    for v in kept:
        s_less = fit([u for u in kept if u != v])[3]
        F = float((s_less - s_full) / (s_full / df_full))
        # P(F(1, df) > F) = I_{df / (df + F)}(df / 2, 1 / 2)
        pv = float(mpmath.betainc(df_full / 2, 0.5, 0, df_full / (df_full + F), regularized=True))
        out["back_step%d_p_%s" % (step, v)] = pv
        if pv > worst_p:
            worst, worst_p = v, pv
    if worst_p <= 0.2:
        break
    kept.remove(worst)
    step += 1
out["back_kept"] = " ".join(kept)

with open(base + "cents_expected.csv", "w", newline="") as fh:
    w = csv.writer(fh, lineterminator="\n")
    w.writerow(["name", "value"])
    for k, v in out.items():
        w.writerow([k, v if isinstance(v, str) else repr(float(v))])
for k, v in out.items():
    print(k, v if isinstance(v, str) else float(v))
