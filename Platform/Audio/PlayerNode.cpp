#include "Platform/Audio/PlayerNode.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace ondrel::audio {

PlayerNode::PlayerNode() {
  ring_ = zeroedRing(format_.channels);
  channels_.store(format_.channels);
  feeder_ = std::thread([this] { feederLoop(); });
}

std::vector<PlayerNode::RingChannel> PlayerNode::zeroedRing(int channels) {
  std::vector<RingChannel> ring;
  for (int c = 0; c < channels; ++c) {
    RingChannel channel(static_cast<float*>(std::calloc(std::size_t(kRingFrames), sizeof(float))));
    if (!channel) throw std::bad_alloc();
    ring.push_back(std::move(channel));
  }
  return ring;
}

PlayerNode::~PlayerNode() {
  excludeRender();
  {
    std::unique_lock lock(mutex_);
    quit_ = true;
  }
  feederWake_.notify_all();
  feeder_.join();
  std::unique_lock lock(mutex_);
  flushLocked(lock);
}

void PlayerNode::excludeRender() noexcept {
  // Pairs with render(): it marks itself inside before it reads playing_, so once playing_ is false
  // and inRender_ was seen false, no render call touches the shared state until play().
  playing_.store(false);
  while (inRender_.load()) std::this_thread::yield();
}

void PlayerNode::drainFinished() {
  std::lock_guard lock(finishedMutex_);
  while (Finished* f = finished_.front()) {
    delete f->segment;
    finished_.pop();
    inFlight_.fetch_sub(1);
  }
}

void PlayerNode::flushLocked(std::unique_lock<std::mutex>& lock) {
  ++epoch_;
  dataReady_.wait(lock, [&] { return !feederBusy_; });
  for (Segment* s : segments_) delete s;
  segments_.clear();
  // The render thread is out: the main thread may consume its mailbox meanwhile.
  while (Boundary* b = boundaries_.front()) {
    delete b->segment;
    boundaries_.pop();
    inFlight_.fetch_sub(1);
  }
  drainFinished();
  unfed_.store(0);
  ringRead_.store(ringWrite_.load());
  renderedFrames_->store(-1);
  feederWake_.notify_all();
}

void PlayerNode::setFormat(const AudioFormat& format) {
  excludeRender();
  std::unique_lock lock(mutex_);
  flushLocked(lock);
  format_ = format;
  channels_.store(format.channels);
  // The same channel count keeps its rings, cleared: new ones would be fresh memory to fault in
  // again. Rings nothing was written to are zero already (a launch sets the format the constructor
  // already made, and clearing them would fault in every page).
  if (ring_.size() == std::size_t(format.channels)) {
    if (ringWritten_) {
      for (RingChannel& channel : ring_) std::fill(channel.get(), channel.get() + kRingFrames, 0.0f);
    }
  } else {
    ring_ = zeroedRing(format.channels);
  }
  ringWritten_ = false;
}

void PlayerNode::scheduleSegment(std::shared_ptr<AudioFile> file, std::int64_t startFrame,
                                 std::int64_t frames, Completion completion) {
  auto* s = new Segment;
  s->file = std::move(file);
  s->startFrame = startFrame;
  s->frames = frames;
  s->completion = std::move(completion);
  {
    std::lock_guard lock(mutex_);
    s->serial = nextSerial_++;
    segments_.push_back(s);
    unfed_.fetch_add(1);
  }
  feederWake_.notify_all();
}

void PlayerNode::play() { playing_.store(true); }

void PlayerNode::stop() {
  excludeRender();
  std::unique_lock lock(mutex_);
  flushLocked(lock);
}

std::optional<std::int64_t> PlayerNode::renderedFrames() const {
  const std::int64_t frames = renderedFrames_->load();
  if (frames < 0) return std::nullopt;
  return frames;
}

void PlayerNode::feederLoop() {
  std::unique_ptr<AudioFileReader> reader;
  std::uint64_t readerSerial = 0;
  std::vector<std::vector<float>> chunk;
  std::vector<float*> pointers;
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (segments_.empty()) {
      feederWake_.wait(lock);
      continue;
    }
    // The render thread is not woken on purpose (it must not make system calls): while the ring is
    // full, look again after about one chunk has played.
    const auto chunkTime = std::chrono::microseconds(
        std::int64_t(double(kDecodeChunk) / std::max(1.0, format_.sampleRate) * 1e6));
    Segment* s = segments_.front();
    if (s->fed >= s->frames) {
      if (inFlight_.load() >= kMaxInFlight) {
        feederWake_.wait_for(lock, chunkTime);
        continue;
      }
      inFlight_.fetch_add(1);
      boundaries_.push({ringWrite_.load(std::memory_order_relaxed), s});
      segments_.pop_front();
      unfed_.fetch_sub(1);
      dataReady_.notify_all();
      continue;
    }
    const std::int64_t room = kRingFrames - (ringWrite_.load(std::memory_order_relaxed) -
                                             ringRead_.load(std::memory_order_acquire));
    if (room < kDecodeChunk) {
      feederWake_.wait_for(lock, chunkTime);
      continue;
    }
    const std::uint64_t epoch = epoch_;
    const std::uint64_t serial = s->serial;
    const std::shared_ptr<AudioFile> file = s->file;
    const std::int64_t from = s->startFrame + s->fed;
    const std::int64_t want = std::min(kDecodeChunk, s->frames - s->fed);
    const int channels = format_.channels;
    feederBusy_ = true;
    lock.unlock();

    std::int64_t got = 0;
    try {
      if (!reader || readerSerial != serial || reader->position() != from) {
        reader.reset();
        reader = file->reader(from);
        readerSerial = serial;
      }
      chunk.resize(std::size_t(channels));
      pointers.resize(std::size_t(channels));
      for (int c = 0; c < channels; ++c) {
        chunk[std::size_t(c)].resize(std::size_t(want));
        pointers[std::size_t(c)] = chunk[std::size_t(c)].data();
      }
      if (file->processingFormat().channels == channels) got = reader->read(pointers.data(), want);
    } catch (...) {
      got = 0;  // an unreadable stretch ends the segment early; its completion still fires
    }

    lock.lock();
    feederBusy_ = false;
    if (epoch != epoch_) {  // flushed meanwhile: `s` is gone
      reader.reset();
      dataReady_.notify_all();
      continue;
    }
    const std::int64_t write = ringWrite_.load(std::memory_order_relaxed);
    for (std::int64_t done = 0; done < got;) {
      const std::int64_t at = (write + done) % kRingFrames;
      const std::int64_t n = std::min(got - done, kRingFrames - at);
      for (int c = 0; c < channels; ++c)
        std::memcpy(ring_[std::size_t(c)].get() + at, chunk[std::size_t(c)].data() + done,
                    std::size_t(n) * sizeof(float));
      done += n;
    }
    if (got > 0) ringWritten_ = true;
    ringWrite_.store(write + got, std::memory_order_release);
    s->fed += got;
    if (got < want) s->frames = s->fed;  // the file ended before the segment did
    dataReady_.notify_all();
  }
}

bool PlayerNode::waitForData(std::int64_t read) {
  std::unique_lock lock(mutex_);
  feederWake_.notify_all();
  dataReady_.wait(lock, [&] {
    return quit_ || !playing_.load() || ringWrite_.load() != read || boundaries_.size() > 0 || unfed_.load() == 0;
  });
  return playing_.load() && !quit_ && (ringWrite_.load() != read || boundaries_.size() > 0);
}

bool PlayerNode::render(float* const* channels, std::int64_t frames, std::int64_t outputFrame,
                        bool wait) noexcept {
  inRender_.store(true);
  const int chCount = channels_.load(std::memory_order_relaxed);
  std::int64_t produced = 0;
  if (playing_.load()) {
    std::int64_t read = ringRead_.load(std::memory_order_relaxed);
    for (;;) {
      // Segments that end where reading stands are done: note their last output frame.
      Boundary* boundary = boundaries_.front();
      while (boundary && boundary->end == read) {
        finished_.push({outputFrame + produced - 1, boundary->segment});  // room: see kMaxInFlight
        ++segmentEnds_;
        boundaries_.pop();
        boundary = boundaries_.front();
      }
      if (produced >= frames) break;
      // A boundary is published after its frames, so either limit is backed by written data.
      const std::int64_t limit = boundary ? boundary->end : ringWrite_.load(std::memory_order_acquire);
      const std::int64_t n = std::min(frames - produced, limit - read);
      if (n <= 0) {
        if (wait && waitForData(read)) continue;
        break;  // underrun: the rest of this cycle is silence
      }
      for (std::int64_t done = 0; done < n;) {
        const std::int64_t at = (read + done) % kRingFrames;
        const std::int64_t m = std::min(n - done, kRingFrames - at);
        for (int c = 0; c < chCount; ++c)
          std::memcpy(channels[c] + produced + done, ring_[std::size_t(c)].get() + at, std::size_t(m) * sizeof(float));
        done += m;
      }
      read += n;
      ringRead_.store(read, std::memory_order_release);
      produced += n;
    }
    const std::int64_t before = renderedFrames_->load(std::memory_order_relaxed);
    if (produced > 0) renderedFrames_->store(std::max<std::int64_t>(before, 0) + produced);
    else if (before < 0) renderedFrames_->store(0);
  }
  for (int c = 0; c < chCount; ++c) std::fill(channels[c] + produced, channels[c] + frames, 0.0f);
  inRender_.store(false);
  return produced > 0;
}

void PlayerNode::takeDueCompletions(std::int64_t playedOutputFrames, std::vector<Completion>& due) {
  std::lock_guard lock(finishedMutex_);
  while (Finished* f = finished_.front()) {
    if (f->lastOutputFrame >= playedOutputFrames) break;
    due.push_back(std::move(f->segment->completion));
    delete f->segment;
    finished_.pop();
    inFlight_.fetch_sub(1);
  }
}

std::optional<std::int64_t> PlayerNode::nextCompletionFrame() {
  std::lock_guard lock(finishedMutex_);
  Finished* f = finished_.front();
  if (!f) return std::nullopt;
  return f->lastOutputFrame;
}

void PlayerNode::dropRenderedCompletions() { drainFinished(); }

}  // namespace ondrel::audio
