/*
 * Builds a load request in two stages: a list remembered in the shared state may first take the
 * place of the caller's tracks, and what is left then decides between a track list and a context.
 * The request is complete before the device is activated, so input that cannot be played throws
 * without any call to the device.
 */
#include "ondrel_spotify/src/library/OpenTracks.h"

#include <algorithm>

#include "ondrel_spotify/src/library/Uris.h"

namespace ondrel_spotify {

orvex::connect::LoadRequest open_request(const PluginState& state, const std::optional<std::string>& id,
                                         std::vector<std::string> tracks, const std::optional<std::string>& start) {
    using orvex::connect::PlayContext;
    if (id) {
        if (auto entry = state.context_tracks.find(*id)) {
            const auto first = entry->uris.begin();
            // The clamp keeps the range inside the list: a first page of 50 with 30 URIs ends at
            // 30.
            const auto first_end = first + static_cast<std::ptrdiff_t>(std::min(entry->first_page, entry->uris.size()));
            // With a first page of 50, a start at index 70 is not found in it and the whole list
            // is used; a start at index 10, or no start, leaves `tracks` as passed.
            const bool used = entry->first_page == 0 || (start && std::find(first, first_end, *start) == first_end);
            if (used) {
                // Without this throw an empty list would fall through to the branches below and
                // load the id itself.
                if (entry->uris.empty()) throw orvex::core::Error::invalid_argument("nothing to play");
                tracks = std::move(entry->uris);
            }
        }
    }
    orvex::connect::LoadRequest request;
    if (!tracks.empty()) {
        request.context.value = PlayContext::TrackUris{std::move(tracks)};
    } else if (!id) {
        throw orvex::core::Error::invalid_argument("open needs an id or tracks");
    } else if (id->size() >= 14 && has_kind(*id, "spotify:track:")) {
        request.context.value = PlayContext::TrackUris{{*id}};
    } else {
        request.context.value = PlayContext::ContextUri{*id};
    }
    request.options.start_playing = true;
    request.options.seek_to = 0;
    request.options.context_options.reset();
    if (start) request.options.playing_track = orvex::connect::PlayingTrack{orvex::connect::PlayingTrack::Uri{*start}};
    return request;
}

void open_tracks(const orvex::connect::Spirc& spirc, const PluginState& state, const std::optional<std::string>& id,
                 std::vector<std::string> tracks, const std::optional<std::string>& start) {
    auto request = open_request(state, id, std::move(tracks), start);
    spirc.activate();
    spirc.load(std::move(request));
}

}  // namespace ondrel_spotify
