// The catalogue replies of the Spotify library under libFuzzer. The first byte picks the reply (its
// value modulo 3), the rest is the reply's body:
//   0 an extended-metadata batch holding Album and Artist records: the records the plugin keeps,
//     each converted into orvex's record
//   1 one page of the playlist root list: the playlist items
//   2 the user's profile JSON: the display name
// A batch keeps only entries that name a URI's record and decode; a record converts or fails with
// orvex's Error. A root-list page gives no more items than entries; a profile always gives a name.
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "extended_metadata.pb.h"
#include "metadata.pb.h"
#include "ondrel_spotify/src/library/Replies.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/metadata/src/Album.h"
#include "orvex/metadata/src/Artist.h"
#include "orvex/metadata/src/Fetch.h"

namespace md = orvex::protocol::metadata;

namespace {

template <class Record, class Message>
void batch_records(const orvex::protocol::extended_metadata::BatchedExtensionResponse& reply) {
    std::map<std::string, Message> records;
    ondrel_spotify::read_metadata_batch(reply, records);
    std::size_t entries = 0;
    for (const auto& array : reply.extended_metadata()) entries += static_cast<std::size_t>(array.extension_data_size());
    if (records.size() > entries) std::abort();
    for (const auto& [uri, message] : records) {
        if (orvex::metadata::detail::debug_text(message).empty()) std::abort();
        try {
            (void)Record::try_from(message);
        } catch (const orvex::core::Error&) {
        }
    }
}

void metadata_batch(const std::vector<std::uint8_t>& body) {
    orvex::protocol::extended_metadata::BatchedExtensionResponse reply;
    if (!reply.ParseFromArray(body.data(), static_cast<int>(body.size()))) return;
    batch_records<orvex::metadata::Album, md::Album>(reply);
    batch_records<orvex::metadata::Artist, md::Artist>(reply);
}

void rootlist_page(const std::vector<std::uint8_t>& body) {
    nlohmann::json items = nlohmann::json::array();
    try {
        const auto count = ondrel_spotify::read_rootlist_page(body, items);
        if (!count && !items.empty()) std::abort();
        if (count && (*count < 0 || items.size() > static_cast<std::size_t>(*count))) std::abort();
    } catch (const orvex::core::Error& e) {
        if (e.kind() != orvex::core::ErrorKind::FailedPrecondition) std::abort();
    }
    for (const auto& item : items) {
        if (!item["id"].get<std::string>().starts_with("spotify:playlist:") || item["title"].get<std::string>().empty())
            std::abort();
    }
    (void)items.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void profile(std::string_view body) {
    if (ondrel_spotify::profile_name(body, "fallback-user").empty()) std::abort();
}

}  // namespace

// Messages with text fields that are not UTF-8 are expected here; Protocol Buffers' complaint about
// each would drown the run's own report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<std::uint8_t> body(data + 1, data + size);
    switch (data[0] % 3) {
    case 0: metadata_batch(body); break;
    case 1: rootlist_page(body); break;
    case 2: profile(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())); break;
    }
    return 0;
}
