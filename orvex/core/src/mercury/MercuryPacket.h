// The mercury packet layout, read without any session: a 16-bit sequence length, the sequence,
// a flags byte, a 16-bit part count and the parts (each a 16-bit length and its bytes), all
// big-endian. Reading never goes past the payload: a short packet fails with FailedPrecondition.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvex::core {

using Bytes = std::vector<std::uint8_t>;

struct MercuryPacketHead {
    Bytes sequence;
    std::uint8_t flags = 0;
    std::uint16_t part_count = 0;
    std::size_t parts_offset = 0;  // where the parts begin in the payload
};

// Throws Error(FailedPrecondition) when the payload is shorter than the head it declares.
MercuryPacketHead read_mercury_head(std::span<const std::uint8_t> payload);
// The parts after the head; throws Error(FailedPrecondition) for a part cut short.
std::vector<Bytes> read_mercury_parts(std::span<const std::uint8_t> payload, const MercuryPacketHead& head);

struct MercuryResponse {
    std::string uri;
    std::int32_t status_code = 0;
    std::vector<Bytes> payload;

    // MercuryResponse { uri: "...", status_code: 0, payload: [[1, 2], [3]] }
    std::string debug() const;
};

// Decodes the header part into a response with the remaining parts; a header that does not decode
// throws Error(FailedPrecondition).
MercuryResponse decode_mercury_response(std::vector<Bytes> parts);

}  // namespace orvex::core
