// An output driven by the test's virtual time: nothing plays until advance() is called, which
// renders the frames that the elapsed time stands for on the caller's thread and keeps them for
// inspection. Rendering may wait for decoded data, so results never depend on thread timing.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Audio/AudioOutput.h"

namespace ondrel::audio {

class VirtualOutput : public AudioOutput {
 public:
  explicit VirtualOutput(double latencySeconds = 0) : latency_(latencySeconds) {}

  void start(const AudioFormat& format, RenderCallback render) override;
  void stop() noexcept override;
  bool isRunning() const noexcept override { return running_; }
  std::int64_t playedFrames() const noexcept override;
  double presentationLatency() const noexcept override { return latency_; }
  bool rendersOffline() const noexcept override { return true; }
  std::optional<std::uint32_t> currentDevice() const noexcept override { return device_; }
  void setDevice(std::uint32_t device) override { device_ = device; }
  bool isDeviceAlive(std::uint32_t device) const override;
  void observeDeviceChanges(std::function<void()> handler) override { deviceHandlers_.push_back(std::move(handler)); }
  // Test thread: devices come and go; the change handlers run (through the main queue).
  void addDevice(std::uint32_t device);
  void removeDevice(std::uint32_t device);

  // Test thread. Renders the frames that `seconds` of playback stand for (at the started rate),
  // in blocks of at most `block` frames. Does nothing while stopped.
  void advance(double seconds, std::int64_t block = 512);
  // Interleaved frames rendered so far, and their format.
  std::vector<float> captured() const;
  void clearCaptured();
  AudioFormat format() const { return format_; }
  // Whether start() fails, with this text (stands in for a missing sound server).
  void failStarts(std::string text) { failText_ = std::move(text); }
  void simulateConfigurationChange() {
    if (onConfigurationChange) onConfigurationChange();
  }

 private:
  mutable std::mutex mutex_;  // guards captured_
  std::vector<float> captured_;
  RenderCallback render_;
  AudioFormat format_{};
  std::atomic<bool> running_{false};
  std::atomic<std::int64_t> consumed_{0};
  double pendingFraction_ = 0;
  double hostTimeAtStart_ = 0;
  double latency_;
  std::optional<std::uint32_t> device_ = 1;
  std::string failText_;
  std::vector<std::uint32_t> devices_{1};
  std::vector<std::function<void()>> deviceHandlers_;
};

}  // namespace ondrel::audio
