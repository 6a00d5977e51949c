// What the Spirc handle asks of the control task, and the load request it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvex/connect/src/model/Model.h"
#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/core/src/id/SpotifyUri.h"

namespace orvex::connect {

// What to play: a context URI (the device resolves it) or a plain list of track URIs.
struct PlayContext {
    struct ContextUri { std::string uri; };
    struct TrackUris { std::vector<std::string> uris; };
    std::variant<ContextUri, TrackUris> value;
};

// Play the context with these options, or continue it by autoplay.
struct AutoplayMarker {};
using ContextOptions = std::variant<Options, AutoplayMarker>;

struct LoadRequestOptions {
    bool start_playing = true;
    std::uint32_t seek_to = 0;
    // None switches shuffle and both repeats off.
    std::optional<ContextOptions> context_options;
    std::optional<PlayingTrack> playing_track;
};

struct LoadRequest {
    PlayContext context;
    LoadRequestOptions options;
    std::string debug() const;
};

namespace spirc_command {
struct Play {};
struct PlayPause {};
struct Pause {};
struct Prev {};
struct Next {};
struct VolumeUp {};
struct VolumeDown {};
struct Shutdown {};
struct Shuffle { bool value; };
struct Repeat { bool value; };
struct RepeatTrack { bool value; };
struct Disconnect { bool pause; };
struct SetPosition { std::uint32_t position_ms; };
struct SetVolume { std::uint16_t volume; };
struct Activate {};
struct Transfer { std::optional<TransferRequest> request; };
struct Load { LoadRequest request; };
struct AddToQueue { core::SpotifyUri uri; };
struct ClearQueue {};
}  // namespace spirc_command

struct SpircCommand {
    using Value = std::variant<spirc_command::Play, spirc_command::PlayPause, spirc_command::Pause, spirc_command::Prev,
                               spirc_command::Next, spirc_command::VolumeUp, spirc_command::VolumeDown,
                               spirc_command::Shutdown, spirc_command::Shuffle, spirc_command::Repeat,
                               spirc_command::RepeatTrack, spirc_command::Disconnect, spirc_command::SetPosition,
                               spirc_command::SetVolume, spirc_command::Activate, spirc_command::Transfer,
                               spirc_command::Load, spirc_command::AddToQueue, spirc_command::ClearQueue>;
    Value value;

    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(value); }
    // "Next", "Shuffle(true)", "Disconnect { pause: true }", "Load(LoadRequest { ... })".
    std::string debug() const;
};

}  // namespace orvex::connect
