// The one listing behind every browse answer: the root entries, the user's playlists, the saved
// albums, the followed artists, an artist's page, a search, or the tracks of any other context.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/core/src/session/Session.h"

namespace ondrel_spotify {

// Entries per playlist root-list page, and pages per listing.
inline constexpr int rootlist_page = 120;
inline constexpr int rootlist_request_cap = 100;

// `text` as one path segment: bytes outside the unreserved set and the segment's own delimiters
// percent-encoded, so a user name cannot add or climb path segments. Ordinary names pass unchanged.
std::string path_segment(const std::string& text);

// The items of `id` (absent: the root), in display order. Throws the branch's Error.
boost::asio::awaitable<nlohmann::json> list_items(orvex::core::Session session, PluginState& state,
                                                  std::optional<std::string> id);

}  // namespace ondrel_spotify
