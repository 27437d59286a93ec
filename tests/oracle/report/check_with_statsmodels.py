"""Second opinion on cases.json: refits every case with statsmodels and numpy
(independently of R) and compares the analysis of variance, fit statistics,
estimates, standard errors, t and p values, confidence limits, sequential and
partial sums of squares, VIF, CovB, SeqParmEst, lack of fit and the
collinearity diagnostics.

Usage (from the repository root, after report_oracle.R):
    /usr/bin/python3 tests/oracle/report/check_with_statsmodels.py
Prints one line per case and exits non-zero on any disagreement.
"""
import json
import math
import re
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import statsmodels.api as sm
from scipy import stats

HERE = Path(__file__).resolve().parent
REL = 1e-7  # statsmodels and R solve differently; the fixtures carry R's digits


def close(a, b, rel=REL, absolute=1e-9):
    if a is None or b is None or isinstance(a, str) or isinstance(b, str):
        return a == b
    return abs(a - b) <= max(absolute, rel * max(abs(a), abs(b)))


def parse(program):
    m = re.search(r"data=rpt\.(\w+);\s*model\s+([\w ]+?)\s*=\s*([\w ]+?)\s*(?:/\s*([^;]*))?;", program)
    data, deps, regs, opts = m.group(1), m.group(2).split(), m.group(3).split(), (m.group(4) or "")
    weight = re.search(r"weight (\w+);", program)
    freq = re.search(r"freq (\w+);", program)
    alpha = re.search(r"alpha=([\d.]+)", opts)
    return dict(data=data, deps=deps, regs=regs, noint="noint" in opts.split(),
                weight=weight.group(1) if weight else None, freq=freq.group(1) if freq else None,
                alpha=float(alpha.group(1)) if alpha else 0.05)


def check_dependent(case, spec, dep, exp, errors, tol):
    d = pd.read_csv(HERE / "data" / f"{spec['data']}.csv", na_values=".")
    d = d.dropna(subset=spec["deps"] + spec["regs"]).reset_index(drop=True)
    if spec["freq"]:
        d = d.loc[d.index.repeat(d[spec["freq"]].astype(int))].reset_index(drop=True)
    w = d[spec["weight"]].to_numpy() if spec["weight"] else np.ones(len(d))
    y = d[dep].to_numpy(float)
    int_ = not spec["noint"]
    names = (["Intercept"] if int_ else []) + spec["regs"]
    cols = [np.ones(len(d))] if int_ else []
    cols += [d[r].to_numpy(float) for r in spec["regs"]]
    # columns in order, left out when dependent on the earlier kept ones
    kept, kept_names = [], []
    for name, c in zip(names, cols):
        trial = np.column_stack(kept + [c])
        if np.linalg.matrix_rank(trial * np.sqrt(w)[:, None], tol=1e-9 * np.abs(trial).max()) == trial.shape[1]:
            kept.append(c)
            kept_names.append(name)
    X = np.column_stack(kept)
    res = sm.WLS(y, X, weights=w).fit()
    n, p = len(y), X.shape[1]
    edf = n - p
    sse = float(np.sum(w * res.resid ** 2))
    ybar = float(np.sum(w * y) / np.sum(w))
    tss = float(np.sum(w * (y - ybar) ** 2)) if int_ else float(np.sum(w * y ** 2))

    def cmp(what, got, want):
        if want is None and got is not None and isinstance(got, float) and math.isnan(got):
            return
        if not close(got, want, rel=max(tol, REL), absolute=1e-9 * max(1.0, tss)):
            errors.append(f"{case} {dep} {what}: statsmodels {got!r} fixture {want!r}")

    a = exp["ANOVA"]
    cmp("error SS", sse, a["error"]["SS"])
    cmp("total SS", tss, a["total"]["SS"])
    cmp("model SS", tss - sse, a["model"]["SS"])
    cmp("error DF", edf, a["error"]["DF"])
    if edf > 0 and sse > 1e-12 * float(np.sum(w * y ** 2)):
        F = ((tss - sse) / (p - int_)) / (sse / edf)
        cmp("F", F, a["model"]["FValue"])
        cmp("ProbF", float(stats.f.sf(F, p - int_, edf)), a["model"]["ProbF"])
        fs = exp["FitStatistics"]
        cmp("RootMSE", math.sqrt(sse / edf), fs["RootMSE"])
        cmp("DependentMean", ybar, fs["DependentMean"])
        if tss > 0:
            cmp("RSquare", 1 - sse / tss, fs["RSquare"])
            cmp("AdjRSq", 1 - (sse / edf) / (tss / (n - int_)), fs["AdjRSq"])
    rows = {r["Variable"]: r for r in exp["ParameterEstimates"]}
    ci = res.conf_int(alpha=spec["alpha"]) if edf > 0 else None
    mse_pos = edf > 0 and sse > 1e-12 * np.sum(w * y ** 2)
    for k, name in enumerate(kept_names):
        r = rows[name]
        cmp(f"{name} Estimate", float(res.params[k]), r["Estimate"])
        if mse_pos:
            cmp(f"{name} StdErr", float(res.bse[k]), r["StdErr"])
            cmp(f"{name} tValue", float(res.tvalues[k]), r["tValue"])
            cmp(f"{name} Probt", float(res.pvalues[k]), r["Probt"])
            if "LowerCL" in r:
                cmp(f"{name} LowerCL", float(ci[k, 0]), r["LowerCL"])
                cmp(f"{name} UpperCL", float(ci[k, 1]), r["UpperCL"])
        if "TypeIISS" in r:
            Xr = np.delete(X, k, axis=1)
            rss_r = float(np.sum(w * sm.WLS(y, Xr, weights=w).fit().resid ** 2)) if Xr.shape[1] else float(np.sum(w * y ** 2))
            cmp(f"{name} TypeIISS", rss_r - sse, r["TypeIISS"])
        if "TypeISS" in r:
            def rss(m):
                if m == 0:
                    return float(np.sum(w * y ** 2))
                return float(np.sum(w * sm.WLS(y, X[:, :m], weights=w).fit().resid ** 2))
            cmp(f"{name} TypeISS", rss(k) - rss(k + 1), r["TypeISS"])
        if "VarianceInflation" in r and name != "Intercept":
            xc = X[:, k]
            tj = np.sum(w * (xc - np.sum(w * xc) / np.sum(w)) ** 2) if int_ else np.sum(w * xc ** 2)
            others = np.delete(X, k, axis=1)
            if int_:
                rj = sm.WLS(xc, others, weights=w).fit().resid
                cmp(f"{name} VIF", float(tj / np.sum(w * rj ** 2)), r["VarianceInflation"])
    if "CovB" in exp and mse_pos:
        V = res.cov_params()
        want = np.array(exp["CovB"]["values"], dtype=float)
        for i in range(p):
            for j in range(p):
                cmp(f"CovB[{i},{j}]", float(V[i, j]), float(want[i, j]))
    if "lack_of_fit" in a:
        cells = d[spec["regs"]].astype(str).agg("|".join, axis=1)
        codes = pd.factorize(cells)[0]
        means = np.bincount(codes, weights=y) / np.bincount(codes)
        pe_ss = float(np.sum((y - means[codes]) ** 2))
        pe_df = n - codes.max() - 1
        cmp("pure error SS", pe_ss, a["pure_error"]["SS"])
        cmp("pure error DF", pe_df, a["pure_error"]["DF"])
        cmp("lack of fit SS", sse - pe_ss, a["lack_of_fit"]["SS"])
        cmp("lack of fit DF", edf - pe_df, a["lack_of_fit"]["DF"])
        if pe_df > 0:
            F = ((sse - pe_ss) / (edf - pe_df)) / (pe_ss / pe_df)
            cmp("lack of fit F", F, a["lack_of_fit"]["FValue"])
            cmp("lack of fit p", float(stats.f.sf(F, edf - pe_df, pe_df)), a["lack_of_fit"]["ProbF"])
    for table, centre in (("CollinDiag", False), ("CollinDiagNoInt", True)):
        if table not in exp:
            continue
        Z = np.column_stack([np.ones(len(d)) if v == "Intercept" else d[v].to_numpy(float)
                             for v in exp[table]["names"]])
        if centre and int_:
            Z = Z - (w[:, None] * Z).sum(0) / w.sum()
        A = Z.T @ (w[:, None] * Z)
        s = 1 / np.sqrt(np.diag(A))
        lam, vec = np.linalg.eigh(A * np.outer(s, s))
        lam, vec = lam[::-1], vec[:, ::-1]
        lam = np.maximum(lam, 1e-12)
        phi = vec ** 2 / lam
        prop = phi / phi.sum(1, keepdims=True)
        for k, row in enumerate(exp[table]["rows"]):
            cmp(f"{table} eigenvalue {k}", float(lam[k]), row["Eigenvalue"])
            cmp(f"{table} condition index {k}", float(np.sqrt(lam[0] / lam[k])), row["ConditionIndex"])
            for j, v in enumerate(exp[table]["names"]):
                if "proportions" in row:
                    cmp(f"{table} proportion {k} {v}", float(prop[j, k]), row["proportions"][v])
    if "SeqParmEst" in exp:
        for m, want in enumerate(exp["SeqParmEst"]["values"], start=1):
            got = sm.WLS(y, X[:, :m], weights=w).fit().params
            for i in range(m):
                cmp(f"SeqParmEst[{m - 1},{i}]", float(got[i]), want[i])


def main():
    cases = json.loads((HERE / "cases.json").read_text())["cases"]
    errors = []
    for c in cases:
        spec = parse(c["program"])
        before = len(errors)
        for dep, exp in c["dependents"].items():
            check_dependent(c["name"], spec, dep, exp, errors, c.get("tolerance", 0.0))
        print(f"{c['name']}: {'ok' if len(errors) == before else 'DIFFERS'}")
    for e in errors:
        print(e)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
