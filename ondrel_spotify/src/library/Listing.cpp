/*
 * Maps a browse id to the JSON items shown for it by testing a fixed order of cases: no id, the
 * three folder words, artist, search, and then whatever else is left as a context. The folder
 * words are handed out as ids by the root listing and come back here when one is browsed, so both
 * places must spell them alike. Two branches also write to the shared plugin state: a search
 * records its track list under its id, and the liked-songs context refreshes the set of liked
 * tracks.
 */
#include "ondrel_spotify/src/library/Listing.h"

#include "ondrel_spotify/src/library/Catalogue.h"
#include "ondrel_spotify/src/library/ContextResolve.h"
#include "ondrel_spotify/src/library/Items.h"
#include "ondrel_spotify/src/library/Replies.h"
#include "ondrel_spotify/src/library/Uris.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/core/src/http/PercentEncoding.h"
#include "playlist4_external.pb.h"

namespace ondrel_spotify {

namespace {

namespace pl = orvex::protocol::playlist4;

nlohmann::json root_items(const std::string& username) {
    return nlohmann::json::array({
        {{"id", collection_uri(username)}, {"title", "Liked Songs"}, {"kind", "list"}},
        {{"id", "playlists"}, {"title", "Playlists"}, {"kind", "folder"}},
        {{"id", "albums"}, {"title", "Albums"}, {"kind", "folder"}},
        {{"id", "artists"}, {"title", "Artists"}, {"kind", "folder"}},
    });
}

boost::asio::awaitable<nlohmann::json> list_playlists(orvex::core::Session session) {
    nlohmann::json items = nlohmann::json::array();
    const std::string user = path_segment(session.username());
    std::int64_t from = 0;
    // Pages of 120 entries are asked for until a short one arrives: after 120, 120 and 45 entries
    // the offset has gone 0, 120, 240 and the loop ends. The cap of 100 requests bounds a listing
    // at 12000 entries even if full pages keep coming.
    for (int requests = 1;; ++requests) {
        const std::string path = "/playlist/v2/user/" + user +
                                 "/rootlist?decorate=revision,attributes,length,owner,capabilities,status_code&from=" +
                                 std::to_string(from) + "&length=" + std::to_string(rootlist_page);
        const orvex::core::Bytes body = co_await session.spclient().request_default("GET", path);
        const std::optional<int> count = read_rootlist_page(body, items);
        // An answer without contents ends the listing but keeps the items gathered from earlier
        // pages.
        if (!count) break;
        from += *count;
        if (*count < rootlist_page || requests >= rootlist_request_cap) break;
    }
    co_return items;
}

}  // namespace

std::string path_segment(const std::string& text) {
    // The dot is among the characters kept below, so these two names would pass unchanged and be
    // read as relative path steps.
    if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
    return orvex::core::percent_encode(text, "-._~!$&'()*+,;=:@");
}

boost::asio::awaitable<nlohmann::json> list_items(orvex::core::Session session, PluginState& state,
                                                  std::optional<std::string> id) {
    if (!id) co_return root_items(session.username());
    if (*id == "playlists") co_return co_await list_playlists(session);
    if (*id == "albums") co_return co_await list_albums(session);
    if (*id == "artists") co_return co_await list_artists(session);
    if (id->size() >= 15 && has_kind(*id, "spotify:artist:")) co_return co_await list_artist_page(session, state, *id);
    if (id->size() >= 15 && has_kind(*id, "spotify:search:")) {
        ContextTrackList found = co_await resolve_context_tracks(session, state, *id);
        // The next step moves the URIs out, so they have to be recorded first.
        remember_context_tracks(state, *id, found.uris, 0);
        co_return co_await track_items(session, state, std::move(found.uris));
    }
    ContextTrackList listed = co_await resolve_context_tracks(session, state, *id);
    if (*id == collection_uri(session.username())) {
        // The set is a copy, because `track_items` still needs the list itself, in its order,
        // afterwards.
        std::unordered_set<std::string> liked(listed.uris.begin(), listed.uris.end());
        state.liked_tracks.replace(std::move(liked), listed.complete);
    }
    co_return co_await track_items(session, state, std::move(listed.uris));
}

}  // namespace ondrel_spotify
