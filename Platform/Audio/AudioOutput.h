// Where the graph's sound goes. An output pulls interleaved 32-bit float frames from a render
// callback on its own thread (a real-time thread for a sound server, the caller's thread for the
// virtual output), and reports how far playback has really got.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Audio/AudioFormat.h"

namespace ondrel::audio {

// Timing of one render call: the output frame index of the first frame, and the host time (seconds
// on the monotonic clock) at which that frame is expected to be rendered.
struct RenderTiming {
  std::int64_t outputFrame = 0;
  double hostTime = 0;
};

class AudioOutput {
 public:
  // Called on the output's render thread: fill `frames` interleaved frames of the started format.
  // Must not block or allocate (the virtual output allows blocking, see VirtualOutput).
  using RenderCallback = std::function<void(float* interleaved, std::int64_t frames, const RenderTiming&)>;

  virtual ~AudioOutput() = default;

  // Starts pulling frames in `format` (the output may play them at another rate or layout itself).
  // Called on the main thread; blocks briefly; throws AudioOutputError (the server's own text).
  virtual void start(const AudioFormat& format, RenderCallback render) = 0;
  // Stops pulling; after it returns the render callback is not running and will not be called.
  virtual void stop() noexcept = 0;
  // True from start() until stop(), or until the output stopped by itself (its server or device
  // went away). Any thread.
  virtual bool isRunning() const noexcept = 0;

  // Frames that have left the output since start(): played back, not merely rendered. Any thread.
  virtual std::int64_t playedFrames() const noexcept = 0;
  // Seconds between rendering a frame and hearing it.
  virtual double presentationLatency() const noexcept = 0;
  // True when the render callback may block until decoded data is there (deterministic tests).
  virtual bool rendersOffline() const noexcept { return false; }

  // The device the output renders to, or none. Device ids are the sound server's sink indexes.
  virtual std::optional<std::uint32_t> currentDevice() const noexcept { return std::nullopt; }
  // Moves the output to a device; throws AudioOutputError when the server refuses.
  virtual void setDevice(std::uint32_t /*device*/) {}
  // Whether a device still exists (a device that vanished counts as lost even when the server moved
  // the stream elsewhere by itself).
  virtual bool isDeviceAlive(std::uint32_t /*device*/) const { return true; }
  // Main thread. When the output cannot reach its sound server now: "No sound server: " followed by
  // the server's text; otherwise empty.
  virtual std::string serverFailure() const { return {}; }
  // Main thread. The name of the device the output last played to (kept after it vanished), or empty.
  virtual std::string lastDeviceName() const { return {}; }
  // Calls `handler` on the main queue whenever the device list or the default device changes.
  virtual void observeDeviceChanges(std::function<void()> /*handler*/) {}
  // Called (from any thread) when the output lost its device or its format changed; set by the engine.
  std::function<void()> onConfigurationChange;
};

}  // namespace ondrel::audio
