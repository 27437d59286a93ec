#!/usr/bin/env bash
# Usage: output_read_elsewhere.sh LFX
# The output data sets (OUTEST=, OUTSSCP=, OUT=) hold missing values: read
# back by R's read.csv and by pandas, every numeric variable is a numeric
# column and its ordinary missing values are NA (NaN in pandas); a special
# missing value stays as written (".A"); lfx reads the files back; a column
# missing in every row reads as numbers with the README's colClasses; as the
# README says, a POSTGRES library takes no output data set (the statement
# naming one is refused when it is read), and the JSON document writes an
# infinite statistic as ".I".  Exits 77 (skipped) when R or pandas is
# missing, except under CI=true, where that fails.
set -uo pipefail
lfx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "output_read_elsewhere: $*"; exit 1; }
missing_tool() {
  if [ "${CI:-}" = true ]; then fail "$1 is missing (scripts/setup installs it)"; fi
  echo "output_read_elsewhere: skipped, $1 is missing (scripts/setup installs it)"
  exit 77
}
command -v Rscript >/dev/null || missing_tool "R (Rscript)"
"$python" -c 'import pandas' 2>/dev/null || missing_tool "pandas (python3-pandas)"

mkdir -p "$work/d"
# x1 missing on line 4 (empty) and y on line 6 ("."): OUT= has missing
# predictions and residuals; the second model leaves x2 out of its OUTEST=
# row.
printf 'y,x1,x2\n1.5,1,2\n2.5,2,1\n3.1,,5\n4.8,4,3\n.,5,4\n6.1,6,2\n7.4,7,6\n' > "$work/d/m.csv"
# The same with a special missing value of x2, which OUT= carries.
printf 'y,x1,x2\n1.5,1,2\n2.5,2,.A\n3.1,,5\n4.8,4,3\n5.2,5,4\n6.1,6,2\n' > "$work/d/s.csv"
cat > "$work/p.lfx" <<'PROGRAM'
libname d 'd';
proc lfx data=d.m outest=d.est outsscp=d.sscp edf;
  model y = x1 x2;
  output out=d.o p=p r=r cookd=cookd;
run;
  model y = x1;
run;
quit;
proc lfx data=d.s;
  model y = x1;
  output out=d.so p=p;
run;
/* The files read back. */
proc lfx data=d.o;
  model r = p;
run;
proc lfx data=d.est;
  model Intercept = x1;
run;
quit;
PROGRAM
(cd "$work" && "$lfx" --log "$work/log" p.lfx >/dev/null 2>&1)
status=$?
[ "$status" = 0 ] || { cat "$work/log"; fail "lfx exited with $status"; }

# The special missing value is kept; the ordinary one is an empty field.
grep -q '^2.5,2,\.A,' "$work/d/so.csv" || { cat "$work/d/so.csv"; fail "so.csv lacks .A"; }
grep -q '^3.1,,5,$' "$work/d/so.csv" || { cat "$work/d/so.csv"; fail "so.csv lacks the empty fields of line 4"; }

# The numeric variables of each file, as its metadata says.
numeric() {
  "$python" -c 'import json, sys
print(" ".join(v["name"] for v in json.load(open(sys.argv[1]))["variables"] if v.get("type") == "numeric"))' "$1"
}
for m in est sscp o; do
  file="$work/d/$m.csv"
  names=$(numeric "$file-metadata.json")
  [ -n "$names" ] || fail "$m.csv has no numeric variables"
  grep -q ',\.\(,\|$\)' "$file" && { cat "$file"; fail "$m.csv writes a missing value as \".\""; }
  # shellcheck disable=SC2086
  Rscript --vanilla -e '
a <- commandArgs(TRUE)
d <- read.csv(a[1], check.names = FALSE)
for (v in a[-1]) if (!is.numeric(d[[v]])) stop(sprintf("%s: %s is read as %s", a[1], v, class(d[[v]])))
cat(sum(is.na(d[a[-1]])), "\n")' "$file" $names > "$work/r.out" 2>&1 || { cat "$work/r.out"; fail "R: $m.csv"; }
  # shellcheck disable=SC2086
  "$python" -c '
import sys, pandas
d = pandas.read_csv(sys.argv[1])
for v in sys.argv[2:]:
    if not pandas.api.types.is_numeric_dtype(d[v]):
        sys.exit("%s: %s is read as %s" % (sys.argv[1], v, d[v].dtype))
print(int(d[sys.argv[2:]].isna().sum().sum()))' "$file" $names > "$work/py.out" 2>&1 || { cat "$work/py.out"; fail "pandas: $m.csv"; }
  # Both count the empty fields of the numeric columns as missing.
  [ "$(tr -d ' \n' < "$work/r.out")" = "$(tr -d ' \n' < "$work/py.out")" ] ||
    fail "$m.csv: R counts $(cat "$work/r.out") missing values, pandas $(cat "$work/py.out")"
  echo "$m.csv: $(cat "$work/py.out") missing values"
done
# OUT= has its missing predictions: the rows with x1 missing (p, r, cookd)
# and y missing (r, cookd), with y itself.
[ "$(tr -d ' \n' < "$work/py.out")" = 7 ] || fail "o.csv: expected 7 missing values"

# A column missing in every row (_PCOMIT_ of the RIDGE= rows) has only
# empty fields: read.csv takes it for logical, as the README says, and the
# README's colClasses form reads it as numbers.
cat > "$work/r.lfx" <<'PROGRAM'
libname d 'd';
proc lfx data=d.m outest=d.ridge ridge=0 0.5;
  model y = x1 x2;
run;
quit;
PROGRAM
(cd "$work" && "$lfx" --log "$work/log" r.lfx >/dev/null 2>&1) || { cat "$work/log"; fail "lfx: the RIDGE= run"; }
readme="$(dirname "$0")/../../README.md"
call=$("$python" -c 'import re, sys
text = " ".join(open(sys.argv[1]).read().split())
m = re.search(r"`(read\.csv\(\"est\.csv\", check\.names = FALSE, colClasses = [^`]*)`", text)
print(m.group(1) if m else "")' "$readme")
[ -n "$call" ] || fail "README.md shows no read.csv call with colClasses"
mkdir -p "$work/readme" && cp "$work/d/ridge.csv" "$work/readme/est.csv"
Rscript --vanilla -e '
a <- commandArgs(TRUE)
setwd(a[1])
plain <- read.csv("est.csv", check.names = FALSE)
if (!is.logical(plain[["_PCOMIT_"]])) stop("read.csv reads _PCOMIT_ as ", class(plain[["_PCOMIT_"]]))
d <- eval(parse(text = a[2]))
if (!is.numeric(d[["_PCOMIT_"]]) || !all(is.na(d[["_PCOMIT_"]]))) stop("the README call reads _PCOMIT_ as ", class(d[["_PCOMIT_"]]))
if (!is.numeric(d[["_RIDGE_"]])) stop("_RIDGE_ is read as ", class(d[["_RIDGE_"]]))' \
  "$work/readme" "$call" > "$work/r.out" 2>&1 || { cat "$work/r.out"; fail "R: the README's colClasses call on a RIDGE= OUTEST= data set"; }

# Two more of the README's statements on outputs: output data sets cannot
# be written to a POSTGRES library (the statement is refused and nothing
# is written: in the PROC statement or the first RUN group nothing of the
# step runs, in a later RUN group the groups before it have run and the
# step goes on without it), and the JSON document writes an infinite
# statistic (the t and F values of an exact fit) as ".I".
readme_text=$(tr -s '[:space:]' ' ' < "$readme")
for words in 'cannot be written to a POSTGRES library' 'stops the whole step before any statement runs' \
    'an OUTPUT statement in a later RUN group is refused after the RUN groups before it have run and reported' \
    'the step goes on without it' 'an infinite statistic' 'as `".I"`'; do
  printf '%s\n' "$readme_text" | grep -qF -- "$words" || fail "README.md does not say: $words"
done
printf 'a,b,t\n1,2,3\n2,1,3\n3,5,8\n4,2,6\n5,7,12\n' > "$work/d/exact.csv"
cat > "$work/pg.lfx" <<'PROGRAM'
libname d 'd';
libname pg postgres server='/nonexistent' database=x user=x;
proc lfx data=d.exact outest=pg.est;
  model t = a b;
run;
quit;
proc lfx data=d.exact;
  model t = a b;
  output out=pg.o p=p;
run;
quit;
proc lfx data=d.exact;
  model t = a b;
run;
quit;
proc lfx data=d.exact;
  model t = a b;
run;
  output out=pg.o2 p=p;
  model t = a;
run;
quit;
PROGRAM
(cd "$work" && "$lfx" --log "$work/pglog" --json "$work/pg.json" pg.lfx >/dev/null 2>&1)
[ $? = 2 ] || { cat "$work/pglog"; fail "naming a POSTGRES library for an output data set is not an error"; }
[ "$(grep -c 'ERROR: .*The POSTGRES library PG cannot be written to' "$work/pglog")" = 3 ] ||
  { cat "$work/pglog"; fail "the log does not say three times that PG cannot be written to"; }
[ "$(grep -c "The step's statements are not run because of the error above" "$work/pglog")" = 2 ] ||
  { cat "$work/pglog"; fail "the steps of OUTEST= and of OUTPUT in the first RUN group are not the two that do not run"; }
"$python" - "$work/pg.json" <<'PY' || fail "the JSON document's infinite statistics or the refused steps' reports"
import json, sys
steps = json.load(open(sys.argv[1]))["steps"]
rows = {}
def walk(nodes):
    for n in nodes:
        if n.get("type") == "table":
            rows[n["name"]] = n["rows"]
        walk(n.get("children", []))
walk(steps[2]["output"])
t = {r["Variable"]: r["tValue"] for r in rows["ParameterEstimates"]}
f = [r["FValue"] for r in rows["ANOVA"] if r["Source"] == "Model"]
assert t["a"] == ".I" and t["b"] == ".I" and f == [".I"], (t, f)
# The first two steps ran nothing; the last one both models, the one
# before its refused OUTPUT statement and the one beside it, and ended
# with return code 1.
assert all("ANOVA" not in json.dumps(s["output"]) for s in steps[:2]), "a refused step reported"
assert json.dumps(steps[3]["output"]).count('"name": "ANOVA"') == 2 and steps[3]["rc"] == 1, steps[3]["rc"]
PY
echo "output_read_elsewhere: passed"
