// The catalogue branches of the browse listing: the saved albums, the followed artists and an
// artist's page (which also remembers the artist's playable track list).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>

#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/core/src/session/Session.h"

namespace ondrel_spotify {

// The full Unicode lower-case mapping of UTF-8 text (root locale), as UTF-8.
std::string lower_case(const std::string& text);

// Albums by (lower-cased artist text, year), stable.
boost::asio::awaitable<nlohmann::json> list_albums(orvex::core::Session session);
// Artists by lower-cased name, stable.
boost::asio::awaitable<nlohmann::json> list_artists(orvex::core::Session session);
// Albums, then singles, then compilations (at most 100 of each kind), each newest first. Throws
// Error(NotFound, "Spotify doesn't know this artist") for an artist the metadata lacks.
boost::asio::awaitable<nlohmann::json> list_artist_page(orvex::core::Session session, PluginState& state, std::string uri);

}  // namespace ondrel_spotify
