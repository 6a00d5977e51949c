#include "Platform/Audio/Equalizer10.h"

#include <cmath>
#include <numbers>

namespace ondrel::audio {

void Equalizer10::setParameters(const EqualizerParameters& p) {
  std::lock_guard lock(mutex_);
  pending_ = p;
  dirty_.store(true, std::memory_order_release);
}

EqualizerParameters Equalizer10::parameters() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void Equalizer10::prepare(const AudioFormat& format) noexcept {
  format_ = format;
  state_ = {};
  dirty_.store(true, std::memory_order_release);
}

// Peaking filter of the audio cookbook, with the bandwidth given in octaves.
void Equalizer10::rebuild() noexcept {
  {
    std::lock_guard lock(mutex_);
    active_ = pending_;
  }
  const double fs = format_.sampleRate;
  for (std::size_t i = 0; i < coeffs_.size(); ++i) {
    const EqualizerBand& band = active_.bands[i];
    Coefficients c;
    if (!band.bypass && band.gain != 0 && band.frequency > 0 && band.frequency < fs / 2) {
      const double A = std::pow(10.0, band.gain / 40.0);
      const double w0 = 2 * std::numbers::pi * band.frequency / fs;
      const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * band.bandwidth * w0 / std::sin(w0));
      const double a0 = 1 + alpha / A;
      c.b0 = (1 + alpha * A) / a0;
      c.b1 = -2 * std::cos(w0) / a0;
      c.b2 = (1 - alpha * A) / a0;
      c.a1 = -2 * std::cos(w0) / a0;
      c.a2 = (1 - alpha / A) / a0;
      c.identity = false;
    }
    coeffs_[i] = c;
  }
  globalLinear_ = static_cast<float>(std::pow(10.0, active_.globalGain / 20.0));
}

void Equalizer10::process(float* const* channels, int channelCount, std::int64_t frames) noexcept {
  if (dirty_.exchange(false, std::memory_order_acq_rel)) rebuild();
  if (active_.bypass) return;
  for (int ch = 0; ch < channelCount && ch < AudioFormat::kMaxChannels; ++ch) {
    float* x = channels[ch];
    for (std::size_t b = 0; b < coeffs_.size(); ++b) {
      const Coefficients& c = coeffs_[b];
      if (c.identity) continue;
      auto& s = state_[std::size_t(ch)][b];
      double x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3];
      for (std::int64_t i = 0; i < frames; ++i) {
        const double in = x[i];
        double out = c.b0 * in + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        if (std::fabs(out) < 1e-30) out = 0;  // keep denormals out of the feedback path
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        x[i] = static_cast<float>(out);
      }
      s = {x1, x2, y1, y2};
    }
    if (globalLinear_ != 1.0f)
      for (std::int64_t i = 0; i < frames; ++i) x[i] *= globalLinear_;
  }
}

}  // namespace ondrel::audio
