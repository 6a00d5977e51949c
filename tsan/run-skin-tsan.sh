#!/usr/bin/env bash
# Builds the skin sprite cache tests with clang-14 under ThreadSanitizer into build-tsan/ and runs
# them (eight threads asking one skin's cache for the same sprites; a large skin decoded on helper
# threads). Needs the main build first (bash scripts/build.sh), whose default skin and test skins
# it loads. Fails on any data race report.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/share/ondrel/Skins/Devezivu.wsz ] || [ ! -f build/test-skins/large.wsz ]; then
  echo "run-skin-tsan: the main build's skins are missing; run scripts/build.sh first" >&2
  exit 1
fi
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S tsan -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DONDREL_MAIN_BUILD="$PWD/build"
fi
cmake --build build-tsan -j "${ONDREL_JOBS:-3}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tsan/suppressions.txt" \
  build-tsan/skin_cache_tsan --gtest_repeat=3
# The library engine and a scan with eight fake readers (a few seconds).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tsan/suppressions.txt" \
  build-tsan/library_engine_tsan --gtest_repeat=2
