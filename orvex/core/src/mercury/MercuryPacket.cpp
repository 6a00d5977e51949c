/*
 * Cuts a mercury packet into its head and parts, and turns a finished message into a response.
 * Reader is the shared cursor: it checks the remaining length before each read and moves on
 * afterwards. read_mercury_head() runs first and records where the parts begin, and
 * read_mercury_parts() resumes from there. decode_mercury_response() works later, on parts that
 * may come from several packets.
 */
#include "orvex/core/src/mercury/MercuryPacket.h"

#include "mercury.pb.h"
#include "orvex/core/src/error/Error.h"

namespace orvex::core {
namespace {

struct Reader {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;

    void need(std::size_t n, const char* what) const {
        // The subtraction cannot wrap as long as `at` stays within the data, which holds because
        // it only advances after a check.
        if (data.size() - at < n) throw Error::failed_precondition(std::string("mercury packet too short for its ") + what);
    }
    std::uint16_t u16(const char* what) {
        need(2, what);
        // The high byte comes first: 01 02 gives 258.
        const auto v = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        return v;
    }
    Bytes bytes(std::size_t n, const char* what) {
        need(n, what);
        Bytes out(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return out;
    }
};

}  // namespace

MercuryPacketHead read_mercury_head(std::span<const std::uint8_t> payload) {
    Reader r{payload};
    MercuryPacketHead head;
    const auto length = r.u16("sequence length");
    head.sequence = r.bytes(length, "sequence");
    r.need(1, "flags");
    head.flags = payload[r.at++];
    head.part_count = r.u16("part count");
    // For 00 02 AA BB 01 00 01 the sequence is AA BB, flags is 1, one part is declared and the
    // offset is 7.
    head.parts_offset = r.at;
    return head;
}

std::vector<Bytes> read_mercury_parts(std::span<const std::uint8_t> payload, const MercuryPacketHead& head) {
    // The head must come from this same payload, since its offset is used unchecked as the
    // starting point.
    Reader r{payload, head.parts_offset};
    std::vector<Bytes> parts;
    parts.reserve(head.part_count);
    for (std::uint16_t i = 0; i < head.part_count; ++i) {
        const auto length = r.u16("part length");
        parts.push_back(r.bytes(length, "part"));
    }
    return parts;
}

std::string MercuryResponse::debug() const {
    std::string out = "MercuryResponse { uri: " + debug_quote(uri) + ", status_code: " + std::to_string(status_code) + ", payload: [";
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (i) out += ", ";
        out += "[";
        for (std::size_t j = 0; j < payload[i].size(); ++j) {
            if (j) out += ", ";
            out += std::to_string(payload[i][j]);
        }
        out += "]";
    }
    return out + "] }";
}

MercuryResponse decode_mercury_response(std::vector<Bytes> parts) {
    // This check also protects parts[0] and begin() + 1 below; a lone header part is fine and
    // gives an empty payload.
    if (parts.empty()) throw Error::failed_precondition("mercury message without a header part");
    orvex::protocol::mercury::Header header;
    if (!header.ParseFromArray(parts[0].data(), static_cast<int>(parts[0].size()))) {
        throw Error::failed_precondition("failed to decode the mercury header");
    }
    MercuryResponse response;
    response.uri = header.uri();
    response.status_code = header.status_code();
    response.payload.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    return response;
}

}  // namespace orvex::core
