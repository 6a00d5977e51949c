#!/usr/bin/env bash
# Runs every test of the build once. A test that failed and carries the label x11 or sound (it needs
# a real X server or sound server, whose timing a loaded machine can upset) runs once more; any
# other failure, or a second failure, fails the run. Tests that passed only on their retry are
# named at the end, so that a flaky one is seen and mended.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build
failed_log="$build/Testing/Temporary/LastTestsFailed.log"
jobs="${ONDREL_JOBS:-$(nproc)}"

# A fresh build has no record of how long each test took, so ctest would start the long ones
# wherever they stand in the list and might end on one; tests/test-durations.txt (name, runs,
# seconds of a whole run, in ctest's own form) lets it start them first, as a second run does.
costs="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -s "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp tests/test-durations.txt "$costs"
fi
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@"
status=$?
if [ "$status" -eq 0 ]; then
  exit 0
fi
if [ ! -s "$failed_log" ]; then
  echo "run-tests: ctest failed ($status) without naming a failed test" >&2
  exit "$status"
fi
first=$(cut -d: -f2- "$failed_log" | sort -u)
real=$(ctest --test-dir "$build" -N -L '^(x11|sound)$' | sed -n 's/^ *Test *#[0-9]*: //p' | sort -u)
retry=$(comm -12 <(echo "$first") <(echo "$real"))
plain=$(comm -23 <(echo "$first") <(echo "$real"))

again=""
if [ -n "$retry" ]; then
  echo "=== retrying once the failed tests that need a real X or sound server:"
  echo "$retry" | sed 's/^/    /'
  regex="^($(echo "$retry" | sed 's/[][\.*^$+?(){}|/]/\\&/g' | paste -sd'|'))\$"
  if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 -R "$regex"; then
    again=$(cut -d: -f2- "$failed_log" | sort -u)
  fi
fi

echo "=== test summary"
passed_on_retry=$(comm -23 <(echo "$retry") <(echo "$again") | sed '/^$/d')
if [ -n "$passed_on_retry" ]; then
  echo "Passed only on their retry (flaky under load; mend them):"
  echo "$passed_on_retry" | sed 's/^/    /'
fi
if [ -n "$plain$again" ]; then
  echo "Failed:"
  printf '%s\n%s\n' "$plain" "$again" | sed '/^$/d' | sed 's/^/    /'
  exit 1
fi
exit 0
