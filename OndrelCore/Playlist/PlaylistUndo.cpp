// Undo snapshots of a playlist and the revert that restores one while keeping what happened since:
// titles read since, entries queued since and, where it can, the row now playing.
#include <algorithm>
#include <unordered_map>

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
  std::unordered_map<UUID, std::size_t> present;
  present.reserve(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) present.emplace(items_[i].id(), i);
  const IDSet presentQueue(queue_.begin(), queue_.end());

  // The row that was to play next while detached.
  std::optional<UUID> nextID;
  if (!currentID_ && detachedIndex_ && *detachedIndex_ < items_.size()) nextID = items_[*detachedIndex_].id();
  const bool wasDetached = !currentID_ && detachedIndex_;

  std::vector<PlaylistItem> newItems;
  newItems.reserve(snapshot.items.size());
  IDSet restored;
  for (const auto& item : snapshot.items) {
    auto it = present.find(item.id());
    if (it != present.end()) {
      newItems.push_back(items_[it->second]);
    } else {
      newItems.push_back(item);
      restored.insert(item.id());
    }
  }
  IDSet newIDs;
  newIDs.reserve(newItems.size());
  for (const auto& item : newItems) newIDs.insert(item.id());
  auto indexIn = [&](const UUID& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < newItems.size(); ++i) {
      if (newItems[i].id() == id) return i;
    }
    return std::nullopt;
  };

  // The snapshot's entries that are still queued or come back, in its order; then the entries
  // queued since; then only those whose rows remain.
  std::vector<UUID> newQueue;
  IDSet taken;
  for (const auto& id : snapshot.queue) {
    if ((presentQueue.count(id) || restored.count(id)) && taken.insert(id).second) newQueue.push_back(id);
  }
  for (const auto& id : queue_) {
    if (taken.insert(id).second) newQueue.push_back(id);
  }
  std::erase_if(newQueue, [&](const UUID& id) { return newIDs.count(id) == 0; });

  items_ = std::move(newItems);
  queue_ = std::move(newQueue);

  if (currentID_ && newIDs.count(*currentID_)) {
    // The current row stays (with it, no detached index).
  } else {
    std::optional<std::size_t> snapshotCurrentAt;
    if (snapshot.current) snapshotCurrentAt = indexIn(*snapshot.current);
    if (snapshotCurrentAt && playing && items_[*snapshotCurrentAt].url() == *playing) {
      // The row of the file still playing comes back as current.
      currentID_ = snapshot.current;
      detachedIndex_.reset();
    } else if (wasDetached) {
      currentID_.reset();
      std::optional<std::size_t> nextAt;
      if (nextID) nextAt = indexIn(*nextID);
      detachedIndex_ = nextAt ? *nextAt : items_.size();
    } else {
      currentID_.reset();
      detachedIndex_ = snapshotCurrentAt ? *snapshotCurrentAt + 1 : 0;
    }
  }
  if (currentID_) std::erase(queue_, *currentID_);
  if (resumeID_ && !newIDs.count(*resumeID_)) resumeID_.reset();

  // Gone ids leave the shuffle order; ids not in it are placed after the current row.
  std::erase_if(shuffleOrder_, [&](const UUID& id) { return newIDs.count(id) == 0; });
  const IDSet inOrder(shuffleOrder_.begin(), shuffleOrder_.end());
  std::vector<UUID> toPlace;
  for (const auto& item : items_) {
    if (!inOrder.count(item.id())) toPlace.push_back(item.id());
  }
  placeInShuffleOrder(toPlace);
}

}  // namespace ondrel
