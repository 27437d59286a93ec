"""Heteroscedasticity-consistent Wald tests of TEST x1 = 0, x2 - x3 = 1 on
y = x1 x2 x3 with statsmodels' wald_test, HC0 to HC3, beside car's values in
hypotheses.json.  Rerun from the repository root:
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
with open(f"{here}/hcc_statsmodels.json", "w") as f:
    json.dump(out, f, indent=2)
    f.write("\n")
