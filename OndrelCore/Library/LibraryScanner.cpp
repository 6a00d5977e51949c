// The scan: walk, plan, commit moves and removals, then the reading phase. The reading phase keeps
// at most `concurrency` reads in flight: the read pool's threads take the entries in order from a
// shared counter, the scan's thread collects the results in the order they finish, as many as have
// arrived at a time, and commits them in batches. Nothing but the scan's thread touches the batch, the summary and the
// progress record.
#include "OndrelCore/Library/LibraryScanner.h"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/Foundation/Cancellation.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

namespace {

constexpr std::size_t batchSize = 200;
constexpr Nanoseconds flushInterval = std::chrono::milliseconds(250);

// The outcome of reading one file.
struct Read {
  enum class Kind { file, skipped, rootGone };
  Kind kind = Kind::skipped;
  LibraryFile file;
  Nanoseconds finished{0};  // when the read ended, on the monotonic clock
};

struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identityOf(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return FolderIdentity{info.st_dev, info.st_ino};
}

// The read pool: `size` threads that take the entries in order from a shared counter, read them and
// queue the results, each stamped with when its read ended; the scan's thread takes every result
// queued so far at once. The readers run ahead of the scan's thread by at most `window` entries
// (handed out and not yet taken), so a scan that waits for a commit or a progress report neither
// stops the reads at once nor lets them run far ahead of what is committed. The scan's thread is
// woken when half a window of results is waiting, when a result may be due for a flush, or when
// the reads have ended, not for every result.
class ReadPool {
 public:
  ReadPool(std::size_t size, std::size_t count, std::size_t window, std::function<Read(std::size_t)> read,
           std::stop_token stop)
      : read_(std::move(read)), count_(count), window_(window), stop_(std::move(stop)), running_(size) {
    threads_.reserve(size);
    for (std::size_t i = 0; i < size; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ReadPool() { drain(); }

  // Every result received since the last call, in the order the reads ended. Waits while no result
  // is worth waking for and reads remain (at most about `patience`, then takes what there is); empty
  // once every read has ended and every result was taken. `lastFlush` is the time of the scan's
  // last flush: a result that ends more than `flushAfter` later is worth waking for.
  std::vector<Read> take(Nanoseconds lastFlush, Nanoseconds flushAfter, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    lastFlush_ = lastFlush;
    flushAfter_ = flushAfter;
    for (;;) {
      if (running_ == 0 || wakeful()) break;
      if (resultsReady_.wait_for(lock, patience) == std::cv_status::timeout && !results_.empty()) break;
    }
    taken_ += results_.size();
    roomReady_.notify_all();
    return std::exchange(results_, {});
  }
  // No entry is handed out after this; waits for the reads under way and returns every result not
  // yet taken.
  std::vector<Read> finish() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    roomReady_.notify_all();
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    return std::exchange(results_, {});
  }
  // finish(), discarding the results.
  void drain() { (void)finish(); }

 private:
  // Caller holds mutex_. Half the window waiting: the readers are about to run out of room.
  bool wakeful() const {
    return results_.size() >= std::max<std::size_t>(1, window_ / 2) ||
           (!results_.empty() && results_.back().finished - lastFlush_ > flushAfter_);
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      roomReady_.wait(lock, [this] { return cancelled_ || next_ >= count_ || next_ < taken_ + window_; });
      if (cancelled_ || next_ >= count_ || stop_.stop_requested()) break;
      const std::size_t index = next_++;
      lock.unlock();
      Read read = read_(index);
      read.finished = Clock::monotonicNow();
      lock.lock();
      results_.push_back(std::move(read));
      if (wakeful()) resultsReady_.notify_one();
    }
    if (--running_ == 0) resultsReady_.notify_one();
  }

  std::function<Read(std::size_t)> read_;
  const std::size_t count_;
  const std::size_t window_;
  std::stop_token stop_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable resultsReady_, roomReady_;
  std::vector<Read> results_;  // guarded by mutex_
  std::size_t next_ = 0;       // guarded by mutex_: the next entry to hand out
  std::size_t taken_ = 0;      // guarded by mutex_: results taken by the scan's thread
  std::size_t running_;        // guarded by mutex_: threads still taking entries
  bool cancelled_ = false;     // guarded by mutex_
  Nanoseconds lastFlush_{0};   // guarded by mutex_
  Nanoseconds flushAfter_{0};  // guarded by mutex_
};

}  // namespace

LibraryScanner::Summary LibraryScanner::scan(const URL& root, const std::optional<std::vector<std::string>>& folders,
                                             bool force, LibraryEngine& engine, const Reader& reader, int concurrency,
                                             const ProgressHandler& progress, std::stop_token stop) {
  MainQueue::BackgroundToken token = MainQueue::beginSharedBackground();
  const auto report = [&](const Progress& record) {
    if (progress) progress(record);
  };
  report(Progress{Progress::Phase::walking, 0, 0});

  // The folder the walk starts in: a read that finds neither its file nor this folder any more
  // means the library folder itself went away (an unmounted disk leaves an empty mount point behind,
  // which is not this folder).
  const std::string rootPath = root.path();
  const std::optional<FolderIdentity> rootIdentity = identityOf(rootPath);
  const LibraryWalk walk = LibraryWalk::walk(root, folders, stop);
  const std::size_t indexed = engine.fileCount();
  if (std::find(walk.failed.begin(), walk.failed.end(), std::string()) != walk.failed.end()) throw Offline();
  // An empty or missing folder never wipes the index.
  if (!folders && walk.entries.empty() && indexed > 0) throw Offline();

  LibraryScanPlan plan = engine.plan(walk, force);
  Summary summary;
  summary.moved = static_cast<std::int64_t>(plan.moved.size());
  summary.removed = static_cast<std::int64_t>(plan.gone.size());
  engine.commit({}, std::move(plan.moved), std::move(plan.gone));
  Progress current{Progress::Phase::reading, 0, static_cast<std::int64_t>(plan.read.size())};
  report(current);
  if (plan.read.empty()) {
    if (stop.stop_requested()) throw CancellationError();
    return summary;
  }

  const std::vector<LibraryWalk::Entry>& entries = plan.read;
  // The reading phase starts now: the first batch's quarter second counts from here, not from
  // whenever this thread next runs after starting the readers.
  Nanoseconds lastFlush = Clock::monotonicNow();
  const auto readers = std::min<std::size_t>(static_cast<std::size_t>(std::max(concurrency, 1)), entries.size());
  // Readers may run ahead of the scan's thread by a batch and one more round of reads: while it
  // waits for the previous batch's commit (one batch is written while the next fills), the reads
  // go on instead of stopping after a round, and results still reach the index within about a
  // batch of when they were read.
  const std::size_t window = batchSize + 2 * readers;
  ReadPool pool(readers, entries.size(), window, [&](std::size_t index) {
                  const LibraryWalk::Entry& entry = entries[index];
                  const URL url = root.appendingPathComponent(entry.path);
                  std::optional<TrackTags> tags;
                  try {
                    tags = reader(url);
                  } catch (const std::exception& e) {
                    // A reader that fails counts as one that could not read the tags.
                    logWarning("Library scan: reading {} failed: {}", url.displayText(), e.what());
                  }
                  Read read;
                  if (stop.stop_requested()) return read;  // skipped
                  struct stat info{};
                  if (tags || ::stat(url.path().c_str(), &info) == 0) {
                    read.kind = Read::Kind::file;
                    read.file = LibraryFile{0, entry.path, entry.size, entry.modified, 1, std::move(tags)};
                  } else if (!rootIdentity || identityOf(rootPath) != rootIdentity) {
                    read.kind = Read::Kind::rootGone;
                  }
                  return read;
                }, stop);

  // A batch goes to the engine while the reads go on; at most one batch is being committed. Its
  // count enters the summary, and its progress is reported, once the engine has written it.
  std::vector<LibraryFile> pending;
  std::future<void> committing;
  std::int64_t committingCount = 0;
  const auto finishCommit = [&] {
    if (!committing.valid()) return;
    std::future<void> done = std::move(committing);
    done.get();  // a store failure ends the scan here
    summary.read += committingCount;
    current.done += committingCount;
    report(current);
  };
  const auto flush = [&](Nanoseconds at) {
    finishCommit();
    committingCount = static_cast<std::int64_t>(pending.size());
    committing = engine.submitRequest([batch = std::move(pending)](LibraryEngine::State& state) mutable {
      state.commit(std::move(batch), {}, {});
    });
    pending.clear();
    lastFlush = at;
  };
  // How long the scan's thread waits for results before it looks at what has arrived anyway.
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(flushInterval);

  try {
    for (std::vector<Read> reads = pool.take(lastFlush, flushInterval, patience); !reads.empty();
         reads = pool.take(lastFlush, flushInterval, patience)) {
      for (Read& read : reads) {
        if (read.kind == Read::Kind::file) {
          pending.push_back(std::move(read.file));
        } else if (read.kind == Read::Kind::rootGone) {
          pool.drain();
          if (!pending.empty()) flush(read.finished);
          finishCommit();
          throw Offline();
        }
        // Each result is weighed as of when its read ended, and the last flush counts from the end
        // of the read that caused it: results that arrived together are cut into batches as they
        // came, as though each had been handled the moment it ended.
        const bool due = pending.size() >= batchSize ||
                         (!pending.empty() && read.finished - lastFlush > flushInterval);
        if (due) flush(read.finished);
      }
      if (stop.stop_requested()) {
        // Every result taken ended before the stop (a read that ends after it reports nothing);
        // what arrives from now on is discarded.
        pool.drain();
        break;
      }
    }
  } catch (...) {
    pool.drain();
    // A batch still being written is waited for (it must not outlive the scan); its failure, if
    // any, gives way to the one already under way.
    if (committing.valid()) committing.wait();
    throw;
  }
  if (!pending.empty()) flush(Clock::monotonicNow());
  finishCommit();
  if (stop.stop_requested()) throw CancellationError();
  return summary;
}

Task<LibraryScanner::Summary> LibraryScanner::run(URL root, std::optional<std::vector<std::string>> folders, bool force,
                                                  std::shared_ptr<LibraryEngine> engine, Reader reader, int concurrency,
                                                  ProgressHandler progress, std::stop_token stop) {
  // A named awaiter: GCC 12 destroys temporaries inside a co_await expression twice.
  auto awaiter = onOwnThread([=]() { return scan(root, folders, force, *engine, reader, concurrency, progress, stop); });
  Summary summary = co_await awaiter;
  co_return summary;
}

}  // namespace ondrel
