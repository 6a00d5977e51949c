// Dealer frame decoding: a message frame of about 100 KB (base64 of gzip of 300 KB of JSON) through
// parse_dealer_frame and message_payload_from_wire, and a gzip request carrying a 200-track "play"
// through parse_dealer_frame and request_from_wire, beside nlohmann's parser, EVP_DecodeBlock and
// zlib doing the same work on the same bytes (for the request, its JSON body parsed too). Prints
// microseconds per frame and our time over the reference's. Goal: at most 1.5x.
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "orvex/core/src/dealer/Protocol.h"
#include "orvex/core/src/json/JsonRecord.h"
#include "tests/orvex/support/Gzip.h"

using namespace orvex::core;
using Clock = std::chrono::steady_clock;

namespace {

// A cluster-like JSON document of about `size` bytes, compressible about 4 to 1.
std::string cluster(std::size_t size) {
    std::string out = "{\"devices\":[";
    std::uint32_t seed = 12345;
    // A linear congruential step that wraps at 32 bits; the fixed seed keeps the document the same
    // from run to run while its hex digits stay hard to compress.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    // An item is at most 199 characters and the closing adds 2, so stopping at size - 200 keeps
    // the result within size: for 300,000 the loop ends at 299,800 or more. The subtraction is
    // unsigned, so size must be at least 200.
    for (int i = 0; out.size() < size - 200; ++i) {
        char item[200];
        std::snprintf(item, sizeof item,
                      "%s{\"device_id\":\"%08x%08x\",\"name\":\"Device %d\",\"volume\":%u,\"session\":\"%08x%04x\",\"capabilities\":{\"can_be_player\":true}}",
                      i ? "," : "", next(), next(), i, next() % 65536, next(), next() % 65536);
        out += item;
    }
    return out + "]}";
}

// Returns the whole frame with the body gzipped and base64-encoded inside it, and leaves the plain
// JSON in body so that dealer_bench can print its size.
std::string play_request(std::string& body) {
    std::string tracks;
    for (int i = 0; i < 200; ++i) {
        char t[160];
        // Zero padding gives each id 22 characters, the length of a base62 Spotify id; i = 2 ends
        // in 15838. The multiplier keeps the ids distinct.
        std::snprintf(t, sizeof t, "%s{\"uri\":\"spotify:track:%022d\",\"uid\":\"u%05d\",\"metadata\":{\"is_queued\":\"false\"}}",
                      i ? "," : "", i * 7919, i);
        tracks += t;
    }
    body = R"({"message_id":7,"sent_by_device_id":"device","command":{"endpoint":"play","context":{"uri":"spotify:playlist:p","pages":[{"tracks":[)" +
           tracks + R"(]}]},"play_origin":{"feature_identifier":"bench"},"options":{"skip_to":{"track_index":3}},"logging_params":{"command_id":"c"}}})";
    return R"({"type":"request","key":"k","message_ident":"hm://connect-state/v1/player/command","headers":{"Transfer-Encoding":"gzip"},"payload":{"compressed":")" +
           base64_encode(orvex::test::gzip_bytes(body)) + R"("}})";
}

// The reference: base64 with EVP_DecodeBlock, then gunzip with zlib.
std::vector<std::uint8_t> reference_unpack(const std::string& text) {
    // Four base64 characters carry three bytes; the 3 extra bytes are slack.
    std::vector<std::uint8_t> packed(text.size() / 4 * 3 + 3);
    // EVP_DecodeBlock counts padding as decoded zero bytes, so n is a multiple of 3. "QQ==" gives
    // n = 3 with pad = 2, and the resize below keeps the one real byte.
    int n = EVP_DecodeBlock(packed.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    std::size_t pad = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
    packed.resize(static_cast<std::size_t>(n) - pad);
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // wrapper.
    inflateInit2(&z, 16 + MAX_WBITS);
    // A first guess at the unpacked size; data that packs tighter than 6 to 1 makes the loop below
    // grow it.
    std::vector<std::uint8_t> out(packed.size() * 6);
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    for (;;) {
        // Set again on each pass, because the resize may have moved the buffer; total_out is where
        // the output so far ends.
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) break;
        if (r != Z_OK && r != Z_BUF_ERROR) break;
        // The whole input was handed over before the first call, so for a complete stream,
        // stopping short of its end means that the output is full. Doubling keeps the number of
        // regrowths small.
        out.resize(out.size() * 2);
    }
    // Cuts the unused tail, so the size is that of the unpacked data.
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Gives the mean over the rounds, not the best one: 200 rounds in 60 ms are 300 us each. The first
// call stays outside the timing.
template <class F>
double micros_per(int rounds, F f) {
    f();  // warm
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

}  // namespace

void dealer_bench() {
    const auto packed = orvex::test::gzip_bytes(cluster(300'000));
    const std::string message = R"({"type":"message","uri":"hm://connect-state/v1/cluster","headers":{"Transfer-Encoding":"gzip"},"payloads":[")" +
                                base64_encode(packed) + R"("]})";
    // Each timed body adds something from its result here, and the check at the end reads it, so
    // the decoding cannot be dropped as unused.
    std::size_t sink = 0;
    const double ours_message = micros_per(200, [&] {
        auto parsed = parse_dealer_frame(message);
        sink += message_payload_from_wire(std::get<WebsocketMessage>(parsed)).raw.size();
    });
    const double reference_message = micros_per(200, [&] {
        const auto value = nlohmann::json::parse(message);
        // get_ref hands over the parsed string without a copy, which would otherwise count against
        // the reference.
        sink += reference_unpack(value["payloads"][0].get_ref<const std::string&>()).size();
    });
    std::string body;
    const std::string request = play_request(body);
    const double ours_request = micros_per(1000, [&] {
        auto parsed = parse_dealer_frame(request);
        // The body's message_id is 7, so 1,000 rounds and the warm-up add 7,007 to the sink; the
        // reference below adds the same.
        sink += request_from_wire(std::get<WebsocketRequest>(parsed)).message_id;
    });
    const double reference_request = micros_per(1000, [&] {
        const auto value = nlohmann::json::parse(request);
        const auto unpacked = reference_unpack(value["payload"]["compressed"].get_ref<const std::string&>());
        // The unpacked body is parsed as a second document, because the frame carries it only as
        // packed text.
        sink += nlohmann::json::parse(unpacked.begin(), unpacked.end())["message_id"].get<std::uint32_t>();
    });
    std::printf("dealer decode: message frame %zu bytes (gzip %zu of 300000): %.1f us, reference %.1f us, ratio %.2fx (goal <= 1.5x)\n",
                message.size(), packed.size(), ours_message, reference_message, ours_message / reference_message);
    std::printf("dealer decode: 200-track play request frame %zu bytes (body %zu): %.1f us, reference %.1f us, ratio %.2fx (goal <= 1.5x)\n",
                request.size(), body.size(), ours_request, reference_request, ours_request / reference_request);
    // The message payload sizes and ids summed above are positive when decoding works, so zero
    // means that no pass yielded data.
    if (sink == 0) std::printf("nothing decoded\n");
}
