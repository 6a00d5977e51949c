// The dealer's frame reader under libFuzzer. The first byte picks the road: even bytes give the
// rest to the frame reader as a frame's text, and a message's payload to its decoder (base64, the
// gzip transfer encoding, JSON); odd bytes put the rest into a request's payload (gzipped first
// when bit 1 is set) and read the command inside. Every failure must be an orvex Error, and no
// decoded payload may exceed the gunzip limit.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvex/core/src/dealer/Protocol.h"
#include "orvex/core/src/json/JsonRecord.h"

using namespace orvex::core;

namespace {

std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::vector<std::uint8_t> out(deflateBound(&z, size) + 32);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void check(const DecodedPayload& payload) {
    if (payload.raw.size() > max_gunzip_size) std::abort();
    (void)payload.debug();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] % 2 == 0) {
            auto parsed = parse_dealer_frame(rest);
            if (auto* message = std::get_if<WebsocketMessage>(&parsed)) {
                check(message_payload_from_wire(*message));
            } else {
                const auto request = request_from_wire(std::get<WebsocketRequest>(parsed));
                (void)request.command.text();
            }
        } else {
            WebsocketRequest request;
            request.key = "k";
            request.message_ident = "hm://connect-state/v1/player/command";
            std::vector<std::uint8_t> body(data + 1, data + size);
            if (data[0] & 2) {
                request.headers["Transfer-Encoding"] = "gzip";
                body = gzip(body.data(), body.size());
            }
            request.compressed = base64_encode(body);
            const auto decoded = request_from_wire(request);
            (void)decoded.command.text();
            (void)reply_frame(request.key, true);
        }
    } catch (const Error&) {
    }
    return 0;
}
