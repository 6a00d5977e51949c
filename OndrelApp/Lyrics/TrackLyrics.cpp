/*
 * Keeps the lyrics of the playing track as one state (idle, loading, missing or loaded) and tells
 * its observers when that changes. A track change, or new lyrics from the active plugin, leads to
 * reload(), which loads files through the seams and takes a plugin's lyrics from its report. Each
 * new state goes through publish(). Background results carry the token of the reload they belong
 * to, and a stale one is released without being shown. Timing shifts build on the shown lyrics;
 * for files the total is saved after a short delay.
 */
#include "OndrelApp/Lyrics/TrackLyrics.h"

#include "OndrelApp/Sources/ActiveSource.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

// Wiring is a separate step because weak_from_this() yields nothing until a shared_ptr owns the
// object, which is not yet so in the constructor.
std::shared_ptr<TrackLyrics> TrackLyrics::make(ActiveSource& source, Seams seams) {
  std::shared_ptr<TrackLyrics> lyrics(new TrackLyrics(source, std::move(seams)));
  lyrics->wire();
  return lyrics;
}

TrackLyrics::TrackLyrics(ActiveSource& source, Seams seams) : source_(source), seams_(std::move(seams)) {
  if (!seams_.load) {
    seams_.load = [](const URL& track, Seams::Loaded done) {
      MainQueue::shared().background([track, done = std::move(done)] {
        // The load sits in the capture list, so it runs on the background thread while the inner
        // lambda is being built; only done() runs in the posted part.
        MainQueue::shared().post([lyrics = Lyrics::load(track), done]() mutable { done(std::move(lyrics)); });
      });
    };
  }
  if (!seams_.saveShift) seams_.saveShift = [](double total, const URL& track) { Lyrics::saveShift(total, track); };
}

void TrackLyrics::wire() {
  std::weak_ptr<TrackLyrics> weak = weak_from_this();
  source_.addObserver([weak](const PlayerEvent& event) {
    if (event.kind != PlayerEvent::Kind::trackChanged) return;
    if (auto self = weak.lock()) self->reload();
  });
  std::weak_ptr<ActiveSource> active = source_.weak_from_this();
  for (const std::shared_ptr<PluginSource>& plugin : source_.plugins()) {
    std::weak_ptr<PluginSource> weakPlugin = plugin;
    plugin->onLyrics = [weak, active, weakPlugin] {
      auto self = weak.lock();
      auto source = active.lock();
      auto reported = weakPlugin.lock();
      // A plugin that is not the active one may report lyrics as well; those must not reload the
      // current track.
      if (self && source && reported && source->activePlugin() == reported) self->reload();
    };
  }
}

const Lyrics& TrackLyrics::State::none() noexcept {
  static const Lyrics empty;
  return empty;
}

void TrackLyrics::publish(State state) {
  // An equal state reaches no observer, so publishing the same thing twice causes no redraw.
  if (state == state_) return release(std::move(state));
  State old = std::exchange(state_, std::move(state));
  for (const auto& observer : observers_) observer();
  release(std::move(old));
}

void TrackLyrics::release(State state) {
  // The observers have let go of the old lyrics by now: long ones are freed in the background work.
  if (state.isLoaded() && state.lyrics().lines.size() > movedAtOnceLines)
    MainQueue::shared().background([state = std::move(state)] {});
}

void TrackLyrics::reload() {
  // A new token makes every load and background shift started earlier stale, and the pending shift
  // goes with them.
  const std::int64_t token = ++token_;
  pendingShift_.reset();
  const std::optional<TrackInfo>& track = source_.track();
  if (!track) {
    publish(State::idle());
    trackURL_.reset();
    return;
  }
  const URL url = track->url();
  if (!url.isFileURL()) {
    reloadPlugin(url);
    return;
  }
  // Reloading the same file keeps the present lyrics on show until the result arrives, instead of
  // flashing the loading state.
  if (trackURL_ != url) publish(State::loading());
  trackURL_ = url;
  // The load keeps the loader alive until its result is back.
  seams_.load(url, [self = shared_from_this(), token](std::optional<Lyrics> lyrics) {
    if (self->token_ != token) {
      if (lyrics) self->release(State::loaded(std::move(*lyrics)));
      return;
    }
    self->publish(lyrics ? State::loaded(std::move(*lyrics)) : State::missing());
  });
}

void TrackLyrics::reloadPlugin(const URL& track) {
  const std::shared_ptr<PluginSource>& plugin = source_.activePlugin();
  trackURL_ = track;
  if (!plugin || !plugin->client() || !plugin->client()->features().count("lyrics")) {
    publish(State::missing());
    return;
  }
  const auto& report = plugin->lyrics();
  const auto& id = plugin->trackID();
  // A report can still be about the previous track. Until its track matches the plugin's current
  // id the lyrics count as loading, not missing.
  if (!report || !id || report->track != *id) {
    publish(State::loading());
    return;
  }
  if (!report->lyrics) {
    publish(State::missing());
    return;
  }
  Lyrics lyrics = *report->lyrics;
  // A plugin reports its lyrics without the user's shift, so the remembered total is applied
  // again, but only to the track it was made for.
  if (pluginShift_ && pluginShift_->first == track && pluginShift_->second != 0)
    lyrics = lyrics.shifted(pluginShift_->second);
  publish(State::loaded(std::move(lyrics)));
}

void TrackLyrics::shift(double seconds, std::function<void()> failed) {
  if (!state_.isSynced() || !trackURL_) return;
  const std::shared_ptr<const Lyrics> shown = state_.sharedLyrics();
  double total = 0;
  if (shown->lines.size() <= movedAtOnceLines) {
    Lyrics moved = shown->shifted(seconds);
    total = moved.shift;
    publish(State::loaded(std::move(moved)));
  } else {
    // Long lyrics are moved in the background work and published when back; a step taken
    // meanwhile counts from where the pending one leads, and only the newest step's result is
    // published (none once a reload came).
    total = pendingShift_.value_or(shown->shift) + seconds;
    pendingShift_ = total;
    const std::int64_t step = ++shiftStep_, token = token_;
    std::weak_ptr<TrackLyrics> weak = weak_from_this();
    // The move starts from the lyrics on show, so it covers all pending steps: shown at 1.0 with
    // 1.5 pending, a step of 0.5 gives a total of 2.0 and an amount of 1.0.
    MainQueue::shared().background([weak, shown, amount = total - shown->shift, step, token] {
      MainQueue::shared().post([weak, moved = shown->shifted(amount), step, token]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (self->token_ != token || self->shiftStep_ != step) return self->release(State::loaded(std::move(moved)));
        self->pendingShift_.reset();
        self->publish(State::loaded(std::move(moved)));
      });
    });
  }
  const URL track = *trackURL_;
  // A plugin's track has no file to save to, so its total is only kept in memory, for the latest
  // shifted track.
  if (!track.isFileURL()) {
    pluginShift_ = std::make_pair(track, total);
    return;
  }
  std::weak_ptr<TrackLyrics> weak = weak_from_this();
  saveTask_ = MainQueue::shared().after(0.6, [weak, total, track, failed = std::move(failed)] {
    auto self = weak.lock();
    if (!self) return;
    // The function is copied out so that the background save does not need the loader to stay
    // alive. It receives the total shift, not the last step, and a failure is reported back
    // through the main queue.
    auto save = self->seams_.saveShift;
    MainQueue::shared().background([save, total, track, failed] {
      bool saved = true;
      try {
        save(total, track);
      } catch (const std::exception& error) {
        logNotice("Lyrics: the timing of {} was not saved: {}", track.textForm(), error.what());
        saved = false;
      }
      if (!saved && failed) MainQueue::shared().post(failed);
    });
  });
}

}  // namespace ondrel
