/*
 * Turns loudness metadata into the linear factor by which a track's samples are scaled. The
 * metadata comes either from four floats at a fixed place in an audio file or from a list of
 * ReplayGain tags, and both routes fill the same NormalisationData. The calculation then picks the
 * album or the track pair, adds the pregain and converts decibels to a factor.
 */
#include <array>
#include <bit>
#include <cmath>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/error/IoError.h"
#include "orvex/playback/src/config/FloatText.h"
#include "orvex/playback/src/normalisation/NormalisationData.h"

namespace orvex::playback {

std::string NormalisationData::debug() const {
    return "NormalisationData { track_gain_db: " + float_debug(track_gain_db) + ", track_peak: " + float_debug(track_peak) +
           ", album_gain_db: " + float_debug(album_gain_db) + ", album_peak: " + float_debug(album_peak) + " }";
}

// A seek that lands elsewhere is logged and yields default data, while a file that ends within the
// 16 bytes throws, so callers must expect both outcomes.
NormalisationData NormalisationData::parse_from_file(ByteSource& file) {
    constexpr std::int64_t header_at = 144;
    const std::uint64_t position = file.seek(header_at, ByteSource::Whence::Start);
    if (position != static_cast<std::uint64_t>(header_at)) {
        static const auto log = core::logger("orvex_playback::player");
        log->error("NormalisationData::parse_from_file seeking to {} but position is now {}", header_at, position);
        log->error("Falling back to default (non-track and non-album) normalisation data.");
        return NormalisationData{};
    }
    std::array<std::uint8_t, 16> bytes{};
    // One read may return fewer bytes than asked for, so the loop asks for the rest until all 16
    // are there.
    for (std::size_t got = 0; got < bytes.size();) {
        const std::size_t n = file.read(std::span(bytes).subspan(got));
        if (n == 0) throw core::Error(core::IoError(core::IoCategory::UnexpectedEof, "failed to fill whole buffer"));
        got += n;
    }
    // Builds a little-endian float whatever the host's byte order: 00 00 80 3F becomes 0x3F800000,
    // which is 1.0.
    const auto value = [&](std::size_t at) {
        const std::uint32_t bits = std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                                   std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
        return static_cast<double>(std::bit_cast<float>(bits));
    };
    return NormalisationData{value(0), value(4), value(8), value(12)};
}

NormalisationData normalisation_from_tags(std::span<const ReplayGainTag> tags) {
    NormalisationData data;
    for (const ReplayGainTag& tag : tags) {
        const double* value = std::get_if<double>(&tag.value);
        // Skipped tags leave the default in place; when a key occurs twice, the later tag wins.
        if (!tag.key || !value) continue;
        switch (*tag.key) {
        case ReplayGainKey::TrackGain: data.track_gain_db = *value; break;
        case ReplayGainKey::TrackPeak: data.track_peak = *value; break;
        case ReplayGainKey::AlbumGain: data.album_gain_db = *value; break;
        case ReplayGainKey::AlbumPeak: data.album_peak = *value; break;
        }
    }
    return data;
}

double calculate_normalisation_factor(const PlaybackSettings& settings, const NormalisationData& data,
                                      bool auto_normalise_as_album) {
    if (!settings.normalisation) return 1.0;
    static const auto log = core::logger("orvex_playback::player");
    NormalisationType type = settings.normalisation_type;
    if (type == NormalisationType::Auto) type = auto_normalise_as_album ? NormalisationType::Album : NormalisationType::Track;
    const bool album = type == NormalisationType::Album;
    const double gain = album ? data.album_gain_db : data.track_gain_db;
    const double peak = album ? data.album_peak : data.track_peak;
    const double gain_db = gain + settings.normalisation_pregain_db;

    double factor;
    if (settings.normalisation_method == NormalisationMethod::Basic) {
        const double raw = std::pow(10.0, gain_db / 20.0);
        // The factor that brings the peak exactly to full scale. With 6 dB of gain and a peak of
        // 0.8, raw is about 2.0 and limit is 1.25, so f is 1.25 and the factor is then held at
        // 1.0.
        const double limit = 1.0 / peak;
        const double f = std::fmin(raw, limit);  // a NaN on one side yields the other
        if (f > 1.0) {
            log->info("Lowering gain by {:.2f} dB for the duration of this track to avoid potentially exceeding dBFS.",
                      20.0 * std::log10(f));
            factor = 1.0;
        } else {
            factor = f;
        }
    } else {
        // The peak plays no part here: the factor may exceed 1.0, and SamplePipeline's limiter
        // reduces what goes over the threshold.
        factor = std::pow(10.0, gain_db / 20.0);
        // With a threshold of -2 dBFS and a gain_db of -1 this is 1 dB; the factor 0.89 lies above
        // the threshold's 0.79, so the info line is logged.
        const double limited_db = std::abs(settings.normalisation_threshold_dbfs) + gain_db;
        if (factor > 1.0) {
            log->warn("This track may exceed dBFS by {:.2f} dB and be subject to {:.2f} dB of dynamic limiting at its peak.",
                      gain_db, limited_db);
        } else if (factor > std::pow(10.0, settings.normalisation_threshold_dbfs / 20.0)) {
            log->info("This track may be subject to {:.2f} dB of dynamic limiting at its peak.", limited_db);
        }
    }
    log->debug("Normalisation Data: {}", data.debug());
    log->debug("Calculated Normalisation Factor for {}: {:.2f}%", debug(type), factor * 100.0);
    return factor;
}

}  // namespace orvex::playback
