// Plays scheduled file segments back to back. A feeder thread decodes ahead into a ring of planar
// frames; the render thread takes frames from the ring and notes, in output frames, where each
// segment's last frame was rendered, so that its completion can fire once that frame has been played
// back. Segments queued behind each other play without a gap.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioFile.h"
#include "Platform/Audio/AudioFormat.h"

namespace ondrel::audio {

class PlayerNode {
 public:
  // Called once the segment's data has been played back; on the engine's notifier thread (or the
  // virtual output's thread). Must only hand work on (post to the main queue).
  using Completion = std::function<void()>;

  PlayerNode();
  ~PlayerNode();
  PlayerNode(const PlayerNode&) = delete;
  PlayerNode& operator=(const PlayerNode&) = delete;

  // Main thread. Queues `frames` frames of `file` from `startFrame`, to start when the segments
  // before it end. Frames must be at least 1.
  void scheduleSegment(std::shared_ptr<AudioFile> file, std::int64_t startFrame, std::int64_t frames,
                       Completion completion);
  // Main thread. The node renders its queued segments from now on.
  void play();
  // Main thread. Stops and flushes every queued segment; their completions never fire.
  // Waits for the feeder to leave the file it decodes (bounded: one decode step).
  void stop();
  bool isPlaying() const;
  // Frames the node has rendered since play() (its player time); none before the first render.
  std::optional<std::int64_t> renderedFrames() const;

  // --- Called by the engine ---
  void setFormat(const AudioFormat& format);  // main thread, engine stopped
  // Render thread. Writes `frames` frames into the planar buffers (silence where nothing plays) and
  // records segment ends at output frame `outputFrame` + offset. `wait`: block until decoded data is
  // there (offline rendering only). Returns true when any frame came from a segment.
  bool render(float* const* channels, std::int64_t frames, std::int64_t outputFrame, bool wait);
  // Any thread. Moves completions whose last frame is at or before `playedOutputFrames` out.
  void takeDueCompletions(std::int64_t playedOutputFrames, std::vector<Completion>& due);
  // Engine stopped: ends due-tracking (pending completions of rendered segments are dropped).
  void dropRenderedCompletions();

 private:
  struct Segment {
    std::uint64_t serial = 0;
    std::shared_ptr<AudioFile> file;
    std::int64_t startFrame = 0;
    std::int64_t frames = 0;
    Completion completion;
    std::int64_t fed = 0;        // frames the feeder has put into the ring
    std::int64_t rendered = 0;   // frames the render thread has taken
  };
  struct Rendered {
    std::int64_t lastOutputFrame;
    Completion completion;
  };

  void feederLoop();
  std::int64_t ringAvailable() const { return ringWrite_ - ringRead_; }

  static constexpr std::int64_t kRingFrames = 1 << 16;
  static constexpr std::int64_t kDecodeChunk = 4096;

  mutable std::mutex mutex_;  // guards everything below except the feeder's private decode state
  std::condition_variable feederWake_;   // work for the feeder
  std::condition_variable dataReady_;    // the feeder produced frames or finished a segment
  AudioFormat format_ = AudioFormat::standard();
  std::deque<Segment> segments_;         // queued, oldest first; front is rendering
  std::vector<Rendered> renderedSegments_;
  std::vector<std::vector<float>> ring_;  // planar, kRingFrames per channel
  std::int64_t ringWrite_ = 0, ringRead_ = 0;
  std::uint64_t nextSerial_ = 1;
  std::uint64_t epoch_ = 0;               // bumped by stop(): the feeder discards older work
  bool playing_ = false;
  bool feederBusy_ = false;               // the feeder is decoding outside the lock
  bool quit_ = false;
  std::optional<std::int64_t> renderedFrames_;
  std::thread feeder_;
};

}  // namespace ondrel::audio
