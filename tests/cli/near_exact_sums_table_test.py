"""Sums alone, as a user meets them through the lfx command.

Each sums input (TYPE=SSCP, CORR, COV, UCORR, UCOV, written by
tests/oracle/near_exact_sums/make_data.py from data/rows.csv) is fitted
beside the rows themselves: a near-exact dependent y (noise of 1e-7), an
ordinary one y2, and the exact set e = 2 t.  What rests on the error sum
of squares of y and e, which sums cannot hold, must be missing in every
table, JSON document and OUTEST= row (never 0, never a number, never a
p-value or "I"); what does not rest on it must equal the value that the
rows and exact rational arithmetic give (expected.json of
near_exact_sums_oracle.py beside the data), and every number of y2 the
rows' value to 1e-9.

Groups of cases named in EXPECTED_TO_FAIL_UNTIL_MERGED are checked and
reported without failing the test (none now).

Usage: near_exact_sums_table_test.py LFX ORACLE_DIR
"""
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile

LFX = sys.argv[1]
ORACLE = os.path.join(sys.argv[2], "near_exact_sums")
DATA = os.path.join(ORACLE, "data")
EXPECTED = json.load(open(os.path.join(ORACLE, "expected.json")))
FORMS = ["sscp", "corr", "cov", "ucorr", "ucov"]
# Groups of known faults, reported without failing the test (none).
EXPECTED_TO_FAIL_UNTIL_MERGED = set()
# 2^-26 of the dependent's sum of squares: below it a sum of squares from sums is lost.
NEAR_EXACT_FRACTION = 2.0 ** -26

failures = []
expected_failures = []
checks = 0


current = ["?"]


def fail(group, text):
    line = "%s [%s]: %s" % (current[0], group, text)
    (expected_failures if group in EXPECTED_TO_FAIL_UNTIL_MERGED else failures).append(line)


def check(group, ok, text):
    global checks
    checks += 1
    if not ok:
        fail(group, text)


def close(a, b, rel=1e-9, floor=0.0):
    if not isinstance(a, (int, float)) or not isinstance(b, (int, float)):
        return a == b
    return abs(a - b) <= rel * max(abs(a), abs(b)) + floor


def run(program, work):
    path = os.path.join(work, "program.lfx")
    with open(path, "w") as f:
        f.write(program)
    out = subprocess.run([LFX, path, "--json", os.path.join(work, "out.json"), "--log", os.path.join(work, "out.log")],
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    log = open(os.path.join(work, "out.log")).read()
    doc = json.load(open(os.path.join(work, "out.json")))
    return doc, log


def tables(doc):
    """(path, table) for every node with rows; the path names its levels."""
    found = []

    def walk(node, path):
        if not isinstance(node, dict):
            return
        name = node.get("name")
        here = path + [name] if node.get("type") == "level" else path
        if "rows" in node and "columns" in node:
            found.append(("/".join(str(p) for p in here) + "/" + str(name), node))
        for key in ("children", "output"):
            for child in node.get(key) or []:
                walk(child, here)

    for step_number, step in enumerate(doc["steps"]):
        walk(step, ["step%d" % step_number])
    return found


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def read_outest(work, member):
    with open(os.path.join(work, "out", member + ".csv")) as f:
        return list(csv.DictReader(f))


def value(text):
    return float(text) if text not in ("", ".") else None


def compare_documents(group, got, want, select):
    """Every table whose path `select` takes: the same rows, numbers to 1e-9."""
    have = dict(tables(got))
    for path, table in tables(want):
        # (sums have no observations to count)
        if not select(path, table) or path.endswith("/NObs"):
            continue
        other = have.get(path)
        if other is None:
            fail(group, "%s: missing from sums" % path)
            continue
        check(group, len(other["rows"]) == len(table["rows"]), "%s: %d rows, rows give %d" % (
            path, len(other["rows"]), len(table["rows"])))
        for r, (a, b) in enumerate(zip(other["rows"], table["rows"])):
            for key, vb in b.items():
                va = a.get(key)
                if is_number(vb) and is_number(va):
                    # p-values to 1e-8 (of 1), the rest to 1e-9 relative
                    floor = 1e-12 if key.startswith("Prob") or key == "Probt" else 1e-11
                    check(group, close(va, vb, 1e-9, floor), "%s row %d %s: %r, rows give %r" % (path, r, key, va, vb))
                else:
                    check(group, va == vb, "%s row %d %s: %r, rows give %r" % (path, r, key, va, vb))


def missing_in(group, path, row, keys):
    for key in keys:
        if key in row:
            check(group, row[key] is None, "%s %s %s: %r where the error sum of squares is unknown" % (
                path, row.get("Variable", row.get("Source", row.get("Label", ""))), key, row[key]))


def no_infinity(group, doc, dependent_paths):
    for path, table in tables(doc):
        if not dependent_paths(path):
            continue
        for row in table["rows"]:
            for key, v in row.items():
                check(group, v not in (".I", ".M"), "%s %s: %r" % (path, key, v))


def check_lost_fit(group, doc, path_prefix, dependent, expected, sums_precision):
    """The fit of a dependent whose error sum of squares sums cannot hold."""
    found = False
    for path, table in tables(doc):
        if not path.startswith(path_prefix + "/" + dependent + "/"):
            continue
        found = True
        name = path.rsplit("/", 1)[1]
        for row in table["rows"]:
            if name == "ANOVA":
                if row["Source"] in ("Model", "Error"):
                    missing_in(group, path, row, ["SS", "MS", "FValue", "ProbF"])
                else:
                    check(group, close(row["SS"], expected["total"]), "%s total %r, exact %r" % (
                        path, row["SS"], expected["total"]))
            elif name == "FitStatistics":
                for label, key in (("Label", "Value"), ("Label2", "Value2")):
                    if row.get(label) in ("Root MSE", "R-Square", "Adj R-Sq", "Coeff Var"):
                        check(group, row[key] is None, "%s %s: %r" % (path, row[label], row[key]))
            elif name == "ParameterEstimates":
                missing_in(group, path, row, ["StdErr", "tValue", "Probt", "LowerCL", "UpperCL", "SqPartCorrTypeII"])
                names = ["Intercept"] + expected["names"]
                j = names.index(row["Variable"])
                # The Type I partial correlation rests on the residual after
                # the column, known unless it too is below the sums' precision.
                if "SqPartCorrTypeI" in row:
                    after = expected["sse"] + sum(expected["ss1"][j + 1:])
                    v = row["SqPartCorrTypeI"]
                    if j == 0 or after <= sums_precision:
                        check(group, v is None, "%s %s SqPartCorrTypeI: %r where the residual after it (%r) is lost"
                              % (path, row["Variable"], v, after))
                    else:
                        exact = expected["ss1"][j] / (expected["ss1"][j] + after)
                        check(group, close(v, exact, 1e-7), "%s %s SqPartCorrTypeI: %r, exact %r" % (
                            path, row["Variable"], v, exact))
                for key, exact in (("TypeISS", expected["ss1"][j]), ("TypeIISS", expected["ss2"][j])):
                    if key not in row:
                        continue
                    v = row[key]
                    if exact <= sums_precision:
                        check(group, v is None, "%s %s %s: %r where both error sums of squares are lost (exact %r)"
                              % (path, row["Variable"], key, v, exact))
                    else:
                        check(group, v is None or close(v, exact, 1e-7), "%s %s %s: %r, exact %r" % (
                            path, row["Variable"], key, v, exact))
                check(group, close(row["Estimate"], expected["estimates"][j], 1e-7, 1e-9), "%s %s estimate %r, exact %r"
                      % (path, row["Variable"], row["Estimate"], expected["estimates"][j]))
            elif name == "CovB":
                for key, v in row.items():
                    check(group, not is_number(v), "%s %s: %r" % (path, key, v))
            elif name == "InvXPX":
                # the dependent's row and column hold the estimates and, at
                # their crossing, the error sum of squares
                if row.get("Row", row.get("Variable")) == dependent:
                    check(group, row.get(dependent) is None, "%s SSE cell %r" % (path, row.get(dependent)))
    check(group, found, "%s/%s: no fit tables" % (path_prefix, dependent))


def main():
    work_root = tempfile.mkdtemp(prefix="near_exact_sums_")
    sums_precision = {d: NEAR_EXACT_FRACTION * EXPECTED[d]["total"] for d in EXPECTED}
    EXPECTED["y"]["names"] = EXPECTED["y2"]["names"] = ["x1", "x2", "x3"]
    EXPECTED["e"]["names"] = ["t"]

    def programs(near, exact):
        lib = "libname d '%s'; libname o 'out';\n" % DATA
        return {
            "fit": lib + """proc lfx data=d.%s outest=o.fit covout tableout outseb ridge=0 0.05 pcomit=1;
  model y y2 = x1 x2 x3 / ss1 ss2 seqb pcorr1 pcorr2 scorr1 scorr2 stb tol vif clb covb corrb i;
  t1: test x2 = -2;
  t2: test x2 + 2 = 0, x3 = 0.25;
run;
quit;
""" % near,
            "refits": lib + """proc lfx data=d.%s;
  model y y2 = x1 x2 x3;
  restrict x3 = 0.25;
run;
  model y y2 = x1 x2 x3;
run;
  delete x3;
run;
  add x3;
run;
quit;
""" % near,
            "exact": lib + """proc lfx data=d.%s outest=o.exact covout tableout outseb ridge=0 0.05;
  model e = t / ss1 ss2 pcorr1 pcorr2 clb covb i;
  test t = 2;
run;
quit;
""" % exact,
            "tiny": lib + """proc lfx data=d.%s;
  model y = x1 x2 x3 y2 / ss1 ss2 pcorr1 pcorr2;
run;
quit;
""" % near,
            "mtest": lib + """proc lfx data=d.%s;
  model y y2 = x1 x2 x3;
  m1: mtest x1 - 1.5, x2 + 2 / mstat=exact canprint;
  m2: mtest y - y2, x3 / mstat=exact canprint;
run;
quit;
""" % near,
            "selection": lib + """proc lfx data=d.%s outest=o.subsets;
  model y = x1 x2 x3 / selection=forward details;
  model y = x1 x2 x3 / selection=backward details;
  model y = x1 x2 x3 / selection=stepwise details;
  model y = x1 x2 x3 / selection=rsquare adjrsq cp sse mse;
run;
quit;
""" % near,
        }

    def run_all(source, near, exact):
        results = {}
        for name, program in programs(near, exact).items():
            work = os.path.join(work_root, source, name)
            os.makedirs(os.path.join(work, "out"))
            doc, log = run(program, work)
            results[name] = (doc, log, work)
        return results

    rows = run_all("rows", "rows", "rows")
    for form in FORMS:
        current[0] = form
        got = run_all(form, "near_" + form, "exact_" + form)

        # The fit, its tables and TEST.
        doc, log, work = got["fit"]
        check_lost_fit("fit", doc, "step0/MODEL1/Fit", "y", EXPECTED["y"], sums_precision["y"])
        no_infinity("fit", doc, lambda p: "/y/" in p)
        compare_documents("fit", doc, rows["fit"][0], lambda p, t: "/Fit/y2/" in p)
        for path, table in tables(doc):
            if not path.endswith("TestANOVA"):
                continue
            test = path.split("/")[-2]
            dependent = None
            for row in table["rows"]:
                if row.get("Dependent"):
                    dependent = row["Dependent"]
                if row["Source"] != "Numerator":
                    continue
                if dependent == "y":
                    missing_in("test", path, row, ["MS", "FValue", "ProbF"])
                else:
                    want = EXPECTED["y2"][test]
                    check("test", close(row["MS"], want["ms"]) and close(row["FValue"], want["f"]) and
                          close(row["ProbF"], want["p"], 1e-8, 1e-14),
                          "%s y2: %r, exact %r" % (path, row, want))
        # The warning: once for the fit, though its tables sweep it again.
        warnings = [line for line in log.splitlines() if line.startswith("WARNING") and "error sum of squares" in line]
        check("warning", len(warnings) == 1 and " of y " in warnings[0], "warnings %r" % warnings)

        # OUTEST=: COVOUT, TABLEOUT, OUTSEB and the ridge and IPC rows.
        est = read_outest(work, "fit")
        for row in est:
            dep, kind = row["_DEPVAR_"], row["_TYPE_"]
            cells = [value(row[v]) for v in ("Intercept", "x1", "x2", "x3")]
            tag = "%s %s %s %s" % (dep, kind, row["_NAME_"], row["_RIDGE_"] or row["_PCOMIT_"])
            if dep == "y":
                if kind in ("SEB", "STDERR", "T", "PVALUE", "L95", "U95", "COV"):
                    check("outest", all(v is None for v in cells), "%s: %r where the error SS is unknown" % (tag, cells))
                if kind == "PARMS":
                    check("outest", value(row["_RMSE_"]) is None, "%s _RMSE_ %r" % (tag, row["_RMSE_"]))
                if kind in ("RIDGE", "RIDGESEB", "IPC", "IPCSEB"):
                    rmse = value(row["_RMSE_"])
                    if kind.startswith("RIDGE") and row["_RIDGE_"] == "0":
                        check("outest", rmse is None, "%s _RMSE_ %r at a constant of 0" % (tag, rmse))
                        if kind == "RIDGESEB":
                            check("outest", all(v is None for v in cells), "%s: %r" % (tag, cells))
                    else:
                        want = EXPECTED["y"]["ridge"]["ridge_0.05_rmse" if kind.startswith("RIDGE") else "pcomit_1_rmse"]
                        check("outest", close(rmse, want), "%s _RMSE_ %r, exact %r" % (tag, rmse, want))
        rows_est = read_outest(rows["fit"][2], "fit")
        # y's ridge rows away from 0 and its principal-component row are
        # known: the rows' values.
        def away_from_zero(r):
            return r["_DEPVAR_"] == "y" and r["_TYPE_"] in ("RIDGE", "RIDGESEB", "IPC", "IPCSEB") and r["_RIDGE_"] != "0"
        mine = [r for r in est if away_from_zero(r)]
        theirs = [r for r in rows_est if away_from_zero(r)]
        check("outest", len(mine) == len(theirs) == 4, "y: %d ridge and IPC rows, rows give %d" % (len(mine), len(theirs)))
        for a, b in zip(mine, theirs):
            for key in ("_RMSE_", "Intercept", "x1", "x2", "x3"):
                check("outest", close(value(a[key]), value(b[key]), 1e-9, 1e-12),
                      "y %s %s %s: %r, rows give %r" % (b["_TYPE_"], b["_RIDGE_"] or b["_PCOMIT_"], key, a[key], b[key]))
        mine = [r for r in est if r["_DEPVAR_"] == "y2"]
        theirs = [r for r in rows_est if r["_DEPVAR_"] == "y2"]
        check("outest", len(mine) == len(theirs), "y2: %d OUTEST= rows, rows give %d" % (len(mine), len(theirs)))
        for a, b in zip(mine, theirs):
            for key in b:
                va, vb = a.get(key), b[key]
                try:
                    fa, fb = value(va), value(vb)
                except (TypeError, ValueError):
                    check("outest", va == vb, "y2 %s %s: %r, rows give %r" % (b["_TYPE_"], key, va, vb))
                    continue
                check("outest", (fa is None and fb is None) or (fa is not None and fb is not None and
                                                                close(fa, fb, 1e-9, 1e-12)),
                      "y2 %s %s %s: %r, rows give %r" % (b["_TYPE_"], b["_NAME_"], key, va, vb))

        # RESTRICT, a second fit, DELETE and ADD.
        doc, log, work = got["refits"]
        have = dict(tables(doc))
        for level, lost in (("MODEL1", True), ("MODEL2", True), ("MODEL2.1", False), ("MODEL2.2", True)):
            anova = have.get("step0/%s/Fit/y/ANOVA" % level)
            check("refits", anova is not None, "%s: no ANOVA for y" % level)
            if anova is None:
                continue
            error = [r for r in anova["rows"] if r["Source"] == "Error"][0]
            if lost:
                missing_in("refits", level, error, ["SS", "MS"])
            else:
                # x3 deleted: its Type II sum of squares moves to the error
                want = EXPECTED["y"]["sse"] + EXPECTED["y"]["ss2"][3]
                check("refits", close(error["SS"], want, 1e-9), "%s error SS %r, exact %r" % (level, error["SS"], want))
        no_infinity("refits", doc, lambda p: "/y/" in p)
        compare_documents("refits", doc, rows["refits"][0], lambda p, t: "/y2/" in p)

        # The exact set.
        doc, log, work = got["exact"]
        check_lost_fit("exact", doc, "step0/MODEL1/Fit", "e", EXPECTED["e"], sums_precision["e"])
        no_infinity("exact", doc, lambda p: True)
        for path, table in tables(doc):
            if path.endswith("TestANOVA"):
                for row in table["rows"]:
                    if row["Source"] == "Numerator":
                        missing_in("exact", path, row, ["FValue", "ProbF"])
        for row in read_outest(work, "exact"):
            kind = row["_TYPE_"]
            cells = [value(row[v]) for v in ("Intercept", "t")]
            if kind in ("SEB", "STDERR", "T", "PVALUE", "L95", "U95", "COV") or \
                    (kind == "RIDGESEB" and row["_RIDGE_"] == "0"):
                check("exact", all(v is None for v in cells), "OUTEST= %s %s: %r" % (kind, row["_NAME_"], cells))
            if kind in ("PARMS",) or (kind.startswith("RIDGE") and row["_RIDGE_"] == "0"):
                check("exact", value(row["_RMSE_"]) is None, "OUTEST= %s _RMSE_ %r" % (kind, row["_RMSE_"]))

        # y2 as a regressor of y adds nothing beyond the noise of 1e-7: its
        # Type I and II sums of squares are differences of two error sums of
        # squares that sums cannot hold.
        doc, log, work = got["tiny"]
        for path, table in tables(doc):
            if path.endswith("/ParameterEstimates"):
                for row in table["rows"]:
                    if row["Variable"] == "y2":
                        missing_in("fit", path, row, ["TypeISS", "TypeIISS", "SqPartCorrTypeI", "SqPartCorrTypeII"])

        # MTEST: what rests on y's error is missing; y - y2 is known.
        doc, log, work = got["mtest"]
        rows_have = dict(tables(rows["mtest"][0]))
        for path, table in tables(doc):
            if "/m1/" in path:
                for row in table["rows"]:
                    for key, v in row.items():
                        if key in ("Value", "FValue", "ProbF", "Eigenvalue", "Proportion", "Cumulative", "CanCorr",
                                   "AdjCanCorr", "ApproxVar", "SqCanCorr", "LikeRatio", "ApproxF"):
                            check("mtest", not is_number(v) and v not in (".I", ".M"),
                                  "%s %s: %r where E rests on an unknown error" % (path, key, v))
            elif "/m2/" in path and path in rows_have:
                for r, (a, b) in enumerate(zip(table["rows"], rows_have[path]["rows"])):
                    for key, vb in b.items():
                        va = a.get(key)
                        ok = close(va, vb, 1e-9, 1e-12) if is_number(va) and is_number(vb) else va == vb
                        check("mtest", ok, "%s row %d %s: %r, rows give %r" % (path, r, key, va, vb))

        # The selection steps and the all-subsets summary of y: each number
        # the rows' (a step whose model is not near-exact is known), a
        # number resting on a lost error sum of squares missing, no "I",
        # and no claim of an exact fit.
        doc, log, work = got["selection"]
        rows_have = dict(tables(rows["selection"][0]))
        for path, table in tables(doc):
            theirs = rows_have.get(path)
            for r, row in enumerate(table["rows"]):
                for key, v in row.items():
                    check("selection", v not in (".I", ".M"), "%s %s: %r" % (path, key, v))
                    if isinstance(v, str):
                        check("selection", "exactly" not in v, "%s: %r" % (path, v))
                    if is_number(v) and theirs is not None and r < len(theirs["rows"]):
                        vb = theirs["rows"][r].get(key)
                        check("selection", is_number(vb) and close(v, vb, 1e-9, 1e-11),
                              "%s row %d %s: %r, rows give %r" % (path, r, key, v, vb))

    # BY groups: one warning for each group's fit, naming the group.
    current[0] = "sscp by g"
    work = os.path.join(work_root, "by")
    os.makedirs(os.path.join(work, "out"))
    doc, log = run("libname d '%s';\nproc lfx data=d.sscp_by;\n  by g;\n"
                   "  model y = x1 x2 x3 / ss1 seqb pcorr1 acov;\nrun;\nquit;\n" % DATA, work)
    warnings = [line for line in log.splitlines() if line.startswith("WARNING") and "error sum of squares" in line]
    check("warning", len(warnings) == 2 and "y in the BY group g=1 " in warnings[0] and
          "y in the BY group g=2 " in warnings[1], "warnings %r" % warnings)

    shutil.rmtree(work_root, ignore_errors=True)
    print("%d checks" % checks)
    for line in expected_failures:
        print("expected to fail until merged: " + line)
    for line in failures:
        print("FAILED: " + line)
    if failures:
        print("0 passed, 1 failed")
        return 1
    print("1 passed, 0 failed")
    return 0


sys.exit(main())
