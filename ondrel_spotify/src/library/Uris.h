// Spotify URIs as the plugin handles them: plain texts tested by prefix and minimum length.
#pragma once

#include <string>
#include <string_view>

#include "ondrel_spotify/src/main/PluginState.h"

namespace ondrel_spotify {

// Whether `uri` is at least as long as `prefix` and starts with it.
inline bool has_kind(std::string_view uri, std::string_view prefix) { return uri.starts_with(prefix); }

// "spotify:user:<user name>:collection": the user's liked tracks as a context.
inline std::string collection_uri(const std::string& username) { return "spotify:user:" + username + ":collection"; }

// An artist or search URI whose track list is not remembered yet: it must be listed before it can
// be opened.
inline bool classify_uri(const PluginState& state, const std::string& uri) {
    if (uri.size() < 15) return false;
    if (!has_kind(uri, "spotify:artist:") && !has_kind(uri, "spotify:search:")) return false;
    return !state.context_tracks.contains(uri);
}

}  // namespace ondrel_spotify
