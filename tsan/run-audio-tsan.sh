#!/usr/bin/env bash
# Builds the audio graph stress with clang-14 under ThreadSanitizer into build-tsan/ and runs it
# (a few seconds). Fails on any data race report.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build-tsan/build.ninja ]; then
  cmake -S tsan -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DONDREL_MAIN_BUILD="$PWD/build"
fi
cmake --build build-tsan -j "${ONDREL_JOBS:-3}" --target audio_graph_tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tsan/suppressions.txt" \
  build-tsan/audio_graph_tsan
