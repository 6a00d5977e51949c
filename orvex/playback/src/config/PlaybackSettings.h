// The player's settings, fixed for the life of a player. The defaults are the plugin's start-up
// values: no local folders, no position reports, normalisation off (Dynamic, Auto, pregain 0 dB,
// threshold -2 dBFS, attack 5 ms, release 100 ms, knee 5 dB), the triangular ditherer, gapless on,
// passthrough off and 320 kbit/s.
#pragma once

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::playback {

enum class NormalisationType { Album, Track, Auto };
enum class NormalisationMethod { Basic, Dynamic };
// 0: 96, 1: 160, 2: 320 kbit/s.
enum class Bitrate { Bitrate96 = 0, Bitrate160 = 1, Bitrate320 = 2 };

// "Album", "Track", "Auto"; "Basic", "Dynamic".
std::string debug(NormalisationType type);
std::string debug(NormalisationMethod method);

// The sample-format converter's noise source. Used by the player thread only.
class Ditherer {
public:
    virtual ~Ditherer() = default;
    virtual std::string name() const = 0;
    virtual double noise() = 0;
};

using DithererBuilder = std::function<std::unique_ptr<Ditherer>()>;

// Builds the triangular ditherer ("tpdf"), seeded from the operating system.
DithererBuilder triangular_ditherer();

// A per-sample smoothing coefficient for a time constant (88200 interleaved samples per second).
inline double duration_to_coefficient(std::chrono::duration<double> t) { return std::exp(-1.0 / (t.count() * 88200.0)); }
// Its inverse; `coefficient` must be at least 0 and below 1.
inline std::chrono::duration<double> coefficient_to_duration(double coefficient) {
    return std::chrono::duration<double>(-1.0 / std::log(coefficient) / 88200.0);
}

struct PlaybackSettings {
    std::vector<std::filesystem::path> local_file_dirs;
    std::optional<std::chrono::milliseconds> position_report_interval;
    double normalisation_pregain_db = 0.0;
    double normalisation_threshold_dbfs = -2.0;
    double normalisation_attack_cf = std::exp(-1.0 / 441.0);
    double normalisation_release_cf = std::exp(-1.0 / 8820.0);
    double normalisation_knee_db = 5.0;
    std::optional<DithererBuilder> ditherer = triangular_ditherer();
    bool gapless = true;
    bool passthrough = false;
    bool normalisation = false;
    NormalisationMethod normalisation_method = NormalisationMethod::Dynamic;
    Bitrate bitrate = Bitrate::Bitrate320;
    NormalisationType normalisation_type = NormalisationType::Auto;
};

}  // namespace orvex::playback
