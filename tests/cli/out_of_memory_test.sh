#!/usr/bin/env bash
# Memory or threads that run out, on whichever thread: the run never
# aborts.  A wide member is read with buffers sized by its bytes (not by a
# thousand rows of all its columns), a request that cannot be met on a
# reading thread ends the step with the out-of-memory error giving the
# bytes asked (exit 2), and where no thread can be started the reading
# goes on without threads and the procedure's thread pool says in an
# ERROR why it cannot start; a limit on stack size that no thread could be
# given does not stop the workers, whose stacks are the host's own; an
# HTML report of graphs that runs out of memory says so itself.
set -u
lfx="$1"
command -v prlimit > /dev/null || { echo "prlimit is missing (util-linux)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
# rows by columns (the first is y): numbers of 1 to 3 digits.
make_member() {
  awk -v rows="$2" -v cols="$3" 'BEGIN {
    printf "y"; for (j = 1; j < cols; j++) printf ",x%d", j; printf "\n"
    for (i = 1; i <= rows; i++) {
      printf "%d", i * i
      for (j = 1; j < cols; j++) printf ",%d", (i * j + i) % 97
      printf "\n"
    } }' > "$tmp/lib/$1.csv"
}
make_member wide 80 20001     # 4.6 MB: the schema scan reads it in pieces on threads
make_member wider 3 100001    # 1 MB: 16 pieces of a few KB of rows each
make_member many 400 301
regressors=$(seq -f "x%g" 1 300 | tr '\n' ' ')
fail=0
# name | stack limit (KB) or "nothreads" (no worker thread starts) | memory limit (bytes) | data set | model |
# expected exit | log text
while IFS='|' read -r name stack memory member model expected text; do
  printf "options threads cpucount=8;\nlibname lib '%s';\nproc lfx data=lib.%s outest=lib.est_%s;\n  model %s;\nrun;\n" \
    "$tmp/lib" "$member" "$name" "${model//REGRESSORS/$regressors}" > "$tmp/$name.lfx"
  (
    case "$stack" in
      -) ;;
      nothreads) export LFX_FAIL_THREADS=1 ;;
      *) ulimit -s "$stack" ;;
    esac
    prlimit --as="$memory" "$lfx" --log "$tmp/$name.log" "$tmp/$name.lfx" > "$tmp/$name.lst" 2> "$tmp/$name.err"
  )
  status=$?
  case "$expected" in
    0) ok=$([ $status -eq 0 ] && echo 1) ;;
    # Where the first refusal falls depends on the machine: a clean run
    # or the out-of-memory error, never an abort.
    0or2) ok=$([ $status -eq 0 ] || { [ $status -eq 2 ] && grep -q "$text" "$tmp/$name.log"; } && echo 1) ;;
    *) ok=$([ $status -eq "$expected" ] && grep -q "$text" "$tmp/$name.log" && echo 1) ;;
  esac
  if [ -z "$ok" ]; then
    echo "$name: exit status $status, expected $expected${text:+ with \"$text\" in the log}"
    head -c 2000 "$tmp/$name.log" "$tmp/$name.err"
    fail=1
  fi
  if [ $status -ne 0 ] && [ -e "$tmp/lib/est_$name.csv" ]; then echo "$name: OUTEST= stored by a failed step"; fail=1; fi
done << 'EOF'
wide_within_limit|-|4000000000|wider|y = x1 x2|0|
tight_limit|-|400000000|wide|y = x1 x2|0or2|^ERROR: Out of memory: a request for [0-9]* bytes
no_thread_read|nothreads|16000000000|wide|y = x1 x2|0|
no_thread_pool|nothreads|16000000000|many|y = REGRESSORS|2|^ERROR: Out of memory: a request for [0-9]* bytes .*No worker thread
stack_limit_beyond_memory|4000000000|16000000000|many|y = REGRESSORS|0|
EOF

# The graphs of an HTML report, with the listing, the JSON document and the
# log, under limits from where the run has room to where it cannot load
# its libraries: a clean run or an ERROR, never an abort; and a report
# that runs out of memory says so itself (it shows every graph of the JSON
# document, or says the rest of the step is left out), whatever the
# listing says.
awk 'BEGIN { print "y,x1,x2"; for (i = 1; i <= 450; i++) printf "%g,%g,%g\n", i % 17 + i / 50, i % 13, (i * 7) % 29 }' \
  > "$tmp/lib/graphs.csv"
printf "libname lib '%s';\nproc lfx data=lib.graphs plots(maxpoints=none)=residuals;\n  model y = x1 x2;\nrun;\n" \
  "$tmp/lib" > "$tmp/graphs.lfx"
for ((kb = 65536; kb >= 43008; kb -= 1024)); do
  rm -f "$tmp/g.html" "$tmp/g.json" "$tmp/g.log"
  prlimit --as=$((kb * 1024)) "$lfx" --html "$tmp/g.html" --json "$tmp/g.json" --listing "$tmp/g.lst" \
    --log "$tmp/g.log" "$tmp/graphs.lfx" > /dev/null 2> "$tmp/g.err"
  status=$?
  python3 - "$tmp" "$status" "$kb" << 'CHECK' || fail=1
import json, sys
tmp, status, kb = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def read(name):
    try:
        return open("%s/%s" % (tmp, name), errors="replace").read()
    except FileNotFoundError:
        return None
problems = []
if status not in (0, 2):
    problems.append("exit status %d" % status)
elif status == 2 and "ERROR" not in (read("g.log") or "") + (read("g.err") or ""):
    problems.append("exit status 2 without an ERROR")
html, document = read("g.html"), read("g.json")
if html is not None and document is not None:
    if not html.rstrip().endswith("</html>"):
        problems.append("the HTML report does not end its page")
    try:
        steps = json.loads(document)["steps"]
    except ValueError:
        steps = []
        problems.append("the JSON document does not parse")
    def graphs(nodes):
        return sum((n.get("type") == "graph") + graphs(n.get("children", [])) for n in nodes)
    for k, page in enumerate(html.split('<section class="step">')[1:]):
        if k < len(steps) and steps[k].get("truncated") is not True and "left out" not in page and \
                page.count("<svg") != graphs(steps[k].get("output", [])):
            problems.append("the HTML report lacks graphs of the JSON document and does not say so")
if problems:
    print("graphs under %s KB: %s" % (kb, "; ".join(problems)))
    sys.exit(1)
CHECK
done
exit $fail
