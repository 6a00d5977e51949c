// The audio encodings the service lists for a track or episode, and the map of file ids by format.
#pragma once

#include <string_view>
#include <unordered_map>

#include "orvex/core/src/id/SpotifyId.h"

namespace orvex::protocol::metadata {
class AudioFile;
}

namespace orvex::metadata {

// Declared in the order of the numbers on the wire, which they carry.
enum class AudioFileFormat {
    OGG_VORBIS_96 = 0,
    OGG_VORBIS_160 = 1,
    OGG_VORBIS_320 = 2,
    MP3_256 = 3,
    MP3_320 = 4,
    MP3_160 = 5,
    MP3_96 = 6,
    MP3_160_ENC = 7,
    AAC_24 = 8,
    AAC_48 = 9,
    FLAC_FLAC = 16,
    XHE_AAC_24 = 18,
    XHE_AAC_16 = 19,
    XHE_AAC_12 = 20,
    FLAC_FLAC_24BIT = 22,
};

// "OGG_VORBIS_320", ...
std::string_view to_string(AudioFileFormat format) noexcept;

// At most one file per format.
using AudioFiles = std::unordered_map<AudioFileFormat, core::FileId>;

// Adds one message to `files`: a file without format or with a number that names no format is
// left out with a trace line (target orvex_metadata::audio::file); a later file of a format
// replaces an earlier one.
void add_audio_file(AudioFiles& files, const protocol::metadata::AudioFile& message);

}  // namespace orvex::metadata
