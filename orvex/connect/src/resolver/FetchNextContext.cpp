/*
 * Copies what the current entry asks for out of the resolver, then fetches it as a plain context
 * or an autoplay continuation. Because the coroutine owns that copy, the queue may change while it
 * is suspended; the SpClient is held by reference and must outlive it.
 */
#include "orvex/connect/src/resolver/FetchNextContext.h"

#include "autoplay_context_request.pb.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace orvex::connect {

namespace pp = spotify::player::proto;

FetchTarget FetchTarget::next_of(const ContextResolver& resolver) {
    const auto next = resolver.find_next();
    if (!next) throw core::Error(ContextResolverError::no_next());
    return {next->uri, next->entry->context_uri(), next->entry->update == UpdateKind::Autoplay};
}

boost::asio::awaitable<pp::Context> fetch_next_context(core::SpClient& spclient, FetchTarget target,
                                                       std::vector<std::string> recent_track_uris) {
    if (!target.autoplay) {
        pp::Context context = co_await spclient.resolve_context_json(target.uri);
        // The URI asked for may be a fallback or a first track, so the answer is put back under
        // the entry's own context URI.
        context.set_uri(target.context_uri);
        context.set_url("context://" + target.context_uri);
        co_return context;
    }
    if (target.uri.find("spotify:show:") != std::string::npos || target.uri.find("spotify:episode:") != std::string::npos)
        throw core::Error(ContextResolverError::not_allowed_context(target.uri));
    pp::AutoplayContextRequest request;
    request.set_context_uri(target.uri);
    for (auto& uri : recent_track_uris) {
        if (!uri.starts_with("spotify:local")) request.add_recent_track_uri(std::move(uri));
    }
    co_return co_await spclient.resolve_autoplay_context(request);
}

}  // namespace orvex::connect
