// Reading, settings, the shuffle order's building blocks, the play queue, the current row and the
// listing data of a playlist.
#include "OndrelCore/Playlist/Playlist.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ondrel {

namespace {

// Order-statistics tree over slot positions: which slots are still free, and the k-th free one.
class FreeSlots {
 public:
  explicit FreeSlots(std::size_t count) : tree_(count + 1, 0) {
    for (std::size_t i = 1; i <= count; ++i) {
      tree_[i] += 1;
      const std::size_t parent = i + (i & (~i + 1));
      if (parent <= count) tree_[parent] += tree_[i];
    }
    step_ = 1;
    while (step_ * 2 <= count) step_ *= 2;
  }
  // Takes the k-th (0-based) free slot and returns it.
  std::size_t take(std::size_t k) {
    std::size_t position = 0;
    std::size_t remaining = k + 1;
    for (std::size_t step = step_; step > 0; step /= 2) {
      const std::size_t next = position + step;
      if (next < tree_.size() && tree_[next] < remaining) {
        position = next;
        remaining -= tree_[next];
      }
    }
    // position + 1 is the 1-based slot; mark it used.
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] -= 1;
    return position;
  }

 private:
  std::vector<std::size_t> tree_;
  std::size_t step_ = 1;
};

}  // namespace

std::optional<Playlist::RepeatMode> Playlist::repeatModeFromRawValue(int rawValue) noexcept {
  if (rawValue < 0 || rawValue > 2) return std::nullopt;
  return static_cast<RepeatMode>(rawValue);
}

Playlist::Playlist(std::uint64_t seed) : generator_{seed} {}

std::optional<PlaylistItem> Playlist::current() const {
  if (auto i = currentIndex()) return items_[*i];
  return std::nullopt;
}

void Playlist::locateCurrent() {
  currentIndex_.reset();
  if (currentID_) currentIndex_ = index(*currentID_);
}

std::optional<std::size_t> Playlist::index(const UUID& id) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].id() == id) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> Playlist::queuePosition(const UUID& id) const {
  auto it = std::find(queue_.begin(), queue_.end(), id);
  if (it == queue_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - queue_.begin()) + 1;
}

std::optional<std::size_t> Playlist::shufflePosition(const UUID& id) const {
  auto it = std::find(shuffleOrder_.begin(), shuffleOrder_.end(), id);
  if (it == shuffleOrder_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - shuffleOrder_.begin());
}

Playlist::TotalDuration Playlist::totalDuration() const {
  TotalDuration total;
  for (const auto& item : items_) {
    if (item.duration) {
      total.seconds += *item.duration;
    } else {
      total.complete = false;
    }
  }
  return total;
}

double Playlist::duration(const IDSet& ids) const {
  double seconds = 0;
  if (ids.empty()) return seconds;
  for (const auto& item : items_) {
    if (item.duration && ids.count(item.id())) seconds += *item.duration;
  }
  return seconds;
}

void Playlist::setShuffle(bool on) {
  if (on == shuffle_) return;
  shuffle_ = on;
  reshuffle(std::nullopt);
}

// A new shuffle order of every row. With an id to avoid, that id does not come first (unless it is
// the only one); with nothing to avoid, the current row comes first so that shuffle play goes on
// from it.
void Playlist::reshuffle(const std::optional<UUID>& avoidingFirst) {
  std::vector<UUID> order;
  order.reserve(items_.size());
  for (const auto& item : items_) order.push_back(item.id());
  generator_.shuffle(order);
  if (avoidingFirst) {
    if (order.size() > 1 && order.front() == *avoidingFirst) {
      const auto k = static_cast<std::size_t>(generator_.below(order.size() - 1));
      std::swap(order[0], order[k + 1]);
    }
  } else if (currentID_) {
    auto it = std::find(order.begin(), order.end(), *currentID_);
    if (it != order.end()) std::swap(order.front(), *it);
  }
  shuffleOrder_ = std::move(order);
}

// Places each id, in turn, at a position drawn from (the current row's place + 1) ... count, or
// 0 ... count without a current row; one draw per id. New rows therefore still come up in the
// current shuffle pass. A large batch goes in through placed().
void Playlist::placeInShuffleOrder(const std::vector<UUID>& ids) {
  if (ids.empty()) return;
  const std::size_t lowest = lowestNewShufflePlace();
  constexpr std::size_t kInsertOneByOne = 16;
  if (ids.size() <= kInsertOneByOne) {
    for (const auto& id : ids) {
      const auto position = static_cast<std::size_t>(generator_.inRange(lowest, shuffleOrder_.size()));
      shuffleOrder_.insert(shuffleOrder_.begin() + static_cast<std::ptrdiff_t>(position), id);
    }
    return;
  }
  shuffleOrder_ = placed(generator_, lowest, shuffleOrder_, ids);
}

// A plan drawn for a batch of `n` new rows (its ids theirs) that fits becomes the order.
bool Playlist::takeShufflePlan(ShufflePlan* plan, std::size_t n) {
  if (!plan || plan->ids.size() != n || !fits(*plan)) return false;
  shuffleOrder_ = std::move(plan->order);
  generator_ = plan->generator;
  plan->drawn = false;  // its order is given up
  return true;
}

// The current row's place does not move while placing (every position drawn lies after it), so all
// positions can be drawn first; the batch then goes in with one order-statistics pass instead of
// one vector insertion per id, with the same result.
std::vector<UUID> Playlist::placed(SeededGenerator& generator, std::size_t lowest, const std::vector<UUID>& before,
                                   const std::vector<UUID>& ids) {
  const std::size_t base = before.size();
  const std::size_t n = ids.size();
  std::vector<std::size_t> picks(n);  // not "slots": Qt defines that name as a macro
  for (std::size_t i = 0; i < n; ++i) picks[i] = static_cast<std::size_t>(generator.inRange(lowest, base + i));
  // Walking the insertions backwards, the i-th id sits in the picks[i]-th slot that no later id has
  // taken; the old ids fill the slots left over, in their order.
  const std::size_t total = base + n;
  FreeSlots free(total);
  std::vector<UUID> result(total);
  std::vector<bool> taken(total, false);
  for (std::size_t i = n; i-- > 0;) {
    const std::size_t slot = free.take(picks[i]);
    result[slot] = ids[i];
    taken[slot] = true;
  }
  std::size_t old = 0;
  for (std::size_t slot = 0; slot < total; ++slot) {
    if (!taken[slot]) result[slot] = before[old++];
  }
  return result;
}

std::size_t Playlist::lowestNewShufflePlace() const {
  if (currentID_) {
    if (auto p = shufflePosition(*currentID_)) return *p + 1;
  }
  return 0;
}

Playlist::ShufflePlan Playlist::shufflePlan() const {
  ShufflePlan plan;
  plan.generator = generator_;
  plan.stateBefore = generator_.state;
  plan.lowest = lowestNewShufflePlace();
  plan.before = shuffleOrder_;
  return plan;
}

void Playlist::draw(ShufflePlan& plan) {
  plan.order = placed(plan.generator, plan.lowest, plan.before, plan.ids);
  plan.drawn = true;
}

bool Playlist::fits(const ShufflePlan& plan) const {
  return plan.drawn && plan.stateBefore == generator_.state && plan.lowest == lowestNewShufflePlace() &&
         plan.before == shuffleOrder_;
}

void Playlist::enqueue(const std::vector<UUID>& ids) {
  if (ids.empty()) return;
  IDSet queued(queue_.begin(), queue_.end());
  // Few ids: look each up; many: one set of every row id.
  IDSet rowIDs;
  const bool useSet = ids.size() > 8;
  if (useSet) {
    rowIDs.reserve(items_.size());
    for (const auto& item : items_) rowIDs.insert(item.id());
  }
  for (const auto& id : ids) {
    if (queued.count(id)) continue;
    if (useSet ? rowIDs.count(id) == 0 : !index(id)) continue;
    queue_.push_back(id);
    queued.insert(id);
  }
}

void Playlist::dequeue(const IDSet& ids) {
  if (ids.empty()) return;
  std::erase_if(queue_, [&](const UUID& id) { return ids.count(id) != 0; });
}

void Playlist::toggleQueued(const IDSet& ids) {
  if (ids.empty()) return;
  const IDSet queued(queue_.begin(), queue_.end());
  const bool allQueued = std::all_of(ids.begin(), ids.end(), [&](const UUID& id) { return queued.count(id) != 0; });
  if (allQueued) {
    dequeue(ids);
    return;
  }
  std::vector<UUID> inPlaylistOrder;
  for (const auto& item : items_) {
    if (ids.count(item.id())) inPlaylistOrder.push_back(item.id());
  }
  enqueue(inPlaylistOrder);
}

void Playlist::setCurrent(std::optional<std::ptrdiff_t> index) {
  std::optional<UUID> id;
  if (index && *index >= 0 && static_cast<std::size_t>(*index) < items_.size()) {
    id = items_[static_cast<std::size_t>(*index)].id();
  }
  currentID_ = id;
  currentIndex_.reset();
  if (id) currentIndex_ = static_cast<std::size_t>(*index);
  detachedIndex_.reset();
  resumeID_.reset();
  inQueueEpisode_ = false;
  if (!id) return;
  std::erase(queue_, *id);
  if (shuffle_) {
    auto it = std::find(shuffleOrder_.begin(), shuffleOrder_.end(), *id);
    if (it != shuffleOrder_.end()) std::rotate(shuffleOrder_.begin(), it, it + 1);
  }
}

bool Playlist::updateMetadata(const URL& url, const std::string& title, double duration) {
  // NaN compares unequal to everything, so a NaN duration always counts as a change.
  const bool differs = std::any_of(items_.begin(), items_.end(), [&](const PlaylistItem& item) {
    return item.url() == url && (!item.title || *item.title != title || !item.duration || !(*item.duration == duration));
  });
  if (!differs) return false;
  updateMetadata(std::unordered_map<URL, Metadata>{{url, Metadata{title, duration}}});
  return true;
}

void Playlist::updateMetadata(const std::unordered_map<URL, Metadata>& metadata) {
  if (metadata.empty()) return;
  ++listingRevision_;
  for (auto& item : items_) {
    auto it = metadata.find(item.url());
    if (it == metadata.end()) continue;
    item.title = it->second.title;
    item.duration = it->second.duration;
  }
}

void Playlist::setMetadata(std::size_t index, const Metadata& metadata) {
  if (index >= items_.size()) return;
  ++listingRevision_;
  items_[index].title = metadata.title;
  items_[index].duration = metadata.duration;
}

}  // namespace ondrel
