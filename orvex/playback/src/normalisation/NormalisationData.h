// A track's loudness values (ReplayGain gain and peak of the track and its album) and the gain
// factor that playback of the track applies to every sample.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "orvex/playback/src/config/PlaybackSettings.h"
#include "orvex/playback/src/decoder/ByteSource.h"

namespace orvex::playback {

struct NormalisationData {
    double track_gain_db = 0.0;
    double track_peak = 1.0;
    double album_gain_db = 0.0;
    double album_peak = 1.0;

    // NormalisationData { track_gain_db: 0.0, track_peak: 1.0, album_gain_db: 0.0, album_peak: 1.0 }
    std::string debug() const;

    // The four little-endian 32-bit floats at byte 144 of an audio file's header, in field order.
    // A seek that lands elsewhere gives the defaults after two error lines (target
    // orvex_playback::player). Moves the file's position; throws core::Error for a failed seek or
    // read, a file ending before byte 160 included.
    static NormalisationData parse_from_file(ByteSource& file);

    friend bool operator==(const NormalisationData&, const NormalisationData&) = default;
};

// One descriptive tag of an audio file as the decoder found it: its standard key when that is one
// of the four ReplayGain keys (nothing for any other key), and its value.
enum class ReplayGainKey { TrackGain, TrackPeak, AlbumGain, AlbumPeak };
struct ReplayGainTag {
    std::optional<ReplayGainKey> key;
    std::variant<double, std::string> value;
};

// The loudness values of a file's tags: the defaults, then every ReplayGain tag with a
// floating-point value sets its field, a later one replacing an earlier one; other tags and text
// values are skipped.
NormalisationData normalisation_from_tags(std::span<const ReplayGainTag> tags);

// The factor for one track: 1.0 with normalisation off (nothing logged); otherwise from the album
// or track pair (Auto: the album pair when `auto_normalise_as_album`), Basic capped at the peak and
// at 1.0, Dynamic uncapped; with the log lines of the target orvex_playback::player. Never throws.
double calculate_normalisation_factor(const PlaybackSettings& settings, const NormalisationData& data,
                                      bool auto_normalise_as_album);

}  // namespace orvex::playback
