// The application's one audio output object: plays local files through the 10-band equalizer to
// the output, keeps one current file and at most one prepared next file, hands over to the next file
// without a gap when both share one format, and reports what it does as PlayerEvents. It decides
// nothing about what plays: Playback drives it.
//
// Threads: every member runs on the main thread (MainQueue). Away from it run only the opening and
// information reading of load() and setNext() (results come back to the main thread and are checked
// against loadToken_/nextToken_), the segment completions (which only post to the main queue), and
// the tap (which only appends to the sample ring).
#pragma once

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "OndrelCore/Equalizer/Equalizer.h"
#include "OndrelCore/Playback/PlayerEvent.h"
#include "OndrelCore/Tracks/TrackInfo.h"
#include "OndrelCore/Visualizer/SampleBuffer.h"
#include "Platform/Audio/AudioEngine.h"
#include "Platform/Audio/AudioOutput.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
 public:
  using Observer = std::function<void(const PlayerEvent&)>;

  // What the position is worked out from: the main thread's part, copied whenever it changes, and
  // the engine's count of rendered frames, read when asked. currentTime() computes through it on
  // the main thread; any other thread gets the same answer from the copy the player last left in
  // its PositionCell.
  struct PositionClock {
    bool playing = false;
    bool hasFile = false;
    std::int64_t length = 0;     // the file's frames
    double sampleRate = 0;       // the file's processing rate
    std::int64_t startFrame = 0;
    std::int64_t segmentBase = 0;
    std::optional<double> playStartedAt;  // continuous clock, seconds
    // The engine's rendered frames (-1: none); absent while the engine does not run.
    std::shared_ptr<const std::atomic<std::int64_t>> rendered;

    std::int64_t elapsedFrames() const;
    double seconds() const;
  };
  // Any thread: the last PositionClock the player published. Holding the cell keeps nothing of
  // the player alive but the clock.
  class PositionCell {
   public:
    std::shared_ptr<const PositionClock> current() const {
      std::lock_guard guard(lock_);
      return clock_;
    }
    void store(std::shared_ptr<const PositionClock> clock) {
      std::lock_guard guard(lock_);
      clock_.swap(clock);
    }

   private:
    mutable std::mutex lock_;
    std::shared_ptr<const PositionClock> clock_ = std::make_shared<PositionClock>();
  };

  // Builds the graph over `output` (PulseOutput in the application, VirtualOutput in tests).
  static std::shared_ptr<AudioPlayer> make(std::shared_ptr<audio::AudioOutput> output);
  ~AudioPlayer();

  // Observers are never removed; each event reaches all of them in order, synchronously, from
  // inside the operation that causes it.
  void addObserver(Observer observer);

  // Makes the file current, stopped at frame 0. Throws the file's AudioFileError; a load that a
  // later load superseded returns without effect.
  Task<void> load(URL url);
  // Prepares (or, with none, forgets) the file that follows. Never throws.
  Task<void> setNext(std::optional<URL> url);
  // Throws PlayerError(noTrackLoaded) or the output's start error (state unchanged).
  void play();
  void pause();
  void stop();
  void seek(double seconds);
  // Queues the prepared next file when 15 s or less remain; the class calls it itself.
  void armNextIfNeeded();

  PlaybackState state() const { return state_; }
  const std::optional<TrackInfo>& track() const { return track_; }
  double duration() const { return track_ ? track_->duration() : 0; }
  double currentTime() const;
  // The position's inputs as they are now (main thread), and the cell that always holds them as
  // the main thread last changed them (any thread).
  PositionClock positionClock() const;
  std::shared_ptr<const PositionCell> positionCell() const { return positionCell_; }
  const std::shared_ptr<SampleBuffer>& samples() const { return samples_; }

  float volume() const { return volume_; }
  void setVolume(float volume);
  void setMuted(bool muted);
  float balance() const { return engine_.pan(); }
  void setBalance(float balance);
  float fade() const { return engine_.mixerVolume(); }
  void setFade(float fade);
  const Equalizer& equalizer() const { return equalizer_; }
  void setEqualizer(const Equalizer& equalizer);

  // The mono samples audible now.
  std::vector<float> visualizerSamples(std::int64_t count);

  // --- Plugin audio and output devices ---
  // Plays a plugin's PCM through the equalizer in place of the file player. Throws the output's
  // start error (nothing stays attached then).
  void playExternal(const audio::AudioFormat& format, audio::AudioEngine::SourceRender render);
  void endExternal();
  bool isPlayingExternal() const { return external_; }
  std::optional<std::uint32_t> outputDeviceID() const { return engine_.output().currentDevice(); }
  // Moves the output to a device; a playing file continues there from the same frame (no event),
  // unless the device it played on has vanished, in which case it stays paused. Throws the output's
  // error after the graph was reconnected and playback resumed or paused.
  void setOutputDevice(std::uint32_t id);
  // Called when the output of plugin audio disappears.
  std::function<void()> onOutputLost;
  // Called on the main thread when playing paused because the sound server or the device went
  // away, with the reason ("No sound server: ..." or "The sound output is gone: ...").
  std::function<void(const std::string& reason)> onPausedForLostOutput;

  // For tests and the output layer: the lead time of the gapless hand-over and the engine.
  double nextLeadTime = 15;
  std::int64_t elapsedFrames() const;
  bool nextIsQueued() const { return nextScheduled_; }
  audio::AudioEngine& engine() { return engine_; }

 private:
  struct Prepared {
    URL url;
    std::shared_ptr<audio::AudioFile> file;
    TrackInfo info;
  };

  explicit AudioPlayer(std::shared_ptr<audio::AudioOutput> output);
  void setUpGraph();
  void applyEqualizer();
  void send(const PlayerEvent& event);
  void setState(PlaybackState state);
  void startPlayback(std::int64_t frame);
  void halt();
  void resetNode();
  void schedule(const std::shared_ptr<audio::AudioFile>& file, std::int64_t frame);
  void segmentDidFinish(std::uint64_t generation, std::uint64_t id);
  void startArmTimer();
  void handleConfigurationChange();
  void handleDevicesChanged();
  bool lostPlayingDevice() const;
  void reportLostOutput() const;  // the log line of a pause for a lost server or device
  void publishPosition();         // stores positionClock() in the cell
  // Publishes the position when the step that made it ends, however it ends.
  struct PositionNote {
    AudioPlayer& player;
    ~PositionNote() { player.publishPosition(); }
  };

  PlaybackState state_ = PlaybackState::stopped;
  std::optional<TrackInfo> track_;
  float volume_ = 1.0f;
  bool isMuted_ = false;
  std::shared_ptr<SampleBuffer> samples_ = std::make_shared<SampleBuffer>(32768);
  Equalizer equalizer_;
  audio::AudioEngine engine_;
  bool external_ = false;
  std::shared_ptr<audio::AudioFile> file_;
  std::optional<audio::AudioFormat> sourceFormat_;
  std::int64_t startFrame_ = 0;
  std::int64_t segmentBase_ = 0;
  std::vector<std::uint64_t> segments_;
  std::uint64_t segmentCounter_ = 0;
  std::optional<Prepared> next_;
  bool nextScheduled_ = false;
  std::uint64_t nextToken_ = 0;
  TimerHandle armTimer_;
  std::optional<double> playStartedAt_;  // continuous clock, seconds
  std::optional<std::uint32_t> playingDevice_;
  std::uint64_t generation_ = 0;
  std::uint64_t loadToken_ = 0;
  std::vector<Observer> observers_;
  std::shared_ptr<PositionCell> positionCell_ = std::make_shared<PositionCell>();
};

}  // namespace ondrel
