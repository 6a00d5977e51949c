#include "ondrel_spotify/src/main/TrackRecord.h"

namespace ondrel_spotify {

nlohmann::json track_event_json(const orvex::metadata::AudioItem& item) {
    namespace m = orvex::metadata;
    std::vector<std::string> artists;
    std::string album;
    if (const auto* track = std::get_if<m::UniqueFields::Track>(&item.unique_fields.value)) {
        for (const auto& a : track->artists) artists.push_back(a.name);
        album = track->album;
    } else if (const auto* episode = std::get_if<m::UniqueFields::Episode>(&item.unique_fields.value)) {
        artists.push_back(episode->show_name);
        album = episode->show_name;
    } else if (const auto* local = std::get_if<m::UniqueFields::Local>(&item.unique_fields.value)) {
        if (local->artists) artists.push_back(*local->artists);
        album = local->album.value_or("");
    }
    const m::Cover* widest = nullptr;
    for (const auto& cover : item.covers) {
        if (!widest || cover.width >= widest->width) widest = &cover;
    }
    nlohmann::json artist = nullptr;
    if (!artists.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < artists.size(); ++i) joined += (i ? ", " : "") + artists[i];
        artist = joined;
    }
    return nlohmann::json{{"id", item.uri},
                          {"title", item.name},
                          {"artist", artist},
                          {"album", album.empty() ? nlohmann::json(nullptr) : nlohmann::json(album)},
                          {"duration_ms", item.duration_ms},
                          {"art", widest ? nlohmann::json(widest->url) : nlohmann::json(nullptr)},
                          {"bitrate", 320}};
}

}  // namespace ondrel_spotify
