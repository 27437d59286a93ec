"""Hotelling-Lawley trace rows in McKeon's form from statsmodels.

Reads mtest_cases.txt (written by mtest_oracle.R) and, for every case whose
hl_form is "mckeon", passes the eigenvalues of (E + H)^-1 H (scipy's
generalized symmetric eigenproblem of car's SSPH and SSPE) with the ranks
and the error degrees of freedom to statsmodels' multivariate_stats, the
routine behind _MultivariateOLS.mv_test.  Writes mtest_statsmodels.txt:
    hl <case> <value> <F> <df1> <df2> <p>
Run: /usr/bin/python3 tests/oracle/mtest/mtest_statsmodels.py
"""
import os

import numpy as np
import scipy.linalg
from statsmodels.multivariate.multivariate_ols import multivariate_stats

here = os.path.dirname(os.path.abspath(__file__))
cases, current = [], None
with open(os.path.join(here, "mtest_cases.txt")) as f:
    for line in f:
        w = line.split()
        if not w:
            continue
        if w[0] == "case":
            current = {"name": w[1], "p": int(w[2]), "q": int(w[3]), "ve": int(w[4]), "form": w[5]}
        elif w[0] in ("E", "H"):
            p = current["p"]
            current[w[0]] = np.array([float(x) for x in w[1:]]).reshape(p, p)
        elif w[0] == "end":
            cases.append(current)

with open(os.path.join(here, "mtest_statsmodels.txt"), "w") as out:
    out.write("# hl <case> <value> <F> <df1> <df2> <p>: statsmodels multivariate_stats\n")
    for c in cases:
        if c["form"] != "mckeon":
            continue
        theta = scipy.linalg.eigh(c["H"], c["E"] + c["H"], eigvals_only=True)[::-1]
        res = multivariate_stats(theta, c["p"], c["q"], c["ve"])
        row = res.loc["Hotelling-Lawley trace"]
        vals = [row["Value"], row["F Value"], row["Num DF"], row["Den DF"], row["Pr > F"]]
        out.write("hl %s %s\n" % (c["name"], " ".join("%.17g" % float(v) for v in vals)))
