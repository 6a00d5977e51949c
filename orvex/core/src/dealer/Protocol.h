// The dealer's JSON frames: a message (a notification addressed by a URI) or a request (a command
// addressed by a message ident that wants a reply), the decoding of their payloads (base64, the
// gzip transfer encoding, UTF-8, JSON), the reply frame, and ProtocolError. Every function here is
// pure and thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvex/core/src/dealer/Command.h"
#include "orvex/core/src/dealer/JsonNode.h"
#include "orvex/core/src/error/Error.h"

namespace orvex::core {

using Headers = std::map<std::string, std::string>;

// One payload value: text (normally base64), raw bytes, or any other JSON value.
using MessagePayloadValue = std::variant<std::string, std::vector<std::uint8_t>, JsonNode>;

struct WebsocketMessage {
    Headers headers;
    std::optional<std::string> method;
    std::vector<MessagePayloadValue> payloads;
    std::string uri;
};

struct WebsocketRequest {
    Headers headers;
    std::string message_ident;
    std::string key;
    std::string compressed;  // "payload": {"compressed": ...}
};

using MessageOrRequest = std::variant<WebsocketMessage, WebsocketRequest>;

struct DecodedPayload {
    enum class Kind { Empty, Raw, Json };
    Kind kind = Kind::Empty;
    std::vector<std::uint8_t> raw;
    std::string json;
    // "Empty", or "Raw(\n    [\n        0,\n ...)" / "Json(\n    \"text\",\n)".
    std::string debug() const;
};

// What a subscriber receives.
struct Message {
    std::string uri;
    Headers headers;
    DecodedPayload payload;
};

struct Request {
    std::uint32_t message_id = 0;
    std::string sent_by_device_id;
    Command command;
};

class ProtocolError final : public ErrorSource {
public:
    enum class Variant { Base64, GZip, Deserialization, MoreThenOneValue, UnexpectedData };
    static ProtocolError base64(std::string why) { return {Variant::Base64, std::move(why)}; }
    static ProtocolError gzip(std::string why) { return {Variant::GZip, std::move(why)}; }
    static ProtocolError deserialization(std::string why) { return {Variant::Deserialization, std::move(why)}; }
    static ProtocolError more_then_one_value(std::size_t n) { return {Variant::MoreThenOneValue, std::to_string(n)}; }
    static ProtocolError unexpected_data(const DecodedPayload& p) { return {Variant::UnexpectedData, p.debug()}; }

    Variant variant() const noexcept { return variant_; }
    ErrorKind error_kind() const noexcept {
        return variant_ == Variant::UnexpectedData ? ErrorKind::Unavailable : ErrorKind::FailedPrecondition;
    }
    std::string display() const override;
    std::string debug() const override;

private:
    ProtocolError(Variant v, std::string detail) : variant_(v), detail_(std::move(detail)) {}
    Variant variant_;
    std::string detail_;
};

// The largest body a gzip payload may expand to; beyond it decoding fails with GZip.
inline constexpr std::size_t max_gunzip_size = 16u << 20;

// Reads one frame's text. Throws Error(JsonError).
MessageOrRequest parse_dealer_frame(std::string_view text);
// The decoded payload; consumes the message's payloads. Throws Error(ProtocolError).
DecodedPayload message_payload_from_wire(WebsocketMessage& message);
// The request inside; throws Error (ProtocolError, or the invalid UTF-8 conversion).
Request request_from_wire(const WebsocketRequest& request);
// Gunzips `bytes` when the header "Transfer-Encoding" is exactly "gzip"; other values pass the
// bytes unchanged. Throws Error(ProtocolError::GZip).
std::vector<std::uint8_t> undo_transfer_encoding(const Headers& headers, std::vector<std::uint8_t> bytes);
// {"key":"...","payload":{"success":true},"type":"reply"}
std::string reply_frame(std::string_view key, bool success);

// A consumer's view of a payload: the Raw bytes, or the Json text; any other variant throws
// Error(ProtocolError::UnexpectedData).
const std::vector<std::uint8_t>& payload_bytes(const DecodedPayload& payload);
const std::string& payload_json(const DecodedPayload& payload);

}  // namespace orvex::core
