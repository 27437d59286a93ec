#!/usr/bin/python3
"""The smallest eigenvalue of each special matrix of tests/e2e/ that
special_not_semidefinite.lfx reads, scaled to unit diagonal (a variable of
zero variance left out), by numpy's symmetric eigensolver, beside the
refusal threshold -0.02 sqrt(k) for k variables.  Writes eigenvalues.txt
beside this script.  Run from anywhere:
    /usr/bin/python3 tests/oracle/semidefinite/eigenvalues.py
"""
import csv
import os

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "..", "..", "e2e", "data")
members = ["notpsd_corr", "notpsd_corr_slight", "notpsd_cov_by", "singular_corr_rounded", "corr_exactly_one"]

lines = ["# member [group]: smallest eigenvalue of the scaled matrix, threshold -0.02 sqrt(k), refused"]
for member in members:
    with open(os.path.join(data, member + ".csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    groups = sorted({r.get("g", "") for r in rows})
    for g in groups:
        mat = [r for r in rows if r.get("g", "") == g and r["_TYPE_"] in ("CORR", "COV", "SSCP")]
        names = [r["_NAME_"] for r in mat]
        m = np.array([[float(r[n]) for n in names] for r in mat])
        kept = [i for i in range(len(names)) if m[i, i] > 0]
        m = m[np.ix_(kept, kept)]
        d = np.sqrt(np.diag(m))
        scaled = m / np.outer(d, d)
        smallest = np.linalg.eigvalsh(scaled)[0]
        threshold = -0.02 * np.sqrt(len(kept))
        label = member + (" g=" + g if g else "")
        lines.append("%s: %.6f %.6f %s" % (label, smallest, threshold, "yes" if smallest < threshold else "no"))

with open(os.path.join(here, "eigenvalues.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
