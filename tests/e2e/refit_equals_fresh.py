#!/usr/bin/python3
"""A model reached by a refit prints and stores what the same model fitted
fresh prints and stores.

Usage: refit_equals_fresh.py LFX [--keep DIR]

Each refit kind of the table below (RESTRICT, also of the intercept, DELETE,
ADD of a VAR column, REWEIGHT and UNDO against a WEIGHT variable of the new
weights, a second MODEL statement, PRINT, a selection then DELETE; in the
MODEL statement's RUN group and in a later one; DELETE and ADD in BY groups)
is written as a pair of steps, the refit and the same model fitted fresh,
once for each set of MODEL options (the estimates with their column options
and HCCMETHOD=0 to 3, ACOV, SPEC; COVB, CORRB, I, SEQB, COLLIN, XPX; DW,
LACKFIT, P, R, CLM, CLI, INFLUENCE), each step with OUTPUT OUT= of every statistic, OUTEST=
with COVOUT, TABLEOUT and PRESS, and TEST and MTEST after the refit.  All
refit steps make one program and all fresh steps another; both run on an
ordinary data set, a near-exact one (y = 1000 + 2 x1 + 3 x2 + 0.5 x3 and
noise of 1e-7) and one whose regressors have means 1e7, each read by
default and under NOTHREADS.

The fresh step's tables and matrices (--json), matched by name to the last
as many of the same name in the refit step, must hold the same values to
1e-9 (relative, or absolute below 1; a confidence limit, b -/+ t se,
relative to the larger of its two ends), and so must its output data sets (the
OUTEST= rows: the fresh rows against the refit step's last rows, without
_MODEL_).  The cases of EXPECTED_TO_FAIL are faults being mended elsewhere:
they are reported, and a failure there does not fail the test (one that
passes is reported too, for the list to shrink).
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

TOLERANCE = 1e-9

# (kind, data set): known faults, reported without failing the test (none).
EXPECTED_TO_FAIL = set()

# MODEL options, one step each.
OPTION_SETS = [
    ("estimates_hc0", "clb stb tol vif pcorr1 pcorr2 scorr1 scorr2 ss1 ss2 hcc hccmethod=0 acov spec"),
    ("estimates_hc1", "clb stb hcc hccmethod=1 acov"),
    ("estimates_hc2", "clb tol vif hcc hccmethod=2 acov"),
    ("estimates_hc3", "clb hcc hccmethod=3 acov spec"),
    ("matrices", "covb corrb i seqb collin collinoint xpx"),
    ("observations", "dw lackfit p r clm cli influence"),
]

STATISTICS = ("p r stdp stdr stdi student rstudent h cookd dffits covratio press lclm uclm lcl ucl").split()

# {o}: the MODEL options; {after}: OUTPUT, TEST and MTEST; {weight}: the
# fresh step's WEIGHT statement where the refit reweights.
REWEIGHTS = "reweight obs. = 3 / weight=2.5;\nreweight obs. = 7 / weight=0.5;\n"
KINDS = [
    ("restrict_later_run_group",
     "model y = x1 x2 x3 / {o};\nrun;\nrestrict x1 = x3;\n{after}",
     "model y = x1 x2 x3 / {o};\nrestrict x1 = x3;\n{after}"),
    ("restrict_intercept_later_run_group",
     "model y = x1 x2 x3 / {o};\nrun;\nrestrict intercept + x2 = 5;\n{after}",
     "model y = x1 x2 x3 / {o};\nrestrict intercept + x2 = 5;\n{after}"),
    # (A later RUN group refits the last BY group alone.)
    ("delete_by_groups",
     "by g;\nmodel y = x1 x2 x3 / {o};\ndelete x3;\n{after}",
     "by g;\nmodel y = x1 x2 / {o};\n{after}"),
    ("add_by_groups",
     "by g;\nvar x3;\nmodel y = x1 x2 / {o};\nadd x3;\n{after}",
     "by g;\nmodel y = x1 x2 x3 / {o};\n{after}"),
    ("delete_same_run_group",
     "model y = x1 x2 x3 / {o};\ndelete x3;\n{after}",
     "model y = x1 x2 / {o};\n{after}"),
    ("delete_later_run_group",
     "model y = x1 x2 x3 / {o};\nrun;\ndelete x3;\n{after}",
     "model y = x1 x2 / {o};\n{after}"),
    ("delete_after_restrict",
     "model y = x1 x2 x3 / {o};\nrestrict x1 = x2;\nrun;\ndelete x3;\n{after}",
     "model y = x1 x2 / {o};\nrestrict x1 = x2;\n{after}"),
    ("add_same_run_group",
     "var x3;\nmodel y = x1 x2 / {o};\nadd x3;\n{after}",
     "model y = x1 x2 x3 / {o};\n{after}"),
    ("add_later_run_group",
     "var x3;\nmodel y = x1 x2 / {o};\nrun;\nadd x3;\n{after}",
     "model y = x1 x2 x3 / {o};\n{after}"),
    ("reweight_same_run_group",
     "model y = x1 x2 x3 / {o};\n" + REWEIGHTS + "{after}",
     "weight w;\nmodel y = x1 x2 x3 / {o};\n{after}"),
    ("reweight_later_run_group",
     "model y = x1 x2 x3 / {o};\nrun;\n" + REWEIGHTS + "{after}",
     "weight w;\nmodel y = x1 x2 x3 / {o};\n{after}"),
    ("undo",
     "model y = x1 x2 x3 / {o};\nrun;\n" + REWEIGHTS + "run;\nreweight obs. = 9 / weight=4;\nrun;\n"
     "reweight undo;\n{after}",
     "weight w;\nmodel y = x1 x2 x3 / {o};\n{after}"),
    ("second_model",
     "var x2 x3;\nmodel y = x1 / {o};\nrun;\nmodel y = x1 x2 x3 / {o};\n{after}",
     "model y = x1 x2 x3 / {o};\n{after}"),
    ("print",
     "model y = x1 x2 x3 / {o};\nrun;\nprint;\n{after}",
     "model y = x1 x2 x3 / {o};\n{after}"),
    ("selection_then_delete",
     "model y = x1 x2 x3 x4 / selection=forward include=3 slentry=1e-12 {o};\nrun;\ndelete x3;\n{after}",
     "model y = x1 x2 / {o};\n{after}"),
]


def make_data(folder):
    """Three members with the columns y x1 x2 x3 x4 w g (w: 2.5 for the third
    observation, 0.5 for the seventh, 1 elsewhere; g: the BY groups, 1 for
    the first 20 observations, 2 for the rest)."""
    rng = random.Random(84)
    sets = {}
    n = 40
    rows = []
    for i in range(n):
        x = [rng.randint(0, 40), rng.randint(0, 30), rng.randint(0, 20), rng.randint(0, 10)]
        y = 20 + 0.8 * x[0] - 0.5 * x[1] + 0.3 * x[2] + rng.gauss(0, 3)
        rows.append(["%.3f" % y] + [str(v) for v in x])
    sets["ordinary"] = rows
    rows = []
    for i in range(30):
        x = [rng.randint(1, 50), rng.randint(1, 50), rng.randint(1, 50), rng.randint(1, 50)]
        noise = rng.choice((-1, 1)) * 1e-7
        rows.append(["%.9f" % (1000 + 2 * x[0] + 3 * x[1] + 0.5 * x[2] + noise)] + [str(v) for v in x])
    sets["near_exact"] = rows
    rows = []
    for i in range(30):
        x = [1e7 + rng.uniform(-10, 10) for _ in range(4)]
        y = 5 + 0.3 * (x[0] - 1e7) - 0.2 * (x[1] - 1e7) + 0.1 * (x[2] - 1e7) + rng.gauss(0, 1)
        rows.append(["%.3f" % y] + ["%.2f" % v for v in x])
    sets["large_means"] = rows
    for name, rows in sets.items():
        with open(os.path.join(folder, name + ".csv"), "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["y", "x1", "x2", "x3", "x4", "w", "g"])
            for i, r in enumerate(rows, start=1):
                w.writerow(r + [{3: "2.5", 7: "0.5"}.get(i, "1"), "1" if i <= 20 else "2"])
    return list(sets)


def steps_of(data, which):
    """The program of every (kind, option set) step, refit or fresh."""
    text = []
    cases = []
    for kind, refit, fresh in KINDS:
        for label, options in OPTION_SETS:
            k = len(cases)
            after = ("output out=d.o%d %s;\ntest x1 = x2;\nmtest x1, x2;\n"
                     % (k, " ".join("%s=%s" % (s, s) for s in STATISTICS)))
            body = (refit if which == "refit" else fresh).format(o=options, after=after)
            text.append("proc lfx data=d.%s outest=d.e%d covout tableout press;\n%srun;\nquit;\n"
                        % (data, k, body))
            cases.append((kind, label))
    return "".join(text), cases


def objects(nodes):
    """The tables and matrices under `nodes`, in output order."""
    found = []
    for n in nodes:
        if n.get("type") in ("table", "matrix"):
            found.append(n)
        found.extend(objects(n.get("children", [])))
    return found


def partner(column):
    """The other limit of a confidence limit's column, or None."""
    for low, up in (("Lower", "Upper"), ("lclm", "uclm"), ("lcl", "ucl")):
        if low in column:
            return column.replace(low, up)
        if up in column:
            return column.replace(up, low)
    return None


def differs(a, b, scale=0.0):
    """Why two cells differ, or None.  `scale`: a magnitude the values were
    computed from (a limit b -/+ t se is as exact as its larger end)."""
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        if math.isnan(a) and math.isnan(b):
            return None
        if abs(a - b) <= TOLERANCE * max(1.0, abs(a), abs(b), scale):
            return None
        return "%r != %r" % (a, b)
    return None if a == b else "%r != %r" % (a, b)


def limit_scale(row, column):
    other = partner(column)
    value = row.get(other) if other else None
    return abs(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else 0.0


def compare_step(refit, fresh):
    problems = []
    got = objects(refit.get("output", []))
    for name in dict.fromkeys(o["name"] for o in objects(fresh.get("output", []))):
        want = [o for o in objects(fresh["output"]) if o["name"] == name]
        have = [o for o in got if o["name"] == name]
        if len(have) < len(want):
            problems.append("%s: %d in the refit, %d fresh" % (name, len(have), len(want)))
            continue
        for w, h in zip(want, have[len(have) - len(want):]):
            if len(w["rows"]) != len(h["rows"]):
                problems.append("%s: %d rows in the refit, %d fresh" % (name, len(h["rows"]), len(w["rows"])))
                continue
            for i, (rw, rh) in enumerate(zip(w["rows"], h["rows"])):
                for column, value in rw.items():
                    why = differs(rh.get(column, "<none>"), value, limit_scale(rw, column))
                    if why:
                        problems.append("%s row %d %s: %s" % (name, i + 1, column, why))
    return problems


def number(text):
    try:
        return float(text)
    except ValueError:
        return text


def compare_members(refit_path, fresh_path, skip=()):
    if not os.path.exists(fresh_path):
        return [] if not os.path.exists(refit_path) else ["%s only in the refit" % os.path.basename(refit_path)]
    if not os.path.exists(refit_path):
        return ["%s not written by the refit" % os.path.basename(fresh_path)]
    with open(refit_path) as f:
        have = list(csv.DictReader(f))
    with open(fresh_path) as f:
        want = list(csv.DictReader(f))
    if len(have) < len(want):
        return ["%s: %d rows in the refit, %d fresh" % (os.path.basename(fresh_path), len(have), len(want))]
    problems = []
    for i, (rw, rh) in enumerate(zip(want, have[len(have) - len(want):])):
        for column, value in rw.items():
            if column in skip:
                continue
            why = differs(number(rh.get(column, "<none>")), number(value),
                          limit_scale({k: number(v) for k, v in rw.items()}, column))
            if why:
                problems.append("%s row %d %s: %s" % (os.path.basename(fresh_path), i + 1, column, why))
    return problems


def run(lfx, folder, name, program):
    path = os.path.join(folder, name + ".lfx")
    with open(path, "w") as f:
        f.write(program)
    result = subprocess.run([lfx, path, "--json", os.path.join(folder, name + ".json"), "--log",
                             os.path.join(folder, name + ".log"), "--listing", os.devnull], cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # A sanitizer's report (in the sanitizer build) fails the run.
    if "runtime error:" in result.stderr or "Sanitizer" in result.stderr:
        raise RuntimeError("%s: %s" % (path, result.stderr[:2000]))
    with open(os.path.join(folder, name + ".json")) as f:
        return result.returncode, json.load(f)["steps"]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    lfx = os.path.abspath(sys.argv[1])
    keep = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--keep" else None
    top = tempfile.mkdtemp(prefix="lfx-refit-fresh-")
    failures, expected, unexpected_passes = [], [], []
    try:
        data_dir = os.path.join(top, "data")
        os.mkdir(data_dir)
        data_sets = make_data(data_dir)
        for data in data_sets:
            for read in ("default", "nothreads"):
                results = {}
                for which in ("refit", "fresh"):
                    folder = os.path.join(top, "%s_%s_%s" % (data, read, which))
                    os.mkdir(folder)
                    program, cases = steps_of(data, which)
                    lib = os.path.join(folder, "d")
                    os.mkdir(lib)
                    shutil.copy(os.path.join(data_dir, data + ".csv"), lib)
                    options = "options nothreads;\n" if read == "nothreads" else ""
                    results[which] = run(lfx, folder, "program", options + "libname d 'd';\n" + program)
                    results[which + "_lib"] = lib
                refit_steps, fresh_steps = results["refit"][1], results["fresh"][1]
                if len(refit_steps) != len(cases) or len(fresh_steps) != len(cases):
                    failures.append("%s/%s: %d refit and %d fresh steps for %d cases"
                                    % (data, read, len(refit_steps), len(fresh_steps), len(cases)))
                    continue
                by_kind = {}
                for k, (kind, label) in enumerate(cases):
                    problems = compare_step(refit_steps[k], fresh_steps[k])
                    if refit_steps[k].get("rc") != fresh_steps[k].get("rc"):
                        problems.append("step return code %r refit, %r fresh"
                                        % (refit_steps[k].get("rc"), fresh_steps[k].get("rc")))
                    problems += compare_members(os.path.join(results["refit_lib"], "o%d.csv" % k),
                                                os.path.join(results["fresh_lib"], "o%d.csv" % k))
                    problems += compare_members(os.path.join(results["refit_lib"], "e%d.csv" % k),
                                                os.path.join(results["fresh_lib"], "e%d.csv" % k), skip=("_MODEL_",))
                    by_kind.setdefault(kind, []).extend("%s: %s" % (label, p) for p in problems)
                for kind, problems in by_kind.items():
                    where = "%s on %s, %s read" % (kind, data, read)
                    if (kind, data) in EXPECTED_TO_FAIL:
                        (expected if problems else unexpected_passes).append((where, problems))
                    elif problems:
                        failures.append((where, problems))
    finally:
        if keep:
            shutil.rmtree(keep, ignore_errors=True)
            shutil.copytree(top, keep)
        shutil.rmtree(top, ignore_errors=True)

    def show(title, items):
        for item in items:
            if isinstance(item, str):
                print("%s: %s" % (title, item))
                continue
            where, problems = item
            print("%s: %s (%d differences)" % (title, where, len(problems)))
            for p in problems[:8]:
                print("    " + p)

    show("EXPECTED TO FAIL", expected)
    show("PASSES THOUGH EXPECTED TO FAIL", unexpected_passes)
    show("FAIL", failures)
    cases = len(KINDS) * len(OPTION_SETS) * 3 * 2
    print("%d step pairs compared: %d groups failed" % (cases, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
