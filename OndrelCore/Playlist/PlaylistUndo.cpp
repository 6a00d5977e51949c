// Undo snapshots of a playlist and the revert that restores one while keeping what happened since:
// titles read since, entries queued since and, where it can, the row now playing.
#include <algorithm>

#include "OndrelCore/Playlist/IDTable.h"
#include "OndrelCore/Playlist/Playlist.h"

namespace ondrel {

bool Playlist::Contents::matches(const Contents& other) const {
  if (queue != other.queue || items.size() != other.items.size()) return false;
  return std::equal(items.begin(), items.end(), other.items.begin(),
                    [](const PlaylistItem& a, const PlaylistItem& b) { return a.id() == b.id(); });
}

Playlist::Contents Playlist::contents() const { return Contents{items_, queue_, currentID_}; }

void Playlist::revert(const Contents& snapshot, const std::optional<URL>& playing) {
  // The present rows by id (for a repeated id the first row counts) and the present queue.
  const IDTable present(items_.size(), [&](std::size_t i) -> const UUID& { return items_[i].id(); });
  const IDTable presentQueue(queue_);

  // The row that was to play next while detached.
  std::optional<UUID> nextID;
  if (!currentID_ && detachedIndex_ && *detachedIndex_ < items_.size()) nextID = items_[*detachedIndex_].id();
  const bool wasDetached = !currentID_ && detachedIndex_;

  // The snapshot's rows, each replaced by the present row with its id (so titles and durations read
  // since stay). Present rows are moved, not copied: the old list is replaced anyway.
  std::vector<PlaylistItem> newItems;
  newItems.reserve(snapshot.items.size());
  std::vector<UUID> restoredIDs;
  constexpr std::size_t kNotMoved = SIZE_MAX;
  std::vector<std::size_t> movedTo(items_.size(), kNotMoved);  // present row -> its place in newItems
  for (const auto& item : snapshot.items) {
    const auto at = present.find(item.id());
    if (at && movedTo[*at] == kNotMoved) {
      movedTo[*at] = newItems.size();
      newItems.push_back(std::move(items_[*at]));
    } else if (at) {
      PlaylistItem again = newItems[movedTo[*at]];  // an id the snapshot repeats
      newItems.push_back(std::move(again));
    } else {
      newItems.push_back(item);
      restoredIDs.push_back(item.id());
    }
  }
  const IDTable restored(restoredIDs);
  items_ = std::move(newItems);
  const IDTable newIDs(items_.size(), [&](std::size_t i) -> const UUID& { return items_[i].id(); });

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
  std::erase_if(newQueue, [&](const UUID& id) { return !newIDs.contains(id); });
  queue_ = std::move(newQueue);

  if (currentID_ && newIDs.contains(*currentID_)) {
    // The current row stays (with it, no detached index).
  } else {
    std::optional<std::size_t> snapshotCurrentAt;
    if (snapshot.current) snapshotCurrentAt = newIDs.find(*snapshot.current);
    if (snapshotCurrentAt && playing && items_[*snapshotCurrentAt].url() == *playing) {
      // The row of the file still playing comes back as current.
      currentID_ = snapshot.current;
      detachedIndex_.reset();
    } else if (wasDetached) {
      currentID_.reset();
      std::optional<std::size_t> nextAt;
      if (nextID) nextAt = newIDs.find(*nextID);
      detachedIndex_ = nextAt ? *nextAt : items_.size();
    } else {
      currentID_.reset();
      detachedIndex_ = snapshotCurrentAt ? *snapshotCurrentAt + 1 : 0;
    }
  }
  if (currentID_) std::erase(queue_, *currentID_);
  if (resumeID_ && !newIDs.contains(*resumeID_)) {
    resumeID_.reset();
    inQueueEpisode_ = false;
  }

  // Gone ids leave the shuffle order; ids not in it are placed after the current row.
  std::erase_if(shuffleOrder_, [&](const UUID& id) { return !newIDs.contains(id); });
  const IDTable inOrder(shuffleOrder_);
  std::vector<UUID> toPlace;
  for (const auto& item : items_) {
    if (!inOrder.contains(item.id())) toPlace.push_back(item.id());
  }
  placeInShuffleOrder(toPlace);
}

}  // namespace ondrel
