"""Heteroscedasticity-consistent Wald tests of TEST x1 = 0, x2 - x3 = 1 on
y = x1 x2 x3 with statsmodels' wald_test, HC0 to HC3, beside car's values in
hypotheses.json; and of TEST hp = 0, wt + 2*drat = 1 on the weighted fits of
mpg and qsec on data/mt.csv (rows repeated by the frequency f), beside
public.json.  Rerun from the repository root:
    /usr/bin/python3 tests/oracle/hypotheses/hcc_statsmodels.py
"""
import json

import numpy as np
import pandas as pd
import statsmodels.formula.api as smf

here = "tests/oracle/hypotheses"
d = pd.read_csv(f"{here}/data/hyp.csv")
out = {}
for k in range(4):
    fit = smf.ols("y ~ x1 + x2 + x3", data=d).fit(cov_type=f"HC{k}")
    R = np.array([[0, 1, 0, 0], [0, 0, 1, -1]], dtype=float)
    w = fit.wald_test((R, np.array([0.0, 1.0])), use_f=False, scalar=True)
    out[f"HC{k}"] = {"ChiSq": float(w.statistic), "ProbChiSq": float(w.pvalue)}
mt = pd.read_csv(f"{here}/data/mt.csv", na_values=".")
used = mt.dropna(subset=["mpg", "qsec", "disp", "hp", "wt", "drat", "w", "f"])
used = used[(used.w > 0) & (used.f > 0)]
used = used.loc[used.index.repeat(used.f.astype(int))]
R = np.array([[0, 0, 1, 0, 0], [0, 0, 0, 1, 2]], dtype=float)
for dep in ["mpg", "qsec"]:
    for k in range(4):
        fit = smf.wls(f"{dep} ~ disp + hp + wt + drat", data=used, weights=used.w).fit(cov_type=f"HC{k}")
        w = fit.wald_test((R, np.array([0.0, 1.0])), use_f=False, scalar=True)
        out[f"mt_{dep}_HC{k}"] = {"ChiSq": float(w.statistic), "ProbChiSq": float(w.pvalue)}
with open(f"{here}/hcc_statsmodels.json", "w") as f:
    json.dump(out, f, indent=2)
    f.write("\n")
