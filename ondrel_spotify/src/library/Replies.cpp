/*
 * Decodes service replies into records, JSON items and a name, working on bytes alone. Bad input
 * is treated differently by each reader: a broken metadata entry is skipped, an undecodable
 * root-list page throws, and an unreadable profile gives the fallback.
 */
#include "ondrel_spotify/src/library/Replies.h"

#include <nlohmann/json.hpp>

#include "extended_metadata.pb.h"
#include "metadata.pb.h"
#include "ondrel_spotify/src/library/Uris.h"
#include "orvex/core/src/error/Error.h"
#include "playlist4_external.pb.h"

namespace ondrel_spotify {

namespace em = orvex::protocol::extended_metadata;
namespace md = orvex::protocol::metadata;
namespace pl = orvex::protocol::playlist4;

template <class Record>
void read_metadata_batch(const em::BatchedExtensionResponse& reply, std::map<std::string, Record>& records) {
    for (const auto& array : reply.extended_metadata()) {
        for (const auto& entry : array.extension_data()) {
            if (!entry.has_extension_data()) continue;
            // A fresh record for each entry keeps a failed parse from leaving half-read fields in
            // the map.
            Record record;
            if (!record.ParseFromString(entry.extension_data().value())) continue;
            records.insert_or_assign(entry.entity_uri(), std::move(record));
        }
    }
}

// The template body is visible only in this source, so a further record type needs a line here and
// its extern declaration in the header, or callers fail to link.
template void read_metadata_batch(const em::BatchedExtensionResponse&, std::map<std::string, md::Album>&);
template void read_metadata_batch(const em::BatchedExtensionResponse&, std::map<std::string, md::Artist>&);
template void read_metadata_batch(const em::BatchedExtensionResponse&, std::map<std::string, md::Track>&);

std::optional<int> read_rootlist_page(const std::vector<std::uint8_t>& body, nlohmann::json& items) {
    pl::SelectedListContent content;
    if (!content.ParseFromArray(body.data(), static_cast<int>(body.size())))
        throw orvex::core::Error(orvex::core::ErrorKind::FailedPrecondition, "playlist root list does not decode");
    // Kept apart from an empty page, which returns 0; `list_playlists` stops on either.
    if (!content.has_contents()) return std::nullopt;
    const pl::ListItems& page = content.contents();
    for (int i = 0; i < page.items_size(); ++i) {
        const pl::Item& entry = page.items(i);
        if (!entry.has_uri() || !has_kind(entry.uri(), "spotify:playlist:")) continue;
        std::string title = "Untitled playlist";
        // Metadata is matched to entries by position and may be shorter: with 120 entries and 100
        // metadata items, entries from index 100 on keep the default title and get no count.
        const pl::MetaItem* meta = i < page.meta_items_size() ? &page.meta_items(i) : nullptr;
        if (meta && meta->has_attributes() && meta->attributes().has_name() && !meta->attributes().name().empty())
            title = meta->attributes().name();
        nlohmann::json item = {{"id", entry.uri()}, {"title", title}, {"kind", "list"}};
        if (meta && meta->has_length()) item["count"] = meta->length();
        items.push_back(std::move(item));
    }
    // This counts the skipped entries too, because the caller advances its offset by it: 120
    // entries with 5 of another kind append 115 items but return 120.
    return page.items_size();
}

std::string profile_name(std::string_view body, const std::string& fallback) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends at the fallback.
    const nlohmann::json profile = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (profile.is_object()) {
        const auto found = profile.find("name");
        if (found != profile.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
            return found->get<std::string>();
    }
    return fallback;
}

}  // namespace ondrel_spotify
