#!/usr/bin/env bash
# scripts/fuzz-smoke on stand-in fuzzers: the temporary directory of every
# target goes, the one of a failing target stays, and the failure is the
# script's exit status.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/fuzz" "$work/tmp"
fuzzer() {  # name exit-status
  printf '#!/bin/sh\nexit %s\n' "$2" > "$work/build/fuzz/$1_fuzzer"
  chmod +x "$work/build/fuzz/$1_fuzzer"
}
fuzzer one 0
fuzzer two 0
fuzzer three 0
TMPDIR="$work/tmp" FUZZ_SECONDS=1 "$root/scripts/fuzz-smoke" "$work/build" > /dev/null
left=$(find "$work/tmp" -mindepth 1 -maxdepth 1 | wc -l)
if [ "$left" -ne 0 ]; then
  echo "FAIL: $left temporary entries left behind by passing targets" >&2
  exit 1
fi
fuzzer two 1
if TMPDIR="$work/tmp" FUZZ_SECONDS=1 "$root/scripts/fuzz-smoke" "$work/build" > /dev/null 2>&1; then
  echo "FAIL: a failing target ended in success" >&2
  exit 1
fi
left=$(find "$work/tmp" -mindepth 1 -maxdepth 1 -type d | wc -l)
if [ "$left" -ne 1 ]; then
  echo "FAIL: $left temporary directories kept, expected only the failing target's" >&2
  exit 1
fi
echo "fuzz-smoke test: passed"
