#!/usr/bin/env bash
# Runs a test binary with OpenBLAS held to one kernel family:
#   under_core.sh CORETYPE BINARY [ARGS...]
# A family whose instructions this processor lacks is skipped (exit 77):
# forcing it would stop the binary with an illegal instruction.
set -euo pipefail
core=$1
shift
case "$core" in
  Prescott) needs=(pni) ;;  # SSE3
  Haswell) needs=(avx2 fma) ;;
  SkylakeX) needs=(avx512f avx512cd avx512bw avx512dq avx512vl) ;;
  *) echo "under_core.sh: unknown core type $core" >&2; exit 2 ;;
esac
flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
for f in "${needs[@]}"; do
  if [[ "$flags" != *" $f "* ]]; then
    echo "skipped: this processor lacks $f, which the $core kernels need"
    exit 77
  fi
done
OPENBLAS_CORETYPE=$core exec "$@"
