#!/usr/bin/env bash
# The module library must export mcn_main and qvvercn1 and nothing else.
set -euo pipefail
lib=$1
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exported" != "mcn_main qvvercn1 " ]; then
  echo "unexpected exports of $lib: $exported" >&2
  exit 1
fi
echo "exports: $exported"
