// Playback: construction, events, settings and derived values. Transport lives in
// PlaybackTransport.cpp, edits in PlaybackEditing.cpp, the listing fill in PlaybackListing.cpp.
#include "OndrelCore/Playback/Playback.h"

namespace ondrel {

std::shared_ptr<Playback> Playback::make(std::shared_ptr<AudioPlayer> player, std::uint64_t seed) {
  std::shared_ptr<Playback> playback(new Playback(std::move(player), seed));
  // The player keeps its observers for its whole life: the callback holds the controller weakly
  // (and nothing of the player, which calls it) so neither keeps the other alive.
  std::weak_ptr<Playback> weak = playback;
  playback->player_->addObserver([weak](const PlayerEvent& event) {
    if (auto p = weak.lock()) p->handlePlayerEvent(event);
  });
  return playback;
}

Playback::Playback(std::shared_ptr<AudioPlayer> player, std::uint64_t seed)
    : player_(std::move(player)), playlist_(seed) {}

void Playback::handlePlayerEvent(const PlayerEvent& event) {
  switch (event.kind) {
    case PlayerEvent::Kind::advanced:
      followGaplessAdvance();
      break;
    case PlayerEvent::Kind::trackFinished:
      if (player_->track() && resumePositions) resumePositions->forget(player_->track()->url());
      startAdvance();
      break;
    default:
      break;
  }
}

void Playback::addObserver(Observer observer) { observers_.push_back(std::move(observer)); }

void Playback::addStopAfterCurrentObserver(std::function<void()> observer) {
  stopAfterCurrentObservers_.push_back(std::move(observer));
}

void Playback::notify(PlaybackEvent event) {
  // By index: an observer may add another one while it runs.
  for (std::size_t i = 0; i < observers_.size(); ++i) observers_[i](event);
}

void Playback::edited() {
  notify(PlaybackEvent::playlistChanged);
  startPrepareNext();
}

void Playback::startPrepareNext() {
  startDetached([](std::shared_ptr<Playback> self) -> Task<void> { co_await self->prepareNext(); }(
      shared_from_this()));
}

void Playback::startAdvance() {
  startDetached([](std::shared_ptr<Playback> self) -> Task<void> { co_await self->advance(); }(
      shared_from_this()));
}

// --- Settings

void Playback::setShuffle(bool on) {
  playlist_.setShuffle(on);
  edited();
}

void Playback::setRepeatMode(Playlist::RepeatMode mode) {
  playlist_.setRepeatMode(mode);
  edited();
}

void Playback::setRepeatAll(bool on) {
  playlist_.setRepeatAll(on);
  edited();
}

void Playback::setStopAfterCurrent(bool on) {
  if (stopAfterCurrent_ == on) return;
  stopAfterCurrent_ = on;
  startPrepareNext();
  for (std::size_t i = 0; i < stopAfterCurrentObservers_.size(); ++i) stopAfterCurrentObservers_[i]();
}

// --- Derived values

std::optional<std::size_t> Playback::currentNumber() const {
  const auto index = playlist_.currentIndex();
  if (!index) return std::nullopt;
  return *index + 1;
}

std::optional<PlaylistItem> Playback::upNext() const {
  if (stopAfterCurrent_) return std::nullopt;
  auto next = playlist_.peekNext(true);
  const auto current = playlist_.current();
  if (next && current && next->id() == current->id()) return std::nullopt;
  return next;
}

}  // namespace ondrel
