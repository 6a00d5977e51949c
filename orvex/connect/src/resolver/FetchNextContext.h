// The step between the resolver's queue and its answer: fetch the context of the next pending
// entry from the context-resolve service (or the autoplay continuation of it). Reads nothing but
// what it is given, so that the control task can run it beside its other inputs and drop it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "context.pb.h"
#include "orvex/connect/src/resolver/ContextResolver.h"

namespace orvex::core {
class SpClient;
}

namespace orvex::connect {

// What a fetch needs of the next entry, copied out of the resolver.
struct FetchTarget {
    std::string uri;          // the URI to resolve
    std::string context_uri;  // what the fetched context's uri and url are set to
    bool autoplay = false;
    // The next entry of `resolver`; throws Error(ContextResolverError::NoNext) when none is pending.
    static FetchTarget next_of(const ContextResolver& resolver);
};

// A plain entry: GET "/context-resolve/v1/<uri>", with the context's uri and url rewritten. An
// autoplay entry: POST "/context-resolve/v1/autoplay" with the recent track URIs (local files
// left out); show and episode URIs are refused without a request. Throws Error.
boost::asio::awaitable<spotify::player::proto::Context> fetch_next_context(core::SpClient& spclient, FetchTarget target,
                                                                         std::vector<std::string> recent_track_uris);

}  // namespace orvex::connect
