"""Writes the members of the sums-alone table (fixed seed).

data/rows.csv: 24 rows, x1..x3 uniform on 0..10 with two decimals,
y = 3 + 1.5 x1 - 2 x2 + 0.25 x3 + noise of spread 1e-7 (rounded to 12
decimals, so that the text holds the value read), an ordinary y2, and
the exact set e = 2 x1 with x1 = 1..12 on the first twelve rows (t holds
1..12 there, empty below).

From the rows' sums, computed here in exact rational arithmetic over the
doubles read and rounded once, it writes the same matrix in every form a
sums input takes: sscp, corr, cov, ucorr, ucov (each with its sidecar
giving the TYPE), for (x1 x2 x3 y y2) on all rows and for (t e) on the
first twelve; and sscp_by, the sums of (x1 x2 x3 y) in two BY groups g
= 1 (rows 1-12) and g = 2 (rows 13-24).  Rerun from the repository root:

    /usr/bin/python3 tests/oracle/near_exact_sums/make_data.py
"""
import json
import os
import random
from fractions import Fraction as F
from mpmath import mp, mpf, sqrt

mp.dps = 50
here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, "data")
os.makedirs(data, exist_ok=True)

rng = random.Random(85)
rows = []
for i in range(24):
    x1 = rng.randint(0, 1000) / 100
    x2 = rng.randint(0, 1000) / 100
    x3 = rng.randint(0, 1000) / 100
    noise = rng.uniform(-1, 1) * 1e-7
    y = float("%.12f" % (3 + 1.5 * x1 - 2 * x2 + 0.25 * x3 + noise))
    y2 = float("%.6f" % (1 + 0.5 * x1 + 0.3 * x2 - 0.7 * x3 + rng.gauss(0, 1)))
    t = i + 1 if i < 12 else None
    e = 2 * t if t is not None else None
    rows.append((x1, x2, x3, y, y2, t, e))


def text(v):
    return "" if v is None else repr(v)


with open(os.path.join(data, "rows.csv"), "w") as f:
    f.write("x1,x2,x3,y,y2,t,e\n")
    for r in rows:
        f.write(",".join(text(v) for v in r) + "\n")


def write_forms(prefix, names, columns):
    n = len(columns[0])
    X = [[F(v) for v in c] for c in columns]
    k = len(names)
    s1 = [sum(c) for c in X]
    raw = [[sum(a * b for a, b in zip(X[i], X[j])) for j in range(k)] for i in range(k)]
    mean = [s / n for s in s1]
    css = [[raw[i][j] - n * mean[i] * mean[j] for j in range(k)] for i in range(k)]

    def num(q):
        return repr(float(q))

    def rnum(q):  # a square root of a rational, to a double
        return repr(float(sqrt(mpf(q.numerator) / mpf(q.denominator))))

    def write(form, lines, head):
        path = os.path.join(data, "%s_%s.csv" % (prefix, form))
        with open(path, "w") as f:
            f.write(",".join(head) + "\n")
            for line in lines:
                f.write(",".join(line) + "\n")
        variables = [{"name": h, "type": "character" if h in ("_TYPE_", "_NAME_") else "numeric", "length": 8}
                     for h in head]
        with open(path + "-metadata.json", "w") as f:
            json.dump({"type": form.upper(), "variables": variables}, f, indent=1)
            f.write("\n")

    # SSCP: the intercept's row first, then each variable's, then N.
    head = ["_TYPE_", "_NAME_", "Intercept"] + names
    lines = [["SSCP", "Intercept", num(F(n))] + [num(s) for s in s1]]
    for i in range(k):
        lines.append(["SSCP", names[i], num(s1[i])] + [num(raw[i][j]) for j in range(k)])
    lines.append(["N", "", num(F(n))] + [num(F(n))] * k)
    write("sscp", lines, head)

    head = ["_TYPE_", "_NAME_"] + names
    means = ["MEAN", ""] + [num(m) for m in mean]
    count = ["N", ""] + [num(F(n))] * k
    cov = [[css[i][j] / (n - 1) for j in range(k)] for i in range(k)]
    std = [sqrt(mpf(cov[i][i].numerator) / mpf(cov[i][i].denominator)) for i in range(k)]
    write("cov", [means, ["STD", ""] + [repr(float(s)) for s in std], count] +
          [["COV", names[i]] + [num(cov[i][j]) for j in range(k)] for i in range(k)], head)
    corr = [[mpf(css[i][j].numerator) / mpf(css[i][j].denominator) /
             sqrt(mpf(css[i][i].numerator) / mpf(css[i][i].denominator) *
                  mpf(css[j][j].numerator) / mpf(css[j][j].denominator)) for j in range(k)] for i in range(k)]
    write("corr", [means, ["STD", ""] + [repr(float(s)) for s in std], count] +
          [["CORR", names[i]] + [repr(float(corr[i][j])) for j in range(k)] for i in range(k)], head)
    ucov = [[raw[i][j] / n for j in range(k)] for i in range(k)]
    ustd = [sqrt(mpf(ucov[i][i].numerator) / mpf(ucov[i][i].denominator)) for i in range(k)]
    write("ucov", [means, ["USTD", ""] + [repr(float(s)) for s in ustd], count] +
          [["UCOV", names[i]] + [num(ucov[i][j]) for j in range(k)] for i in range(k)], head)
    ucorr = [[mpf(raw[i][j].numerator) / mpf(raw[i][j].denominator) /
              sqrt(mpf(raw[i][i].numerator) / mpf(raw[i][i].denominator) *
                   mpf(raw[j][j].numerator) / mpf(raw[j][j].denominator)) for j in range(k)] for i in range(k)]
    write("ucorr", [means, ["USTD", ""] + [repr(float(s)) for s in ustd], count] +
          [["UCORR", names[i]] + [repr(float(ucorr[i][j])) for j in range(k)] for i in range(k)], head)


# Parse back what the CSV holds, so that the sums are those of the doubles read.
with open(os.path.join(data, "rows.csv")) as f:
    f.readline()
    parsed = [[None if v == "" else float(v) for v in line.strip().split(",")] for line in f]
cols = list(zip(*parsed))
write_forms("near", ["x1", "x2", "x3", "y", "y2"], [list(c) for c in cols[:5]])
write_forms("exact", ["t", "e"], [[v for v in c if v is not None] for c in cols[5:7]])


# The SSCP of (x1 x2 x3 y) by g: rows 1-12 and 13-24.
names = ["x1", "x2", "x3", "y"]
with open(os.path.join(data, "sscp_by.csv"), "w") as f:
    f.write(",".join(["g", "_TYPE_", "_NAME_", "Intercept"] + names) + "\n")
    for g, part in ((1, parsed[:12]), (2, parsed[12:])):
        X = [[F(1)] * len(part)] + [[F(r[i]) for r in part] for i in range(4)]
        labels = ["Intercept"] + names
        for i in range(5):
            f.write(",".join([str(g), "SSCP", labels[i]] +
                             [repr(float(sum(a * b for a, b in zip(X[i], X[j])))) for j in range(5)]) + "\n")
        f.write(",".join([str(g), "N", ""] + [repr(float(len(part)))] * 5) + "\n")
with open(os.path.join(data, "sscp_by.csv-metadata.json"), "w") as f:
    json.dump({"type": "SSCP", "variables": [{"name": "g", "type": "numeric", "length": 8}] +
               [{"name": h, "type": "character", "length": 8} for h in ("_TYPE_", "_NAME_")] +
               [{"name": h, "type": "numeric", "length": 8} for h in ["Intercept"] + names]}, f, indent=1)
    f.write("\n")
