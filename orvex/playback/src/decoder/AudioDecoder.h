// The player's decoder interface: the next packet of interleaved stereo samples at 44100 Hz with
// its position, or a seek. Used by one thread at a time (the load thread, then the player thread);
// both operations may block on reads of the audio file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "orvex/core/src/error/Error.h"
#include "orvex/playback/src/sink/DecodedPacket.h"

namespace orvex::playback {

struct PacketPosition {
    std::uint32_t position_ms = 0;
    // One or more damaged packets were skipped to reach this one.
    bool skipped = false;
};

// "Packet Decoder Error: <text>"; converts to an Error of kind Aborted.
class DecoderError final : public core::ErrorSource {
public:
    explicit DecoderError(std::string text) : text_(std::move(text)) {}
    const std::string& text() const noexcept { return text_; }
    core::ErrorKind error_kind() const noexcept { return core::ErrorKind::Aborted; }
    std::string display() const override { return "Packet Decoder Error: " + text_; }
    std::string debug() const override { return "DecoderError(" + core::debug_quote(text_) + ")"; }

private:
    std::string text_;
};

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    // The position reached (never beyond the duration). Throws core::Error carrying a DecoderError (kind Aborted).
    virtual std::uint32_t seek(std::uint32_t position_ms) = 0;
    // The next packet (always Samples), or nothing at the end of the stream. Throws core::Error carrying a DecoderError (kind Aborted).
    virtual std::optional<std::pair<PacketPosition, DecodedPacket>> next_packet() = 0;
};

}  // namespace orvex::playback
