// Playback: the background fill of missing titles and durations. Rows without a duration are read
// in batches of 8 files, all of a batch at once on the worker pool; results are merged into a map
// by URL and written into the playlist on the main thread at most every 0.25 s (the first batch at
// once, the last on completion). A newer fill cancels an older one, which stops after the batch it
// is reading and writes nothing more. Because results are keyed by URL, rows moved, added or removed
// meanwhile are matched as they are at the time of the write.
#include <algorithm>
#include <atomic>
#include <coroutine>
#include <mutex>
#include <unordered_set>

#include "OndrelCore/Playback/Playback.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {

constexpr std::size_t kBatchSize = 8;
constexpr double kWriteInterval = 0.25;

// One batch's reads: every URL on its own worker job; the job that finishes last resumes the
// waiting task on the main queue.
struct ListingGroup {
  std::vector<URL> urls;
  Playback::ListingReader reader;
  std::mutex mutex;
  Playback::ListingMap results;  // guarded by mutex
  std::atomic<std::size_t> remaining{0};
};

class ListingGroupAwaiter {
 public:
  explicit ListingGroupAwaiter(std::shared_ptr<ListingGroup> group) : group_(std::move(group)) {}
  bool await_ready() const noexcept { return group_->urls.empty(); }
  void await_suspend(std::coroutine_handle<> awaiting) {
    MainQueue* queue = &MainQueue::shared();
    group_->remaining = group_->urls.size();
    for (std::size_t i = 0; i < group_->urls.size(); ++i) {
      queue->background([group = group_, i, queue, awaiting] {
        const URL& url = group->urls[i];
        try {
          TrackInfo::Listing listing = group->reader(url);
          std::lock_guard lock(group->mutex);
          group->results[url] = Playlist::Metadata{std::move(listing.title), listing.duration};
        } catch (const std::exception& e) {
          // An unreadable file yields nothing; it keeps its missing data.
          logWarning("Playback: cannot read the listing of “{}”: {}", url.displayText(), e.what());
        } catch (...) {
          logWarning("Playback: cannot read the listing of “{}”", url.displayText());
        }
        if (--group->remaining == 0) queue->post([awaiting] { awaiting.resume(); });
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

void Playback::loadMissingMetadata() {
  if (metadataTask_) *metadataTask_ = true;
  // Rows with a duration are skipped even without a title; each file is read once per fill. The
  // set points into the rows (unchanged during this call), so only the URLs kept are copied.
  struct Hash {
    std::size_t operator()(const URL* url) const noexcept { return std::hash<URL>{}(*url); }
  };
  struct Equal {
    bool operator()(const URL* a, const URL* b) const noexcept { return *a == *b; }
  };
  std::vector<URL> urls;
  std::unordered_set<const URL*, Hash, Equal> seen;
  for (const auto& item : playlist_.items())
    if (!item.duration && seen.insert(&item.url()).second) urls.push_back(item.url());
  if (urls.empty()) return;
  metadataTask_ = std::make_shared<bool>(false);
  startDetached(listingLoop(weak_from_this(), metadataTask_, std::move(urls), listingReader));
}

Task<void> Playback::listingLoop(std::weak_ptr<Playback> weak, std::shared_ptr<bool> cancelled,
                                 std::vector<URL> urls, ListingReader reader) {
  ListingMap pending;
  double lastWrite = Clock::monotonicSeconds() - 1;  // the first batch is written at once
  for (std::size_t start = 0; start < urls.size(); start += kBatchSize) {
    if (*cancelled) co_return;
    const std::size_t end = std::min(urls.size(), start + kBatchSize);
    std::vector<URL> batch(urls.begin() + static_cast<std::ptrdiff_t>(start),
                           urls.begin() + static_cast<std::ptrdiff_t>(end));
    ListingMap results = co_await readListings(std::move(batch), reader);
    std::shared_ptr<Playback> self = weak.lock();
    if (*cancelled || !self) co_return;  // what is pending is discarded
    for (auto it = results.begin(); it != results.end(); ++it) pending[it->first] = std::move(it->second);
    const double now = Clock::monotonicSeconds();
    if (end < urls.size() && now - lastWrite < kWriteInterval) continue;
    self->playlist_.updateMetadata(pending);
    pending.clear();
    lastWrite = now;
    self->notify(PlaybackEvent::playlistChanged);
  }
}

}  // namespace ondrel
