// Playback: the playlist edits made from outside, with their undo reports, and the expansion of
// added URLs off the main thread.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <unordered_set>

#include "OndrelCore/Playback/Playback.h"
#include "OndrelCore/Playlist/MediaScanner.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

namespace {
// Expands the URLs and makes the rows; blocks on the file system (worker thread).
std::vector<PlaylistItem> expandToItems(const std::vector<URL>& urls) {
  const auto entries = MediaScanner::expand(urls);
  std::vector<PlaylistItem> items;
  items.reserve(entries.size());
  for (const auto& entry : entries) items.push_back(entry.item());
  return items;
}

using Form = Playlist::Contents::Form;

// A step of one of the forms that hold only what an edit changes, with the queue and the current
// row from before the edit.
Playlist::Contents stepOf(const Playlist& playlist, Form form) {
  Playlist::Contents step;
  step.form = form;
  step.queue = playlist.queue();
  step.currentAt = playlist.currentIndex();
  if (step.currentAt) step.current = playlist.items()[*step.currentAt].id();
  return step;
}

// The step that undoes putting the rows in `order` (order[k]: the row that went to place k).
std::vector<std::uint32_t> undoOrder(const std::vector<std::size_t>& order) {
  std::vector<std::uint32_t> undo(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) undo[order[k]] = static_cast<std::uint32_t>(k);
  return undo;
}
}  // namespace

// Whether the step would change nothing: the queue is the same and, in the full form, the ids are
// the list's in the same order; the other forms say themselves whether they move anything.
bool Playback::unchangedSince(const Playlist::Contents& snapshot) const {
  const auto& items = playlist_.items();
  if (snapshot.queue != playlist_.queue()) return false;
  switch (snapshot.form) {
    case Form::ids:
      return snapshot.ids.size() == items.size() &&
             std::equal(items.begin(), items.end(), snapshot.ids.begin(),
                        [](const PlaylistItem& a, const UUID& id) { return a.id() == id; });
    case Form::splice:
      if (snapshot.relocate) return snapshot.drops == snapshot.places;
      return snapshot.drops.empty() && snapshot.rows.empty();
    case Form::permutation:
      for (std::size_t k = 0; k < snapshot.order.size(); ++k)
        if (snapshot.order[k] != k) return false;
      return true;
    case Form::reversal: return snapshot.count < 2;
  }
  return false;
}

void Playback::report(const char* name, Playlist::Contents step) {
  step.count = playlist_.items().size();
  if (onEdit && !unchangedSince(step)) onEdit(name, std::move(step));
  edited();  // also when nothing changed
}

void Playback::removeUndoably(const char* name, const Playlist::IndexSet& indexes) {
  auto step = stepOf(playlist_, Form::splice);
  step.places.assign(indexes.begin(), indexes.lower_bound(playlist_.items().size()));
  step.rows = playlist_.remove(indexes);
  report(name, std::move(step));
}

// The snapshot holds the ids from before the change and only the rows the change took out (what
// the change returns, if anything): the rest are in the list whenever the step is undone.
template <typename Change>
void Playback::undoableEdit(const char* name, Change&& change) {
  auto snapshot = playlist_.outline();
  if constexpr (std::is_void_v<decltype(change())>) {
    change();
  } else {
    snapshot.rows = change();
  }
  if (onEdit && !unchangedSince(snapshot)) onEdit(name, std::move(snapshot));
  edited();  // also when nothing changed
}

Task<std::vector<PlaylistEntry>> Playback::expand(std::vector<URL> urls) {
  auto work = [urls = std::move(urls)] { return MediaScanner::expand(urls); };
  co_return co_await inBackground(std::move(work));
}

Task<std::size_t> Playback::replace(std::vector<URL> urls, bool play) {
  auto self = shared_from_this();
  // The rows are made on the worker too: a large folder's ids cost nothing on the main thread.
  auto work = [urls = std::move(urls)] { return expandToItems(urls); };
  std::vector<PlaylistItem> items = co_await inBackground(std::move(work));
  co_return co_await replace(std::move(items), play);
}

Task<std::size_t> Playback::replace(std::vector<PlaylistItem> items, bool play) {
  auto self = shared_from_this();
  if (items.empty()) co_return 0;  // opening nothing leaves the old playlist in place
  const std::size_t count = items.size();
  auto snapshot = playlist_.outline();
  snapshot.rows = playlist_.replace(std::move(items));
  if (onEdit) onEdit("Open", std::move(snapshot));  // reported without comparing
  notify(PlaybackEvent::playlistChanged);
  notify(PlaybackEvent::currentChanged);
  loadMissingMetadata();
  if (play) co_await startCurrent(true, false);
  // The player must not keep the old list's next file, or what is heard after the playing track
  // and the row shown as current would differ: without `play`, and also when no new row could be
  // started and the old track plays on. After a successful start this asks again for the file
  // just prepared, which the player ignores.
  startPrepareNext();
  co_return count;
}

Task<std::size_t> Playback::insert(std::vector<URL> urls, std::optional<std::ptrdiff_t> at, bool queue) {
  auto self = shared_from_this();
  auto work = [urls = std::move(urls)] { return expandToItems(urls); };
  std::vector<PlaylistItem> items = co_await inBackground(std::move(work));
  // A large folder's shuffle order and listing rows are worked out on a worker too, from a copy of
  // the order. They hold only while nothing changed the order, drew from the generator or moved
  // the current row meanwhile; after a few misses the insert works them out itself.
  constexpr std::size_t kPrepareOnWorker = 4096;
  constexpr int kPrepareAttempts = 3;
  if (items.size() >= kPrepareOnWorker) {
    for (int attempt = 0; attempt < kPrepareAttempts; ++attempt) {
      const auto count = static_cast<std::ptrdiff_t>(playlist_.items().size());
      const auto lower = static_cast<std::size_t>(at ? std::clamp<std::ptrdiff_t>(*at, 0, count) : count);
      // The rows stay in this suspended task's frame while the worker reads them.
      auto prepare = [prepared = PreparedInsert{playlist_.shufflePlan(), {}}, rows = &items, lower]() mutable {
        prepared.plan.ids.reserve(rows->size());
        for (const auto& item : *rows) prepared.plan.ids.push_back(item.id());
        Playlist::draw(prepared.plan);
        prepared.missing = rowsMissingListing(*rows, lower);
        prepared.known.reserve(prepared.missing.size());
        return std::move(prepared);
      };
      PreparedInsert prepared = co_await inBackground(std::move(prepare));
      if (playlist_.fits(prepared.plan)) co_return insert(std::move(items), at, queue, &prepared);
    }
  }
  co_return insert(std::move(items), at, queue);
}

std::size_t Playback::insert(std::vector<PlaylistItem> items, std::optional<std::ptrdiff_t> at, bool queue) {
  return insert(std::move(items), at, queue, nullptr);
}

std::size_t Playback::insert(std::vector<PlaylistItem> items, std::optional<std::ptrdiff_t> at, bool queue,
                             PreparedInsert* prepared) {
  if (items.empty()) return 0;
  const std::size_t count = items.size();
  std::vector<UUID> ids;
  if (queue) {
    ids.reserve(count);
    for (const auto& item : items) ids.push_back(item.id());
  }
  // The undo step: the new rows leave again (taken only when someone records undo).
  std::optional<Playlist::Contents> step;
  if (onEdit) step = stepOf(playlist_, Form::splice);
  const Playlist::IndexRange inserted = playlist_.insert(std::move(items), at, prepared ? &prepared->plan : nullptr);
  if (queue) playlist_.enqueue(ids);
  if (step) {
    step->drops.reserve(inserted.upper - inserted.lower);
    step->dropIDs.reserve(inserted.upper - inserted.lower);
    for (std::size_t i = inserted.lower; i < inserted.upper; ++i) {
      step->drops.push_back(static_cast<std::uint32_t>(i));
      step->dropIDs.push_back(playlist_.items()[i].id());
    }
    report("Add", std::move(*step));
  } else {
    edited();
  }
  // The prepared rows are right when the plan was taken: the list then stood as it was prepared for.
  const bool planTaken = prepared && !prepared->plan.drawn;
  loadMissingMetadata(inserted, planTaken ? prepared : nullptr);
  return count;
}

void Playback::remove(const Playlist::IndexSet& indexes) { removeUndoably("Remove", indexes); }

void Playback::removeAll() {
  undoableEdit("Remove All", [&] { return playlist_.replace({}); });
}

// The undo step of a move: the moved rows go back from their new places to their old ones.
void Playback::move(const Playlist::IndexSet& indexes, std::ptrdiff_t to) {
  const auto& items = playlist_.items();
  const std::size_t count = items.size();
  auto step = stepOf(playlist_, Form::splice);
  step.relocate = true;
  step.places.assign(indexes.begin(), indexes.lower_bound(count));
  // The block starts where the rows before the destination that stay end.
  const auto clamped = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(to, 0, static_cast<std::ptrdiff_t>(count)));
  const auto below = static_cast<std::size_t>(std::lower_bound(step.places.begin(), step.places.end(), clamped) -
                                              step.places.begin());
  step.dropIDs.reserve(step.places.size());
  for (const auto i : step.places) step.dropIDs.push_back(items[i].id());
  playlist_.move(indexes, to);
  for (std::size_t k = 0; k < step.places.size(); ++k) step.drops.push_back(static_cast<std::uint32_t>(clamped - below + k));
  report("Move", std::move(step));
}

std::ptrdiff_t Playback::moveItems(const Playlist::IDSet& ids, std::ptrdiff_t by, bool undoable) {
  auto step = stepOf(playlist_, Form::splice);
  std::vector<std::size_t> from;
  const std::ptrdiff_t applied = playlist_.moveItems(ids, by, &from);
  if (applied == 0) return 0;  // nothing moved: nothing is sent
  // A drag reports only its first step, so one drag is one undo step back to its start: the
  // block's rows go back to the places they had then. A later step of other rows, or after rows
  // were changed otherwise (another edit or an undo came between), is a step of its own: the
  // steps in between hold only what they changed and are undone first.
  if (!undoable && (playlist_.orderRevision() != dragRevision_ + 1 || ids != dragIDs_)) undoable = true;
  if (undoable && onEdit) {
    step.relocate = true;
    step.places.reserve(from.size());
    step.drops.reserve(from.size());
    step.dropIDs.reserve(from.size());
    for (const auto i : from) {
      const auto now = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + applied);
      step.places.push_back(static_cast<std::uint32_t>(i));
      step.drops.push_back(static_cast<std::uint32_t>(now));
      step.dropIDs.push_back(playlist_.items()[now].id());
    }
    step.count = playlist_.items().size();
    onEdit("Move", std::move(step));
  }
  dragRevision_ = playlist_.orderRevision();
  if (undoable) dragIDs_ = ids;
  edited();
  return applied;
}

namespace {
// Below this many rows a sort or the duplicate search takes a millisecond or two and is done at once.
constexpr std::size_t kSortOnWorker = 2000;
constexpr std::size_t kDeduplicateOnWorker = 2000;
}  // namespace

void Playback::removeDuplicates() {
  if (playlist_.items().size() < kDeduplicateOnWorker) {
    removeDuplicatesNow();
    return;
  }
  startDetached(removingDuplicates(), [](std::exception_ptr error) {
    logError("Playback: removing duplicates failed: {}", errorText(error, "Unknown error"));
  });
}

Task<void> Playback::removingDuplicates() {
  auto self = shared_from_this();
  constexpr int kAttempts = 3;
  // Rows whose locations are copied in one main-queue step.
  constexpr std::size_t kRowsPerStep = 8192;
  for (int attempt = 0; attempt < kAttempts && playlist_.items().size() >= kDeduplicateOnWorker; ++attempt) {
    // The locations of one moment: a row's location never changes, so only a change of the rows
    // or their order between two steps starts the copy over.
    const std::uint64_t order = playlist_.orderRevision();
    std::vector<URL> urls;
    bool changed = false;
    for (std::size_t lower = 0; lower < playlist_.items().size(); lower += kRowsPerStep) {
      if (lower > 0) {
        co_await resumeOnMain();
        changed = playlist_.orderRevision() != order;
        if (changed) break;
      }
      playlist_.appendLocations(lower, lower + kRowsPerStep, urls);
    }
    if (changed) continue;
    // The locations stay in this suspended task's frame while the worker reads them.
    Playlist::IndexSet duplicates =
        co_await inBackground([urls = &urls] { return Playlist::duplicateIndexes(*urls); });
    if (playlist_.orderRevision() == order) {
      removeUndoably("Remove Duplicates", duplicates);
      co_return;
    }
  }
  removeDuplicatesNow();
}

void Playback::removeDuplicatesNow() { removeUndoably("Remove Duplicates", playlist_.duplicateIndexes()); }

void Playback::sort(Playlist::SortKey by) {
  if (playlist_.items().size() < kSortOnWorker) {
    sortNow(by);
    return;
  }
  startDetached(sorting(by), [](std::exception_ptr error) {
    logError("Playback: sorting failed: {}", errorText(error, "Unknown error"));
  });
}

Task<void> Playback::sorting(Playlist::SortKey by) {
  auto self = shared_from_this();
  constexpr int kAttempts = 3;
  // Each main-queue step gathers texts until this much time has passed (a few frames' worth of
  // rows on an idle machine; fewer when the machine is busy or fresh pages are first touched),
  // looking at the clock after every few hundred rows.
  constexpr auto kStepTime = std::chrono::milliseconds(2);
  constexpr std::size_t kTextsPerLook = 512;
  // Only a title sort reads the listing data: new titles do not change file names or paths, so
  // the listing fill does not make those sorts start over.
  const bool readsListing = by == Playlist::SortKey::title;
  for (int attempt = 0; attempt < kAttempts && playlist_.items().size() >= kSortOnWorker; ++attempt) {
    // The compared texts, gathered over several main-queue steps. Any change of the rows (or of
    // their listing data, for titles) between two steps starts them over, so they are the texts
    // of one moment.
    const std::uint64_t order = playlist_.orderRevision();
    const std::uint64_t listing = playlist_.listingRevision();
    Playlist::SortTexts texts;
    bool changed = false;
    for (std::size_t lower = 0; lower < playlist_.items().size();) {
      if (lower > 0) {
        co_await resumeOnMain();
        changed = playlist_.orderRevision() != order || (readsListing && playlist_.listingRevision() != listing);
        if (changed) break;
      }
      const auto stepEnd = std::chrono::steady_clock::now() + kStepTime;
      do {
        playlist_.appendSortTexts(by, lower, lower + kTextsPerLook, texts);
        if (lower == 0) {
          // Room for every text at the first rows' average and a quarter more, so that the block
          // is not copied into ever larger ones (and their fresh pages) in one of the later steps.
          const std::size_t rows = playlist_.items().size();
          const std::size_t gathered = texts.spans.size();
          texts.arena.reserve(texts.arena.size() / std::max<std::size_t>(gathered, 1) * rows * 5 / 4);
        }
        lower += kTextsPerLook;
      } while (lower < playlist_.items().size() && std::chrono::steady_clock::now() < stepEnd);
    }
    if (changed) continue;
    // The texts stay in this suspended task's frame while the worker reads them. The worker also
    // works out the order that undoes the sort.
    auto [placed, undo] = co_await inBackground([texts = &texts] {
      auto sorted = Playlist::sortOrder(*texts);
      auto back = undoOrder(sorted);
      return std::make_pair(std::move(sorted), std::move(back));
    });
    // While no row was added, removed or moved the order applies as it is. Titles written in the
    // meantime (the listing fill) leave the playlist as if the sort had come first and the titles
    // after it.
    if (playlist_.orderRevision() == order) {
      auto step = stepOf(playlist_, Form::permutation);
      step.order = std::move(undo);
      playlist_.reorder(placed);
      report("Sort", std::move(step));
      // The texts and the order (megabytes on a long list) are freed on a worker: giving their
      // pages back to the system takes milliseconds that this step need not wait for.
      MainQueue::shared().background([texts = std::move(texts), placed = std::move(placed)]() mutable {
        texts = Playlist::SortTexts{};
        placed = std::vector<std::size_t>{};
      });
      co_return;
    }
  }
  sortNow(by);
}

void Playback::sortNow(Playlist::SortKey by) {
  auto step = stepOf(playlist_, Form::permutation);
  if (playlist_.items().size() >= 2) {
    const auto placed = Playlist::sortOrder(playlist_.sortTexts(by));
    step.order = undoOrder(placed);
    playlist_.reorder(placed);
  }
  report("Sort", std::move(step));
}

void Playback::reverse() {
  auto step = stepOf(playlist_, Form::reversal);
  playlist_.reverse();
  report("Reverse", std::move(step));
}

void Playback::randomize() {
  auto step = stepOf(playlist_, Form::permutation);
  step.order = playlist_.randomize();
  Playlist::invert(step.order);
  report("Randomize", std::move(step));
}

Task<void> Playback::removeMissingFiles() {
  auto self = shared_from_this();
  std::vector<URL> urls;
  {
    std::unordered_set<URL> seen;
    for (const auto& item : playlist_.items())
      if (seen.insert(item.url()).second) urls.push_back(item.url());
  }
  auto check = [urls = std::move(urls)] {
    std::unordered_set<URL> missing;
    struct stat status;
    for (const auto& url : urls)
      if (::stat(url.path().c_str(), &status) != 0) missing.insert(url);
    return missing;
  };
  std::unordered_set<URL> missing = co_await inBackground(std::move(check));
  if (missing.empty()) co_return;  // no event, no undo step
  // The rows as they are now: the list may have changed while the check ran.
  Playlist::IndexSet indexes;
  const auto& items = playlist_.items();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (missing.count(items[i].url())) indexes.insert(indexes.end(), i);
  removeUndoably("Remove Missing Files", indexes);
}

// --- Play queue and undo (no undo step)

void Playback::enqueue(const std::vector<UUID>& ids) {
  playlist_.enqueue(ids);
  edited();
}

void Playback::dequeue(const Playlist::IDSet& ids) {
  playlist_.dequeue(ids);
  edited();
}

void Playback::toggleQueued(const Playlist::IDSet& ids) {
  playlist_.toggleQueued(ids);
  edited();
}

void Playback::clearQueue() {
  playlist_.clearQueue();
  edited();
}

Playlist::Contents Playback::revert(Playlist::Contents contents) {
  std::optional<URL> playing;
  if (player_->track()) playing = player_->track()->url();
  Playlist::Contents opposite = playlist_.revertStep(std::move(contents), playing);
  edited();
  loadMissingMetadata();
  return opposite;
}

}  // namespace ondrel
