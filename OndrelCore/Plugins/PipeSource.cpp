/*
 * Carries a plugin's sound from a pipe to the audio engine through a ring that both sides share.
 * start() detaches a thread running read(), which stores whole frames, and the callback from
 * makeRenderBlock() takes them out. stop() sets the flag for the thread, then stops the ring.
 */
#include "OndrelCore/Plugins/PipeSource.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace ondrel {

// What the detached thread uses, kept alive by its own reference after the PipeSource is gone.
struct PipeSource::Shared {
  FileHandle handle;
  std::shared_ptr<StreamRing> ring;
  int channels;
  std::atomic<bool> stopped{false};
};

PipeSource::PipeSource(FileHandle reading, double sampleRate, int channels)
    : sampleRate_(sampleRate),
      channels_(channels < 2 ? 1 : 2),
      ring_(std::make_shared<StreamRing>(sampleRate)),
      shared_(std::make_shared<Shared>()) {
  shared_->handle = std::move(reading);
  shared_->ring = ring_;
  shared_->channels = channels_;
}

PipeSource::~PipeSource() = default;

void PipeSource::start() {
  if (started_) return;
  std::thread thread(&PipeSource::read, shared_);
  thread.detach();
  // Set after the thread exists, so a throw above leaves start() free to be called again.
  started_ = true;
}

void PipeSource::stop() noexcept {
  shared_->stopped.store(true, std::memory_order_release);
  ring_->stop();
}

void PipeSource::read(std::shared_ptr<Shared> shared) {
  ::pthread_setname_np(::pthread_self(), "Ondrel pipe");
  const int c = shared->channels;
  const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(c);
  const std::size_t capacityBytes = frameBytes * static_cast<std::size_t>(kReadFrames);
  std::vector<float> buffer(static_cast<std::size_t>(c * kReadFrames));
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  // Bytes of an incomplete frame kept at the front of the buffer. This stays below frameBytes, so
  // the read size is above zero and a result of 0 means end of file.
  std::size_t pending = 0;
  StreamRing& ring = *shared->ring;
  while (!shared->stopped.load(std::memory_order_acquire)) {
    if (ring.room() < kReadFrames) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    ssize_t n = ::read(shared->handle.fd(), bytes + pending, capacityBytes - pending);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    std::size_t total = pending + static_cast<std::size_t>(n);
    std::size_t frames = total / frameBytes;
    ring.store(buffer.data(), static_cast<std::int64_t>(frames), c);
    // A stereo frame is 8 bytes: a total of 4099 stores 512 frames and moves the last 3 bytes to
    // the front for the next read to complete.
    pending = total - frames * frameBytes;
    if (pending) std::memmove(bytes, bytes + frames * frameBytes, pending);
  }
}

audio::AudioEngine::SourceRender PipeSource::makeRenderBlock() const {
  return [ring = ring_](bool& silence, const audio::RenderTiming&, std::int64_t frames,
                        float* const* channels) -> int {
    if (!channels || !channels[0] || frames <= 0) return 0;
    if (!ring->read(channels[0], channels[1], frames)) silence = true;
    return 0;
  };
}

}  // namespace ondrel
