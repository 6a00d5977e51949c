// Undo snapshots of a playlist and the revert that restores one while keeping what happened since:
// titles read since, entries queued since and, where it can, the row now playing.
#include <algorithm>
#include <cstdint>
#include <functional>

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

struct Playlist::RevertState {
  const std::vector<UUID>& queue;       // the snapshot's
  const std::optional<UUID>& current;   // the snapshot's
  const std::optional<URL>& playing;    // the file now playing
  const std::optional<UUID>& nextID;    // the row that was to play next while detached
  bool wasDetached;
  const IDTable& restored;              // the rows that came back
  const IDTable& gone;                  // the rows that left
  const std::vector<UUID>& restoredIDs;  // the rows that came back, in their order in the list
  bool anyDropped;
};

template <typename NewIndex, typename IsNew>
void Playlist::finishRevert(const RevertState& state, NewIndex&& newIndex, IsNew&& isNew) {
  const IDTable presentQueue(queue_);
  // The snapshot's entries that are still queued or come back, in its order; then the entries
  // queued since; then only those whose rows remain.
  std::vector<UUID> newQueue;
  for (const auto& id : state.queue) {
    if (presentQueue.contains(id) || state.restored.contains(id)) newQueue.push_back(id);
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
    if (state.current) snapshotCurrentAt = newIndex(*state.current);
    if (snapshotCurrentAt && state.playing && items_[*snapshotCurrentAt].url() == *state.playing) {
      // The row of the file still playing comes back as current.
      currentID_ = state.current;
      detachedIndex_.reset();
    } else if (state.wasDetached) {
      currentID_.reset();
      std::optional<std::size_t> nextAt;
      if (state.nextID) nextAt = newIndex(*state.nextID);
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
  if (state.anyDropped) std::erase_if(shuffleOrder_, [&](const UUID& id) { return state.gone.contains(id); });
  placeInShuffleOrder(state.restoredIDs);
}

std::vector<PlaylistItem> Playlist::revert(Contents snapshot, const std::optional<URL>& playing) {
  if (snapshot.form != Contents::Form::ids) return revertStep(std::move(snapshot), playing).rows;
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
  const RevertState state{snapshot.queue, snapshot.current, playing, nextID, wasDetached,
                          restored,       gone,             restoredIDs, !droppedIDs.empty()};
  finishRevert(state, newIndex, isNew);
  return dropped;
}

namespace {

constexpr std::uint32_t kMarked = 0x80000000u;

// Whether the order is a permutation of 0 ... n - 1.
bool isPermutation(const std::vector<std::uint32_t>& order, std::size_t n) {
  if (order.size() != n || n >= kMarked) return false;
  std::vector<bool> seen(n, false);
  for (const auto from : order) {
    if (from >= n || seen[from]) return false;
    seen[from] = true;
  }
  return true;
}

}  // namespace

// Each cycle is followed once and its links turned round (the top bit marks the places done).
void Playlist::invert(std::vector<std::uint32_t>& order) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] & kMarked) continue;
    auto previous = static_cast<std::uint32_t>(i);
    std::uint32_t at = order[i];
    while (at != i) {
      const std::uint32_t next = order[at];
      order[at] = previous | kMarked;
      previous = at;
      at = next;
    }
    order[i] = previous | kMarked;
  }
  for (auto& place : order) place &= ~kMarked;
}

std::vector<PlaylistItem> Playlist::splice(const std::vector<std::uint32_t>& drops,
                                           const std::vector<std::uint32_t>& places,
                                           std::vector<PlaylistItem> incoming, bool relocate) {
  const std::size_t n = items_.size();
  const std::size_t d = drops.size();
  const std::size_t a = relocate ? d : incoming.size();
  // As many rows come as go: nothing past the last place that changes moves.
  const std::size_t end = d == a && d > 0 ? std::max<std::size_t>(drops.back(), places.back()) + 1 : n;
  std::vector<PlaylistItem> taken;
  taken.reserve(d);
  if (d > 0) {
    // The rows that stay close up behind the first that leaves.
    std::size_t next = 0;
    std::size_t write = drops.front();
    for (std::size_t r = drops.front(); r < end; ++r) {
      if (next < d && drops[next] == r) {
        taken.push_back(std::move(items_[r]));
        ++next;
      } else {
        items_[write++] = std::move(items_[r]);
      }
    }
  }
  if (relocate) incoming = std::move(taken);
  std::size_t newEnd = end;
  if (d != a) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(n - d), items_.end());
    if (a > 0) {
      // Room at the end, filled with copies of a row given up for the moment (no texts to copy).
      PlaylistItem spare = std::move(incoming.front());
      items_.insert(items_.end(), a, incoming.front());
      incoming.front() = std::move(spare);
    }
    newEnd = items_.size();
  }
  // The incoming rows go to their places from the back, so that each row moves once.
  std::size_t r = newEnd - a;
  for (std::size_t w = newEnd, t = a; t > 0;) {
    --w;
    if (places[t - 1] == w) {
      items_[w] = std::move(incoming[--t]);
    } else {
      items_[w] = std::move(items_[--r]);
    }
  }
  return relocate ? std::vector<PlaylistItem>{} : std::move(taken);
}

Playlist::Contents Playlist::revertStep(Contents step, const std::optional<URL>& playing) {
  using Form = Contents::Form;
  if (step.form == Form::ids) {
    Contents opposite = outline();
    opposite.rows = revert(std::move(step), playing);
    return opposite;
  }
  const std::size_t n = items_.size();
  Contents opposite;
  opposite.form = step.form;
  opposite.queue = queue_;
  opposite.current = currentID_;
  opposite.currentAt = currentIndex_;
  const std::optional<UUID> currentBefore = currentID_;
  const std::optional<std::size_t> currentIndexBefore = currentIndex_;
  const bool wasDetached = !currentID_ && detachedIndex_;
  std::optional<UUID> nextID;
  std::optional<std::size_t> nextIndexBefore;
  if (wasDetached && *detachedIndex_ < n) {
    nextID = items_[*detachedIndex_].id();
    nextIndexBefore = *detachedIndex_;
  }

  std::vector<UUID> restoredIDs;
  std::vector<UUID> droppedIDs;
  // Where a row that stood at an index before the revert stands now.
  std::function<std::optional<std::size_t>(std::size_t)> placeOf;
  switch (step.form) {
    case Form::splice: {
      std::vector<std::uint32_t>& drops = step.drops;
      std::vector<std::uint32_t>& places = step.places;
      // The rows that leave stand where the step says, unless rows moved without a step of their
      // own: then they are looked up by id.
      bool where = drops.size() == step.dropIDs.size();
      for (std::size_t k = 0; where && k < drops.size(); ++k)
        where = drops[k] < n && (k == 0 || drops[k - 1] < drops[k]) && items_[drops[k]].id() == step.dropIDs[k];
      if (!where) {
        const IDTable leaving(step.dropIDs);
        drops.clear();
        step.dropIDs.clear();
        for (std::size_t i = 0; i < n; ++i) {
          if (!leaving.contains(items_[i].id())) continue;
          drops.push_back(static_cast<std::uint32_t>(i));
          step.dropIDs.push_back(items_[i].id());
        }
      }
      const std::size_t a = step.relocate ? std::min(drops.size(), places.size()) : std::min(step.rows.size(), places.size());
      places.resize(a);
      if (!step.relocate) step.rows.erase(step.rows.begin() + static_cast<std::ptrdiff_t>(a), step.rows.end());
      if (step.relocate && drops.size() != a) {
        drops.resize(a);
        step.dropIDs.resize(a);
      }
      const std::size_t count = n - drops.size() + a;
      // Places within the new list, ascending.
      for (std::size_t k = 0; k < a; ++k) {
        const std::size_t lowest = k == 0 ? 0 : places[k - 1] + 1;
        places[k] = static_cast<std::uint32_t>(std::clamp<std::size_t>(places[k], lowest, count - (a - k)));
      }
      if (!step.relocate) {
        droppedIDs = step.dropIDs;
        restoredIDs.reserve(a);
        for (const auto& row : step.rows) restoredIDs.push_back(row.id());
        opposite.dropIDs = restoredIDs;
      } else {
        opposite.dropIDs = step.dropIDs;
      }
      opposite.relocate = step.relocate;
      opposite.rows = splice(drops, places, std::move(step.rows), step.relocate);
      placeOf = [&drops, &places, relocate = step.relocate](std::size_t i) -> std::optional<std::size_t> {
        const auto k = static_cast<std::size_t>(std::lower_bound(drops.begin(), drops.end(), i) - drops.begin());
        if (k < drops.size() && drops[k] == i) {
          if (relocate) return places[k];
          return std::nullopt;
        }
        std::size_t p = i - k;
        for (const auto place : places) {
          if (place > p) break;
          ++p;
        }
        return p;
      };
      opposite.drops = places;
      opposite.places = drops;
      break;
    }
    case Form::permutation: {
      if (!isPermutation(step.order, n)) {
        // Not a step of this list: the rows stay in their order.
        step.order.resize(n);
        for (std::size_t i = 0; i < n; ++i) step.order[i] = static_cast<std::uint32_t>(i);
      }
      applyPermutation(step.order);
      invert(step.order);
      opposite.order = std::move(step.order);
      placeOf = [&opposite](std::size_t i) -> std::optional<std::size_t> { return opposite.order[i]; };
      break;
    }
    case Form::reversal: {
      std::reverse(items_.begin(), items_.end());
      placeOf = [n](std::size_t i) -> std::optional<std::size_t> { return n - 1 - i; };
      break;
    }
    case Form::ids: break;
  }
  opposite.count = items_.size();

  const IDTable restored(restoredIDs);
  const IDTable gone(droppedIDs);
  auto isNew = [&](const UUID& id) { return restored.contains(id) || !gone.contains(id); };
  // The rows asked about are the current row, the row that was to play next and the step's
  // current row: where they stand follows from where they stood (or, for the step's current row,
  // from the step); any other is looked for.
  auto newIndex = [&](const UUID& id) -> std::optional<std::size_t> {
    std::optional<std::size_t> at;
    if (currentBefore && id == *currentBefore && currentIndexBefore) {
      at = placeOf(*currentIndexBefore);
    } else if (nextID && id == *nextID) {
      at = placeOf(*nextIndexBefore);
    } else if (step.current && id == *step.current) {
      at = step.currentAt;
    }
    if (at && *at < items_.size() && items_[*at].id() == id) return at;
    if (!isNew(id)) return std::nullopt;
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i].id() == id) return i;
    return std::nullopt;
  };
  const RevertState state{step.queue, step.current, playing, nextID, wasDetached,
                          restored,   gone,         restoredIDs, !droppedIDs.empty()};
  finishRevert(state, newIndex, isNew);
  return opposite;
}

}  // namespace ondrel
