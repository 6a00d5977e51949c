// What plays now, read through the player controller: the active plugin source's state and track
// while a plugin source is active, else the local player's. Main thread.
#pragma once

#include <optional>

#include "OndrelApp/Shell/PlayerController.h"

namespace ondrel {

inline PlaybackState playingState(const PlayerController& controller) {
  if (auto plugin = controller.source().active()) return plugin->state();
  return controller.playback().player().state();
}

inline const std::optional<TrackInfo>& playingTrack(const PlayerController& controller) {
  if (auto plugin = controller.source().active()) return plugin->track();
  return controller.playback().player().track();
}

}  // namespace ondrel
