"""Sequential and partial sums of squares of near-exact fits, and what sums
alone give of them, through the lfx command against exact rational
arithmetic (tests/oracle/near_exact/sequential_oracle.py,
sequential_expected.json).

Three dependents on x1 x2 x3 with every Type I and Type II column (SS1 SS2
SCORR1(TESTS SEQTESTS) PCORR1 PCORR2), a restriction that a near-exact fit
rejects (its t within rounding of the square root of its degrees of
freedom) and one that an ordinary fit rejects, and two near-exact
dependents in one MODEL statement, each read three ways:

- rows: the CSV file.  Every number is the exact one (1e-9 relative,
  p-values 1e-6): the Sequential F of the last regressor is its F against
  the error mean square, as its definition says.
- sums: the OUTSSCP= data set of the rows read back as TYPE=SSCP, and
- dbmust: a table of the private PostgreSQL server (the test runs under
  examples/in_database.sh, which starts it) read under SQLGENERATION=DBMUST,
  where the database hands back its sums alone.
  From sums a number is missing exactly when the error sum of squares it
  rests on (the oracle's rests_<name>) is below their precision, 2^-26 of
  the dependent's uncorrected sum of squares (of its corrected one from
  the database, which sums about the means); every other number is the
  exact one (1e-5 relative: a sum of squares below that precision, though
  the errors it lies between are not, is held to the sums' rounding).  The
  log has one WARNING for each near-exact dependent of each fit.

Usage: near_exact_sequential_test.py LFX ORACLE_DIR   (ORACLE_DIR: tests/oracle/near_exact)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

LFX, ORACLE = sys.argv[1], sys.argv[2]
EXPECTED = json.load(open(os.path.join(ORACLE, "sequential_expected.json")))
DATA = os.path.join(ORACLE, "data", "sequential.csv")
FRACTION = 2.0 ** -26

FIT = """{libname}
proc lfx data={data};
   var y yb y2 a;
   model y = x1 x2 x3 / ss1 ss2 scorr1(tests seqtests) pcorr1 pcorr2;
run;
   model yb = x1 x2 x3 / ss1 ss2 scorr1(tests seqtests) pcorr1 pcorr2;
run;
   model y2 = x1 x2 x3 / ss1 ss2 scorr1(tests seqtests) pcorr1 pcorr2;
run;
   model y = x1 x2 x3 a;
   restrict a = 1.07;
run;
   model y2 = x1 x2;
   restrict x1 = 1000;
run;
quit;
proc lfx data={data};
   model y yb = x1 x2 x3;
run;
quit;
proc lfx data={data};
   var yb;
   model y = x1 x2 x3 / selection=backward;
   model yb = x1 x2 x3 / selection=backward;
   model yb = x1 x2 x3 / selection=maxr;
run;
quit;
"""

# (column of ParameterEstimates, key of the oracle, whether a p-value)
COLUMNS = [("TypeISS", "ss1", False), ("TypeIISS", "ss2", False), ("FValueI", "f1", False),
           ("ProbFI", "probf1", True), ("SeqFValueI", "seqf", False), ("SeqProbFI", "seqprobf", True),
           ("SqPartCorrTypeI", "partial1", False), ("SqPartCorrTypeII", "partial2", False),
           ("CumRSquare", "cumrsq", False)]
RESTS = {"probf1": "f1", "seqprobf": "seqf"}
VARIABLES = ["Intercept", "x1", "x2", "x3"]

failures = []


def run(work, program):
    path = os.path.join(work, "program.lfx")
    with open(path, "w") as fh:
        fh.write(program)
    done = subprocess.run([LFX, path, "--json", os.path.join(work, "out.json"), "--log", os.path.join(work, "out.log"),
                           "--listing", os.devnull, "--work", os.path.join(work, "work")],
                          cwd=work, capture_output=True, text=True)
    log = open(os.path.join(work, "out.log")).read()
    if done.returncode not in (0, 1, 4):
        sys.exit("lfx exit %d\n%s" % (done.returncode, log))
    return json.load(open(os.path.join(work, "out.json"))), log


def estimates(doc, name="ParameterEstimates", steps=None):
    """The rows of each table `name` (of the PROC steps `steps`, all without
    it), in order."""
    found = []

    def walk(node):
        if isinstance(node, dict):
            if node.get("name") == name and "rows" in node:
                found.append(node["rows"])
            for key in ("children", "output"):
                for child in node.get(key) or []:
                    walk(child)

    for k, step in enumerate(doc["steps"]):
        if steps is None or k in steps:
            walk(step)
    return found


def close(got, want, rel):
    return isinstance(got, (int, float)) and not isinstance(got, bool) and abs(got - want) <= rel * abs(want)


def precision(source, e):
    """What sums in doubles hold: 2^-26 of the dependent's raw sum of
    squares, or of its sum about the mean where the database sums about the
    means."""
    return FRACTION * (e["total"] if source == "dbmust" else e["d"])


def check_fit(source, rows, dep):
    e = EXPECTED[dep]
    limit = precision(source, e)
    sums = source != "rows"
    for row in rows:
        j = VARIABLES.index(row["Variable"])
        for column, key, is_p in COLUMNS:
            got, want = row.get(column), e[key][j]
            where = "%s %s %s %s" % (source, dep, row["Variable"], column)
            if want is None:
                if got is not None:
                    failures.append("%s: %r where it has no value" % (where, got))
                continue
            if sums and e["rests_" + RESTS.get(key, key)][j] <= limit:
                if got is not None:
                    failures.append("%s: %r, exact %r, resting on an error sum of squares of %r below the sums' "
                                    "precision %r" % (where, got, want, e["rests_" + RESTS.get(key, key)][j], limit))
                continue
            rel = (1e-3 if is_p else 1e-5) if sums else (1e-6 if is_p else 1e-9)
            if not close(got, want, rel):
                failures.append("%s: %r, exact %r" % (where, got, want))


def check_type2(source, rows, dep):
    e = EXPECTED[dep]
    limit = precision(source.split()[0], e)
    for row in rows:
        j = VARIABLES.index(row["Variable"])
        got, want = row.get("TypeIISS"), e["ss2"][j]
        where = "%s %s %s TypeIISS" % (source, dep, row["Variable"])
        if not source.startswith("rows") and e["rests_ss2"][j] <= limit:
            if got is not None:
                failures.append("%s: %r, exact %r, missing in the fit's report" % (where, got, want))
        elif not close(got, want, 1e-5 if not source.startswith("rows") else 1e-9):
            failures.append("%s: %r, exact %r" % (where, got, want))


def check_restriction(source, rows, key):
    e = EXPECTED[key]
    row = [r for r in rows if r["Variable"] == "RESTRICT"][0]
    sums = source != "rows"
    where = "%s %s" % (source, key)
    if not close(abs(row.get("tValue") or 0), e["t"], 1e-9):
        failures.append("%s: t %r, exact %r" % (where, row.get("tValue"), e["t"]))
    if sums and e["rests_p"] <= precision(source, e):
        if row.get("Probt") is not None:
            failures.append("%s: p %r, exact %r, resting on an unrestricted error sum of squares of %r below the "
                            "sums' precision" % (where, row.get("Probt"), e["p"], e["rests_p"]))
    elif not close(row.get("Probt"), e["p"], 1e-3 if sums else 1e-6):
        failures.append("%s: p %r, exact %r" % (where, row.get("Probt"), e["p"]))


def check(source, doc, log):
    tables = estimates(doc, steps={0, 1})
    if len(tables) != 7:
        failures.append("%s: %d ParameterEstimates tables, 7 expected" % (source, len(tables)))
        return
    for rows, dep in zip(tables, ("y", "yb", "y2")):
        check_fit(source, rows, dep)
    check_restriction(source, tables[3], "restrict_y_a")
    check_restriction(source, tables[4], "restrict_y2_x1")
    # The selection steps' estimates of the full model (BACKWARD's start,
    # MAXR's last step): the Type II sums of squares of the fit's report.
    steps = estimates(doc, "SelParmEst", {2})
    if len(steps) < 3:
        failures.append("%s: %d selection steps" % (source, len(steps)))
    else:
        for rows, dep, what in ((steps[0], "y", "BACKWARD"), (steps[1], "yb", "BACKWARD"), (steps[-1], "yb", "MAXR")):
            check_type2(source + " " + what, rows, dep)
    # One warning for each near-exact dependent of each fit from sums: y,
    # yb and y2; y on x1 x2 x3 a, the fit the restriction's p-value rests
    # on; y and yb of the MODEL statement with both; then each selection's
    # dependent (y, yb, yb).
    prefix = "WARNING: The error sum of squares of "
    warned = [line[len(prefix):].split(" ")[0] for line in log.splitlines() if line.startswith(prefix)]
    want = ["y", "yb", "y2", "y", "y", "yb", "y", "yb", "yb"] if source != "rows" else []
    if warned != want:
        failures.append("%s: warnings for %r, expected %r" % (source, warned, want))


def main():
    folder = tempfile.mkdtemp(prefix="lfx-sequential-")
    try:
        shutil.copy(DATA, os.path.join(folder, "rows.csv"))
        lib = "libname s '%s';" % folder
        work = os.path.join(folder, "make")
        os.makedirs(work)
        run(work, lib + "\nproc lfx data=s.rows outsscp=s.sums noprint; model y yb y2 = x1 x2 x3 a; run; quit;\n")
        sources = [("rows", lib, "s.rows"), ("sums", lib, "s.sums")]
        if os.environ.get("PGHOST"):
            psql = ["/usr/lib/postgresql/15/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1"]
            subprocess.run(psql, check=True, text=True, capture_output=True,
                           input="drop table if exists public.sequential;\ncreate table public.sequential "
                                 "(x1 float8, x2 float8, x3 float8, a float8, y float8, yb float8, y2 float8);\n"
                                 "\\copy public.sequential from '%s' with (format csv, header true)\n" % DATA)
            sources.append(("dbmust", "libname pg postgres schema=public sqlgeneration=dbmust;", "pg.sequential"))
        elif os.environ.get("CI") == "true":
            failures.append("no PostgreSQL server: run under examples/in_database.sh")
        for source, libname, data in sources:
            work = os.path.join(folder, source)
            os.makedirs(work)
            doc, log = run(work, FIT.format(libname=libname, data=data))
            check(source, doc, log)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    if failures:
        sys.exit(1)
    print("every number is exact or, from sums, missing where it rests on an error they cannot hold")


main()
