#!/usr/bin/env bash
# Output written into a library others can write to: links planted at every
# temporary name a run would use (data set rows and sidecars, OUTEST=, a
# GOUT= picture, an item store, the HTML and JSON files) and at the members'
# names are never written through.  The run succeeds, nothing outside the
# library changes, and every member is a file of its own.
set -u
lfx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$tmp/lib/CAT" "$tmp/outside"
cp "$here/../e2e/data/tiny.csv" "$tmp/lib/"
cat > "$tmp/p.lfx" <<'PROGRAM'
libname lib 'lib';
proc lfx data=lib.tiny outest=lib.est gout=lib.cat;
  model y = x1;
  output out=lib.e p=p;
  plot y*x1 / name='fit';
  store out=lib.fits;
run;
quit;
PROGRAM
# The names are made of the machine's name and the process number: the shell
# plants the links and then becomes lfx, keeping its number.
cat > "$tmp/plant.sh" <<'PLANT'
pid=$$
host=$(hostname | tr '/-' '__')
[ -n "$host" ] || host=host
k=0
plant() {
  k=$((k + 1))
  # Half the links point at a file that exists, half at none (a link
  # followed by O_CREAT would make it).
  if [ $((k % 2)) -eq 0 ]; then
    echo untouched > "outside/victim$k"
    ln -s "$PWD/outside/victim$k" "$1"
  else
    ln -s "$PWD/outside/new$k" "$1"
  fi
}
for member in e est; do
  for n in 1 2 3 4 5 6; do
    t="lib/.$member.csv.tmp-$host-$pid-$n"
    plant "$t"; plant "$t-metadata.json"; plant "$t-metadata.old"
  done
done
plant "lib/CAT/.FIT.svg.$pid.tmp"
for n in 1 2 3; do plant "lib/fits.itemstore.json.$pid.$n.tmp"; done
plant "out.html.part"; plant "out.json.part"
# Links at the members' own names are replaced, never written through.
plant lib/est.csv; plant lib/e.csv-metadata.json; plant lib/fits.itemstore.json; plant lib/e.csv
exec "$@"
PLANT
cd "$tmp"
bash plant.sh "$lfx" --html out.html --json out.json p.lfx > listing.txt 2> log.txt
rc=$?
fail=0
[ $rc -eq 0 ] || { echo "exit status $rc"; cat log.txt; fail=1; }
for f in outside/victim*; do
  [ "$(cat "$f")" = untouched ] || { echo "$f was written through a planted link"; fail=1; }
done
if ls outside/new* > /dev/null 2>&1; then echo "files were made outside the library:"; ls outside; fail=1; fi
for f in lib/e.csv lib/e.csv-metadata.json lib/est.csv lib/est.csv-metadata.json lib/CAT/FIT.svg \
         lib/fits.itemstore.json out.html out.json; do
  { [ -f "$f" ] && [ ! -L "$f" ] && [ -s "$f" ]; } || { echo "$f is not a file of its own"; ls -la "$f"; fail=1; }
done
grep -q '^p$\|,p\b\|"p"' lib/e.csv || { echo "lib/e.csv does not hold the predicted values"; cat lib/e.csv; fail=1; }
# What the run made for itself is gone; the planted links may stay.
if find lib out.* -newer p.lfx -name '*tmp*' -type f | grep -q .; then
  echo "temporary files were left:"; find lib -newer p.lfx -type f -name '*tmp*'; fail=1
fi
exit $fail
