/*
 * Drives playback from three sides. The control methods set up buffers and start or stop the
 * output; the output then calls render(), which pulls frames from the player or source, equalizes
 * them, copies them into tap slots and mixes them with pan and gain. A notifier thread hands out
 * finished tap blocks and due completions, or render() does so itself when the output is offline.
 * outputMutex_ keeps starting, stopping and tap delivery apart, while render() talks to the
 * notifier through the mark ring and an eventfd.
 */
#include "Platform/Audio/AudioEngine.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "Platform/Audio/AudioError.h"

namespace ondrel::audio {

namespace {
constexpr std::int64_t kMaxRenderChunk = 4096;
}

AudioEngine::AudioEngine(std::shared_ptr<AudioOutput> output) : output_(std::move(output)) {
  notifierWake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (notifierWake_ < 0) throw AudioOutputError(std::string("eventfd: ") + std::strerror(errno));
  output_->onConfigurationChange = [this] {
    if (onConfigurationChange) onConfigurationChange();
  };
  // Started last, because the loop polls notifierWake_ at once.
  notifier_ = std::thread([this] { notifierLoop(); });
}

AudioEngine::~AudioEngine() {
  stop();
  // The flag must be set before the wake; the other way round the notifier could wake, still read
  // false and go back to an endless poll, and join() would hang.
  notifierQuit_.store(true);
  wakeNotifier();
  notifier_.join();
  ::close(notifierWake_);
  output_->onConfigurationChange = nullptr;
}

void AudioEngine::wakeNotifier() noexcept {
  const std::uint64_t one = 1;
  // Never blocks (non-blocking eventfd); a full counter already means "wake".
  (void)!::write(notifierWake_, &one, sizeof one);
}

void AudioEngine::connectPlayer(const AudioFormat& format) {
  format_ = format;
  player_.setFormat(format);
}

void AudioEngine::attachSource(const AudioFormat& format, SourceRender render) {
  source_ = std::move(render);
  sourceAttached_ = true;
  format_ = format;
}

// format_ keeps the source's format, so connectPlayer() has to run again before the player is
// rendered.
void AudioEngine::detachSource() {
  sourceAttached_ = false;
  source_ = nullptr;
}

void AudioEngine::setPan(float pan) { pan_.store(std::clamp(pan, -1.0f, 1.0f)); }
void AudioEngine::setMixerVolume(float volume) { mixerVolume_.store(std::clamp(volume, 0.0f, 1.0f)); }
void AudioEngine::setOutputVolume(float volume) { outputVolume_.store(std::clamp(volume, 0.0f, 1.0f)); }

void AudioEngine::installTap(std::int64_t frames, TapBlock block) {
  tapFrames_ = frames;
  tap_ = std::move(block);
}

void AudioEngine::start() {
  if (isRunning()) return;
  if (running_) stop();  // the output stopped by itself: start it afresh
  const auto channels = std::size_t(format_.channels);
  scratch_.assign(channels, std::vector<float>(std::size_t(kMaxRenderChunk), 0.0f));
  scratchPtrs_.clear();
  // Collected only once scratch_ has its final size, since these pointers go straight to the
  // render thread.
  for (auto& s : scratch_) scratchPtrs_.push_back(s.data());
  eq_.prepare(format_);
  // A mono graph is heard on two channels, so that the mixer's pan can place it.
  AudioFormat outputFormat = format_;
  if (outputFormat.channels == 1) outputFormat.channels = 2;
  {
    std::lock_guard outputLock(outputMutex_);
    // Nothing renders or consumes now: the tap starts empty.
    while (tapMarks_.front()) tapMarks_.pop();
    tapChannels_ = format_.channels;
    // With 1024 tap frames in stereo this is 16 * 2 * 1024 = 32768 floats.
    tapStore_.assign(kTapSlots * channels * std::size_t(std::max<std::int64_t>(tapFrames_, 1)), 0.0f);
    tapPtrs_.assign(channels, nullptr);
    tapFill_ = 0;
    tapSkip_ = false;
    tapHostTime_.reset();
    output_->start(outputFormat, [this](float* out, std::int64_t frames, const RenderTiming& timing) {
      render(out, frames, timing);
    });
    // Reached only if the output started; when it throws, running_ stays false and a later start()
    // begins afresh.
    running_ = true;
  }
  wakeNotifier();  // the notifier sleeps until woken while the engine is stopped
}

void AudioEngine::pause() noexcept { stop(); }

void AudioEngine::stop() noexcept {
  // Tests running_ rather than isRunning(), so an output that stopped by itself is still shut down
  // here and its last blocks are delivered.
  if (!running_) return;
  std::lock_guard outputLock(outputMutex_);
  output_->stop();
  running_ = false;
  player_.dropRenderedCompletions();
  deliverTaps();  // the blocks rendered before the stop, which no reader took
}

void AudioEngine::render(float* interleaved, std::int64_t frames, const RenderTiming& timing) noexcept {
  const int channels = format_.channels;
  const bool offline = output_->rendersOffline();
  const std::uint64_t endsBefore = player_.segmentEndsNoted();
  bool published = false;  // a tapped block is ready for the notifier
  std::int64_t done = 0;
  while (done < frames) {
    const std::int64_t n = std::min(kMaxRenderChunk, frames - done);
    RenderTiming t{timing.outputFrame + done, timing.hostTime + double(done) / format_.sampleRate};
    float* const* ch = scratchPtrs_.data();
    if (sourceAttached_) {
      bool silence = false;
      // The scratch still holds the previous chunk, so a missing source, an error code or the
      // silence flag must overwrite it with zeros.
      if (!source_ || source_(silence, t, n, ch) != 0 || silence)
        for (int c = 0; c < channels; ++c) std::fill(ch[c], ch[c] + n, 0.0f);
    } else {
      player_.render(ch, n, t.outputFrame, offline);
    }
    eq_.process(ch, channels, n);

    if (tap_ && tapFrames_ > 0) {
      const auto blockSize = std::size_t(tapFrames_);
      for (std::int64_t i = 0; i < n;) {
        if (tapFill_ == 0) {
          tapHostTime_ = t.hostTime + double(i) / format_.sampleRate;
          // Decided once per block, so a block is either stored whole or dropped whole, even if
          // slots free up while it fills.
          tapSkip_ = tapMarks_.size() >= kTapSlots;
        }
        // Blocks span chunks and render calls: with 1024-frame blocks and n = 1500, one block
        // completes and 476 frames open the next, which then needs 548 more.
        const std::int64_t m = std::min(n - i, tapFrames_ - tapFill_);
        if (!tapSkip_) {
          float* block = tapStore_.data() + (tapBlock_ % kTapSlots) * std::size_t(channels) * blockSize;
          for (int c = 0; c < channels; ++c)
            std::copy(ch[c] + i, ch[c] + i + m, block + std::size_t(c) * blockSize + std::size_t(tapFill_));
        }
        tapFill_ += m;
        i += m;
        if (tapFill_ == tapFrames_) {
          if (!tapSkip_ && tapMarks_.push({std::size_t(tapBlock_ % kTapSlots), tapHostTime_})) {
            // Advances only for published blocks, so a dropped one leaves its slot number to the
            // next.
            ++tapBlock_;
            published = true;
          }
          tapFill_ = 0;
        }
      }
    }

    const float pan = pan_.load(std::memory_order_relaxed);
    const float gain = mixerVolume_.load(std::memory_order_relaxed) * outputVolume_.load(std::memory_order_relaxed);
    const int outChannels = channels == 1 ? 2 : channels;
    float* out = interleaved + done * outChannels;
    for (int c = 0; c < outChannels; ++c) {
      float g = gain;
      // Pan only attenuates the opposite side: 0.25 gives the left channel 0.75 of the gain and
      // leaves the right at full gain. Channels past the second ignore it.
      if (c == 0 && pan > 0) g *= 1.0f - pan;
      if (c == 1 && pan < 0) g *= 1.0f + pan;
      const float* src = ch[channels == 1 ? 0 : c];
      if (g == 1.0f)
        for (std::int64_t i = 0; i < n; ++i) out[i * outChannels + c] = src[i];
      else
        for (std::int64_t i = 0; i < n; ++i) out[i * outChannels + c] = src[i] * g;
    }
    done += n;
  }
  if (offline)
    deliverDueCompletions();
  else if ((published && tapMarks_.size() >= kTapWakeBacklog) || player_.segmentEndsNoted() != endsBefore)
    wakeNotifier();
}

void AudioEngine::deliverDueCompletions() {
  deliverTaps();
  std::vector<PlayerNode::Completion> due;
  player_.takeDueCompletions(output_->playedFrames(), due);
  // On the notifier thread outputMutex_ is held during these calls, as it is for the tap, so
  // neither callback may call start() or stop() directly: the mutex is not recursive.
  for (auto& completion : due)
    if (completion) completion();
}

void AudioEngine::takeTappedBlocks() noexcept {
  // An offline output hands them out after each render already.
  if (output_->rendersOffline()) return;
  // The tap's consumer side (its marks and the slots' pointers) belongs to whoever holds the lock.
  std::unique_lock outputLock(outputMutex_, std::try_to_lock);
  if (outputLock.owns_lock()) deliverTaps();
}

void AudioEngine::deliverTaps() {
  if (!tap_ || tapFrames_ <= 0) return;
  const auto blockSize = std::size_t(tapFrames_);
  while (TapMark* mark = tapMarks_.front()) {
    const float* block = tapStore_.data() + mark->slot * std::size_t(tapChannels_) * blockSize;
    for (int c = 0; c < tapChannels_; ++c) tapPtrs_[std::size_t(c)] = block + std::size_t(c) * blockSize;
    tap_(tapPtrs_.data(), tapChannels_, tapFrames_, format_.sampleRate, mark->hostTime);
    // Popped after the tap returns, because the render thread may refill the slot from then on;
    // the tap must copy whatever it wants to keep.
    tapMarks_.pop();
  }
}

int AudioEngine::millisecondsToNextCompletion() {
  const std::optional<std::int64_t> last = player_.nextCompletionFrame();
  if (!last) return -1;
  // Due once the output has played past the segment's last frame.
  const std::int64_t frames = *last + 1 - output_->playedFrames();
  if (frames <= 0) return 1;
  // Rounded up so as not to wake early: 100 frames at 44.1 kHz are 2.27 ms, which becomes 3. The
  // lower bound of 1 keeps poll() from spinning, and waits beyond a minute are simply recomputed.
  const double ms = std::ceil(double(frames) * 1000.0 / format_.sampleRate);
  return int(std::clamp(ms, 1.0, 60000.0));
}

void AudioEngine::notifierLoop() {
  ::pthread_setname_np(::pthread_self(), "Ondrel notifier");
  while (!notifierQuit_.load()) {
    int timeout = -1;  // nothing plays, or nothing is due: sleep until woken
    {
      // The output may be stopped or restarted (and its server connection rebuilt) on the main
      // thread meanwhile; its position is read only while it cannot change.
      std::lock_guard outputLock(outputMutex_);
      if (running_ && !output_->rendersOffline()) {
        deliverDueCompletions();
        timeout = millisecondsToNextCompletion();
      }
    }
    // Sleeps with the lock released, so start() and stop() can proceed. A wake sent before poll()
    // begins is not lost, as the counter stays readable until the read below resets it.
    pollfd wake{notifierWake_, POLLIN, 0};
    if (::poll(&wake, 1, timeout) > 0) {
      std::uint64_t count = 0;
      (void)!::read(notifierWake_, &count, sizeof count);
    }
  }
}

}  // namespace ondrel::audio
