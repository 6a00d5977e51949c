// The edits of a playlist's rows: replace, insert, remove, move, duplicates, sort, reverse and
// randomize.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "OndrelCore/Playlist/IDTable.h"
#include "OndrelCore/Playlist/Playlist.h"
#include "Platform/Foundation/Collation.h"

namespace ondrel {

namespace {

// Indexes of the set that lie within a list of `count` rows. Callers pass only such indexes; any
// other is ignored so that a stray one can neither crash nor shift the rest.
std::vector<std::size_t> validIndexes(const Playlist::IndexSet& indexes, std::size_t count) {
  return std::vector<std::size_t>(indexes.begin(), indexes.lower_bound(count));
}

std::size_t countBelow(const std::vector<std::size_t>& sortedIndexes, std::size_t limit) {
  return static_cast<std::size_t>(std::lower_bound(sortedIndexes.begin(), sortedIndexes.end(), limit) -
                                  sortedIndexes.begin());
}

}  // namespace

std::vector<PlaylistItem> Playlist::replace(std::vector<PlaylistItem> items) {
  std::vector<PlaylistItem> old = std::exchange(items_, std::move(items));
  currentID_.reset();
  currentIndex_.reset();
  if (!items_.empty()) {
    currentID_ = items_.front().id();
    currentIndex_ = 0;
  }
  rowsReordered();
  detachedIndex_.reset();
  queue_.clear();
  resumeID_.reset();
  inQueueEpisode_ = false;
  reshuffle(std::nullopt);
  return old;
}

Playlist::IndexRange Playlist::insert(std::vector<PlaylistItem> items, std::optional<std::ptrdiff_t> index,
                                     ShufflePlan* plan) {
  const std::size_t count = items_.size();
  std::size_t at = count;
  if (index) at = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(*index, 0, static_cast<std::ptrdiff_t>(count)));
  const std::size_t n = items.size();
  if (items_.empty()) {
    items_ = std::move(items);  // a first fill takes the rows as they are, without moving each
  } else {
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(items.begin()),
                  std::make_move_iterator(items.end()));
  }
  if (n > 0) rowsReordered();
  // The detached position keeps pointing at the same following row; so does the current index.
  if (detachedIndex_ && *detachedIndex_ >= at) *detachedIndex_ += n;
  if (currentIndex_ && *currentIndex_ >= at) *currentIndex_ += n;
  if (!takeShufflePlan(plan, n)) {
    std::vector<UUID> ids;
    ids.reserve(n);
    for (std::size_t i = at; i < at + n; ++i) ids.push_back(items_[i].id());
    placeInShuffleOrder(ids);
  }
  return IndexRange{at, at + n};
}

std::vector<PlaylistItem> Playlist::remove(const IndexSet& indexSet) {
  const auto indexes = validIndexes(indexSet, items_.size());
  if (indexes.empty()) return {};
  rowsReordered();
  const auto currentAt = currentIndex_;
  if (currentAt && std::binary_search(indexes.begin(), indexes.end(), *currentAt)) {
    // The first surviving row that followed the removed current row, or the new count.
    detachedIndex_ = *currentAt - countBelow(indexes, *currentAt);
    currentID_.reset();
    currentIndex_.reset();
  } else {
    if (detachedIndex_) *detachedIndex_ -= countBelow(indexes, *detachedIndex_);
    if (currentIndex_) *currentIndex_ -= countBelow(indexes, *currentIndex_);
  }
  std::vector<UUID> removedIDs;
  removedIDs.reserve(indexes.size());
  for (auto i : indexes) removedIDs.push_back(items_[i].id());
  const IDTable removed(removedIDs);
  // Row ids are unique, so the rows with those ids are the rows at those indexes.
  std::vector<PlaylistItem> taken;
  taken.reserve(indexes.size());
  std::size_t kept = 0;
  auto next = indexes.begin();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (next != indexes.end() && *next == i) {
      taken.push_back(std::move(items_[i]));
      ++next;
    } else {
      if (kept != i) items_[kept] = std::move(items_[i]);
      ++kept;
    }
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
  std::erase_if(shuffleOrder_, [&](const UUID& id) { return removed.contains(id); });
  std::erase_if(queue_, [&](const UUID& id) { return removed.contains(id); });
  if (resumeID_ && removed.contains(*resumeID_)) {
    resumeID_.reset();
    inQueueEpisode_ = false;
  }
  return taken;
}

// In place: the taken rows leave gaps that the rows between them and the destination close up
// (from the left below the destination, from the right above it), which opens one gap at the
// destination for the taken rows. Only the rows between the first taken row and the last (or the
// destination) move; the list is not copied.
void Playlist::move(const IndexSet& indexSet, std::ptrdiff_t destination) {
  const std::size_t count = items_.size();
  const auto indexes = validIndexes(indexSet, count);
  if (indexes.empty()) return;
  const std::size_t clamped =
      static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(destination, 0, static_cast<std::ptrdiff_t>(count)));
  // Rows taken from above the destination shift it down by their number; the block then starts
  // there (at most at the new end, since `clamped` is at most the count).
  const std::size_t below = countBelow(indexes, clamped);
  const std::size_t at = clamped - below;
  std::vector<PlaylistItem> taken;
  taken.reserve(indexes.size());
  for (auto i : indexes) taken.push_back(std::move(items_[i]));
  if (indexes.front() < clamped) {
    auto next = indexes.begin();
    std::size_t write = indexes.front();
    for (std::size_t i = indexes.front(); i < clamped; ++i) {
      if (next != indexes.end() && *next == i) {
        ++next;
      } else {
        items_[write++] = std::move(items_[i]);
      }
    }
  }
  if (indexes.back() >= clamped) {
    auto next = indexes.rbegin();
    std::size_t write = indexes.back();
    for (std::size_t i = indexes.back() + 1; i-- > clamped;) {
      if (next != indexes.rend() && *next == i) {
        ++next;
      } else {
        items_[write--] = std::move(items_[i]);
      }
    }
  }
  std::move(taken.begin(), taken.end(), items_.begin() + static_cast<std::ptrdiff_t>(at));
  rowsReordered();
  if (currentIndex_) {
    // A moved row goes to its place in the block; another keeps its place among the rest, behind
    // the block when it stood at or after the block's place.
    const std::size_t c = *currentIndex_;
    if (std::binary_search(indexes.begin(), indexes.end(), c)) {
      currentIndex_ = at + countBelow(indexes, c);
    } else {
      const std::size_t inRest = c - countBelow(indexes, c);
      currentIndex_ = inRest >= at ? inRest + indexes.size() : inRest;
    }
  }
}

std::ptrdiff_t Playlist::moveItems(const IDSet& ids, std::ptrdiff_t offset, std::vector<std::size_t>* from) {
  if (offset == 0 || ids.empty()) return 0;
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (ids.count(items_[i].id())) found.push_back(i);
  }
  if (found.empty()) return 0;
  // The block moves as one and stops at either end with its gaps unchanged.
  const auto first = static_cast<std::ptrdiff_t>(found.front());
  const auto last = static_cast<std::ptrdiff_t>(found.back());
  const auto count = static_cast<std::ptrdiff_t>(items_.size());
  const std::ptrdiff_t applied = std::clamp(offset, -first, count - 1 - last);
  if (applied == 0) return 0;
  if (from) *from = found;
  // Only the rows from the block's first place to its last, before or after the move, change
  // places: the block's rows go to their new places, the others fill the rest of that window in
  // their order (each drag step moves a few rows; the list is not copied).
  const auto lo = static_cast<std::size_t>(applied > 0 ? first : first + applied);
  const auto hi = static_cast<std::size_t>(applied > 0 ? last + applied : last) + 1;
  std::vector<bool> isTarget(hi - lo, false);
  for (auto i : found) isTarget[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + applied) - lo] = true;
  std::vector<PlaylistItem> taken;
  std::vector<PlaylistItem> rest;
  taken.reserve(found.size());
  rest.reserve(hi - lo - found.size());
  std::optional<std::size_t> currentAt = currentIndex_;
  std::optional<std::size_t> currentRank;  // the current row's place among `rest`
  auto next = found.begin();
  for (std::size_t i = lo; i < hi; ++i) {
    if (next != found.end() && *next == i) {
      if (currentIndex_ == i) currentAt = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + applied);
      taken.push_back(std::move(items_[i]));
      ++next;
    } else {
      if (currentIndex_ == i) currentRank = rest.size();
      rest.push_back(std::move(items_[i]));
    }
  }
  std::size_t t = 0;
  std::size_t r = 0;
  for (std::size_t i = lo; i < hi; ++i) {
    if (isTarget[i - lo]) {
      items_[i] = std::move(taken[t++]);
    } else {
      if (currentRank == r) currentAt = i;
      items_[i] = std::move(rest[r++]);
    }
  }
  currentIndex_ = currentAt;
  rowsReordered();
  return applied;
}

std::vector<PlaylistItem> Playlist::removeDuplicates() { return remove(duplicateIndexes()); }

Playlist::IndexSet Playlist::duplicateIndexes() const {
  std::vector<URL> urls;
  appendLocations(0, items_.size(), urls);
  return duplicateIndexes(urls);
}

void Playlist::appendLocations(std::size_t lower, std::size_t upper, std::vector<URL>& urls) const {
  upper = std::min(upper, items_.size());
  if (lower >= upper) return;
  urls.reserve(items_.size());
  for (std::size_t i = lower; i < upper; ++i) urls.push_back(items_[i].url());
}

Playlist::IndexSet Playlist::duplicateIndexes(const std::vector<URL>& urls) {
  std::unordered_set<URL> seen;
  seen.reserve(urls.size());
  IndexSet duplicates;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // "." and ".." resolved lexically; symbolic links are not followed.
    if (!seen.insert(urls[i].standardized()).second) duplicates.insert(duplicates.end(), i);
  }
  return duplicates;
}

void Playlist::sort(SortKey key) {
  if (items_.size() < 2) return;
  applyPermutation(sortOrder(sortTexts(key)));
}

// The texts compared, copied one after another into one block: the comparisons then read compact
// memory instead of strings scattered over the heap between the rows' other fields, which on a
// long list costs more than the collation itself.
Playlist::SortTexts Playlist::sortTexts(SortKey key) const {
  SortTexts texts;
  appendSortTexts(key, 0, items_.size(), texts);
  return texts;
}

void Playlist::appendSortTexts(SortKey key, std::size_t lower, std::size_t upper, SortTexts& texts) const {
  upper = std::min(upper, items_.size());
  if (lower >= upper) return;
  texts.spans.reserve(items_.size());
  for (std::size_t i = lower; i < upper; ++i) {
    const PlaylistItem& item = items_[i];
    const std::size_t offset = texts.arena.size();
    switch (key) {
      case SortKey::title:
        if (item.title) {
          texts.arena += *item.title;
        } else {
          texts.arena += item.displayTitle();
        }
        break;
      case SortKey::fileName: texts.arena += item.url().lastPathComponent(); break;
      case SortKey::path: texts.arena += item.url().path(); break;
    }
    texts.spans.emplace_back(offset, texts.arena.size() - offset);
  }
}

std::vector<std::size_t> Playlist::sortOrder(const SortTexts& texts) {
  const std::size_t count = texts.spans.size();
  struct Entry {
    std::string_view text;
    std::size_t index;
  };
  std::vector<Entry> entries(count);
  const std::string_view arena(texts.arena);
  for (std::size_t i = 0; i < count; ++i) entries[i] = {arena.substr(texts.spans[i].first, texts.spans[i].second), i};
  // Pairwise comparison with one collator kept for the whole sort. (Collation keys at this
  // strength cost more to build than the comparisons they save: most comparisons end within the
  // first characters.) The comparison breaks ties by the texts' bytes and gives 0 only for
  // identical texts, which the stable sort keeps in their previous order.
  StandardCollator collator;
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const Entry& a, const Entry& b) { return collator.compare(a.text, b.text) < 0; });
  std::vector<std::size_t> order(count);
  for (std::size_t k = 0; k < count; ++k) order[k] = entries[k].index;
  return order;
}

void Playlist::reorder(const std::vector<std::size_t>& order) {
  if (order.size() != items_.size()) return;
  std::vector<bool> seen(order.size(), false);
  for (auto from : order) {
    if (from >= order.size() || seen[from]) return;
    seen[from] = true;
  }
  applyPermutation(order);
}

// Position k receives the row that stood at order[k], following each cycle in place: a long list
// is not copied into freshly allocated memory, whose first touch of every page costs more than the
// moves themselves. The rows a few steps further along the cycle are fetched ahead: each step
// reads a row from an unrelated place, and the order alone says which.
template <typename Index>
void Playlist::applyPermutation(const std::vector<Index>& order) {
  constexpr int kAhead = 8;
  auto fetch = [&](std::size_t i) {
    const auto* row = reinterpret_cast<const char*>(&items_[i]);
    __builtin_prefetch(row);
    __builtin_prefetch(row + sizeof(PlaylistItem) - 1);
  };
  std::optional<std::size_t> currentAt;
  std::vector<bool> done(order.size(), false);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (done[start]) continue;
    if (order[start] == start) {
      if (currentIndex_ == start) currentAt = start;
      continue;
    }
    PlaylistItem first = std::move(items_[start]);
    std::size_t k = start;
    std::size_t ahead = start;  // kAhead steps further along the cycle (it wraps around a short one)
    for (int a = 0; a < kAhead; ++a) {
      ahead = order[ahead];
      fetch(ahead);
    }
    for (;;) {
      done[k] = true;
      const std::size_t from = order[k];
      ahead = order[ahead];
      fetch(ahead);
      if (currentIndex_ == from) currentAt = k;
      if (from == start) {
        items_[k] = std::move(first);
        break;
      }
      items_[k] = std::move(items_[from]);
      k = from;
    }
  }
  currentIndex_ = currentAt;
  rowsReordered();
}

template void Playlist::applyPermutation(const std::vector<std::size_t>&);
template void Playlist::applyPermutation(const std::vector<std::uint32_t>&);

void Playlist::reverse() {
  std::reverse(items_.begin(), items_.end());
  if (currentIndex_) currentIndex_ = items_.size() - 1 - *currentIndex_;
  rowsReordered();
}

// The same draws as shuffling the rows themselves, made on their indexes: the order then also
// serves the undo step.
std::vector<std::uint32_t> Playlist::randomize() {
  std::vector<std::uint32_t> order(items_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  generator_.shuffle(order);
  applyPermutation(order);
  return order;
}

}  // namespace ondrel
