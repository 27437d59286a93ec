#!/usr/bin/env bash
# Every executable of the sanitizer build carries the build's default
# sanitizer options (common/sanitizer_options.cpp), and the runtime takes
# them: the hook on __tls_get_addr is off, whatever starts the program.
set -u
bin="$1"
fail=0
count=0
for f in "$bin"/*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  head -c 4 "$f" | grep -q "ELF" || continue
  count=$((count + 1))
  for symbol in __asan_default_options __lsan_default_options; do
    nm -D --defined-only "$f" 2> /dev/null | grep -qw "$symbol" || { echo "$(basename "$f") lacks $symbol"; fail=1; }
  done
done
[ $count -gt 0 ] || { echo "no executable in $bin"; exit 1; }
# The runtime's own account of the flag, in the lfx command.
ASAN_OPTIONS=help=1 "$bin/lfx" --version 2>&1 | grep -A1 -w intercept_tls_get_addr | grep -q "Current Value: false" ||
  { echo "lfx runs with the hook on __tls_get_addr"; fail=1; }
exit $fail
