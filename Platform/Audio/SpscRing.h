// A fixed-capacity queue for one producer thread and one consumer thread, with atomic positions:
// pushing and popping never lock, wait or allocate, so either side may be the render thread. The
// roles may pass to another thread only across a synchronising step (a join, a lock, or the render
// exclusion of PlayerNode), never while the old holder still runs.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ondrel::audio {

template <typename T, std::size_t Capacity>
class SpscRing {
  static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

 public:
  // Producer. False (nothing stored) when the ring is full. Never blocks.
  bool push(const T& value) noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= Capacity) return false;
    slots_[tail & (Capacity - 1)] = value;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  // Consumer. The oldest element, or nullptr when the ring is empty; valid until pop(). Never blocks.
  T* front() noexcept {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (tail_.load(std::memory_order_acquire) == head) return nullptr;
    return &slots_[head & (Capacity - 1)];
  }
  // Consumer, after front() gave an element.
  void pop() noexcept { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  // Either side; a snapshot.
  std::size_t size() const noexcept {
    return std::size_t(tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire));
  }

 private:
  std::array<T, Capacity> slots_{};
  alignas(64) std::atomic<std::uint64_t> head_{0};  // written by the consumer
  alignas(64) std::atomic<std::uint64_t> tail_{0};  // written by the producer
};

}  // namespace ondrel::audio
