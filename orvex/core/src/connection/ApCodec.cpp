/*
 * Encrypts and decrypts packet frames, with a separate cipher and frame counter for each
 * direction, and maps command bytes to names. encode appends a whole frame at once. decode works
 * in two steps, header first and then payload with MAC, and keeps the decrypted header in pending_
 * between calls until the rest has arrived. Each counter moves on once per frame, so both ends
 * must handle the frames in the same order with none left out.
 */
#include "orvex/core/src/connection/ApCodec.h"

#include <algorithm>
#include <array>

#include "orvex/core/src/error/Error.h"

namespace orvex::core {
namespace {

// Most significant byte first: frame 258 gives 00 00 01 02.
std::array<std::uint8_t, 4> nonce_bytes(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

}  // namespace

std::optional<PacketCommand> packet_command(std::uint8_t byte) noexcept {
    // This list has to be kept equal to the enumerators; a value added to the enum alone would
    // still come back as nothing.
    switch (byte) {
    case 0x02: case 0x04: case 0x08: case 0x09: case 0x0a: case 0x0b: case 0x0f: case 0x10:
    case 0x19: case 0x1b: case 0x1f: case 0x49: case 0x4a: case 0x4b: case 0x4f: case 0x50:
    case 0x69: case 0x74: case 0x76: case 0x82: case 0xab: case 0xac: case 0xad: case 0xb2:
    case 0xb3: case 0xb4: case 0xb5: case 0xb6:
        return static_cast<PacketCommand>(byte);
    default:
        return std::nullopt;
    }
}

std::string_view name(PacketCommand command) noexcept {
    switch (command) {
    case PacketCommand::SecretBlock: return "SecretBlock";
    case PacketCommand::Ping: return "Ping";
    case PacketCommand::StreamChunk: return "StreamChunk";
    case PacketCommand::StreamChunkRes: return "StreamChunkRes";
    case PacketCommand::ChannelError: return "ChannelError";
    case PacketCommand::ChannelAbort: return "ChannelAbort";
    case PacketCommand::Unknown0x0f: return "Unknown0x0f";
    case PacketCommand::Unknown0x10: return "Unknown0x10";
    case PacketCommand::Image: return "Image";
    case PacketCommand::CountryCode: return "CountryCode";
    case PacketCommand::UnknownDataAllZeros: return "UnknownDataAllZeros";
    case PacketCommand::Pong: return "Pong";
    case PacketCommand::PongAck: return "PongAck";
    case PacketCommand::Pause: return "Pause";
    case PacketCommand::Unknown0x4f: return "Unknown0x4f";
    case PacketCommand::ProductInfo: return "ProductInfo";
    case PacketCommand::LegacyWelcome: return "LegacyWelcome";
    case PacketCommand::PreferredLocale: return "PreferredLocale";
    case PacketCommand::LicenseVersion: return "LicenseVersion";
    case PacketCommand::TrackEndedTime: return "TrackEndedTime";
    case PacketCommand::Login: return "Login";
    case PacketCommand::APWelcome: return "APWelcome";
    case PacketCommand::AuthFailure: return "AuthFailure";
    case PacketCommand::MercuryReq: return "MercuryReq";
    case PacketCommand::MercurySub: return "MercurySub";
    case PacketCommand::MercuryUnsub: return "MercuryUnsub";
    case PacketCommand::MercuryEvent: return "MercuryEvent";
    case PacketCommand::Unknown0xb6: return "Unknown0xb6";
    }
    // Reached only by a value cast from a byte that matches no enumerator.
    return "Unknown";
}

ApCodec::ApCodec(std::span<const std::uint8_t> send_key, std::span<const std::uint8_t> receive_key)
    : encode_cipher_(send_key), decode_cipher_(receive_key) {}

void ApCodec::encode(std::uint8_t command, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
    // The length field has 16 bits. The test stands before the first change to out or the nonce,
    // so a refused payload does not put the two ends out of step.
    if (payload.size() > max_payload)
        throw Error::invalid_argument("packet payload of " + std::to_string(payload.size()) +
                                      " bytes exceeds 65535");
    const std::size_t start = out.size();
    // Frames already in out are kept. Resizing may move the storage, so the frame pointer is taken
    // afterwards. A 5-byte payload adds 3 + 5 + 4 = 12 bytes.
    out.resize(start + 3 + payload.size() + 4);
    std::uint8_t* frame = out.data() + start;
    frame[0] = command;
    // Big-endian length: 300 is written as 0x01 0x2c.
    frame[1] = static_cast<std::uint8_t>(payload.size() >> 8);
    frame[2] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), frame + 3);
    encode_cipher_.set_nonce(nonce_bytes(encode_nonce_++));
    // Header and payload go through the cipher in one run, and finish then writes the MAC for that
    // run. The MAC bytes themselves are not encrypted.
    encode_cipher_.encrypt({frame, 3 + payload.size()});
    encode_cipher_.finish({frame + 3 + payload.size(), 4});
}

std::optional<Packet> ApCodec::decode(ByteBuffer& in) {
    // The pending_ test keeps a header from being read twice while its payload is awaited; a
    // second pass would take payload bytes for a header and advance the nonce.
    if (!pending_ && in.size() >= 3) {
        std::array<std::uint8_t, 3> header;
        std::copy_n(in.readable().begin(), 3, header.begin());
        in.consume(3);
        decode_cipher_.set_nonce(nonce_bytes(decode_nonce_++));
        decode_cipher_.decrypt(header);
        pending_ = Payload{header[0], std::size_t{header[1]} << 8 | header[2]};
    }
    // No nonce is set here because the payload continues the cipher run begun by its header. An
    // empty payload still waits for its 4 MAC bytes.
    if (pending_ && in.size() >= pending_->size + 4) {
        const Payload frame = *pending_;
        pending_.reset();
        // These bytes lie in the input buffer and are decrypted in place, so payload and MAC are
        // copied out before consume releases them.
        auto bytes = in.readable().first(frame.size + 4);
        decode_cipher_.decrypt(bytes.first(frame.size));
        Packet packet{frame.command, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(frame.size))};
        std::array<std::uint8_t, 4> mac;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(frame.size), 4, mac.begin());
        in.consume(frame.size + 4);
        // The check comes after the whole frame has been decrypted and taken off the input, so a
        // mismatch throws with the frame gone and pending_ already empty.
        decode_cipher_.check_mac(mac);
        return packet;
    }
    return std::nullopt;
}

}  // namespace orvex::core
