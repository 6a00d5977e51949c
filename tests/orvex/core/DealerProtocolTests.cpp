// The dealer's frames: the tagged envelope, payload decoding (base64, gzip, JSON), requests and
// their fourteen command kinds, and the reply text. Gzip bodies are made with zlib here and with
// python's gzip for an outside check.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>

#include "orvex/core/src/json/JsonRecord.h"
#include "orvex/core/src/dealer/Protocol.h"
#include "context.pb.h"
#include "player.pb.h"
#include "transfer_state.pb.h"
#include "orvex/support/Python.h"
#include "orvex/support/Gzip.h"

using namespace orvex::core;
using orvex::test::gzip_bytes;

namespace {

// Takes the text of the inner error through e.error(), so a check may demand that it begins with a
// given prefix. If nothing is thrown, "no error" comes back and matches none of the expected
// texts.
std::string error_text(auto f) {
    try {
        f();
    } catch (const Error& e) {
        return e.error()->display();
    }
    return "no error";
}

std::string b64(const std::vector<std::uint8_t>& bytes) { return base64_encode(bytes); }
std::string b64(const std::string& text) { return base64_encode(std::vector<std::uint8_t>(text.begin(), text.end())); }

// Runs parsing and payload decoding in one go, so an Error from either step reaches the caller.
// The frame must be of type message, since std::get throws on the request alternative.
DecodedPayload payload_of(const std::string& frame) {
    auto parsed = parse_dealer_frame(frame);
    return message_payload_from_wire(std::get<WebsocketMessage>(parsed));
}

TEST(OrvexDealerProtocol, Envelope) {
    const auto plain = parse_dealer_frame(R"({"type":"message","uri":"hm://a/b"})");
    const auto& m = std::get<WebsocketMessage>(plain);
    EXPECT_EQ(m.uri, "hm://a/b");
    EXPECT_TRUE(m.headers.empty() && !m.method && m.payloads.empty());
    // The tag may come after the other fields, unknown fields are skipped whatever their shape,
    // and white space around the object is allowed.
    const auto last = parse_dealer_frame(R"( {"uri":"hm://a/b","zzz":[1,{}],"type":"message"} )");
    EXPECT_EQ(std::get<WebsocketMessage>(last).uri, "hm://a/b");
    // In the array form the tag comes first, then headers, method, payloads and uri in that order.
    // A null method counts as absent.
    const auto positional = parse_dealer_frame(R"(["message",{"h":"v"},null,[],"hm://p"])");
    EXPECT_EQ(std::get<WebsocketMessage>(positional).headers.at("h"), "v");
    const auto request = parse_dealer_frame(
        R"({"type":"request","key":"k1","message_ident":"hm://x","payload":{"compressed":"e30="},"extra":1})");
    EXPECT_EQ(std::get<WebsocketRequest>(request).key, "k1");
    // The text "e30=" is base64 for {}, and it is still encoded here: parsing the envelope does
    // not decode the body, which is left to request_from_wire.
    EXPECT_EQ(std::get<WebsocketRequest>(request).compressed, "e30=");

    struct Bad {
        std::string frame, text;
    };
    // Known fields are strict where unknown ones are not: a repeated uri is an error, and an
    // integer is never turned into a string, even inside headers. The array row stops before its
    // uri and is refused. Text after a complete object, such as the trailing x, makes the whole
    // frame a parse error.
    for (const Bad& b : std::vector<Bad>{
             {R"({"type":"message","type":"message","uri":"u"})", "duplicate field `type`"},
             {R"({"uri":"u"})", "missing field `type`"},
             {R"({"type":"pong"})", "unknown variant `pong`, expected `message` or `request`"},
             {R"({"type":7,"uri":"u"})", "expected variant identifier"},
             {R"({"type":"message"})", "missing field `uri`"},
             {R"({"type":"message","uri":"u","uri":"v"})", "duplicate field `uri`"},
             {R"({"type":"message","uri":5})", "invalid type: integer `5`"},
             {R"({"type":"message","uri":"u","headers":{"a":1}})", "invalid type: integer `1`"},
             {R"({"type":"request","key":"k","message_ident":"m","payload":"x"})", "expected struct Payload"},
             {R"({"type":"request","key":"k","message_ident":"m"})", "missing field `payload`"},
             {R"(["message",{},null,[]])", "struct WebsocketMessage with 4 elements"},
             {R"("text")", "expected internally tagged enum MessageOrRequest"},
             {R"({"type":"message","uri":"u"} x)", "parse error"},
             {"not json", "parse error"},
         }) {
        // Only a fragment of the error text has to match. The second parse runs just when the
        // check fails, to print the actual text.
        EXPECT_NE(error_text([&] { parse_dealer_frame(b.frame); }).find(b.text), std::string::npos)
            << b.frame << " -> " << error_text([&] { parse_dealer_frame(b.frame); });
    }
}

TEST(OrvexDealerProtocol, MessagePayloads) {
    // Both raw and json are compared for each row, so the decoder must also leave the field that
    // does not belong to the kind empty.
    struct Row {
        std::string payloads, headers;
        DecodedPayload::Kind kind;
        std::vector<std::uint8_t> raw;
        std::string json;
    };
    const std::string gz = b64(gzip_bytes("hello gzip"));
    // A string is tried as base64 first: "AAEC" gives 0, 1, 2, and even the plain word "abcd"
    // becomes bytes. "AAF=" is refused as base64 because its unused low bits are not zero (F is
    // 000101), so it stays text. An array is bytes only if each number fits in one, which 300 does
    // not. Objects are written again with sorted keys and no spaces, at nested levels too. The
    // header name is case-sensitive: with "transfer-encoding" the bytes stay compressed.
    const std::vector<Row> rows = {
        {"[]", "{}", DecodedPayload::Kind::Empty, {}, ""},
        {R"(["AAEC"])", "{}", DecodedPayload::Kind::Raw, {0, 1, 2}, ""},
        {R"(["abcd"])", "{}", DecodedPayload::Kind::Raw, {0x69, 0xb7, 0x1d}, ""},
        {R"(["not base64!"])", "{}", DecodedPayload::Kind::Json, {}, "not base64!"},
        {R"(["AAE="])", "{}", DecodedPayload::Kind::Raw, {0, 1}, ""},
        {R"(["AAF="])", "{}", DecodedPayload::Kind::Json, {}, "AAF="},
        {R"([[0,1,2]])", "{}", DecodedPayload::Kind::Raw, {0, 1, 2}, ""},
        {R"([[1,300]])", "{}", DecodedPayload::Kind::Json, {}, "[1,300]"},
        {R"([{"b":1,"a":2}])", "{}", DecodedPayload::Kind::Json, {}, R"({"a":2,"b":1})"},
        {R"([{"b" : [ 1 , {"z":null,"y":true} ]}])", "{}", DecodedPayload::Kind::Json, {}, R"({"b":[1,{"y":true,"z":null}]})"},
        {"[\"" + gz + "\"]", R"({"Transfer-Encoding":"gzip"})", DecodedPayload::Kind::Raw,
         std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'g', 'z', 'i', 'p'}, ""},
        {"[\"" + gz + "\"]", R"({"transfer-encoding":"gzip"})", DecodedPayload::Kind::Raw, gzip_bytes("hello gzip"), ""},
        {"[\"AAEC\"]", R"({"Transfer-Encoding":"identity"})", DecodedPayload::Kind::Raw, {0, 1, 2}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.payloads + row.headers);
        // The row's pieces are pasted into the frame as they stand, so each must be valid JSON on
        // its own.
        const auto p = payload_of(R"({"type":"message","uri":"u","headers":)" + row.headers + R"(,"payloads":)" + row.payloads + "}");
        EXPECT_EQ(p.kind, row.kind);
        EXPECT_EQ(p.raw, row.raw);
        EXPECT_EQ(p.json, row.json);
    }
    // A message may carry one payload at most. The text is compared whole, so its exact spelling
    // is part of the check.
    EXPECT_EQ(error_text([] { payload_of(R"({"type":"message","uri":"u","payloads":["AAEC","AAEC"]})"); }),
              "payload had more then one value. had 2 values");
    // A gzip header with bytes that are not gzip, and a truncated member.
    const std::string gz_frame = R"({"type":"message","uri":"u","headers":{"Transfer-Encoding":"gzip"},"payloads":[")";
    // "AAEC" passes the base64 step and fails only at the gzip step. Calling rfind with position 0
    // and comparing with 0 tests that the text starts with the prefix.
    EXPECT_EQ(error_text([&] { payload_of(gz_frame + "AAEC\"]}"); }).rfind("gzip decoding failed: ", 0), 0u);
    auto cut = gzip_bytes(std::string(5000, 'q') + "tail");
    // A gzip member ends in eight bytes of checksum and length. Removing six leaves the compressed
    // data whole but the trailer incomplete, so a decoder that stopped once it had all the output
    // would miss the damage.
    cut.resize(cut.size() - 6);
    EXPECT_EQ(error_text([&] { payload_of(gz_frame + b64(cut) + "\"]}"); }).rfind("gzip decoding failed: ", 0), 0u);
    // The check above already proves that this frame throws; this block reads the error's kind.
    try {
        payload_of(gz_frame + "AAEC\"]}");
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::FailedPrecondition);
    }
    // A python-made member decodes the same.
    const std::string py = orvex::test::run_python(
        "import sys, gzip, base64\nsys.stdout.write(base64.b64encode(gzip.compress(b'from python' * 3)).decode())", "");
    // The script writes base64 without a line break, so its output can go straight into the JSON
    // string.
    const auto p = payload_of(gz_frame + py + "\"]}");
    EXPECT_EQ(std::string(p.raw.begin(), p.raw.end()), "from pythonfrom pythonfrom python");
}

TEST(OrvexDealerProtocol, GzipBombStopsEarly) {
    // 1 GiB of zeros compresses to about 1 MB; decoding stops at the limit in milliseconds.
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    // Level 1 with Z_RLE keeps compressing a long run of zeros quick.
    deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_RLE);
    // One block of 1 MiB is fed 1024 times, which gives 1 GiB of input without ever holding it in
    // memory.
    std::vector<std::uint8_t> zeros(1 << 20, 0), out;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (int i = 0; i < 1024; ++i) {
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(zeros.size());
        // A full output buffer means deflate may have more to write, so the loop repeats until
        // some room is left; only then has the current block been consumed.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            // Only the last block, number 1023, is sent with Z_FINISH, which writes the end of the
            // stream and the trailer. Without it the input would be a truncated member and fail
            // for another reason.
            deflate(&z, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    const auto start = std::chrono::steady_clock::now();
    // Calls the decoding step directly, with no frame or base64 around it, so the time measured is
    // that of the decompression.
    const std::string text = error_text([&] { undo_transfer_encoding({{"Transfer-Encoding", "gzip"}}, out); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The limit is 16 * 1024 * 1024 = 16777216 bytes, a sixty-fourth of what the stream would
    // expand to. The time bound above would catch a decoder that expands everything first and
    // checks the size afterwards.
    EXPECT_NE(text.find("gzip decoding failed: decompressed size exceeds 16777216 bytes"), std::string::npos) << text;
}

TEST(OrvexDealerProtocol, RequestsAndCommands) {
    // Builds the wire request by hand and skips the envelope parser. The headers argument works as
    // a switch and its text is not read: anything other than "{}" compresses the body and sets the
    // gzip header.
    auto request = [](const std::string& body, const std::string& headers = "{}") {
        WebsocketRequest r;
        r.key = "k";
        r.message_ident = "hm://connect-state/v1/player/command";
        r.compressed = b64(body);
        r.headers = {};
        // The comma joins both assignments under the one condition, so the header and the
        // compressed body are set together or not at all.
        if (headers != "{}") r.headers["Transfer-Encoding"] = "gzip", r.compressed = b64(gzip_bytes(body));
        return request_from_wire(r);
    };
    const std::string lp = R"("logging_params":{"command_id":"c1","interaction_ids":["i"]})";
    // An empty logging_params object is enough, but for pause leaving it out or giving null makes
    // the command unknown, as two rows below show. The update_context row is accepted without it.
    const std::string elp = R"("logging_params":{})";
    // A TransferState whose playback is paused (field 2 { field 4: 1 }).
    const std::string transfer_data = "EgIgAQ==";
    struct Row {
        std::string command;
        std::string text;
    };
    // Absent and null differ: transfer without data is accepted, data null is not. Data must be
    // padded base64 of a readable TransferState. An endpoint may be a number: 2 is pause, while 14
    // is past the last kind. Names are case-sensitive. In a play context an unknown field is
    // skipped, but a known one of the wrong type, such as url 1, spoils the command. A seek value
    // must be a whole number from 0 to 4294967295.
    const std::vector<Row> rows = {
        {R"({"endpoint":"transfer","data":")" + transfer_data +
             R"(","options":{"restore_paused":"pause"},"from_device_identifier":"d",)" + lp + "}",
         "endpoint: transfer"},
        {R"({"endpoint":"transfer","options":{},"from_device_identifier":"d",)" + elp + "}", "endpoint: transfer"},
        {R"({"endpoint":"transfer","data":null,"options":{},"from_device_identifier":"d",)" + elp + "}",
         "endpoint: unknown transfer"},
        {R"({"endpoint":"transfer","data":"EgIgAQ","options":{},"from_device_identifier":"d",)" + elp + "}",
         "endpoint: unknown transfer"},
        {R"({"endpoint":"transfer","data":"AAEC","options":{},"from_device_identifier":"d",)" + elp + "}",
         "endpoint: unknown transfer"},
        {R"({"endpoint":"transfer","data":")" + transfer_data + R"(","options":{},)" + elp + "}", "endpoint: unknown transfer"},
        {R"({"endpoint":"play","context":{"uri":"spotify:album:a","url":1,"future":[1]},"play_origin":{"featureIdentifier":"f"},"options":{"skip_to":{"track_index":2}},)" +
             elp + "}",
         "endpoint: unknown play"},
        {R"({"endpoint":"play","context":{"uri":"spotify:album:a","future":[1]},"play_origin":{"featureIdentifier":"f"},"options":{"skip_to":{"track_index":2}},)" +
             elp + "}",
         "endpoint: play"},
        {R"({"endpoint":"play","context":null,"play_origin":{},"options":{},)" + elp + "}", "endpoint: unknown play"},
        {R"({)" + elp + R"(,"endpoint":"pause"})", "endpoint: pause"},
        {R"({"endpoint":2,)" + elp + "}", "endpoint: pause"},
        {R"({"endpoint":14,)" + elp + "}", "endpoint: unknown ???"},
        {R"({"endpoint":"Pause",)" + elp + "}", "endpoint: unknown Pause"},
        {R"({"endpoint":"pause"})", "endpoint: unknown pause"},
        {R"({"endpoint":"pause","logging_params":null})", "endpoint: unknown pause"},
        {R"(["resume"])", "endpoint: unknown ???"},
        {R"({)" + elp + "}", "endpoint: unknown ???"},
        {R"({"endpoint":"skip_prev","endpoint":"resume",)" + elp + "}", "endpoint: unknown skip_prev"},
        {R"({"endpoint":"foo"})", "endpoint: unknown foo"},
        {R"({"endpoint":"seek_to","value":1.5,"position":1,)" + elp + "}", "endpoint: unknown seek_to"},
        {R"({"endpoint":"seek_to","value":-1,"position":1,)" + elp + "}", "endpoint: unknown seek_to"},
        {R"({"endpoint":"seek_to","value":4294967296,"position":1,)" + elp + "}", "endpoint: unknown seek_to"},
        {R"({"endpoint":"seek_to","value":4294967295,"position":0,)" + elp + "}", "endpoint: seek_to"},
        {R"({"endpoint":"set_shuffling_context","value":true,)" + elp + "}", "endpoint: set_shuffling_context"},
        {R"({"endpoint":"set_repeating_track","value":false,)" + elp + "}", "endpoint: set_repeating_track"},
        {R"({"endpoint":"set_repeating_context","value":true,)" + elp + "}", "endpoint: set_repeating_context"},
        {R"({"endpoint":"add_to_queue","track":{"uri":"spotify:track:t"},)" + elp + "}", "endpoint: add_to_queue"},
        {R"({"endpoint":"set_queue","next_tracks":[{"uri":"a"},5,{"uri":"b","future":true}],"prev_tracks":[],"queue_revision":"r",)" +
             elp + "}",
         "endpoint: set_queue"},
        {R"({"endpoint":"set_queue","next_tracks":{},"prev_tracks":[],"queue_revision":"r",)" + elp + "}",
         "endpoint: unknown set_queue"},
        {R"({"endpoint":"set_queue","next_tracks":null,"prev_tracks":[],"queue_revision":"r",)" + elp + "}",
         "endpoint: unknown set_queue"},
        {R"({"endpoint":"set_options",)" + elp + "}", "endpoint: set_options"},
        {R"({"endpoint":"set_options","options":{"only_for_local_device":false,"override_restrictions":true},)" + elp + "}",
         "endpoint: unknown set_options"},
        {R"({"endpoint":"update_context","context":{"uri":"u"},"session_id":"s"})", "endpoint: update_context"},
        {R"({"endpoint":"skip_next",)" + elp + "}", "endpoint: skip_next"},
        {R"({"endpoint":"skip_next","track":null,)" + elp + "}", "endpoint: unknown skip_next"},
        {R"({"endpoint":"skip_prev",)" + elp + "}", "endpoint: skip_prev"},
        {R"({"endpoint":"resume",)" + elp + "}", "endpoint: resume"},
        {R"("play")", "endpoint: unknown ???"},
        {R"(17)", "endpoint: unknown ???"},
    };
    for (const Row& row : rows) {
        // An unreadable command does not fail its request: message_id and sent_by_device_id must
        // come through for each row, the unknown ones included.
        const Request r = request(R"({"message_id":7,"sent_by_device_id":"dev","command":)" + row.command + "}");
        EXPECT_EQ(r.command.text(), row.text) << row.command;
        EXPECT_EQ(r.message_id, 7u);
        EXPECT_EQ(r.sent_by_device_id, "dev");
    }
    // Wraps a command in a minimal request. The checks below pick rows by index, so a row added
    // anywhere but at the end of the table shifts what they test.
    auto command_of = [&](const std::string& command) {
        return request(R"({"message_id":1,"sent_by_device_id":"d","command":)" + command + "}").command;
    };
    // The command is kept in a local because params refers to data inside it.
    const Command pause = command_of(rows[9].command);
    const auto& params = std::get<PauseCommand>(pause.record).logging_params;
    // An empty logging_params object must leave each of its fields unset, not filled with
    // defaults.
    EXPECT_FALSE(params.interaction_ids || params.device_identifier || params.command_initiated_time ||
                 params.page_instance_ids || params.command_id);
    const Request seek = request(R"({"message_id":1,"sent_by_device_id":"d","command":{"endpoint":"seek_to","value":5,"position":9,"logging_params":{}}})");
    // Value and position were given different numbers, 5 and 9, so mixing up the two fields would
    // show.
    EXPECT_EQ(std::get<SeekToCommand>(seek.command.record).position, 9u);
    // This body goes through the gzip path, which shows that a request's Transfer-Encoding header
    // is undone before its JSON is read.
    const Request shuffle = request(R"({"message_id":1,"sent_by_device_id":"d","command":{"endpoint":"set_shuffling_context","value":true,"logging_params":{}}})", "gzip");
    EXPECT_EQ(shuffle.command.kind, CommandKind::SetShufflingContext);
    EXPECT_TRUE(std::get<SetValueCommand>(shuffle.command.record).value);
    const Command transfer = command_of(rows[0].command);
    // Stops the test if data is missing, since the next line dereferences it.
    ASSERT_TRUE(std::get<TransferCommand>(transfer.record).data);
    // The data is stored as a decoded message, not as base64 text, so the paused flag can be read
    // from it directly.
    EXPECT_TRUE(std::get<TransferCommand>(transfer.record).data->playback().is_paused());
    EXPECT_EQ(*std::get<TransferCommand>(transfer.record).logging_params.command_id, "c1");
    EXPECT_FALSE(std::get<TransferCommand>(command_of(rows[1].command).record).data);
    // The JSON key featureIdentifier in camel case has to fill the feature_identifier field.
    const Command play = command_of(rows[7].command);
    EXPECT_EQ(std::get<PlayCommand>(play.record).context->uri(), "spotify:album:a");
    EXPECT_EQ(std::get<PlayCommand>(play.record).play_origin->feature_identifier(), "f");
    EXPECT_FALSE(std::get<SkipNextCommand>(command_of(rows[33].command).record).track);
    const Command queue = command_of(rows[27].command);
    const auto& next = std::get<SetQueueCommand>(queue.record).next_tracks;
    // Three entries were sent: the number 5 is dropped without spoiling the command, and the entry
    // with an unknown field is kept. The size is asserted first because the lines after it index
    // the list.
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0]->uri(), "a");
    EXPECT_EQ(next[1]->uri(), "b");
    const auto& set_options = std::get<SetOptionsCommand>(command_of(rows[30].command).record);
    EXPECT_FALSE(set_options.shuffling_context || set_options.repeating_context || set_options.repeating_track ||
                 set_options.options);

    // Faults outside the command fail the whole request, unlike the unknown commands above. The
    // number 4294967296 is one more than 32 unsigned bits hold; the other bodies have a negative
    // or fractional id, lack a field or are not an object with the needed fields.
    for (const std::string& body : {std::string(R"({"message_id":4294967296,"sent_by_device_id":"d","command":{}})"),
                                    std::string(R"({"message_id":-1,"sent_by_device_id":"d","command":{}})"),
                                    std::string(R"({"message_id":1.5,"sent_by_device_id":"d","command":{}})"),
                                    std::string(R"({"message_id":1,"sent_by_device_id":"d"})"),
                                    std::string(R"({"message_id":1,"command":{}})"), std::string(R"([1,"d"])"),
                                    std::string(R"("text")")}) {
        EXPECT_EQ(error_text([&] { request(body); }).rfind("deserialization failed: ", 0), 0u) << body;
    }
    WebsocketRequest bad;
    // A space is not in the base64 alphabet, so this fails before any JSON is read.
    bad.compressed = "not base64";
    EXPECT_EQ(error_text([&] { request_from_wire(bad); }).rfind("base64 decoding failed: ", 0), 0u);
    // This is proper base64, but the bytes FF FE are not valid UTF-8 and so cannot be JSON; the
    // failure comes one step later than above.
    bad.compressed = b64(std::string("\xff\xfe"));
    try {
        request_from_wire(bad);
        // Reached only if nothing was thrown, so a silent success cannot pass.
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::FailedPrecondition);
    }
}

TEST(OrvexDealerProtocol, ReplyAndConsumerViews) {
    // The quote in the key must be escaped or the reply would not be valid JSON. The whole text is
    // compared, which also fixes the field order key, payload, type.
    EXPECT_EQ(reply_frame("k\"x", true), R"({"key":"k\"x","payload":{"success":true},"type":"reply"})");
    EXPECT_EQ(reply_frame("word", false), R"({"key":"word","payload":{"success":false},"type":"reply"})");
    DecodedPayload raw;
    raw.kind = DecodedPayload::Kind::Raw;
    raw.raw = {1, 2};
    EXPECT_EQ(payload_bytes(raw), raw.raw);
    try {
        // Asking for JSON does not convert a raw payload; it is an error whose text lists the
        // bytes one per line.
        payload_json(raw);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unavailable);
        EXPECT_EQ(e.error()->display(), "received unexpected data Raw(\n    [\n        1,\n        2,\n    ],\n)");
    }
}

}  // namespace
