"""The statistical graphs' data in the JSON document, held by column or
named where a node written before them holds them.

A fit of 400 observations (one with y missing, one with a regressor
missing, one alone on a dummy regressor so that its leverage is 1 and its
studentized residuals are missing) with PLOTS(MAXPOINTS=NONE)=ALL and an
OUTPUT statement, run through lfx with --graphs --json.  A graph holds its
data as "data": each of its columns' names once, in the columns' order,
with an array of the column's values, all of one length (the points: the
observations used and the legend's rows, which have no observation); or,
where a node written before it in the same step holds the same rows whole
(the hidden data table, or a graph drawn from them), as "data_from": that
node's place (its index in the step's output, then in each level's
children), read here as a reader would.  Each point of an observation
holds what the OUTPUT data set holds for it (a missing value as null), and
the predicted values and the leverage are those of numpy's least squares
on the same rows.  The document takes fewer bytes an observation than each
graph writing its data took (11.6 KB an observation here with every
column's name on every point, about 6.4 KB by column; about 0.9 KB with
the graphs naming the hidden table).

Usage: graph_data_by_column_test.py LFX
"""
import csv
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

import numpy as np

LFX = os.path.abspath(sys.argv[1])
N = 400
# Bytes of the JSON document per observation: the layout with every
# column's name on every point takes 11.6 KB here, each graph's data by
# column 6.4 KB.
BYTES_PER_OBSERVATION = 1500
# The graphs' columns and the OUTPUT data set's variables that hold the same.
SAME = {
    "DepVar": "y",
    "_INDEPVAR1": "x1",
    "_INDEPVAR2": "x2",
    "_INDEPVAR3": "x3",
    "PredictedValue": "pred",
    "StdErrMeanPredict": "sp",
    "LowerCLMean": "lclm",
    "UpperCLMean": "uclm",
    "LowerCL": "lcl",
    "UpperCL": "ucl",
    "Residual": "resid",
    "StdErrResidual": "sr",
    "StudentResidual": "st",
    "CooksD": "cook",
    "HatDiagonal": "lev",
    "RStudent": "rs",
    "DFFITS": "dff",  # or DFFITSOUT, for an observation past the cut-off
    "CovRatio": "cr",
}
PROGRAM = """libname d 'data';
proc lfx data=d.g plots(maxpoints=none)=all;
  model y = x1 x2 x3;
  output out=d.o p=pred stdp=sp lclm=lclm uclm=uclm lcl=lcl ucl=ucl r=resid stdr=sr
         student=st cookd=cook h=lev rstudent=rs dffits=dff covratio=cr;
run;
"""

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)


def unique_members(pairs):
    names = [k for k, _ in pairs]
    if len(names) != len(set(names)):
        failures.append("an object names a member twice: %s" % sorted({k for k in names if names.count(k) > 1}))
    return dict(pairs)


def number(text):
    return None if text in ("", ".") else float(text)


work = tempfile.mkdtemp(prefix="lfx-graph-data-")
try:
    os.mkdir(os.path.join(work, "data"))
    rng = random.Random(7)
    rows = []
    with open(os.path.join(work, "data", "g.csv"), "w") as out:
        out.write("x1,x2,x3,y\n")
        for i in range(1, N + 1):
            x1 = round(rng.uniform(0, 10), 3)
            x2 = round(rng.gauss(0, 2), 3)
            x3 = 1 if i == 7 else 0
            y = round(1 + 2 * x1 - x2 + 3 * x3 + rng.gauss(0, 1), 4)
            if i == 5:
                y = None
            if i == 9:
                x2 = None
            rows.append((x1, x2, x3, y))
            out.write("%r,%s,%d,%s\n" % (x1, "" if x2 is None else repr(x2), x3, "." if y is None else repr(y)))
    with open(os.path.join(work, "p.lfx"), "w") as out:
        out.write(PROGRAM)
    run = subprocess.run([LFX, "p.lfx", "--graphs", "--json", "out.json", "--log", "log.txt"], cwd=work,
                         stdout=subprocess.DEVNULL)
    if run.returncode != 0:
        print(open(os.path.join(work, "log.txt")).read())
        sys.exit("lfx ended with status %d" % run.returncode)
    document = os.path.join(work, "out.json")
    size = os.path.getsize(document)
    with open(document) as f:
        doc = json.load(f, object_pairs_hook=unique_members)
    with open(os.path.join(work, "data", "o.csv")) as f:
        stored = list(csv.DictReader(f))
    check(len(stored) == N, "the OUTPUT data set has %d rows" % len(stored))

    # The independent fit: the rows with y and every regressor.
    used = [i for i, r in enumerate(rows, 1) if None not in r]
    x = np.array([[1.0, rows[i - 1][0], rows[i - 1][1], rows[i - 1][2]] for i in used])
    yv = np.array([rows[i - 1][3] for i in used])
    beta = np.linalg.lstsq(x, yv, rcond=None)[0]
    q = np.linalg.qr(x)[0]
    oracle = {i: (float(x[k] @ beta), float(q[k] @ q[k])) for k, i in enumerate(used)}

    def nodes(n, place):
        yield n, place
        for k, c in enumerate(n.get("children", [])):
            yield from nodes(c, place + [k])

    def graph_data(step, g):
        """A graph's data as a reader takes them: its own, or those of the
        node at the place "data_from" gives (a graph's data, or a table's
        rows taken column by column)."""
        if "data_from" not in g:
            return g.get("data")
        place = g["data_from"]
        held = step["output"][place[0]]
        for k in place[1:]:
            held = held["children"][k]
        if "data" in held:
            return held["data"]
        return {c["name"]: [r[c["name"]] for r in held["rows"]] for c in g["columns"]}

    graphs = []
    for step in doc["steps"]:
        written = []  # the places in the order they are written
        for k, top in enumerate(step["output"]):
            for n, place in nodes(top, [k]):
                written.append(place)
                if n["type"] != "graph":
                    continue
                if "data_from" in n:
                    check("data" not in n, "%s: its own data besides data_from" % n["name"])
                    check(n["data_from"] in written[:-1] and not n["data_from"] == place[:len(n["data_from"])],
                          "%s: data_from %s is not a node written whole before it" % (n["name"], n["data_from"]))
                graphs.append((n, graph_data(step, n)))
    check(len(graphs) >= 10, "%d graphs" % len(graphs))
    check(sum("data_from" in g for g, _ in graphs) >= len(graphs) - 1,
          "%d graphs of %d write their data again" % (sum("data_from" not in g for g, _ in graphs), len(graphs)))
    for g, data in graphs:
        name = g["name"]
        check("rows" not in g, "%s: rows besides its data" % name)
        if not isinstance(data, dict):
            failures.append("%s: no data held by column" % name)
            continue
        check(list(data) == [c["name"] for c in g["columns"]], "%s: data columns %s" % (name, list(data)))
        lengths = {len(v) for v in data.values()}
        check(len(lengths) == 1, "%s: columns of lengths %s" % (name, sorted(lengths)))
        points = len(data["Observation"])
        observations = [o for o in data["Observation"] if o is not None]
        check(sorted(observations) == [float(i) for i in used],
              "%s: the observations of its points are not the %d used" % (name, len(used)))
        check(points - len(observations) <= 3, "%s: %d points without an observation" % (name, points - len(observations)))
        seen_null = False
        for p, o in enumerate(data["Observation"]):
            if o is None:
                continue
            row = stored[int(o) - 1]
            for column, variable in SAME.items():
                value, want = data[column][p], number(row[variable])
                if column == "DFFITS" and value is None:
                    value = data["DFFITSOUT"][p]
                seen_null = seen_null or value is None
                if value != want:
                    failures.append("%s: observation %d, %s is %r, the OUTPUT data set's %s %r"
                                    % (name, o, column, value, variable, want))
                    break
            pred, leverage = oracle[int(o)]
            if abs(data["PredictedValue"][p] - pred) > 1e-9 * max(1.0, abs(pred)) or \
                    abs(data["HatDiagonal"][p] - leverage) > 1e-9:
                failures.append("%s: observation %d, predicted value %r and leverage %r, numpy's %r and %r"
                                % (name, o, data["PredictedValue"][p], data["HatDiagonal"][p], pred, leverage))
        check(seen_null, "%s: no missing value among its points (observation 7's studentized residuals)" % name)
    per_observation = size / N
    check(per_observation < BYTES_PER_OBSERVATION,
          "the JSON document takes %.0f bytes an observation (at most %d)" % (per_observation, BYTES_PER_OBSERVATION))
finally:
    shutil.rmtree(work, ignore_errors=True)

for f in failures[:30]:
    print("graph_data_by_column:", f)
if failures:
    sys.exit(1)
print("graph_data_by_column: passed, %d graphs, %.0f bytes an observation" % (len(graphs), per_observation))
