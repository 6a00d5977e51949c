/*
 * Translates between the paging messages' protobuf bytes and plain strings, with no network access
 * or kept state.
 */
#include "ondrel_spotify/src/library/CollectionPage.h"

#include "collection.pb.h"
#include "orvex/core/src/error/Error.h"

namespace ondrel_spotify {

namespace pc = orvex::protocol::collection;

std::string collection_page_request(const std::string& username, const std::string& set, const std::string& token) {
    pc::CollectionPageRequest request;
    request.set_username(username);
    request.set_set_name(set);
    // An empty token means the first page, so the field stays unset.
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
        // A removal entry still carries a URI, and keeping it would list an item the user has
        // taken out.
        if (!entry.removed()) out.uris.push_back(entry.uri());
    }
    out.next_token = page.next_page_token();
    return out;
}

}  // namespace ondrel_spotify
