#!/usr/bin/python3
"""Writes the data and the expected tables of the data-pass programs in
tests/e2e (xp_*.lfx): the weighted sums, simple statistics and correlations
are computed here with numpy straight from the record rules (weight below 0
counts 0, frequency floored and below 1 counts 0, any missing or non-finite
weight, frequency or value makes the record missing)."""
import math
import os

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.join(here, "..", "..", "e2e")
data = os.path.join(e2e, "data")

rng = np.random.default_rng(20261214)
n = 400
x = rng.normal(size=(n, 3)) * [1.0, 10.0, 0.5] + [5.0, -3.0, 100.0]
y = x @ [1.5, -0.25, 3.0] + rng.normal(size=n)
w = rng.uniform(-0.5, 3.0, size=n)
f = rng.uniform(0.0, 4.0, size=n)
cols = {"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "y": y, "w": w, "f": f}
miss = {"x1": rng.random(n) < 0.03, "y": rng.random(n) < 0.03, "w": rng.random(n) < 0.02, "f": rng.random(n) < 0.02}
with open(os.path.join(data, "xp_weighted.csv"), "w") as out:
    out.write("x1,x2,x3,y,w,f\n")
    for i in range(n):
        fields = []
        for name in ["x1", "x2", "x3", "y", "w", "f"]:
            fields.append("" if name in miss and miss[name][i] else repr(float(cols[name][i])))
        out.write(",".join(fields) + "\n")

# The record rules, independently.
read = used = missing = 0
freq_read = freq_used = 0.0
rows, weights = [], []
for i in range(n):
    m = False
    wi = 0.0
    if miss["w"][i]:
        m = True
    else:
        wi = max(w[i], 0.0)
    fi = 0.0
    if miss["f"][i]:
        m = True
    else:
        fi = math.floor(f[i]) if f[i] >= 1 else 0.0
        freq_read += fi
    if miss["x1"][i] or miss["y"][i]:
        m = True
    read += 1
    if m:
        missing += 1
        continue
    u = wi * fi
    if u > 0:
        used += 1
        freq_used += fi
        rows.append([1.0, x[i, 0], x[i, 1], x[i, 2], y[i]])
        weights.append(u)
X = np.array(rows)
u = np.array(weights)
S = (X * u[:, None]).T @ X
W = u.sum()
N = freq_used
mean = S[:, 0] / W
var = (np.diag(S) - W * mean**2) / (N - 1)
cov = S[1:, 1:] - W * np.outer(mean[1:], mean[1:])
corr = cov / np.sqrt(np.outer(np.diag(cov), np.diag(cov)))
names = ["Intercept", "x1", "x2", "x3", "y"]


def close(expr, value, tol=1e-12):
    return f"json abs(({expr}) - ({value!r})) <= {tol} * max(1.0, abs({value!r}))"


def table(name):
    return f"[t for t in doc['steps'][0]['output'] if t['name'] == '{name}'][0]['rows']"


lines = ["exit 0", f"log {read - used - missing} observations have a non-positive weight or frequency"]
nobs = table("NObs")
for k, v in enumerate([read, used, missing, freq_read, freq_used]):
    lines.append(close(f"{nobs}[{k}]['N']", float(v), 0))
for i, name in enumerate(names):
    row = f"{table('SimpleStatistics')}[{i}]"
    lines.append(f"json {row}['Variable'] == '{name}'")
    lines.append(close(f"{row}['Sum']", float(S[i, 0])))
    lines.append(close(f"{row}['Mean']", float(mean[i])))
    lines.append(close(f"{row}['UncorrectedSS']", float(S[i, i])))
    if i > 0:
        lines.append(close(f"{row}['Variance']", float(var[i]), 1e-10))
    for j, other in enumerate(names):
        lines.append(close(f"{table('USSCP')}[{i}]['{other}']", float(S[i, j])))
for i in range(4):
    for j in range(4):
        lines.append(close(f"{table('Corr')}[{i}]['{names[j + 1]}']", float(corr[i, j]), 1e-10))
# The same expectations hold on the thread-pool blocks (xp_threaded.lfx),
# whose PERFORMANCE DETAILS adds the settings and timing tables.
timing_table_exit = "exit 0"
for name in ["xp_weighted", "xp_threaded"]:
    with open(os.path.join(e2e, name + ".expect"), "w") as out:
        out.write("# written by tests/oracle/crossproducts/make_fixtures.py\n")
        out.write("\n".join(lines if name == "xp_weighted" else [timing_table_exit] + lines[1:]) + "\n")
# The bulk reader (xp_bulk.lfx) counts as the record loop does: a record
# with a missing value is missing, whatever its weight and frequency.
nonpositive = read - used - missing
with open(os.path.join(e2e, "xp_bulk.expect"), "w") as out:
    out.write("# written by tests/oracle/crossproducts/make_fixtures.py\n")
    out.write("out Bulk Reader              On\n")
    out.write(f"log {nonpositive} observations have a non-positive weight or frequency\n")
    out.write("\n".join([timing_table_exit] + lines[2:]) + "\n")

# Frequencies: 2^53 exactly passes (group 1); 2^53 + 2 skips the group
# (group 2).  Group 3 has no usable record (N = 0), group 4 one (N = 1).
with open(os.path.join(data, "xp_counts.csv"), "w") as out:
    out.write("g,x,y,f\n")
    out.write(f"1,1,2,{2**52}\n1,2,3,{2**52}\n")
    out.write(f"2,1,2,{2**52}\n2,2,3,{2**52 + 2}\n")
    out.write("3,1,2,0\n3,2,,1\n")
    out.write("4,3,4,1\n4,inf,1,1\n")

# Expected counts of xp_counts.lfx (hand-derivable from the rows above).
big = 2.0**53
lines = [
    "exit 2",
    "log ERROR: The sum of the frequencies used exceeds 2^53 = 9007199254740992; this BY group is skipped.",
    "log NOTE: Correlations need at least two used observations",
    # group 1 (2^53 exactly) reports; group 2 is skipped, so the NObs tables
    # are those of groups 1, 3 and 4.
    "json len([t for t in doc['steps'][0]['output'] if t['name'] == 'NObs']) == 3",
    f"json {table('NObs')}[3]['N'] == {big!r}",
    f"json [t for t in doc['steps'][0]['output'] if t['name'] == 'NObs'][1]['rows'][1]['N'] == 0",
    f"json [t for t in doc['steps'][0]['output'] if t['name'] == 'NObs'][1]['rows'][2]['N'] == 1",
    f"json [t for t in doc['steps'][0]['output'] if t['name'] == 'SimpleStatistics'][1]['rows'][1]['Variance'] is None",
    f"json [t for t in doc['steps'][0]['output'] if t['name'] == 'SimpleStatistics'][1]['rows'][0]['Sum'] == 1",
    "json len([t for t in doc['steps'][0]['output'] if t['name'] == 'Corr']) == 1",
]
with open(os.path.join(e2e, "xp_counts.expect"), "w") as out:
    out.write("# written by tests/oracle/crossproducts/make_fixtures.py\n")
    out.write("\n".join(lines) + "\n")

# OUTSSCP= of tiny.csv with FREQ f: the SSCP rows (their exact sums,
# rounded once; the procedure sums about a centre and rebuilds the raw sums,
# so they agree to a few units in the last place) and the count row.
import csv
from fractions import Fraction
with open(os.path.join(data, "tiny.csv")) as src:
    recs = [r for r in csv.DictReader(src)]
Xt = np.array([[1.0, float(r["x1"]), float(r["x2"]), float(r["y"])] for r in recs])
ft = np.array([math.floor(float(r["f"])) for r in recs])
St = [[float(sum(Fraction(int(f)) * Fraction(float(a[i])) * Fraction(float(a[j])) for a, f in zip(Xt, ft)))
       for j in range(4)]
      for i in range(4)]
fmt = lambda v: repr(float(v)).rstrip("0").rstrip(".") if float(v) != int(v) else str(int(v))
lines = ["exit 0", "log NOTE: The data set WORK.SS has 5 observations and 6 variables."]
for i, name in enumerate(["Intercept", "x1", "x2", "y"]):
    lines.append("near ss.csv 1e-15 SSCP," + name + "," + ",".join(fmt(v) for v in St[i]))
lines.append("work ss.csv N,," + ",".join([fmt(ft.sum())] * 4))
with open(os.path.join(e2e, "xp_outsscp.expect"), "w") as out:
    out.write("# written by tests/oracle/crossproducts/make_fixtures.py\n")
    out.write("\n".join(lines) + "\n")
