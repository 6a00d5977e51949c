// The session component through which every web API request goes. For each request it picks the
// "spclient" endpoint (cached between requests), builds the URL with the standard query items,
// attaches the login token and the client token, sends through the session's HTTP client and
// retries failures that may pass (Unavailable, DeadlineExceeded) up to 10 attempts, resolving the
// endpoint afresh after every third one. It also runs the client-token exchange (with its
// hash-cash challenges) and keeps the granted client token.
//
// All operations run as tasks on the session's run time; many may run at once. The mutex guards
// the caches only for one read or write, never across a wait.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "orvex/core/src/http/HttpRecords.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/spclient/WebSession.h"
#include "orvex/core/src/token/Token.h"

namespace orvex::protocol::clienttoken {
class ClientTokenRequest;
class GrantedTokenResponse;
}  // namespace orvex::protocol::clienttoken
namespace orvex::protocol::extended_metadata {
class BatchedEntityRequest;
class BatchedExtensionResponse;
class StorageResolveResponse;
}  // namespace orvex::protocol::extended_metadata
namespace spotify::player::proto {
class AutoplayContextRequest;
class Context;
}  // namespace spotify::player::proto
namespace spotify::connectstate {
class PutStateRequest;
}  // namespace spotify::connectstate

namespace orvex::core {

// One answer of the client-token endpoint as the exchange reads it: a granted token, or the first
// hash-cash challenge (its prefix bytes, its length and the answer's state).
struct ClientTokenAnswer {
    std::shared_ptr<const protocol::clienttoken::GrantedTokenResponse> granted;
    Bytes prefix;
    std::int32_t length = 0;
    std::string state;
};
// Reads a client-token answer body. Throws Error: a body that does not decode, an unknown or
// missing answer type, a challenge answer without challenges or with a prefix that is not hex.
ClientTokenAnswer read_client_token_answer(const Bytes& body);

struct RequestQueryOptions {
    bool add_product_country = true;
    bool add_salt = true;
    static constexpr RequestQueryOptions standard() { return {true, true}; }
    static constexpr RequestQueryOptions bare() { return {false, false}; }
};

class SpClient {
public:
    // Logs "new SpClient". `session` owns this component and outlives it.
    explicit SpClient(WebSession& session);
    ~SpClient();
    SpClient(const SpClient&) = delete;
    SpClient& operator=(const SpClient&) = delete;

    WebSession& session() const noexcept { return session_; }

    // One request: `endpoint` is a path beginning with "/", with any query of its own. Returns the
    // body of a 2xx answer; throws Error.
    boost::asio::awaitable<Bytes> issue_request(std::string method, std::string endpoint,
                                                std::optional<HttpHeaders> headers, std::optional<Bytes> body,
                                                RequestQueryOptions options);
    boost::asio::awaitable<Bytes> request_default(std::string method, std::string endpoint,
                                                  std::optional<HttpHeaders> headers = std::nullopt,
                                                  std::optional<Bytes> body = std::nullopt);
    // request_default with Accept: application/json (replacing a caller's Accept).
    boost::asio::awaitable<Bytes> get_json(std::string method, std::string endpoint,
                                           std::optional<HttpHeaders> headers = std::nullopt,
                                           std::optional<Bytes> body = std::nullopt);

    // The client token text, from the cache or a new exchange. Throws Error.
    boost::asio::awaitable<std::string> obtain_client_token();
    // One POST of an encoded request to "/v1/clienttoken"; the response body. Throws Error.
    boost::asio::awaitable<Bytes> post_clienttoken(const protocol::clienttoken::ClientTokenRequest& request);

    // The web API operations.
    boost::asio::awaitable<Bytes> put_connect_state_inactive(bool notify);
    boost::asio::awaitable<Bytes> delete_connect_state();
    boost::asio::awaitable<Bytes> transfer_playback(std::string from, std::string to, std::optional<Bytes> body);
    // Encoded PutStateRequest bytes (the connect subsystem encodes its message).
    boost::asio::awaitable<Bytes> put_connect_state(Bytes encoded_state);
    // The same, encoding the message first (a failure sends nothing).
    boost::asio::awaitable<Bytes> put_connect_state(const spotify::connectstate::PutStateRequest& state);
    boost::asio::awaitable<protocol::extended_metadata::BatchedExtensionResponse> batch_extended_metadata(
        const protocol::extended_metadata::BatchedEntityRequest& request);
    boost::asio::awaitable<protocol::extended_metadata::StorageResolveResponse> resolve_audio_storage(FileId file);
    // The JSON text of a context ("/context-resolve/v1/" + uri), checked to be UTF-8 and not empty.
    // A URI holding "?" or "#" is refused before sending (it would change the query or fragment).
    boost::asio::awaitable<std::string> resolve_context_json_text(std::string context_uri);
    // The JSON text of an autoplay context, for an encoded AutoplayContextRequest.
    boost::asio::awaitable<std::string> resolve_autoplay_context_json_text(Bytes encoded_request);
    // The two above, read into a Context by the JSON mapping with unknown keys refused
    // (FailedPrecondition after one trace line).
    boost::asio::awaitable<spotify::player::proto::Context> resolve_context_json(std::string context_uri);
    boost::asio::awaitable<spotify::player::proto::Context> resolve_autoplay_context(
        const spotify::player::proto::AutoplayContextRequest& request);

    // Caches, each under the mutex for one read or write only.
    std::optional<Token> cached_client_token();
    void store_client_token(std::string token, const protocol::clienttoken::GrantedTokenResponse& granted);
    std::optional<std::pair<std::string, std::uint16_t>> cached_endpoint();
    void store_endpoint(std::string host, std::uint16_t port);
    void forget_endpoint();
    unsigned attempt_limit();

private:
    boost::asio::awaitable<std::string> context_text(Bytes body);

    WebSession& session_;
    std::mutex mutex_;
    unsigned attempt_limit_ = 10;                                      // guarded by mutex_
    std::optional<std::pair<std::string, std::uint16_t>> endpoint_;     // guarded by mutex_
    std::optional<Token> client_token_;                                // guarded by mutex_
};

}  // namespace orvex::core
