// The record fetches: one extended-metadata request per record, on the session's run time.
#include "extended_metadata.pb.h"
#include "metadata.pb.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/core/src/spclient/WebErrors.h"
#include "orvex/metadata/src/Episode.h"
#include "orvex/metadata/src/Fetch.h"
#include "orvex/metadata/src/Metadata.h"
#include "orvex/metadata/src/Track.h"

namespace orvex::metadata {

namespace asio = boost::asio;
namespace em = orvex::protocol::extended_metadata;
using core::Error;

// Stops the build if a record's request, parse or get no longer has the exact return type the
// concept asks for.
static_assert(Metadata<Track>);
static_assert(Metadata<Episode>);

namespace detail {

asio::awaitable<core::Bytes> request_extension(core::Session session, std::string entity_uri, int extension_kind) {
    em::BatchedEntityRequest request;
    auto* entity = request.add_entity_request();
    entity->set_entity_uri(std::move(entity_uri));
    entity->add_query()->set_extension_kind(extension_kind);

    // The request lives in this coroutine's frame, so it stays valid while the call is suspended.
    em::BatchedExtensionResponse response = co_await session.spclient().batch_extended_metadata(request);
    auto& entries = *response.mutable_extended_metadata();
    if (entries.empty()) throw Error(core::SpClientError::expected_entry("extended_metadata"));
    // With three entries the third one answers. The emptiness check has to come first, since
    // rbegin of an empty list refers to no element.
    auto& data = *entries.rbegin()->mutable_extension_data();
    if (data.empty()) throw Error(core::SpClientError::expected_entry("extension_data"));
    auto& element = *data.rbegin();
    // Presence is tested, not length: a payload that is set but holds zero bytes passes and comes
    // back as an empty vector.
    if (!element.has_extension_data()) throw Error(core::SpClientError::expected_entry("data"));
    const std::string& value = element.extension_data().value();
    // Copies the bytes out, because value refers into response, which ends with this coroutine.
    co_return core::Bytes(value.begin(), value.end());
}

}  // namespace detail

asio::awaitable<core::Bytes> Track::request(core::Session session, core::SpotifyUri uri) {
    // The body of an asio awaitable starts when it is awaited, so a wrong kind of URI throws at
    // the co_await and not at the call.
    if (!std::holds_alternative<core::SpotifyUri::Track>(uri.value())) throw core::Error::invalid_argument("track_uri");
    co_return co_await detail::request_extension(std::move(session), uri.to_uri(), detail::track_extension);
}

asio::awaitable<Track> Track::get(core::Session session, core::SpotifyUri uri) {
    // This is no coroutine itself but passes on the awaitable of get_record, which holds the
    // session and URI in its own frame, so nothing refers to these parameters after the return.
    return detail::get_record<Track>(std::move(session), std::move(uri));
}

asio::awaitable<core::Bytes> Episode::request(core::Session session, core::SpotifyUri uri) {
    if (!std::holds_alternative<core::SpotifyUri::Episode>(uri.value()))
        throw core::Error::invalid_argument("episode_uri");
    co_return co_await detail::request_extension(std::move(session), uri.to_uri(), detail::episode_extension);
}

asio::awaitable<Episode> Episode::get(core::Session session, core::SpotifyUri uri) {
    return detail::get_record<Episode>(std::move(session), std::move(uri));
}

}  // namespace orvex::metadata
