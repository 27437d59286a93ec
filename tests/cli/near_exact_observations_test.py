"""Observation statistics of near-exact data, through lfx, against exact
rational arithmetic and against themselves under other threads.

- A gross outlier in near-exact data (outlier_oracle.py): without the
  outlier the fit is near-exact, so its deleted error sum of squares is the
  small difference of two sums near 23.  Its studentized deleted residual,
  DFFITS and covariance ratio, and every other row's, are the exact ones
  (1e-9) on the fresh fit and after REWEIGHT takes the row out and UNDO
  puts it back, and the two OUT= data sets are the same; so are those of
  two dependents, whose OUTPUT rows are written as they are read.
- Values a restriction fixes (fixed_oracle.py, RESTRICT INTERCEPT = 0 with
  a FREQ variable and a regressor near 1e7): the intercept's row and
  column of the HC covariance and of COVOUT are exact zeros and its
  DFBETAS missing, the other elements the exact ones (1e-8), on the
  fresh fit, on the refit after REWEIGHT and UNDO, and in the database
  (a private PostgreSQL server; skipped without one unless CI=true).
- Threads: a near-exact group of 16,000 rows read on 1 to 8 threads and
  under NOTHREADS gives the same JSON document and OUT= data sets byte for
  byte, also after a REWEIGHT refit.

Usage: near_exact_observations_test.py LFX ORACLE_DIR
"""
import csv
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def close(a, b, rel):
    return a is not None and b is not None and abs(a - b) <= rel * max(abs(b), 1e-300)


def run(lfx, folder, name, program, extra=()):
    path = os.path.join(folder, name + ".lfx")
    with open(path, "w") as fh:
        fh.write(program)
    document = os.path.join(folder, name + ".json")
    log = os.path.join(folder, name + ".log")
    done = subprocess.run([lfx, "--json", document, "--listing", os.devnull, "--log", log] + list(extra) + [path],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("%s: lfx exit %d\n%s" % (name, done.returncode, open(log).read()))
    with open(document) as fh:
        return json.load(fh)


def tables(document, name):
    found = []

    def walk(node):
        if isinstance(node, dict):
            if node.get("type") in ("table", "matrix") and node.get("name") == name:
                found.append(node)
            for child in node.get("children") or []:
                walk(child)
    for step in document["steps"]:
        for node in step["output"]:
            walk(node)
    return found


def read_csv(path):
    with open(path) as fh:
        return list(csv.DictReader(fh))


def number(text):
    return None if text in ("", ".") else float(text)


def outlier(lfx, oracle, folder):
    shutil.copy(os.path.join(oracle, "data", "outlier.csv"), folder)
    expected = read_csv(os.path.join(oracle, "outlier_expected.csv"))
    run(lfx, folder, "outlier", """libname d '%s';
proc lfx data=d.outlier;
  model yo = x1 x2;
  output out=d.fresh rstudent=rs dffits=dff covratio=cr h=h r=r;
run;
  reweight obs.=5 / weight=0;
run;
  reweight undo;
run;
  output out=d.undone rstudent=rs dffits=dff covratio=cr h=h r=r;
run;
quit;
""" % folder)
    for member in ("fresh", "undone"):
        got = read_csv(os.path.join(folder, member + ".csv"))
        check(len(got) == len(expected), "outlier %s: %d rows" % (member, len(got)))
        for g, e in zip(got, expected):
            for column, key in (("rs", "rstudent"), ("dff", "dffits"), ("cr", "covratio"), ("h", "h"),
                                ("r", "residual")):
                check(close(number(g[column]), float(e[key]), 1e-9),
                      "outlier %s row %s %s: %s, exact %s" % (member, e["row"], key, g[column], e[key]))
    with open(os.path.join(folder, "fresh.csv")) as a, open(os.path.join(folder, "undone.csv")) as b:
        check(a.read() == b.read(), "outlier: OUT= after REWEIGHT and UNDO differs from the fresh fit's")
    # Two dependents (the same values twice): OUTPUT writes the rows as it
    # reads them.
    rows = read_csv(os.path.join(oracle, "data", "outlier.csv"))
    with open(os.path.join(folder, "outlier2.csv"), "w") as fh:
        fh.write("x1,x2,yo,yb\n" + "".join("%s,%s,%s,%s\n" % (r["x1"], r["x2"], r["yo"], r["yo"]) for r in rows))
    run(lfx, folder, "outlier2", """libname d '%s';
proc lfx data=d.outlier2;
  model yo yb = x1 x2;
  output out=d.two rstudent=rs1 rs2 dffits=dff1 dff2 covratio=cr1 cr2;
run;
quit;
""" % folder)
    got = read_csv(os.path.join(folder, "two.csv"))
    check(len(got) == len(expected), "outlier two dependents: %d rows" % len(got))
    for g, e in zip(got, expected):
        for k in ("1", "2"):
            for column, key in (("rs", "rstudent"), ("dff", "dffits"), ("cr", "covratio")):
                check(close(number(g[column + k]), float(e[key]), 1e-9),
                      "outlier two dependents row %s %s%s: %s, exact %s" % (e["row"], key, k, g[column + k], e[key]))


FIXED_STATEMENTS = """  freq f;
  model y = x1 x2 / acov influence;
  restrict intercept = 0;
run;
  reweight obs.=3 / weight=0;
run;
  reweight undo;
run;
  print influence;
run;
quit;
"""


def fixed_results(document, path, expected, outest):
    acov = tables(document, "ACovEst")
    influence = tables(document, "OutputStatistics")
    check(len(acov) >= 2 and len(influence) >= 3, "%s: ACovEst or OutputStatistics missing" % path)
    # The fresh fit and the refit after UNDO (the reweighted one between them
    # has other values but the same zeros).
    for k, table in enumerate(acov):
        for row in table["rows"]:
            for column in ("Intercept", "x1", "x2"):
                v = row[column]
                if "Intercept" in (row["Row"], column):
                    check(v == 0, "%s ACovEst %d %s/%s: %r, not 0" % (path, k, row["Row"], column, v))
                elif k != 1:
                    e = expected[("hc", row["Row"], column)]
                    check(close(v, e, 1e-8), "%s ACovEst %s/%s: %r, exact %r" % (path, row["Row"], column, v, e))
    for k, table in enumerate(influence):
        for row in table["rows"]:
            check(row["DFB_Intercept"] is None,
                  "%s influence %d row %s DFB_Intercept: %r" % (path, k, row["Observation"], row["DFB_Intercept"]))
            if row["Weight"] > 0:
                check(row["DFB_x1"] is not None, "%s influence %d row %s: DFB_x1 missing" % (path, k,
                                                                                          row["Observation"]))
    if outest is None:
        return
    rows = [r for r in read_csv(outest) if r["_TYPE_"].strip() == "COV"]
    check(len(rows) == 9, "%s: %d COV rows" % (path, len(rows)))
    for k, row in enumerate(rows):
        name = row["_NAME_"].strip()
        for column in ("Intercept", "x1", "x2"):
            v = number(row[column])
            if "Intercept" in (name, column):
                check(v == 0, "%s COVOUT %d %s/%s: %r, not 0" % (path, k, name, column, v))
            elif k // 3 != 1:
                e = expected[("cov", name, column)]
                check(close(v, e, 1e-9), "%s COVOUT %s/%s: %r, exact %r" % (path, name, column, v, e))


def fixed(lfx, oracle, folder, server):
    shutil.copy(os.path.join(oracle, "data", "fixed.csv"), folder)
    expected = {(r["quantity"], r["row"], r["column"]): float(r["value"])
                for r in read_csv(os.path.join(oracle, "fixed_expected.csv"))}
    document = run(lfx, folder, "fixed", "libname d '%s';\nproc lfx data=d.fixed outest=d.fixed_est covout;\n%s"
                   % (folder, FIXED_STATEMENTS))
    fixed_results(document, "CSV", expected, os.path.join(folder, "fixed_est.csv"))
    if server is None:
        return
    with open(os.path.join(oracle, "data", "fixed.csv")) as fh:
        rows = list(csv.reader(fh))
    server.load("fixed", rows[0], rows[1:], False)
    document = run(lfx, folder, "fixed_db", "libname d '%s';\n%s\nproc lfx data=pg.fixed outest=d.fixed_db covout;\n%s"
                   % (folder, server.libname(), FIXED_STATEMENTS))
    fixed_results(document, "database", expected, os.path.join(folder, "fixed_db.csv"))


def threads(lfx, folder):
    rng = random.Random(93)
    with open(os.path.join(folder, "many.csv"), "w") as fh:
        fh.write("x1,x2,x3,y\n")
        for _ in range(16000):
            x1 = round(rng.uniform(0, 100), 3)
            x2 = round(rng.uniform(0, 100), 3)
            x3 = round(rng.uniform(1000, 2000), 2)
            y = 1 + 2 * x1 + 3 * x2 + 0.5 * x3 + rng.gauss(0, 1e-7)
            fh.write("%.3f,%.3f,%.2f,%.17g\n" % (x1, x2, x3, y))
    settings = [("nothreads", "options nothreads;")] + [(str(c), "options threads cpucount=%d;" % c)
                                                         for c in range(1, 9)]
    first = None
    for name, options in settings:
        path = os.path.join(folder, "threads_" + name)
        os.makedirs(path)
        program = """%s
libname d '%s';
libname o '%s';
proc lfx data=d.many outest=o.est covout;
  model y = x1 x2 x3 / acov spec ss1 ss2 influence;
  output out=o.fresh h=h cookd=c dffits=dff rstudent=rs p=p r=r covratio=cr;
run;
  reweight obs.=5 / weight=0;
run;
  output out=o.reweighted h=h cookd=c dffits=dff;
run;
quit;
""" % (options, folder, path)
        run(lfx, path, "t", program)
        files = {}
        for member in ("t.json", "est.csv", "fresh.csv", "reweighted.csv"):
            with open(os.path.join(path, member), "rb") as fh:
                files[member] = fh.read()
        if first is None:
            first = files
            continue
        for member, data in files.items():
            check(data == first[member], "threads: %s under %s differs from NOTHREADS" % (member, options))


def main():
    lfx, oracle = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    folder = tempfile.mkdtemp(prefix="lfx-near-obs")
    server = None
    try:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz"))
        library = os.path.join(os.path.dirname(os.path.dirname(lfx)), "lib", "lfx_sscp.so")
        if os.path.exists("/usr/lib/postgresql/15/bin/initdb") and os.path.exists(library):
            from read_path_fuzz import private_server
            server = private_server(lfx)
        elif os.environ.get("CI") == "true":
            sys.exit("PostgreSQL 15 or lfx_sscp.so missing (scripts/setup installs the server)")
        else:
            print("no PostgreSQL server: the database path is skipped")
        outlier(lfx, oracle, folder)
        fixed(lfx, oracle, folder, server)
        threads(lfx, folder)
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
