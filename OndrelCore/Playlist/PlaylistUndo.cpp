// Undo snapshots of a playlist and the revert that restores one while keeping what happened since:
// titles read since, entries queued since and, where it can, the row now playing.
#include <algorithm>

#include "OndrelCore/Playlist/IDTable.h"
#include "OndrelCore/Playlist/Playlist.h"

namespace ondrel {

bool Playlist::Contents::matches(const Contents& other) const { return queue == other.queue && ids == other.ids; }

Playlist::Contents Playlist::outline() const {
  Contents contents;
  contents.ids.reserve(items_.size());
  for (const auto& item : items_) contents.ids.push_back(item.id());
  contents.queue = queue_;
  contents.current = currentID_;
  return contents;
}

Playlist::Contents Playlist::contents() const {
  Contents contents = outline();
  contents.rows = items_;
  return contents;
}

std::vector<PlaylistItem> Playlist::revert(Contents snapshot, const std::optional<URL>& playing) {
  // The present rows by id (for a repeated id the first row counts) and the present queue.
  const IDTable present(items_.size(), [&](std::size_t i) -> const UUID& { return items_[i].id(); });
  const IDTable presentQueue(queue_);
  // The rows the snapshot carries, for ids no longer in the list.
  const IDTable carried(snapshot.rows.size(), [&](std::size_t i) -> const UUID& { return snapshot.rows[i].id(); });

  // The row that was to play next while detached.
  std::optional<UUID> nextID;
  if (!currentID_ && detachedIndex_ && *detachedIndex_ < items_.size()) nextID = items_[*detachedIndex_].id();
  const bool wasDetached = !currentID_ && detachedIndex_;

  // The snapshot's rows: the present row with each id (so titles and durations read since stay),
  // else the snapshot's own. Rows are moved, not copied: the old list and the snapshot are given up.
  std::vector<PlaylistItem> newItems;
  newItems.reserve(snapshot.ids.size());
  std::vector<UUID> restoredIDs;
  constexpr std::size_t kNotMoved = SIZE_MAX;
  std::vector<std::size_t> movedTo(items_.size(), kNotMoved);  // present row -> its place in newItems
  std::vector<std::size_t> carriedTo(snapshot.rows.size(), kNotMoved);
  for (const auto& id : snapshot.ids) {
    if (const auto at = present.find(id)) {
      if (movedTo[*at] == kNotMoved) {
        movedTo[*at] = newItems.size();
        newItems.push_back(std::move(items_[*at]));
      } else {
        PlaylistItem again = newItems[movedTo[*at]];  // an id the snapshot repeats
        newItems.push_back(std::move(again));
      }
    } else if (const auto row = carried.find(id)) {
      if (carriedTo[*row] == kNotMoved) {
        carriedTo[*row] = newItems.size();
        newItems.push_back(std::move(snapshot.rows[*row]));
      } else {
        PlaylistItem again = newItems[carriedTo[*row]];
        newItems.push_back(std::move(again));
      }
      restoredIDs.push_back(id);
    }
    // An id with no row anywhere cannot come back and is left out.
  }
  // The present rows the snapshot does not hold leave the list; the caller may keep them.
  std::vector<PlaylistItem> dropped;
  std::vector<UUID> droppedIDs;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (movedTo[i] != kNotMoved) continue;
    droppedIDs.push_back(items_[i].id());
    dropped.push_back(std::move(items_[i]));
  }
  const IDTable restored(restoredIDs);
  const IDTable gone(droppedIDs);
  items_ = std::move(newItems);
  // Whether an id is a row of the new list, and where, without a table of the whole new list: a
  // present row stays where it was moved to, unless it was dropped; a restored row is looked for.
  auto newIndex = [&](const UUID& id) -> std::optional<std::size_t> {
    if (const auto at = present.find(id)) {
      if (movedTo[*at] != kNotMoved) return movedTo[*at];
      if (!restored.contains(id)) return std::nullopt;
    } else if (!restored.contains(id)) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i].id() == id) return i;
    return std::nullopt;
  };
  auto isNew = [&](const UUID& id) {
    if (restored.contains(id)) return true;
    const auto at = present.find(id);
    return at && movedTo[*at] != kNotMoved;
  };

  // The snapshot's entries that are still queued or come back, in its order; then the entries
  // queued since; then only those whose rows remain.
  std::vector<UUID> newQueue;
  for (const auto& id : snapshot.queue) {
    if (presentQueue.contains(id) || restored.contains(id)) newQueue.push_back(id);
  }
  const IDTable fromSnapshot(newQueue);
  for (const auto& id : queue_) {
    if (!fromSnapshot.contains(id)) newQueue.push_back(id);
  }
  std::erase_if(newQueue, [&](const UUID& id) { return !isNew(id); });
  queue_ = std::move(newQueue);

  if (currentID_ && isNew(*currentID_)) {
    // The current row stays (with it, no detached index).
  } else {
    std::optional<std::size_t> snapshotCurrentAt;
    if (snapshot.current) snapshotCurrentAt = newIndex(*snapshot.current);
    if (snapshotCurrentAt && playing && items_[*snapshotCurrentAt].url() == *playing) {
      // The row of the file still playing comes back as current.
      currentID_ = snapshot.current;
      detachedIndex_.reset();
    } else if (wasDetached) {
      currentID_.reset();
      std::optional<std::size_t> nextAt;
      if (nextID) nextAt = newIndex(*nextID);
      detachedIndex_ = nextAt ? *nextAt : items_.size();
    } else {
      currentID_.reset();
      detachedIndex_ = snapshotCurrentAt ? *snapshotCurrentAt + 1 : 0;
    }
  }
  if (currentID_) std::erase(queue_, *currentID_);
  currentIndex_.reset();
  if (currentID_) currentIndex_ = newIndex(*currentID_);
  rowsReordered();
  if (resumeID_ && !isNew(*resumeID_)) {
    resumeID_.reset();
    inQueueEpisode_ = false;
  }

  // Gone ids leave the shuffle order (it holds the present ids); the restored ones are placed after
  // the current row, in their order in the list.
  if (!droppedIDs.empty()) std::erase_if(shuffleOrder_, [&](const UUID& id) { return gone.contains(id); });
  placeInShuffleOrder(restoredIDs);
  return dropped;
}

}  // namespace ondrel
