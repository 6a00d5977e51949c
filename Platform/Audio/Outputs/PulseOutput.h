// Real sound through the PulseAudio client API (served by PulseAudio or PipeWire). The stream is
// opened in the graph's format; the server converts to the sink's rate and layout. Device ids are
// sink indexes. Rendering runs on libpulse's threaded main loop. A server that cannot be reached reads
// "No sound server: " and the server's text; each start after the server went away connects anew, and
// a chosen sink that no longer exists gives way to the server's default.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Platform/Audio/AudioOutput.h"

namespace ondrel::audio {

class PulseOutput : public AudioOutput {
 public:
  // `server`: a server address, or empty for the default (PULSE_SERVER and the user's server).
  explicit PulseOutput(std::string server = {});
  ~PulseOutput() override;

  void start(const AudioFormat& format, RenderCallback render) override;
  void stop() noexcept override;
  bool isRunning() const noexcept override { return running_; }
  std::int64_t playedFrames() const noexcept override;
  double presentationLatency() const noexcept override;
  std::optional<std::uint32_t> currentDevice() const noexcept override;
  void setDevice(std::uint32_t device) override;
  bool isDeviceAlive(std::uint32_t device) const override;
  void observeDeviceChanges(std::function<void()> handler) override;
  std::string serverFailure() const override;
  std::string lastDeviceName() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> running_{false};
};

}  // namespace ondrel::audio
