// The graph's 10-band parametric equalizer: peaking biquads (bandwidth in octaves), a global gain and
// a bypass. Parameters are set on the main thread, which also computes the filters; the render thread
// picks them up at the start of its next cycle. Processing never locks or allocates.
#pragma once

#include <array>
#include <atomic>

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
  // How the filters run: `wide` (four lanes with fused multiply-adds, on processors that have
  // them; samples may differ from `portable` in the last bit of a float) or `portable`.
  enum class Kernel { portable, wide };

  Equalizer10();  // the wide kernel where the processor has it
  // Main thread, render stopped. False when the processor cannot run that kernel (nothing changes).
  bool useKernel(Kernel kernel) noexcept;

  // Main thread. Computes the filters and hands them to the render thread through a lock-free
  // mailbox (picked up at the start of its next cycle); never waits for it.
  void setParameters(const EqualizerParameters& p);
  EqualizerParameters parameters() const { return parameters_; }  // main thread

  // Main thread, render stopped: sets the stream format, recomputes the filters for its rate and
  // resets the filters' memory.
  void prepare(const AudioFormat& format) noexcept;
  // Render thread: filters planar samples in place. Never locks, waits or allocates.
  void process(float* const* channels, int channelCount, std::int64_t frames) noexcept;

 private:
  struct Coefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    bool identity = true;
  };
  struct Settings {
    std::array<Coefficients, 10> coeffs{};
    float globalLinear = 1;
    bool bypass = false;
  };
  void publish() noexcept;  // main thread: settings from parameters_ and format_ into the mailbox

  // Main-thread state.
  EqualizerParameters parameters_;
  AudioFormat format_{};

  // Mailbox: three slots; the main thread writes its back slot and swaps it with the middle one,
  // the render thread swaps its front slot with the middle one when the fresh bit is set.
  static constexpr int kFresh = 4;
  std::array<Settings, 3> slots_{};
  int back_ = 0;                  // main thread
  std::atomic<int> middle_{1};    // slot index, | kFresh when not yet taken
  int front_ = 2;                 // render thread

  bool wide_ = false;  // set on the main thread before rendering starts

  // Render-thread state. Filter memory per channel and band (transposed direct form II).
  std::array<bool, 10> identity_{true, true, true, true, true, true, true, true, true, true};
  std::array<std::array<std::array<double, 4>, 10>, AudioFormat::kMaxChannels> state_{};
};

}  // namespace ondrel::audio
