// The "track" member of the track event: what the host shows of the playing item.
#pragma once

#include <nlohmann/json.hpp>

#include "orvex/metadata/src/audio/AudioItem.h"

namespace ondrel_spotify {

// "id", "title", "artist" (names joined with ", ", or null), "album" (or null), "duration_ms",
// "art" (the widest cover's URL, the later one of equally wide covers, or null) and "bitrate" 320.
nlohmann::json track_event_json(const orvex::metadata::AudioItem& item);

}  // namespace ondrel_spotify
