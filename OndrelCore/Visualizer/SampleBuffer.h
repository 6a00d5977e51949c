// The ring of recent output audio, mixed to mono, with a time anchor: the audio tap appends every
// buffer it sees, and each visualizer asks for the samples that the listener hears now.
//
// Threads: append() on the tap's thread (the audio engine's notifier, or the main thread when a
// visualizer takes the latest blocks itself); window(), reset(), sampleRate() and chunkDuration()
// on the main thread. One mutex guards the state, held only for copies; nothing blocks under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ondrel {

class SampleBuffer {
 public:
  // `capacity` must be positive (the audio player uses 32768).
  explicit SampleBuffer(std::int64_t capacity);

  const std::int64_t capacity;

  // One tapped buffer: planar float channels, `frames` long, at `rate`, with the host time (seconds
  // on the monotonic clock) of its first frame when known. A buffer without channel data is ignored;
  // samples that are not finite are stored as 0. Never fails; does not allocate.
  void append(const float* const* channels, int channelCount, std::int64_t frames, double rate,
              std::optional<double> hostTime);
  // The `count` samples that end at the one heard at host time `now` - `delay`, oldest first; zeros
  // where nothing was written or samples were overwritten. Non-finite `now` or `delay` count as no
  // anchor (the latest samples).
  std::vector<float> window(std::int64_t count, double delay, double now) const;
  // Silence until new buffers arrive; `written`, the rate and the chunk length stay.
  void reset();

  double sampleRate() const;
  double chunkDuration() const;

 private:
  mutable std::mutex mutex_;  // guards every field below
  // `capacity` floats of anonymous memory: the system maps each page when the samples first reach
  // it, so that a player that has not played yet holds (and writes) none of it.
  struct Unmap {
    std::size_t bytes;
    void operator()(float* ring) const noexcept;
  };
  std::unique_ptr<float[], Unmap> ring_;
  std::int64_t written_ = 0;
  std::optional<std::pair<std::int64_t, double>> anchor_;
  double sampleRate_ = 44100;
  double chunkSeconds_ = 0.1;
  std::vector<float> mono_;  // tap-thread scratch for the mix-down (guarded by appendMutex_)
  std::mutex appendMutex_;
};

}  // namespace ondrel
