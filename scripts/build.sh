#!/usr/bin/env bash
# Configures and builds Ondrel into build/ (Ninja, ccache). Extra arguments go to cmake.
# ONDREL_BUILD_TARGETS names the targets to build (default: all), e.g. "player".
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
targets=()
for target in ${ONDREL_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build build -j "${ONDREL_JOBS:-$(nproc)}" "${targets[@]}"
