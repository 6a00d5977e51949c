// The plugin's readers of the web service's library replies: the records of an extended-metadata
// batch, one page of the playlist root list and the name in the user's profile. Apart from the
// session, so that the readers can be built alone.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::protocol::extended_metadata {
class BatchedExtensionResponse;
}  // namespace orvex::protocol::extended_metadata
namespace orvex::protocol::metadata {
class Album;
class Artist;
class Track;
}  // namespace orvex::protocol::metadata

namespace ondrel_spotify {

// Adds the records of one batch reply to `records`, by the URI that each entry names (a later
// entry replaces an earlier one). Entries without data or whose bytes do not parse are left out.
template <class Record>
void read_metadata_batch(const orvex::protocol::extended_metadata::BatchedExtensionResponse& reply,
                         std::map<std::string, Record>& records);
extern template void read_metadata_batch(const orvex::protocol::extended_metadata::BatchedExtensionResponse&,
                                         std::map<std::string, orvex::protocol::metadata::Album>&);
extern template void read_metadata_batch(const orvex::protocol::extended_metadata::BatchedExtensionResponse&,
                                         std::map<std::string, orvex::protocol::metadata::Artist>&);
extern template void read_metadata_batch(const orvex::protocol::extended_metadata::BatchedExtensionResponse&,
                                         std::map<std::string, orvex::protocol::metadata::Track>&);

// One page of the playlist root list: the playlist items it holds ("id", "title", "kind" "list",
// "count" when known) appended to `items`; the number of entries of the page, or none when the
// answer has no contents. Throws Error(FailedPrecondition) for a body that does not decode.
std::optional<int> read_rootlist_page(const std::vector<std::uint8_t>& body, nlohmann::json& items);

// The profile's display name: the non-empty "name" text of the JSON object `body`, else `fallback`.
std::string profile_name(std::string_view body, const std::string& fallback);

}  // namespace ondrel_spotify
