#include "Platform/Audio/AudioEngine.h"

#include <algorithm>
#include <chrono>

namespace ondrel::audio {

namespace {
constexpr std::int64_t kMaxRenderChunk = 4096;
}

AudioEngine::AudioEngine(std::shared_ptr<AudioOutput> output) : output_(std::move(output)) {
  output_->onConfigurationChange = [this] {
    if (onConfigurationChange) onConfigurationChange();
  };
  notifier_ = std::thread([this] { notifierLoop(); });
}

AudioEngine::~AudioEngine() {
  stop();
  {
    std::lock_guard lock(notifierMutex_);
    notifierQuit_ = true;
  }
  notifierWake_.notify_all();
  notifier_.join();
  output_->onConfigurationChange = nullptr;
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
    tapStore_.assign(kTapSlots * channels * std::size_t(std::max<std::int64_t>(tapFrames_, 1)), 0.0f);
    tapPtrs_.assign(channels, nullptr);
    tapFill_ = 0;
    tapSkip_ = false;
    tapHostTime_.reset();
    output_->start(outputFormat, [this](float* out, std::int64_t frames, const RenderTiming& timing) {
      render(out, frames, timing);
    });
    running_ = true;
  }
  {
    std::lock_guard lock(notifierMutex_);  // the notifier is waiting or will see running_
  }
  notifierWake_.notify_all();
}

void AudioEngine::pause() noexcept { stop(); }

void AudioEngine::stop() noexcept {
  if (!running_) return;
  std::lock_guard outputLock(outputMutex_);
  output_->stop();
  running_ = false;
  player_.dropRenderedCompletions();
}

void AudioEngine::render(float* interleaved, std::int64_t frames, const RenderTiming& timing) noexcept {
  const int channels = format_.channels;
  const bool offline = output_->rendersOffline();
  std::int64_t done = 0;
  while (done < frames) {
    const std::int64_t n = std::min(kMaxRenderChunk, frames - done);
    RenderTiming t{timing.outputFrame + done, timing.hostTime + double(done) / format_.sampleRate};
    float* const* ch = scratchPtrs_.data();
    if (sourceAttached_) {
      bool silence = false;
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
          tapSkip_ = tapMarks_.size() >= kTapSlots;
        }
        const std::int64_t m = std::min(n - i, tapFrames_ - tapFill_);
        if (!tapSkip_) {
          float* block = tapStore_.data() + (tapBlock_ % kTapSlots) * std::size_t(channels) * blockSize;
          for (int c = 0; c < channels; ++c)
            std::copy(ch[c] + i, ch[c] + i + m, block + std::size_t(c) * blockSize + std::size_t(tapFill_));
        }
        tapFill_ += m;
        i += m;
        if (tapFill_ == tapFrames_) {
          if (!tapSkip_ && tapMarks_.push({std::size_t(tapBlock_ % kTapSlots), tapHostTime_})) ++tapBlock_;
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
  if (offline) deliverDueCompletions();
}

void AudioEngine::deliverDueCompletions() {
  std::vector<PlayerNode::Completion> due;
  player_.takeDueCompletions(output_->playedFrames(), due);
  for (auto& completion : due)
    if (completion) completion();
  deliverTaps();
}

void AudioEngine::deliverTaps() {
  if (!tap_ || tapFrames_ <= 0) return;
  const auto blockSize = std::size_t(tapFrames_);
  while (TapMark* mark = tapMarks_.front()) {
    const float* block = tapStore_.data() + mark->slot * std::size_t(tapChannels_) * blockSize;
    for (int c = 0; c < tapChannels_; ++c) tapPtrs_[std::size_t(c)] = block + std::size_t(c) * blockSize;
    tap_(tapPtrs_.data(), tapChannels_, tapFrames_, format_.sampleRate, mark->hostTime);
    tapMarks_.pop();
  }
}

void AudioEngine::notifierLoop() {
  std::unique_lock lock(notifierMutex_);
  while (!notifierQuit_) {
    if (!running_ || output_->rendersOffline()) {
      notifierWake_.wait(lock);  // nothing plays: sleep until start() or the end
      continue;
    }
    notifierWake_.wait_for(lock, std::chrono::milliseconds(5));
    if (notifierQuit_) break;
    lock.unlock();
    {
      // The output may be stopped or restarted (and its server connection rebuilt) on the main
      // thread meanwhile; its position is read only while it cannot change.
      std::lock_guard outputLock(outputMutex_);
      if (running_) deliverDueCompletions();
    }
    lock.lock();
  }
}

}  // namespace ondrel::audio
