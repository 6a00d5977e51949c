// The ring between a plugin's PCM reader and the audio engine's render callback: two planes of
// `capacity` frames, filled by one producer (the "Ondrel pipe" thread) and emptied by one consumer
// (the render thread). Sound starts once one render cycle plus `prime` frames are buffered, and
// after an underrun waits for that much again; a partly available cycle is never played.
//
// Lock-free: `written` is advanced only by the producer and `consumed` only by the consumer, each
// published with release order, so the render side never waits. stop() raises a flag that the
// render side honours from its next cycle (silence, and the buffered frames are dropped there).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace ondrel {

class StreamRing {
 public:
  // Sizes from the rate (truncated): capacity = max(8192, 0.2 x rate), prime = 0.04 x rate.
  // Allocates both planes once. Any thread.
  explicit StreamRing(double sampleRate);

  const std::int64_t capacity;
  const std::int64_t prime;

  // Producer side. Frames that can be stored now without overtaking the reader. Never blocks.
  std::int64_t room() const noexcept;
  // Stores `frames` interleaved frames of `channels` (1 or 2) samples; a mono frame goes to both
  // planes. The caller keeps frames <= room(). Never blocks; never allocates.
  void store(const float* interleaved, std::int64_t frames, int channels) noexcept;

  // Consumer side (the render thread): fills `frames` frames into left and, when given, right.
  // True when it delivered sound; false for silence (zeros written). Never blocks or allocates.
  bool read(float* left, float* right, std::int64_t frames) noexcept;

  // Any thread: the buffered sound is dropped and the render side answers silence from its next
  // cycle on, for good.
  void stop() noexcept { stopped_.store(true, std::memory_order_release); }

  // Frames stored and not yet played. Any thread (a snapshot).
  std::int64_t buffered() const noexcept {
    return written_.load(std::memory_order_acquire) - consumed_.load(std::memory_order_acquire);
  }

 private:
  std::vector<float> left_, right_;           // written by the producer beyond `written`, read by the consumer before it
  std::atomic<std::int64_t> written_{0};      // producer only
  std::atomic<std::int64_t> consumed_{0};     // consumer only
  std::atomic<bool> stopped_{false};
  bool primed_ = false;                       // consumer only
};

}  // namespace ondrel
