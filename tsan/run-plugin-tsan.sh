#!/usr/bin/env bash
# Builds the plugin host's thread tests with clang-14 under ThreadSanitizer into build-tsan/ and runs
# them once: the PCM reader and ring against a render thread, and plugin runs with real fake-plugin
# processes (the main build's tests/ondrel_fake_plugin; run scripts/build.sh first). Fails on any
# data race report.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -x build/tests/ondrel_fake_plugin ]; then
  echo "run-plugin-tsan: the main build's fake plugin is missing; run scripts/build.sh first" >&2
  exit 1
fi
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S tsan -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DONDREL_MAIN_BUILD="$PWD/build"
fi
cmake --build build-tsan -j "${ONDREL_JOBS:-3}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tsan/suppressions.txt" \
  build-tsan/plugin_tsan --gtest_filter='PipeSource.*:PluginProcess.ExitIsReportedOnce:PluginProcess.Commands:PluginProcess.StopEscalatesOnTheMainQueuesTime'
