/*
 * Turns dealer frame text into typed messages and requests, then decodes what they carry.
 * parse_dealer_frame finds the type tag, in an object or at the head of an array, and hands the
 * remaining fields to read_message or read_request, which leave the payload encoded. In a second
 * step message_payload_from_wire or request_from_wire undoes base64 and the transfer encoding; for
 * a request it also checks UTF-8 and reads the JSON record. Nothing is kept between calls, so the
 * order of frames does not matter here.
 */
#include "orvex/core/src/dealer/Protocol.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <array>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::core {
namespace {

using F = RecordFields::Field;

// Tries the narrowest form first: text, then bytes, then the node itself. An array counts as bytes
// if each item is an integer from 0 to 255, so [1, 255] gives two bytes, while [1, 256] stops at
// the second item, drops the byte collected so far and is kept as a JsonNode. An empty array gives
// an empty byte vector.
MessagePayloadValue read_payload_value(const JsonNode& node) {
    if (node.is_string()) return node.string;
    if (node.is_array()) {
        std::vector<std::uint8_t> bytes;
        bool all_bytes = true;
        for (const auto& item : node.items) {
            if (item.kind == JsonNode::Kind::Unsigned && item.unsigned_integer <= 255) {
                bytes.push_back(static_cast<std::uint8_t>(item.unsigned_integer));
            } else if (item.kind == JsonNode::Kind::Integer && item.integer >= 0 && item.integer <= 255) {
                bytes.push_back(static_cast<std::uint8_t>(item.integer));
            } else {
                all_bytes = false;
                break;
            }
        }
        if (all_bytes) return bytes;
    }
    return node;
}

std::vector<MessagePayloadValue> read_payload_values(const JsonNode& node) {
    if (!node.is_array()) throw_invalid_type(node, "a sequence");
    std::vector<MessagePayloadValue> out;
    for (const auto& item : node.items) out.push_back(read_payload_value(item));
    return out;
}

// Source is either an object node or a vector of positional values, matching the two RecordFields
// constructors, so both frame forms share this code.
template <class Source>
WebsocketMessage read_message(const Source& source) {
    // The order here fixes both the r[...] indexes below and the element order of the positional
    // form, so a field cannot be moved without changing both.
    static constexpr std::array f{F{"headers", false}, F{"method", false}, F{"payloads", false}, F{"uri", true}};
    RecordFields r(source, "WebsocketMessage", f);
    WebsocketMessage m;
    if (r[0]) m.headers = read_string_map(*r[0]);
    // An explicit null method is treated like an absent one, leaving the optional empty.
    if (r[1] && r[1]->kind != JsonNode::Kind::Null) m.method = read_string(*r[1]);
    if (r[2]) m.payloads = read_payload_values(*r[2]);
    // uri is required, so RecordFields has already thrown if it is absent and r[3] can be
    // dereferenced without a test.
    m.uri = read_string(*r[3]);
    return m;
}

template <class Source>
WebsocketRequest read_request(const Source& source) {
    static constexpr std::array f{F{"headers", false}, F{"message_ident", true}, F{"key", true}, F{"payload", true}};
    RecordFields r(source, "WebsocketRequest", f);
    WebsocketRequest q;
    if (r[0]) q.headers = read_string_map(*r[0]);
    q.message_ident = read_string(*r[1]);
    q.key = read_string(*r[2]);
    // The payload is a record nested in the request. Its text is stored as it came;
    // request_from_wire decodes it later.
    static constexpr std::array p{F{"compressed", true}};
    RecordFields payload(*r[3], "Payload", p);
    q.compressed = read_string(*payload[0]);
    return q;
}

enum class FrameType { Message, Request };

FrameType frame_type(const JsonNode& tag) {
    if (!tag.is_string()) throw_invalid_type(tag, "variant identifier");
    if (tag.string == "message") return FrameType::Message;
    if (tag.string == "request") return FrameType::Request;
    throw_json("unknown variant `" + tag.string + "`, expected `message` or `request`");
}

// Failures inside the loop are stored in a string rather than thrown, so that inflateEnd runs
// before the error leaves. The buffer starts at four times the input, at least 64 KiB and at most
// one byte over the limit: 10 bytes of input get 65536, and 5 MiB get 16777217 rather than 20 MiB.
std::vector<std::uint8_t> gunzip(const std::vector<std::uint8_t>& in) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of a zlib
    // wrapper.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw Error(ProtocolError::gzip("cannot start the decompressor"));
    // Inflates straight into the output, growing it in steps and never past the limit.
    std::vector<std::uint8_t> out(std::min<std::size_t>(std::max<std::size_t>(in.size() * 4, 64 * 1024), max_gunzip_size + 1));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    std::string failure;
    while (rc != Z_STREAM_END) {
        // A full buffer doubles until the cap of limit plus one. The extra byte lets a body of
        // exactly 16777216 bytes finish, since inflate may still need a call to read the trailer;
        // a buffer full at 16777217 proves the body is too large.
        if (z.total_out == out.size()) {
            if (out.size() > max_gunzip_size) {
                failure = "decompressed size exceeds " + std::to_string(max_gunzip_size) + " bytes";
                break;
            }
            out.resize(std::min<std::size_t>(out.size() * 2, max_gunzip_size + 1));
        }
        // The output pointer is worked out afresh each turn because resize may have moved the
        // buffer.
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        const uInt before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // Output space is never zero at this point, so Z_BUF_ERROR means the input ran out
            // before the stream ended. Empty input ends here too.
            failure = rc == Z_BUF_ERROR ? "unexpected end of file" : (z.msg ? z.msg : "corrupt deflate stream");
            break;
        }
        // inflate can use up the last input, for instance a lone gzip header, and still return
        // Z_OK without writing anything. That is a truncated stream as well.
        if (rc == Z_OK && z.avail_out == before && z.avail_in == 0) {
            failure = "unexpected end of file";
            break;
        }
    }
    // The stream can end in the same call that fills the extra byte, which leaves the loop without
    // passing the size check at its top.
    if (failure.empty() && z.total_out > max_gunzip_size) failure = "decompressed size exceeds " + std::to_string(max_gunzip_size) + " bytes";
    out.resize(failure.empty() ? z.total_out : 0);
    inflateEnd(&z);
    if (!failure.empty()) throw Error(ProtocolError::gzip(failure));
    return out;
}

std::string bytes_debug(const std::vector<std::uint8_t>& bytes) {
    std::string out = "[\n";
    for (auto b : bytes) out += "        " + std::to_string(b) + ",\n";
    return out + "    ]";
}

}  // namespace

std::string DecodedPayload::debug() const {
    switch (kind) {
    case Kind::Empty: return "Empty";
    case Kind::Raw: return "Raw(\n    " + bytes_debug(raw) + ",\n)";
    case Kind::Json: return "Json(\n    " + debug_quote(json) + ",\n)";
    }
    return {};
}

std::string ProtocolError::display() const {
    switch (variant_) {
    case Variant::Base64: return "base64 decoding failed: " + detail_;
    case Variant::GZip: return "gzip decoding failed: " + detail_;
    case Variant::Deserialization: return "deserialization failed: " + detail_;
    case Variant::MoreThenOneValue: return "payload had more then one value. had " + detail_ + " values";
    case Variant::UnexpectedData: return "received unexpected data " + detail_;
    }
    return {};
}

// The last two details go unquoted: one is a number, the other is already the debug text of a
// payload.
std::string ProtocolError::debug() const {
    switch (variant_) {
    case Variant::Base64: return "Base64(" + debug_quote(detail_) + ")";
    case Variant::GZip: return "GZip(" + debug_quote(detail_) + ")";
    case Variant::Deserialization: return "Deserialization(" + debug_quote(detail_) + ")";
    case Variant::MoreThenOneValue: return "MoreThenOneValue(" + detail_ + ")";
    case Variant::UnexpectedData: return "UnexpectedData(" + detail_ + ")";
    }
    return {};
}

MessageOrRequest parse_dealer_frame(std::string_view text) {
    const JsonNode root = parse_json(text);
    if (root.is_object()) {
        const JsonNode* tag = nullptr;
        JsonNode rest;
        rest.kind = JsonNode::Kind::Object;
        // The tag may stand anywhere in the object, so the members are scanned to the end before
        // any field is read. The others are copied in order with duplicates kept, which lets
        // RecordFields reject a repeated known field.
        for (const auto& [key, value] : root.members) {
            if (key == "type") {
                if (tag) throw_json(duplicate_field("type"));
                tag = &value;
            } else {
                rest.members.emplace_back(key, value);
            }
        }
        if (!tag) throw_json(missing_field("type"));
        if (frame_type(*tag) == FrameType::Message) return read_message(rest);
        return read_request(rest);
    }
    if (root.is_array()) {
        if (root.items.empty()) throw_json("invalid length 0, expected tag");
        std::vector<const JsonNode*> positional;
        for (std::size_t i = 1; i < root.items.size(); ++i) positional.push_back(&root.items[i]);
        if (frame_type(root.items[0]) == FrameType::Message) return read_message(positional);
        return read_request(positional);
    }
    throw_invalid_type(root, "internally tagged enum MessageOrRequest");
}

std::vector<std::uint8_t> undo_transfer_encoding(const Headers& headers, std::vector<std::uint8_t> bytes) {
    auto log = logger("orvex_core::dealer::protocol");
    const auto it = headers.find("Transfer-Encoding");
    if (it == headers.end()) {
        log->trace("message was sent with no encoding ");
        return bytes;
    }
    log->trace("message was sent with {} encoding ", it->second);
    if (it->second == "gzip") return gunzip(bytes);
    return bytes;
}

DecodedPayload message_payload_from_wire(WebsocketMessage& message) {
    // The payloads are taken out before any check, so they are gone from the message even when
    // this throws. The uri and headers stay in place for the caller.
    auto payloads = std::move(message.payloads);
    message.payloads.clear();
    DecodedPayload out;
    if (payloads.empty()) return out;
    if (payloads.size() > 1) throw Error(ProtocolError::more_then_one_value(payloads.size()));
    auto& value = payloads.front();
    if (auto* text = std::get_if<std::string>(&value)) {
        std::vector<std::uint8_t> decoded;
        // The try covers the base64 step alone. A gzip failure further down must reach the caller
        // as an error and not be mistaken for plain text.
        try {
            decoded = base64_decode(*text);
        } catch (const Error&) {
            // Not base64: the text is taken as it is.
            out.kind = DecodedPayload::Kind::Json;
            out.json = std::move(*text);
            return out;
        }
        out.kind = DecodedPayload::Kind::Raw;
        out.raw = undo_transfer_encoding(message.headers, std::move(decoded));
    } else if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
        out.kind = DecodedPayload::Kind::Raw;
        out.raw = undo_transfer_encoding(message.headers, std::move(*bytes));
    } else {
        out.kind = DecodedPayload::Kind::Json;
        out.json = std::get<JsonNode>(value).dump();
    }
    return out;
}

Request request_from_wire(const WebsocketRequest& request) {
    std::vector<std::uint8_t> decoded;
    try {
        decoded = base64_decode(request.compressed);
    } catch (const Error& e) {
        throw Error(ProtocolError::base64(e.error()->display()));
    }
    auto bytes = undo_transfer_encoding(request.headers, std::move(decoded));
    std::string text(bytes.begin(), bytes.end());
    // Called outside both try blocks, so its error reaches the caller as it is, without being
    // wrapped as Deserialization.
    check_utf8(text);
    auto log = logger("orvex_core::dealer::protocol");
    // Rendering costs an extra parse, so it is done only when trace is enabled. A parse failure
    // here just logs the raw text; the parse below reports it.
    if (log->should_log(spdlog::level::trace)) {
        try {
            log->trace("websocket request: {}", parse_json(text).debug());
        } catch (const Error&) {
            log->trace("websocket request: {}", text);
        }
    }
    // Wraps faults from the JSON syntax, the record fields and the command reader alike as
    // Deserialization.
    try {
        const JsonNode root = parse_json(text);
        static constexpr std::array f{F{"message_id", true}, F{"sent_by_device_id", true}, F{"command", true}};
        RecordFields r(root, "Request", f);
        Request out;
        out.message_id = read_u32(*r[0]);
        out.sent_by_device_id = read_string(*r[1]);
        out.command = read_dealer_request_command(*r[2]);
        return out;
    } catch (const Error& e) {
        throw Error(ProtocolError::deserialization(e.error()->display()));
    }
}

// The key goes through nlohmann to be quoted and escaped, so a"b becomes "a\"b". It must be valid
// UTF-8, because dump throws otherwise.
std::string reply_frame(std::string_view key, bool success) {
    return "{\"key\":" + nlohmann::json(std::string(key)).dump() + ",\"payload\":{\"success\":" + (success ? "true" : "false") +
           "},\"type\":\"reply\"}";
}

// The result refers into the payload, so the payload must outlive it.
const std::vector<std::uint8_t>& payload_bytes(const DecodedPayload& payload) {
    if (payload.kind != DecodedPayload::Kind::Raw) throw Error(ProtocolError::unexpected_data(payload));
    return payload.raw;
}

// The text need not be valid JSON: message_payload_from_wire also stores a string that is not
// base64 here, unparsed. The reference lives as long as the payload.
const std::string& payload_json(const DecodedPayload& payload) {
    if (payload.kind != DecodedPayload::Kind::Json) throw Error(ProtocolError::unexpected_data(payload));
    return payload.json;
}

}  // namespace orvex::core
