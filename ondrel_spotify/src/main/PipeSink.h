// The player's sound for the host: every sample as a little-endian 32-bit float, interleaved
// stereo at 44100 Hz, written to the audio descriptor. A full pipe blocks the write and so paces
// the player.
#pragma once

#include "orvex/playback/src/sink/AudioSink.h"

namespace ondrel_spotify {

class PipeSink final : public orvex::playback::AudioSink {
public:
    // Owns `fd` and closes it when destroyed; a negative `fd` (no audio descriptor) discards sound.
    explicit PipeSink(int fd) : fd_(fd) {}
    ~PipeSink() override;
    PipeSink(const PipeSink&) = delete;
    PipeSink& operator=(const PipeSink&) = delete;

    void begin() override {}
    void finish() override {}
    // Throws SinkError(OnWrite, <system message>) when a write fails; the rest of the packet is lost.
    void write_packet(orvex::playback::DecodedPacket packet, orvex::playback::Converter& converter) override;

private:
    int fd_;
};

}  // namespace ondrel_spotify
