"""One Hotelling-Lawley row from statsmodels' multivariate_stats.

Arguments: p q error_df theta_1 ... theta_p (the eigenvalues of
(E + H)^-1 H).  Prints "value F df1 df2 p" of the Hotelling-Lawley trace as
statsmodels computes it (McKeon's approximation, the routine behind
_MultivariateOLS.mv_test).  Called by mtest_mtcars_oracle.R.
"""
import sys

import numpy as np
from statsmodels.multivariate.multivariate_ols import multivariate_stats

p, q, ve = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
theta = np.array([float(x) for x in sys.argv[4:]])
row = multivariate_stats(theta, p, q, ve).loc["Hotelling-Lawley trace"]
print(" ".join("%.17g" % float(row[k]) for k in ("Value", "F Value", "Num DF", "Den DF", "Pr > F")))
