// Plays scheduled file segments back to back. A feeder thread decodes ahead into a ring of planar
// frames; the render thread takes frames from the ring and notes, in output frames, where each
// segment's last frame was rendered, so that its completion can fire once that frame has been played
// back. Segments queued behind each other play without a gap.
//
// The render thread never locks, waits, allocates or frees (except when an offline output lets it
// wait for decoded data). It shares with the other threads only:
// - the frame ring, written by the feeder and read by the render thread through atomic positions;
// - `boundaries_` (feeder -> render): where each fed segment ends in the ring;
// - `finished_` (render -> the completion consumer): where each segment's last frame was rendered;
// - the atomics `playing_`, `inRender_` and `renderedFrames_`.
// Segments are created on the main thread and freed by whoever drains them (the completion consumer,
// or the main thread while it flushes), never by the render thread. To flush, the main thread clears
// `playing_` and waits until the render thread is outside render() (`inRender_`); from then on the
// render thread does not touch the shared state until play().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioFile.h"
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/SpscRing.h"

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
  // before it end. Frames must be at least 1. Takes the feeder lock briefly.
  void scheduleSegment(std::shared_ptr<AudioFile> file, std::int64_t startFrame, std::int64_t frames,
                       Completion completion);
  // Main thread. The node renders its queued segments from now on. Never blocks.
  void play();
  // Main thread. Stops and flushes every queued segment; their completions never fire. Waits for
  // the render thread to leave render() (bounded: one render call) and for the feeder to leave the
  // file it decodes (bounded: one decode step).
  void stop();
  bool isPlaying() const { return playing_.load(); }
  // Frames the node has rendered since play() (its player time); none before the first render.
  // Any thread.
  std::optional<std::int64_t> renderedFrames() const;
  // The same count as a shared cell (-1: none), readable from any thread for as long as it is held.
  std::shared_ptr<const std::atomic<std::int64_t>> renderedFramesCell() const { return renderedFrames_; }

  // --- Called by the engine ---
  // Main thread, engine stopped. Flushes like stop() and sizes the ring for the format (allocates).
  void setFormat(const AudioFormat& format);
  // Render thread. Writes `frames` frames into the planar buffers (silence where nothing plays) and
  // records segment ends at output frame `outputFrame` + offset. `wait`: block until decoded data is
  // there (offline rendering only; only then may it lock). Returns true when any frame came from a
  // segment. Otherwise never locks, waits, allocates or frees.
  bool render(float* const* channels, std::int64_t frames, std::int64_t outputFrame, bool wait) noexcept;
  // The completion consumer (one thread at a time: the notifier, or the offline render thread).
  // Moves completions whose last frame is at or before `playedOutputFrames` out. Allocates.
  void takeDueCompletions(std::int64_t playedOutputFrames, std::vector<Completion>& due);
  // The completion consumer: the output frame of the oldest rendered segment end whose completion
  // has not been handed out yet (it is due once playback passes that frame), or none.
  std::optional<std::int64_t> nextCompletionFrame();
  // Render thread: segment ends noted so far (a change tells the engine to wake its notifier).
  std::uint64_t segmentEndsNoted() const noexcept { return segmentEnds_; }
  // Engine stopped: ends due-tracking (pending completions of rendered segments are dropped).
  void dropRenderedCompletions();

 private:
  struct Segment {
    std::uint64_t serial = 0;
    std::shared_ptr<AudioFile> file;
    std::int64_t startFrame = 0;
    std::int64_t frames = 0;
    Completion completion;
    std::int64_t fed = 0;  // frames the feeder has put into the ring (feeder lock)
  };
  struct Boundary {
    std::int64_t end = 0;  // ring position just after the segment's last frame
    Segment* segment = nullptr;
  };
  struct Finished {
    std::int64_t lastOutputFrame = 0;
    Segment* segment = nullptr;
  };

  static constexpr std::int64_t kRingFrames = 1 << 16;
  static constexpr std::int64_t kDecodeChunk = 4096;
  // Segments fed but not yet handed out as completions; bounds both mailboxes so that the render
  // thread always finds room in `finished_`.
  static constexpr std::size_t kMaxInFlight = 32;

  void feederLoop();
  void flushLocked(std::unique_lock<std::mutex>& lock);  // caller holds mutex_, render excluded
  void excludeRender() noexcept;
  void drainFinished();
  bool waitForData(std::int64_t read);  // offline render only

  // --- Feeder side, guarded by mutex_ ---
  mutable std::mutex mutex_;
  std::condition_variable feederWake_;  // work or room for the feeder
  std::condition_variable dataReady_;   // the feeder produced frames, finished a segment, or went idle
  AudioFormat format_ = AudioFormat::standard();
  std::deque<Segment*> segments_;  // scheduled, not yet fully fed; front is being fed (owned)
  std::uint64_t nextSerial_ = 1;
  std::uint64_t epoch_ = 0;        // bumped by every flush: the feeder discards older work
  bool feederBusy_ = false;        // the feeder is decoding outside the lock
  bool quit_ = false;

  // --- Shared without locks ---
  // One channel of the ring, from calloc: its pages are faulted in by the feeder's first writes,
  // not all at once when the node is made (which a launch does before its first paint).
  struct FreeSamples {
    void operator()(float* samples) const noexcept { std::free(samples); }
  };
  using RingChannel = std::unique_ptr<float[], FreeSamples>;
  static std::vector<RingChannel> zeroedRing(int channels);
  std::vector<RingChannel> ring_;            // planar, kRingFrames per channel; resized only by setFormat
  bool ringWritten_ = false;                 // guarded by mutex_: a frame was written since the ring was zeroed
  std::atomic<std::int64_t> ringWrite_{0};   // stored by the feeder (under mutex_)
  std::atomic<std::int64_t> ringRead_{0};    // stored by the render thread
  SpscRing<Boundary, 64> boundaries_;        // feeder (under mutex_) -> render
  SpscRing<Finished, 64> finished_;          // render -> completion consumer (under finishedMutex_)
  std::atomic<std::size_t> inFlight_{0};     // segments in boundaries_ or finished_
  std::atomic<std::size_t> unfed_{0};        // segments scheduled whose end the feeder has not marked
  std::atomic<int> channels_{2};            // the format's channel count, for the render thread
  std::atomic<bool> playing_{false};
  std::atomic<bool> inRender_{false};
  // -1: none. Shared so that a reader on another thread may hold it past the node's life.
  const std::shared_ptr<std::atomic<std::int64_t>> renderedFrames_ = std::make_shared<std::atomic<std::int64_t>>(-1);
  std::mutex finishedMutex_;  // one consumer of finished_ at a time (notifier, main thread flushing)
  std::uint64_t segmentEnds_ = 0;     // render thread only

  std::thread feeder_;
};

}  // namespace ondrel::audio
