// The encrypted frames of the access-point connection: command byte, 16-bit big-endian length,
// payload, 4-byte MAC. Header and payload are encrypted under a per-frame nonce (the frame's
// number in its direction); the MAC covers them. The two directions share nothing, so the sending
// and receiving halves may run on different threads, each driven by one task at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvex/core/src/connection/ByteBuffer.h"
#include "orvex/core/src/connection/Shannon.h"

namespace orvex::core {

enum class PacketCommand : std::uint8_t {
    SecretBlock = 0x02,
    Ping = 0x04,
    StreamChunk = 0x08,
    StreamChunkRes = 0x09,
    ChannelError = 0x0a,
    ChannelAbort = 0x0b,
    Unknown0x0f = 0x0f,
    Unknown0x10 = 0x10,
    Image = 0x19,
    CountryCode = 0x1b,
    UnknownDataAllZeros = 0x1f,
    Pong = 0x49,
    PongAck = 0x4a,
    Pause = 0x4b,
    Unknown0x4f = 0x4f,
    ProductInfo = 0x50,
    LegacyWelcome = 0x69,
    PreferredLocale = 0x74,
    LicenseVersion = 0x76,
    TrackEndedTime = 0x82,
    Login = 0xab,
    APWelcome = 0xac,
    AuthFailure = 0xad,
    MercuryReq = 0xb2,
    MercurySub = 0xb3,
    MercuryUnsub = 0xb4,
    MercuryEvent = 0xb5,
    Unknown0xb6 = 0xb6,
};

// The command of a byte, or nothing for a byte that is no PacketCommand.
std::optional<PacketCommand> packet_command(std::uint8_t byte) noexcept;
std::string_view name(PacketCommand command) noexcept;

struct Packet {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
};

class ApCodec {
public:
    static constexpr std::size_t max_payload = 65535;

    // Both keys 32 bytes.
    ApCodec(std::span<const std::uint8_t> send_key, std::span<const std::uint8_t> receive_key);

    // Appends one frame of 3 + N + 4 bytes. A payload over 65535 bytes throws
    // Error(InvalidArgument) and writes nothing, leaving the nonce as it was.
    void encode(std::uint8_t command, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
    // One packet taken off the front of `in`, or nothing while more bytes are needed (a header
    // already read is kept). Throws the I/O error "MAC mismatch" (invalid data) for a frame that
    // fails its check; the stream cannot be trusted after that.
    std::optional<Packet> decode(ByteBuffer& in);

    std::uint32_t encode_nonce() const noexcept { return encode_nonce_; }
    std::uint32_t decode_nonce() const noexcept { return decode_nonce_; }
    // True while no part of a frame has been taken off the input.
    bool between_frames() const noexcept { return !pending_.has_value(); }

private:
    Shannon encode_cipher_;
    std::uint32_t encode_nonce_ = 0;
    Shannon decode_cipher_;
    std::uint32_t decode_nonce_ = 0;
    struct Payload {
        std::uint8_t command;
        std::size_t size;
    };
    std::optional<Payload> pending_;  // Header state when empty
};

}  // namespace orvex::core
