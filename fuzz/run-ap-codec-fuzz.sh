#!/usr/bin/env bash
# Builds the fuzz targets (see run-control-fuzz.sh) and runs the orvex frame decoder target for
# FUZZ_SECONDS (default 5). New inputs go to build-fuzz/corpus/ap-codec. Fails on any crash, abort,
# hang, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-5}"
if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14
fi
cmake --build build-fuzz -j "${ONDREL_JOBS:-3}" --target ap_codec_fuzzer

mkdir -p build-fuzz/corpus/ap-codec
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build-fuzz/ap_codec_fuzzer \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/ \
  build-fuzz/corpus/ap-codec
