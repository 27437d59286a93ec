#!/usr/bin/env bash
# Usage: run_program.sh LFX DIR/NAME.lfx
# Runs one program through lfx and checks it against DIR/NAME.expect, whose
# lines are:
#   exit N          the exit status
#   log TEXT        a line of the log contains TEXT
#   nolog TEXT      no line of the log contains TEXT
#   logcount N TEXT exactly N lines of the log contain TEXT
#   out TEXT        a line of standard output contains TEXT
#   noout TEXT      no line of standard output contains TEXT
#   work FILE TEXT  a line of FILE in the program's WORK library contains TEXT
#   nowork FILE     the program's WORK library has no FILE
#   noworkline FILE TEXT  no line of FILE in the WORK library contains TEXT
#   near FILE TOL LINE  a line of FILE in the WORK library has the fields of
#                   LINE (comma-separated), its numbers within relative TOL
#   json EXPR       the Python expression EXPR holds for the JSON document doc
# Whatever the expectations, no line of the log, the output or the JSON may
# show a number as nan or inf, and the process ends with no thread but its
# own.
# A program whose first line is "/* args: ARGS */" runs with those lfx options.
# The program runs in DIR, so that LIBNAME can name DIR/data, or in
# $LFX_RUN_DIR when set (the example programs run from the repository's root).
set -uo pipefail
lfx=$1
program=$2
dir=$(cd "$(dirname "$program")" && pwd)
name=$(basename "$program" .lfx)
program="$dir/$name.lfx"
expect="$dir/$name.expect"
[ -f "$expect" ] || { echo "$name: no $expect"; exit 1; }
work=$(mktemp -d)
# The system's Python starts fastest; any python3 will do.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
trap 'rm -rf "$work"' EXIT
log="$work/$name.log"
args=$(sed -n '1s|^/\* args: \(.*\) \*/$|\1|p' "$program")
# shellcheck disable=SC2086
(cd "${LFX_RUN_DIR:-$dir}" && LFX_THREADS_AT_EXIT="$work/threads" "$lfx" $args --log "$log" --work "$work/$name.work" --json "$work/$name.json" "$program" \
  > "$work/$name.out" 2>"$work/$name.err")
status=$?
ok=1
# Every thread the run started has ended by the process's end.
threads=$(cat "$work/threads" 2>/dev/null)
[ "$threads" = 1 ] || { echo "$name: ${threads:-no count of} threads at exit, not 1"; ok=0; }
# No number prints as nan or inf anywhere (as printf writes them; in the
# JSON also as its readers spell them): a missing value prints as one.
for f in "$log" "$work/$name.out" "$work/$name.json"; do
  words='nan|inf|NAN|INF'
  [ "$f" = "$work/$name.json" ] && words="$words|NaN|Infinity"
  if [ -f "$f" ] && grep -Eqw -- "-?($words)" "$f"; then
    echo "$name: $(basename "$f") shows nan or inf: $(grep -Eow -m1 -- ".{0,40}-?($words).{0,20}" "$f" | head -1)"
    ok=0
  fi
done
while IFS= read -r line; do
  kind=${line%% *}
  arg=${line#* }
  case "$kind" in
    exit) [ "$status" = "$arg" ] || { echo "$name: exit status $status, expected $arg"; ok=0; } ;;
    log) grep -qF -- "$arg" "$log" || { echo "$name: log lacks: $arg"; ok=0; } ;;
    out) grep -qF -- "$arg" "$work/$name.out" || { echo "$name: output lacks: $arg"; ok=0; } ;;
    nolog) ! grep -qF -- "$arg" "$log" || { echo "$name: log has: $arg"; ok=0; } ;;
    logcount)
      count=${arg%% *}
      text=${arg#* }
      found=$(grep -cF -- "$text" "$log")
      [ "$found" = "$count" ] || { echo "$name: log has $found lines, not $count, with: $text"; ok=0; } ;;
    noout) ! grep -qF -- "$arg" "$work/$name.out" || { echo "$name: output has: $arg"; ok=0; } ;;
    work)
      file=${arg%% *}
      text=${arg#* }
      grep -qF -- "$text" "$work/$name.work/$file" 2>/dev/null || { echo "$name: WORK $file lacks: $text"; ok=0; } ;;
    nowork) [ ! -e "$work/$name.work/$arg" ] || { echo "$name: WORK has $arg"; ok=0; } ;;
    noworkline)
      file=${arg%% *}
      text=${arg#* }
      [ -f "$work/$name.work/$file" ] && ! grep -qF -- "$text" "$work/$name.work/$file" ||
        { echo "$name: WORK $file is missing or has: $text"; ok=0; } ;;
    near)
      file=${arg%% *}
      rest=${arg#* }
      "$python" -c '
import sys
path, tol, want = sys.argv[1], float(sys.argv[2]), sys.argv[3].split(",")
def same(a, b):
    try:
        x, y = float(a), float(b)
    except ValueError:
        return a == b
    return abs(x - y) <= tol * abs(y)
rows = [line.rstrip("\n").split(",") for line in open(path)]
sys.exit(0 if any(len(r) == len(want) and all(map(same, r, want)) for r in rows) else 1)' \
        "$work/$name.work/$file" "${rest%% *}" "${rest#* }" 2>/dev/null || { echo "$name: WORK $file lacks near: ${rest#* }"; ok=0; } ;;
    json) printf '%s\n' "$arg" >> "$work/json.checks" ;;
    ""|"#"*) ;;
    *) echo "$name: unknown expectation: $line"; ok=0 ;;
  esac
done < "$expect"
# The JSON expressions in one Python process, which starts slowly.
if [ -f "$work/json.checks" ]; then
  "$python" - "$work/$name.json" "$work/json.checks" "$name" <<'PY' || ok=0
import json, sys
try:
    doc = json.load(open(sys.argv[1]))
except (OSError, ValueError) as e:
    print(f"{sys.argv[3]}: no JSON document: {e}")
    sys.exit(1)
failed = False
for check in open(sys.argv[2]).read().splitlines():
    try:
        holds = eval(check)
    except Exception as e:  # noqa: BLE001 - a check that cannot be evaluated fails
        print(f"{sys.argv[3]}: JSON check raises {e!r}: {check}")
        holds = False
    if not holds:
        print(f"{sys.argv[3]}: JSON fails: {check}")
        failed = True
sys.exit(1 if failed else 0)
PY
fi
if [ $ok = 1 ]; then
  echo "$name: passed"
  exit 0
fi
echo "--- log of $name:"; cat "$log"; cat "$work/$name.out" "$work/$name.err"
exit 1
