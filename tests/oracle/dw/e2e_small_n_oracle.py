#!/usr/bin/python3
"""Writes tests/e2e/data/dw_small_n.csv (four rows), dw_small_n3.csv (the
first three) and tests/e2e/dw_small_n.expect:
Durbin-Watson statistics and exact p-values through lfx for fits that leave
two residual degrees of freedom (four rows with an intercept and one
regressor; three rows of it without an intercept), and one that leaves one
(three rows with an intercept), where D is a constant and has no p-value.

D and the eigenvalues l1 < l2 of the differencing matrix on the complement
of the design come from imhof_oracle.py (mpmath, 50 digits); P(D <= d) is
the closed form (2/pi) atan(sqrt((d - l1) / (l2 - d))), checked against
Imhof's integral (imhof_oracle.imhof) to 1e-20.

Run: /usr/bin/python3 tests/oracle/dw/e2e_small_n_oracle.py (seconds).
"""
import os
import sys

import mpmath as mp
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from imhof_oracle import complement_eigenvalues, differencing, imhof, statistics  # noqa: E402
from small_n_oracle import closed_form  # noqa: E402

E2E = os.path.join(HERE, "..", "..", "e2e")

ROWS = [(-0.1629178872, 0.3981696027), (-0.1142151552, 1.022843202),
        (-0.4446593594, 1.222746962), (0.2569591711, 2.139531504)]


def table(step):
    return ('[t for g in doc["steps"][%d]["output"][0]["children"] for dep in g.get("children", []) '
            'for t in dep.get("children", []) if t.get("name") == "DWStatistic"][0]["rows"]' % step)


def main():
    for name, count in [("dw_small_n", 4), ("dw_small_n3", 3)]:
        with open(os.path.join(E2E, "data", name + ".csv"), "w") as f:
            f.write("x,y\n")
            for x, y in ROWS[:count]:
                f.write("%s,%s\n" % (repr(x), repr(y)))
    data = np.array(ROWS)
    lines = ["# Written by tests/oracle/dw/e2e_small_n_oracle.py (closed form, mpmath); do not edit.",
             "exit 1"]
    # Step 0: four rows with an intercept; step 1: the first three without.
    for step, (n, intercept) in enumerate([(4, True), (3, False)]):
        x, y = data[:n, 0], data[:n, 1]
        X = np.column_stack([np.ones(n), x]) if intercept else x[:, None]
        d = float(statistics(X, y, 1)[0])
        nu = complement_eigenvalues(X, differencing(n, 1, False))
        assert len(nu) == 2
        p = closed_form(nu, mp.mpf(d))
        check = imhof([v - mp.mpf(d) for v in nu], 30, 1)
        assert abs(p - check) < 1e-20, (p, check)
        rows = table(step)
        lines.append("json abs(%s[0][\"Value\"] - %.17g) <= 1e-9" % (rows, d))
        lines.append("json abs(%s[1][\"Value\"] - %.17g) <= 1e-8" % (rows, float(p)))
        lines.append("json abs(%s[2][\"Value\"] - %.17g) <= 1e-8" % (rows, float(1 - p)))
        print(n, intercept, d, mp.nstr(p, 20))
    # Step 2: three rows with an intercept leave one residual degree of
    # freedom: D is printed, its p-values are missing with the warning.
    rows = table(2)
    lines.append("json [r[\"Value\"] for r in %s][1:3] == [None, None]" % rows)
    lines.append("log WARNING: The exact p-values of the Durbin-Watson statistic are not computed with one residual "
                 "degree of freedom: the residuals are then one vector times a number, so D is the same whatever the "
                 "errors and has no distribution to test against.")
    lines.append("nolog could not be computed")
    with open(os.path.join(E2E, "dw_small_n.expect"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
