#!/usr/bin/env bash
# Installs what is missing, builds Ondrel and starts the player with its windows. Arguments (files,
# folders, playlists or skins, relative to the folder the command is run from) go to the player.
set -euo pipefail
caller="$PWD"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
# Only what running needs; scripts/test.sh later completes the same build folder.
ONDREL_BUILD_TARGETS=player bash scripts/build.sh
if [ ! -x build/OndrelApp/Ondrel ]; then
  echo "run: the player is not built yet (build/OndrelApp/Ondrel)" >&2
  exit 1
fi
cd "$caller"
exec "$root/build/OndrelApp/Ondrel" "$@"
