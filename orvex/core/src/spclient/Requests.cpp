// The web API operations of SpClient: method, path, query options, headers and body of each, and
// the decoding of their answers.
#include "autoplay_context_request.pb.h"
#include "connect.pb.h"
#include "context.pb.h"
#include "extended_metadata.pb.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/ContextJson.h"
#include "orvex/core/src/spclient/SpClient.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace asio = boost::asio;
namespace em = orvex::protocol::extended_metadata;

namespace orvex::core {
namespace {

HttpHeaders protobuf_content() {
    HttpHeaders headers;
    headers.add("Content-Type", "application/x-protobuf");
    return headers;
}

template <class Message>
Message decode(const Bytes& body, const char* name) {
    Message message;
    if (!message.ParseFromArray(body.data(), static_cast<int>(body.size())))
        throw Error(ProtobufError(std::string("failed to decode ") + name));
    return message;
}

}  // namespace

asio::awaitable<Bytes> SpClient::put_connect_state(Bytes encoded_state) {
    const std::string connection_id = session_.connection_id();
    check_header_value(connection_id);
    HttpHeaders headers = protobuf_content();
    headers.add("x-spotify-connection-id", connection_id);
    co_return co_await request_default("PUT", "/connect-state/v1/devices/" + session_.config().device_id, std::move(headers),
                                       std::move(encoded_state));
}

asio::awaitable<Bytes> SpClient::put_connect_state(const spotify::connectstate::PutStateRequest& state) {
    std::string encoded;
    if (!state.SerializeToString(&encoded)) throw Error(ProtobufError("failed to encode PutStateRequest"));
    co_return co_await put_connect_state(Bytes(encoded.begin(), encoded.end()));
}

asio::awaitable<Bytes> SpClient::put_connect_state_inactive(bool notify) {
    const std::string connection_id = session_.connection_id();
    check_header_value(connection_id);
    HttpHeaders headers;
    headers.add("x-spotify-connection-id", connection_id);
    co_return co_await request_default(
        "PUT", "/connect-state/v1/devices/" + session_.config().device_id + "/inactive?notify=" + (notify ? "true" : "false"),
        std::move(headers));
}

asio::awaitable<Bytes> SpClient::delete_connect_state() {
    co_return co_await request_default("DELETE", "/connect-state/v1/devices/" + session_.config().device_id);
}

asio::awaitable<Bytes> SpClient::transfer_playback(std::string from, std::string to, std::optional<Bytes> body) {
    co_return co_await issue_request("POST", "/connect-state/v1/connect/transfer/from/" + from + "/to/" + to, std::nullopt,
                                     std::move(body), RequestQueryOptions::bare());
}

asio::awaitable<em::BatchedExtensionResponse> SpClient::batch_extended_metadata(const em::BatchedEntityRequest& request) {
    std::string encoded;
    if (!request.SerializeToString(&encoded)) throw Error(ProtobufError("failed to encode BatchedEntityRequest"));
    const Bytes body = co_await request_default("POST", "/extended-metadata/v0/extended-metadata", protobuf_content(),
                                                Bytes(encoded.begin(), encoded.end()));
    co_return decode<em::BatchedExtensionResponse>(body, "BatchedExtensionResponse");
}

asio::awaitable<em::StorageResolveResponse> SpClient::resolve_audio_storage(FileId file) {
    const Bytes body = co_await request_default("GET", "/storage-resolve/files/audio/interactive/" + file.to_base16());
    co_return decode<em::StorageResolveResponse>(body, "StorageResolveResponse");
}

asio::awaitable<std::string> SpClient::context_text(Bytes body) {
    std::string text(body.begin(), body.end());
    check_utf8(text);
    if (text.empty()) throw Error(SpClientError::no_data());
    co_return text;
}

namespace {

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) noexcept { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// No "/", "\\", blank or control character, every "%" starting an escape of two hexadecimal
// digits, and not "." or ".." once decoded. Well-formed escapes are data inside the segment.
bool is_single_path_segment(std::string_view uri) {
    std::string decoded;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        const auto c = static_cast<unsigned char>(uri[i]);
        if (c == '/' || c == '\\' || c <= 0x20 || c == 0x7F) return false;
        if (c == '%') {
            if (i + 2 >= uri.size() || !is_hex_digit(uri[i + 1]) || !is_hex_digit(uri[i + 2])) return false;
            decoded.push_back(static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2])));
            i += 2;
            continue;
        }
        decoded.push_back(static_cast<char>(c));
    }
    return decoded != "." && decoded != "..";
}

}  // namespace

asio::awaitable<std::string> SpClient::resolve_context_json_text(std::string context_uri) {
    // The URI goes into the path as it is: a "?" or "#" would turn its tail into query items or a
    // fragment, so such a URI is refused before anything is sent.
    if (context_uri.find_first_of("?#") != std::string::npos)
        throw Error(HttpBuildError("context uri holds a query or fragment character: " + debug_quote(context_uri)));
    // Other devices send these URIs: it must stay one path segment, so nothing that separates
    // segments, breaks the request line or names a relative step passes.
    if (!is_single_path_segment(context_uri))
        throw Error(HttpBuildError("context uri is not a single path segment: " + debug_quote(log_excerpt(context_uri))));
    Bytes body = co_await issue_request("GET", "/context-resolve/v1/" + context_uri, std::nullopt, std::nullopt,
                                        RequestQueryOptions::bare());
    co_return co_await context_text(std::move(body));
}

asio::awaitable<std::string> SpClient::resolve_autoplay_context_json_text(Bytes encoded_request) {
    Bytes body = co_await issue_request("POST", "/context-resolve/v1/autoplay", protobuf_content(), std::move(encoded_request),
                                        RequestQueryOptions::bare());
    co_return co_await context_text(std::move(body));
}

asio::awaitable<spotify::player::proto::Context> SpClient::resolve_context_json(std::string context_uri) {
    const std::string text = co_await resolve_context_json_text(std::move(context_uri));
    spotify::player::proto::Context context;
    context_from_json(text, context);
    co_return context;
}

asio::awaitable<spotify::player::proto::Context> SpClient::resolve_autoplay_context(
    const spotify::player::proto::AutoplayContextRequest& request) {
    std::string encoded;
    if (!request.SerializeToString(&encoded)) throw Error(ProtobufError("failed to encode AutoplayContextRequest"));
    const std::string text = co_await resolve_autoplay_context_json_text(Bytes(encoded.begin(), encoded.end()));
    spotify::player::proto::Context context;
    context_from_json(text, context);
    co_return context;
}

}  // namespace orvex::core
