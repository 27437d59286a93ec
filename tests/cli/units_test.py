"""Every result in the data's units: a rich program (a fit with every
MODEL option that prints numbers, OUTPUT, TEST and MTEST, a restriction,
stepwise, all-subsets and MAXR selection, two dependents with MTEST, ridge
and principal components) run through lfx --json on
examples/data/houses.csv, and again with every column multiplied by 2^k
(exact in doubles, k = -150, -100, -40, 40, 100, 150).  Each number of the
second JSON document is the first's multiplied by 2^(m k) for an integer
m (-4 .. 4: a statistic without units, an estimate, a sum of squares, a
variance of a variance), within 1e-8; the information criteria (AIC, BIC,
SBC, n log(SSE/n) + ...) move by a constant instead, and are left out.
Then each column in units of its own (price times 2^-60, area 2^40, rooms
2^20, distance 2^-30), with hypotheses that mean the same in any units
(parameters equal to 0): each number is the first's times 2^(sum m_c e_c)
for integers m_c in -2 .. 2.
The same objects, rows and columns come out at every scale: a restriction
or an HC standard error is never taken for rounding noise because the
values are small or large.

Usage: units_test.py LFX EXAMPLES_DATA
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


def run(lfx, folder, member, program=PROGRAM):
    path = os.path.join(folder, member + ".lfx")
    with open(path, "w") as fh:
        fh.write(program.format(folder=folder, member=member))
    document = os.path.join(folder, member + ".json")
    done = subprocess.run([lfx, "--json", document, "--listing", os.devnull, "--log",
                           os.path.join(folder, member + ".log"), "--work", os.path.join(folder, "work_" + member),
                           path], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("%s: lfx exit %d\n%s" % (member, done.returncode, open(os.path.join(folder, member + ".log")).read()))
    with open(document) as fh:
        return json.load(fh)


def compare(a, b, powers, path, faults):
    """b against a, whose numbers may differ by the factors 2^e, e in powers."""
    if isinstance(a, dict):
        if not isinstance(b, dict) or set(a) != set(b):
            faults.append("%s: keys %s / %s" % (path, sorted(a), sorted(b) if isinstance(b, dict) else b))
            return
        for key in a:
            compare(a[key], b[key], powers, path + "/" + key, faults)
    elif isinstance(a, list):
        if not isinstance(b, list) or len(a) != len(b):
            faults.append("%s: %d items / %s" % (path, len(a), len(b) if isinstance(b, list) else b))
            return
        for i, (x, y) in enumerate(zip(a, b)):
            compare(x, y, powers, "%s[%d]" % (path, i), faults)
    elif isinstance(a, (int, float)) and not isinstance(a, bool):
        if not isinstance(b, (int, float)) or isinstance(b, bool):
            faults.append("%s: %r / %r" % (path, a, b))
            return
        if path.rsplit("/", 1)[-1] in SHIFTED or (a == 0 and b == 0):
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


def main():
    lfx, examples = sys.argv[1], sys.argv[2]
    with open(os.path.join(examples, "houses.csv")) as fh:
        rows = list(csv.reader(fh))
    names = rows[0]
    folder = tempfile.mkdtemp(prefix="lfx-units-")
    try:
        documents = {}
        for k in (0, -150, -100, -40, 40, 100, 150):
            member = "h%s%d" % ("m" if k < 0 else "", abs(k))
            with open(os.path.join(folder, member + ".csv"), "w") as fh:
                fh.write(",".join(rows[0]) + "\n")
                for r in rows[1:]:
                    fh.write(",".join("%.17g" % math.ldexp(float(v), k) for v in r) + "\n")
            documents[k] = run(lfx, folder, member)
        failed = False
        for k, document in documents.items():
            if k == 0:
                continue
            faults = []
            compare(documents[0], document, [m * k for m in range(-4, 5)], "", faults)
            for f in faults[:20]:
                print("2^%d: %s" % (k, f))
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
        if failed:
            sys.exit(1)
        print("every number in the data's units at every scale")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
