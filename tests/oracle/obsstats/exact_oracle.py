#!/usr/bin/python3
"""Observation statistics computed at 50 digits (mpmath) from their
definitions, for two shapes of data the double-precision oracles of this
folder do not reach:

- largemeans: y = x1 x2 with WEIGHT w (one weight 0) where x1 and x2 have
  means of 1e6 and 1e5 and spreads of a few units, so that the regressors'
  raw values are about 1e5 times their spread.  R's lm and sandwich::vcovHC
  lose up to five digits here (vcovHC's matrix is not even symmetric to
  1e-5), so the expectations come from exact arithmetic: the weighted fit
  from the normal equations, every deleted statistic from a refit without
  the observation (s(i), b(i)), the HC0 sandwich C X'diag(w^2 e^2)X C and
  White's direct statistic from the raw products (its degrees of freedom
  the six products, which are of full rank with these weights).
- many: y1-y13 = x1 x2, thirteen dependents: the prediction, leverage and
  studentized deleted residual of each.

Writes data/largemeans.csv, data/many.csv and exact.json beside this
script.  Run: /usr/bin/python3 tests/oracle/obsstats/exact_oracle.py
(from anywhere; needs python3-mpmath).
"""
import json
import os
import random

import mpmath as mp

mp.mp.dps = 50
HERE = os.path.dirname(os.path.abspath(__file__))


def mpf(text):
    return mp.mpf(text)


def solve_fit(X, y, w):
    """Weighted least squares: C = (X'WX)^-1, b, SSE."""
    p = len(X[0])
    M = mp.matrix(p, p)
    v = mp.matrix(p, 1)
    for xr, yr, wr in zip(X, y, w):
        for i in range(p):
            v[i] += wr * xr[i] * yr
            for j in range(p):
                M[i, j] += wr * xr[i] * xr[j]
    C = M ** -1
    b = C * v
    sse = sum(wr * (yr - sum(b[i] * xr[i] for i in range(p))) ** 2 for xr, yr, wr in zip(X, y, w))
    return C, b, sse


def statistics(X, y, w, with_hc=False):
    """Per observation (all rows have positive weight here except those
    with w = 0, which get PRED, STDP, RESIDUAL and H only)."""
    used = [i for i in range(len(X)) if w[i] > 0]
    Xu, yu, wu = [X[i] for i in used], [y[i] for i in used], [w[i] for i in used]
    C, b, sse = solve_fit(Xu, yu, wu)
    p = len(X[0])
    df = len(used) - p
    s2 = sse / df
    rows = []
    for i in range(len(X)):
        x = X[i]
        pred = sum(b[k] * x[k] for k in range(p))
        h0 = sum(x[r] * C[r, c] * x[c] for r in range(p) for c in range(p))
        e = y[i] - pred
        r = {"PRED": pred, "STDP": mp.sqrt(h0 * s2), "RESIDUAL": e, "H": w[i] * h0}
        if w[i] > 0:
            h = w[i] * h0
            r["STDI"] = mp.sqrt((h0 + 1 / w[i]) * s2)
            r["STDR"] = mp.sqrt(s2 * (1 - h) / w[i])
            r["STUDENT"] = e / r["STDR"]
            r["PRESS"] = e / (1 - h)
            r["COOKD"] = h * w[i] * r["PRESS"] ** 2 / (p * s2)
            # The fit without observation i.
            keep = [k for k in range(len(Xu)) if used[k] != i]
            Ci, bi, ssei = solve_fit([Xu[k] for k in keep], [yu[k] for k in keep], [wu[k] for k in keep])
            s2i = ssei / (df - 1)
            r["RSTUDENT"] = e * mp.sqrt(w[i]) / mp.sqrt(s2i * (1 - h))
            r["DFFITS"] = (pred - sum(bi[k] * x[k] for k in range(p))) / mp.sqrt(s2i * h0)
            r["COVRATIO"] = mp.det(Ci * s2i) / mp.det(C * s2)
            r["DFBETAS"] = [(b[k] - bi[k]) / mp.sqrt(s2i * C[k, k]) for k in range(p)]
        rows.append(r)
    out = {"rows": rows}
    if with_hc:
        meat = mp.matrix(p, p)
        for xr, yr, wr in zip(Xu, yu, wu):
            e = yr - sum(b[k] * xr[k] for k in range(p))
            for a in range(p):
                for c in range(p):
                    meat[a, c] += (wr * e) ** 2 * xr[a] * xr[c]
        V = C * meat * C
        out["hc0"] = [V[a, c] for a in range(p) for c in range(a + 1)]
    return out


def white(X, y, w):
    """White's direct statistic u' D^-1 u over the used rows: psi the
    products x_i x_j (i >= j) of the raw model values, times w, less their
    weighted means; lambda = w e^2 - SSE/n; u = sum lambda psi,
    D = sum lambda^2 psi psi'.  D has full rank here."""
    used = [i for i in range(len(X)) if w[i] > 0]
    Xu, yu, wu = [X[i] for i in used], [y[i] for i in used], [w[i] for i in used]
    C, b, sse = solve_fit(Xu, yu, wu)
    p = len(X[0])
    n = len(used)
    pairs = [(i, j) for i in range(p) for j in range(i + 1)]
    means = [sum(wr * xr[i] * xr[j] for xr, wr in zip(Xu, wu)) / n for i, j in pairs]
    P = len(pairs)
    u = mp.matrix(P, 1)
    D = mp.matrix(P, P)
    for xr, yr, wr in zip(Xu, yu, wu):
        e = yr - sum(b[k] * xr[k] for k in range(p))
        lam = wr * e * e - sse / n
        psi = [wr * xr[i] * xr[j] - means[k] for k, (i, j) in enumerate(pairs)]
        for a in range(P):
            u[a] += lam * psi[a]
            for c in range(P):
                D[a, c] += lam * lam * psi[a] * psi[c]
    stat = (u.T * (D ** -1) * u)[0, 0]
    return {"ChiSq": stat, "DF": P}


def plain(o):
    if isinstance(o, dict):
        return {k: plain(v) for k, v in o.items()}
    if isinstance(o, list):
        return [plain(v) for v in o]
    return float(o)


def write_csv(path, names, rows):
    with open(path, "w") as f:
        f.write(",".join(names) + "\n")
        for r in rows:
            f.write(",".join(r) + "\n")


rng = random.Random(20261216)
result = {}

# Large means with weights.
n = 12
rows = []
for i in range(n):
    x1 = "%.2f" % (1e6 + rng.gauss(0, 3))
    x2 = "%.2f" % (1e5 + rng.gauss(0, 2))
    y = "%.3f" % (3 + 1.5 * (float(x1) - 1e6) - 2 * (float(x2) - 1e5) + rng.gauss(0, 1))
    w = "%.2f" % rng.uniform(0.5, 3)
    rows.append([x1, x2, y, w])
rows[4][3] = "0"
write_csv(os.path.join(HERE, "data", "largemeans.csv"), ["x1", "x2", "y", "w"], rows)
X = [[mp.mpf(1), mpf(r[0]), mpf(r[1])] for r in rows]
result["largemeans"] = plain(statistics(X, [mpf(r[2]) for r in rows], [mpf(r[3]) for r in rows], True))
result["largemeans"]["white"] = plain(white(X, [mpf(r[2]) for r in rows], [mpf(r[3]) for r in rows]))

# Thirteen dependents.
n = 10
rows = []
for i in range(n):
    x1 = "%.3f" % rng.gauss(0, 1)
    x2 = "%.3f" % rng.gauss(0, 1)
    rows.append([x1, x2] + ["%.3f" % (k * float(x1) - float(x2) + rng.gauss(0, 1)) for k in range(1, 14)])
write_csv(os.path.join(HERE, "data", "many.csv"), ["x1", "x2"] + ["y%d" % k for k in range(1, 14)], rows)
X = [[mp.mpf(1), mpf(r[0]), mpf(r[1])] for r in rows]
many = []
for k in range(13):
    s = statistics(X, [mpf(r[2 + k]) for r in rows], [mp.mpf(1)] * n)
    many.append([{key: r[key] for key in ("PRED", "H", "RSTUDENT")} for r in s["rows"]])
result["many"] = plain(many)

with open(os.path.join(HERE, "exact.json"), "w") as f:
    json.dump(result, f, indent=1)
