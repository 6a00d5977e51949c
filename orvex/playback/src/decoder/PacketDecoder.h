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

// The descriptive tags of a local file.
struct LocalFileMetadata {
    std::optional<std::string> title;
    std::optional<std::string> language;
    std::optional<std::string> album;
    std::optional<std::string> artist;
    std::optional<std::string> album_artist;
    std::optional<std::uint32_t> track_number;
    std::optional<std::uint32_t> disc_number;
};

// What the local-file scan reads of a file: its artist, album and title tags and its length in
// whole seconds.
struct LocalFileProbe {
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> title;
    std::uint64_t duration_s = 0;
};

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
    // The title, language, album, artist, album artist, track and disc number of the same tags;
    // nothing when the file has no tags at all. A track or disc number that is not a plain
    // decimal number is logged and left absent.
    std::optional<LocalFileMetadata> local_file_metadata() const;

    struct Impl;

private:
    explicit PacketDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A frame count at 44100 Hz in whole milliseconds, saturated to 0 .. 4294967295: the position of a
// packet whose stream has no time base.
std::uint32_t position_ms_from_frames(std::int64_t frames) noexcept;

// Reads the tags and the untrimmed length of the default audio track of an MP3, MP4 or FLAC file
// without decoding it (`hint`: the file's extension). Throws core::Error of kind Internal:
// "Failed to probe file", "Failed to probe audio tags", "Failed to find an audio track" or
// "Failed to calculate track duration".
LocalFileProbe probe_local_file(std::unique_ptr<ByteSource> source, std::string_view hint);

// A track or disc number tag as an unsigned 32-bit decimal number (an optional leading "+", then
// digits only). Throws std::invalid_argument with the reason: "cannot parse integer from empty
// string", "invalid digit found in string" or "number too large to fit in target type".
std::uint32_t parse_tag_number(std::string_view text);

}  // namespace orvex::playback
