/*
 * Collects a context's track URIs by working through a queue that starts with the resolved pages
 * and grows as next pages are fetched. The resulting list is returned, and it is also stored in
 * the plugin state if it goes beyond the first page that held entries.
 */
#include "ondrel_spotify/src/library/ContextResolve.h"

#include <google/protobuf/util/json_util.h>

#include <deque>
#include <optional>

#include "context.pb.h"
#include "context_page.pb.h"
#include "ondrel_spotify/src/library/Uris.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace ondrel_spotify {

namespace pp = spotify::player::proto;

namespace {

// A next page in the JSON mapping, members the message does not define refused.
pp::ContextPage read_next_page(const orvex::core::Bytes& body) {
    const std::string text(body.begin(), body.end());
    pp::ContextPage page;
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = false;
    const auto status = google::protobuf::util::JsonStringToMessage(text, &page, options);
    if (!status.ok())
        throw orvex::core::Error(orvex::core::ErrorKind::FailedPrecondition, "next context page: " + std::string(status.message()));
    return page;
}

}  // namespace

boost::asio::awaitable<ContextTrackList> resolve_context_tracks(orvex::core::Session session, PluginState& state,
                                                                std::string uri) {
    const pp::Context context = co_await session.spclient().resolve_context_json(uri);
    std::deque<pp::ContextPage> queue(context.pages().begin(), context.pages().end());
    ContextTrackList out;
    std::optional<std::size_t> first_page;
    int next_pages = 0;
    while (!queue.empty()) {
        const pp::ContextPage page = std::move(queue.front());
        queue.pop_front();
        for (const auto& track : page.tracks()) {
            if (track.has_uri() && has_kind(track.uri(), "spotify:track:")) out.uris.push_back(track.uri());
        }
        // Earlier pages had no entries, so the running total is this page's own track count. A
        // page of 50 entries with 48 tracks gives 48; one with only other kinds gives 0.
        if (!first_page && page.tracks_size() > 0) first_page = out.uris.size();
        if (!page.has_next_page_url() || page.next_page_url().empty()) continue;
        // At the cap the remaining queued pages are still read; only their next pages are left
        // unfetched.
        if (next_pages >= next_page_cap) {
            out.complete = false;
            continue;
        }
        ++next_pages;
        std::string path = page.next_page_url();
        while (path.starts_with("hm:/")) path.erase(0, 4);
        const orvex::core::Bytes body = co_await session.spclient().get_json("GET", path);
        queue.push_back(read_next_page(body));
    }
    // With a first page of 48, a list of 120 is remembered and a list of 48 is not. A list cut
    // short by the cap is remembered too.
    if (first_page && *first_page < out.uris.size()) remember_context_tracks(state, uri, out.uris, *first_page);
    co_return out;
}

}  // namespace ondrel_spotify
