/*
 * Turns context pages into the track lists and page URIs that the connect state works with. When a
 * context is updated, the pages after the chosen one go through collect_page_uris, which either
 * appends their tracks to the default context or returns an address to resolve later. Track
 * conversion runs back and forth between the two files: ConnectState passes a page to
 * provided_tracks_from_page, which calls ConnectState again for each track. The remaining
 * functions copy tracks, or parts of them, into plain vectors.
 */
#include "orvex/connect/src/state/Pages.h"

#include <algorithm>

#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

using spotify::connectstate::ProvidedTrack;
using spotify::player::proto::ContextPage;
using spotify::player::proto::ContextTrack;

namespace {

auto pages_log() { return core::logger("orvex_connect::state::context"); }

}  // namespace

std::string debug_page(const ContextPage& page) { return core::log_excerpt(page.ShortDebugString()); }

// Tracks take precedence, so the page_url of a page that already has tracks is ignored. Results
// keep the order of the pages.
std::vector<std::string> collect_page_uris(std::vector<ContextPage> pages, ConnectState& state) {
    std::vector<std::string> uris;
    for (auto& page : pages) {
        if (page.tracks_size() > 0) {
            try {
                state.fill_context_from_page(std::move(page));
            } catch (const core::Error&) {
                // the page's tracks are dropped; the update itself stands
            }
        } else if (page.has_page_url() && !page.page_url().empty()) {
            std::string url = page.page_url();
            if (url.starts_with("hm://")) {
                url.erase(0, 5);
            } else {
                pages_log()->warn("page_url didn't start with hm://. got page_url: {}", core::log_excerpt(url));
            }
            std::replace(url.begin(), url.end(), '/', ':');
            uris.push_back(std::move(url));
        } else {
            pages_log()->warn("unhandled context page: {}", debug_page(page));
        }
    }
    return uris;
}

// A track that fails to convert is logged and left out, so the result can be shorter than the
// page.
std::vector<ProvidedTrack> provided_tracks_from_page(const ContextPage& page, const ConnectState& state,
                                                     const std::optional<std::string>& context_uri,
                                                     std::optional<std::size_t> start,
                                                     const std::map<std::string, std::string>& page_metadata,
                                                     std::optional<Provider> provider) {
    std::vector<ProvidedTrack> out;
    out.reserve(static_cast<std::size_t>(page.tracks_size()));
    for (int i = 0; i < page.tracks_size(); ++i) {
        const ContextTrack& track = page.tracks(i);
        std::optional<std::size_t> index;
        // With start 50, the fourth track (i = 3) gets index 53. Without a start, tracks carry no
        // index.
        if (start) index = *start + static_cast<std::size_t>(i);
        try {
            out.push_back(state.context_to_provided_track(track, context_uri, index, &page_metadata, provider));
        } catch (const core::Error& e) {
            pages_log()->error("couldn't convert {} into ProvidedTrack: {}", core::log_excerpt(track.ShortDebugString()),
                         e.display());
        }
    }
    return out;
}

// Joins the tracks of all pages in page order; pages without tracks add nothing.
std::vector<ContextTrack> transfer_context_tracks(const google::protobuf::RepeatedPtrField<ContextPage>& pages) {
    std::vector<ContextTrack> out;
    for (const auto& page : pages) out.insert(out.end(), page.tracks().begin(), page.tracks().end());
    return out;
}

// Returns up to limit tracks that come just before p, without p itself: p = 5 and limit = 3 give
// positions 2, 3 and 4. A p past the end is clamped to the size, and the comparison with limit
// keeps the unsigned subtraction from wrapping.
std::vector<ProvidedTrack> previous_track_window(const std::vector<ProvidedTrack>& tracks, std::size_t p, std::size_t limit) {
    p = std::min(p, tracks.size());
    const std::size_t from = p > limit ? p - limit : 0;
    return {tracks.begin() + static_cast<std::ptrdiff_t>(from), tracks.begin() + static_cast<std::ptrdiff_t>(p)};
}

std::vector<std::string> track_uri_list(const google::protobuf::RepeatedPtrField<ProvidedTrack>& tracks) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(tracks.size()));
    for (const auto& t : tracks) out.push_back(t.uri());
    return out;
}

std::vector<std::pair<std::string, std::string>> queue_event_entries(
    const google::protobuf::RepeatedPtrField<ProvidedTrack>& tracks) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(static_cast<std::size_t>(tracks.size()));
    for (const auto& t : tracks) out.emplace_back(t.uri(), t.provider());
    return out;
}

}  // namespace orvex::connect
