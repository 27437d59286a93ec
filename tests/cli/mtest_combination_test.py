"""MTEST when a combination of ordinary dependents is near-exact, through
the lfx command on every read path, against exact rational arithmetic
(tests/oracle/near_exact/mtest_combination_oracle.py) and R
(mtest_combination_r.R).

Data: two measurements of one quantity (y1, y2, neither near-exact on its
own, y1 - y2 is), and two parts with their total rounded to cents (total
- p1 - p2 is the cents' rounding); MTEST with and without M, with and
without L.  From the rows (the default read, OPTIONS NOTHREADS, the
database's default read) every statistic, E and H, and the canonical
correlations are those of exact arithmetic; from sums alone (TYPE=SSCP
written by OUTSSCP=, the database under SQLGENERATION=DBMUST) every
statistic resting on the near-exact direction is missing, with one
warning per MTEST statement (and BY group) and exit status 1, and a transform that
avoids the direction is tested as the rows test it.  Also a hypothesis
with a constant under a transform whose coefficients do not sum to 0
(mtcars: mpg + qsec, wt = -1.5), against R's F of wt = -3 in lm(I(mpg +
qsec) ~ wt + hp).

The database paths need the private server of examples/in_database.sh,
which runs this script with the connection in libpq's environment
variables (PGHOST ...); without them the test fails.

Usage: in_database.sh python3 mtest_combination_test.py LFX ORACLE_DIR
"""
import csv
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

LFX = sys.argv[1]
ORACLE = os.path.join(sys.argv[2], "near_exact")
DATA = os.path.join(ORACLE, "data")
EXPECTED = json.load(open(os.path.join(ORACLE, "mtest_combination_expected.json")))
with open(os.path.join(ORACLE, "mtest_combination_r.csv")) as fh:
    R = {row["name"]: float(row["value"]) for row in csv.DictReader(fh)}

# Each program: its MTEST labels and their cases; whether the case's E has
# a near-exact direction (lost from sums).
TWO = """proc lfx data={src};
  model y1 y2 = x1 x2 / noprint;
  m1: mtest y1 - y2 / print canprint;
  m2: mtest x1, y1 - y2 / canprint;
  m3: mtest x1 = 2 / print;
  m4: mtest / print canprint;
  m5: mtest x1, y1 / print;
run;
quit;
"""
CENTS = """proc lfx data={src};
  model p1 p2 total = x1 x2 / noprint;
  c1: mtest total - p1 - p2 / print;
  c2: mtest x1 / print canprint;
  c3: mtest x2, total - p1, p2 / print;
run;
quit;
"""
MTCARS = """proc lfx data={src};
  model mpg qsec = wt hp / noprint;
  s1: mtest mpg + qsec, wt = -1.5 / print;
run;
quit;
"""
CASES = {
    "two": (TWO, {"m1": ("two_difference", True), "m2": ("two_x1_difference", True), "m3": ("two_x1_is_2", True),
                  "m4": ("two_all", True), "m5": ("two_x1_y1", False)}),
    "cents": (CENTS, {"c1": ("cents_rounding", True), "c2": ("cents_x1", True), "c3": ("cents_x2_parts", True)}),
    "mtcars": (MTCARS, {"s1": ("mtcars_sum", False)}),
}
STATISTICS = ["wilks", "pillai", "hl", "roy"]

failures = []
checks = [0]


def check(where, ok, text):
    checks[0] += 1
    if not ok:
        failures.append("%s: %s" % (where, text))


def close(a, b, rel, floor=0.0):
    return isinstance(a, (int, float)) and not isinstance(a, bool) and abs(a - b) <= rel * abs(b) + floor


def run(program, work, exits=(0,)):
    path = os.path.join(work, "program.lfx")
    with open(path, "w") as fh:
        fh.write(program)
    done = subprocess.run([LFX, path, "--json", os.path.join(work, "out.json"), "--log", os.path.join(work, "out.log"),
                           "--listing", os.devnull, "--work", os.path.join(work, "work")],
                          cwd=work, capture_output=True, text=True, timeout=600)
    log = open(os.path.join(work, "out.log")).read()
    if done.returncode not in exits:
        failures.append("%s: exit %d, expected %s\n%s" % (work, done.returncode, exits, log))
        return None, log
    return json.load(open(os.path.join(work, "out.json"))), log


def groups(doc):
    """MTEST label -> {table name: table} of the last step."""
    found = {}

    def walk(node, label):
        if not isinstance(node, dict):
            return
        if node.get("type") == "level" and node.get("name") in ("m1", "m2", "m3", "m4", "m5", "c1", "c2", "c3", "s1"):
            label = node["name"]
        if label is not None and "rows" in node:
            found.setdefault(label, {})[node.get("name")] = node
        for child in node.get("children") or []:
            walk(child, label)

    for node in doc["steps"][-1]["output"]:
        walk(node, None)
    return found


def matrix(table):
    """The numbers of a matrix table, row by row (None for a missing one)."""
    out = []
    for row in table["rows"]:
        out.append([v for k, v in row.items() if k not in ("Row", "RowName", "_NAME_", "Variable", "Label")
                    and not isinstance(v, str)])
    return out


def check_known(where, tables, c):
    """Tables of one MTEST against exact case c."""
    stat = tables.get("MultStat")
    check(where, stat is not None, "no MultStat table")
    if stat is None:
        return
    rows = stat["rows"]
    for i, name in enumerate(STATISTICS):
        check(where, close(rows[i]["Value"], c[name], 1e-9), "%s %r, exact %r" % (name, rows[i]["Value"], c[name]))
    f, df1, df2, p = c["wilks_f"]
    check(where, close(rows[0]["FValue"], f, 1e-9), "Wilks F %r, exact %r" % (rows[0]["FValue"], f))
    check(where, rows[0]["NumDF"] == df1 and close(rows[0]["DenDF"], df2, 1e-12),
          "Wilks df %r %r, exact %r %r" % (rows[0]["NumDF"], rows[0]["DenDF"], df1, df2))
    check(where, close(rows[0]["ProbF"], p, 1e-7, 1e-15), "Wilks p %r, exact %r" % (rows[0]["ProbF"], p))
    if "f" in c:
        for i, name in enumerate(STATISTICS):
            check(where, close(rows[i]["FValue"], c["f"][0], 1e-9) and close(rows[i]["ProbF"], c["f"][3], 1e-7, 1e-15),
                  "%s F %r p %r, exact %r" % (name, rows[i]["FValue"], rows[i]["ProbF"], c["f"]))
    for key, name in (("E", "ErrorSSCP"), ("H", "HypothesisSSCP")):
        if name not in tables:
            continue
        got, want = matrix(tables[name]), c[key]
        for i in range(len(want)):
            for j in range(len(want)):
                scale = math.sqrt(abs(want[i][i] * want[j][j]))
                # the near-exact direction's own element to 1e-9 of itself
                tol = 1e-9 * (scale if len(want) > 1 else abs(want[i][j]))
                check(where, close(got[i][j], want[i][j], 0, tol), "%s(%d,%d) %r, exact %r" % (
                    key, i, j, got[i][j], want[i][j]))
    canon = tables.get("CanCorr")
    if canon is not None:
        for i, row in enumerate(canon["rows"]):
            check(where, close(row["CanCorr"], c["cancorr"][i], 1e-9), "CanCorr %d %r, exact %r" % (
                i, row["CanCorr"], c["cancorr"][i]))
            check(where, close(row["SquCanCorr"], c["theta"][i], 1e-9), "SquCanCorr %d %r, exact %r" % (
                i, row["SquCanCorr"], c["theta"][i]))
        check(where, close(canon["rows"][0]["LikelihoodRatio"], c["wilks"], 1e-9), "likelihood ratio %r, exact %r" % (
            canon["rows"][0]["LikelihoodRatio"], c["wilks"]))


def check_lost(where, tables):
    """Tables of one MTEST whose E has a direction sums cannot hold."""
    for name in ("MultStat", "CanCorr"):
        for r, row in enumerate(tables.get(name, {}).get("rows", [])):
            for key in ("Value", "FValue", "ProbF", "CanCorr", "SquCanCorr", "Eigenvalue", "LikelihoodRatio"):
                if key in row:
                    check(where, row[key] is None, "%s row %d %s: %r where E is unknown" % (name, r, key, row[key]))
    check(where, "MultStat" in tables, "no MultStat table")


def load_table(work, name, member):
    """Member `member` of the data as table public.<name> of the private server."""
    with open(os.path.join(DATA, member + ".csv")) as fh:
        header = next(csv.reader(fh))
    bin_dir = "/usr/lib/postgresql/15/bin"
    sql = "drop table if exists public.%s; create table public.%s (%s);" % (
        name, name, ", ".join(h + " float8" for h in header))
    psql = [bin_dir + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1"]
    subprocess.run(psql + ["-c", sql], check=True, capture_output=True)
    subprocess.run(psql + ["-c", "\\copy public.%s from '%s' with (format csv, header true)" % (
        name, os.path.join(DATA, member + ".csv"))], check=True, capture_output=True)


def by_groups_from_sums(root):
    """The two measurements in two BY groups of 15 rows, from their
    OUTSSCP= sums: in each group the statistics missing, with one warning
    naming the group."""
    work = os.path.join(root, "by")
    os.makedirs(work)
    with open(os.path.join(DATA, "mtest_two.csv")) as fh:
        rows = list(csv.reader(fh))
    with open(os.path.join(work, "twoby.csv"), "w") as fh:
        fh.write("g," + ",".join(rows[0]) + "\n")
        for i, r in enumerate(rows[1:]):
            fh.write("%d,%s\n" % (1 + i // 15, ",".join(r)))
    doc, log = run("libname s '%s';\n"
                   "proc lfx data=s.twoby outsscp=s.twoby_sscp noprint; by g; model y1 y2 = x1 x2; run; quit;\n"
                   "proc lfx data=s.twoby_sscp; by g;\n  model y1 y2 = x1 x2 / noprint;\n"
                   "  m1: mtest y1 - y2 / print canprint;\nrun;\nquit;\n" % work, work, exits=(1,))
    if doc is None:
        return
    warnings = [line for line in log.splitlines() if line.startswith("WARNING")]
    check("BY groups from sums", len(warnings) == 2 and all(
        "MTEST m1 " in w and "in the BY group g=%d " % (g + 1) in w for g, w in enumerate(warnings)),
        "warnings %r" % warnings)
    stats = []

    def walk(node):
        if isinstance(node, dict):
            if node.get("name") == "MultStat":
                stats.append(node)
            for child in node.get("children") or []:
                walk(child)

    for node in doc["steps"][-1]["output"]:
        walk(node)
    check("BY groups from sums", len(stats) == 2, "%d MultStat tables" % len(stats))
    for t in stats:
        check_lost("BY groups from sums", {"MultStat": t})


def main():
    root = tempfile.mkdtemp(prefix="lfx-mtest-combination-")
    try:
        have_server = bool(os.environ.get("PGHOST"))
        check("server", have_server, "no database server (run under examples/in_database.sh)")
        members = {"two": "mtest_two", "cents": "mtest_cents", "mtcars": "mtest_mtcars"}
        if have_server:
            for name, member in members.items():
                load_table(root, "mtest_" + name, member)
        lib = "libname d '%s';\nlibname pg postgres schema=public;\nlibname pm postgres schema=public " \
              "sqlgeneration=dbmust;\n" % DATA
        paths = [("rows", "", "d.%s", False), ("nothreads", "options nothreads;\n", "d.%s", False),
                 ("sscp", "", "work.%s_sscp", True)]
        if have_server:
            paths += [("database", "", "pg.mtest_%s", False), ("dbmust", "", "pm.mtest_%s", True)]
        for data, (program, cases) in CASES.items():
            for path, options, source, sums in paths:
                work = os.path.join(root, data + "_" + path)
                os.makedirs(work)
                src = source % (members[data] if path in ("rows", "nothreads") else data)
                text = options + lib
                if path == "sscp":
                    text += "proc lfx data=d.%s outsscp=work.%s_sscp noprint; model %s; run; quit;\n" % (
                        members[data], data, program.split("model ", 1)[1].split(" / ", 1)[0])
                lost = [label for label, (_, near) in cases.items() if near]
                doc, log = run(text + program.format(src=src), work, exits=(1,) if sums and lost else (0,))
                if doc is None:
                    continue
                found = groups(doc)
                warnings = [line for line in log.splitlines() if line.startswith("WARNING")]
                if sums:
                    words = "the database computed" if path == "dbmust" else "the input holds no observations"
                    check("%s %s" % (data, path), len(warnings) == len(lost) and
                          all(words in w and "MTEST %s " % label in w for w, label in zip(warnings, lost)),
                          "warnings %r, one for each of %r" % (warnings, lost))
                else:
                    check("%s %s" % (data, path), not warnings, "warnings %r" % warnings)
                for label, (name, near) in cases.items():
                    where = "%s %s %s" % (data, path, label)
                    tables = found.get(label, {})
                    if sums and near:
                        check_lost(where, tables)
                        # E and H of one response that is the near-exact
                        # direction: both below the sums' precision
                        for key in ("ErrorSSCP", "HypothesisSSCP"):
                            m = tables.get(key)
                            if m is not None and len(EXPECTED[name]["E"]) == 1:
                                check(where, matrix(m)[0][0] is None, "%s %r from sums" % (key, matrix(m)[0][0]))
                    else:
                        check_known(where, tables, EXPECTED[name])
                # R's fit of the difference, and of mpg + qsec.
                if data == "two" and not sums:
                    t = found.get("m1", {})
                    e = matrix(t["ErrorSSCP"])[0][0] if "ErrorSSCP" in t else None
                    check("%s %s m1" % (data, path), close(e, R["two_difference_E"], 1e-5),
                          "E %r, R %r" % (e, R["two_difference_E"]))
                    f = t["MultStat"]["rows"][0]["FValue"] if "MultStat" in t else None
                    check("%s %s m1" % (data, path), close(f, R["two_difference_F"], 1e-5),
                          "F %r, R %r" % (f, R["two_difference_F"]))
                if data == "mtcars":
                    rows = found.get("s1", {}).get("MultStat", {}).get("rows", [{}])
                    check("%s %s s1" % (data, path), close(rows[0].get("FValue"), R["mtcars_sum_F"], 1e-9) and
                          close(rows[0].get("ProbF"), R["mtcars_sum_p"], 1e-9),
                          "F %r p %r, R %r %r" % (rows[0].get("FValue"), rows[0].get("ProbF"), R["mtcars_sum_F"],
                                                  R["mtcars_sum_p"]))
        by_groups_from_sums(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d checks" % checks[0])
    for line in failures:
        print("FAILED: " + line)
    return 1 if failures else 0


sys.exit(main())
