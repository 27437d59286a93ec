#!/usr/bin/env bash
# Files a run writes that would be one file: an item store (STORE OUT=) or
# a graph entry (GOUT=) that is a report file (--json, --html, --log,
# --listing), OUTEST= and OUTSSCP= naming one member, OUTEST= and an
# OUTPUT statement naming one member, an OUTEST= member whose file is the
# program.  Each is an error naming both uses, the run exits with status 2,
# and no file is replaced: neither the one written first nor the one
# refused.  A later OUTPUT statement naming the data set of an earlier one
# is no clash: it replaces it.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail=0

# setup: a fresh folder with the member D.BASE and the programs.
setup() {
  rm -rf run && mkdir -p run/data/GC && cd run
  printf 'y,x\n1,1\n3,2\n2,3\n5,4\n4,5\n' > data/base.csv
  cat > store.lfx << 'EOF'
libname d 'data';
proc lfx data=d.base;
  model y = x;
  store out=d.st;
run;
EOF
  cat > gout.lfx << 'EOF'
libname d 'data';
proc lfx data=d.base gout=d.gc;
  model y = x;
  plot y*x;
run;
EOF
  cat > twice.lfx << 'EOF'
libname d 'data';
proc lfx data=d.base outest=d.o outsscp=d.o;
  model y = x;
run;
EOF
  cat > mixed.lfx << 'EOF'
libname d 'data';
proc lfx data=d.base outest=d.q;
  model y = x;
  output out=d.q p=p;
run;
EOF
  # A program that is a member too: the first line is its header.
  cat > data/prog.csv << 'EOF'
libname d 'data';
proc lfx data=d.base outest=d.prog; model y = x; run;
EOF
  cd ..
}

# case NAME PROGRAM "OPTIONS" "TEXT OF THE ERROR" FILE [EXISTING-FILE]
# runs lfx in run/; the run exits with 2, the log (or standard error) has
# the error, and FILE is not there: or, for a listing or log written in
# place from the start (a new file), FILE is that output, not the file it
# was refused to; or, when EXISTING-FILE was there before, it is as it was.
case_() {
  local name=$1 program=$2 options=$3 text=$4 absent=$5 existing=${6:-}
  setup
  cd run
  [ -n "$existing" ] && printf 'old\n' > "$existing"
  local log=log.txt
  case " $options " in *" --log "*) log=;; esac
  # shellcheck disable=SC2086
  "$lfx" $options ${log:+--log $log} "$program" > stdout.txt 2> stderr.txt
  local status=$?
  [ "$status" -eq 2 ] || { echo "$name: exit status $status, expected 2"; fail=1; }
  if ! grep -qsF -- "$text" ${log:-} stderr.txt "$absent" $(ls ./*.part* data/*.part* 2> /dev/null); then
    echo "$name: no file says: $text"; cat ${log:-} stderr.txt; fail=1
  fi
  if [ -n "$existing" ]; then
    [ "$(cat "$existing")" = old ] || { echo "$name: $existing was replaced"; fail=1; }
  elif [ -e "$absent" ]; then
    case " $options " in
      *" --listing $absent "* | *" --log $absent "*)
        if grep -qE '"coefficients"|<svg' "$absent"; then echo "$name: $absent was written over"; fail=1; fi ;;
      *) echo "$name: $absent was written"; fail=1 ;;
    esac
  fi
  cd ..
}

for option in --json --html --listing --log; do
  case_ "item store as $option" store.lfx "$option data/st.itemstore.json" \
    "The item store D.ST cannot be written: its file data/st.itemstore.json is the" data/st.itemstore.json
  case_ "item store as an existing $option" store.lfx "$option data/st.itemstore.json" \
    "The item store D.ST cannot be written: its file data/st.itemstore.json is the" - data/st.itemstore.json
done
# (A listing named so is written in place from the start: the catalogue
# finds the name taken and files the graph under the next one.)
for option in --json --html; do
  case_ "graph entry as $option" gout.lfx "$option data/GC/LFX.svg" \
    "The graph entry LFX of the catalogue data/GC cannot be written: its file data/GC/LFX.svg is the" \
    data/GC/LFX.svg
done
case_ "OUTEST= and OUTSSCP= one member" twice.lfx "" \
  "The data set D.O is named for two outputs of this step" data/o.csv
case_ "OUTEST= and OUTSSCP= one existing member" twice.lfx "" \
  "The data set D.O is named for two outputs of this step" - data/o.csv
case_ "OUTEST= and OUTPUT one member" mixed.lfx "" \
  "The data set D.Q is named for two outputs of this step" data/q.csv
case_ "OUTEST= the program" data/prog.csv "" \
  "The data set D.PROG cannot be written: its file data/prog.csv is the program file data/prog.csv of this run." -
setup
cd run
cp data/prog.csv prog.keep
"$lfx" --log log.txt data/prog.csv > /dev/null 2>&1
cmp -s data/prog.csv prog.keep || { echo "OUTEST= the program: the program was replaced"; fail=1; }
cd ..
# OUTPUT statements naming one data set, in later RUN groups or the same
# one: the last one's is stored, and the log says which replaced which.
setup
cd run
cat > again.lfx << 'EOF'
libname d 'data';
proc lfx data=d.base;
  model y = x;
  output out=d.q p=p;
run;
  output out=d.q r=r;
run;
  output out=d.w p=p;
  output out=d.w r=rw;
run;
quit;
EOF
"$lfx" --log log.txt again.lfx > /dev/null 2>&1
status=$?
[ $status -eq 0 ] || { echo "OUTPUT twice: exit status $status"; cat log.txt; fail=1; }
for member in q,r w,rw; do
  file=data/${member%,*}.csv
  [ "$(head -1 "$file" 2> /dev/null)" = "y,x,${member#*,}" ] ||
    { echo "OUTPUT twice: $file is not the later statement's: $(head -1 "$file" 2> /dev/null)"; fail=1; }
done
[ "$(grep -c "of this OUTPUT statement replaces the data set" log.txt)" -eq 2 ] ||
  { echo "OUTPUT twice: the log does not say which data set replaced which"; cat log.txt; fail=1; }
leftover=$(find . -name '*.part*' -o -name '*.tmp*')
[ -z "$leftover" ] || { echo "OUTPUT twice: temporary files left: $leftover"; fail=1; }
cd ..
# The same programs without the clash run cleanly.
setup
cd run
for program in store.lfx gout.lfx; do
  "$lfx" --log log.txt --json out.json --html out.html "$program" > /dev/null 2>&1 ||
    { echo "$program: failed without a clash"; cat log.txt; fail=1; }
done
[ -e data/st.itemstore.json ] || { echo "store.lfx: no item store"; fail=1; }
ls data/GC/*.svg > /dev/null 2>&1 || { echo "gout.lfx: no graph entry in data/GC: $(ls data)"; fail=1; }
leftover=$(find . -name '*.part*' -o -name '*.tmp')
[ -z "$leftover" ] || { echo "temporary files left: $leftover"; fail=1; }
cd ..
exit $fail
