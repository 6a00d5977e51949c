// The player's decoder over FFmpeg: Ogg Vorbis, MP3 and FLAC from a byte source (the loader's
// reader over a catalogue file, or a local file), 44100 Hz stereo only, as interleaved 64-bit
// samples with a millisecond position per packet. Gapless: the encoder delay and padding that a
// file declares (LAME header, Ogg granule positions) are cut off. Damaged packets are skipped with
// a warning; the end of the stream is an empty result. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvex/playback/src/decoder/AudioDecoder.h"
#include "orvex/playback/src/decoder/ByteSource.h"
#include "orvex/playback/src/normalisation/NormalisationData.h"

namespace orvex::playback {

class PacketDecoder final : public AudioDecoder {
public:
    // `hint`: a MIME type ("audio/ogg") or a file extension ("flac"); it weighs in the probe but
    // does not force a format. Throws core::Error carrying a DecoderError: the probe's failure,
    // "Could not retrieve default track", "Unsupported sample rate: <rate>", "Unsupported number of
    // channels: <layout>", or the byte source's own failure.
    static std::unique_ptr<PacketDecoder> create(std::unique_ptr<ByteSource> source, std::string_view hint);
    ~PacketDecoder() override;

    std::uint32_t seek(std::uint32_t position_ms) override;
    std::optional<std::pair<PacketPosition, DecodedPacket>> next_packet() override;

    // The ReplayGain values of the file's tags (container and stream merged); nothing when the file
    // has no tags at all.
    std::optional<NormalisationData> normalisation_data() const;

    struct Impl;

private:
    explicit PacketDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A frame count at 44100 Hz in whole milliseconds, saturated to 0 .. 4294967295: the position of a
// packet whose stream has no time base.
std::uint32_t position_ms_from_frames(std::int64_t frames) noexcept;

}  // namespace orvex::playback
