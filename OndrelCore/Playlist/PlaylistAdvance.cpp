// Which row plays next or before: the play queue first, repeat one on an automatic advance, then the
// shuffle order or the list order, with a fixed rule at each end.
//
// The anchor of the regular order is the resume id (the row that was current when the queue began)
// when present, else the current row. "Stop at the end" holds for an automatic advance without
// repeat all: when the order is used up the advance then gives nothing instead of starting over.
#include <algorithm>

#include "OndrelCore/Playlist/Playlist.h"

namespace ondrel {

std::optional<PlaylistItem> Playlist::select(const UUID& id) {
  auto i = index(id);
  if (!i) return std::nullopt;
  currentID_ = id;
  currentIndex_ = *i;
  detachedIndex_.reset();
  return items_[*i];
}

// The anchor's index: the kept one for the current row, else a search.
std::optional<std::size_t> Playlist::indexOfAnchor(const UUID& id) const {
  if (currentID_ && *currentID_ == id) return currentIndex_;
  return index(id);
}

std::optional<PlaylistItem> Playlist::moveToNext(bool autoAdvance) {
  if (items_.empty()) return std::nullopt;

  // The queue beats everything, repeat one included. The resume id is the row that was current as
  // the queue episode began, taken with the episode's first entry. When no row was current then,
  // the episode records none, and the regular order goes on after the last queued row.
  if (!queue_.empty()) {
    if (!inQueueEpisode_) resumeID_ = currentID_;
    inQueueEpisode_ = true;
    const UUID id = queue_.front();
    queue_.erase(queue_.begin());
    return select(id);
  }

  if (autoAdvance && repeatMode_ == RepeatMode::one) {
    if (auto row = current()) return row;
  }

  const std::optional<UUID> from = anchor();
  resumeID_.reset();
  inQueueEpisode_ = false;
  const bool stop = stopsAtEnd(autoAdvance);

  if (shuffle_) {
    std::size_t position = 0;
    if (from) {
      if (auto p = shufflePosition(*from)) position = *p + 1;
    }
    if (position < shuffleOrder_.size()) return select(shuffleOrder_[position]);
    if (stop) return std::nullopt;
    // A new pass, whose first row is not the one that just played (unless it is the only row).
    reshuffle(currentID_);
    if (shuffleOrder_.empty()) return std::nullopt;
    return select(shuffleOrder_.front());
  }

  std::optional<std::size_t> next;
  if (from) {
    if (auto i = indexOfAnchor(*from)) next = *i + 1;
  }
  if (!next) next = detachedIndex_ ? *detachedIndex_ : 0;
  if (*next < items_.size()) {
    currentID_ = items_[*next].id();
    currentIndex_ = *next;
    detachedIndex_.reset();
    return items_[*next];
  }
  if (stop) return std::nullopt;  // the current row, or the detached index, stays
  currentID_ = items_.front().id();
  currentIndex_ = 0;
  detachedIndex_.reset();
  return items_.front();
}

std::optional<PlaylistItem> Playlist::peekNext(bool autoAdvance) const {
  if (items_.empty()) return std::nullopt;
  auto rowWithID = [&](const UUID& id) -> std::optional<PlaylistItem> {
    if (auto i = index(id)) return items_[*i];
    return std::nullopt;
  };
  if (!queue_.empty()) return rowWithID(queue_.front());
  if (autoAdvance && repeatMode_ == RepeatMode::one) {
    if (auto row = current()) return row;
  }
  const std::optional<UUID> from = anchor();
  if (shuffle_) {
    // Past the end of the order there is no successor yet: the next pass is drawn only by an
    // advance, so that peeking never changes a later shuffle.
    std::size_t position = 0;
    if (from) {
      if (auto p = shufflePosition(*from)) position = *p + 1;
    }
    if (position < shuffleOrder_.size()) return rowWithID(shuffleOrder_[position]);
    return std::nullopt;
  }
  std::optional<std::size_t> next;
  if (from) {
    if (auto i = indexOfAnchor(*from)) next = *i + 1;
  }
  if (!next) next = detachedIndex_ ? *detachedIndex_ : 0;
  if (*next < items_.size()) return items_[*next];
  if (stopsAtEnd(autoAdvance)) return std::nullopt;
  return items_.front();
}

std::optional<PlaylistItem> Playlist::moveToPrevious() {
  if (items_.empty()) return std::nullopt;
  resumeID_.reset();
  inQueueEpisode_ = false;
  if (shuffle_) {
    std::optional<std::size_t> position;
    if (currentID_) position = shufflePosition(*currentID_);
    if (shuffleOrder_.empty()) return std::nullopt;
    const UUID id = position && *position > 0 ? shuffleOrder_[*position - 1] : shuffleOrder_.back();
    return select(id);
  }
  std::size_t c = 0;
  if (auto i = currentIndex()) {
    c = *i;
  } else if (detachedIndex_) {
    c = *detachedIndex_;
  }
  // From the first row (or before it) Previous wraps to the last, in every repeat mode.
  std::size_t target = std::min(c, items_.size());
  if (target == 0) target = items_.size();
  currentID_ = items_[target - 1].id();
  currentIndex_ = target - 1;
  detachedIndex_.reset();
  return items_[target - 1];
}

}  // namespace ondrel
