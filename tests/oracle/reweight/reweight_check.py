#!/usr/bin/python3
"""Checks data/expected.csv (written by reweight_oracle.R) again with
statsmodels: each scenario's weighted least-squares fit with the weights
the REWEIGHT statements leave in force, and the pure error of the
cell-means model.  Exits non-zero on a disagreement.

Usage: /usr/bin/python3 tests/oracle/reweight/reweight_check.py  (from the repository root)
"""
import csv
import sys

import numpy as np
import pandas as pd
import statsmodels.api as sm

here = "tests/oracle/reweight/data"
d = pd.read_csv(f"{here}/rw.csv", na_values=".")
with open(f"{here}/expected.csv") as f:
    expected = {row["key"]: float(row["value"]) for row in csv.DictReader(f)}
n = len(d)
bad = 0


def check(key, value, tol=1e-9):
    global bad
    want = expected[key]
    if abs(value - want) > tol * max(1.0, abs(want)):
        print(f"{key}: statsmodels {value!r}, R {want!r}")
        bad += 1


def fit(key, w, data=d):
    keep = w > 0
    X = sm.add_constant(data["x"].to_numpy()[keep])
    m = sm.WLS(data["y"].to_numpy()[keep], X, weights=w[keep]).fit()
    check(f"{key}.b0", m.params[0])
    check(f"{key}.b1", m.params[1])
    check(f"{key}.sse", m.ssr)
    check(f"{key}.nobs", float(keep.sum()))
    return m


w = d["w"].to_numpy(dtype=float)
fit("base", w)
w1 = w.copy(); w1[4] = 0
m1 = fit("obs5", w1)
r1 = d["y"].to_numpy() - (m1.params[0] + m1.params[1] * d["x"].to_numpy())
sel = np.flatnonzero(r1 > 0.32)
check("r_gt.count", float(len(sel)))
w2 = w1.copy(); w2[sel] = 0
fit("r_gt", w2)
w3 = w1.copy(); w3[sel] = 0.5
fit("half", w3)
w5 = np.zeros(n); w5[:3] = 1
fit("first3", w5)
w6 = np.ones(n); w6[4] = 3; w6[6] = 0
fit("unweighted", w6)
g1, g2 = d[d["g"] == 1].reset_index(), d[d["g"] == 2].reset_index()
wg = g2["w"].to_numpy(dtype=float); wg[1] = 0
fit("by2", wg, g2)
fit("by1", g1["w"].to_numpy(dtype=float), g1)


def pure_error(wts):
    keep = wts > 0
    sub = d[keep].assign(wt=wts[keep])
    ss, df = 0.0, 0
    for _, grp in sub.groupby("x"):
        mean = np.average(grp["y"], weights=grp["wt"])
        ss += float((grp["wt"] * (grp["y"] - mean) ** 2).sum())
        df += len(grp) - 1
    return ss, df


w7 = w.copy(); w7[4] = 3
ss, df = pure_error(w7)
check("lackfit.pure_ss", ss); check("lackfit.pure_df", df)
w8 = w.copy(); w8[5] = 0
ss, df = pure_error(w8)
check("lackfit_out.pure_ss", ss); check("lackfit_out.pure_df", df)

X = sm.add_constant(d["x"].to_numpy())
infl = sm.WLS(d["y"].to_numpy()[w1 > 0], X[w1 > 0], weights=w1[w1 > 0]).fit()
C = np.linalg.inv(X.T @ (w1[:, None] * X))
for i in range(n):
    check(f"obs5.p{i + 1}", float(X[i] @ infl.params))
    check(f"obs5.h{i + 1}", float(w1[i] * X[i] @ C @ X[i]))

print("statsmodels agrees with R" if bad == 0 else f"{bad} disagreements")
sys.exit(1 if bad else 0)
