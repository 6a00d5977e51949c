// The collection service's paging messages: the request body the plugin writes and the reply page
// it reads. Apart from the session, so that the reader can be built alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ondrel_spotify {

// The paging request body: user name and set always, the token only when not empty, limit 300.
std::string collection_page_request(const std::string& username, const std::string& set, const std::string& token);

// One reply page: the URIs of the entries that are not removals, in order, and the next token
// (empty: last page).
struct CollectionPageContent {
    std::vector<std::string> uris;
    std::string next_token;
};
// Throws Error(FailedPrecondition, "bad wire type") for a reply that does not parse.
CollectionPageContent read_collection_page(std::string_view body);

}  // namespace ondrel_spotify
