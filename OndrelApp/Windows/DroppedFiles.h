// What a skinned window takes from a drop: the local files and folders that exist and that the
// player can open (folders, skin archives, audio files and playlists), as absolute file locations.
// Main thread.
#pragma once

#include <vector>

#include "Platform/Foundation/URL.h"

class QMimeData;

namespace ondrel {

// True when the location names a skin archive (".wsz", any letter case).
bool isSkinArchive(const URL& url);

// The dropped files the player can open, in the drop's order; empty when there are none.
std::vector<URL> droppedFiles(const QMimeData& mime);

}  // namespace ondrel
