#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs the plugin event-line target for FUZZ_SECONDS (default 10) from the seed
# corpus in fuzz/corpus/plugin-event/. New inputs go to build-fuzz/corpus/, never into the seed
# folder. Fails on any crash, hang, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-10}"
if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14
fi
cmake --build build-fuzz -j "${ONDREL_JOBS:-3}"

mkdir -p build-fuzz/corpus/plugin-event
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build-fuzz/plugin_event_fuzzer \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict=fuzz/plugin-event.dict -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ \
  build-fuzz/corpus/plugin-event fuzz/corpus/plugin-event
