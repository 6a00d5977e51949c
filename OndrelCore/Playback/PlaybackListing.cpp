// Playback: the background fill of missing titles and durations. Rows without a duration are read
// in batches on the worker pool, at most 8 files at a time: the first batch holds 8 files, each
// later one as many as were read before it (up to 4,096), but no more than the last batch's pace
// reads in a quarter second, so a long fill costs one main-queue step per few thousand files while
// a slow disk still shows its progress. Results are merged into a map by URL and written into the
// playlist on the main thread at most every 0.25 s (the first batch at once, the last on
// completion). Opening or undoing starts a new fill, which cancels the older one
// (it stops after the batch it is reading and writes nothing more); rows inserted while a fill runs
// join it. Each file is read once per fill; its rows are found by id at the time of the write, so
// rows moved or removed meanwhile are matched as they are then.
#include <algorithm>
#include <atomic>
#include <coroutine>
#include <cstdint>
#include <mutex>

#include "OndrelCore/Playback/Playback.h"
#include "OndrelCore/Playlist/IDTable.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {

constexpr std::size_t kReadsInFlight = 8;
constexpr std::size_t kFirstBatch = 8;
constexpr std::size_t kLargestBatch = 4096;
constexpr double kWriteInterval = 0.25;

// One batch's reads: up to 8 worker jobs take the batch's files in turn from a shared counter, each
// keeping its results to itself until no file is left and then adding them to the batch's map in
// one go; the job that ends last resumes the waiting task on the main queue. A batch of any size
// therefore costs the main queue one step.
struct ListingGroup {
  std::vector<URL> urls;
  Playback::ListingReader reader;
  std::atomic<std::size_t> next{0};  // the next file to read
  std::mutex mutex;
  Playback::ListingMap results;  // guarded by mutex
  std::atomic<std::size_t> running{0};
};

class ListingGroupAwaiter {
 public:
  explicit ListingGroupAwaiter(std::shared_ptr<ListingGroup> group) : group_(std::move(group)) {}
  bool await_ready() const noexcept { return group_->urls.empty(); }
  void await_suspend(std::coroutine_handle<> awaiting) {
    MainQueue* queue = &MainQueue::shared();
    const std::size_t jobs = std::min(kReadsInFlight, group_->urls.size());
    group_->running = jobs;
    for (std::size_t j = 0; j < jobs; ++j) {
      queue->background([group = group_, queue, awaiting] {
        std::vector<std::pair<std::size_t, Playlist::Metadata>> mine;
        for (std::size_t i; (i = group->next.fetch_add(1)) < group->urls.size();) {
          const URL& url = group->urls[i];
          try {
            TrackInfo::Listing listing = group->reader(url);
            mine.emplace_back(i, Playlist::Metadata{std::move(listing.title), listing.duration});
          } catch (const std::exception& e) {
            // An unreadable file yields nothing; it keeps its missing data.
            logWarning("Playback: cannot read the listing of “{}”: {}", url.displayText(), e.what());
          } catch (...) {
            logWarning("Playback: cannot read the listing of “{}”", url.displayText());
          }
        }
        {
          std::lock_guard lock(group->mutex);
          for (auto& [i, metadata] : mine) group->results[group->urls[i]] = std::move(metadata);
        }
        if (--group->running == 0) queue->post([awaiting] { awaiting.resume(); });
      });
    }
  }
  Playback::ListingMap await_resume() {
    std::lock_guard lock(group_->mutex);
    return std::move(group_->results);
  }

 private:
  std::shared_ptr<ListingGroup> group_;
};

}  // namespace

Task<Playback::ListingMap> Playback::readListings(std::vector<URL> urls, ListingReader reader) {
  auto group = std::make_shared<ListingGroup>();
  group->urls = std::move(urls);
  group->reader = std::move(reader);
  co_return co_await ListingGroupAwaiter(group);
}

// One fill's rows and what is known of their files. Rows are kept by id with a hint of their place
// (their file is read from the row when its batch is formed), so a step finds each row at its hint,
// or, after an edit moved rows, through one id table of the whole list that refreshes every hint;
// nothing else looks at the whole list. Main thread only.
struct Playback::ListingFill {
  using Row = ListingRow;
  bool cancelled = false;
  std::vector<Row> rows;  // in reading order; rows inserted meanwhile are appended
  std::size_t next = 0;   // the first row not yet taken into a batch
  std::unordered_map<URL, std::vector<std::size_t>> waiting;  // rows of each file being read
  std::unordered_map<URL, Playlist::Metadata> known;          // files read by this fill
  // Rows whose data awaits the write, with that data (map nodes do not move).
  std::vector<std::pair<std::size_t, const Playlist::Metadata*>> ready;

  void add(const std::vector<PlaylistItem>& items, std::size_t lower, std::size_t upper) {
    for (std::size_t i = lower; i < upper; ++i)
      if (!items[i].duration) rows.push_back(Row{items[i].id(), i});
    reserveKnown();
  }
  void add(PreparedInsert& prepared) {
    if (rows.empty()) {
      rows = std::move(prepared.missing);
    } else {
      rows.insert(rows.end(), prepared.missing.begin(), prepared.missing.end());
    }
    if (known.empty()) known.swap(prepared.known);  // reserved on the worker; the old table goes with it
    reserveKnown();
  }
  // A fill that starts reserves its table of files at once: growing it later would move every
  // entry in one step.
  void reserveKnown() {
    if (known.empty()) known.reserve(rows.size());
  }

  // The row's place in the list now; none once it was removed.
  std::optional<std::size_t> locate(const std::vector<PlaylistItem>& items, std::size_t r) {
    auto at = [&](const Row& row) { return row.hint < items.size() && items[row.hint].id() == row.id; };
    if (rows[r].hint == SIZE_MAX) return std::nullopt;
    if (!at(rows[r])) {
      const IDTable table(items.size(), [&](std::size_t i) -> const UUID& { return items[i].id(); });
      for (auto& row : rows)
        if (row.hint != SIZE_MAX) row.hint = table.find(row.id).value_or(SIZE_MAX);
      if (rows[r].hint == SIZE_MAX) return std::nullopt;
    }
    return rows[r].hint;
  }
};

void Playback::loadMissingMetadata() {
  if (metadataTask_) metadataTask_->cancelled = true;
  metadataTask_.reset();
  loadMissingMetadata(Playlist::IndexRange{0, playlist_.items().size()});
}

std::vector<Playback::ListingRow> Playback::rowsMissingListing(const std::vector<PlaylistItem>& items,
                                                              std::size_t lower) {
  std::vector<ListingRow> rows;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!items[i].duration) rows.push_back(ListingRow{items[i].id(), lower + i});
  return rows;
}

void Playback::loadMissingMetadata(Playlist::IndexRange range, PreparedInsert* prepared) {
  auto add = [&](ListingFill& fill) {
    if (prepared) {
      fill.add(*prepared);
    } else {
      fill.add(playlist_.items(), range.lower, range.upper);
    }
  };
  // The running fill takes the new rows: what it read already is not read again, and this step
  // costs only the rows inserted.
  if (metadataTask_) {
    add(*metadataTask_);
    return;
  }
  auto fill = std::make_shared<ListingFill>();
  add(*fill);
  if (fill->rows.empty()) return;
  metadataTask_ = fill;
  startDetached(listingLoop(weak_from_this(), std::move(fill), listingReader));
}

void Playback::writeListings(ListingFill& fill) {
  for (const auto& [r, metadata] : fill.ready)
    if (const auto at = fill.locate(playlist_.items(), r)) playlist_.setMetadata(*at, *metadata);
  fill.ready.clear();
}

Task<void> Playback::listingLoop(std::weak_ptr<Playback> weak, std::shared_ptr<ListingFill> fill,
                                 ListingReader reader) {
  co_await listingSteps(weak, fill, std::move(reader));
  if (auto self = weak.lock(); self && self->metadataTask_ == fill) self->metadataTask_.reset();
  // The fill's tables (a row and a file entry per row of a large folder) are freed on a worker,
  // not in a main-queue step.
  MainQueue::shared().background([fill = std::move(fill)]() mutable { fill.reset(); });
}

Task<void> Playback::listingSteps(std::weak_ptr<Playback> weak, std::shared_ptr<ListingFill> fill,
                                  ListingReader reader) {
  double lastWrite = Clock::monotonicSeconds() - 1;  // the first batch is written at once
  std::size_t batchSize = kFirstBatch;
  std::size_t read = 0;  // files read by this fill so far
  while (!fill->cancelled && fill->next < fill->rows.size()) {
    // Files not read yet, up to the batch size; rows of a file read or being read wait for its data.
    std::vector<URL> batch;
    {
      std::shared_ptr<Playback> self = weak.lock();
      if (!self) co_return;
      const auto& items = self->playlist_.items();
      while (batch.size() < batchSize && fill->next < fill->rows.size()) {
        const std::size_t r = fill->next++;
        const auto at = fill->locate(items, r);
        if (!at) continue;  // removed before its turn
        const URL& url = items[*at].url();
        if (auto known = fill->known.find(url); known != fill->known.end()) {
          fill->ready.emplace_back(r, &known->second);
        } else if (auto it = fill->waiting.find(url); it != fill->waiting.end()) {
          it->second.push_back(r);
        } else {
          fill->waiting[url].push_back(r);
          batch.push_back(url);
        }
      }
    }
    const std::size_t files = batch.size();
    const double started = Clock::monotonicSeconds();
    ListingMap results = co_await readListings(std::move(batch), reader);
    std::shared_ptr<Playback> self = weak.lock();
    if (fill->cancelled || !self) co_return;  // what is pending is discarded
    // The next batch doubles what was read so far, within bounds, but holds no more than this
    // batch's pace reads in a quarter second.
    read += files;
    const double took = Clock::monotonicSeconds() - started;
    batchSize = std::clamp(read, kFirstBatch, kLargestBatch);
    if (took > 0) {
      const double atThisPace = static_cast<double>(files) * kWriteInterval / took;
      if (atThisPace < static_cast<double>(batchSize))
        batchSize = std::max(kFirstBatch, static_cast<std::size_t>(atThisPace));
    }
    for (auto it = results.begin(); it != results.end(); ++it) {
      auto rows = fill->waiting.find(it->first);
      if (rows == fill->waiting.end()) continue;
      const Playlist::Metadata* metadata = &(fill->known[it->first] = std::move(it->second));
      for (const std::size_t r : rows->second) fill->ready.emplace_back(r, metadata);
    }
    // Files that failed keep their rows' missing data.
    fill->waiting.clear();
    const double now = Clock::monotonicSeconds();
    const bool last = fill->next >= fill->rows.size();
    if (!last && now - lastWrite < kWriteInterval) continue;
    if (fill->ready.empty() && !last) continue;
    self->writeListings(*fill);
    lastWrite = now;
    self->notify(PlaybackEvent::playlistChanged);
  }
}

}  // namespace ondrel
