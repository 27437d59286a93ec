#!/usr/bin/env bash
# Runs every program NAME.lfx of this folder through lfx and checks it
# against NAME.expect, whose lines are:
#   exit N          the exit status
#   log TEXT        a line of the log contains TEXT
#   nolog TEXT      no line of the log contains TEXT
#   out TEXT        a line of standard output contains TEXT
#   work FILE TEXT  a line of FILE in the program's WORK library contains TEXT
#   nowork FILE     the program's WORK library has no FILE
#   near FILE TOL LINE  a line of FILE in the WORK library has the fields of
#                   LINE (comma-separated), its numbers within relative TOL
#   json EXPR       the Python expression EXPR holds for the JSON document doc
# A program whose first line is "/* args: ARGS */" runs with those lfx options.
# Programs run in this folder, so that LIBNAME can name data/.
set -uo pipefail
lfx=$1
dir=$2
failed=0
passed=0
work=$(mktemp -d)
# The system's Python starts fastest; any python3 will do.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
trap 'rm -rf "$work"' EXIT
for program in "$dir"/*.lfx; do
  name=$(basename "$program" .lfx)
  expect="$dir/$name.expect"
  log="$work/$name.log"
  args=$(sed -n '1s|^/\* args: \(.*\) \*/$|\1|p' "$program")
  # shellcheck disable=SC2086
  (cd "$dir" && "$lfx" $args --log "$log" --work "$work/$name.work" --json "$work/$name.json" "$program" \
    > "$work/$name.out" 2>"$work/$name.err")
  status=$?
  ok=1
  while IFS= read -r line; do
    kind=${line%% *}
    arg=${line#* }
    case "$kind" in
      exit) [ "$status" = "$arg" ] || { echo "$name: exit status $status, expected $arg"; ok=0; } ;;
      log) grep -qF -- "$arg" "$log" || { echo "$name: log lacks: $arg"; ok=0; } ;;
      out) grep -qF -- "$arg" "$work/$name.out" || { echo "$name: output lacks: $arg"; ok=0; } ;;
      nolog) ! grep -qF -- "$arg" "$log" || { echo "$name: log has: $arg"; ok=0; } ;;
      work)
        file=${arg%% *}
        text=${arg#* }
        grep -qF -- "$text" "$work/$name.work/$file" 2>/dev/null || { echo "$name: WORK $file lacks: $text"; ok=0; } ;;
      nowork) [ ! -e "$work/$name.work/$arg" ] || { echo "$name: WORK has $arg"; ok=0; } ;;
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
      json)
        "$python" -c 'import json, sys; doc = json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' \
          "$work/$name.json" "$arg" || { echo "$name: JSON fails: $arg"; ok=0; } ;;
      ""|"#"*) ;;
      *) echo "$name: unknown expectation: $line"; ok=0 ;;
    esac
  done < "$expect"
  if [ $ok = 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "--- log of $name:"; cat "$log"; cat "$work/$name.out" "$work/$name.err"
  fi
done
echo "$passed passed, $failed failed"
[ $failed = 0 ]
