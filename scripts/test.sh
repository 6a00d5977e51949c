#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Prints each stage's wall and
# CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {  # stage NAME COMMAND...: its wall time and the CPU time of all it ran
  local name=$1; shift
  local start=$SECONDS cpu
  cpu=$(mktemp)
  echo "=== $name"
  /usr/bin/time -f "%U %S" -o "$cpu" "$@"
  echo "=== $name took $((SECONDS - start)) s (CPU $(awk '{printf "%.0f", $1 + $2}' "$cpu") s)"
  rm -f "$cpu"
}

stage install bash scripts/install-deps.sh
stage build bash scripts/build.sh
# Every fuzz target under libFuzzer with ASan and UBSan, about 10 s each, three at a time.
stage fuzz bash fuzz/run-fuzz.sh
# Every ThreadSanitizer target (the list in tsan/CMakeLists.txt), a few seconds each.
stage tsan bash tsan/run-tsan.sh
# Last, so that the test summary closes the run. Only a failed test that needs a real X or sound
# server is run once more; the summary names those that passed only then.
stage test bash scripts/run-tests.sh
