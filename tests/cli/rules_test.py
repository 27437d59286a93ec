"""Rules every result keeps, whatever the statements: one program with
every kind of result (a fit with every MODEL option that prints numbers,
OUTPUT, TEST and MTEST, a restriction, stepwise, all-subsets and MAXR
selection, two dependents with MTEST, ridge and principal components)
run through lfx --json on examples/data/houses.csv, against the same
program on changed data or after other statements.  Each number must
agree within 1e-8 (the information criteria AIC, BIC and SBC, which move
by a constant with the units, are left out of the units rules).

- Units: every column multiplied by 2^k (exact in doubles, k = +-40,
  +-100, +-150, +-250, +-300 and +-480, where the sums of squares come near
  the ends of the range of doubles): each number is the first's times
  2^(m k) for an integer m (-4 .. 4: a statistic without units, an
  estimate, a sum of squares, a variance of a variance).  The same for a
  near-exact fit (the price an exact linear function of the regressors
  but for a remainder of 1e-9, so that its rows are summed again in
  double-double); there the test of RESTRICT age = distance, whose t is
  within 1e-21 of the square root of its degrees of freedom, gives the p
  of exact arithmetic (about 1e-257, restricted_houses_oracle.py).  Then
  each column in units of its
  own (price times 2^-60, area 2^40, rooms 2^20, distance 2^-30), with
  hypotheses that mean the same in any units (parameters equal to 0): the
  first's times 2^(sum m_c e_c), m_c in -2 .. 2.  The same objects, rows
  and columns come out at every scale: a restriction or an HC standard
  error is never taken for rounding noise because the values are small
  or large.
- A row with a missing value gives what the row taken out of the file
  gives, and so does a row of weight 0 (under WEIGHT), but for the tables
  of observation counts (and the observation statistics, which a row of
  weight 0 has).
- Sums give what rows give: the program without the results that need
  the rows, fitted from an OUTSSCP= data set, gives the numbers of the fit
  from the rows.  From the sums of the near-exact copy, whose error sum of
  squares is below their precision, each number is the rows' or missing
  (tables may be left out): never a number made of the sums' rounding,
  such as the p-value of a restriction whose t is within rounding of the
  square root of its degrees of freedom.  The same for every report of the
  selection methods (FORWARD, BACKWARD, STEPWISE with DETAILS, MAXR, MINR,
  { } groups, RSQUARE, ADJRSQ and CP) on near-exact data
  (tests/oracle/near_exact/data/sequential.csv), where a selection from
  sums stops at the first model whose error they cannot hold; and from the
  sums of two near-exact dependents the log warns once for each.
- The rows in another order give the same fit (without the results that
  rest on the order: observation statistics, Durbin-Watson).
- A BY group gives what its rows alone give.
- Statements before the model (RUN groups that restrict, add and delete,
  select, fit two dependents, fit without an intercept and test) leave its
  results as a fresh fit's.
- A combination of dependents near-exact (combination_rules): MTEST of two
  dependents whose difference is near-exact though neither is (price and
  a second measurement of it), and of two near-exact dependents, with and
  without M and L, keeps the rules above: units, sums (every statistic
  resting on the direction missing, the others the rows'), and a refit
  after DELETE or ADD in a later RUN group against the same model fitted
  fresh.  (Not the rows in another order: a direction at 1e-22 of its sums
  keeps ten digits of the double-double sums, whose last bits depend on
  the order.)

Usage: rules_test.py LFX EXAMPLES_DATA NEAR_EXACT_ORACLE_DIR
"""
import csv
import itertools
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAM = """libname s '{folder}';
proc lfx data=s.{member} outest=work.e outseb tableout edf press rsquare adjrsq cp;
   model price = area rooms age distance / ss1 ss2 stb vif tol clb covb corrb collin collinoint i xpx
         p r clm cli influence partial spec acov hcc dw pcorr1 pcorr2 scorr1 scorr2 seqb;
   output out=work.o p=p r=r stdp=sp stdr=sr stdi=si student=st rstudent=rs h=h press=pr cookd=cd
          dffits=df covratio=cv lcl=l ucl=u lclm=lm uclm=um;
   t1: test area = 0, rooms = 0;
   t2: test area = rooms / print;
   mtest area - rooms / print canprint;
run;
   restrict age = distance;
run;
   model price = area rooms age distance / selection=stepwise sle=0.5 sls=0.5 details;
run;
   model price = area rooms age distance / selection=rsquare cp adjrsq aic sbc best=3 mse rmse jp gmsep
         pc sp bic;
run;
   model price = area rooms age distance / selection=maxr;
run;
   model price area = rooms age distance;
   mtest rooms, age / canprint print;
run;
quit;
proc lfx data=s.{member} outest=work.r outvif ridge=0 to 0.1 by 0.05 pcomit=1,2;
   model price = area rooms age distance;
run;
quit;
"""

# The same with hypotheses and a restriction that hold in any units of
# each column.
PROGRAM_EACH_UNIT = (PROGRAM.replace("t2: test area = rooms / print;", "t2: test distance = 0 / print;")
                     .replace("mtest area - rooms / print canprint;", "mtest area, rooms / print canprint;")
                     .replace("restrict age = distance;", "restrict age = 0;"))
COLUMN_EXPONENTS = {"price": -60, "area": 40, "rooms": 20, "age": 0, "distance": -30}

SHIFTED = {"AIC", "BIC", "SBC", "_AIC_", "_BIC_", "_SBC_"}


# Without the results that rest on the order of the rows.
PROGRAM_ANY_ORDER = PROGRAM.replace(" p r clm cli influence partial spec acov hcc dw ", " spec acov hcc ")

# What sums can give: without the results that need the rows (observation
# statistics, HC errors, the tests of the residuals, OUTPUT, PRESS).
PROGRAM_SUMS = (PROGRAM.replace(" p r clm cli influence partial spec acov hcc dw ", " ")
                .replace(" outseb tableout edf press ", " outseb tableout edf ")
                .replace("""   output out=work.o p=p r=r stdp=sp stdr=sr stdi=si student=st rstudent=rs h=h press=pr cookd=cd
          dffits=df covratio=cv lcl=l ucl=u lclm=lm uclm=um;
""", ""))
MAKE_SSCP = """libname s '{folder}';
proc lfx data=s.{member} outsscp=s.{member}_sscp noprint; model price = area rooms age distance; run; quit;
"""


def compare_unknown(rows, sums, path, faults):
    """sums (a fit from OUTSSCP= sums) against rows (the same from the rows)
    where the sums cannot know everything: each table of sums is the rows'
    table of its name, each number the rows' or missing; tables the sums
    leave out are allowed, and texts are not compared."""
    if isinstance(rows, dict):
        if not isinstance(sums, dict):
            faults.append("%s: %r" % (path, sums))
            return
        for key in sums:
            if key in ("children", "output") and isinstance(sums[key], list):
                named = {}
                for child in rows.get(key, []):
                    named.setdefault(child.get("name"), []).append(child)
                for child in sums[key]:
                    same = named.get(child.get("name"))
                    if not same:
                        faults.append("%s/%s: %s only from sums" % (path, key, child.get("name")))
                        continue
                    compare_unknown(same.pop(0), child, "%s/%s/%s" % (path, key, child.get("name")), faults)
            elif key == "rc":
                continue  # the sums warn of what they cannot know
            elif key in rows:
                compare_unknown(rows[key], sums[key], path + "/" + key, faults)
            else:
                faults.append("%s/%s: only from sums" % (path, key))
    elif isinstance(rows, list):
        if not isinstance(sums, list) or len(rows) != len(sums):
            if not (isinstance(sums, list) and all(isinstance(v, str) for v in rows + sums)):
                faults.append("%s: %d items / %s" % (path, len(rows), len(sums) if isinstance(sums, list) else sums))
            return
        for i, (x, y) in enumerate(zip(rows, sums)):
            compare_unknown(x, y, "%s[%d]" % (path, i), faults)
    elif isinstance(rows, (int, float)) and not isinstance(rows, bool):
        if sums is None:
            return
        if not isinstance(sums, (int, float)) or isinstance(sums, bool) or abs(rows - sums) > 1e-8 * abs(rows):
            faults.append("%s: %r / %r" % (path, rows, sums))
    elif rows is None and sums is not None:
        faults.append("%s: missing / %r" % (path, sums))


# A model after RUN groups of other statements (and alone).
LATER_MODEL = """libname s '{{folder}}';
proc lfx data=s.{{member}} outest=work.e;
{before}
   model price = area rooms age distance / ss1 ss2 stb vif tol clb covb corrb collin collinoint i xpx
         p r clm cli influence partial spec acov hcc dw pcorr1 pcorr2 scorr1 scorr2 seqb;
   output out=work.o p=p r=r stdp=sp h=h press=pr cookd=cd dffits=df covratio=cv;
   t1: test area = 0, rooms = 0;
   t2: test area = rooms / print;
   mtest area - rooms / print canprint;
run;
quit;
"""
# BY groups, each against its rows alone.
BY_GROUPS = """libname s '{folder}';
proc lfx data=s.{member};
   by g;
   model price = area rooms age distance / ss1 ss2 stb vif clb covb collin i p r clm cli influence acov hcc dw
         seqb;
   t1: test area = 0, rooms = 0;
   mtest area - rooms / print;
run;
   restrict age = distance;
run;
   model price = area rooms age distance / selection=stepwise sle=0.5 sls=0.5;
run;
quit;
"""
BEFORE = [
    "   model price = area rooms age distance; run; restrict age = distance; run;",
    "   model price = area rooms; var age distance; run; add age distance; run; delete rooms; run;",
    "   model price = area rooms age distance / selection=stepwise; run;",
    "   model price area = rooms age distance; run; restrict rooms = 0; run;",
    "   model price = area rooms age distance / noint; run; test area = 0; run;",
    "   var rooms age distance; model price = area / hcc; output out=work.q r=r; run;",
]


def run(lfx, folder, member, program=PROGRAM, data=None, exits=(0,)):
    path = os.path.join(folder, member + ".lfx")
    with open(path, "w") as fh:
        fh.write(program.format(folder=folder, member=data or member))
    document = os.path.join(folder, member + ".json")
    done = subprocess.run([lfx, "--json", document, "--listing", os.devnull, "--log",
                           os.path.join(folder, member + ".log"), "--work", os.path.join(folder, "work_" + member),
                           path], capture_output=True, text=True)
    if done.returncode not in exits:
        sys.exit("%s: lfx exit %d\n%s" % (member, done.returncode, open(os.path.join(folder, member + ".log")).read()))
    with open(document) as fh:
        return json.load(fh)


def compare(a, b, powers, path, faults, skip=SHIFTED):
    """b against a, whose numbers may differ by the factors 2^e, e in powers
    (numbers named in skip are not compared)."""
    if isinstance(a, dict):
        if not isinstance(b, dict) or set(a) != set(b):
            faults.append("%s: keys %s / %s" % (path, sorted(a), sorted(b) if isinstance(b, dict) else b))
            return
        for key in a:
            compare(a[key], b[key], powers, path + "/" + key, faults, skip)
    elif isinstance(a, list):
        if not isinstance(b, list) or len(a) != len(b):
            faults.append("%s: %d items / %s" % (path, len(a), len(b) if isinstance(b, list) else b))
            return
        for i, (x, y) in enumerate(zip(a, b)):
            compare(x, y, powers, "%s[%d]" % (path, i), faults, skip)
    elif isinstance(a, (int, float)) and not isinstance(a, bool):
        if not isinstance(b, (int, float)) or isinstance(b, bool):
            faults.append("%s: %r / %r" % (path, a, b))
            return
        if path.rsplit("/", 1)[-1] in skip or (a == 0 and b == 0):
            return
        for e in powers:
            try:
                z = math.ldexp(a, e)
            except OverflowError:
                continue
            if abs(b - z) <= 1e-8 * abs(b):
                return
        faults.append("%s: %r / %r" % (path, a, b))
    elif a != b and not (isinstance(a, str) and isinstance(b, str)):
        faults.append("%s: %r / %r" % (path, a, b))


# Every report of the selection methods, fitted from the rows and from
# their OUTSSCP= sums, on tests/oracle/near_exact/data/sequential.csv: y,
# whose models from (x1, x2) on are near-exact, and y2, near-exact only with
# every regressor (sequential_oracle.py).
SELECTION = """libname s '{folder}';
proc lfx data=s.{member} outest=work.e;
   var y2;
   model y = x1 x2 x3 / selection=forward details;
   model y = x1 x2 x3 / selection=backward details;
   model y = x1 x2 x3 / selection=stepwise sle=0.5 sls=0.5 details;
   model y = x1 x2 x3 / selection=maxr;
   model y = x1 x2 x3 / selection=minr;
   model y2 = x1 x2 x3 / selection=forward details;
   model y2 = x1 x2 x3 / selection=backward details;
   model y2 = x1 x2 x3 / selection=stepwise sle=0.5 sls=0.5 details;
   model y2 = x1 x2 x3 / selection=maxr;
   model y = {{x1 x2}} x3 / selection=forward details;
   model y2 = {{x1 x2}} x3 / selection=backward details;
   model y = x1 x2 x3 / selection=rsquare adjrsq cp sse mse rmse aic sbc bic jp gmsep pc sp b;
   model y2 = x1 x2 x3 / selection=adjrsq cp sse b;
   model y = x1 x2 x3 / selection=cp rsquare sse b;
run;
quit;
"""
# Two near-exact dependents in one MODEL statement: from sums, one warning
# for each.
TWO_DEPENDENTS = """libname s '{folder}';
proc lfx data=s.{member};
   model y y2 = x1 x2 x3 / ss1 ss2;
run;
quit;
"""
MAKE_SEQUENTIAL_SSCP = """libname s '{folder}';
proc lfx data=s.{member} outsscp=s.{member}_sscp noprint; model y y2 = x1 x2 x3; run; quit;
"""


def stop_where_sums_stop(rows, sums):
    """rows (a fit from the rows) with each selection summary cut to the
    steps of the same summary in sums: from sums a selection stops at the
    first model whose error they cannot hold, for it has no test to make."""
    if isinstance(rows, dict) and isinstance(sums, dict):
        if rows.get("name") == "SelectionSummary" and isinstance(rows.get("rows"), list) and \
                isinstance(sums.get("rows"), list) and len(sums["rows"]) < len(rows["rows"]):
            rows["rows"] = rows["rows"][:len(sums["rows"])]
        for key in sums:
            if key in ("children", "output") and isinstance(sums[key], list):
                named = {}
                for child in rows.get(key, []):
                    named.setdefault(child.get("name"), []).append(child)
                for child in sums[key]:
                    same = named.get(child.get("name"))
                    if same:
                        stop_where_sums_stop(same.pop(0), child)
            elif key in rows:
                stop_where_sums_stop(rows[key], sums[key])
    elif isinstance(rows, list) and isinstance(sums, list):
        for x, y in zip(rows, sums):
            stop_where_sums_stop(x, y)


def selection_from_sums(lfx, oracle, folder):
    """Every report of the selection steps from sums gives the rows'
    numbers or missing ones, and the sums warn once for each near-exact
    dependent.  True when a rule fails; prints the faults."""
    shutil.copy(os.path.join(oracle, "data", "sequential.csv"), os.path.join(folder, "seq.csv"))
    run(lfx, folder, "seq_make", MAKE_SEQUENTIAL_SSCP, "seq")
    failed = False
    for label, program in (("the selection steps", SELECTION), ("two dependents", TWO_DEPENDENTS)):
        member = "seq_%s" % ("selection" if program is SELECTION else "two")
        from_rows = run(lfx, folder, member + "_rows", program, "seq")
        from_sums = run(lfx, folder, member + "_sums", program, "seq_sscp", exits=(0, 1))
        stop_where_sums_stop(from_rows, from_sums)
        faults = []
        compare_unknown(from_rows, from_sums, "", faults)
        for f in faults[:20]:
            print("sums of near-exact data, %s: %s" % (label, f))
        failed |= bool(faults)
    with open(os.path.join(folder, "seq_two_sums.log")) as fh:
        warned = [line for line in fh if line.startswith("WARNING: The error sum of squares of ")]
    if [line.split()[7] for line in warned] != ["y", "y2"]:
        print("sums of two near-exact dependents: warnings %r, one for y and one for y2 expected" % warned)
        failed = True
    return failed


def restriction_test_is_exact(document, oracle):
    """Whether the test of RESTRICT age = distance on the near-exact data
    (the first restricted fit) gives the t and p of exact arithmetic
    (tests/oracle/near_exact/restricted_houses_oracle.py): t within 1e-21
    of the square root of its degrees of freedom, p near 1e-257.  False
    when it does; prints the fault."""
    with open(os.path.join(oracle, "restricted_houses_expected.csv")) as fh:
        expected = {r["name"]: float(r["value"]) for r in csv.DictReader(fh)}

    def tables(node):
        if isinstance(node, dict):
            if node.get("name") == "ParameterEstimates":
                yield node
            for value in node.values():
                yield from tables(value)
        elif isinstance(node, list):
            for value in node:
                yield from tables(value)

    rows = [r for t in tables(document) for r in t.get("rows", []) if r.get("Variable") == "RESTRICT"]
    if not rows:
        print("near-exact RESTRICT age = distance: no restriction row")
        return True
    got = rows[0]
    faults = ["%s %r, exact %r" % (name, got.get(key), expected[name]) for name, key in (("t", "tValue"), ("p", "Probt"))
              if not isinstance(got.get(key), float) or abs(got[key] - expected[name]) > 1e-6 * expected[name]]
    for f in faults:
        print("near-exact RESTRICT age = distance: " + f)
    return bool(faults)


# MTEST of two dependents with a near-exact direction.
COMBINATION = """libname s '{{folder}}';
proc lfx data=s.{{member}};
{before}
   m1: mtest price - price2 / print canprint details;
   m2: mtest area, price - price2 / print canprint;
   m3: mtest area = 0, rooms = 0 / print canprint;
   m4: mtest / print canprint details;
   m5: mtest area, price2 / print;
run;
quit;
"""
COMBINATION_FRESH = "   model price price2 = area rooms age / noprint;"
COMBINATION_BEFORE = [
    "   model price price2 = area rooms age distance / noprint; run;\n   delete distance;",
    "   model price price2 = area rooms / noprint; var age distance; run;\n   add age;",
]
COMBINATION_SSCP = """libname s '{folder}';
proc lfx data=s.{member} outsscp=s.{member}_sscp noprint; model price price2 = area rooms age; run; quit;
"""


def combination_members(rows):
    """Two members of houses with a second dependent price2, each with a
    remainder e of 1e-9: `comb`, price as it is and price2 = price - 100 +
    3e-8 area + e (their difference near-exact, neither dependent), and
    `both`, price = 12.5 + 1.25 area + 7.75 rooms - 0.5 age + e and price2 =
    3 - 0.5 area + 2 rooms + age - e (two near-exact dependents, whatever
    the model holds of distance)."""
    made = {"comb": [], "both": []}
    for i, r in enumerate(rows[1:]):
        price, area, rooms, age, distance = (float(v) for v in r)
        e = 1e-9 * ((i * 104729) % 23 - 11) / 11
        made["comb"].append([r[0], "%.17g" % (price - 100 + 3e-8 * area + e)] + r[1:])
        made["both"].append(["%.17g" % (12.5 + 1.25 * area + 7.75 * rooms - 0.5 * age + e),
                             "%.17g" % (3 - 0.5 * area + 2 * rooms + age - e)] + r[1:])
    return made


def combination_rules(lfx, folder, rows):
    """The rules for a near-exact combination of dependents; whether any
    fails (printed)."""
    failed = False
    header = ["price", "price2", "area", "rooms", "age", "distance"]

    def write(member, body, k=0):
        with open(os.path.join(folder, member + ".csv"), "w") as fh:
            fh.write(",".join(header) + "\n")
            for r in body:
                fh.write(",".join("%.17g" % math.ldexp(float(v), k) for v in r) + "\n")

    def report(rule, faults):
        for f in faults[:20]:
            print("%s: %s" % (rule, f))
        return bool(faults)

    fresh_program = COMBINATION.format(before=COMBINATION_FRESH)
    for member, body in combination_members(rows).items():
        write(member, body)
        fresh = run(lfx, folder, member, fresh_program)
        # Units.
        for k in (-480, -300, -100, 100, 300, 480):
            scaled = "%s%s%d" % (member, "m" if k < 0 else "p", abs(k))
            write(scaled, body, k)
            faults = []
            compare(fresh, run(lfx, folder, scaled, fresh_program), [m * k for m in range(-4, 5)], "", faults)
            failed |= report("%s at 2^%d" % (member, k), faults)
        # A refit in a later RUN group.
        last = fresh["steps"][0]["output"][-1]
        for i, before in enumerate(COMBINATION_BEFORE):
            later = run(lfx, folder, "%s_later%d" % (member, i), COMBINATION.format(before=before), member)
            faults = []
            compare(last, later["steps"][0]["output"][-1], [0], "", faults)
            failed |= report("%s after %s" % (member, before.replace("\n", " ").strip()), faults)
        # Sums: the rows' numbers or missing, and the statistics that rest
        # on the near-exact direction missing.
        run(lfx, folder, member + "_make", COMBINATION_SSCP, member)
        from_sums = run(lfx, folder, member + "_sums", fresh_program, member + "_sscp", exits=(1,))
        faults = []
        compare_unknown(fresh, from_sums, "", faults)
        failed |= report("%s from sums" % member, faults)
        lost = combination_statistics(from_sums, ("m1", "m2", "m3", "m4") + (("m5",) if member == "both" else ()))
        failed |= report("%s from sums, a statistic on the near-exact direction" % member,
                         ["%s %s: %r" % f for f in lost if f[2] is not None])
        known = combination_statistics(from_sums, ("m5",)) if member == "comb" else []
        failed |= report("%s from sums, a statistic off the direction" % member,
                         ["%s %s: %r" % f for f in known if f[2] is None])
    return failed


def combination_statistics(document, labels):
    """(label, column, value) of the MultStat tables of the MTEST labels."""
    found = []

    def walk(node, label):
        if isinstance(node, dict):
            if node.get("type") == "level" and node.get("name") in labels:
                label = node["name"]
            if label is not None and node.get("name") == "MultStat":
                for row in node.get("rows", []):
                    found.extend((label, key, row[key]) for key in ("Value", "FValue", "ProbF") if key in row)
            for child in node.get("children") or []:
                walk(child, label)

    for step in document["steps"]:
        for node in step["output"]:
            walk(node, None)
    return found


def main():
    lfx, examples, oracle = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(os.path.join(examples, "houses.csv")) as fh:
        rows = list(csv.reader(fh))
    names = rows[0]
    folder = tempfile.mkdtemp(prefix="lfx-rules-")
    try:
        failed = False
        # The price as an exact function of the regressors, but for a
        # remainder far below the precision of the double sums.
        with open(os.path.join(oracle, "data", "houses_near.csv")) as fh:
            near_exact = list(csv.reader(fh))
        for label, data in (("", rows), ("near-exact ", near_exact)):
            documents = {}
            for k in (0, -480, -300, -250, -150, -100, -40, 40, 100, 150, 250, 300, 480):
                member = "%sh%s%d" % ("n" if label else "", "m" if k < 0 else "", abs(k))
                with open(os.path.join(folder, member + ".csv"), "w") as fh:
                    fh.write(",".join(data[0]) + "\n")
                    for r in data[1:]:
                        fh.write(",".join("%.17g" % math.ldexp(float(v), k) for v in r) + "\n")
                documents[k] = run(lfx, folder, member)
            if label:
                failed |= restriction_test_is_exact(documents[0], oracle)
            for k, document in documents.items():
                if k == 0:
                    continue
                faults = []
                compare(documents[0], document, [m * k for m in range(-4, 5)], "", faults)
                for f in faults[:20]:
                    print("%s2^%d: %s" % (label, k, f))
                failed = failed or bool(faults)
        member = "each_unit"
        with open(os.path.join(folder, member + ".csv"), "w") as fh:
            fh.write(",".join(names) + "\n")
            for r in rows[1:]:
                fh.write(",".join("%.17g" % math.ldexp(float(v), COLUMN_EXPONENTS[c]) for c, v in zip(names, r)) + "\n")
        plain = run(lfx, folder, "h0", PROGRAM_EACH_UNIT)
        scaled = run(lfx, folder, member, PROGRAM_EACH_UNIT)
        powers = {sum(m * e for m, e in zip(ms, COLUMN_EXPONENTS.values()))
                  for ms in itertools.product(range(-2, 3), repeat=len(COLUMN_EXPONENTS))}
        faults = []
        compare(plain, scaled, sorted(powers), "", faults)
        for f in faults[:20]:
            print("each column in its own units: %s" % f)
        failed = failed or bool(faults)

        def write(member, header, body):
            with open(os.path.join(folder, member + ".csv"), "w") as fh:
                fh.write(",".join(header) + "\n")
                for r in body:
                    fh.write(",".join(r) + "\n")

        def without_counts(node):
            """node without its tables of observation counts"""
            if isinstance(node, dict):
                return {k: without_counts(v) for k, v in node.items()}
            if isinstance(node, list):
                return [without_counts(v) for v in node if not (isinstance(v, dict) and v.get("name") == "NObs")]
            return node

        def check(rule, a, b, skip=()):
            a, b = without_counts(a), without_counts(b)
            faults = []
            compare(a, b, [0], "", faults, set(skip))
            for f in faults[:20]:
                print("%s: %s" % (rule, f))
            return bool(faults)

        body = rows[1:]
        out = {2, 5, 11, 17}  # rows taken out, or given a missing value or a weight of 0
        write("kept", names, [r for i, r in enumerate(body) if i not in out])
        write("missing", names, [[("" if j == i % len(r) else v) for j, v in enumerate(r)] if i in out else r
                                 for i, r in enumerate(body)])
        weights = ["1", "2", "0.5", "3"]
        write("kept_w", names + ["w"], [r + [weights[i % 4]] for i, r in enumerate(body) if i not in out])
        write("zero_w", names + ["w"], [r + ["0" if i in out else weights[i % 4]] for i, r in enumerate(body)])
        weighted = PROGRAM_ANY_ORDER.replace(";\n   model", ";\n   weight w;\n   model", 1)
        weighted = weighted.replace("pcomit=1,2;\n", "pcomit=1,2;\n   weight w;\n")
        failed |= check("a missing value", run(lfx, folder, "kept_a", PROGRAM_ANY_ORDER, "kept"),
                        run(lfx, folder, "missing_a", PROGRAM_ANY_ORDER, "missing"))
        failed |= check("a weight of 0", run(lfx, folder, "kept_wa", weighted, "kept_w"),
                        run(lfx, folder, "zero_wa", weighted, "zero_w"))

        order = list(range(len(body)))
        order = order[::3] + order[1::3] + order[2::3]
        write("shuffled", names, [body[i] for i in order])
        failed |= check("the rows in another order", run(lfx, folder, "plain_o", PROGRAM_ANY_ORDER, "h0"),
                        run(lfx, folder, "shuffled_o", PROGRAM_ANY_ORDER, "shuffled"))

        # Sums give what rows give; from the sums of the near-exact copy,
        # whose error sum of squares is below their precision, what they
        # cannot know is missing, and never a number made of their rounding.
        write("near", near_exact[0], near_exact[1:])
        for member, exact in (("h0", True), ("near", False)):
            run(lfx, folder, member + "_make", MAKE_SSCP, member)
            from_rows = run(lfx, folder, member + "_rows", PROGRAM_SUMS, member)
            from_sums = run(lfx, folder, member + "_sums", PROGRAM_SUMS, member + "_sscp", exits=(0, 1))
            if exact:
                failed |= check("sums of " + member, from_rows, from_sums)
            else:
                faults = []
                compare_unknown(from_rows, from_sums, "", faults)
                for f in faults[:20]:
                    print("sums of the near-exact copy: %s" % f)
                failed |= bool(faults)

        failed |= selection_from_sums(lfx, oracle, folder)

        groups = [[str(i % 2)] + r for i, r in enumerate(body)]
        write("by", ["g"] + names, sorted(groups, key=lambda r: r[0]))
        together = run(lfx, folder, "by_groups", BY_GROUPS, "by")["steps"][0]["output"]
        for g in ("0", "1"):
            write("group" + g, ["g"] + names, [r for r in groups if r[0] == g])
            alone = run(lfx, folder, "alone" + g, BY_GROUPS, "group" + g)["steps"][0]["output"]
            failed |= check("BY group g=" + g, alone[0], together[int(g)] if len(together) > int(g) else {})

        fresh = run(lfx, folder, "fresh", LATER_MODEL.format(before=""), "h0")["steps"][0]["output"][-1]
        for k, before in enumerate(BEFORE):
            later = run(lfx, folder, "later%d" % k, LATER_MODEL.format(before=before), "h0")["steps"][0]["output"][-1]
            failed |= check("after " + before.strip(), fresh, later, {"label"})
        failed |= combination_rules(lfx, folder, rows)
        if failed:
            sys.exit(1)
        print("every rule holds")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
