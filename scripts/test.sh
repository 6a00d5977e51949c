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
# Last, so that the test summary closes the run.
# A test that fails is run once more: the real-sound and window tests share the machine with seven
# others, and a recording or a window can miss its deadline under that load.
stage test ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 --repeat until-pass:2
