#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Prints each stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {  # stage NAME COMMAND...
  local name=$1; shift
  local start=$SECONDS
  echo "=== $name"
  "$@"
  echo "=== $name took $((SECONDS - start)) s"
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
