#include "Platform/Audio/PlayerNode.h"

#include <algorithm>
#include <cstring>

namespace ondrel::audio {

PlayerNode::PlayerNode() {
  ring_.assign(std::size_t(format_.channels), std::vector<float>(std::size_t(kRingFrames), 0.0f));
  renderedSegments_.reserve(64);
  feeder_ = std::thread([this] { feederLoop(); });
}

PlayerNode::~PlayerNode() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  feederWake_.notify_all();
  feeder_.join();
}

void PlayerNode::setFormat(const AudioFormat& format) {
  std::unique_lock lock(mutex_);
  dataReady_.wait(lock, [&] { return !feederBusy_; });
  format_ = format;
  ring_.assign(std::size_t(format.channels), std::vector<float>(std::size_t(kRingFrames), 0.0f));
  ringRead_ = ringWrite_ = 0;
  segments_.clear();
  ++epoch_;
}

void PlayerNode::scheduleSegment(std::shared_ptr<AudioFile> file, std::int64_t startFrame,
                                 std::int64_t frames, Completion completion) {
  {
    std::lock_guard lock(mutex_);
    Segment s;
    s.serial = nextSerial_++;
    s.file = std::move(file);
    s.startFrame = startFrame;
    s.frames = frames;
    s.completion = std::move(completion);
    segments_.push_back(std::move(s));
    if (renderedSegments_.capacity() < segments_.size() + 8) renderedSegments_.reserve(segments_.size() + 64);
  }
  feederWake_.notify_all();
}

void PlayerNode::play() {
  std::lock_guard lock(mutex_);
  playing_ = true;
}

void PlayerNode::stop() {
  std::unique_lock lock(mutex_);
  playing_ = false;
  segments_.clear();
  renderedSegments_.clear();
  ringRead_ = ringWrite_ = 0;
  ++epoch_;
  renderedFrames_.reset();
  dataReady_.wait(lock, [&] { return !feederBusy_; });
}

bool PlayerNode::isPlaying() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

std::optional<std::int64_t> PlayerNode::renderedFrames() const {
  std::lock_guard lock(mutex_);
  return renderedFrames_;
}

void PlayerNode::feederLoop() {
  std::unique_ptr<AudioFileReader> reader;
  std::uint64_t readerSerial = 0;
  std::vector<std::vector<float>> chunk;
  std::unique_lock lock(mutex_);
  while (true) {
    Segment* work = nullptr;
    feederWake_.wait(lock, [&] {
      if (quit_) return true;
      if (kRingFrames - ringAvailable() < kDecodeChunk) return false;
      for (Segment& s : segments_)
        if (s.fed < s.frames) {
          work = &s;
          return true;
        }
      return false;
    });
    if (quit_) return;
    const std::uint64_t epoch = epoch_;
    const std::uint64_t serial = work->serial;
    const std::shared_ptr<AudioFile> file = work->file;
    const std::int64_t from = work->startFrame + work->fed;
    const std::int64_t want = std::min(kDecodeChunk, work->frames - work->fed);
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
      for (auto& c : chunk) c.resize(std::size_t(want));
      std::vector<float*> ptrs(static_cast<std::size_t>(channels));
      for (int c = 0; c < channels; ++c) ptrs[std::size_t(c)] = chunk[std::size_t(c)].data();
      if (file->processingFormat().channels == channels) got = reader->read(ptrs.data(), want);
    } catch (...) {
      got = 0;  // an unreadable stretch ends the segment early; its completion still fires
    }

    lock.lock();
    feederBusy_ = false;
    if (epoch != epoch_) {
      reader.reset();
      dataReady_.notify_all();
      continue;
    }
    for (Segment& s : segments_) {
      if (s.serial != serial) continue;
      if (got < want) s.frames = s.fed + got;  // the file ended before the segment did
      for (std::int64_t done = 0; done < got;) {
        std::int64_t at = (ringWrite_ + done) % kRingFrames;
        std::int64_t n = std::min(got - done, kRingFrames - at);
        for (int c = 0; c < channels; ++c)
          std::memcpy(ring_[std::size_t(c)].data() + at, chunk[std::size_t(c)].data() + done, std::size_t(n) * sizeof(float));
        done += n;
      }
      ringWrite_ += got;
      s.fed += got;
      break;
    }
    dataReady_.notify_all();
  }
}

bool PlayerNode::render(float* const* channels, std::int64_t frames, std::int64_t outputFrame, bool wait) {
  std::unique_lock lock(mutex_);
  const int chCount = format_.channels;
  std::int64_t produced = 0;
  if (playing_) {
    while (produced < frames && !segments_.empty()) {
      Segment& s = segments_.front();
      if (s.rendered >= s.frames) {
        renderedSegments_.push_back({outputFrame + produced - 1, std::move(s.completion)});
        segments_.pop_front();
        continue;
      }
      std::int64_t n = std::min(frames - produced, s.fed - s.rendered);
      if (n <= 0) {
        if (!wait) break;  // underrun: the rest of this cycle is silence
        feederWake_.notify_all();
        dataReady_.wait(lock);
        if (!playing_) break;
        continue;
      }
      for (std::int64_t done = 0; done < n;) {
        std::int64_t at = (ringRead_ + done) % kRingFrames;
        std::int64_t m = std::min(n - done, kRingFrames - at);
        for (int c = 0; c < chCount; ++c)
          std::memcpy(channels[c] + produced + done, ring_[std::size_t(c)].data() + at, std::size_t(m) * sizeof(float));
        done += m;
      }
      ringRead_ += n;
      s.rendered += n;
      produced += n;
      if (s.rendered >= s.frames && s.fed >= s.frames) {
        renderedSegments_.push_back({outputFrame + produced - 1, std::move(s.completion)});
        segments_.pop_front();
      }
    }
    if (produced > 0) renderedFrames_ = renderedFrames_.value_or(0) + produced;
    else if (!renderedFrames_) renderedFrames_ = 0;
  }
  for (int c = 0; c < chCount; ++c) std::fill(channels[c] + produced, channels[c] + frames, 0.0f);
  lock.unlock();
  if (produced > 0) feederWake_.notify_all();
  return produced > 0;
}

void PlayerNode::takeDueCompletions(std::int64_t playedOutputFrames, std::vector<Completion>& due) {
  std::lock_guard lock(mutex_);
  auto it = renderedSegments_.begin();
  while (it != renderedSegments_.end() && it->lastOutputFrame < playedOutputFrames) {
    due.push_back(std::move(it->completion));
    ++it;
  }
  renderedSegments_.erase(renderedSegments_.begin(), it);
}

void PlayerNode::dropRenderedCompletions() {
  std::lock_guard lock(mutex_);
  renderedSegments_.clear();
}

}  // namespace ondrel::audio
