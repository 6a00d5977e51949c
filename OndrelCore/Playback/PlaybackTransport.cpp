// Playback: starting rows, skipping unreadable files, the automatic advance, the gapless chain,
// transport commands, resume positions and the restore at launch.
#include <utility>

#include "OndrelCore/Playback/Playback.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {

// Counts one track change in progress for as long as the coroutine frame that holds it lives.
class TrackChange {
 public:
  explicit TrackChange(int& count) : count_(count) { ++count_; }
  ~TrackChange() { --count_; }
  TrackChange(const TrackChange&) = delete;
  TrackChange& operator=(const TrackChange&) = delete;

 private:
  int& count_;
};
}  // namespace

Task<void> Playback::startCurrent(bool play, bool backward, bool automatic) {
  auto self = shared_from_this();
  TrackChange change(trackChanges_);

  // Leaving the old file: starting the same file again starts it from the beginning; another file
  // keeps where the old one was left.
  {
    const auto current = playlist_.current();
    const auto& track = player_->track();
    if (track && current && track->url() == current->url()) {
      if (resumePositions) resumePositions->forget(track->url());
    } else {
      rememberPosition();
    }
  }

  lastStartFailure_.reset();
  std::exception_ptr failure;
  URL failedURL;
  std::size_t attempts = 0;
  const std::size_t count = playlist_.items().size();
  while (count > 0) {
    const auto item = playlist_.current();
    if (!item) co_return;
    std::exception_ptr loadError;
    try {
      co_await player_->load(item->url());
    } catch (...) {
      loadError = std::current_exception();
    }
    if (!loadError) {
      // Another track change moved on while the load waited: its result is not ours to use.
      const auto now = playlist_.current();
      if (!now || now->id() != item->id()) co_return;
      if (const auto& track = player_->track()) {
        if (playlist_.updateMetadata(item->url(), track->displayTitle(), track->duration()))
          notify(PlaybackEvent::playlistChanged);
      }
      if (resumePositions) {
        if (const auto position = resumePositions->position(item->url())) player_->seek(*position);
      }
      if (play) {
        std::exception_ptr playError;
        try {
          player_->play();
        } catch (...) {
          playError = std::current_exception();
        }
        if (playError) {
          failStart(playError, item->url());
          co_return;
        }
      }
      co_await prepareNext();
      co_return;  // earlier failures of this start are not reported
    }
    // Overtaken by another track change while the file failed to open: dropped without a report,
    // like a load that succeeded too late (skipping on would move away from the newer start's row).
    {
      const auto now = playlist_.current();
      if (!now || now->id() != item->id()) co_return;
    }
    failure = loadError;
    failedURL = item->url();
    logWarning("Playback: cannot open “{}”: {}", failedURL.displayText(), errorText(loadError));
    // An automatic advance that meets an unreadable last row ends the list, as it would at the end:
    // wrapping to the first row would play the list again with repeat off, over and over.
    if (automatic && playlist_.repeatMode() == Playlist::RepeatMode::off && !playlist_.peekNext(true)) break;
    const auto moved = backward ? playlist_.moveToPrevious() : playlist_.moveToNext(false);
    if (!moved) break;
    notify(PlaybackEvent::currentChanged);
    // At most one attempt per row the playlist held when the start began.
    if (attempts + 1 == count) break;
    ++attempts;
  }
  if (failure) failStart(failure, failedURL);
}

void Playback::failStart(std::exception_ptr error, const URL& url) {
  lastStartFailure_ = StartFailure{url, errorText(error, "Unknown error")};
  if (onError) onError(error, url);
}

Task<void> Playback::advance() {
  auto self = shared_from_this();
  TrackChange change(trackChanges_);
  const bool stopAfter = stopAfterCurrent_;
  setStopAfterCurrent(false);
  if (!playlist_.moveToNext(true)) co_return;  // the end: the player stays stopped, nothing is sent
  notify(PlaybackEvent::currentChanged);
  co_await startCurrent(!stopAfter, false, true);
}

Task<void> Playback::prepareNext() {
  auto self = shared_from_this();
  std::optional<PlaylistItem> candidate;
  if (!stopAfterCurrent_) candidate = playlist_.peekNext(true);
  // A file that should resume part-way is never played gaplessly from its start.
  if (candidate && resumePositions && resumePositions->position(candidate->url())) candidate.reset();
  std::optional<URL> url;
  if (candidate) {
    preparedNextID_ = candidate->id();
    url = candidate->url();
  } else {
    preparedNextID_.reset();
  }
  // Written before the wait: the last call decides.
  co_await player_->setNext(std::move(url));
}

void Playback::followGaplessAdvance() {
  if (resumePositions) {
    if (const auto ended = playlist_.current()) resumePositions->forget(ended->url());
  }
  const auto taken = std::exchange(preparedNextID_, std::nullopt);
  const auto moved = playlist_.moveToNext(true);
  // The row the player really plays wins while it is still in the list.
  if (taken && (!moved || moved->id() != *taken)) {
    if (const auto index = playlist_.index(*taken)) playlist_.setCurrent(static_cast<std::ptrdiff_t>(*index));
  }
  bool changed = false;
  const auto current = playlist_.current();
  if (player_->track() && current)
    changed = playlist_.updateMetadata(current->url(), player_->track()->displayTitle(), player_->track()->duration());
  notify(PlaybackEvent::currentChanged);
  if (changed) notify(PlaybackEvent::playlistChanged);
  startPrepareNext();
}

// --- Transport

Task<bool> Playback::play() {
  auto self = shared_from_this();
  lastStartFailure_.reset();
  if (player_->state() == PlaybackState::playing) co_return true;
  if (player_->state() == PlaybackState::paused) {
    try {
      player_->play();
    } catch (...) {
      logWarning("Playback: cannot resume: {}", errorText(std::current_exception()));
      if (player_->track()) failStart(std::current_exception(), player_->track()->url());
    }
    co_return true;
  }
  if (playlist_.isEmpty()) co_return false;
  if (!playlist_.current()) {
    playlist_.setCurrent(0);
    notify(PlaybackEvent::currentChanged);
  }
  const auto current = playlist_.current();
  if (player_->track() && current && player_->track()->url() == current->url()) {
    // The player starts the file it holds where its position stands.
    try {
      player_->play();
    } catch (...) {
      logWarning("Playback: cannot play “{}”: {}", current->url().displayText(), errorText(std::current_exception()));
      failStart(std::current_exception(), current->url());
    }
  } else {
    co_await startCurrent(true, false);
  }
  co_return true;
}

Task<void> Playback::play(std::ptrdiff_t itemAt) {
  auto self = shared_from_this();
  if (itemAt < 0 || itemAt >= static_cast<std::ptrdiff_t>(playlist_.items().size())) co_return;
  playlist_.setCurrent(itemAt);
  notify(PlaybackEvent::currentChanged);
  co_await startCurrent(true, false);
}

Task<void> Playback::next() {
  auto self = shared_from_this();
  if (!playlist_.moveToNext(false)) co_return;
  notify(PlaybackEvent::currentChanged);
  co_await startCurrent(player_->state() != PlaybackState::stopped, false);
}

Task<void> Playback::previous() {
  auto self = shared_from_this();
  if (!playlist_.moveToPrevious()) co_return;
  notify(PlaybackEvent::currentChanged);
  co_await startCurrent(player_->state() != PlaybackState::stopped, true);
}

Task<bool> Playback::resume() {
  auto self = shared_from_this();
  if (player_->state() == PlaybackState::playing) co_return true;
  // (A named local first: GCC 12 mishandles a temporary task awaited in place.)
  Task<bool> start = play();
  co_return co_await std::move(start);
}

Task<void> Playback::togglePlayPause() {
  auto self = shared_from_this();
  if (player_->state() == PlaybackState::playing) {
    player_->pause();
    co_return;
  }
  (void)co_await play();
}

void Playback::pause() { player_->pause(); }

void Playback::restart() {
  if (player_->state() != PlaybackState::stopped) player_->seek(0);
}

void Playback::stop() {
  // Stopping gives up the resume position; pausing keeps it.
  if (player_->track() && resumePositions) resumePositions->forget(player_->track()->url());
  player_->stop();
}

void Playback::rememberPosition() {
  if (player_->state() == PlaybackState::stopped || !player_->track() || !resumePositions) return;
  resumePositions->record(player_->track()->url(), player_->currentTime(), player_->track()->duration());
}

Task<void> Playback::restore(std::vector<PlaylistItem> items, std::optional<std::ptrdiff_t> current,
                             double position) {
  auto self = shared_from_this();
  playlist_.replace(std::move(items));
  playlist_.setCurrent(current);
  notify(PlaybackEvent::playlistChanged);
  notify(PlaybackEvent::currentChanged);
  loadMissingMetadata();
  const auto item = playlist_.current();
  if (!item) co_return;
  bool loaded = true;
  try {
    co_await player_->load(item->url());
  } catch (...) {
    // The restored list stays without a loaded file.
    logWarning("Playback: cannot reopen “{}”: {}", item->url().displayText(), errorText(std::current_exception()));
    loaded = false;
  }
  if (!loaded) co_return;
  player_->seek(position);
  co_await prepareNext();
}

}  // namespace ondrel
