"""The second oracle of the observation statistics: statsmodels.

Rerun from the repository root (after obsstats_oracle.R, whose data it reads):
    /usr/bin/python3 tests/oracle/obsstats/statsmodels_oracle.py

For every observation used in the fit of each case of cases.json it computes
with statsmodels (OLS on the rows scaled by the square root of the weight,
get_influence, get_prediction) the predicted
value, its standard error and 95% limits, the leverage, the studentized and
studentized deleted residuals, Cook's D, DFFITS, the covariance ratio, the
PRESS residual and DFBETAS, and writes them to statsmodels.json (null where
the observation is not used); the frequency case repeats rows as R does.  It
also records het_white's degrees of freedom for the cases of White's test,
and fails when any value differs from R's cases.json by more than 1e-9
relative.
"""
import json
import math
import os
import sys

import numpy as np
import pandas as pd
import statsmodels.api as sm
from statsmodels.stats.diagnostic import het_white

HERE = "tests/oracle/obsstats"
cases = json.load(open(os.path.join(HERE, "cases.json")))

TERMS = {"basic": ["x1", "x2"], "weighted_zero": ["x1", "x2"], "freq": ["x1", "x2"], "missing": ["x1", "x2"],
         "leverage_one": ["x1", "x2", "d"], "df_one": ["x1", "x2"]}
WEIGHT = {"weighted_zero": "w"}
FREQ = {"freq": "f"}


def case_values(name, case):
    d = pd.read_csv(os.path.join(HERE, "data", case["data"] + ".csv"), na_values=".")
    terms = TERMS[name]
    w = d[WEIGHT[name]].to_numpy() if name in WEIGHT else np.ones(len(d))
    f = d[FREQ[name]].to_numpy() if name in FREQ else np.ones(len(d))
    complete = d[["y"] + terms].notna().all(axis=1).to_numpy()
    used = complete & (w > 0) & (f > 0)
    rows = np.repeat(np.flatnonzero(used), f[used].astype(int))
    X = sm.add_constant(d.loc[rows, terms].to_numpy(), has_constant="add")
    y = d.loc[rows, "y"].to_numpy()
    # Weighted least squares as OLS on the rows times sqrt(w): the same
    # estimates, leverages and influence measures (get_influence is OLS's).
    root = np.sqrt(w[rows])
    model = sm.OLS(y * root, X * root[:, None]).fit()
    infl = model.get_influence()
    frame = model.get_prediction(X).summary_frame(alpha=0.05)
    resid = y - X @ model.params
    out = []
    for i in range(len(d)):
        hits = np.flatnonzero(rows == i)
        entry = {}
        if len(hits) and infl.hat_matrix_diag[hits[0]] < 1 - 1e-10:
            k = hits[0]
            entry = {"PRED": frame["mean"].iloc[k], "STDP": frame["mean_se"].iloc[k],
                     "LCLM": frame["mean_ci_lower"].iloc[k], "UCLM": frame["mean_ci_upper"].iloc[k],
                     "H": infl.hat_matrix_diag[k], "STUDENT": infl.resid_studentized_internal[k],
                     "COOKD": infl.cooks_distance[0][k],
                     "PRESS": resid[k] / (1 - infl.hat_matrix_diag[k])}
            if model.df_resid > 1:
                entry.update({"RSTUDENT": infl.resid_studentized_external[k], "DFFITS": infl.dffits[0][k],
                              "COVRATIO": infl.cov_ratio[k], "DFBETAS": list(infl.dfbetas[k])})
        out.append({k: (float(v) if not isinstance(v, list) else [float(x) for x in v]) for k, v in entry.items()})
    return out


def close(a, b):
    if a is None or b is None:
        return a is None and b is None
    if abs(b) < 1e-3 and abs(a - b) <= 1e-12:
        return True
    return abs(a - b) <= 1e-9 * abs(b)


failures = 0
result = {"cases": {}, "white": {}}
for name, case in cases["cases"].items():
    values = case_values(name, case)
    result["cases"][name] = values
    for i, (mine, r) in enumerate(zip(values, case["rows"])):
        for key, v in mine.items():
            expected = r[key]
            pairs = zip(v, expected) if isinstance(v, list) else [(v, expected)]
            for a, b in pairs:
                if not close(a, b):
                    failures += 1
                    print(f"{name} row {i + 1} {key}: statsmodels {a}, R {b}")

for name, spec in cases["white"].items():
    d = pd.read_csv(os.path.join(HERE, "data", spec["data"] + ".csv"), na_values=".")
    terms = spec["model"].split("=")[1].split()
    X = sm.add_constant(d[terms].to_numpy(), has_constant="add")
    fit = sm.OLS(d["y"].to_numpy(), X).fit()
    lm, lm_p, fval, f_p = het_white(fit.resid, X)
    # het_white's chi-square has rank(products) - 1 degrees of freedom.
    prods = np.column_stack([X[:, i] * X[:, j] for i in range(X.shape[1]) for j in range(i + 1)])
    df = int(np.linalg.matrix_rank(prods)) - 1
    result["white"][name] = {"het_white_df": df, "het_white_lm": float(lm)}
    if df != spec["DF"]:
        failures += 1
        print(f"white {name}: het_white df {df}, R rank {spec['DF']}")

with open(os.path.join(HERE, "statsmodels.json"), "w") as out:
    json.dump(result, out, indent=1)
    out.write("\n")
print("differences:", failures)
sys.exit(1 if failures else 0)
