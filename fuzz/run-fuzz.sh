#!/usr/bin/env bash
# Builds every fuzz target in one build (clang-14, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each from its seed corpus for FUZZ_SECONDS
# (default 10), three at a time. Needs the main build first (its test skins are seeds). Fails on
# any crash, hang, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh

if [ ! -f build/test-skins/stamp ]; then
  echo "run-fuzz: the main build's test skins are missing; run scripts/build.sh first" >&2
  exit 1
fi
if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DONDREL_SANITIZER_BUILD=fuzz \
    -DONDREL_MAIN_BUILD="$PWD/build"
fi
cmake -S . -B build-fuzz -DONDREL_FUZZ_SECONDS="${FUZZ_SECONDS:-10}" >/dev/null
cmake --build build-fuzz -j "${ONDREL_JOBS:-3}" --target fuzzers
ctest --test-dir build-fuzz -j "${ONDREL_JOBS:-3}" --output-on-failure
