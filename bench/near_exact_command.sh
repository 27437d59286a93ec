#!/usr/bin/env bash
# The lfx command as a user runs it, on an ordinary fit and a near-exact
# fit of the same shape and file (1e6 rows x 50 regressors, 1e5 x 300):
# wall times of ROUNDS interleaved runs each, their medians and the ratio
# near-exact / ordinary.  lfx_near_exact_bench times the step alone in
# one process; this adds what every run pays (starting the process,
# loading the module, scanning the member for its columns' types,
# writing the listing).  The data: x1..xp uniform-sum values to 8 decimals, yn = sum
# j/p x_j + noise of 1e-9 (near-exact), yo the same with noise of 1, made
# once into DIR (default /tmp/lfx-near-exact-command, about 1 GB).  A
# first run of each file is not counted (it may wait for the file to
# reach the page cache).
#
# Usage: bench/near_exact_command.sh [build/release/bin/lfx] [ROUNDS] [DIR]
set -eu
lfx=$(realpath "${1:-build/release/bin/lfx}")
rounds=${2:-5}
dir=${3:-/tmp/lfx-near-exact-command}
mkdir -p "$dir"
cd "$dir"
make_data() {  # rows p name
  [ -s "$3.csv" ] && return
  awk -v rows="$1" -v p="$2" 'BEGIN { srand(7)
    for (j = 1; j <= p; j++) printf "x%d,", j; print "yn,yo"
    for (i = 0; i < rows; i++) { y = 0
      for (j = 1; j <= p; j++) { x = sprintf("%.8f", (rand() + rand() + rand() - 1.5) * 2) + 0; y += x * j / p; printf "%.8f,", x }
      printf "%.12f,%.12f\n", y + 1e-9 * (rand() - 0.5), y + (rand() - 0.5) } }' > "$3.csv"
}
seconds() {  # program
  /usr/bin/time -f "%e" -o time.txt "$lfx" "$1" > /dev/null 2>&1
  cat time.txt
}
for shape in "1000000 50 d1e6x50" "100000 300 d1e5x300"; do
  set -- $shape
  make_data "$1" "$2" "$3"
  for y in yo yn; do
    printf "libname b '%s';\nproc lfx data=b.%s noprint; model %s = x1-x%s; run; quit;\n" "$dir" "$3" "$y" "$2" > "$3_$y.lfx"
  done
  seconds "$3_yo.lfx" > /dev/null
  ordinary=() near=()
  for r in $(seq 1 "$rounds"); do
    ordinary+=("$(seconds "$3_yo.lfx")")
    near+=("$(seconds "$3_yn.lfx")")
  done
  python3 -c '
import statistics, sys
o = [float(x) for x in sys.argv[2].split()]
n = [float(x) for x in sys.argv[3].split()]
print("%s: ordinary %.3f s, near-exact %.3f s (medians of %d), ratio %.2f; per round %s" % (
    sys.argv[1], statistics.median(o), statistics.median(n), len(o), statistics.median(n) / statistics.median(o),
    " ".join("%.2f" % (b / a) for a, b in zip(o, n))))' "$3" "${ordinary[*]}" "${near[*]}"
done
