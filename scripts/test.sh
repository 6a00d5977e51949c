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
# The control request reader under libFuzzer with ASan and UBSan, about 30 s.
stage fuzz-control bash fuzz/run-control-fuzz.sh
# The orvex access-point frame decoder under libFuzzer with ASan and UBSan, about 5 s.
stage fuzz-ap-codec bash fuzz/run-ap-codec-fuzz.sh
# The plugin event-line reader under libFuzzer with ASan and UBSan, about 10 s.
stage fuzz-plugin bash fuzz/run-plugin-fuzz.sh
# The skin sprite cache from eight threads under ThreadSanitizer, under a minute.
stage tsan-skin bash tsan/run-skin-tsan.sh
# The plugin host's reader, ring, writer and exit watch under ThreadSanitizer, under a minute.
stage tsan-plugin bash tsan/run-plugin-tsan.sh
# Last, so that the test summary closes the run.
stage test ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
