/*
 * Scales samples in place by the normalisation factor and the volume, by plain multiplication or
 * through a feed-forward limiter with a soft knee. The limiter works out how far each sample
 * exceeds the threshold, smooths that over time per channel and applies the result as attenuation,
 * with the volume last so that it does not influence the limiting.
 */
#include "orvex/playback/src/pipeline/SamplePipeline.h"

#include <cmath>
#include <limits>

namespace orvex::playback {

SamplePipeline::SamplePipeline(const PlaybackSettings& settings)
    : normalisation_(settings.normalisation),
      method_(settings.normalisation_method),
      threshold_dbfs_(settings.normalisation_threshold_dbfs),
      knee_db_(settings.normalisation_knee_db),
      attack_cf_(settings.normalisation_attack_cf),
      release_cf_(settings.normalisation_release_cf),
      knee_factor_(1.0 / (8.0 * settings.normalisation_knee_db)) {}

void SamplePipeline::apply(std::span<double> samples, double normalisation_factor, double volume) noexcept {
    if (!normalisation_) {
        if (volume < 1.0)
            for (double& s : samples) s *= volume;
        return;
    }
    if (method_ == NormalisationMethod::Basic) {
        if (normalisation_factor < 1.0 || volume < 1.0) {
            const double gain = normalisation_factor * volume;
            for (double& s : samples) s *= gain;
        }
        return;
    }
    limit(samples, normalisation_factor, volume);
}

void SamplePipeline::limit(std::span<double> samples, double normalisation_factor, double volume) noexcept {
    constexpr double tiny = std::numeric_limits<double>::min();  // keeps the logarithm finite
    for (double& s : samples) {
        const double x = s * normalisation_factor + tiny;
        const double over = 20.0 * std::log10(std::abs(x)) - threshold_dbfs_;
        double g;
        // No reduction below the knee, a quadratic curve inside it, the full excess above. With a
        // knee of 5 dB, an excess of 0 gives 25/40 = 0.625 dB and one of 2.5 gives 100/40 = 2.5
        // dB, which meets the straight part without a step.
        if (2.0 * over < -knee_db_) g = 0.0;
        else if (std::abs(2.0 * over) <= knee_db_) g = (2.0 * over + knee_db_) * (2.0 * over + knee_db_) * knee_factor_;
        else g = over;
        // Channels alternate sample by sample and the index outlives the call, so each packet must
        // hold whole stereo pairs or the two channels' states swap.
        const int c = channel_;
        channel_ = 1 - c;
        const double released = release_cf_ * peak_[c] + (1.0 - release_cf_) * g;
        peak_[c] = std::isnan(released) ? g : std::max(g, released);
        integrator_[c] = attack_cf_ * integrator_[c] + (1.0 - attack_cf_) * peak_[c];
        // The larger reduction of the two channels is used for either one, so a loud peak on one
        // side does not shift the stereo balance.
        const double reduction =
            (std::isnan(integrator_[0]) || std::isnan(integrator_[1])) ? integrator_[0] : std::max(integrator_[0], integrator_[1]);
        s = x * (std::pow(10.0, reduction / -20.0) * volume);
    }
}

}  // namespace orvex::playback
