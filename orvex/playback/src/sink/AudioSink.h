// The player's audio output. The player calls begin and finish strictly alternating, and writes
// only between a begin and the following finish; all three only from the player thread. A write
// returns once the sink has taken the whole packet, so a sink draining at real-time speed paces
// playback. Failures are SinkErrors; a sink keeps no hidden error state.
#pragma once

#include <string>

#include "orvex/core/src/error/Error.h"
#include "orvex/playback/src/sink/DecodedPacket.h"

namespace orvex::playback {

class Converter;

class SinkError final : public core::ErrorSource {
public:
    enum class Kind { NotConnected, ConnectionRefused, OnWrite, InvalidParameters, ChangingState };
    SinkError(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

    Kind kind() const noexcept { return kind_; }
    const std::string& cause() const noexcept { return cause_; }
    // "Audio Sink Error On Write: <cause>", ...
    std::string display() const override;
    // OnWrite("<cause>")
    std::string debug() const override;

private:
    Kind kind_;
    std::string cause_;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Each throws SinkError (not wrapped in core::Error). May block (a full pipe).
    virtual void begin() = 0;
    virtual void finish() = 0;
    // A Raw packet is discarded with success. The converter offers sample-format conversion with
    // the player's ditherer to sinks that need it.
    virtual void write_packet(DecodedPacket packet, Converter& converter) = 0;
};

}  // namespace orvex::playback
