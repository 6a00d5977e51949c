// The open request: what the host asked to play (an id, a track list, a start track) as the
// Connect device's load request, activating the device first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/connect/src/spirc/Spirc.h"

namespace ondrel_spotify {

// The load request of an open: a remembered list of the id replaces `tracks` unless the start is
// among its first page; a track list plays as tracks, a track id as a one-track list, any other id
// as a context. Always start_playing, seek_to 0, no context options, the start as the playing
// track. Throws Error(InvalidArgument, "open needs an id or tracks" / "nothing to play").
orvex::connect::LoadRequest open_request(const PluginState& state, const std::optional<std::string>& id,
                                         std::vector<std::string> tracks, const std::optional<std::string>& start);

// Builds the request, activates the device, then loads. Throws the first Error.
void open_tracks(const orvex::connect::Spirc& spirc, const PluginState& state, const std::optional<std::string>& id,
                 std::vector<std::string> tracks, const std::optional<std::string>& start);

}  // namespace ondrel_spotify
