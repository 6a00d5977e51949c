/*
 * Passes stereo frames from one producer thread to one consumer thread through two fixed planes.
 * The two counters only grow and are reduced modulo the capacity when a plane is indexed, so their
 * difference is the number of buffered frames and a full ring is distinct from an empty one. The
 * producer checks room() before store(); read() delivers a whole cycle or silence.
 */
#include "OndrelCore/Plugins/StreamRing.h"

#include <algorithm>
#include <cstring>

namespace ondrel {

// At a rate of 48000 this gives 9600 frames and a prime of 1920; at 22050 the computed 4410 is
// raised to 8192. The planes are sized from capacity, which must therefore stay declared before
// them.
StreamRing::StreamRing(double sampleRate)
    : capacity(std::max<std::int64_t>(8192, static_cast<std::int64_t>(0.2 * sampleRate))),
      prime(static_cast<std::int64_t>(0.04 * sampleRate)),
      left_(static_cast<std::size_t>(capacity)),
      right_(static_cast<std::size_t>(capacity)) {}

// The acquire pairs with the release at the end of read(): slots count as free only once the
// consumer has finished copying out of them.
std::int64_t StreamRing::room() const noexcept {
  return capacity - (written_.load(std::memory_order_relaxed) - consumed_.load(std::memory_order_acquire));
}

void StreamRing::store(const float* interleaved, std::int64_t frames, int channels) noexcept {
  const std::int64_t w = written_.load(std::memory_order_relaxed);
  const std::int64_t start = w % capacity;
  // At most two contiguous runs: up to the end of the planes, then from their start.
  const std::int64_t firstRun = std::min(frames, capacity - start);
  auto copy = [&](std::int64_t to, std::int64_t from, std::int64_t count) {
    float* left = left_.data() + to;
    float* right = right_.data() + to;
    if (channels < 2) {
      const float* in = interleaved + from;
      std::memcpy(left, in, sizeof(float) * static_cast<std::size_t>(count));
      std::memcpy(right, in, sizeof(float) * static_cast<std::size_t>(count));
    } else {
      const float* in = interleaved + 2 * from;
      for (std::int64_t i = 0; i < count; ++i) {
        left[i] = in[2 * i];
        right[i] = in[2 * i + 1];
      }
    }
  };
  // With capacity 9600, start 9500 and 300 frames, 100 go to the end of the planes and 200 to
  // their beginning.
  copy(start, 0, firstRun);
  copy(0, firstRun, frames - firstRun);
  // Published last, so a consumer that sees the new count also sees the samples.
  written_.store(w + frames, std::memory_order_release);
}

bool StreamRing::read(float* left, float* right, std::int64_t frames) noexcept {
  auto silence = [&] {
    std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
    if (right) std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
    return false;
  };
  std::int64_t w = written_.load(std::memory_order_acquire);
  std::int64_t c = consumed_.load(std::memory_order_relaxed);
  if (stopped_.load(std::memory_order_acquire)) {
    primed_ = false;
    consumed_.store(w, std::memory_order_release);
    return silence();
  }
  std::int64_t available = w - c;
  if (!primed_) {
    // For a cycle of 512 frames and a prime of 1920, sound starts at 2432 buffered frames.
    primed_ = available >= frames + prime;
    if (!primed_) return silence();
  }
  // Nothing is consumed on an underrun: the frames left over count towards the next priming.
  if (available < frames) {
    primed_ = false;
    return silence();
  }
  std::int64_t start = c % capacity;
  std::int64_t first = std::min(frames, capacity - start);
  std::memcpy(left, &left_[start], sizeof(float) * first);
  std::memcpy(left + first, left_.data(), sizeof(float) * (frames - first));
  if (right) {
    std::memcpy(right, &right_[start], sizeof(float) * first);
    std::memcpy(right + first, right_.data(), sizeof(float) * (frames - first));
  }
  consumed_.store(c + frames, std::memory_order_release);
  return true;
}

}  // namespace ondrel
