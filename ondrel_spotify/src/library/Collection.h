// The user's collection sets ("collection": liked tracks and saved albums; "artist": followed
// artists), paged through the collection service, and the liked-track set built from them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "ondrel_spotify/src/library/CollectionPage.h"
#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/core/src/session/Session.h"

namespace ondrel_spotify {

inline const std::string collection_content_type = "application/vnd.collection-v2.spotify.proto";
// Requests per paging walk.
inline constexpr int collection_request_cap = 100;

struct CollectionUris {
    std::vector<std::string> uris;
    // False when the walk stopped at its request cap with a page still to fetch.
    bool complete = true;
};

// Every URI of the set, in reply order, at most 100 requests. Throws the first Error; nothing is
// returned then.
boost::asio::awaitable<CollectionUris> collection_uris(orvex::core::Session session, std::string set);

// Loads the liked tracks (the "spotify:track:" URIs of "collection"). On failure logs a warning
// "listing liked tracks: <error>" under ondrel_spotify::library and keeps the set as it was.
boost::asio::awaitable<void> refresh_liked_tracks(orvex::core::Session session, PluginState& state);

}  // namespace ondrel_spotify
