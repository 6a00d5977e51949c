// One message from a Player handle to its player thread, in the order sent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvex/core/src/dealer/Channel.h"
#include "orvex/core/src/id/SpotifyUri.h"
#include "orvex/core/src/session/Session.h"
#include "orvex/playback/src/player/PlayerEvent.h"

namespace orvex::playback {

// The audio sink's state as the player keeps it: stopped for a track change and expected to restart
// soon is Interrupted.
enum class SinkState { Running, Closed, Interrupted };
using SinkEventCallback = std::function<void(SinkState)>;

namespace command {

// Starts a new play request, whereas a seek during loading repeats the load under the existing
// request id.
struct Load { core::SpotifyUri track_id; bool play; std::uint32_t position_ms; };
struct Preload { core::SpotifyUri track_id; };
struct Play {};
struct Pause {};
struct Stop {};
// While a track is loading this restarts the load at the new position; when stopped or at the end
// of a track it is logged and otherwise ignored.
struct Seek { std::uint32_t position_ms; };
// Replaces the player's session, but the clock source chosen at construction stays in use.
struct SetSession { core::Session session; };
struct AddEventSender { core::Sender<PlayerEvent> sender; };
// An empty optional removes the callback. The player thread calls it, so a slow callback holds up
// playback.
struct SetSinkEventCallback { std::optional<SinkEventCallback> callback; };
struct EmitVolumeChangedEvent { std::uint16_t volume; };
// The handler just stores the value; no event goes out, unlike for shuffle or repeat.
struct SetAutoNormaliseAsAlbum { bool value; };
struct EmitSessionDisconnectedEvent { std::string connection_id; std::string user_name; };
struct EmitSessionConnectedEvent { std::string connection_id; std::string user_name; };
struct EmitSessionClientChangedEvent {
    std::string client_id;
    std::string client_name;
    std::string client_brand_name;
    std::string client_model_name;
};
// Besides the event, a true value makes the player announce the end of a loaded explicit track.
struct EmitFilterExplicitContentChangedEvent { bool filter; };
struct EmitShuffleChangedEvent { bool shuffle; };
struct EmitRepeatChangedEvent { bool repeat_context; bool repeat_track; };
struct EmitAutoPlayChangedEvent { bool auto_play; };
// The player keeps none of this; the fields are moved unchanged into a SetQueue event.
struct EmitSetQueueEvent {
    std::string context_uri;
    std::optional<TextPair> context_pair;
    std::vector<TextPair> prev_tracks;
    std::vector<TextPair> next_tracks;
};

}  // namespace command

// The visitor in PlayerInternal::handle_command needs a handler for each alternative, so a type
// added to the variant does not compile until it is handled there.
struct PlayerCommand {
    using Value = std::variant<command::Load, command::Preload, command::Play, command::Pause, command::Stop, command::Seek,
                               command::SetSession, command::AddEventSender, command::SetSinkEventCallback,
                               command::EmitVolumeChangedEvent, command::SetAutoNormaliseAsAlbum,
                               command::EmitSessionDisconnectedEvent, command::EmitSessionConnectedEvent,
                               command::EmitSessionClientChangedEvent, command::EmitFilterExplicitContentChangedEvent,
                               command::EmitShuffleChangedEvent, command::EmitRepeatChangedEvent,
                               command::EmitAutoPlayChangedEvent, command::EmitSetQueueEvent>;
    Value value;

    // Load(SpotifyUri("spotify:track:..."), true, 0), Seek(1000), EmitSetQueueEvent("uri", 2, 3),
    // SetSession, Play, ...
    std::string debug() const;
};

}  // namespace orvex::playback
