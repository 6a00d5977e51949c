// The render graph: source (the player node, or a plugin's source node in its place) -> 10-band
// equalizer -> mixer (pan and volume; the tap reads the mixer's input, before pan and volume) ->
// main mixer (output volume) -> output. The graph renders at the source format's rate and channel
// count (a mono graph goes out on two channels, so that the pan can place it); the output (the
// sound server) converts to the device's format.
//
// Threads: configuration on the main thread; rendering on the output's thread, which never locks,
// waits, allocates or frees; completions and tapped blocks are handed out on the engine's notifier
// thread (or, for an offline output, on the rendering thread after each render). The notifier
// sleeps until something is due: the render thread wakes it (one non-blocking eventfd write per
// render call, only when that call finished a segment or left half the tap's slots filled), and it
// times its own wake-up for the moment the next finished segment will have been played back.
// Readers of the tapped samples take the blocks published so far themselves
// (takeTappedBlocks()), so while they read often the notifier is rarely woken for the tap. While
// the engine is stopped it sleeps until start().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/AudioOutput.h"
#include "Platform/Audio/Equalizer10.h"
#include "Platform/Audio/PlayerNode.h"
#include "Platform/Audio/SpscRing.h"

namespace ondrel::audio {

class AudioEngine {
 public:
  // Render callback of a source node: fill `frames` planar frames of the node's format; set
  // `silence` when the output is silence. Called on the render thread: must not block or allocate.
  using SourceRender = std::function<int(bool& silence, const RenderTiming& timing, std::int64_t frames,
                                         float* const* channels)>;
  // The tap: planar frames of the mixer's input and the host time of the first frame. Called on the
  // notifier thread, on the thread of takeTappedBlocks() or on the offline render thread, one call
  // at a time and in order; blocks that nobody takes before the tap's slots are full are dropped.
  using TapBlock = std::function<void(const float* const* channels, int channelCount, std::int64_t frames,
                                      double sampleRate, std::optional<double> hostTime)>;

  explicit AudioEngine(std::shared_ptr<AudioOutput> output);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  PlayerNode& player() { return player_; }
  Equalizer10& equalizer() { return eq_; }
  AudioOutput& output() { return *output_; }
  const AudioOutput& output() const { return *output_; }
  const PlayerNode& player() const { return player_; }

  // Main thread, engine stopped: connects player -> eq -> mixer with `format`.
  void connectPlayer(const AudioFormat& format);
  // Main thread, engine stopped: a source node with `format` takes the player's place.
  void attachSource(const AudioFormat& format, SourceRender render);
  void detachSource();

  // Main thread; picked up at the next render cycle.
  void setPan(float pan);             // -1...1
  void setMixerVolume(float volume);  // 0...1 (the fade)
  void setOutputVolume(float volume); // 0...1 (volume, or 0 when muted)
  float pan() const { return pan_.load(); }
  float mixerVolume() const { return mixerVolume_.load(); }

  // Main thread, before start: taps `frames` frames at a time.
  void installTap(std::int64_t frames, TapBlock block);

  // Main thread. start() throws AudioOutputError (the output's own text).
  void start();
  void pause() noexcept;  // stops pulling; the graph stays as it is
  void stop() noexcept;
  // Running: started, and the output has not stopped by itself (a lost server).
  bool isRunning() const { return running_ && output_->isRunning(); }
  double presentationLatency() const { return output_->presentationLatency(); }

  // Called (on the main queue, via the callback owner) when the output's configuration changed.
  std::function<void()> onConfigurationChange;

  // Hands out the tapped blocks, then the completions due by the output's played position (the
  // notifier thread; offline outputs after each render).
  void deliverDueCompletions();
  // Hands the blocks tapped so far to the tap now (any thread but the render thread), for a reader
  // that is about to look at the tapped samples. Never waits: while the notifier, start() or
  // stop() holds the output, the blocks are left to the notifier.
  void takeTappedBlocks() noexcept;

 private:
  void render(float* interleaved, std::int64_t frames, const RenderTiming& timing) noexcept;
  void notifierLoop();
  void deliverTaps();
  void wakeNotifier() noexcept;  // any thread; never blocks
  // Notifier, under outputMutex_, engine running: milliseconds until the oldest finished segment
  // has been played back (at least 1), or -1 when none waits.
  int millisecondsToNextCompletion();

  struct TapMark {
    std::size_t slot = 0;
    std::optional<double> hostTime;
  };
  static constexpr std::size_t kTapSlots = 16;
  // Published blocks that wake the notifier: half the slots (about 0.19 s at 44.1 kHz), so that
  // blocks nobody takes are handed on before the slots run out.
  static constexpr std::size_t kTapWakeBacklog = kTapSlots / 2;

  std::shared_ptr<AudioOutput> output_;
  PlayerNode player_;
  Equalizer10 eq_;
  AudioFormat format_ = AudioFormat::standard();
  bool sourceAttached_ = false;
  SourceRender source_;
  std::atomic<float> pan_{0}, mixerVolume_{1}, outputVolume_{1};
  std::int64_t tapFrames_ = 0;
  TapBlock tap_;
  std::atomic<bool> running_{false};

  // Render-thread scratch, sized at start so rendering never allocates.
  std::vector<std::vector<float>> scratch_;
  std::vector<float*> scratchPtrs_;
  // Tapped blocks: the render thread fills slot `tapBlock_ % kTapSlots` of `tapStore_` (channel
  // after channel) and publishes it in `tapMarks_`; the consumer hands it on and frees the slot.
  std::vector<float> tapStore_;
  SpscRing<TapMark, kTapSlots> tapMarks_;
  int tapChannels_ = 2;
  std::uint64_t tapBlock_ = 0;   // render thread
  std::int64_t tapFill_ = 0;     // render thread
  bool tapSkip_ = false;         // render thread: the block being filled has no free slot
  std::optional<double> tapHostTime_;
  std::vector<const float*> tapPtrs_;  // consumer

  std::mutex outputMutex_;  // held while the output starts or stops, and while the notifier reads it
  int notifierWake_ = -1;   // eventfd: written to wake the notifier, drained by it
  std::atomic<bool> notifierQuit_{false};
  std::thread notifier_;
};

}  // namespace ondrel::audio
