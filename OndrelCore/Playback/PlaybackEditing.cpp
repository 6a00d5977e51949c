// Playback: the playlist edits made from outside, with their undo reports, and the expansion of
// added URLs off the main thread.
#include <sys/stat.h>

#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "OndrelCore/Playback/Playback.h"
#include "OndrelCore/Playlist/MediaScanner.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"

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

// The ids of the rows [lower, upper), appended. A long list's are copied over the same main-queue
// steps as what a worker needs from it, so that the step that applies the worker's result need
// not copy them for its undo step (on a 100,000-row list the fresh pages alone cost milliseconds).
void appendIDs(const Playlist& playlist, std::size_t lower, std::size_t upper, std::vector<UUID>& ids) {
  const auto& items = playlist.items();
  upper = std::min(upper, items.size());
  if (lower == 0) ids.reserve(items.size());
  for (std::size_t i = lower; i < upper; ++i) ids.push_back(items[i].id());
}

// What outline() gives, with the ids copied beforehand (they hold while the order is unchanged).
Playlist::Contents outlineWith(const Playlist& playlist, std::vector<UUID> ids) {
  Playlist::Contents contents;
  contents.ids = std::move(ids);
  contents.queue = playlist.queue();
  if (const auto at = playlist.currentIndex()) contents.current = playlist.items()[*at].id();
  return contents;
}
}  // namespace

// Contents::matches against the playlist as it is now, without copying its ids.
bool Playback::unchangedSince(const Playlist::Contents& snapshot) const {
  const auto& items = playlist_.items();
  if (snapshot.queue != playlist_.queue() || snapshot.ids.size() != items.size()) return false;
  return std::equal(items.begin(), items.end(), snapshot.ids.begin(),
                    [](const PlaylistItem& a, const UUID& id) { return a.id() == id; });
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
  // The undo snapshot is taken only when someone records undo; an insert takes no row out.
  std::optional<Playlist::Contents> snapshot;
  if (onEdit) snapshot = playlist_.outline();
  const Playlist::IndexRange inserted = playlist_.insert(std::move(items), at, prepared ? &prepared->plan : nullptr);
  if (queue) playlist_.enqueue(ids);
  if (onEdit && snapshot && !unchangedSince(*snapshot)) onEdit("Add", std::move(*snapshot));
  edited();
  // The prepared rows are right when the plan was taken: the list then stood as it was prepared for.
  const bool planTaken = prepared && !prepared->plan.drawn;
  loadMissingMetadata(inserted, planTaken ? prepared : nullptr);
  return count;
}

void Playback::remove(const Playlist::IndexSet& indexes) {
  undoableEdit("Remove", [&] { return playlist_.remove(indexes); });
}

void Playback::removeAll() {
  undoableEdit("Remove All", [&] { return playlist_.replace({}); });
}

void Playback::move(const Playlist::IndexSet& indexes, std::ptrdiff_t to) {
  undoableEdit("Move", [&] { playlist_.move(indexes, to); });
}

std::ptrdiff_t Playback::moveItems(const Playlist::IDSet& ids, std::ptrdiff_t by, bool undoable) {
  auto snapshot = playlist_.outline();
  const std::ptrdiff_t applied = playlist_.moveItems(ids, by);
  if (applied == 0) return 0;  // nothing moved: nothing is sent
  // A drag reports only its first step, so one drag is one undo step back to its start.
  if (undoable && onEdit) onEdit("Move", std::move(snapshot));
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
    undoableEdit("Remove Duplicates", [&] { return playlist_.removeDuplicates(); });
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
    std::vector<UUID> ids;
    bool changed = false;
    for (std::size_t lower = 0; lower < playlist_.items().size(); lower += kRowsPerStep) {
      if (lower > 0) {
        co_await resumeOnMain();
        changed = playlist_.orderRevision() != order;
        if (changed) break;
      }
      playlist_.appendLocations(lower, lower + kRowsPerStep, urls);
      appendIDs(playlist_, lower, lower + kRowsPerStep, ids);
    }
    if (changed) continue;
    // The locations stay in this suspended task's frame while the worker reads them.
    Playlist::IndexSet duplicates =
        co_await inBackground([urls = &urls] { return Playlist::duplicateIndexes(*urls); });
    if (playlist_.orderRevision() == order) {
      auto snapshot = outlineWith(playlist_, std::move(ids));
      snapshot.rows = playlist_.remove(duplicates);
      if (onEdit && !unchangedSince(snapshot)) onEdit("Remove Duplicates", std::move(snapshot));
      edited();
      co_return;
    }
  }
  undoableEdit("Remove Duplicates", [&] { return playlist_.removeDuplicates(); });
}

void Playback::sort(Playlist::SortKey by) {
  if (playlist_.items().size() < kSortOnWorker) {
    undoableEdit("Sort", [&] { playlist_.sort(by); });
    return;
  }
  startDetached(sorting(by), [](std::exception_ptr error) {
    logError("Playback: sorting failed: {}", errorText(error, "Unknown error"));
  });
}

Task<void> Playback::sorting(Playlist::SortKey by) {
  auto self = shared_from_this();
  constexpr int kAttempts = 3;
  // Rows whose texts are gathered in one main-queue step.
  constexpr std::size_t kTextsPerStep = 8192;
  for (int attempt = 0; attempt < kAttempts && playlist_.items().size() >= kSortOnWorker; ++attempt) {
    // The compared texts, gathered over several main-queue steps. Any change of the rows or of
    // their listing data between two steps starts them over, so they are the texts of one moment.
    const std::uint64_t order = playlist_.orderRevision();
    const std::uint64_t listing = playlist_.listingRevision();
    Playlist::SortTexts texts;
    std::vector<UUID> ids;
    bool changed = false;
    for (std::size_t lower = 0; lower < playlist_.items().size(); lower += kTextsPerStep) {
      if (lower > 0) {
        co_await resumeOnMain();
        changed = playlist_.orderRevision() != order || playlist_.listingRevision() != listing;
        if (changed) break;
      }
      playlist_.appendSortTexts(by, lower, lower + kTextsPerStep, texts);
      appendIDs(playlist_, lower, lower + kTextsPerStep, ids);
      if (lower == 0) {
        // Room for every text at the first step's average and a quarter more, so that the block
        // is not copied into ever larger ones (and their fresh pages) in one of the later steps.
        const std::size_t rows = playlist_.items().size();
        const std::size_t gathered = texts.spans.size();
        texts.arena.reserve(texts.arena.size() / std::max<std::size_t>(gathered, 1) * rows * 5 / 4);
      }
    }
    if (changed) continue;
    // The texts stay in this suspended task's frame while the worker reads them.
    std::vector<std::size_t> placed =
        co_await inBackground([texts = &texts] { return Playlist::sortOrder(*texts); });
    // While no row was added, removed or moved the order applies as it is. Titles written in the
    // meantime (the listing fill) leave the playlist as if the sort had come first and the titles
    // after it.
    if (playlist_.orderRevision() == order) {
      auto snapshot = outlineWith(playlist_, std::move(ids));
      playlist_.reorder(placed);
      if (onEdit && !unchangedSince(snapshot)) onEdit("Sort", std::move(snapshot));
      edited();
      co_return;
    }
  }
  undoableEdit("Sort", [&] { playlist_.sort(by); });
}

void Playback::reverse() {
  undoableEdit("Reverse", [&] { playlist_.reverse(); });
}

void Playback::randomize() {
  undoableEdit("Randomize", [&] { playlist_.randomize(); });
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
  undoableEdit("Remove Missing Files", [&] {
    Playlist::IndexSet indexes;
    const auto& items = playlist_.items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (missing.count(items[i].url())) indexes.insert(i);
    return playlist_.remove(indexes);
  });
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
  Playlist::Contents opposite = playlist_.outline();
  opposite.rows = playlist_.revert(std::move(contents), playing);
  edited();
  loadMissingMetadata();
  return opposite;
}

}  // namespace ondrel
