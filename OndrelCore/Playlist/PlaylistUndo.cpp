// Undo snapshots of a playlist and the revert that restores one while keeping what happened since:
// titles read since, entries queued since and, where it can, the row now playing.
#include <algorithm>

#include "OndrelCore/Playlist/IDTable.h"
#include "OndrelCore/Playlist/Playlist.h"
#include "Platform/Foundation/HugePages.h"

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

namespace {

// A snapshot whose ids are the list's own in the same order, with some of the list's rows left out
// and some of the snapshot's rows added, none moved: the undo and redo of an insert or a removal.
// Such a revert closes up and opens gaps in place instead of building a new list.
struct InOrderPlan {
  std::vector<std::size_t> drops;                         // the list's rows that leave, ascending
  std::vector<std::pair<std::size_t, std::size_t>> adds;  // (place in the new list, snapshot row), ascending
};

// Reads the ids only; none when the snapshot is not of that kind (rows moved, an id repeated, or
// a row to restore whose id is still in the list), which the general revert then handles.
std::optional<InOrderPlan> planInOrder(const std::vector<PlaylistItem>& items, const Playlist::Contents& snapshot,
                                       const IDTable& carried) {
  InOrderPlan plan;
  const std::size_t n = items.size();
  std::vector<bool> carriedUsed(snapshot.rows.size(), false);
  std::size_t i = 0;
  for (std::size_t j = 0; j < snapshot.ids.size(); ++j) {
    const UUID& id = snapshot.ids[j];
    if (i < n && items[i].id() == id) {
      ++i;
      continue;
    }
    if (const auto row = carried.find(id)) {
      if (carriedUsed[*row]) return std::nullopt;
      carriedUsed[*row] = true;
      plan.adds.emplace_back(j, *row);
      continue;
    }
    // The list's rows up to this id leave; an id not found further on was moved or repeated.
    std::size_t k = i;
    while (k < n && !(items[k].id() == id)) ++k;
    if (k == n) return std::nullopt;
    for (; i < k; ++i) plan.drops.push_back(i);
    ++i;
  }
  for (; i < n; ++i) plan.drops.push_back(i);
  if (!plan.adds.empty()) {
    const IDTable added(plan.adds.size(),
                        [&](std::size_t a) -> const UUID& { return snapshot.rows[plan.adds[a].second].id(); });
    for (const auto& item : items)
      if (added.contains(item.id())) return std::nullopt;
  }
  return plan;
}

}  // namespace

std::vector<PlaylistItem> Playlist::revert(Contents snapshot, const std::optional<URL>& playing) {
  const IDTable presentQueue(queue_);
  // The rows the snapshot carries, for ids no longer in the list.
  const IDTable carried(snapshot.rows.size(), [&](std::size_t i) -> const UUID& { return snapshot.rows[i].id(); });

  // The row that was to play next while detached.
  std::optional<UUID> nextID;
  if (!currentID_ && detachedIndex_ && *detachedIndex_ < items_.size()) nextID = items_[*detachedIndex_].id();
  const bool wasDetached = !currentID_ && detachedIndex_;

  std::vector<PlaylistItem> dropped;
  std::vector<UUID> droppedIDs;
  std::vector<UUID> restoredIDs;
  // Filled by the general revert only: the present rows by id and where each went.
  std::optional<IDTable> present;
  constexpr std::size_t kNotMoved = SIZE_MAX;
  std::vector<std::size_t> movedTo;
  bool permuted = false;

  if (auto plan = planInOrder(items_, snapshot, carried)) {
    // The rows that leave, in their order; the rest close up behind the first of them.
    if (!plan->drops.empty()) {
      dropped.reserve(plan->drops.size());
      droppedIDs.reserve(plan->drops.size());
      auto next = plan->drops.begin();
      std::size_t write = plan->drops.front();
      for (std::size_t r = plan->drops.front(); r < items_.size(); ++r) {
        if (next != plan->drops.end() && *next == r) {
          droppedIDs.push_back(items_[r].id());
          dropped.push_back(std::move(items_[r]));
          ++next;
        } else {
          items_[write++] = std::move(items_[r]);
        }
      }
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(write), items_.end());
    }
    // The restored rows go to their places from the back, so that each row moves once.
    if (!plan->adds.empty()) {
      std::vector<PlaylistItem> incoming;
      incoming.reserve(plan->adds.size());
      restoredIDs.reserve(plan->adds.size());
      for (const auto& [at, row] : plan->adds) {
        restoredIDs.push_back(snapshot.rows[row].id());
        incoming.push_back(std::move(snapshot.rows[row]));
      }
      // Room at the end, filled with a row given up above (no texts to copy), then overwritten.
      std::size_t r = items_.size();
      items_.insert(items_.end(), plan->adds.size(), snapshot.rows[plan->adds.front().second]);
      std::size_t t = plan->adds.size();
      for (std::size_t w = items_.size(); t > 0;) {
        --w;
        if (plan->adds[t - 1].first == w) {
          items_[w] = std::move(incoming[--t]);
        } else {
          items_[w] = std::move(items_[--r]);
        }
      }
    }
  } else {
    // The snapshot's rows: the present row with each id (so titles and durations read since
    // stay), else the snapshot's own. Rows are moved, not copied: the old list and the snapshot
    // are given up.
    present.emplace(items_.size(), [&](std::size_t i) -> const UUID& { return items_[i].id(); });
    movedTo.assign(items_.size(), kNotMoved);  // present row -> its place in the new list
    // The same rows in another order (the undo and redo of a sort, move, reverse or shuffle):
    // placed in place, each cycle of the permutation followed once, without a new list.
    if (snapshot.ids.size() == items_.size()) {
      std::vector<std::size_t> order;
      order.reserve(items_.size());
      for (const auto& id : snapshot.ids) {
        const auto at = present->find(id);
        if (!at || movedTo[*at] != kNotMoved) break;
        movedTo[*at] = order.size();
        order.push_back(*at);
      }
      if (order.size() == items_.size()) {
        applyPermutation(order);
        permuted = true;
      } else {
        movedTo.assign(items_.size(), kNotMoved);
      }
    }
  }
  if (present && !permuted) {
    std::vector<PlaylistItem> newItems;
    newItems.reserve(snapshot.ids.size());
    adviseHugePages(newItems.data(), snapshot.ids.size() * sizeof(PlaylistItem));
    std::vector<std::size_t> carriedTo(snapshot.rows.size(), kNotMoved);
    for (const auto& id : snapshot.ids) {
      if (const auto at = present->find(id)) {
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
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (movedTo[i] != kNotMoved) continue;
      droppedIDs.push_back(items_[i].id());
      dropped.push_back(std::move(items_[i]));
    }
    items_ = std::move(newItems);
  }
  const IDTable restored(restoredIDs);
  const IDTable gone(droppedIDs);
  // Whether an id is a row of the new list, and where, without a table of the whole new list.
  // The in-order revert placed every id of the snapshot, in its order: the ids asked about are
  // rows of the list or restored ones (the queue, the current and resume rows hold ids of rows).
  // In the general one a present row stays where it was moved to, unless it was dropped; a
  // restored row is looked for.
  auto newIndex = [&](const UUID& id) -> std::optional<std::size_t> {
    if (!present) {
      const auto at = std::find(snapshot.ids.begin(), snapshot.ids.end(), id);
      if (at == snapshot.ids.end()) return std::nullopt;
      return static_cast<std::size_t>(at - snapshot.ids.begin());
    }
    if (const auto at = present->find(id)) {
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
    if (!present) return !gone.contains(id);
    const auto at = present->find(id);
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
