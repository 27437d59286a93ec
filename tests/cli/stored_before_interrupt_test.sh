#!/usr/bin/env bash
# A signal that comes after a step has stored some of its outputs: those
# stay stored, and the log names each of them after the interrupt's
# warning; an output the step had not stored yet (the item store, which is
# put in place after the data sets) is not stored and not named as stored.
# The run waits for the signal at that moment through the test hook
# LFX_HOLD_AFTER_STORING, which creates a file there.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
# name | the step's output options and statements | the outputs stored before the signal | the outputs not stored
cases=(
  "data sets before the item store|outest=lib.est outsscp=lib.sscp; model y = x; store out=lib.st;|data set LIB.EST,data set LIB.SSCP|item store LIB.ST"
  "the item store alone|; model y = x; store out=lib.st;|item store LIB.ST|"
  "one data set|outest=lib.est; model y = x;|data set LIB.EST|"
)
file_of() {
  case "$1" in
    "data set LIB."*) local m=${1#data set LIB.}; echo "$tmp/lib/${m,,}.csv" ;;
    "item store LIB."*) local m=${1#item store LIB.}; echo "$tmp/lib/${m,,}.itemstore.json" ;;
  esac
}
for c in "${cases[@]}"; do
  IFS='|' read -r name step stored not_stored <<< "$c"
  failed_before=$fail
  rm -rf "$tmp/lib" "$tmp/held" "$tmp/log.txt"
  mkdir -p "$tmp/lib"
  printf 'y,x\n1,1\n2,2.1\n3,2.9\n4,4.2\n5,5\n' > "$tmp/lib/d.csv"
  printf "libname lib '%s';\nproc lfx data=lib.d %s run;\nproc lfx data=lib.d outest=lib.after; model y = x; run;\n" \
    "$tmp/lib" "$step" > "$tmp/p.lfx"
  LFX_HOLD_AFTER_STORING="$tmp/held" "$lfx" --log "$tmp/log.txt" "$tmp/p.lfx" > /dev/null &
  pid=$!
  # The step has stored an output and waits (or ended without holding).
  while [ ! -e "$tmp/held" ] && kill -0 "$pid" 2> /dev/null; do sleep 0.02; done
  if [ ! -e "$tmp/held" ]; then
    echo "FAIL ($name): the run did not wait after storing"
    fail=1
  fi
  kill -INT "$pid" 2> /dev/null
  wait "$pid"
  status=$?
  log=$(cat "$tmp/log.txt")
  if [ "$status" != 130 ]; then
    echo "FAIL ($name): exit status $status, not 130"
    fail=1
  fi
  if ! grep -qF "WARNING: The LFX procedure was stopped by an interrupt (SIGINT)." <<< "$log"; then
    echo "FAIL ($name): no interrupt warning"
    fail=1
  fi
  # Exactly the stored outputs are named, each once, and each is in place.
  named=$(grep -o "NOTE: The .* had been stored before the interrupt and is kept\." <<< "$log" |
    sed 's/^NOTE: The //; s/ had been stored.*//' | sort | paste -sd, -)
  expected=$(tr ',' '\n' <<< "$stored" | sort | paste -sd, -)
  if [ "$named" != "$expected" ]; then
    echo "FAIL ($name): named as stored: '$named', expected '$expected'"
    fail=1
  fi
  IFS=',' read -ra outputs <<< "$stored"
  for o in "${outputs[@]}"; do
    if [ ! -e "$(file_of "$o")" ]; then
      echo "FAIL ($name): the $o is named as stored but is not there"
      fail=1
    fi
  done
  IFS=',' read -ra outputs <<< "$not_stored"
  for o in "${outputs[@]}"; do
    if [ -e "$(file_of "$o")" ]; then
      echo "FAIL ($name): the $o was stored after the interrupt"
      fail=1
    fi
    if ! grep -qF "NOTE: The $o was not written because the step was stopped by an interrupt." <<< "$log"; then
      echo "FAIL ($name): the log does not say the $o was not written"
      fail=1
    fi
  done
  # The rest of the program is not run.
  if [ -e "$tmp/lib/after.csv" ]; then
    echo "FAIL ($name): the step after the interrupt ran"
    fail=1
  fi
  [ "$fail" = "$failed_before" ] || printf '%s\n' "$log"
done
exit "$fail"
