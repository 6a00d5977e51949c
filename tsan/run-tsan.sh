#!/usr/bin/env bash
# Builds every ThreadSanitizer target in one build (clang-14) into build-tsan/ and runs each (the
# list is in tsan/CMakeLists.txt). Needs the main build first (bash scripts/build.sh), whose
# default skin and test skins the skin tests load. Fails on any data race report.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh

if [ ! -f build/share/ondrel/Skins/Devezivu.wsz ] || [ ! -f build/test-skins/stamp ]; then
  echo "run-tsan: the main build's skins are missing; run scripts/build.sh first" >&2
  exit 1
fi
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DONDREL_SANITIZER_BUILD=tsan \
    -DONDREL_MAIN_BUILD="$PWD/build"
fi
cmake --build build-tsan -j "${ONDREL_JOBS:-3}" --target tsan-tests
ctest --test-dir build-tsan -j "${ONDREL_JOBS:-3}" --output-on-failure
