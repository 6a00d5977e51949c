// What the player thread reports to its listeners, in the order it happens. Plain values: each
// listener receives its own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/metadata/src/audio/AudioItem.h"

namespace orvex::playback {

using TextPair = std::pair<std::string, std::string>;

namespace event {

struct PlayRequestIdAssigned { std::uint64_t play_request_id; };
// Sent by a stop command once the sink is closed; a stop when already stopped sends nothing.
struct Stopped { std::uint64_t play_request_id; core::SpotifyUri track_id; };
struct Loading { std::uint64_t play_request_id; core::SpotifyUri track_id; std::uint32_t position_ms; };
struct Preloaded { core::SpotifyUri track_id; };
// On resuming from pause this goes out before the sink starts, so a sink that fails to start is
// followed by a Paused event for the same request.
struct Playing { std::uint64_t play_request_id; core::SpotifyUri track_id; std::uint32_t position_ms; };
// Sent after the sink has stopped. A pause command for a track that is already paused does not
// send it again.
struct Paused { std::uint64_t play_request_id; core::SpotifyUri track_id; std::uint32_t position_ms; };
struct PreloadDue { std::uint64_t play_request_id; core::SpotifyUri track_id; };
// Also sent when the explicit filter is switched on while an explicit track is playing or paused,
// so it does not prove that the track was played to its end.
struct EndOfTrack { std::uint64_t play_request_id; core::SpotifyUri track_id; };
struct Unavailable { std::uint64_t play_request_id; core::SpotifyUri track_id; };
// Passed on from a command; the player does not change its own volume because of it.
struct VolumeChanged { std::uint16_t volume; };
struct PositionCorrected { std::uint64_t play_request_id; core::SpotifyUri track_id; std::uint32_t position_ms; };
struct PositionReport { std::uint64_t play_request_id; core::SpotifyUri track_id; std::uint32_t position_ms; };
// The position is the one the decoder reports having reached, which can differ from the one
// requested. A seek that fails in the decoder sends no such event.
struct SeekCompleted { std::uint64_t play_request_id; core::SpotifyUri track_id; std::uint32_t position_ms; };
struct TrackItemChanged { metadata::AudioItem audio_item; };
struct SessionConnected { std::string connection_id; std::string user_name; };
struct SessionDisconnected { std::string connection_id; std::string user_name; };
struct SessionClientChanged {
    std::string client_id;
    std::string client_name;
    std::string client_brand_name;
    std::string client_model_name;
};
struct ShuffleChanged { bool shuffle; };
struct RepeatChanged { bool repeat_context; bool repeat_track; };
struct AutoPlayChanged { bool auto_play; };
// Precedes the EndOfTrack that the same command may cause.
struct FilterExplicitContentChanged { bool filter; };
struct SetQueue {
    std::string context_uri;
    std::optional<TextPair> context_pair;
    std::vector<TextPair> prev_tracks;
    std::vector<TextPair> next_tracks;
};

}  // namespace event

// Must stay copyable, since broadcasting builds a fresh PlayerEvent from the value for each
// listener.
struct PlayerEvent {
    using Value = std::variant<event::PlayRequestIdAssigned, event::Stopped, event::Loading, event::Preloaded, event::Playing,
                               event::Paused, event::PreloadDue, event::EndOfTrack, event::Unavailable, event::VolumeChanged,
                               event::PositionCorrected, event::PositionReport, event::SeekCompleted, event::TrackItemChanged,
                               event::SessionConnected, event::SessionDisconnected, event::SessionClientChanged,
                               event::ShuffleChanged, event::RepeatChanged, event::AutoPlayChanged,
                               event::FilterExplicitContentChanged, event::SetQueue>;
    Value value;

    // The variant's name ("Playing").
    std::string_view name() const noexcept;
    // The name with the play request number, track and position where the variant has them:
    // Playing(3, spotify:track:..., 1000). For logs and test messages.
    std::string debug() const;
};

}  // namespace orvex::playback
