#include "ondrel_spotify/src/library/Collection.h"

#include "collection.pb.h"
#include "ondrel_spotify/src/library/Uris.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace ondrel_spotify {

namespace pc = orvex::protocol::collection;

std::string collection_page_request(const std::string& username, const std::string& set, const std::string& token) {
    pc::CollectionPageRequest request;
    request.set_username(username);
    request.set_set_name(set);
    if (!token.empty()) request.set_page_token(token);
    request.set_limit(300);
    return request.SerializeAsString();
}

CollectionPageContent read_collection_page(std::string_view body) {
    pc::CollectionPage page;
    if (!page.ParseFromArray(body.data(), static_cast<int>(body.size())))
        throw orvex::core::Error(orvex::core::ErrorKind::FailedPrecondition, "bad wire type");
    CollectionPageContent out;
    for (const auto& entry : page.entries()) {
        if (!entry.removed()) out.uris.push_back(entry.uri());
    }
    out.next_token = page.next_page_token();
    return out;
}

boost::asio::awaitable<CollectionUris> collection_uris(orvex::core::Session session, std::string set) {
    CollectionUris out;
    std::string token;
    for (int requests = 0;; ++requests) {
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
    state.liked_tracks.replace(std::move(tracks), listed.complete);
}

}  // namespace ondrel_spotify
