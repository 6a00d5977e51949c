/*
 * Simulates playback by counting frames: advance() turns elapsed seconds into blocks, renders them
 * on the calling thread and appends them to the capture. Position and block times follow from that
 * count and the start time, not from a running clock. Stopping keeps the captured frames and the
 * count; a new start resets the count alone.
 */
#include "Platform/Audio/Outputs/VirtualOutput.h"

#include <algorithm>
#include <cmath>

#include "Platform/Audio/AudioError.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel::audio {

void VirtualOutput::start(const AudioFormat& format, RenderCallback render) {
  // Thrown before any state changes.
  if (!failText_.empty()) throw AudioOutputError(failText_);
  format_ = format;
  render_ = std::move(render);
  consumed_ = 0;
  pendingFraction_ = 0;
  hostTimeAtStart_ = Clock::monotonicSeconds();
  running_ = true;
}

void VirtualOutput::stop() noexcept {
  running_ = false;
  render_ = nullptr;
}

// At 48000 Hz a latency of 0.01 s is 480 frames: 1000 rendered give 520 played, 300 give 0.
std::int64_t VirtualOutput::playedFrames() const noexcept {
  const auto latencyFrames = static_cast<std::int64_t>(std::llround(latency_ * format_.sampleRate));
  return std::max<std::int64_t>(0, consumed_.load() - latencyFrames);
}

void VirtualOutput::advance(double seconds, std::int64_t block) {
  if (!running_ || seconds <= 0) return;
  double exact = seconds * format_.sampleRate + pendingFraction_;
  auto frames = static_cast<std::int64_t>(std::floor(exact));
  // Carries the part of a frame over: 0.0005 s at 44100 Hz is 22.05 frames, so 22 are rendered and
  // 0.05 waits for the next call.
  pendingFraction_ = exact - double(frames);
  std::vector<float> buffer;
  // Checked for each block, since the callback may stop the output.
  while (frames > 0 && running_) {
    std::int64_t n = std::min(frames, block);
    buffer.assign(std::size_t(n * format_.channels), 0.0f);
    const std::int64_t first = consumed_.load();
    RenderTiming timing{first, hostTimeAtStart_ + double(first) / format_.sampleRate};
    consumed_ += n;  // these frames count as played once this block is rendered
    // The copy keeps the callback alive if it calls stop(), which clears render_.
    auto render = render_;
    if (render) render(buffer.data(), n, timing);
    {
      std::lock_guard lock(mutex_);
      captured_.insert(captured_.end(), buffer.begin(), buffer.end());
    }
    frames -= n;
  }
}

std::vector<float> VirtualOutput::captured() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

void VirtualOutput::clearCaptured() {
  std::lock_guard lock(mutex_);
  captured_.clear();
}

bool VirtualOutput::isDeviceAlive(std::uint32_t device) const {
  return std::find(devices_.begin(), devices_.end(), device) != devices_.end();
}

void VirtualOutput::addDevice(std::uint32_t device) {
  devices_.push_back(device);
  // Handlers are queued, so they see the changed list.
  for (auto& h : deviceHandlers_) MainQueue::shared().post(h);
}

void VirtualOutput::removeDevice(std::uint32_t device) {
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
  for (auto& h : deviceHandlers_) MainQueue::shared().post(h);
}

}  // namespace ondrel::audio
