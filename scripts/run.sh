#!/usr/bin/env bash
# Installs what is missing, builds Ondrel and starts the player. Arguments go to the player.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ ! -x build/OndrelApp/Ondrel ]; then
  echo "run: the player is not built yet (build/OndrelApp/Ondrel)" >&2
  exit 1
fi
exec build/OndrelApp/Ondrel "$@"
