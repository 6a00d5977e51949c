// The item records of the plugin's item lists (root entries, playlists, albums, artists, tracks),
// track items built from track metadata, and the Spotify URIs built from texts and catalogue ids.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ondrel_spotify/src/main/PluginState.h"
#include "orvex/core/src/session/Session.h"

namespace orvex::protocol::metadata {
class Album;
class Artist;
class Track;
}  // namespace orvex::protocol::metadata

namespace ondrel_spotify {

namespace md = orvex::protocol::metadata;

// "spotify:search:" + the query without white space at its ends, form-encoded byte by byte.
std::string search_uri(const std::string& query);
// "spotify:album:" / "spotify:track:" + the 22 base62 characters of the record's 16-byte id; none
// when the id is absent or not 16 bytes.
std::optional<std::string> album_uri(const md::Album& album);
std::optional<std::string> track_uri(const md::Track& track);

// The year of an album's date, 0 when it has none.
int album_year(const md::Album& album);
// The album's artists' names joined with ", ".
std::string album_artist_text(const md::Album& album);

nlohmann::json album_item(const std::string& uri, const md::Album& album);
nlohmann::json artist_item(const std::string& uri, const md::Artist& artist);
// None when `tracks` holds no record for `uri`. "liked" only when the liked state is known.
std::optional<nlohmann::json> track_item(const PluginState& state, const std::map<std::string, md::Track>& tracks,
                                         const std::string& uri);

// Track items of `uris` in their order (URIs without metadata left out); loads the liked set
// first when it is not loaded. Throws the Error of a failed metadata batch.
boost::asio::awaitable<nlohmann::json> track_items(orvex::core::Session session, PluginState& state,
                                                   std::vector<std::string> uris);

// The track ids of `ids` whose liked state is unknown or differs from `liked`, in order.
std::vector<std::string> tracks_to_change(const PluginState& state, const std::vector<std::string>& ids, bool liked);

}  // namespace ondrel_spotify
