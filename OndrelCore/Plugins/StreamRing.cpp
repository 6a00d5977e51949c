#include "OndrelCore/Plugins/StreamRing.h"

#include <algorithm>
#include <cstring>

namespace ondrel {

StreamRing::StreamRing(double sampleRate)
    : capacity(std::max<std::int64_t>(8192, static_cast<std::int64_t>(0.2 * sampleRate))),
      prime(static_cast<std::int64_t>(0.04 * sampleRate)),
      left_(static_cast<std::size_t>(capacity)),
      right_(static_cast<std::size_t>(capacity)) {}

std::int64_t StreamRing::room() const noexcept {
  return capacity - (written_.load(std::memory_order_relaxed) - consumed_.load(std::memory_order_acquire));
}

void StreamRing::store(const float* interleaved, std::int64_t frames, int channels) noexcept {
  std::int64_t w = written_.load(std::memory_order_relaxed);
  const int step = channels < 2 ? 1 : 2;
  for (std::int64_t i = 0; i < frames; ++i) {
    auto index = static_cast<std::size_t>((w + i) % capacity);
    left_[index] = interleaved[i * step];
    right_[index] = interleaved[i * step + (step - 1)];
  }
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
    primed_ = available >= frames + prime;
    if (!primed_) return silence();
  }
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
