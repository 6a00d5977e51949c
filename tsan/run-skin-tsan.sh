#!/usr/bin/env bash
# Builds the skin sprite cache test with clang-14 under ThreadSanitizer into build-tsan/ and runs
# it (eight threads asking one skin's cache for the same sprites). Needs the main build first
# (bash scripts/build.sh), whose default skin it loads. Fails on any data race report.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/resources/default.wsz ]; then
  echo "run-skin-tsan: build/resources/default.wsz is missing; run scripts/build.sh first" >&2
  exit 1
fi
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S tsan -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DONDREL_MAIN_BUILD="$PWD/build"
fi
cmake --build build-tsan -j "${ONDREL_JOBS:-3}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/skin_cache_tsan
