/*
 * Appending mixes a block to mono under its own mutex, then copies it into the ring under the
 * state mutex, always in that lock order. Positions are absolute frame numbers that keep growing
 * and are reduced modulo the capacity only to reach a slot. The anchor ties one such number to a
 * host time, from which a window finds its end.
 */
#include "OndrelCore/Visualizer/SampleBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace ondrel {

namespace {

float* mapZeroedFloats(std::size_t bytes) {
  // Anonymous mappings start out zeroed, so unwritten slots read as silence.
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return static_cast<float*>(memory);
}

std::size_t ringBytes(std::int64_t capacity) {
  // mmap rejects a length of zero, hence at least one float.
  return static_cast<std::size_t>(std::max<std::int64_t>(capacity, 1)) * sizeof(float);
}

}  // namespace

void SampleBuffer::Unmap::operator()(float* ring) const noexcept { ::munmap(ring, bytes); }

SampleBuffer::SampleBuffer(std::int64_t cap)
    : capacity(cap), ring_(mapZeroedFloats(ringBytes(cap)), Unmap{ringBytes(cap)}) {
  mono_.reserve(4096);
}

void SampleBuffer::append(const float* const* channels, int channelCount, std::int64_t frames, double rate,
                          std::optional<double> hostTime) {
  if (!channels || frames <= 0) return;
  std::lock_guard appendLock(appendMutex_);
  // Grows but never shrinks; blocks of up to 4096 frames fit the reserved capacity.
  if (mono_.size() < static_cast<std::size_t>(frames)) mono_.resize(static_cast<std::size_t>(frames));
  // Mix down before taking the state lock.
  for (std::int64_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (int c = 0; c < channelCount; ++c) sum += channels[c][i];
    float v = channelCount > 0 ? sum / float(channelCount) : 0.0f;
    mono_[std::size_t(i)] = std::isfinite(v) ? v : 0.0f;
  }
  const bool anchored = hostTime && std::isfinite(*hostTime);
  std::lock_guard lock(mutex_);
  for (std::int64_t i = 0; i < frames; ++i) ring_[std::size_t((written_ + i) % capacity)] = mono_[std::size_t(i)];
  // Must run before written_ advances, because the host time belongs to the block's first frame.
  // An unanchored block drops the old anchor.
  if (anchored) anchor_ = std::make_pair(written_, *hostTime);
  else anchor_.reset();
  written_ += frames;
  sampleRate_ = rate;
  chunkSeconds_ = rate > 0 ? double(frames) / rate : 0;
}

std::vector<float> SampleBuffer::window(std::int64_t count, double delay, double now) const {
  std::vector<float> result(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
  if (count <= 0) return result;
  std::lock_guard lock(mutex_);
  const std::int64_t W = written_;
  std::int64_t E = W;
  if (anchor_ && std::isfinite(now) && std::isfinite(delay)) {
    // With the anchor at 5 s, now 5.75, delay 0.25 and a rate of 48000, the offset is 24000
    // frames.
    const double offset = std::trunc((now - delay - anchor_->second) * sampleRate_);
    // Clamp before converting so that far-off times never overflow.
    E = anchor_->first + static_cast<std::int64_t>(std::clamp(offset, -9e15, 9e15));
  }
  // Never ends past the written frames. With count 512 and 100 frames written, start is -412 and
  // the first 412 results stay zero.
  const std::int64_t end = std::min(W, std::max(E, count));
  const std::int64_t start = end - count;
  for (std::int64_t j = std::max({start, W - capacity, std::int64_t(0)}); j < end; ++j)
    result[std::size_t(j - start)] = ring_[std::size_t(j % capacity)];
  return result;
}

void SampleBuffer::reset() {
  std::lock_guard lock(mutex_);
  // written_ is kept, so frame numbers go on from where they were.
  std::fill_n(ring_.get(), ringBytes(capacity) / sizeof(float), 0.0f);
  anchor_.reset();
}

double SampleBuffer::sampleRate() const {
  std::lock_guard lock(mutex_);
  return sampleRate_;
}

double SampleBuffer::chunkDuration() const {
  std::lock_guard lock(mutex_);
  return chunkSeconds_;
}

}  // namespace ondrel
