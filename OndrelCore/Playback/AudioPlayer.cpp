/*
 * Drives one audio engine on the main thread: files are queued on its player node as numbered
 * segments, and completions posted back to the main queue either hand over to the queued next file
 * or finish playback. The position is not stored while playing but worked out from startFrame_,
 * segmentBase_ and the engine's rendered count, so code that halts the node has to take the
 * position first. Steps that change these inputs publish a fresh copy for other threads. Restarts
 * go through startPlayback, which clears the node, queues the current file and keeps a timer
 * running to queue its successor. Counters (generation_, loadToken_, nextToken_) let late results
 * be recognised and dropped.
 */
#include "OndrelCore/Playback/AudioPlayer.h"

#include <algorithm>
#include <cmath>

#include "Platform/Audio/AudioError.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Numbers.h"

namespace ondrel {

// The callbacks need a weak pointer, which exists only once a shared_ptr owns the player, so they
// are attached here and not in the constructor.
std::shared_ptr<AudioPlayer> AudioPlayer::make(std::shared_ptr<audio::AudioOutput> output) {
  std::shared_ptr<AudioPlayer> player(new AudioPlayer(std::move(output)));
  // The engine reports configuration changes on its own threads; they are handled on the main queue.
  std::weak_ptr<AudioPlayer> weak = player;
  player->engine_.onConfigurationChange = [weak] {
    // From the sound server's thread: with no main queue left (the process is ending) nothing
    // needs to follow the change.
    if (!MainQueue::hasShared()) return;
    try {
      MainQueue::shared().post([weak] {
        if (auto p = weak.lock()) p->handleConfigurationChange();
      });
    } catch (const std::exception& e) {
      logWarning("Audio: an output change was not handled: {}", e.what());
    }
  };
  // Calls the handler directly, without a post to the main queue, so the output has to report
  // device changes on the main thread.
  player->engine_.output().observeDeviceChanges([weak] {
    if (auto p = weak.lock()) p->handleDevicesChanged();
  });
  return player;
}

AudioPlayer::AudioPlayer(std::shared_ptr<audio::AudioOutput> output) : engine_(std::move(output)) { setUpGraph(); }

AudioPlayer::~AudioPlayer() {
  armTimer_.cancel();
  engine_.stop();  // first: a stopped output calls back no more
  engine_.onConfigurationChange = nullptr;
}

void AudioPlayer::setUpGraph() {
  applyEqualizer();
  // The tap holds the sample ring, not the player.
  std::shared_ptr<SampleBuffer> ring = samples_;
  engine_.installTap(1024, [ring](const float* const* channels, int count, std::int64_t frames, double rate,
                                  std::optional<double> hostTime) {
    ring->append(channels, count, frames, rate, hostTime);
  });
  // Connects the node in a standard format so that the graph is complete before a file is loaded;
  // load() reconnects when the file's format differs.
  sourceFormat_ = audio::AudioFormat::standard();
  engine_.connectPlayer(*sourceFormat_);
}

void AudioPlayer::applyEqualizer() {
  audio::EqualizerParameters p;
  // A band for which the equalizer holds no value gets a gain of 0, so a short list leaves the
  // remaining bands flat.
  for (std::size_t i = 0; i < p.bands.size(); ++i) {
    p.bands[i].frequency = Equalizer::frequencies[i];
    p.bands[i].bandwidth = 1.4;
    p.bands[i].bypass = false;
    p.bands[i].gain = i < equalizer_.bands.size() ? static_cast<float>(equalizer_.bands[i]) : 0.0f;
  }
  p.globalGain = static_cast<float>(equalizer_.preamp);
  p.bypass = !equalizer_.isEnabled;
  engine_.equalizer().setParameters(p);
}

void AudioPlayer::addObserver(Observer observer) { observers_.push_back(std::move(observer)); }

void AudioPlayer::send(const PlayerEvent& event) {
  publishPosition();  // observers that ask any thread for the position see the event's
  for (std::size_t i = 0; i < observers_.size(); ++i) observers_[i](event);
}

// Setting the state it already has sends no event. state_ changes before the event goes out, so
// observers read the new state.
void AudioPlayer::setState(PlaybackState state) {
  if (state_ == state) return;
  state_ = state;
  send(PlayerEvent::stateChanged(state));
}

// --- Position ---

std::int64_t AudioPlayer::PositionClock::elapsedFrames() const {
  // While not playing, startFrame is the position itself. While playing, the frames rendered since
  // segmentBase are added: a start at 44100 with 22050 rendered and a base of 0 gives 66150.
  if (!playing || !hasFile) return startFrame;
  std::int64_t played = 0;
  // A missing counter and a counter of -1 are treated alike: the time since play began stands in,
  // so 2 s at 44100 Hz count as 88200 frames.
  const std::int64_t frames = rendered ? rendered->load() : -1;
  if (frames >= 0) {
    played = frames - segmentBase;
  } else if (playStartedAt) {
    const double seconds = Clock::continuousSeconds() - *playStartedAt;
    played = saturatingInteger<std::int64_t>(sampleRate * seconds) - segmentBase;
  }
  // A count still short of segmentBase reads as the start frame instead of moving backwards, and
  // the result stops at the file's length.
  return std::min(length, startFrame + std::max<std::int64_t>(played, 0));
}

double AudioPlayer::PositionClock::seconds() const {
  // Without a file sampleRate is 0, and the division below would give NaN.
  if (!hasFile) return 0;
  return double(elapsedFrames()) / sampleRate;
}

AudioPlayer::PositionClock AudioPlayer::positionClock() const {
  PositionClock clock;
  clock.playing = state_ == PlaybackState::playing;
  clock.hasFile = file_ != nullptr;
  if (file_) {
    clock.length = file_->length();
    clock.sampleRate = file_->processingFormat().sampleRate;
  }
  clock.startFrame = startFrame_;
  clock.segmentBase = segmentBase_;
  clock.playStartedAt = playStartedAt_;
  // The copy shares the engine's live counter, so a published clock keeps advancing on other
  // threads without being published again.
  if (engine_.isRunning()) clock.rendered = engine_.player().renderedFramesCell();
  return clock;
}

void AudioPlayer::publishPosition() { positionCell_->store(std::make_shared<const PositionClock>(positionClock())); }

std::int64_t AudioPlayer::elapsedFrames() const { return positionClock().elapsedFrames(); }

double AudioPlayer::currentTime() const { return positionClock().seconds(); }

// --- Segments ---

void AudioPlayer::schedule(const std::shared_ptr<audio::AudioFile>& file, std::int64_t frame) {
  const std::uint64_t id = ++segmentCounter_;
  const std::uint64_t generation = generation_;
  segments_.push_back(id);
  std::weak_ptr<AudioPlayer> weak = weak_from_this();
  auto finish = [weak, generation, id] {
    // The completion carries the generation and id it was queued with, because by the time the
    // main queue runs it the node may have been reset.
    MainQueue::shared().post([weak, generation, id] {
      if (auto p = weak.lock()) p->segmentDidFinish(generation, id);
    });
  };
  const std::int64_t frames = file->length() - frame;
  // With nothing left to play, as after a seek to the very end, the completion is still posted.
  // The end is then handled later in segmentDidFinish, not inside the caller.
  if (frames < 1) {
    finish();
    return;
  }
  engine_.player().scheduleSegment(file, frame, frames, finish);
}

// A completion counts when it belongs to the current generation, the player is playing and its
// segment is the oldest one queued; otherwise it is ignored.
void AudioPlayer::segmentDidFinish(std::uint64_t generation, std::uint64_t id) {
  if (generation != generation_) return;
  if (state_ != PlaybackState::playing) return;
  if (segments_.empty() || segments_.front() != id) return;
  segments_.erase(segments_.begin());
  // The rendered count runs on across the two files, so the base grows by what this file
  // contributed: 441000 frames started at 44100 add 396900. At a count of 400000 the new file is
  // then at frame 3100.
  if (nextScheduled_ && next_ && file_) {
    // Gapless hand-over: the node keeps playing the queued file.
    segmentBase_ += file_->length() - startFrame_;
    file_ = next_->file;
    track_ = next_->info;
    startFrame_ = 0;
    next_.reset();
    nextScheduled_ = false;
    // Sent after the file, track and position have all switched, so observers see the new file.
    // The state stays playing and no state event is sent.
    send(PlayerEvent::trackChanged());
    send(PlayerEvent::advanced());
    return;
  }
  // Also reached when a next file is prepared but not queued, for example because its format
  // differs. It stays in next_, and observers learn of the end through trackFinished.
  halt();
  startFrame_ = 0;
  setState(PlaybackState::stopped);
  send(PlayerEvent::trackFinished());
}

void AudioPlayer::resetNode() {
  const PositionNote note{*this};
  // Makes completions already waiting in the main queue stale, so segmentDidFinish drops them.
  ++generation_;
  engine_.player().stop();  // flushes queued segments; their completions never arrive
  segments_.clear();
  segmentBase_ = 0;
  nextScheduled_ = false;
}

// --- Gapless chain ---

Task<void> AudioPlayer::setNext(std::optional<URL> url) {
  auto self = shared_from_this();
  // Raised before the comparison, so even a call that changes nothing discards an opening still in
  // progress. Passing none while nothing is prepared yet therefore cancels it.
  const std::uint64_t token = ++nextToken_;
  const std::optional<URL> current = next_ ? std::optional<URL>(next_->url) : std::nullopt;
  if (current == url) co_return;
  // next_ is cleared before the restart because startPlayback ends in armNextIfNeeded, which would
  // otherwise queue the old file again.
  if (nextScheduled_ && state_ == PlaybackState::playing) {
    // The queued file must leave the node: restart the current file where it is.
    next_.reset();
    try {
      startPlayback(elapsedFrames());
    } catch (...) {
      logWarning("Audio: the current file did not restart without its queued successor: {}",
                 errorText(std::current_exception()));
    }
  }
  next_.reset();
  if (!url) co_return;
  std::optional<Prepared> prepared;
  // Runs away from the main thread, so it works on its own copy of the URL and touches no member.
  auto work = [u = *url]() -> std::optional<Prepared> {
    TrackInfo::Opened opened = TrackInfo::open(u);  // one open measures the file and lists its tags
    return Prepared{u, std::move(opened.file), std::move(opened.info)};
  };
  std::exception_ptr failure;
  try {
    prepared = co_await inBackground(std::move(work));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {  // an unreadable next file is simply not prepared
    logWarning("Audio: the next file “{}” was not prepared: {}", url->displayText(), errorText(failure));
    co_return;
  }
  if (token != nextToken_ || !prepared) co_return;
  next_ = std::move(prepared);
  // The current file may already be within the lead time, so this does not wait for the next timer
  // tick.
  armNextIfNeeded();
}

void AudioPlayer::armNextIfNeeded() {
  if (!engine_.player().isPlaying() || nextScheduled_ || !next_ || !file_) return;
  if (next_->file->processingFormat() != file_->processingFormat()) return;  // never queued: no gapless
  const double rate = file_->processingFormat().sampleRate;
  // With a lead time of 15, a 200 s file at 44100 Hz qualifies from frame 8158500, which is 185 s.
  // A file shorter than the lead time qualifies as soon as it starts.
  const double remaining = duration() - double(elapsedFrames()) / rate;
  if (nextLeadTime >= remaining) {
    schedule(next_->file, 0);
    nextScheduled_ = true;
  }
}

void AudioPlayer::startArmTimer() {
  // startPlayback also runs for seeks and restarts, so a timer that is still active is kept.
  if (!armTimer_.empty() && armTimer_.isActive()) return;
  std::weak_ptr<AudioPlayer> weak = weak_from_this();
  armTimer_ = MainQueue::shared().repeat(1.0, [weak] {
    if (auto p = weak.lock()) p->armNextIfNeeded();
  });
}

// --- Loading ---

Task<void> AudioPlayer::load(URL url) {
  auto self = shared_from_this();
  const std::uint64_t token = ++loadToken_;
  // The work is a named local: GCC 12 destroys the captures of a temporary lambda (and structured
  // bindings) in a co_await expression twice.
  auto work = [url] {
    TrackInfo::Opened opened = TrackInfo::open(url);  // one open measures the file and lists its tags
    return std::make_pair(std::move(opened.file), std::move(opened.info));
  };
  // A file that fails to open throws here, before anything but the token has changed, so the
  // current file plays on.
  std::pair<std::shared_ptr<audio::AudioFile>, TrackInfo> opened = co_await inBackground(std::move(work));
  std::shared_ptr<audio::AudioFile> file = std::move(opened.first);
  TrackInfo info = std::move(opened.second);
  if (token != loadToken_) co_return;  // a later load took over
  if (state_ == PlaybackState::playing) halt();
  startFrame_ = 0;
  // Observers of this event still see the old track; trackChanged follows once the new one is in
  // place.
  setState(PlaybackState::stopped);
  next_.reset();
  file_ = file;
  const audio::AudioFormat format = file->processingFormat();
  // Plugin audio holds the graph now, so the format is just noted and endExternal connects the
  // node with it later.
  if (external_) {
    sourceFormat_ = format;
  } else if (sourceFormat_ != format) {
    engine_.stop();
    sourceFormat_ = format;
    engine_.connectPlayer(format);
  }
  track_ = std::move(info);
  send(PlayerEvent::trackChanged());
}

// --- Transport ---

void AudioPlayer::play() {
  if (!file_) throw PlayerError(PlayerError::Code::noTrackLoaded);
  if (state_ == PlaybackState::playing) return;
  // A position at the end starts over from frame 0. The state changes after startPlayback, so a
  // start error leaves it as it was.
  startPlayback(startFrame_ < file_->length() ? startFrame_ : 0);
  setState(PlaybackState::playing);
}

void AudioPlayer::startPlayback(std::int64_t frame) {
  const PositionNote note{*this};
  endExternal();
  // Comes before resetNode: if the output does not start, the exception leaves startFrame_ and the
  // queued segments alone.
  if (!engine_.isRunning()) engine_.start();
  resetNode();
  startFrame_ = frame;
  if (file_) schedule(file_, frame);
  engine_.player().play();
  playStartedAt_ = Clock::continuousSeconds();
  // Remembered so that a later change can tell whether the device that was playing has vanished.
  playingDevice_ = outputDeviceID();
  armNextIfNeeded();
  startArmTimer();
}

// Leaves state_ and startFrame_ to the caller. The inputs of the running position are cleared
// here, so elapsedFrames() has to be read before the call.
void AudioPlayer::halt() {
  const PositionNote note{*this};
  resetNode();
  armTimer_.cancel();
  armTimer_ = {};
  playStartedAt_.reset();
  engine_.pause();
}

void AudioPlayer::pause() {
  const PositionNote note{*this};
  if (state_ != PlaybackState::playing) return;
  startFrame_ = elapsedFrames();
  halt();
  setState(PlaybackState::paused);
}

void AudioPlayer::stop() {
  const PositionNote note{*this};
  if (state_ == PlaybackState::playing) halt();
  startFrame_ = 0;
  setState(PlaybackState::stopped);
}

void AudioPlayer::seek(double seconds) {
  if (!file_) return;
  // NaN counts as the start, infinities as the ends.
  const std::int64_t target = std::clamp<std::int64_t>(
      saturatingInteger<std::int64_t>(seconds * file_->processingFormat().sampleRate), 0, file_->length());
  // A successful restart keeps the state playing and sends just the seeked event. If it fails, the
  // player pauses at the target, from where play() can try again.
  if (state_ == PlaybackState::playing) {
    try {
      startPlayback(target);
    } catch (...) {
      logWarning("Audio: playback did not restart after a seek: {}", errorText(std::current_exception()));
      halt();
      startFrame_ = target;
      setState(PlaybackState::paused);
    }
  } else {
    startFrame_ = target;
  }
  send(PlayerEvent::seeked());
}

// --- Volume, mute, balance, fade, equalizer ---

void AudioPlayer::setVolume(float volume) {
  // NaN is replaced first because clamp would let it through. While muted the engine stays at 0
  // and the new volume is remembered for setMuted(false).
  const float v = std::clamp(std::isnan(volume) ? 0.0f : volume, 0.0f, 1.0f);
  engine_.setOutputVolume(isMuted_ ? 0.0f : v);
  if (v == volume_) return;
  volume_ = v;
  send(PlayerEvent::volumeChanged());
}

void AudioPlayer::setMuted(bool muted) {
  isMuted_ = muted;
  engine_.setOutputVolume(muted ? 0.0f : volume_);
}

void AudioPlayer::setBalance(float balance) {
  const float b = std::clamp(std::isnan(balance) ? 0.0f : balance, -1.0f, 1.0f);
  if (b == engine_.pan()) return;
  engine_.setPan(b);
  send(PlayerEvent::volumeChanged());
}

// Uses the mixer's volume, not the output's, so a fade leaves volume_ and the mute alone. No event
// is sent.
void AudioPlayer::setFade(float fade) { engine_.setMixerVolume(std::clamp(std::isnan(fade) ? 0.0f : fade, 0.0f, 1.0f)); }

void AudioPlayer::setEqualizer(const Equalizer& equalizer) {
  equalizer_ = equalizer;
  applyEqualizer();
}

std::vector<float> AudioPlayer::visualizerSamples(std::int64_t count) {
  engine_.takeTappedBlocks();  // the latest rendered samples, without waking the notifier for them
  // Looks back by the larger of the output latency and one chunk, plus 10 ms: a latency of 0.005 s
  // and a chunk of 0.023 s give 0.033 s.
  const double delay = std::max(engine_.presentationLatency(), samples_->chunkDuration()) + 0.01;
  return samples_->window(count, delay, Clock::monotonicSeconds());
}

// --- Plugin audio and configuration changes ---

void AudioPlayer::playExternal(const audio::AudioFormat& format, audio::AudioEngine::SourceRender render) {
  const PositionNote note{*this};
  endExternal();
  // The file is paused at its current frame, so a later play() detaches the plugin source and
  // continues from there.
  if (state_ == PlaybackState::playing) {
    startFrame_ = elapsedFrames();
    halt();
    setState(PlaybackState::paused);
  }
  engine_.stop();
  engine_.attachSource(format, std::move(render));
  external_ = true;
  try {
    engine_.start();
    playingDevice_ = outputDeviceID();
  } catch (...) {
    // external_ is already true at this point; otherwise endExternal would return early and leave
    // the source attached.
    endExternal();
    throw;
  }
}

// Leaves the engine stopped with the file node reconnected; startPlayback starts it again.
// sourceFormat_ may have been changed by a load() during plugin audio.
void AudioPlayer::endExternal() {
  const PositionNote note{*this};
  if (!external_) return;
  engine_.stop();
  engine_.detachSource();
  external_ = false;
  if (!sourceFormat_) sourceFormat_ = audio::AudioFormat::standard();
  engine_.connectPlayer(*sourceFormat_);
}

void AudioPlayer::handleConfigurationChange() {
  const PositionNote note{*this};
  // Read before resetNode clears its inputs. If the file was paused this is startFrame_, so its
  // position survives the change.
  const std::int64_t frames = elapsedFrames();
  const PlaybackState was = state_;
  resetNode();  // pending completions become stale
  playStartedAt_.reset();
  engine_.stop();  // the output reconnects in its new configuration at the next start
  startFrame_ = frames;
  if (external_) {
    try {
      engine_.start();
    } catch (...) {
      logWarning("Audio: plugin audio did not restart after an output change: {}", errorText(std::current_exception()));
    }
  }
  if (was != PlaybackState::playing) return;
  // A vanished device pauses playback instead of letting it continue on another output.
  if (lostPlayingDevice()) {
    halt();
    setState(PlaybackState::paused);
    reportLostOutput();
    return;
  }
  try {
    startPlayback(frames);
  } catch (...) {
    logWarning("Audio: playback did not resume after an output change: {}", errorText(std::current_exception()));
    halt();
    setState(PlaybackState::paused);
  }
}

// Prefers the server's own failure text, then the last device name, then the device number. The
// logged time comes from currentTime(), so callers store the position and pause first.
void AudioPlayer::reportLostOutput() const {
  std::string reason = engine_.output().serverFailure();
  if (reason.empty()) {
    const std::string name = engine_.output().lastDeviceName();
    reason = "The sound output is gone: " + (name.empty() ? std::to_string(playingDevice_.value_or(0)) : name);
  }
  logError("Audio: {}; paused at {:.1f} s of “{}”", reason, currentTime(),
           track_ ? track_->url().displayText() : std::string());
  if (onPausedForLostOutput) onPausedForLostOutput(reason);
}

bool AudioPlayer::lostPlayingDevice() const {
  return playingDevice_ && !engine_.output().isDeviceAlive(*playingDevice_);
}

void AudioPlayer::handleDevicesChanged() {
  const PositionNote note{*this};
  if (!playingDevice_ || engine_.output().isDeviceAlive(*playingDevice_)) return;
  if (state_ == PlaybackState::playing) {
    startFrame_ = elapsedFrames();
    halt();
    setState(PlaybackState::paused);
    reportLostOutput();
    return;
  }
  if (external_ && onOutputLost) onOutputLost();
}

void AudioPlayer::setOutputDevice(std::uint32_t id) {
  const PositionNote note{*this};
  if (outputDeviceID() == id) return;
  // Holds a frame only if the file was playing and its device still exists; left empty, nothing
  // restarts after the switch.
  std::optional<std::int64_t> resume;
  if (state_ == PlaybackState::playing) {
    const std::int64_t frames = elapsedFrames();
    halt();
    if (lostPlayingDevice()) {
      startFrame_ = frames;  // the player does not resume on the new device
      setState(PlaybackState::paused);
    } else {
      resume = frames;  // the state stays playing through the switch: no event
    }
  }
  engine_.stop();
  std::exception_ptr failure;
  try {
    engine_.output().setDevice(id);
  } catch (...) {
    // Kept until the end, so that plugin audio or the file is restarted even when the device could
    // not be set.
    failure = std::current_exception();
  }
  if (external_) {
    try {
      engine_.start();
    } catch (...) {
      logWarning("Audio: plugin audio did not restart on device {}: {}", id, errorText(std::current_exception()));
    }
  }
  if (resume) {
    try {
      startPlayback(*resume);
    } catch (...) {
      logWarning("Audio: playback did not resume on device {}: {}", id, errorText(std::current_exception()));
      // halt() has already cleared the running position, so the saved frame is put back for a
      // later play().
      startFrame_ = *resume;
      setState(PlaybackState::paused);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ondrel
