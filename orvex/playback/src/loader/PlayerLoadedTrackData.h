// A track ready to play: its decoder (standing at `stream_position_ms`), loudness values, download
// control, audio item and sizes. Made on a load thread, then owned by the player thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "orvex/audio/src/fetch/StreamLoaderController.h"
#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/metadata/src/audio/AudioItem.h"
#include "orvex/playback/src/decoder/AudioDecoder.h"
#include "orvex/playback/src/normalisation/NormalisationData.h"

namespace orvex::playback {

struct PlayerLoadedTrackData {
    std::unique_ptr<AudioDecoder> decoder;
    NormalisationData normalisation_data;
    audio::StreamLoaderController stream_loader_controller;
    metadata::AudioItem audio_item;
    std::size_t bytes_per_second = 0;
    std::uint32_t duration_ms = 0;
    std::uint32_t stream_position_ms = 0;
    bool is_explicit = false;
};

// Loads one track for the player: called on a load thread of its own, may block for as long as
// the load takes; nothing when the track cannot be loaded (the loader logs why).
using TrackLoader = std::function<std::optional<PlayerLoadedTrackData>(const core::Session& session,
                                                                        const core::SpotifyUri& track_id,
                                                                        std::uint32_t position_ms)>;

}  // namespace orvex::playback
