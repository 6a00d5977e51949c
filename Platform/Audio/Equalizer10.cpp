#include "Platform/Audio/Equalizer10.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ondrel::audio {

void Equalizer10::setParameters(const EqualizerParameters& p) {
  parameters_ = p;
  publish();
}

void Equalizer10::prepare(const AudioFormat& format) noexcept {
  format_ = format;
  state_ = {};
  publish();
}

// Peaking filter of the audio cookbook, with the bandwidth given in octaves.
void Equalizer10::publish() noexcept {
  Settings& out = slots_[std::size_t(back_)];
  const double fs = format_.sampleRate;
  for (std::size_t i = 0; i < out.coeffs.size(); ++i) {
    const EqualizerBand& band = parameters_.bands[i];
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
    out.coeffs[i] = c;
  }
  out.globalLinear = static_cast<float>(std::pow(10.0, parameters_.globalGain / 20.0));
  out.bypass = parameters_.bypass;
  back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

void Equalizer10::process(float* const* channels, int channelCount, std::int64_t frames) noexcept {
  if (middle_.load(std::memory_order_acquire) & kFresh) {
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
    // A band that stops filtering forgets its memory, so that raising it again starts clean.
    const Settings& fresh = slots_[std::size_t(front_)];
    for (std::size_t b = 0; b < identity_.size(); ++b) {
      if (fresh.coeffs[b].identity && !identity_[b])
        for (auto& channel : state_) channel[b] = {};
      identity_[b] = fresh.coeffs[b].identity;
    }
  }
  const Settings& settings = slots_[std::size_t(front_)];
  const auto& coeffs = settings.coeffs;
  const float globalLinear = settings.globalLinear;
  if (settings.bypass) return;
  // The active bands only, in order; each runs in transposed direct form II.
  std::array<std::size_t, 10> active{};
  std::size_t count = 0;
  for (std::size_t b = 0; b < coeffs.size(); ++b)
    if (!coeffs[b].identity) active[count++] = b;
  const int chCount = std::min(channelCount, AudioFormat::kMaxChannels);
  if (count > 0) {
    int ch = 0;
    // Channel pairs run side by side: the filters are latency-bound, and two independent chains
    // fill the pipeline (GCC vector extension: two doubles per operation).
    typedef double Pair __attribute__((vector_size(16)));
    for (; ch + 1 < chCount; ch += 2) {
      float* xl = channels[ch];
      float* xr = channels[ch + 1];
      Pair state[10][2];
      for (std::size_t k = 0; k < count; ++k)
        for (int j = 0; j < 2; ++j)
          state[k][j] = Pair{state_[std::size_t(ch)][active[k]][std::size_t(j)], state_[std::size_t(ch + 1)][active[k]][std::size_t(j)]};
      Pair b0[10], b1[10], b2[10], a1[10], a2[10];
      for (std::size_t k = 0; k < count; ++k) {
        const Coefficients& c = coeffs[active[k]];
        b0[k] = Pair{c.b0, c.b0};
        b1[k] = Pair{c.b1, c.b1};
        b2[k] = Pair{c.b2, c.b2};
        a1[k] = Pair{c.a1, c.a1};
        a2[k] = Pair{c.a2, c.a2};
      }
      for (std::int64_t i = 0; i < frames; ++i) {
        Pair v = {xl[i], xr[i]};
        for (std::size_t k = 0; k < count; ++k) {
          const Pair y = b0[k] * v + state[k][0];
          state[k][0] = b1[k] * v - a1[k] * y + state[k][1];
          state[k][1] = b2[k] * v - a2[k] * y;
          v = y;
        }
        xl[i] = static_cast<float>(v[0]);
        xr[i] = static_cast<float>(v[1]);
      }
      for (std::size_t k = 0; k < count; ++k)
        for (int j = 0; j < 2; ++j) {
          // Keep denormals out of the feedback path between blocks.
          double l = state[k][j][0], r = state[k][j][1];
          state_[std::size_t(ch)][active[k]][std::size_t(j)] = std::fabs(l) < 1e-30 ? 0 : l;
          state_[std::size_t(ch + 1)][active[k]][std::size_t(j)] = std::fabs(r) < 1e-30 ? 0 : r;
        }
    }
    for (; ch < chCount; ++ch) {
      float* x = channels[ch];
      auto& st = state_[std::size_t(ch)];
      for (std::int64_t i = 0; i < frames; ++i) {
        double v = x[i];
        for (std::size_t k = 0; k < count; ++k) {
          const Coefficients& c = coeffs[active[k]];
          auto& s2 = st[active[k]];
          const double y = c.b0 * v + s2[0];
          s2[0] = c.b1 * v - c.a1 * y + s2[1];
          s2[1] = c.b2 * v - c.a2 * y;
          v = y;
        }
        x[i] = static_cast<float>(v);
      }
      for (std::size_t k = 0; k < count; ++k)
        for (double& v : st[active[k]])
          if (std::fabs(v) < 1e-30) v = 0;
    }
  }
  if (globalLinear != 1.0f)
    for (int ch = 0; ch < chCount; ++ch)
      for (std::int64_t i = 0; i < frames; ++i) channels[ch][i] *= globalLinear;
}

}  // namespace ondrel::audio
