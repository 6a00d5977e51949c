// The per-packet sample pipeline of the player: the normalisation factor, the dynamic limiter and
// the volume, applied in place to one packet's interleaved stereo samples. The limiter's state runs
// on across packets and tracks. Player thread only; no allocation.
#pragma once

#include <array>
#include <span>

#include "orvex/playback/src/config/PlaybackSettings.h"

namespace orvex::playback {

class SamplePipeline {
public:
    explicit SamplePipeline(const PlaybackSettings& settings);

    // `volume` is the mixer's factor, read once per packet by the caller.
    void apply(std::span<double> samples, double normalisation_factor, double volume) noexcept;

private:
    void limit(std::span<double> samples, double normalisation_factor, double volume) noexcept;

    bool normalisation_;
    NormalisationMethod method_;
    double threshold_dbfs_;
    double knee_db_;
    double attack_cf_;
    double release_cf_;
    double knee_factor_;
    std::array<double, 2> peak_{};
    std::array<double, 2> integrator_{};
    int channel_ = 0;
};

}  // namespace orvex::playback
