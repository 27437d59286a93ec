#!/usr/bin/env bash
# A step of 70 TEST and 70 MTEST statements under BY: more than the
# statements' index first holds (64), so that it grows while the first BY
# group is read and is looked up in the second.  Each statement gives the
# results of the same hypothesis stated earlier, in each BY group, and the
# run ends within a limit on CPU time (an index that had filled would be
# probed for ever by the next statement, deaf to signals).
set -u
lfx="$1"
command -v prlimit > /dev/null || { echo "prlimit is missing (util-linux)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
awk 'BEGIN { print "g,y1,y2,x1,x2"; for (g = 1; g <= 2; g++) for (i = 0; i < 30; i++)
  printf "%d,%g,%g,%d,%d\n", g, i * 0.5 + (i * 3) % 5 + g, (i * 7) % 13 - i * 0.25, i, (i * 7) % 11 }' > h.csv
{
  echo "libname l '.';"
  echo "proc lfx data=l.h;"
  echo "  by g;"
  echo "  model y1 y2 = x1 x2;"
  awk 'BEGIN { for (k = 0; k < 70; k++) printf "  t%d: test x1 = %d;\n  m%d: mtest x1 - %d * x2;\n", k, k % 7, k, k % 5 }'
  echo "run;"
} > p.lfx
prlimit --cpu=10:12 "$lfx" --json out.json --log out.log p.lfx > out.lst
status=$?
[ $status -eq 0 ] || { echo "exit status $status"; tail -5 out.log; exit 1; }
python3 - << 'CHECK'
import json, sys
doc = json.load(open("out.json"))
def walk(nodes, group=None):
    for n in nodes:
        if n.get("type") == "level" and n.get("name") == "MODEL1":
            group = (group or 0) + 1
        yield group, n
        yield from walk(n.get("children", []), group)
seen = {}
for group, n in walk(doc["steps"][0]["output"]):
    if n.get("type") == "level" and n.get("name", "")[:1] in "tm" and n["name"][1:].isdigit():
        tables = [json.dumps(c.get("rows")) for c in n.get("children", []) if c.get("type") == "table"]
        seen[(group, n["name"])] = tables
problems = []
for group in (1, 2):
    for k in range(70):
        for kind, period in (("t", 7), ("m", 5)):
            name, first = "%s%d" % (kind, k), "%s%d" % (kind, k % period)
            if (group, name) not in seen or not seen[(group, name)]:
                problems.append("BY group %d: no results of %s" % (group, name))
            elif seen[(group, name)] != seen[(group, first)]:
                problems.append("BY group %d: %s differs from %s, the same hypothesis" % (group, name, first))
if problems:
    print("\n".join(problems[:10]))
    sys.exit(1)
CHECK
