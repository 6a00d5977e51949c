// The graph's 10-band parametric equalizer: peaking biquads (bandwidth in octaves), a global gain and
// a bypass. Parameters are set on the main thread and picked up by the render thread at the start of
// its next cycle; processing never allocates.
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "Platform/Audio/AudioFormat.h"

namespace ondrel::audio {

struct EqualizerBand {
  double frequency = 1000;
  double bandwidth = 1.0;  // octaves
  float gain = 0;          // dB
  bool bypass = false;
};

struct EqualizerParameters {
  std::array<EqualizerBand, 10> bands{};
  float globalGain = 0;  // dB
  bool bypass = false;
};

class Equalizer10 {
 public:
  // Main thread. Takes a short lock.
  void setParameters(const EqualizerParameters& p);
  EqualizerParameters parameters() const;

  // Render thread: resets the filters' memory for a new stream format.
  void prepare(const AudioFormat& format) noexcept;
  // Render thread: filters planar samples in place.
  void process(float* const* channels, int channelCount, std::int64_t frames) noexcept;

 private:
  struct Coefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    bool identity = true;
  };
  void rebuild() noexcept;  // render thread, from pending_

  mutable std::mutex mutex_;  // guards pending_
  EqualizerParameters pending_;
  std::atomic<bool> dirty_{true};

  // Render-thread state.
  EqualizerParameters active_;
  AudioFormat format_{};
  std::array<Coefficients, 10> coeffs_{};
  float globalLinear_ = 1;
  // Filter memory per channel and band (transposed direct form II: two state values).
  std::array<std::array<std::array<double, 4>, 10>, AudioFormat::kMaxChannels> state_{};
};

}  // namespace ondrel::audio
