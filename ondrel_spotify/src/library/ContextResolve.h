// A context's complete ordered track list: its first pages from the context-resolve service, then
// their next pages, at most 100 of them per call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/core/src/session/Session.h"

namespace ondrel_spotify {

inline constexpr int next_page_cap = 100;

struct ContextTrackList {
    std::vector<std::string> uris;
    // False when the walk stopped at its next-page cap with a next page still named.
    bool complete = true;
};

// The "spotify:track:" URIs of the context, in page order. When the first page that held any
// entry is shorter than the whole list, the list is remembered under `uri` with that page's count.
// Throws the first Error; nothing is remembered then.
boost::asio::awaitable<ContextTrackList> resolve_context_tracks(orvex::core::Session session, PluginState& state,
                                                                std::string uri);

}  // namespace ondrel_spotify
