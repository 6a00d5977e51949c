/*
 * Walks a collection set page by page, feeding each reply's token into the next request until a
 * reply carries none or the request cap is hit. The liked-track refresh runs that walk to its end
 * before it touches the shared state, so a failed walk changes nothing there.
 */
#include "ondrel_spotify/src/library/Collection.h"

#include "ondrel_spotify/src/library/Uris.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace ondrel_spotify {

boost::asio::awaitable<CollectionUris> collection_uris(orvex::core::Session session, std::string set) {
    CollectionUris out;
    std::string token;
    for (int requests = 0;; ++requests) {
        // Reached only after 100 replies, the last of which still named a next page, so `token` is
        // not empty here and `complete` becomes false.
        if (requests == collection_request_cap) {
            out.complete = token.empty();
            break;
        }
        const std::string body = collection_page_request(session.username(), set, token);
        orvex::core::HttpHeaders headers;
        headers.add("Content-Type", collection_content_type);
        const orvex::core::Bytes reply = co_await session.spclient().request_default(
            "POST", "/collection/v2/paging", std::move(headers), orvex::core::Bytes(body.begin(), body.end()));
        CollectionPageContent page =
            read_collection_page(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
        for (auto& uri : page.uris) out.uris.push_back(std::move(uri));
        token = std::move(page.next_token);
        if (token.empty()) break;
    }
    co_return out;
}

boost::asio::awaitable<void> refresh_liked_tracks(orvex::core::Session session, PluginState& state) {
    CollectionUris listed;
    try {
        listed = co_await collection_uris(session, "collection");
    } catch (const orvex::core::Error& e) {
        orvex::core::logger("ondrel_spotify::library")->warn("listing liked tracks: {}", e.display());
        co_return;
    }
    std::unordered_set<std::string> tracks;
    for (auto& uri : listed.uris) {
        if (has_kind(uri, "spotify:track:")) tracks.insert(std::move(uri));
    }
    // The `complete` flag goes along so that a list cut off at the cap can be told from a full
    // one.
    state.liked_tracks.replace(std::move(tracks), listed.complete);
}

}  // namespace ondrel_spotify
