#!/usr/bin/env bash
# Installs what is missing, builds Ondrel and starts the player. Arguments (files, folders or
# playlists, relative to the folder the command is run from) go to the player; without any, it
# plays the short sound that the build makes.
set -euo pipefail
caller="$PWD"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh
if [ ! -x build/OndrelApp/Ondrel ]; then
  echo "run: the player is not built yet (build/OndrelApp/Ondrel)" >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  set -- "$root/build/share/ondrel/sample.wav"
fi
cd "$caller"
exec "$root/build/OndrelApp/Ondrel" "$@"
