// A plugin's sound: raw 32-bit float PCM, interleaved, native byte order, read from the audio pipe
// on the thread "Ondrel pipe" into a StreamRing, and handed to the audio engine through a render
// callback that takes it out on the render thread.
//
// Threads: construction, start(), stop() and makeRenderBlock() on the main thread; the reading
// thread stores frames; the render callback runs on the render thread and takes no lock. The
// reading thread holds the pipe, the ring and the stop flag, so the source may be released while it
// runs; it ends at stop() (seen after its current read or sleep), at end of file or on a read
// error. While fewer than 1024 frames are free it polls every 5 ms and leaves the pipe unread, so
// the pipe pushes back on the plugin.
#pragma once

#include <atomic>
#include <memory>

#include "OndrelCore/Plugins/FileHandle.h"
#include "OndrelCore/Plugins/StreamRing.h"
#include "Platform/Audio/AudioEngine.h"
#include "Platform/Audio/AudioFormat.h"

namespace ondrel {

class PipeSource {
 public:
  // Takes the audio pipe's read end. `channels` below 2 is read as 1, anything else as 2. Starts
  // nothing.
  PipeSource(FileHandle reading, double sampleRate, int channels);
  ~PipeSource();
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;

  double sampleRate() const noexcept { return sampleRate_; }
  int channels() const noexcept { return channels_; }
  // The engine's format: float, non-interleaved, at sampleRate, always 2 channels.
  audio::AudioFormat format() const noexcept { return {sampleRate_, 2}; }
  const std::shared_ptr<StreamRing>& ring() const noexcept { return ring_; }

  // Starts the reading thread. Call once. Throws std::system_error when the thread cannot start.
  void start();
  // Ends the reading thread and drops the buffered sound; the render callback answers silence from
  // its next cycle. Never blocks; idempotent.
  void stop() noexcept;
  // The render callback for the engine's source node. Holds the ring only. It fills channel 0 and,
  // when present, channel 1; it returns 0 and raises `silence` when it gave no sound.
  audio::AudioEngine::SourceRender makeRenderBlock() const;

  // Frames read per call at most.
  static constexpr std::int64_t kReadFrames = 1024;

 private:
  struct Shared;
  static void read(std::shared_ptr<Shared> shared);

  double sampleRate_;
  int channels_;
  std::shared_ptr<StreamRing> ring_;
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
};

}  // namespace ondrel
